// The built page in a real Chromium, talking to a real devserver over its HTTP bridge.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { TOKEN, dev as devAt, launchBrowser, startDevserver, until } from "./harness.mjs";

let root, server, base, context, page;
const consoleLines = [];
const dev = (method, path, body) => devAt(base, method, path, body);

// Runs a shell service call in the page, through the page's own bridge code.
function inPage(fn, arg) {
  return page.evaluate(
    async ([source, a]) => {
      const shell = window.__VK_SHELL__;
      try {
        return { ok: true, value: await new Function("shell", "a", `return (${source})(shell, a)`)(shell, a) };
      } catch (e) {
        return { ok: false, error: e instanceof Error ? e.message : e };
      }
    },
    [fn.toString(), arg],
  );
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), "vk-browser-"));
  ({ base, server } = await startDevserver(root));
  ({ context, page } = await launchBrowser(root));
  page.on("console", (m) => consoleLines.push({ type: m.type(), text: m.text() }));
  await page.goto(`${base}/?token=${TOKEN}`);
});

after(async () => {
  await context?.close();
  server?.kill("SIGTERM");
  if (root) rmSync(root, { recursive: true, force: true });
});

describe("the page on the devserver", () => {
  it("shows the product name and the version from get_app_status", async () => {
    await page.locator("h1", { hasText: "VolaKesti" }).waitFor();
    await page.locator(".wb-brand small", { hasText: "v1.0.0" }).waitFor();
    assert.equal(await page.title(), "VolaKesti");
  });

  it("answers dialogs from the queue the test filled, then null", async () => {
    await dev("POST", "/dev/dialog", ["/videos/a.mp4", "/videos/b b.mov"]);
    await dev("POST", "/dev/dialog", "/exports/support.zip");
    const picked = await inPage((s) => s.dialog.open({ multiple: true, filters: [{ name: "Videos", extensions: ["mp4", "mov"] }] }));
    const saved = await inPage((s) => s.dialog.save({ defaultPath: "support.zip" }));
    const cancelled = await inPage((s) => s.dialog.open({ directory: true }));
    assert.deepEqual(picked, { ok: true, value: ["/videos/a.mp4", "/videos/b b.mov"] });
    assert.deepEqual(saved, { ok: true, value: "/exports/support.zip" });
    assert.deepEqual(cancelled, { ok: true, value: null });
  });

  it("records opener calls instead of acting, and refuses a file: address", async () => {
    const reveal = await inPage((s) => s.opener.revealItemInDir("/videos/out 1.25x.mp4"));
    const file = await inPage((s) => s.opener.openUrl("file:///etc/passwd"));
    const restart = await inPage((s) => s.process.relaunch());
    assert.equal(reveal.ok, true);
    assert.equal(restart.ok, true);
    assert.equal(file.ok, false);
    assert.match(String(file.error), /file:\/\/\/etc\/passwd/);
    const calls = await dev("GET", "/dev/calls");
    assert.deepEqual(calls, [
      { cmd: "plugin:opener|reveal_item_in_dir", args: { path: "/videos/out 1.25x.mp4" } },
      { cmd: "plugin:process|restart", args: {} },
    ]);
  });

  it("refuses a shell command that the permission list does not grant", async () => {
    const r = await inPage((s) => s.invoke("plugin:window|set_title", { title: "x" }));
    assert.deepEqual(r, { ok: false, error: "plugin:window|set_title not allowed by the permission list" });
  });

  it("sends a new-window link to the system browser instead of navigating", async () => {
    const before = (await dev("GET", "/dev/calls")).length;
    await page.evaluate(() => {
      const a = document.createElement("a");
      a.href = "https://volakesti.invalid/help";
      a.target = "_blank";
      a.textContent = "help";
      a.id = "ext-link";
      document.body.append(a);
    });
    await page.click("#ext-link");
    let calls = [];
    assert.ok(await until(async () => (calls = await dev("GET", "/dev/calls")).length > before), "no open_url call was recorded");
    assert.deepEqual(calls.at(-1), { cmd: "plugin:opener|open_url", args: { url: "https://volakesti.invalid/help" } });
    assert.equal(context.pages().length, 1);
  });

  it("writes forwarded log records to the page console at their level", async () => {
    const message = "[2026-01-02][13:45:10][WARN][vola_kesti_lib::test] page says hello";
    await dev("POST", "/dev/emit", { event: "log://log", payload: { message, level: 4 } });
    await until(() => consoleLines.some((l) => l.text === message));
    assert.deepEqual(
      consoleLines.filter((l) => l.text === message),
      [{ type: "warning", text: message }],
    );
  });

  it("forwards the backend's own log records to the page console", async () => {
    await inPage((s) => s.logToBackend(4, "page says hello"));
    await until(() => consoleLines.some((l) => l.text.endsWith("page says hello")));
    const line = consoleLines.find((l) => l.text.endsWith("page says hello"));
    assert.ok(line, `no forwarded record among ${JSON.stringify(consoleLines)}`);
    assert.equal(line.type, "warning");
    assert.match(line.text, /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[WARN\]\[[^\]]+\] page says hello$/);
  });

  it("plays a local video through its local-file address (thumbnails)", async () => {
    const dir = join(root, "my videos #1");
    mkdirSync(dir, { recursive: true });
    const clip = join(dir, "clip ä.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=10", "-t", "1",
      "-pix_fmt", "yuv420p", "-c:v", "libx264", clip]);
    const size = await inPage(
      (s, path) =>
        new Promise((resolve, reject) => {
          const v = document.createElement("video");
          v.muted = true;
          v.preload = "metadata";
          v.onloadedmetadata = () => resolve([v.videoWidth, v.videoHeight]);
          v.onerror = () => reject(`video error ${v.error?.code} for ${v.src}`);
          v.src = s.convertFileSrc(path);
          document.body.append(v);
        }),
      clip,
    );
    assert.deepEqual(size, { ok: true, value: [160, 90] });
  });

  it("delivers window events to the page's listeners and releases them", async () => {
    await inPage(async (s) => {
      window.__drops = [];
      window.__release = await s.onDragDropEvent((e) => window.__drops.push(e));
    });
    const drop = { paths: ["/videos/a.mp4"], position: { x: 10, y: 20 } };
    await dev("POST", "/dev/emit", { event: "vk://drag-drop", payload: drop });
    await page.waitForFunction(() => window.__drops.length === 1);
    await inPage(() => window.__release());
    await dev("POST", "/dev/emit", { event: "vk://drag-leave", payload: null });
    await dev("POST", "/dev/emit", { event: "log://log", payload: { message: "marker", level: 3 } });
    await until(() => consoleLines.some((l) => l.text === "marker"));
    assert.deepEqual(await page.evaluate(() => window.__drops), [{ type: "drop", ...drop }]);
  });
});
