// The Convert and History pages as a user meets them: real clips made with FFmpeg, imported by the
// dialog and by dropping, processed by the real backend behind the devserver, in Debian's Chromium.
import { execFileSync } from "node:child_process";
import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { LIMIT_MS, TOKEN, dev as devAt, launchBrowser, startDevserver } from "./harness.mjs";

const artifacts = process.env.VK_ARTIFACTS;
const WAIT = { timeout: LIMIT_MS };

let root, videos, heldDir, server, base, context, page;
const dev = (method, path, body) => devAt(base, method, path, body);

// A test-pattern clip with a 44.1 kHz tone, the codecs following the container.
function makeClip(path, { secs, size }) {
  const audioCodec = path.endsWith(".mkv") ? "pcm_s16le" : "aac";
  execFileSync("ffmpeg", [
    "-v", "error", "-y",
    "-f", "lavfi", "-i", `testsrc2=size=${size}:rate=25:duration=${secs}`,
    "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=44100:duration=${secs}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", audioCodec, "-shortest", path,
  ]);
}

// Brings an MP4 to exactly `size` bytes with a trailing "free" box, which readers skip, so that its
// row shows a known size whatever the encoder made.
function padTo(path, size) {
  const box = Buffer.alloc(size - statSync(path).size);
  box.writeUInt32BE(box.length, 0);
  box.write("free", 4, "latin1");
  appendFileSync(path, box);
}

const rows = () => page.locator(".q-row");
const row = (name) => page.locator(".q-row", { has: page.locator(".q-name", { hasText: name }) });
const nav = (label) => page.locator(".wb-nav button", { hasText: label });

async function shot(name) {
  if (!artifacts) return;
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, name) });
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), "vk-convert-"));
  videos = join(root, "Vidéos à traiter 動画");
  heldDir = join(root, "held run");
  mkdirSync(videos, { recursive: true });
  mkdirSync(heldDir, { recursive: true });
  makeClip(join(videos, "Ünïcode clip 1.mp4"), { secs: 2, size: "320x180" });
  padTo(join(videos, "Ünïcode clip 1.mp4"), 250000);
  makeClip(join(videos, "夏 の 旅.mkv"), { secs: 3, size: "640x360" });
  makeClip(join(videos, "third clip.mov"), { secs: 1, size: "160x90" });
  // Exported under the devserver's progress hold, which keeps it running until it is cancelled.
  makeClip(join(heldDir, "talk.mp4"), { secs: 3, size: "640x360" });
  ({ base, server } = await startDevserver(root));
  ({ context, page } = await launchBrowser(root));
  await page.goto(`${base}/?token=${TOKEN}`);
  await page.locator(".wb-brand small", { hasText: "v1.0.0" }).waitFor(WAIT);
});

after(async () => {
  await context?.close();
  server?.kill("SIGTERM");
  if (root) rmSync(root, { recursive: true, force: true });
});

describe("importing, processing and the history", () => {
  const mp4 = () => join(videos, "Ünïcode clip 1.mp4");
  const mkv = () => join(videos, "夏 の 旅.mkv");
  const mov = () => join(videos, "third clip.mov");

  it("starts on Convert with the rail and the empty drop zone", async () => {
    assert.equal(await page.locator("#app > .wb.convert").count(), 1);
    assert.equal(await page.locator("aside.wb-rail").count(), 1);
    assert.equal(await page.locator(".wb-nav button.on").textContent(), "Convert");
    assert.equal(await page.locator("section.drop").getAttribute("aria-label"), "Drop zone");
    assert.equal(await page.locator(".drop strong").textContent(), "Drop videos here");
    assert.equal(await rows().count(), 0);
    assert.equal(await page.locator(".outbar").count(), 0);
    assert.deepEqual(await page.locator("footer.trust > span").allTextContents(), [
      "Fast Processing",
      "Private & Secure",
      "Works Offline",
    ]);
  });

  it("imports two clips from the dialog with their real meta lines, and the same path only once", async () => {
    await dev("POST", "/dev/dialog", [mp4(), mkv()]);
    await page.getByRole("button", { name: "browse files" }).click();
    await page.locator(".q-foot", { hasText: "Total 2 files" }).waitFor(WAIT);
    await page.locator(".drop .link", { hasText: "browse files" }).waitFor(WAIT);
    assert.equal(await page.locator(".q-head h3").textContent(), "Queue (2)");
    assert.deepEqual(await row("Ünïcode clip 1.mp4").locator(".q-meta span").allTextContents(), [
      "0:02", "320×180", "25.00 fps", "244.1 KB", "MP4",
    ]);
    const mkvMeta = await row("夏 の 旅.mkv").locator(".q-meta span").allTextContents();
    assert.deepEqual(mkvMeta.slice(0, 3), ["0:03", "640×360", "25.00 fps"]);
    assert.equal(mkvMeta[4], "MKV");
    assert.deepEqual(await row("Ünïcode clip 1.mp4").locator(".q-flags span").allTextContents(), ["1.25x", "Preserve pitch"]);
    // MKV gets the box with its container; the MP4 a muted video that loads its first frame.
    assert.equal(await row("夏 の 旅.mkv").locator(".thumb.thumb-fallback").textContent(), "MKV");
    assert.equal(await row("夏 の 旅.mkv").locator(".thumb.thumb-fallback").getAttribute("aria-hidden"), "true");
    await page.waitForFunction(() => document.querySelector(".q-row video.thumb")?.videoWidth === 320, null, WAIT);
    assert.deepEqual(await page.locator(".q-row .badge").allTextContents(), ["Ready", "Ready"]);
    // The last inspected file is the selected row.
    assert.equal(await page.locator(".q-row.sel .q-name").textContent(), "夏 の 旅.mkv");
    assert.equal(await page.locator(".outbar .go").isEnabled(), true);

    // Files are read one at a time in order: once the new one is in, the repeated one was skipped.
    await dev("POST", "/dev/dialog", [mkv(), mov()]);
    await page.getByRole("button", { name: "+ Add more" }).click();
    await page.locator(".q-foot", { hasText: "Total 3 files" }).waitFor(WAIT);
    assert.deepEqual(await page.locator(".q-name").allTextContents(), ["Ünïcode clip 1.mp4", "夏 の 旅.mkv", "third clip.mov"]);
    assert.equal(await page.locator(".q-row.sel .q-name").textContent(), "third clip.mov");
    // Removing the selected row selects the first one.
    await row("third clip.mov").locator(".icon-x").click();
    await page.locator(".q-foot", { hasText: "Total 2 files" }).waitFor(WAIT);
    assert.equal(await page.locator(".q-row.sel .q-name").textContent(), "Ünïcode clip 1.mp4");
  });

  it("processes both rows through percent badges to completed, with the summary notice", async () => {
    // Held at their first running progress until the page has shown it.
    await dev("POST", "/dev/hold-progress", true);
    await page.locator(".outbar .go", { hasText: "Process" }).click();
    await page.locator(".q-row .badge", { hasText: /^[1-9]\d*%$/ }).first().waitFor(WAIT);
    await dev("POST", "/dev/hold-progress", false);
    await page.locator(".flash.ok[role=status]").waitFor(WAIT);
    assert.deepEqual(await page.locator(".q-row .badge").allTextContents(), ["completed", "completed"]);
    assert.deepEqual(await page.locator(".q-row .badge").evaluateAll((bs) => bs.map((b) => b.className)), [
      "badge completed",
      "badge completed",
    ]);
    assert.equal(await page.locator(".q-row .link", { hasText: "Show" }).count(), 2);
    assert.equal(await page.locator(".outbar").count(), 0);
    assert.equal(await page.locator(".q-foot").textContent(), "Total 2 files · 2 done · 0 failed · 0 cancelled");

    const { value: hardware } = await dev("POST", "/invoke/get_hardware_profile", { pathHint: mp4() });
    const notice = await page.locator(".flash.ok").evaluate((n) => n.firstChild.textContent);
    const mode = hardware.recommendedConcurrency > 1 ? "parallel×2" : "sequential";
    assert.equal(notice, `Processing complete (${mode}): 2 succeeded, 0 failed, 0 cancelled. ${hardware.reason}`);
    assert.equal(await page.locator(".flash.ok .link").textContent(), "Show last output");
    assert.deepEqual(readdirSync(videos).sort(), [
      "third clip.mov", "Ünïcode clip 1-1.25x.mp4", "Ünïcode clip 1.mp4", "夏 の 旅-1.25x.mkv", "夏 の 旅.mkv",
    ].sort());

    const selected = await page.locator(".q-row.sel .q-name").textContent();
    const other = selected === "夏 の 旅.mkv" ? "Ünïcode clip 1" : "夏 の 旅";
    const ext = other.startsWith("夏") ? "mkv" : "mp4";
    const callsBefore = (await dev("GET", "/dev/calls")).length;
    await row(`${other}.${ext}`).locator(".link", { hasText: "Show" }).click();
    await waitForCalls(callsBefore + 1);
    assert.deepEqual((await dev("GET", "/dev/calls")).at(-1), {
      cmd: "plugin:opener|reveal_item_in_dir",
      args: { path: join(videos, `${other}-1.25x.${ext}`) },
    });
    // "Show" acts without selecting its row.
    assert.equal(await page.locator(".q-row.sel .q-name").textContent(), selected);
    await shot("convert-finished.png");
  });

  it("lists both exports in the history, the last job on top", async () => {
    await nav("History").click();
    assert.equal(await page.locator("#app > .wb").getAttribute("class"), "wb");
    assert.equal(await page.locator("aside.wb-rail").count(), 0);
    const table = page.locator(".history-table tbody tr");
    assert.equal(await table.count(), 2);
    assert.deepEqual(await table.locator(".history-file").allTextContents(), ["夏 の 旅.mkv", "Ünïcode clip 1.mp4"]);
    assert.equal(await table.first().locator(".history-file").getAttribute("title"), "夏 の 旅.mkv");
    // The file column stays narrow on a wide window; longer names are cut there.
    const fileCell = await table.first().locator(".history-file").evaluate((c) => c.getBoundingClientRect().width);
    assert.ok(fileCell <= 220, `the file cell is ${fileCell}px wide`);
    assert.deepEqual(await table.locator("td:nth-child(3)").allTextContents(), ["1.25x", "1.25x"]);
    assert.deepEqual(await table.locator(".history-status").evaluateAll((cs) => cs.map((c) => [c.textContent, c.className])), [
      ["Done", "history-status ok"],
      ["Done", "history-status ok"],
    ]);
    assert.match(await table.first().locator("td.muted").textContent(), /\d{1,2}[:.]\d\d/);
    assert.deepEqual(await page.locator(".history-table th").allTextContents(), ["Time", "File", "Speed", "Status", ""]);
    await shot("history.png");
    await nav("Convert").click();
    await page.locator("section.drop").waitFor(WAIT);
  });

  it("answers a drop of only unsupported files with the format text and changes nothing else", async () => {
    const notice = await page.locator(".flash.ok").textContent();
    await dev("POST", "/dev/emit", { event: "vk://drag-enter", payload: { paths: [join(videos, "notes.txt")], position: { x: 400, y: 200 } } });
    await page.locator("section.drop.on").waitFor(WAIT);
    await dev("POST", "/dev/emit", { event: "vk://drag-drop", payload: { paths: [join(videos, "notes.txt"), join(videos, "README")], position: { x: 400, y: 200 } } });
    await page.locator(".flash.warn[role=alert]", { hasText: "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version." }).waitFor(WAIT);
    assert.equal(await page.locator("section.drop.on").count(), 0);
    assert.equal(await rows().count(), 2);
    assert.equal(await page.locator(".flash.ok").textContent(), notice);
  });

  it("ignores a drop while processing, and Cancel leaves no output or partial file", async () => {
    await page.getByRole("button", { name: "Clear all" }).click();
    assert.equal(await page.locator(".wb-main .card").count(), 0);
    assert.equal(await page.locator(".flash", { hasText: /supported in this version|Processing complete/ }).count(), 0);
    const held = join(heldDir, "talk.mp4");
    await dev("POST", "/dev/emit", { event: "vk://drag-drop", payload: { paths: [held], position: { x: 400, y: 200 } } });
    await page.locator(".q-row .badge", { hasText: "Ready" }).waitFor(WAIT);

    // The export stays running until the cancel below, whatever the machine's speed.
    await dev("POST", "/dev/hold-progress", true);
    // The window hands the page a job's last event before the batch's answer; here the two travel
    // on different connections, so the answer waits until the event is in, as in the window.
    await page.route("**/invoke/process_batch", async (route) => {
      const answer = await route.fetch({ timeout: LIMIT_MS });
      await page.locator(".q-row .q-flags .hint", { hasText: "Export cancelled. Partial file removed." }).waitFor(WAIT);
      await route.fulfill({ response: answer });
    });
    await page.locator(".outbar .go").click();
    // "0%" is only the run's start, before FFmpeg: a cancel then ends it with no event of its own.
    // From 1% on, the run is held at its first running progress, with its partial file reserved.
    await page.locator(".q-row .badge", { hasText: /^[1-9]\d*%$/ }).waitFor(WAIT);
    assert.equal(await page.locator(".outbar .go").textContent(), "Processing");
    assert.equal(await page.locator(".outbar .go").isDisabled(), true);
    assert.equal(await page.locator(".outbar .progress").count(), 1);
    assert.equal(await page.getByRole("button", { name: "Clear all" }).isDisabled(), true);

    await dev("POST", "/dev/emit", { event: "vk://drag-enter", payload: { paths: [mp4()], position: { x: 400, y: 200 } } });
    await page.locator("section.drop.on").waitFor(WAIT);
    await dev("POST", "/dev/emit", { event: "vk://drag-drop", payload: { paths: [mp4()], position: { x: 400, y: 200 } } });
    await page.locator("section.drop:not(.on)").waitFor(WAIT);
    assert.equal(await rows().count(), 1);
    assert.equal(await page.locator(".drop .link").textContent(), "browse files");

    await page.locator(".outbar .btn.danger", { hasText: "Cancel" }).click();
    await page.locator(".flash.warn[role=alert]", { hasText: "Export cancelled." }).waitFor(WAIT);
    assert.equal(await page.locator(".q-row .badge").textContent(), "cancelled");
    assert.equal(await page.locator(".q-row .q-flags .hint").textContent(), "Export cancelled.");
    assert.equal(await page.locator(".flash", { hasText: "Processing complete" }).count(), 0);
    assert.equal(await page.locator(".outbar").count(), 0);
    assert.deepEqual(readdirSync(heldDir), ["talk.mp4"]);
    await dev("POST", "/dev/hold-progress", false);
    await page.unroute("**/invoke/process_batch");

    await nav("History").click();
    assert.deepEqual(await page.locator(".history-status").evaluateAll((cs) => cs.map((c) => [c.textContent, c.className])), [
      ["Cancelled", "history-status dim"],
      ["Done", "history-status ok"],
      ["Done", "history-status ok"],
    ]);
    assert.equal(await page.locator(".history-table tbody tr").first().locator(".link").count(), 0);
    await nav("Convert").click();
  });

  it("opens no context menu and swallows the developer keys, but lets Ctrl+Shift+K through", async () => {
    await page.evaluate(() => {
      window.__keys = [];
      window.__menus = [];
      window.addEventListener("keydown", (e) => window.__keys.push([e.key, e.defaultPrevented]));
      window.addEventListener("contextmenu", (e) => window.__menus.push(e.defaultPrevented));
    });
    await page.locator("section.drop").click({ button: "right" });
    await page.locator(".q-row").click({ button: "right" });
    for (const key of ["F12", "Control+Shift+I", "Control+Shift+J", "Control+Shift+C", "Meta+Alt+I", "Meta+Alt+J", "Control+Shift+K"])
      await page.keyboard.press(key);
    assert.deepEqual(await page.evaluate(() => window.__menus), [true, true]);
    assert.deepEqual(await page.evaluate(() => window.__keys.filter(([k]) => !["Control", "Shift", "Alt", "Meta"].includes(k))), [
      ["K", false],
    ]);
  });

  it("starts again from nothing on Refresh", async () => {
    assert.equal(await rows().count(), 1);
    await Promise.all([page.waitForEvent("load", WAIT), nav("Refresh").click()]);
    await page.locator(".wb-brand small", { hasText: "v1.0.0" }).waitFor(WAIT);
    assert.equal(await rows().count(), 0);
    assert.equal(await page.locator(".flash", { hasText: "Export cancelled." }).count(), 0);
    await nav("History").click();
    assert.equal(await page.locator(".history-page p:not(.hint)").textContent(), "No exports yet. Process a video on Convert.");
    assert.equal(await page.getByRole("button", { name: "Clear", exact: true }).isDisabled(), true);
  });
});

async function waitForCalls(n) {
  await page.waitForFunction(
    async ([count, token]) => {
      const res = await fetch("/dev/calls", { headers: { "X-VK-Token": token } });
      return (await res.json()).length >= count;
    },
    [n, TOKEN],
    WAIT,
  );
}

describe("queue rows", () => {
  it("keep every cell in its column when a preview fails to load", async () => {
    // Named .mp4, so its row asks for a preview, which fails; its inspection fails as well.
    const text = join(root, "pas une vidéo 不是视频.mp4");
    writeFileSync(text, "plain text, not a video\n");
    await nav("Convert").click();
    await dev("POST", "/dev/dialog", [text, join(videos, "夏 の 旅.mkv"), join(videos, "Ünïcode clip 1.mp4")]);
    await page.getByRole("button", { name: "browse files" }).click();
    await page.locator(".q-foot", { hasText: "Total 3 files" }).waitFor(WAIT);
    const failed = row("pas une vidéo");
    assert.equal(await failed.locator(".badge").textContent(), "failed");
    await failed.locator("video.thumb").waitFor({ state: "hidden", ...WAIT });
    await page.waitForFunction(() => document.querySelectorAll(".q-row video.thumb")[1]?.videoWidth === 320, null, WAIT);

    const cells = await rows().evaluateAll((all) =>
      all.map((r) => {
        const name = r.querySelector(".q-name").getBoundingClientRect();
        const badge = r.querySelector(".badge");
        const text = document.createRange();
        text.selectNodeContents(badge);
        return {
          nameLeft: Math.round(name.left),
          thumbRight: r.querySelector(".thumb-fallback")?.getBoundingClientRect().right,
          nameWidth: name.width,
          badgeSpare: badge.getBoundingClientRect().width - text.getBoundingClientRect().width,
        };
      }),
    );
    // The name sits right of the thumbnail column and its 12 px gap, in every row.
    const column = Math.round(cells[1].thumbRight + 12);
    assert.deepEqual(cells.map((c) => c.nameLeft), [column, column, column]);
    for (const c of cells) {
      assert.ok(c.nameWidth > 200, `the name has the wide column (${c.nameWidth})`);
      assert.ok(c.badgeSpare <= 16 + 1, `the badge is its text and padding (${c.badgeSpare} px spare)`);
    }
    await shot("convert-failed-preview.png");
    await page.getByRole("button", { name: "Clear all" }).click();
  });

  it("lose only the file a double-click on its remove button was aimed at", async () => {
    const names = ["Ünïcode clip 1.mp4", "夏 の 旅.mkv", "third clip.mov"];
    await dev("POST", "/dev/dialog", names.map((n) => join(videos, n)));
    await page.getByRole("button", { name: "browse files" }).click();
    await page.locator(".q-foot", { hasText: "Total 3 files" }).waitFor(WAIT);
    // The first click removes the row and the next one moves up under the pointer, in time for
    // the second click.
    await row(names[0]).getByRole("button", { name: `Remove ${names[0]}` }).dblclick();
    await page.waitForFunction(() => document.querySelectorAll(".q-row").length < 3, null, WAIT);
    assert.deepEqual(await page.locator(".q-name").allTextContents(), names.slice(1));
    // A key pressed on the button still removes its row (a click without a count).
    await row(names[1]).getByRole("button", { name: `Remove ${names[1]}` }).press("Enter");
    await page.locator(".q-foot", { hasText: "Total 1 file" }).waitFor(WAIT);
    await row(names[2]).getByRole("button", { name: `Remove ${names[2]}` }).press("Space");
    await page.locator(".wb-main .card").waitFor({ state: "detached", ...WAIT });
  });

  it("hand the focus on after a removal by key: the next row's ×, the previous one's at the end, then browse files", async () => {
    const names = ["Ünïcode clip 1.mp4", "夏 の 旅.mkv", "third clip.mov"];
    await dev("POST", "/dev/dialog", names.map((n) => join(videos, n)));
    await page.getByRole("button", { name: "browse files" }).click();
    await page.locator(".q-foot", { hasText: "Total 3 files" }).waitFor(WAIT);
    const focused = () => page.evaluate(() => document.activeElement.getAttribute("aria-label") ?? document.activeElement.textContent);

    await row(names[0]).getByRole("button", { name: `Remove ${names[0]}` }).press("Enter");
    await page.locator(".q-foot", { hasText: "Total 2 files" }).waitFor(WAIT);
    assert.equal(await focused(), `Remove ${names[1]}`);
    await row(names[2]).getByRole("button", { name: `Remove ${names[2]}` }).press("Space");
    await page.locator(".q-foot", { hasText: "Total 1 file" }).waitFor(WAIT);
    assert.equal(await focused(), `Remove ${names[1]}`);
    // The keyboard alone goes on from there.
    await page.keyboard.press("Enter");
    await page.locator(".wb-main .card").waitFor({ state: "detached", ...WAIT });
    assert.equal(await focused(), "browse files");
  });
});

describe("a custom speed with more than four decimals", () => {
  it("goes whole into the batch request, the History and a saved preset; the field and the output name show four decimals", async () => {
    const clip = join(videos, "Ünïcode clip 1.mp4");
    await dev("POST", "/dev/dialog", [clip]);
    await page.getByRole("button", { name: "browse files" }).click();
    await page.locator(".q-foot", { hasText: "Total 1 file" }).waitFor(WAIT);

    // Typed by key and left with Tab, as a user does.
    const field = page.locator("#custom-speed");
    await field.click();
    await field.press("Control+A");
    await page.keyboard.type("1.23456");
    await page.keyboard.press("Tab");
    assert.equal(await field.inputValue(), "1.2346");
    assert.equal(await row("Ünïcode clip 1.mp4").locator(".q-flags span").first().textContent(), "1.2346x");

    const bodies = [];
    const onRequest = (r) => r.url().endsWith("/invoke/process_batch") && bodies.push(JSON.parse(r.postData()));
    page.on("request", onRequest);
    await page.locator(".outbar .go").click();
    await page.locator(".flash.ok", { hasText: "Processing complete" }).waitFor(WAIT);
    page.off("request", onRequest);
    assert.deepEqual(bodies.map((b) => b.request.jobs.map((j) => j.speed)), [[1.23456]]);
    assert.equal(await row("Ünïcode clip 1.mp4").locator(".badge").textContent(), "completed");
    assert.ok(readdirSync(videos).includes("Ünïcode clip 1-1.2346x.mp4"), readdirSync(videos).join(", "));

    await nav("History").click();
    assert.equal(await page.locator(".history-table tbody tr").first().locator("td:nth-child(3)").textContent(), "1.23456x");
    await nav("Convert").click();

    await page.locator("#new-preset-name").fill("Précis 講義");
    await page.locator("aside.wb-rail").getByRole("button", { name: "Save", exact: true }).click();
    await page.locator(".flash.ok", { hasText: "Saved preset “Précis 講義”." }).waitFor(WAIT);
    const stored = JSON.parse(readFileSync(join(root, "config", "com.volakesti.desktop", "presets.json"), "utf8"));
    assert.deepEqual(stored.presets.map((p) => [p.name, p.speed]), [["Précis 講義", 1.23456]]);
    assert.equal(await field.inputValue(), "1.2346");
  });
});

describe("a custom speed that is not valid", () => {
  it("leaves the speed that held when the edit began, from a chip and from a preset; the field keeps the text, marked", async () => {
    if ((await page.locator(".wb-main .card").count()) > 0) await page.getByRole("button", { name: "Clear all" }).click();
    const clip = join(videos, "third clip.mov");
    const field = page.locator("#custom-speed");
    const rail = page.locator("aside.wb-rail");
    const bodies = [];
    const onRequest = (r) => r.url().endsWith("/invoke/process_batch") && bodies.push(JSON.parse(r.postData()));
    page.on("request", onRequest);
    const starts = [
      ["the 1.25x chip", () => rail.getByRole("button", { name: "1.25x", exact: true }).click(), 1.25, "builtin-1.25"],
      ["the Fast review 2x preset", () => rail.locator(".preset", { hasText: "Fast review 2x" }).click(), 2, "builtin-2"],
    ];
    for (const [start, pick, speed, presetId] of starts) {
      // "1,5": the number field drops the comma, as the user sees it.
      for (const typed of ["4.01", "40", "1,5", "0.2"]) {
        const what = `${typed} from ${start}`;
        await dev("POST", "/dev/dialog", [clip]);
        await page.getByRole("button", { name: "browse files" }).click();
        await page.locator(".q-foot", { hasText: "Total 1 file" }).waitFor(WAIT);
        await pick();
        // Typed by key, each key read by the page, and left with Tab.
        await field.click();
        await field.press("Control+A");
        await page.keyboard.type(typed);
        const shown = await field.inputValue();
        await page.keyboard.press("Tab");
        assert.equal(await row("third clip.mov").locator(".q-flags span").first().textContent(), `${speed}x`, what);
        assert.equal(await rail.locator("#preset-select").inputValue(), presetId, what);
        assert.equal(await field.inputValue(), shown, `${what}: the field keeps what was typed`);
        assert.equal(await field.getAttribute("aria-invalid"), "true", what);
        assert.match(await field.locator("..").getAttribute("class"), /\binvalid\b/, what);

        await page.locator(".outbar .go").click();
        await page.locator(".flash.ok", { hasText: "Processing complete" }).waitFor(WAIT);
        assert.deepEqual(bodies.pop().request.jobs.map((j) => j.speed), [speed], what);
        await page.getByRole("button", { name: "Clear all" }).click();
      }
    }
    page.off("request", onRequest);

    // A valid entry is taken and clears the mark.
    await field.fill("3.5");
    await field.blur();
    assert.equal(await field.getAttribute("aria-invalid"), "false");
    await shot("rail-custom-speed-valid.png");
  });
});

describe("the keyboard focus through a run", () => {
  const focused = () => page.evaluate(() => document.activeElement.getAttribute("aria-label") ?? document.activeElement.textContent);

  it("goes from Process to Cancel while a run starts, and on when it ends: to + Add more once the bar has gone, to Process while items are left", async () => {
    if ((await page.locator(".wb-main .card").count()) > 0) await page.getByRole("button", { name: "Clear all" }).click();
    await dev("POST", "/dev/hold-progress", true);
    try {
      await dev("POST", "/dev/dialog", [join(heldDir, "talk.mp4")]);
      await page.getByRole("button", { name: "browse files" }).click();
      await page.locator(".q-foot", { hasText: "Total 1 file" }).waitFor(WAIT);
      await page.locator(".outbar .go").press("Enter");
      await page.locator(".q-row .badge", { hasText: /^[1-9]\d*%$/ }).waitFor(WAIT);
      assert.equal(await focused(), "Cancel");
      await page.keyboard.press("Enter");
      await page.locator(".flash.warn[role=alert]", { hasText: "Export cancelled." }).waitFor(WAIT);
      assert.equal(await page.locator(".outbar").count(), 0);
      assert.equal(await focused(), "+ Add more");
    } finally {
      // The run ends whatever happened above, so the next test starts with none.
      await dev("POST", "/dev/hold-progress", false);
      await page.locator(".outbar .go", { hasText: "Processing" }).waitFor({ state: "detached", ...WAIT });
    }

    // A file that is no video fails again and stays ready: Process takes the focus back.
    const broken = join(root, "pas une vidéo.mp4");
    writeFileSync(broken, "plain text, not a video\n");
    await dev("POST", "/dev/dialog", [join(videos, "third clip.mov"), broken]);
    await page.getByRole("button", { name: "+ Add more" }).press("Enter");
    await page.locator(".q-foot", { hasText: "Total 3 files" }).waitFor(WAIT);
    await page.locator(".outbar .go").press("Enter");
    await page.locator(".flash.ok", { hasText: "Processing complete" }).waitFor(WAIT);
    assert.equal(await focused(), "Process");
  });

  it("goes from Clear all to browse files", async () => {
    if ((await page.locator(".wb-main .card").count()) === 0) {
      await dev("POST", "/dev/dialog", [join(videos, "third clip.mov")]);
      await page.getByRole("button", { name: "browse files" }).click();
    }
    await page.getByRole("button", { name: "Clear all" }).press("Enter");
    await page.locator(".wb-main .card").waitFor({ state: "detached", ...WAIT });
    assert.equal(await focused(), "browse files");
  });
});
