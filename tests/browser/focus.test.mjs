// Where the keyboard focus goes when an action takes its own control away or disables it for a
// while: the update banner's buttons, the Help & Support page's buttons, History's "Clear" and
// Cancel on a page that the user left and came back to during the run. Real devserver, a loopback
// update host whose release cannot be downloaded, real FFmpeg, Debian's Chromium.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { LIMIT_MS, TOKEN, dev as devAt, launchBrowser, startDevserver } from "./harness.mjs";
import { makeKeyPair, startUpdateHost } from "./update_host.mjs";

const WAIT = { timeout: LIMIT_MS };
let root, host, server, base, context, page, clip;
const dev = (method, path, body) => devAt(base, method, path, body);

before(async () => {
  root = mkdtempSync(join(tmpdir(), "vk-focus-"));
  host = await startUpdateHost();
  const key = makeKeyPair(root);
  // Offered, but its file is not there: every installation fails and gives its buttons back.
  host.setManifest(host.release("1.0.1", "not-published", "c2lnbmF0dXJl"));
  mkdirSync(join(root, "app"));
  writeFileSync(join(root, "app", "vola-kesti"), "#!/bin/sh\necho old\n");
  clip = join(root, "talk.mp4");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=3", "-f", "lavfi", "-i",
    "sine=frequency=440:sample_rate=44100:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
    "-c:a", "aac", "-shortest", clip]);
  ({ base, server } = await startDevserver(root, [
    "--update-base", host.base, "--update-pubkey", key.pubkey, "--install-target", join(root, "app", "vola-kesti"),
  ]));
  ({ context, page } = await launchBrowser(root));
  await page.goto(`${base}/?token=${TOKEN}`);
  await page.locator(".wb-brand small", { hasText: "v1.0.0" }).waitFor(WAIT);
});

after(async () => {
  await context?.close();
  server?.kill("SIGTERM");
  await host?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

const nav = (name) => page.locator("nav.wb-nav").getByRole("button", { name, exact: true });
const button = (name) => page.locator("main").getByRole("button", { name, exact: true });
const banner = () => page.locator(".update-banner", { hasText: "VolaKesti 1.0.1 is available" });
const focused = () =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el === document.body ? "<body>" : (el.getAttribute("aria-label") ?? el.textContent);
  });
const focusDropped = () => page.waitForFunction(() => document.activeElement === document.body, null, WAIT);

// Holds the page's requests to `pathEnd` until the answered function is called: the control stays
// disabled (or away) for as long as the test needs.
async function hold(pathEnd) {
  let open, passed;
  const gate = new Promise((resolve) => (open = resolve));
  const match = (url) => url.href.endsWith(pathEnd);
  await page.route(match, (route) => {
    passed = gate.then(() => route.continue());
    return passed;
  });
  return async () => {
    open();
    await passed;
    await page.unroute(match);
  };
}

describe("the update banner", () => {
  // The launch check of a fresh load brings the banner; the next control after it is the drop
  // zone's "browse files".
  for (const [how, act] of [
    ["Enter", (b) => b.press("Enter")],
    ["Space", (b) => b.press("Space")],
    ["the mouse", (b) => b.click()],
  ]) {
    it(`Later by ${how} hands the focus to the next control, browse files`, async () => {
      await page.reload();
      await banner().waitFor(WAIT);
      await act(banner().getByRole("button", { name: "Later" }));
      await banner().waitFor({ state: "detached", ...WAIT });
      assert.equal(await focused(), "browse files");
    });
  }

  it("Update now by Enter gets the focus back when the installation fails and the banner returns", async () => {
    await page.reload();
    await banner().waitFor(WAIT);
    const release = await hold("/invoke/install_app_update");
    await banner().getByRole("button", { name: "Update now" }).press("Enter");
    await page.locator(".update-banner", { hasText: "Downloading update…" }).waitFor(WAIT);
    await focusDropped();
    await release();
    await page.locator(".flash.warn[role=alert]").waitFor(WAIT);
    await banner().waitFor(WAIT);
    assert.equal(await focused(), "Update now");
  });
});

describe("the Help & Support page's buttons, disabled while their operation runs", () => {
  // [button, key, request held, what answers it]
  const cases = [
    ["Check for updates", "Enter", "/invoke/check_app_update", null],
    ["Install 1.0.1", "Space", "/invoke/install_app_update", null],
    ["Export support zip", "Enter", "/invoke/plugin%3Adialog%7Csave", "a cancelled save dialog"],
  ];
  for (const [name, key, held, answer] of cases) {
    it(`${name} by ${key} gets the focus back once it is enabled again${answer ? ` after ${answer}` : ""}`, async () => {
      if ((await nav("Help & Support").getAttribute("class")) !== "on") await nav("Help & Support").click();
      if (answer) await dev("POST", "/dev/dialog", null);
      const release = await hold(held);
      await button(name).press(key);
      // Disabled (and relabelled) while held: the browser lets go of its focus.
      await focusDropped();
      await release();
      await button(name).and(page.locator(":enabled")).waitFor(WAIT);
      assert.equal(await focused(), name);
    });
  }
});

describe("a run", () => {
  it("Cancel after a visit to another page during the run hands the focus to + Add more", async () => {
    await nav("Convert").click();
    await dev("POST", "/dev/hold-progress", true);
    try {
      await dev("POST", "/dev/dialog", [clip]);
      await page.getByRole("button", { name: "browse files" }).click();
      await page.locator(".q-foot", { hasText: "Total 1 file" }).waitFor(WAIT);
      await page.locator(".outbar .go").click();
      await page.locator(".q-row .badge", { hasText: /^[1-9]\d*%$/ }).waitFor(WAIT);
      await nav("History").click();
      await nav("Convert").click();
      await button("Cancel").press("Enter");
      await page.locator(".flash.warn[role=alert]", { hasText: "Export cancelled." }).waitFor(WAIT);
      assert.equal(await page.locator(".outbar").count(), 0);
      assert.equal(await focused(), "+ Add more");
    } finally {
      await dev("POST", "/dev/hold-progress", false);
      await page.locator(".outbar .go", { hasText: "Processing" }).waitFor({ state: "detached", ...WAIT });
    }
  });

  it("History's Clear by Space hands the focus to History in the navigation", async () => {
    await nav("History").click();
    await page.locator(".history-table tbody tr").first().waitFor(WAIT);
    await button("Clear").press("Space");
    await page.locator(".history-empty").waitFor(WAIT);
    assert.equal(await focused(), "History");
  });
});
