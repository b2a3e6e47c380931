// The right rail, the Settings page, the update banners and the Help & Support page in a real
// Chromium against a real devserver, whose updates come from a loopback host with real minisign
// signatures.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { LIMIT_MS, TOKEN, dev as devAt, launchBrowser, startDevserver } from "./harness.mjs";
import { makeKeyPair, startUpdateHost } from "./update_host.mjs";

const shots = process.env.VK_ARTIFACTS;
const WAIT = { timeout: LIMIT_MS };
const RELEASE = "#!/bin/sh\necho new\n#" + "y".repeat(40000) + "\n";
const NOTES = "Faster exports\nA pitch fix";
let root, host, key, signature, server, base, context, page, installTarget;
const consoleLines = [];

before(async () => {
  root = mkdtempSync(join(tmpdir(), "vk-rail-"));
  host = await startUpdateHost();
  key = makeKeyPair(root);
  writeFileSync(join(root, "release.bin"), RELEASE);
  signature = key.sign(join(root, "release.bin"), "1.0.1");
  host.put("vola-kesti-1.0.1", RELEASE);
  host.setManifest("down for maintenance", 500); // the launch check of the first load fails
  mkdirSync(join(root, "app"));
  installTarget = join(root, "app", "vola-kesti");
  writeFileSync(installTarget, "#!/bin/sh\necho old\n");
  ({ base, server } = await startDevserver(root, [
    "--update-base", host.base, "--update-pubkey", key.pubkey, "--install-target", installTarget,
  ]));
  ({ context, page } = await launchBrowser(root));
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
  page.on("console", (m) => consoleLines.push({ type: m.type(), text: m.text() }));
  await page.goto(`${base}/?token=${TOKEN}`);
});

after(async () => {
  await context?.close();
  server?.kill("SIGTERM");
  await host?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

const dev = (method, path, body) => devAt(base, method, path, body);
const nav = (name) => page.locator("nav.wb-nav").getByRole("button", { name, exact: true });
const button = (name) => page.locator("main").getByRole("button", { name, exact: true });
const rail = () => page.locator("aside.wb-rail");
const presetSelect = () => rail().locator("select#preset-select");
const chipsOn = () => rail().locator(".chip.on");
const notice = () => page.locator(".flash.ok[role=status]").filter({ hasNotText: "is available" });
const errorFlash = () => page.locator(".flash.warn[role=alert]");
const presetRow = (name) => rail().locator(".preset", { has: page.locator(".preset-name", { hasText: name }) });

async function until(check, what) {
  for (const end = Date.now() + LIMIT_MS; Date.now() < end; ) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`waited in vain for ${what}`);
}

async function shoot(name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

describe("launch check that fails", () => {
  it("leaves no trace on screen, only a console line", async () => {
    await until(() => consoleLines.some((l) => l.type === "debug" && l.text.startsWith("check_app_update (launch):")), "the launch check");
    assert.equal(await page.locator("main .flash").count(), 0);
  });
});

describe("speed settings and presets", () => {
  it("start with the built-in 1.25 preset and its chip", async () => {
    await rail().locator(".preset").first().waitFor(WAIT);
    assert.equal(await presetSelect().inputValue(), "builtin-1.25");
    assert.deepEqual(await chipsOn().allTextContents(), ["1.25x"]);
    assert.equal(await presetRow("Course 1.25x").getAttribute("class"), "preset on");
    assert.equal(await rail().locator(".custom-range").textContent(), "0.25x – 4x");
  });

  it("the 2x chip selects the built-in 2x preset; pitch off switches to custom settings", async () => {
    await rail().getByRole("button", { name: "2x", exact: true }).click();
    assert.equal(await presetSelect().inputValue(), "builtin-2");
    assert.equal(await rail().locator("#custom-speed").inputValue(), "2");
    await rail().getByLabel("Preserve audio pitch").uncheck();
    assert.equal(await presetSelect().inputValue(), "");
    assert.equal(await presetSelect().locator("option:checked").textContent(), "Custom settings");
    await rail().getByLabel("Preserve audio pitch").check();
    assert.equal(await presetSelect().inputValue(), "builtin-2");
  });

  it("takes 3.33333 typed in the field: shows 3.3333, lights no chip, and the queue rows show 3.3333x", async () => {
    const clip = join(root, "Vidéo de cours 講義 long name.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=162x90:rate=10", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=44100", "-t", "1", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac", clip]);
    await dev("POST", "/dev/dialog", [clip]);
    await page.getByText("browse files", { exact: true }).click();
    const row = page.locator(".q-row").first();
    await row.locator(".q-flags", { hasText: "2x" }).waitFor(WAIT);

    const field = rail().locator("#custom-speed");
    await field.fill("3.33333");
    await field.blur();
    await row.locator(".q-flags", { hasText: "3.3333x" }).waitFor(WAIT);
    assert.equal(await field.inputValue(), "3.3333");
    assert.equal(await chipsOn().count(), 0);
    assert.equal(await presetSelect().inputValue(), "");
  });

  it("ignores 5, 0.1 and an empty field silently", async () => {
    const field = rail().locator("#custom-speed");
    for (const typed of ["5", "0.1", ""]) {
      await field.fill(typed);
      await field.blur();
      assert.equal(await field.inputValue(), typed);
    }
    assert.match(await page.locator(".q-row .q-flags").first().textContent(), /3\.3333x/);
    assert.equal(await errorFlash().count(), 0);
    await field.fill("3.33333");
    await field.blur();
  });

  it("saves a preset named with surrounding blanks under the trimmed name, which survives Refresh", async () => {
    const name = rail().locator("#new-preset-name");
    await name.fill("   ");
    assert.equal(await rail().getByRole("button", { name: "Save", exact: true }).isDisabled(), true);
    await name.fill("  Lecture  rapide ✓  ");
    await rail().getByRole("button", { name: "Save", exact: true }).click();
    await notice().filter({ hasText: "Saved preset “Lecture  rapide ✓”." }).waitFor(WAIT);
    const row = presetRow("Lecture  rapide ✓");
    assert.equal(await row.locator(".hint").textContent(), "3.3333x");
    assert.equal(await row.getAttribute("class"), "preset on");
    assert.equal(await name.inputValue(), "");
    assert.match(await presetSelect().inputValue(), /^custom-\d+$/);
    assert.equal(await presetSelect().locator("option:checked").textContent(), "Lecture  rapide ✓ (custom)");
    assert.equal(await rail().getByRole("button", { name: "Delete", exact: true }).isDisabled(), false);
    await shoot("convert-custom-preset");

    await nav("Refresh").click();
    await presetRow("Lecture  rapide ✓").waitFor(WAIT);
    assert.equal(await presetSelect().inputValue(), "builtin-1.25");
    assert.equal(await rail().getByRole("button", { name: "Delete", exact: true }).isDisabled(), true);
    assert.equal(await presetRow("Course 1.25x").getByRole("button", { name: /^Delete/ }).count(), 0, "built-in rows offer no ×");
  });

  it("a row click applies the preset; its × deletes it without applying it", async () => {
    await presetRow("Lecture  rapide ✓").click();
    assert.equal(await rail().locator("#custom-speed").inputValue(), "3.3333");
    await presetRow("Fast review 2x").click();
    assert.deepEqual(await chipsOn().allTextContents(), ["2x"]);
    await presetRow("Lecture  rapide ✓").getByRole("button", { name: "Delete Lecture  rapide ✓" }).click();
    await notice().filter({ hasText: "Deleted preset “Lecture  rapide ✓”." }).waitFor(WAIT);
    // The notice comes first, the reloaded list after it.
    await presetRow("Lecture  rapide ✓").waitFor({ state: "detached", ...WAIT });
    assert.equal(await presetSelect().inputValue(), "builtin-2");
    assert.equal(await rail().locator("#custom-speed").inputValue(), "2");
    const stored = JSON.parse(readFileSync(join(root, "config", "com.volakesti.desktop", "presets.json"), "utf8"));
    assert.deepEqual(stored, { presets: [] });
  });

  it("takes a hand-edited preset's speed outside the bounds as it is, and Save refuses it", async () => {
    const file = join(root, "config", "com.volakesti.desktop", "presets.json");
    const stored = { presets: [{ id: "custom-7", name: "Hand-edited 10x", speed: 10.0, preservePitch: true, kind: "custom" }] };
    writeFileSync(file, JSON.stringify(stored));
    await nav("Refresh").click();
    await presetRow("Hand-edited 10x").click();
    assert.equal(await rail().locator("#custom-speed").inputValue(), "10");
    assert.equal(await chipsOn().count(), 0);
    const saves = [];
    const onRequest = (r) => r.url().endsWith("/invoke/save_preset") && saves.push(r);
    page.on("request", onRequest);
    await rail().locator("#new-preset-name").fill("Too fast");
    await rail().getByRole("button", { name: "Save", exact: true }).click();
    await errorFlash().filter({ hasText: "Speed must be between 0.25x and 4x." }).waitFor(WAIT);
    page.off("request", onRequest);
    assert.equal(saves.length, 0, "the page refuses the speed itself");
    assert.deepEqual(JSON.parse(readFileSync(file, "utf8")), stored);
    writeFileSync(file, JSON.stringify({ presets: [] }));
  });

  it("+ New preset moves the focus into the name input", async () => {
    await rail().getByRole("button", { name: "+ New preset" }).click();
    assert.equal(await page.evaluate(() => document.activeElement?.id), "new-preset-name");
  });
});

describe("the rail's messages and focus", () => {
  const save = () => rail().getByRole("button", { name: "Save", exact: true });
  const presetsFile = () => join(root, "config", "com.volakesti.desktop", "presets.json");
  const saveAs = async (name) => {
    await rail().locator("#new-preset-name").fill(name);
    await save().click();
  };
  // Inside the window and drawn on top at its middle (not covered by the rows beneath).
  const inView = (locator) =>
    locator.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return [r.top >= 0, r.left >= 0, r.bottom <= innerHeight, r.right <= innerWidth, el.contains(top)];
    });

  // Saves each [name, speed] as a preset through the rail, one after the other.
  const savePresets = async (saved) => {
    const field = rail().locator("#custom-speed");
    for (const [name, speed] of saved) {
      await field.fill(speed);
      await field.blur();
      await saveAs(name);
      await notice().filter({ hasText: `Saved preset “${name}”.` }).waitFor(WAIT);
    }
  };

  it("a double-click on a preset's × deletes it once, with no error beside the notice", async () => {
    const field = rail().locator("#custom-speed");
    await field.fill("3.5");
    await field.blur();
    await saveAs("Deux clics ×");
    await notice().filter({ hasText: "Saved preset “Deux clics ×”." }).waitFor(WAIT);
    // The first delete waits until both clicks are in: the second comes while it runs.
    const deletes = [];
    let release;
    const held = new Promise((r) => (release = r));
    await page.route("**/invoke/delete_preset", async (route) => {
      deletes.push(JSON.parse(route.request().postData()));
      await held;
      await route.continue();
    });
    await presetRow("Deux clics ×").getByRole("button", { name: "Delete Deux clics ×" }).dblclick();
    release();
    await notice().filter({ hasText: "Deleted preset “Deux clics ×”." }).waitFor(WAIT);
    await presetRow("Deux clics ×").waitFor({ state: "detached", ...WAIT });
    await page.unroute("**/invoke/delete_preset");
    assert.equal(await errorFlash().count(), 0);
    assert.equal(deletes.length, 1);
    assert.deepEqual(JSON.parse(readFileSync(presetsFile(), "utf8")), { presets: [] });
  });

  it("a double-click on a preset's × loses only that preset, not the next one that moves up under the pointer", async () => {
    const saved = [["Ralenti ½", "0.5"], ["講義 ゆっくり", "1.75"], ["Vite ✓", "3.5"]];
    const field = rail().locator("#custom-speed");
    await savePresets(saved);
    const [first, second, third] = saved.map(([name]) => name);
    const cross = (name) => presetRow(name).getByRole("button", { name: `Delete ${name}` });
    const customNames = () => rail().locator(".preset:has(.icon-x) .preset-name").allTextContents();
    const storedNames = () => JSON.parse(readFileSync(presetsFile(), "utf8")).presets.map((p) => p.name);
    assert.deepEqual(await customNames(), [first, second, third]);
    await cross(first).scrollIntoViewIfNeeded();
    const box = await cross(first).boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];

    // The double-click's first click, then its second once the list has been loaded again and the
    // next preset's × sits under the pointer. (mouse.click with a count of 2 would send both.)
    await page.mouse.click(x, y);
    await presetRow(first).waitFor({ state: "detached", ...WAIT });
    assert.deepEqual(await cross(second).boundingBox(), box);
    await page.mouse.down({ clickCount: 2 });
    await page.mouse.up({ clickCount: 2 });
    // A key press on the third preset's × (a click without a count) still deletes it. Had the
    // second click started a delete, that one would leave the list first (or hold this one back).
    await cross(third).press("Enter");
    await page.waitForFunction(
      (names) => names.some((n) => ![...document.querySelectorAll("aside.wb-rail .preset-name")].some((e) => e.textContent === n)),
      [second, third],
      WAIT,
    );
    assert.deepEqual(await customNames(), [second]);
    assert.equal(await field.inputValue(), "3.5", "the second click applies no preset either");
    assert.deepEqual(storedNames(), [second]);
    await nav("Refresh").click();
    await presetRow(second).waitFor(WAIT);
    assert.deepEqual(await customNames(), [second]);

    await cross(second).click();
    await presetRow(second).waitFor({ state: "detached", ...WAIT });
    assert.deepEqual(storedNames(), []);
  });

  it("hands the focus on after a delete by key: the next preset's ×, the previous one's at the end, then the name input", async () => {
    const saved = [["Lent ½", "0.6"], ["講義 moyen", "1.1"], ["Vite ✓", "2.5"]];
    await savePresets(saved);
    const [first, second, third] = saved.map(([name]) => name);
    const cross = (name) => presetRow(name).getByRole("button", { name: `Delete ${name}` });
    // The focus moves once the list has been loaded again, after the row has gone.
    const focusAfter = async (name) => {
      await presetRow(name).waitFor({ state: "detached", ...WAIT });
      await page.waitForFunction(() => document.activeElement !== document.body, null, WAIT);
      return page.evaluate(() => document.activeElement.getAttribute("aria-label") ?? document.activeElement.id);
    };

    await cross(first).press("Enter");
    assert.equal(await focusAfter(first), `Delete ${second}`);
    await cross(third).press("Space");
    assert.equal(await focusAfter(third), `Delete ${second}`);
    // The keyboard alone goes on from there.
    await page.keyboard.press("Enter");
    assert.equal(await focusAfter(second), "new-preset-name");
    assert.deepEqual(JSON.parse(readFileSync(presetsFile(), "utf8")), { presets: [] });
  });

  it("hands the focus on after Save and Delete by key: the saved preset's row, then the name input", async () => {
    const field = rail().locator("#custom-speed");
    await field.fill("2.75");
    await field.blur();
    await rail().locator("#new-preset-name").fill("Au clavier ⌨");
    await save().press("Enter");
    await notice().filter({ hasText: "Saved preset “Au clavier ⌨”." }).waitFor(WAIT);
    await page.waitForFunction(() => document.activeElement !== document.body, null, WAIT);
    assert.equal(await page.evaluate(() => document.activeElement.matches(".preset.on > button") && document.activeElement.textContent), "Au clavier ⌨2.75x");

    await rail().getByRole("button", { name: "Delete", exact: true }).press("Enter");
    await presetRow("Au clavier ⌨").waitFor({ state: "detached", ...WAIT });
    await page.waitForFunction(() => document.activeElement !== document.body, null, WAIT);
    assert.equal(await page.evaluate(() => document.activeElement.id), "new-preset-name");
    assert.deepEqual(JSON.parse(readFileSync(presetsFile(), "utf8")), { presets: [] });
  });

  it("counts the preset name in characters, not UTF-16 units: 40 emoji fit, and 63 letters with an emoji are saved whole", async () => {
    const name = rail().locator("#new-preset-name");
    await name.fill("🎬".repeat(40));
    assert.equal(await name.inputValue(), "🎬".repeat(40));
    // A 65th character, typed or pasted, is refused.
    const full = "E".repeat(63) + "😀";
    await name.fill(full);
    await name.press("End");
    await page.keyboard.type("é");
    assert.equal(await name.inputValue(), full);
    await name.fill(full + "東京");
    assert.equal(await name.inputValue(), full);
    await save().click();
    await notice().filter({ hasText: `Saved preset “${full}”.` }).waitFor(WAIT);
    assert.deepEqual(JSON.parse(readFileSync(presetsFile(), "utf8")).presets.map((p) => p.name), [full]);
    await rail().getByRole("button", { name: "Delete", exact: true }).click();
    await presetRow(full).waitFor({ state: "detached", ...WAIT });
  });

  it("keeps the save notice and the duplicate-name error in view below a long, scrolled queue", async () => {
    const clip = join(root, "Vidéo de cours 講義 long name.mp4");
    const copies = [];
    for (let i = 1; i <= 14; i++) {
      copies.push(join(root, `copie ${String(i).padStart(2, "0")} — 講義.mp4`));
      copyFileSync(clip, copies.at(-1));
    }
    await dev("POST", "/dev/dialog", copies);
    await page.getByText("browse files", { exact: true }).click();
    await page.locator(".q-foot", { hasText: "Total 14 files" }).waitFor(WAIT);
    const main = page.locator("main.wb-main");
    const scrolled = await main.evaluate((el) => {
      el.scrollTop = el.scrollHeight;
      return el.scrollTop;
    });
    assert.ok(scrolled > 400, `the column scrolls (${scrolled})`);

    await saveAs("Tout en bas");
    const saved = notice().filter({ hasText: "Saved preset “Tout en bas”." });
    await saved.waitFor(WAIT);
    assert.ok((await main.evaluate((el) => el.scrollTop)) > 400, "the column stays scrolled");
    assert.deepEqual(await inView(saved), [true, true, true, true, true]);
    await shoot("convert-scrolled-notice");

    await saveAs("Tout en bas");
    const refused = errorFlash().filter({ hasText: "A custom preset with that name already exists. Choose another name." });
    await refused.waitFor(WAIT);
    assert.deepEqual(await inView(refused), [true, true, true, true, true]);

    await page.getByRole("button", { name: "Clear all" }).click();
    writeFileSync(presetsFile(), JSON.stringify({ presets: [] }));
    await nav("Refresh").click();
    await presetRow("Course 1.25x").waitFor(WAIT);
  });

  it("draws the custom speed field's keyboard focus with the ring of the other controls", async () => {
    const ring = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        const c = getComputedStyle(el);
        return { id: el.id || el.textContent, visible: el.matches(":focus-visible"), outline: [c.outlineStyle, c.outlineWidth, c.outlineColor, c.outlineOffset], shadow: c.boxShadow };
      });
    await rail().getByRole("button", { name: "2x", exact: true }).click();
    await page.keyboard.press("Tab");
    const field = await ring();
    await page.keyboard.press("Shift+Tab");
    const chip = await ring();
    assert.equal(field.id, "custom-speed");
    assert.equal(chip.id, "2x");
    assert.ok(field.visible && chip.visible);
    assert.notEqual(chip.outline[0], "none", "the chips show the browser's focus ring");
    assert.deepEqual({ outline: field.outline, shadow: field.shadow }, { outline: chip.outline, shadow: chip.shadow });
    // Nothing around the field cuts the ring off.
    const clipped = await rail().locator("#custom-speed").evaluate((el) => {
      const clips = [];
      for (let p = el.parentElement; p && !p.classList.contains("card"); p = p.parentElement) {
        if (getComputedStyle(p).overflow !== "visible") clips.push(p.className);
      }
      return clips;
    });
    assert.deepEqual(clipped, []);
    await page.keyboard.press("Tab");
    await shoot("rail-custom-speed-focus");
  });
});

describe("the Settings page", () => {
  it("chooses an export folder through the dialog, then goes back to the source folder", async () => {
    await nav("Settings").click();
    const box = page.locator(".settings-path");
    assert.equal(await box.textContent(), "Next to each source file");
    assert.equal(await button("Use source folder").isDisabled(), true);
    assert.equal(await page.locator("aside.wb-rail").count(), 0);

    // A long, spaced, accented folder: the box wraps it instead of widening the page.
    const folder = join(root, "Exports à garder", "a".repeat(60), "b c".repeat(30));
    mkdirSync(folder, { recursive: true });
    const asked = page.waitForRequest((r) => r.url().endsWith("/invoke/plugin%3Adialog%7Copen"));
    await dev("POST", "/dev/dialog", [folder]);
    await button("Choose folder").click();
    assert.deepEqual(JSON.parse((await asked).postData()).options, { directory: true, multiple: false });
    await notice().filter({ hasText: "Export folder saved. All future videos will go here." }).waitFor(WAIT);
    assert.equal(await box.textContent(), folder);
    const fits = await box.evaluate((el) => [el.scrollWidth <= el.clientWidth, document.documentElement.scrollWidth <= innerWidth]);
    assert.deepEqual(fits, [true, true]);
    await shoot("settings");

    await dev("POST", "/dev/dialog", null); // cancelled: nothing changes
    const cancelled = page.waitForResponse((r) => r.url().endsWith("/invoke/plugin%3Adialog%7Copen"));
    await button("Choose folder").click();
    await cancelled;
    assert.equal(await box.textContent(), folder);

    await button("Use source folder").click();
    await notice().filter({ hasText: "Exports will write next to each source file." }).waitFor(WAIT);
    assert.equal(await box.textContent(), "Next to each source file");
    assert.equal(await button("Use source folder").isDisabled(), true);
  });

  it("shows the backend's refusal of a folder that does not exist", async () => {
    await dev("POST", "/dev/dialog", join(root, "gone"));
    await button("Choose folder").click();
    await errorFlash().filter({ hasText: "The export folder does not exist." }).waitFor(WAIT);
    assert.equal(await page.locator(".settings-path").textContent(), "Next to each source file");
  });
});

describe("the Help & Support page", () => {
  it("exports a support zip through the save dialog and reveals it", async () => {
    await nav("Help & Support").click();
    const target = join(root, "zips", "support à moi.zip");
    mkdirSync(join(root, "zips"));
    const asked = page.waitForRequest((r) => r.url().endsWith("/invoke/plugin%3Adialog%7Csave"));
    await dev("POST", "/dev/dialog", target);
    await button("Export support zip").click();
    const options = JSON.parse((await asked).postData()).options;
    assert.match(options.defaultPath, /^VolaKesti-support-\d{8}-\d{4}\.zip$/);
    assert.deepEqual(options.filters, [{ name: "Zip archive", extensions: ["zip"] }]);
    await notice().filter({ hasText: /^Support zip saved \(\d+ files\)\. Attach it in email to support@volakesti\.com\.$/ }).waitFor(WAIT);
    assert.equal(readFileSync(target).subarray(0, 2).toString(), "PK");
    // The reveal follows the notice.
    await until(async () => (await dev("GET", "/dev/calls")).some((c) => c.cmd === "plugin:opener|reveal_item_in_dir"), "the reveal");
    assert.deepEqual((await dev("GET", "/dev/calls")).at(-1), { cmd: "plugin:opener|reveal_item_in_dir", args: { path: target } });
    assert.equal(await errorFlash().count(), 0);
  });

  it("a cancelled save dialog leaves no message and the button ready again", async () => {
    await dev("POST", "/dev/dialog", null);
    const cancelled = page.waitForResponse((r) => r.url().endsWith("/invoke/plugin%3Adialog%7Csave"));
    await button("Export support zip").click();
    await cancelled;
    await button("Export support zip").and(page.locator(":enabled")).waitFor(WAIT);
    assert.equal(await errorFlash().count(), 0);
  });

  it("copies the log path and the address, and hands the website and the mail app to the system", async () => {
    await button("Copy log path").click();
    await notice().filter({ hasText: "Copied log folder path." }).waitFor(WAIT);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), join(root, "data", "com.volakesti.desktop", "logs"));
    await button("Copy email").click();
    await notice().filter({ hasText: "Copied support@volakesti.com" }).waitFor(WAIT);
    const before = (await dev("GET", "/dev/calls")).length;
    await button("Website").click();
    await until(async () => (await dev("GET", "/dev/calls")).length === before + 1, "the website call");
    await button("Open mail app").click();
    await until(async () => (await dev("GET", "/dev/calls")).length === before + 2, "the mail app call");
    const calls = (await dev("GET", "/dev/calls")).slice(-2);
    assert.equal(calls[0].cmd, "plugin:opener|open_url");
    assert.match(calls[0].args.url, /^https:\/\//);
    assert.deepEqual(calls[1], { cmd: "plugin:opener|open_url", args: { url: "mailto:support@volakesti.com?subject=VolaKesti%20support" } });
  });

  it("a failing manual check shows the update service's text", async () => {
    // Every check begins by clearing the error flash, the launch check too, which starts two
    // seconds after a load and on a busy machine may come after the manual check: load the page
    // again and let its launch check begin first.
    await page.reload();
    await page.waitForRequest((r) => r.url().endsWith("/invoke/check_app_update"));
    await nav("Help & Support").click();
    await button("Check for updates").click();
    await page.locator(".flash.warn[role=alert]", { hasText: "Update manifest request failed with status: 500" }).waitFor(WAIT);
  });
});

describe("updates", () => {
  it("the banner appears after start, Later hides it, Check for updates brings it back", async () => {
    host.setManifest(host.release("1.0.1", "vola-kesti-1.0.1", signature, NOTES));
    await nav("Refresh").click();
    const banner = page.locator(".update-banner", { hasText: "VolaKesti 1.0.1 is available" });
    await banner.waitFor(WAIT);
    assert.equal(await banner.locator(".muted").first().textContent(), " (you have 1.0.0)");
    assert.equal(await banner.locator(".update-notes").innerText(), NOTES);
    await shoot("update-banner");
    await banner.getByRole("button", { name: "Later" }).click();
    assert.equal(await banner.count(), 0);

    await nav("Help & Support").click();
    assert.equal(await button("Install 1.0.1").isVisible(), true, "Install stays offered after Later");
    await shoot("help");
    await button("Check for updates").click();
    await page.locator(".help-page .hint", { hasText: "Version 1.0.1 is available." }).waitFor(WAIT);
    await banner.waitFor(WAIT);
  });

  it("an answer of nothing after a find removes the banner and the Install button", async () => {
    host.setManifest(host.release("1.0.0", "vola-kesti-1.0.1", signature));
    await button("Check for updates").click();
    await page.locator(".help-page .hint", { hasText: "You have the latest version." }).waitFor(WAIT);
    assert.equal(await page.locator(".update-banner").count(), 0);
    assert.equal(await button("Install 1.0.1").count(), 0);
    host.setManifest(host.release("1.0.1", "vola-kesti-1.0.1", signature, NOTES));
    await button("Check for updates").click();
    await page.locator(".update-banner", { hasText: "VolaKesti 1.0.1 is available" }).waitFor(WAIT);
  });

  it("keeps a notice and the update banner whole in view over a long, scrolled queue, with nothing showing around them", async () => {
    await nav("Convert").click();
    const clip = join(root, "Vidéo de cours 講義 long name.mp4");
    const copies = [];
    for (let i = 1; i <= 14; i++) {
      copies.push(join(root, `bannière ${String(i).padStart(2, "0")} — 講義.mp4`));
      copyFileSync(clip, copies.at(-1));
    }
    await dev("POST", "/dev/dialog", copies);
    await page.getByText("browse files", { exact: true }).click();
    await page.locator(".q-foot", { hasText: "Total 14 files" }).waitFor(WAIT);
    const main = page.locator("main.wb-main");
    // Scrolled so that rows, with their text, pass under the messages.
    await main.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
    await rail().locator("#new-preset-name").fill("Sous la bannière");
    await rail().getByRole("button", { name: "Save", exact: true }).click();
    await notice().filter({ hasText: "Saved preset “Sous la bannière”." }).waitFor(WAIT);
    assert.ok((await main.evaluate((el) => el.scrollTop)) > 300, "the column stays scrolled");
    await shoot("convert-scrolled-banner");

    // Every point from the column's top edge down to the messages' foot, over their width,
    // is drawn by the notice, the banner or the band between and above them: no row shows there.
    const misses = await main.evaluate((column) => {
      const top = column.getBoundingClientRect().top;
      const shown = [...column.querySelectorAll(".flash")].map((f) => f.getBoundingClientRect());
      const banner = column.querySelector(".update-banner");
      const notice = [...column.querySelectorAll(".flash.ok")].find((f) => !f.classList.contains("update-banner"));
      const b = banner.getBoundingClientRect();
      const n = notice.getBoundingClientRect();
      const out = [];
      for (let y = top; y < Math.max(b.bottom, n.bottom); y += 1) {
        for (const x of [n.left - 4, n.left + 2, (n.left + n.right) / 2, n.right - 2, n.right + 4]) {
          const hit = document.elementFromPoint(x, y);
          if (hit && hit.closest(".card")) out.push(`${Math.round(x)},${Math.round(y - top)} ${hit.className}`);
        }
      }
      // The banner is drawn whole, on top: its edges, clear of its rounded corners.
      const mid = (b.top + b.bottom) / 2;
      for (const [x, y] of [[b.left + 12, b.top + 1], [b.right - 12, b.top + 1], [b.left + 12, b.bottom - 1], [b.right - 12, b.bottom - 1], [b.left + 1, mid], [b.right - 1, mid]]) {
        if (!banner.contains(document.elementFromPoint(x, y))) out.push(`banner corner ${Math.round(x)},${Math.round(y - top)}`);
      }
      if (shown.some((r) => r.top < top)) out.push("a message starts above the column");
      return out;
    });
    assert.deepEqual(misses, []);
    await page.getByRole("button", { name: "Clear all" }).click();
    await nav("Help & Support").click();
  });

  it("keeps each control that Shift+Tab reaches clear of a tall message stack, at 1100×720 and 1920×1080, and never scrolls sideways", async () => {
    await nav("Convert").click();
    const clip = join(root, "Vidéo de cours 講義 long name.mp4");
    const copies = [];
    for (let i = 1; i <= 16; i++) {
      copies.push(join(root, `pile ${String(i).padStart(2, "0")} — 講義.mp4`));
      copyFileSync(clip, copies.at(-1));
    }
    await dev("POST", "/dev/dialog", copies);
    await page.getByText("browse files", { exact: true }).click();
    // Sixteen files are inspected before the rows settle: allow for a machine under heavy load.
    await page.locator(".q-foot", { hasText: "Total 16 files" }).waitFor({ timeout: 3 * LIMIT_MS });
    // The update banner, a notice and an error, one above the other.
    for (const expected of [notice(), errorFlash()]) {
      await rail().locator("#new-preset-name").fill("Sous la pile");
      await rail().getByRole("button", { name: "Save", exact: true }).click();
      await expected.waitFor(WAIT);
    }
    assert.equal(await page.locator(".flashes .update-banner").count(), 1);
    const main = page.locator("main.wb-main");

    for (const size of [{ width: 1100, height: 720 }, { width: 1920, height: 1080 }]) {
      await page.setViewportSize(size);
      await main.evaluate((el) => (el.scrollTop = el.scrollHeight));
      await page.locator(".outbar .go").focus();
      // Up through the column to the sidebar: every control outside the stack is whole below it.
      const hidden = [];
      for (let step = 0; step < 60; step++) {
        await page.keyboard.press("Shift+Tab");
        const seen = await main.evaluate((column) => {
          const el = document.activeElement;
          if (!column.contains(el)) return null;
          const stack = column.querySelector(".flashes");
          if (stack.contains(el)) return "";
          const r = el.getBoundingClientRect();
          const c = column.getBoundingClientRect();
          const name = el.getAttribute("aria-label") ?? el.textContent;
          const whole = r.top >= stack.getBoundingClientRect().bottom && r.bottom <= c.bottom && r.left >= c.left && r.right <= c.right;
          return whole ? "" : `${name} at y=${Math.round(r.top)} under a stack ending at y=${Math.round(stack.getBoundingClientRect().bottom)}`;
        });
        if (seen === null) break;
        if (seen) hidden.push(seen);
      }
      assert.deepEqual(hidden, [], `${size.width}×${size.height}`);
      // Brought into view by script, the first rows come out whole below the stack too.
      const under = await main.evaluate((column) => {
        column.scrollTop = column.scrollHeight;
        const stack = column.querySelector(".flashes");
        return [...column.querySelectorAll(".q-row .icon-x")].slice(0, 3).filter((x) => {
          x.scrollIntoView({ block: "nearest" });
          return x.getBoundingClientRect().top < stack.getBoundingClientRect().bottom;
        }).length;
      });
      assert.equal(under, 0, `${size.width}×${size.height}`);
      const sideways = await main.evaluate((el) => {
        el.scrollLeft = 40;
        return el.scrollLeft;
      });
      assert.equal(sideways, 0, "the column scrolls sideways");
      await shoot(`convert-stack-${size.width}x${size.height}`);
    }
    await page.setViewportSize({ width: 1360, height: 860 });
    await page.getByRole("button", { name: "Clear all" }).click();
    writeFileSync(join(root, "config", "com.volakesti.desktop", "presets.json"), JSON.stringify({ presets: [] }));
    await nav("Refresh").click();
    await presetRow("Course 1.25x").waitFor(WAIT);
    await page.locator(".update-banner", { hasText: "VolaKesti 1.0.1 is available" }).waitFor(WAIT);
    await nav("Help & Support").click();
  });

  it("Update now downloads, replaces the install target and relaunches", async () => {
    await page.locator(".update-banner").getByRole("button", { name: "Update now" }).click();
    const download = page.locator(".update-banner", { hasText: "Downloading update…" });
    await download.waitFor(WAIT);
    await until(async () => (await dev("GET", "/dev/calls")).some((c) => c.cmd === "plugin:process|restart"), "the relaunch");
    assert.equal(readFileSync(installTarget, "utf8"), RELEASE);
    await download.locator(".muted", { hasText: "100%" }).waitFor(WAIT);
    assert.equal(await page.locator(".update-banner", { hasText: "is available" }).count(), 0);
    assert.equal(await button("Install 1.0.1").isDisabled(), true);
  });

  it("the download banner shows no percent and a tenth of a bar while the size is unknown", async () => {
    const download = page.locator(".update-banner", { hasText: "Downloading update…" });
    await dev("POST", "/dev/emit", { event: "update-download-progress", payload: { downloaded: 5000, contentLength: null } });
    await download.locator(".muted").waitFor({ state: "detached", ...WAIT });
    assert.equal(await download.locator(".update-progress-fill").evaluate((el) => el.style.width), "10%");
    await shoot("download-banner");
    await dev("POST", "/dev/emit", { event: "update-download-progress", payload: { downloaded: 9000, contentLength: 4000 } });
    await download.locator(".muted", { hasText: "100%" }).waitFor(WAIT);
    assert.equal(await download.locator(".update-progress-fill").evaluate((el) => el.style.width), "100%");
  });
});
