// What the devserver's page leaves in the browser: the page opens from the address the devserver
// prints and reaches the backend, yet another server on 127.0.0.1 that the same browser visits
// later receives nothing that the devserver would accept.
import { createServer } from "node:http";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import assert from "node:assert/strict";
import { TOKEN, dev, launchBrowser, startDevserver, until } from "./harness.mjs";

let root, server, base, context, page, other, otherBase;
const seen = [];

before(async () => {
  root = mkdtempSync(join(tmpdir(), "vk-browser-access-"));
  ({ base, server } = await startDevserver(root));
  ({ context, page } = await launchBrowser(root));
  other = createServer((req, res) => {
    seen.push({ url: req.url, headers: req.rawHeaders });
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end("<p>another local server</p>");
  });
  await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
  otherBase = `http://127.0.0.1:${other.address().port}`;
});

after(async () => {
  await context?.close();
  other?.close();
  server?.kill("SIGTERM");
  if (root) rmSync(root, { recursive: true, force: true });
});

it("keeps the devserver's token to the devserver's own page", async () => {
  const clip = join(root, "Clip été 東京.mp4");
  writeFileSync(clip, "a local file for the page");
  await page.goto(`${base}/?token=${TOKEN}`);
  await page.waitForFunction(() => window.__VK_SHELL__ !== undefined);

  // The page's own calls, its event stream and its local files still get in.
  const reached = await page.evaluate(async (path) => {
    const shell = window.__VK_SHELL__;
    const status = await shell.invoke("get_app_status", {});
    const events = [];
    await shell.listen("access-probe", (e) => events.push(e.payload));
    window.__accessEvents = events;
    const file = await fetch(shell.convertFileSrc(path));
    return { status, file: [file.status, await file.text()] };
  }, clip);
  assert.deepEqual(reached.status, { name: "VolaKesti", version: "1.0.0", backendOk: true });
  assert.deepEqual(reached.file, [200, "a local file for the page"]);
  await dev(base, "POST", "/dev/emit", { event: "access-probe", payload: "here" });
  assert.ok(await until(() => page.evaluate(() => window.__accessEvents.includes("here"))));

  // The page itself moves on to another local server, then a fresh tab opens one there.
  await Promise.all([page.waitForURL(`${otherBase}/**`), page.evaluate((to) => void setTimeout(() => location.assign(to)), `${otherBase}/from-page`)]);
  const tab = await context.newPage();
  await tab.goto(`${otherBase}/fresh-tab`);
  assert.ok(await until(async () => seen.length >= 2), "the other server saw both visits");

  for (const request of seen) {
    const text = [request.url, ...request.headers].join("\n");
    assert.ok(!text.includes(TOKEN), `the token reached another server:\n${text}`);
    const names = request.headers.filter((_, i) => i % 2 === 0).map((n) => n.toLowerCase());
    assert.ok(!names.includes("cookie"), `a cookie reached another server:\n${text}`);
  }
});
