// A devserver with fresh per-user folders and a Chromium page on it, for the browser suites.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { join } from "node:path";
import assert from "node:assert/strict";

export const TOKEN = "browser-test-token";
// Every wait is for a real condition; its limit is far beyond any loaded machine and only turns a
// hang into a failure.
export const LIMIT_MS = 120000;

const devserver = process.env.VK_DEVSERVER;
const uiDir = process.env.VK_UI_DIR;
const browserPath = process.env.VK_CHROMIUM;
assert.ok(devserver && uiDir && browserPath, "VK_DEVSERVER, VK_UI_DIR and VK_CHROMIUM must be set (ctest does)");
const { chromium } = createRequire(join(uiDir, "package.json"))("playwright-core");

// Starts the devserver with its folders under `root` and the extra command-line `args`; answers
// its base address and the process.
export function startDevserver(root, args = []) {
  const env = { ...process.env, XDG_CONFIG_HOME: join(root, "config"), XDG_DATA_HOME: join(root, "data") };
  // The page checks for an update at launch: unless a test brings its own host, that check goes to
  // a name that is nowhere, never to the product's update host.
  const update = args.includes("--update-base") ? [] : ["--update-base", "https://updates.invalid"];
  const server = spawn(devserver, ["--port", "0", "--token", TOKEN, ...update, ...args], {
    env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`devserver did not start: ${out}`)), LIMIT_MS);
    server.on("exit", (code) => reject(new Error(`devserver ended early (${code}): ${out}`)));
    server.stdout.on("data", (chunk) => {
      out += chunk;
      const m = /devserver listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ base: m[1], server });
      }
    });
  });
}

// Debian's Chromium, headless, with the window's size.
export async function launchBrowser(root) {
  const context = await chromium.launchPersistentContext(join(root, "profile"), {
    executablePath: browserPath,
    headless: true,
    viewport: { width: 1360, height: 860 },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    // No token header: the page gets in as it does in any browser, with the token in its address.
    timeout: LIMIT_MS,
  });
  context.setDefaultTimeout(LIMIT_MS);
  context.setDefaultNavigationTimeout(LIMIT_MS);
  const page = context.pages()[0] ?? (await context.newPage());
  return { context, page };
}

// Resolves true once `check` answers true (asked every 50 ms), false after the limit.
export async function until(check) {
  const deadline = Date.now() + LIMIT_MS;
  while (!(await check())) {
    if (Date.now() > deadline) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
}

// A request to the devserver's own routes (test hooks and commands), answered as JSON.
export async function dev(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { "X-VK-Token": TOKEN, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(res.status, 200, `${method} ${path}`);
  return res.json();
}
