// What the page tells a user and a screen reader: the preset rows in the accessibility tree, the
// current page in the navigation, names with blanks shown as they are, "Save" while the custom
// speed field holds an entry that was not taken, and the contrast of the rows' "×". Real
// devserver, real FFmpeg, Debian's Chromium.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { LIMIT_MS, TOKEN, dev as devAt, launchBrowser, startDevserver } from "./harness.mjs";

const WAIT = { timeout: LIMIT_MS };
const shots = process.env.VK_ARTIFACTS;
let root, server, base, context, page;
const dev = (method, path, body) => devAt(base, method, path, body);

function makeClip(path) {
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=1", "-f", "lavfi", "-i",
    "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
    "-c:a", "aac", "-shortest", path]);
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), "vk-reading-"));
  ({ base, server } = await startDevserver(root));
  ({ context, page } = await launchBrowser(root));
  await page.goto(`${base}/?token=${TOKEN}`);
  await page.locator("aside.wb-rail .preset").first().waitFor(WAIT);
});

after(async () => {
  await context?.close();
  server?.kill("SIGTERM");
  if (root) rmSync(root, { recursive: true, force: true });
});

const nav = (name) => page.locator("nav.wb-nav").getByRole("button", { name, exact: true });
const rail = () => page.locator("aside.wb-rail");
const save = () => rail().getByRole("button", { name: "Save", exact: true });
const field = () => rail().locator("#custom-speed");

async function shoot(name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

async function savePreset(name, speed) {
  await field().fill(speed);
  await field().blur();
  await rail().locator("#new-preset-name").fill(name);
  await save().click();
  await page.locator(".flash.ok", { hasText: "Saved preset" }).waitFor(WAIT);
}

describe("the preset rows", () => {
  it("announce a custom preset and its delete button as two buttons side by side", async () => {
    await savePreset("Lecture", "1.3");
    // Every row is one button named by its name and speed with nothing inside it; a custom row's
    // delete button follows it at the same level.
    assert.equal(
      await rail().locator(".preset-list").ariaSnapshot(),
      [
        '- button "Slow review 0.75x 0.75x"',
        '- button "Normal 1x 1x"',
        '- button "Course 1.25x 1.25x"',
        '- button "Faster 1.5x 1.5x"',
        '- button "Fast review 2x 2x"',
        '- button "Lecture 1.3x" [pressed]',
        '- button "Delete Lecture": ×',
      ].join("\n"),
    );

    // The keyboard reaches the row's button, then its delete button, and each does its own part.
    await rail().getByRole("button", { name: "2x", exact: true }).click();
    await rail().getByRole("button", { name: "Lecture 1.3x", exact: true }).press("Enter");
    assert.equal(await field().inputValue(), "1.3");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Delete Lecture");
    await page.keyboard.press("Enter");
    await rail().locator(".preset-name", { hasText: "Lecture" }).waitFor({ state: "detached", ...WAIT });
  });
});

describe("the navigation", () => {
  it("marks the button of the page shown, and only that one, as the current page", async () => {
    for (const name of ["History", "Settings", "Help & Support", "Convert"]) {
      await nav(name).click();
      const current = await page.locator('nav.wb-nav [aria-current="page"]').allTextContents();
      assert.deepEqual(current, [name]);
    }
  });
});

describe("names with blanks", () => {
  it("show leading and doubled blanks as they are in the queue, the history and the presets", async () => {
    await nav("Convert").click();
    const name = "  deux  espaces .mp4";
    makeClip(join(root, name));
    await dev("POST", "/dev/dialog", [join(root, name)]);
    await page.getByRole("button", { name: "browse files" }).click();
    const shown = page.locator(".q-name");
    await shown.waitFor(WAIT);
    assert.equal(await shown.innerText(), name);
    await page.locator(".outbar .go").click();
    await page.locator(".flash.ok", { hasText: "Processing complete" }).waitFor(WAIT);
    await savePreset("Lecture  rapide", "1.6");
    assert.equal(await rail().locator(".preset-name", { hasText: "rapide" }).innerText(), "Lecture  rapide");
    await shoot("reading-blank-names");
    await nav("History").click();
    assert.equal(await page.locator(".history-file").first().innerText(), name);
    await nav("Convert").click();
  });
});

describe("Save beside a custom speed that was not taken", () => {
  it("is disabled while the field shows the entry, and enabled again once a valid speed is typed", async () => {
    await nav("Convert").click();
    await rail().getByRole("button", { name: "1.25x", exact: true }).click();
    await rail().locator("#new-preset-name").fill("Quarante");
    assert.equal(await save().isEnabled(), true);
    // Typed by key: the 4 is taken on the way, 40 is not.
    await field().click();
    await field().press("Control+A");
    await page.keyboard.type("40");
    assert.equal(await save().isDisabled(), true, "while typing");
    await page.keyboard.press("Tab");
    assert.equal(await field().getAttribute("aria-invalid"), "true");
    assert.equal(await save().isDisabled(), true, "after leaving the field");
    await shoot("reading-save-held");
    await field().fill("3");
    assert.equal(await save().isEnabled(), true);
  });
});

describe("the rows' ×", () => {
  // WCAG's contrast ratio of the "×" against what is drawn behind it (the nearest background).
  const contrast = (locator) =>
    locator.evaluate((x) => {
      const rgb = (c) => c.match(/\d+(\.\d+)?/g).map(Number);
      const luminance = (c) => {
        const [r, g, b] = rgb(c).slice(0, 3).map((v) => {
          const s = v / 255;
          return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      let back = x;
      while (back && (getComputedStyle(back).backgroundColor === "rgba(0, 0, 0, 0)" || back === x)) back = back.parentElement;
      const [a, b] = [luminance(getComputedStyle(x).color), luminance(getComputedStyle(back).backgroundColor)];
      return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    });

  it("stands out at 3:1 or more on the queue's and the presets' rows, selected or not", async () => {
    await nav("Convert").click();
    makeClip(join(root, "autre.mp4"));
    await dev("POST", "/dev/dialog", [join(root, "autre.mp4")]);
    await page.getByRole("button", { name: "+ Add more" }).click();
    await page.locator(".q-foot", { hasText: "Total 2 files" }).waitFor(WAIT);
    await savePreset("Contraste", "1.7");
    const cases = [
      ["the selected queue row", page.locator(".q-row.sel .icon-x")],
      ["a queue row", page.locator(".q-row:not(.sel) .icon-x")],
      ["the selected preset", rail().locator(".preset.on .icon-x")],
      ["a preset", rail().locator(".preset:not(.on) .icon-x")],
    ];
    for (const [where, x] of cases) {
      const ratio = await contrast(x.first());
      assert.ok(ratio >= 3, `${where}: ${ratio.toFixed(2)}:1`);
    }
    await shoot("reading-rows-x");
  });
});
