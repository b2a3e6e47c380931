import { describe, expect, it } from "vitest";
import { badgeText, canProcess, footText, overallPercent, readyCount, toolsStatusLine } from "./derived";
import type { BatchItemResult, BatchResult, MediaInfo, MediaToolsStatus } from "./records";
import { initialState, type AppState, type ItemStatus, type QueueItem } from "./state";
import * as t from "./transitions";

const REASON = "SSD detected and 8 logical cores; running 2 exports at once.";

function item(id: string, status: ItemStatus, extra: Partial<QueueItem> = {}): QueueItem {
  return {
    id,
    path: `/videos/${id} ü.mp4`,
    fileName: `${id} ü.mp4`,
    status,
    error: null,
    outputPath: null,
    meta: null,
    progressPercent: null,
    ...extra,
  };
}

function withQueue(queue: QueueItem[], extra: Partial<AppState> = {}): AppState {
  return { ...initialState(), queue, ...extra };
}

function counter() {
  let n = 100;
  return { nextId: () => `h-${++n}`, now: 1700000000000 };
}

function batch(items: BatchItemResult[], concurrency = 2): BatchResult {
  return {
    items,
    concurrency,
    hardware: { cpuLogicalCores: 8, diskKind: "solidState", recommendedConcurrency: 2, reason: REASON },
  };
}

const ok = (it: QueueItem): BatchItemResult => ({
  inputPath: it.path,
  ok: true,
  result: { outputPath: it.path.replace(".mp4", "-1.25x.mp4"), speed: 1.25, preservePitch: true, durationSecs: 3 },
  error: null,
});
const err = (it: QueueItem, code: string, message: string, technical: string | null = null): BatchItemResult => ({
  inputPath: it.path,
  ok: false,
  result: null,
  error: { message, code, technical },
});

const READY_TOOLS: MediaToolsStatus = {
  targetTriple: "x86_64-unknown-linux-gnu",
  ffmpeg: { name: "ffmpeg", expectedPath: "/x/ffmpeg", present: true, runnable: true },
  ffprobe: { name: "ffprobe", expectedPath: "/x/ffprobe", present: true, runnable: true },
  ready: true,
};

describe("derived values", () => {
  it.each([
    ["empty queue", [], 0],
    ["one item half done", [item("a", "processing", { progressPercent: 50 })], 50],
    ["a half rounds up", [item("a", "processing", { progressPercent: 1 }), item("b", "queued")], 1],
    ["processing without percent counts 0", [item("a", "processing"), item("b", "completed")], 50],
    ["finished items count 100 whatever their status", [item("a", "failed"), item("b", "cancelled")], 100],
    ["a percent above 100 is capped", [item("a", "processing", { progressPercent: 250 })], 100],
  ])("overallPercent: %s", (_, queue, percent) => expect(overallPercent(withQueue(queue))).toBe(percent));

  const ready: Partial<AppState> = { toolsStatus: READY_TOOLS };
  it.each([
    ["queued item, tools ready", [item("a", "queued")], ready, true],
    ["failed item counts as ready", [item("a", "failed")], ready, true],
    ["empty queue", [], ready, false],
    ["tools not known (start-up failed)", [item("a", "queued")], {}, false],
    ["tools not ready", [item("a", "queued")], { toolsStatus: { ...READY_TOOLS, ready: false } }, false],
    ["importing", [item("a", "queued")], { ...ready, importing: true }, false],
    ["processing", [item("a", "queued")], { ...ready, processing: true }, false],
    ["invalid speed", [item("a", "queued")], { ...ready, speed: 5 }, false],
    ["only finished items", [item("a", "completed"), item("b", "cancelled")], ready, false],
  ])("canProcess: %s", (_, queue, extra, expected) => expect(canProcess(withQueue(queue, extra))).toBe(expected));
});

describe("what the Convert page writes", () => {
  it.each([
    ["one item", [item("a", "queued")], false, "Total 1 file"],
    ["two items", [item("a", "queued"), item("b", "queued")], false, "Total 2 files"],
    [
      "outcomes once any item finished",
      [item("a", "completed"), item("b", "queued"), item("c", "queued")],
      false,
      "Total 3 files · 1 done · 0 failed · 0 cancelled",
    ],
    [
      "the run's percent while processing",
      [item("a", "completed"), item("b", "processing", { progressPercent: 40 }), item("c", "failed")],
      true,
      "Total 3 files · 1 done · 1 failed · 0 cancelled · 80%",
    ],
    ["no outcomes yet while processing", [item("a", "processing", { progressPercent: 12.5 })], true, "Total 1 file · 13%"],
  ])("foot: %s", (_, queue, processing, text) => expect(footText(withQueue(queue, { processing }))).toBe(text));

  it.each([
    [item("a", "queued"), "Ready"],
    [item("a", "processing", { progressPercent: 49.5 }), "50%"],
    [item("a", "processing"), "processing"],
    [item("a", "completed", { progressPercent: 100 }), "completed"],
    [item("a", "failed"), "failed"],
    [item("a", "cancelled"), "cancelled"],
  ])("badge of %o is %s", (it_, text) => expect(badgeText(it_)).toBe(text));

  const tool = (present: boolean, runnable: boolean) => ({ name: "t", expectedPath: "/x/t", present, runnable });
  it.each([
    ["unknown", null, null],
    ["ready", READY_TOOLS, null],
    [
      "both present but not runnable",
      { ...READY_TOOLS, ffmpeg: tool(true, false), ready: false },
      "Media tools failed to start. Reinstall VolaKesti.",
    ],
    [
      "one missing",
      { ...READY_TOOLS, ffprobe: tool(false, false), ready: false },
      "Install FFmpeg and FFprobe sidecars before import works.",
    ],
  ])("tools line when %s", (_, toolsStatus, line) => expect(toolsStatusLine(withQueue([], { toolsStatus }))).toBe(line));
});

describe("flashes and start-up records", () => {
  const record = (message: string, technical: string | null = null) => ({ code: "failed", message, technical });
  it.each([
    ["a command error with its technical text", record("Could not open the log folder.", "xdg-open: 3"), "", "Could not open the log folder.", "xdg-open: 3"],
    ["an empty message in the caller's words, technical text kept", record("", "EACCES"), "Could not export the support zip.", "Could not export the support zip.", "EACCES"],
    ["the backend's message over the caller's words", record("Disk full."), "Could not export the support zip.", "Disk full.", null],
    ["the shell's plain text, replacing an earlier technical text", "Window is closing", "", "Window is closing", null],
    ["an empty message with no words to stand in", record(""), "", "", null],
  ])("showFailure: %s", (_, rejection, fallback, message, technical) => {
    const s = t.showFailure(withQueue([], { errorMessage: "old", technical: "old detail", notice: "kept" }), rejection, fallback);
    expect([s.errorMessage, s.technical, s.notice]).toEqual([message, technical, "kept"]);
  });

  it("a message of the page's own drops the technical text of an earlier failure", () => {
    const s = t.showMessage(t.showFailure(withQueue([]), record("Boom.", "trace")), "Speed must be between 0.25x and 4x.");
    expect([s.errorMessage, s.technical]).toEqual(["Speed must be between 0.25x and 4x.", null]);
  });

  it.each([
    ["a command error", record("Backend is not ready.", "trace"), "Backend is not ready."],
    ["the shell's plain text", "bridge gone", "bridge gone"],
  ])("the start-up flash shows only the message of %s", (_, rejection, shown) => {
    const s = t.startupFailed(withQueue([]), rejection);
    expect([s.startupError, s.errorMessage, s.technical]).toEqual([shown, null, null]);
  });

  it.each([
    ["a folder", { exportDir: "/home/ü/Vidéos 動画" }, "/home/ü/Vidéos 動画"],
    ["no folder", { exportDir: null }, null],
    ["no field", {}, null],
    ["no answer", null, null],
  ])("the export folder from settings with %s", (_, settings, exportDir) => {
    const before = withQueue([], { exportDir: "/old", errorMessage: "Could not save.", notice: "old" });
    expect(t.settingsLoaded(before, settings as never)).toEqual({ ...before, exportDir });
    expect(t.exportDirSaved(before, settings as never, "Saved.")).toEqual({ ...before, exportDir, errorMessage: null, notice: "Saved." });
  });
});

describe("import", () => {
  const info = { fileName: "Ünïcode 動画.mp4", container: "mp4" } as MediaInfo;

  it("queues and selects an inspected file, queues a rejected one as failed without selecting it", () => {
    let s = t.importStarted(withQueue([], { notice: "old", errorMessage: "old", lastOutputPath: "/o", technical: "x" }));
    expect([s.importing, s.notice, s.errorMessage, s.lastOutputPath, s.technical]).toEqual([true, null, null, null, null]);
    s = t.itemInspected(s, "job-1", "/v/Ünïcode 動画.mp4", info);
    s = t.itemRejected(s, "job-2", "/v/broken clip.mov", { code: "failed", message: "Could not read video.", technical: "x" });
    s = t.importFinished(s);
    expect(s.importing).toBe(false);
    expect(s.selectedId).toBe("job-1");
    expect(s.queue.map((i) => [i.id, i.fileName, i.status, i.error, i.meta])).toEqual([
      ["job-1", "Ünïcode 動画.mp4", "queued", null, info],
      ["job-2", "broken clip.mov", "failed", "Could not read video.", null],
    ]);
  });

  it("leaves everything but the error flash alone for unsupported files", () => {
    const before = withQueue([item("a", "completed")], { notice: "done", lastOutputPath: "/o", cancelRequested: true });
    const after = t.unsupportedFiles(before);
    expect(after).toEqual({ ...before, errorMessage: "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version." });
  });

  it("removes the selected row and selects the first remaining, and refuses while processing", () => {
    const s = withQueue([item("a", "queued"), item("b", "queued"), item("c", "queued")], { selectedId: "b" });
    expect(t.removeItem(s, "b")).toMatchObject({ selectedId: "a" });
    expect(t.removeItem(s, "c")).toMatchObject({ selectedId: "b" });
    expect(t.removeItem(withQueue([item("a", "queued")], { selectedId: "a" }), "a")).toMatchObject({ selectedId: null, queue: [] });
    const busy = { ...s, processing: true };
    expect(t.removeItem(busy, "b")).toBe(busy);
    expect(t.clearAll(busy)).toBe(busy);
  });
});

describe("a run", () => {
  it("sends queued and failed items in queue order and resets them", () => {
    const a = item("a", "completed");
    const b = item("b", "failed", { error: "old" });
    const c = item("c", "queued");
    const d = item("d", "cancelled");
    const s = withQueue([a, b, c, d], { speed: 1.5, preservePitch: false, exportDir: "/exports/ä", notice: "n", technical: "t" });
    const jobs = t.jobsOf(s);
    expect(t.batchRequest(s, jobs)).toEqual({
      jobs: [
        { inputPath: b.path, speed: 1.5, preservePitch: false, outputDir: "/exports/ä", jobIndex: 1, jobTotal: 2 },
        { inputPath: c.path, speed: 1.5, preservePitch: false, outputDir: "/exports/ä", jobIndex: 2, jobTotal: 2 },
      ],
    });
    const started = t.runStarted(s, jobs);
    expect(started).toMatchObject({ processing: true, notice: null, technical: null, errorMessage: null });
    expect(started.queue.map((i) => [i.status, i.error, i.progressPercent])).toEqual([
      ["completed", null, null],
      ["queued", null, 0],
      ["queued", null, 0],
      ["cancelled", null, null],
    ]);
    expect(readyCount(started)).toBe(2);
  });

  const a = item("a", "queued");
  const b = item("b", "processing", { progressPercent: 40 });

  it.each([
    ["an event without inputPath", { status: "processing", percent: 10 }, null],
    ["an event with an empty inputPath", { status: "processing", percent: 10, inputPath: "" }, null],
    ["an event for a path not queued", { status: "completed", percent: 100, inputPath: "/videos/other.mp4" }, null],
    ["an unknown status", { status: "probing", percent: 5, inputPath: a.path }, null],
    ["starting", { status: "starting", percent: 0, inputPath: a.path }, { status: "processing", progressPercent: 0, error: null, selected: true }],
    ["processing", { status: "processing", percent: 37.6, inputPath: a.path }, { status: "processing", progressPercent: 37.6, error: null, selected: true }],
    ["processing without a percent", { status: "processing", inputPath: a.path }, { status: "processing", progressPercent: null, error: null, selected: true }],
    ["completed", { status: "completed", percent: 100, inputPath: a.path }, { status: "completed", progressPercent: 100, error: null, selected: false }],
    ["failed with a message", { status: "failed", percent: 0, message: "FFmpeg failed.", inputPath: a.path }, { status: "failed", progressPercent: null, error: "FFmpeg failed.", selected: false }],
    ["failed without a message", { status: "failed", percent: 0, message: "", inputPath: a.path }, { status: "failed", progressPercent: null, error: "Export failed.", selected: false }],
    ["cancelled without a message", { status: "cancelled", percent: 0, message: "", inputPath: a.path }, { status: "cancelled", progressPercent: null, error: "Export cancelled.", selected: false }],
  ])("progress: %s", (_, event, expected) => {
    const before = withQueue([a, b], { selectedId: b.id });
    const after = t.applyProgress(before, event);
    if (expected === null) {
      expect(after).toEqual(before);
      return;
    }
    const { selected, ...fields } = expected;
    expect(after.queue[0]).toMatchObject(fields);
    expect(after.queue[1]).toEqual(b);
    expect(after.selectedId).toBe(selected ? a.id : b.id);
  });

  function settle(queue: QueueItem[], result: BatchResult, extra: Partial<AppState> = {}) {
    const s = withQueue(queue, { toolsStatus: READY_TOOLS, ...extra });
    const jobs = t.jobsOf(s);
    return t.batchResolved(t.runStarted(s, jobs), result, jobs, counter());
  }

  it("settles every branch of a batch result and sums up with the hardware reason", () => {
    const [p, q, r, u, v] = ["p", "q", "r", "u", "v"].map((id) => item(id, "queued"));
    const earlier = item("old", "completed", { outputPath: "/o/old.mp4" });
    const s = settle(
      [earlier, p, q, r, u, v],
      batch([
        ok(p),
        err(q, "failed", "FFmpeg failed.", "Invalid data found"),
        err(r, "cancelled", ""),
        err(u, "failed", "", null),
        { inputPath: "/videos/not queued.mp4", ok: true, result: null, error: null },
      ]),
    );
    expect(s.queue.map((i) => [i.id, i.status, i.error, i.progressPercent])).toEqual([
      ["old", "completed", null, null],
      ["p", "completed", null, 100],
      ["q", "failed", "FFmpeg failed.", null],
      ["r", "cancelled", "Export cancelled.", null],
      ["u", "failed", "Export failed.", null],
      ["v", "cancelled", "Cancelled with remaining queue.", 0],
    ]);
    expect(s.queue[1].outputPath).toBe("/videos/p ü-1.25x.mp4");
    expect(s.lastOutputPath).toBe("/videos/p ü-1.25x.mp4");
    expect(s.technical).toBe("Invalid data found");
    expect(s.errorMessage).toBeNull();
    // The earlier run's completed item counts too.
    expect(s.notice).toBe(`Processing complete (parallel×2): 2 succeeded, 2 failed, 2 cancelled. ${REASON}`);
    expect([s.processing, s.cancelling]).toEqual([false, false]);
  });

  it("counts failures as cancelled once Cancel was pressed, and names a one-at-a-time run sequential", () => {
    const [p, q] = [item("p", "queued"), item("q", "queued")];
    const s = withQueue([p, q], { toolsStatus: READY_TOOLS });
    const jobs = t.jobsOf(s);
    const running = t.cancelStarted(t.runStarted(s, jobs));
    const done = t.batchResolved(running, batch([ok(p), err(q, "failed", "FFmpeg failed.", "killed")], 1), jobs, counter());
    expect(done.queue.map((i) => [i.status, i.error])).toEqual([
      ["completed", null],
      ["cancelled", "FFmpeg failed."],
    ]);
    expect(done.technical).toBeNull();
    expect(done.notice).toBe(`Processing complete (sequential): 1 succeeded, 0 failed, 1 cancelled. ${REASON}`);
    expect(done.cancelRequested).toBe(true);
  });

  it("shows the cancelled flash instead of a summary when nothing in the queue succeeded or failed", () => {
    const [p, q] = [item("p", "queued"), item("q", "queued")];
    const earlier = item("old", "cancelled");
    const s = settle([earlier, p, q], batch([err(p, "cancelled", "Export cancelled.")]));
    expect(s.errorMessage).toBe("Export cancelled.");
    expect(s.notice).toBeNull();
    expect(s.queue.map((i) => i.status)).toEqual(["cancelled", "cancelled", "cancelled"]);
  });

  it.each([
    [
      "cancelled by code",
      { code: "cancelled", message: "Export cancelled.", technical: null },
      false,
      { flash: "Export cancelled.", technical: null, status: "cancelled", error: "Export cancelled." },
    ],
    [
      "failed after Cancel was pressed",
      { code: "failed", message: "Export did not complete.", technical: "join" },
      true,
      { flash: "Export cancelled.", technical: null, status: "cancelled", error: "Export cancelled." },
    ],
    [
      "failed",
      { code: "failed", message: "No videos are ready to process.", technical: "detail" },
      false,
      { flash: "No videos are ready to process.", technical: "detail", status: "failed", error: "No videos are ready to process." },
    ],
    [
      "the shell's plain text",
      "invalid args for command `process_batch`",
      false,
      { flash: "invalid args for command `process_batch`", technical: null, status: "failed", error: "invalid args for command `process_batch`" },
    ],
  ])("a rejected batch, %s, settles every unfinished item", (_, rejection, cancelPressed, expected) => {
    const done = item("done", "completed");
    const [p, q] = [item("p", "queued"), item("q", "queued")];
    const s = withQueue([done, p, q], { toolsStatus: READY_TOOLS });
    const jobs = t.jobsOf(s);
    let running = t.applyProgress(t.runStarted(s, jobs), { status: "processing", percent: 30, inputPath: p.path });
    if (cancelPressed) running = t.cancelStarted(running);
    const after = t.batchRejected(running, rejection, jobs, counter());
    expect(after.errorMessage).toBe(expected.flash);
    expect(after.technical).toBe(expected.technical);
    expect(after.queue[0].status).toBe("completed");
    expect(after.queue.slice(1).map((i) => [i.status, i.error])).toEqual([
      [expected.status, expected.error],
      [expected.status, expected.error],
    ]);
    expect(after.history.map((h) => [h.fileName, h.status])).toEqual([
      ["q ü.mp4", expected.status],
      ["p ü.mp4", expected.status],
    ]);
    expect([after.processing, after.cancelling]).toEqual([false, false]);
  });

  it("records a run's jobs in reverse job order above older entries, at the speed of the moment", () => {
    const [p, q, r] = [item("p", "queued"), item("q", "queued"), item("r", "queued")];
    const older = { id: "h-1", at: 1, fileName: "older.mp4", outputPath: null, speed: 2, status: "failed" as const };
    const s = withQueue([p, q, r], { toolsStatus: READY_TOOLS, history: [older], speed: 1.23456 });
    const jobs = t.jobsOf(s);
    const running = t.runStarted(s, jobs);
    // A job removed meanwhile is recorded from the job itself; one still unfinished is not recorded.
    const gone = { ...running, queue: running.queue.filter((i) => i.id !== "q") };
    const jobsSeen = [p, { ...q, status: "failed" as const }, r];
    const withResults = t.applyProgress(gone, { status: "completed", percent: 100, inputPath: p.path });
    const recorded = t.recordHistory(withResults, jobsSeen, counter());
    expect(recorded.history.map((h) => [h.id, h.fileName, h.status, h.speed, h.at])).toEqual([
      ["h-102", "q ü.mp4", "failed", 1.23456, 1700000000000],
      ["h-101", "p ü.mp4", "completed", 1.23456, 1700000000000],
      ["h-1", "older.mp4", "failed", 2, 1],
    ]);
  });

  it("keeps a rejected cancel request counted but lets Cancel be pressed again", () => {
    const running = t.cancelStarted(withQueue([item("a", "processing")], { processing: true }));
    const after = t.cancelRejected(running, { code: "failed", message: "Could not stop FFmpeg.", technical: "kill: EPERM" });
    expect(after).toMatchObject({ cancelling: false, cancelRequested: true, errorMessage: "Could not stop FFmpeg.", technical: "kill: EPERM" });
  });
});
