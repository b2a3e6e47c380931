// Drives the window's bridge and schemes from inside the real web view, through the page's own
// bridge module, and reports through the bridge itself: failures go to the log, the verdict is the
// process exit code. The build makes this page with Vite, as it makes the product's.
import { createWindowBridge } from "../../../ui/src/shell/bridge.ts";
import "./page.css";

const bridge = createWindowBridge(window);
const listeners = {};
void bridge.startEvents((name, payload) => (listeners[name] || []).forEach((f) => f(payload)));
function invoke(cmd, args) {
  return bridge.call(cmd, args || {});
}

// Every answer the shell delivers, seen after the bridge has taken it.
const answers = [];
let answerWaiters = [];
const receive = window.__VK__.resolve;
window.__VK__.resolve = (...answer) => {
  receive(...answer);
  answers.push(answer);
  const waiters = answerWaiters;
  answerWaiters = [];
  for (const w of waiters) w();
};
// The first answer (id, ok, value, load) that `match` accepts, whenever it comes.
function answerWhere(match) {
  return new Promise((res) => {
    const look = () => {
      const found = answers.find(match);
      if (found) res(found);
      else answerWaiters.push(look);
    };
    look();
  });
}
// A message posted past the bridge, as any script of the page could.
function post(text) {
  window.webkit.messageHandlers.vk.postMessage(text);
}

async function rejection(p) { try { await p; return "(answered)"; } catch (e) { return e; } }
const failures = [];
function check(name, ok, seen) { if (!ok) failures.push(name + ": " + JSON.stringify(seen)); }
function withTimeout(p, ms, what) {
  return Promise.race([p, new Promise((res) => setTimeout(() => res("timeout: " + what), ms))]);
}

// Content-security policy reports, by the address they blocked.
const violations = [];
let violationWaiters = [];
document.addEventListener("securitypolicyviolation", (e) => {
  violations.push({ directive: e.effectiveDirective || e.violatedDirective, uri: e.blockedURI });
  const waiters = violationWaiters;
  violationWaiters = [];
  for (const w of waiters) w();
});
// A report names the address, or only its origin when the address is of another origin.
function reportNames(v, uri) {
  return v.uri !== "" && (v.uri === uri || uri.startsWith(v.uri + "/"));
}
function violationFor(uri) {
  return new Promise((res) => {
    const look = () => {
      const found = violations.find((v) => reportNames(v, uri));
      if (found) res(found.directive);
      else violationWaiters.push(look);
    };
    look();
  });
}
function loaded(el) {
  return new Promise((res) => {
    el.onload = () => res("loaded");
    el.onerror = () => res("error");
  });
}

async function main() {
  const status = await invoke("get_app_status");
  check("status", status.name === "VolaKesti" && status.version === "1.0.0" && status.backendOk === true, status);

  let e = await rejection(invoke("plugin:window|set_title", { title: "x" }));
  check("unlisted shell command", e === "plugin:window|set_title not allowed by the permission list", e);
  e = await rejection(invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }));
  check("file: address", e === "Not allowed to open url file:///etc/passwd", e);
  e = await rejection(invoke("no_such_command"));
  check("unknown command", e === "Command no_such_command not found", e);
  e = await rejection(invoke("plugin:tray|new"));
  check("listed, not served", e === "plugin:tray|new is not available in this build.", e);
  e = await rejection(invoke("test_task", { n: "x" }));
  check("argument error of a task", typeof e === "string" && e.includes("`n`"), e);

  // A message nested far past the reader's depth limit: as arguments it is that call's argument
  // error, for the command table and the shell services alike; as the whole message it is no
  // command call. Either way the window lives on and answers.
  const deep = "[".repeat(1000000) + "]".repeat(1000000);
  for (const cmd of ["get_app_status", "plugin:log|log"]) {
    const load = "deep " + cmd;
    const refused = answerWhere((a) => a[3] === load);
    post(JSON.stringify({ id: 1, load, cmd, args: deep }));
    const [, ok, why] = await refused;
    check("deep arguments of " + cmd, ok === false && String(why).includes("recursion limit exceeded"), [ok, why]);
  }
  post(`{"id":1,"load":"deep message","cmd":"get_app_status","args":${deep}}`);
  const after = await invoke("get_app_status");
  check("answers after deep messages", after && after.backendOk === true, after);
  check("no answer to a message that is no call", !answers.some((a) => a[3] === "deep message"), answers.length);

  // A task answers from a worker thread and emits an event from there.
  const event = new Promise((res) => { listeners["test-event"] = [res]; });
  const [a, b] = await Promise.all([invoke("test_task", { n: 41 }), invoke("test_task", { n: 1 })]);
  check("task answers", a === 42 && b === 2, [a, b]);
  const payload = await withTimeout(event, 60000, "event");
  check("event from a worker", payload && payload.from === "worker", payload);

  // A preset save waiting for the data lock that another running copy keeps: the window answers
  // other calls meanwhile, and the save applies once the lock is let go.
  await invoke("test_hold_data_lock");
  let preset = "(pending)";
  const save = invoke("save_preset", { name: "Wartend", speed: 1.5, preservePitch: true })
    .then((v) => (preset = v), (err) => (preset = err));
  await invoke("test_wait_log", { text: "save_preset name=Wartend " });
  const during = await invoke("get_app_status");
  check("answered while a save waits for the lock", during.backendOk === true && preset === "(pending)", preset);
  await invoke("test_let_go_data_lock");
  await save;
  check("the save applies once the lock is let go", preset && preset.name === "Wartend", preset);

  // Page files: any route falls back to index.html; types follow the extension.
  let r = await fetch("vk://localhost/some/route");
  check("route gives index.html", (await r.text()).includes("bridge-test-index"), r.status);
  r = await fetch("vk://localhost/data.json");
  check("json type", (r.headers.get("content-type") || "").startsWith("application/json"), r.headers.get("content-type"));
  check("json body", (await r.json()).answer === 42, "");

  // Local files with byte ranges.
  const fx = await invoke("test_fixture");
  const url = "vk-asset://localhost/" + encodeURIComponent(fx.path);
  r = await fetch(url, { headers: { Range: "bytes=10-19" } });
  check("range status", r.status === 206, r.status);
  check("content-range", r.headers.get("content-range") === "bytes 10-19/" + fx.size, r.headers.get("content-range"));
  const bytes = Array.from(new Uint8Array(await r.arrayBuffer()));
  check("range bytes", bytes.length === 10 && bytes[0] === 10 && bytes[9] === 19, bytes);
  r = await fetch(url, { headers: { Range: "bytes=-5" } });
  check("suffix range", r.headers.get("content-range") === `bytes ${fx.size - 5}-${fx.size - 1}/${fx.size}`, r.headers.get("content-range"));
  r = await fetch(url);
  check("whole file", r.status === 200 && (await r.arrayBuffer()).byteLength === fx.size, r.status);
  r = await fetch("vk-asset://localhost/" + encodeURIComponent(fx.path + ".missing"));
  check("missing file", r.status === 404, r.status);

  await policyChecks(fx);

  await invoke("plugin:log|log", { level: 3, message: "bridge step: dialogs" });
  // Dialogs: what the page asks for reaches the GTK dialog, and the user's choice comes back.
  const picked = await invoke("plugin:dialog|open", { options: {
    multiple: true, title: "Pick videos", defaultPath: fx.dir,
    filters: [{ name: "Video", extensions: ["mp4", "bin"] }, { name: "All", extensions: ["*"] }] } });
  check("open answers a list of the chosen paths", JSON.stringify(picked) === JSON.stringify([fx.video || fx.path]), picked);
  const saved = await invoke("plugin:dialog|save", { options: {
    defaultPath: fx.dir + "/support bundle.zip", filters: [{ name: "ZIP", extensions: ["zip"] }] } });
  check("save answers the preset path", saved === fx.dir + "/support bundle.zip", saved);
  const confirmed = await invoke("plugin:dialog|message", { message: "Done", title: "Export", kind: "info" });
  check("message answers null", confirmed === null, confirmed);
  const seen = await invoke("test_dialogs_seen");
  check("dialogs as asked", JSON.stringify(seen) === JSON.stringify([
    { kind: "open", title: "Pick videos", multiple: true, filters: ["Video", "All"] },
    { kind: "save", title: "Save File", multiple: false, filters: ["ZIP"], name: "support bundle.zip" },
    { kind: "message", title: "Export" },
  ]), seen);

  await invoke("plugin:log|log", { level: 3, message: "bridge step: video" });
  // A video's metadata loads from a vk-asset address, set as a property or as an attribute (as
  // React does), which the queue thumbnails need.
  if (fx.video) {
    for (const how of ["property", "attribute"]) {
      const v = document.createElement("video");
      v.muted = true;
      v.preload = "metadata";
      const meta = new Promise((res) => {
        v.onloadedmetadata = () => res(v.duration);
        v.onerror = () => res("error " + (v.error && v.error.code) + " " + (v.error && v.error.message));
      });
      const address = bridge.assetUrl(fx.video);
      if (how === "property") v.src = address;
      else v.setAttribute("src", address);
      document.body.appendChild(v);
      const duration = await withTimeout(meta, 60000, "video metadata");
      check("video metadata by " + how, typeof duration === "number" && Math.abs(duration - 1) < 0.2, duration);
    }
  }

  // The view never leaves the page: a link to a local file is refused (a navigation would end
  // this script, and the test with it).
  const link = document.createElement("a");
  link.href = "file:///etc/hostname";
  document.body.appendChild(link);
  link.click();
  // The view turns a file address down itself, before the shell is asked, so that click leaves no
  // record. A later link that the shell refuses marks the point by which the first would have been
  // decided: the shell is asked in order of the clicks and logs each refusal as it turns it down.
  const marker = document.createElement("a");
  marker.href = "vk-asset://localhost/navigation-marker";
  document.body.appendChild(marker);
  marker.click();
  const refused = await withTimeout(
    invoke("test_wait_log", { text: "refused to navigate to vk-asset://localhost/navigation-marker" }),
    60000, "the refusal of the marker link");
  check("the marker link is refused", refused === null, refused);
  check("a file link does not navigate", location.href.startsWith("vk://localhost/"), location.href);
  // Nothing the page was built with, and no local file it showed, was reported.
  check("no other policy reports", violations.every((v) => expectedReport(v)), violations);
}

// The content-security policy: what the page was built with runs and shows; code, styles, fonts,
// frames, objects and connections from anywhere else are refused.
let expectedReport = () => false;
async function policyChecks(fx) {
  await invoke("plugin:log|log", { level: 3, message: "bridge step: content-security policy" });
  const marker = document.getElementById("marker");
  check("own stylesheet applies", getComputedStyle(marker).outlineColor === "rgb(1, 2, 3)", getComputedStyle(marker).outlineColor);
  // React writes styles through the DOM, which the policy leaves alone.
  marker.style.color = "rgb(4, 5, 6)";
  check("styles set through the DOM apply", getComputedStyle(marker).color === "rgb(4, 5, 6)", getComputedStyle(marker).color);
  const blob = URL.createObjectURL(new Blob(['<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>'], { type: "image/svg+xml" }));
  for (const src of ["/mark.svg", "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='2' height='2'/%3E", blob]) {
    const img = new Image();
    const done = loaded(img);
    img.src = src;
    check("image from " + src.slice(0, 5), (await withTimeout(done, 60000, "image")) === "loaded", src);
  }
  // An image from the asset scheme.
  const picture = new Image();
  const shown = loaded(picture);
  picture.src = bridge.assetUrl(fx.image);
  check("image from the asset scheme", (await withTimeout(shown, 60000, "asset image")) === "loaded", fx.image);

  // Loads from elsewhere: each is reported as blocked by the directive that covers it.
  const far = "http://127.0.0.1:9/";
  const framed = "vk://localhost/framed";
  const localFile = bridge.assetUrl(fx.image);
  const cases = [
    ["script-src", far + "script.js", (u) => { const s = document.createElement("script"); s.src = u; document.body.appendChild(s); }],
    ["style-src", far + "style.css", (u) => { const l = document.createElement("link"); l.rel = "stylesheet"; l.href = u; document.head.appendChild(l); }],
    ["img-src", far + "image.png", (u) => { new Image().src = u; }],
    ["font-src", far + "font.woff", (u) => { new FontFace("far", `url(${u})`).load().catch(() => {}); }],
    ["connect-src", far + "invoke", (u) => { fetch(u).catch(() => {}); }],
    // Plain http frames and objects fall to the mixed-content rule first: these two need a secure
    // scheme to reach the policy.
    ["frame-src", framed, (u) => { const f = document.createElement("iframe"); f.src = u; document.body.appendChild(f); }],
    ["object-src", localFile, (u) => { const o = document.createElement("object"); o.type = "image/svg+xml"; o.data = u; document.body.appendChild(o); }],
  ];
  for (const [directive, target, load] of cases) {
    const reported = violationFor(target);
    load(target);
    const got = await withTimeout(reported, 60000, "a report");
    // The report names the directive that applied, which may be the element form ("script-src-elem").
    check("blocked by " + directive + ": " + target, typeof got === "string" && got.startsWith(directive), got);
  }

  // Code written into the page does not run.
  const inline = document.createElement("script");
  inline.textContent = "window.inlineRan = true;";
  document.body.appendChild(inline);
  check("inline script blocked", window.inlineRan !== true, "ran");
  let evaluated = false;
  try {
    evaluated = (0, eval)("true");
  } catch {
    // refused: what the policy asks
  }
  check("eval blocked", evaluated !== true, "ran");
  expectedReport = (v) => cases.some(([, target]) => reportNames(v, target)) || ["inline", "eval"].includes(v.uri);
}

// A long export in flight when the page reloads: ids start again at 1 in the new page, and the
// old call's answer must not resolve the new call that got its id.
const reloadedFrom = /^#reloaded-(\d+)$/.exec(location.hash);
async function beforeReload() {
  // This page's calls so far: test_drag_paths. The held call gets the next id.
  void invoke("test_hold", { gate: "old" }).catch(() => {});
  await invoke("get_app_status"); // the held call has reached the backend before this answer
  location.hash = "reloaded-2";
  location.reload();
  await new Promise(() => {}); // the reload ends this page
}
async function afterReload(heldId) {
  for (let i = 1; i < heldId; ++i) await invoke("get_app_status");
  let settled = "(pending)";
  const fresh = invoke("test_hold", { gate: "new" }).then((v) => (settled = v), (err) => (settled = "rejected: " + err));
  const oldAnswer = answerWhere((a) => a[2] === "old released");
  await invoke("test_release", { gate: "old" });
  const [oldId] = await oldAnswer;
  check("the old call had the new call's id", oldId === heldId, oldId);
  check("an answer for the page before the reload is dropped", settled === "(pending)", settled);
  await invoke("test_release", { gate: "new" });
  await fresh;
  check("the new call gets its own answer", settled === "new released", settled);
}

// Drag mode: files dragged in, out, in again and dropped. Each change of event is logged as it
// arrives: the test moves the pointer on only once the page has seen what the last move caused.
async function dragChecks(expected) {
  const seen = [];
  const done = new Promise((res) => {
    for (const name of ["vk://drag-enter", "vk://drag-over", "vk://drag-leave", "vk://drag-drop"]) {
      listeners[name] = [(payload) => {
        if (!seen.length || seen[seen.length - 1].name !== name)
          invoke("plugin:log|log", { level: 3, message: "drag event seen: " + name.slice(5) });
        seen.push({ name, payload });
        if (name === "vk://drag-drop") res();
      }];
    }
  });
  await invoke("plugin:log|log", { level: 3, message: "drag checks ready" });
  await done;
  const names = seen.map((e) => e.name.slice(5)).filter((n, i, all) => n !== "drag-over" || all[i - 1] !== "drag-over");
  await invoke("plugin:log|log", { level: 3, message: "drag events: " + names.join(" ") });
  check("drag sequence", JSON.stringify(names) ===
    JSON.stringify(["drag-enter", "drag-over", "drag-leave", "drag-enter", "drag-over", "drag-drop"]), names);
  const enter = seen.find((e) => e.name === "vk://drag-enter").payload;
  const drop = seen[seen.length - 1].payload;
  check("enter paths", JSON.stringify(enter.paths) === JSON.stringify(expected), enter);
  check("drop paths", JSON.stringify(drop.paths) === JSON.stringify(expected), drop);
  check("drop position", drop.position && drop.position.x > 0 && drop.position.y > 0, drop.position);
  check("leave payload", seen.find((e) => e.name === "vk://drag-leave").payload === null, "");
  // The shell takes the dropped data from the view in the same step that sends the drop event, so
  // the view's own handling, which would navigate to the file, never sees it. Had it tried, the
  // refusal would be in the log: drag_drop.sh checks that none is.
  check("still on the page", location.href.startsWith("vk://localhost/"), location.href);
}

async function start() {
  if (reloadedFrom) {
    await afterReload(Number(reloadedFrom[1]));
    return main();
  }
  const paths = await invoke("test_drag_paths");
  if (paths) return dragChecks(paths);
  return beforeReload();
}

start()
  .catch((err) => failures.push("threw: " + (err && err.stack ? err.stack : err)))
  .then(async () => {
    for (const f of failures) await invoke("plugin:log|log", { level: 5, message: "bridge check failed: " + f });
    await invoke("plugin:log|log", { level: 3, message: "bridge checks done, failures=" + failures.length });
    invoke("plugin:process|exit", { code: failures.length ? 1 : 0 });
  });
