import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Bridge, EventSink } from "../shell/bridge";
import { useBridge } from "../shell/core";
import { Store } from "../state/state";
import { FRAME_FALLBACK_MS, LAUNCH_CHECK_DELAY_MS, startUp } from "./startup";

const steps: string[] = [];
vi.mock("./rail", () => ({
  loadPresets: async () => void steps.push("loadPresets"),
  loadSettings: async () => void steps.push("loadSettings"),
}));
vi.mock("./updates", () => ({
  checkForUpdates: async (_store: unknown, manual: boolean) => void steps.push(`checkForUpdates(${manual})`),
  onUpdateDownloadProgress: () => void steps.push("onUpdateDownloadProgress"),
  onUpdateDownloadFinished: () => void steps.push("onUpdateDownloadFinished"),
}));

const STATUS = { name: "VolaKesti", version: "1.0.0", backendOk: true };
const TOOLS = { targetTriple: "t", ready: true, ffmpeg: {}, ffprobe: {} };
const EVENTS = [
  "log://log",
  "update-download-progress",
  "update-download-finished",
  "process-progress",
  "vk://drag-enter",
  "vk://drag-over",
  "vk://drag-leave",
  "vk://drag-drop",
];

// The backend is this test: it answers the start-up commands and records every call in order.
function backend(reject: Record<string, unknown> = {}) {
  let sink: EventSink = () => {};
  let eventId = 1;
  const b: Bridge = {
    kind: "window",
    async call(cmd, args) {
      steps.push(cmd === "plugin:event|listen" || cmd === "plugin:event|unlisten" ? `${cmd} ${args.event}` : cmd);
      if (cmd in reject) throw reject[cmd];
      if (cmd === "get_app_status") return STATUS;
      if (cmd === "get_media_tools_status") return TOOLS;
      if (cmd === "plugin:event|listen") return eventId++;
      return null;
    },
    async startEvents(s) {
      sink = s;
    },
    assetUrl: (p) => p,
  };
  useBridge(b);
  return { emit: (name: string, payload: unknown) => sink(name, payload) };
}

// Once released, no event the page listened to reaches it any more: sent anyway, each changes
// nothing, calls no handler and writes nothing to the console.
function expectDeaf(emit: (name: string, payload: unknown) => void, store: Store) {
  const before = store.get();
  const console_ = vi.spyOn(console, "warn").mockImplementation(() => {});
  steps.length = 0;
  emit("log://log", { message: "[2025-01-02][13:45:10][WARN][vola_kesti_lib] late", level: 4 });
  emit("update-download-progress", { downloaded: 1, contentLength: 2 });
  emit("update-download-finished", null);
  emit("process-progress", { inputPath: "/v/a.mp4", status: "running", percent: 5, message: "" });
  for (const event of EVENTS.filter((e) => e.startsWith("vk://"))) emit(event, { paths: ["/v/a.mp4"], position: { x: 1, y: 1 } });
  expect(store.get()).toBe(before);
  expect(steps).toEqual([]);
  expect(console_).not.toHaveBeenCalled();
  console_.mockRestore();
}

// Lets every pending promise of the sequence run.
async function settle() {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}

beforeEach(() => {
  steps.length = 0;
  vi.useFakeTimers();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  useBridge(null);
});

describe("start-up", () => {
  it("runs its steps in order, checks for updates once after the delay, and releases everything", async () => {
    const { emit } = backend();
    const store = new Store();
    const release = startUp(store);
    await settle();
    expect(steps).toEqual([
      "plugin:event|listen log://log",
      "get_app_status",
      "get_media_tools_status",
      "loadPresets",
      "loadSettings",
      "plugin:event|listen update-download-progress",
      "plugin:event|listen update-download-finished",
      "plugin:event|listen process-progress",
      "plugin:event|listen vk://drag-enter",
      "plugin:event|listen vk://drag-over",
      "plugin:event|listen vk://drag-leave",
      "plugin:event|listen vk://drag-drop",
    ]);
    expect(store.get()).toMatchObject({ appStatus: STATUS, toolsStatus: TOOLS, startupError: null });

    emit("vk://drag-enter", { paths: ["/v/a.mp4"], position: { x: 1, y: 1 } });
    expect(store.get().dragHover).toBe(true);
    emit("vk://drag-leave", null);
    expect(store.get().dragHover).toBe(false);

    steps.length = 0;
    vi.advanceTimersByTime(LAUNCH_CHECK_DELAY_MS - 1);
    expect(steps).toEqual([]);
    vi.advanceTimersByTime(1);
    vi.advanceTimersByTime(10 * LAUNCH_CHECK_DELAY_MS);
    expect(steps).toEqual(["checkForUpdates(false)"]);

    release();
    expectDeaf(emit, store);
  });

  it("shows a failed status call in the start-up flash, skips the rest of the block, and still listens", async () => {
    backend({ get_app_status: { code: "failed", message: "Backend is not ready.", technical: null } });
    const store = new Store();
    const release = startUp(store);
    await settle();
    expect(store.get()).toMatchObject({ startupError: "Backend is not ready.", appStatus: null, toolsStatus: null });
    expect(steps).not.toContain("get_media_tools_status");
    expect(steps).not.toContain("loadPresets");
    expect(steps).toContain("plugin:event|listen process-progress");
    release();
  });

  // The tools check holds the window's thread, frames included: in a shown page the version line
  // must be on screen before it starts (two frames, or the stand-in timer when frames are slow);
  // a hidden page gets no frames and does not wait.
  it.each([
    ["after the frame that drew it was shown", "frames"],
    ["after the stand-in timer when frames are slow", "timer"],
    ["at once in a hidden page", "hidden"],
  ])("calls the tools check once the version line is on screen: %s", async (_, mode) => {
    backend();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    if (mode === "hidden") vi.stubGlobal("document", { visibilityState: "hidden" });
    const store = new Store();
    const release = startUp(store);
    await settle();
    if (mode !== "hidden") {
      expect(steps).toEqual(["plugin:event|listen log://log", "get_app_status"]);
      expect(store.get().appStatus).toEqual(STATUS);
    }
    if (mode === "frames") {
      frames.shift()!(0);
      await settle();
      expect(steps).not.toContain("get_media_tools_status");
      frames.shift()!(16);
    } else if (mode === "timer") {
      vi.advanceTimersByTime(FRAME_FALLBACK_MS - 1);
      await settle();
      expect(steps).not.toContain("get_media_tools_status");
      vi.advanceTimersByTime(1);
    }
    await settle();
    expect(steps.slice(2, 5)).toEqual(["get_media_tools_status", "loadPresets", "loadSettings"]);
    expect(store.get().toolsStatus).toEqual(TOOLS);
    release();
  });

  it.each([
    ["once the sequence has run", true],
    ["while it still waits for the backend", false],
  ])("clears the launch check and lets go of every listener when unmounted %s", async (_, settled) => {
    const { emit } = backend();
    const store = new Store();
    const release = startUp(store);
    if (settled) await settle();
    release();
    await settle();
    vi.advanceTimersByTime(10 * LAUNCH_CHECK_DELAY_MS);
    expect(steps).not.toContain("checkForUpdates(false)");
    expectDeaf(emit, store);
  });
});
