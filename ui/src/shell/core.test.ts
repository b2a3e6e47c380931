import { afterEach, describe, expect, it, vi } from "vitest";
import type { Bridge, EventSink } from "./bridge";
import { listen, once, useBridge } from "./core";
import { onDragDropEvent, type DragDropEvent } from "./dragdrop";
import { writeLogRecord } from "./log";

// A bridge whose backend is this test: it records calls and lets the test emit events.
function fakeBridge(refuse: (cmd: string, args: Record<string, unknown>) => unknown = () => undefined) {
  let sink: EventSink = () => {};
  const calls: [string, Record<string, unknown>][] = [];
  let nextEventId = 100;
  const b: Bridge = {
    kind: "window",
    async call(cmd, args) {
      calls.push([cmd, args]);
      const refusal = refuse(cmd, args);
      if (refusal !== undefined) throw refusal;
      return cmd === "plugin:event|listen" ? nextEventId++ : null;
    },
    async startEvents(s) {
      sink = s;
    },
    assetUrl: (p) => p,
  };
  useBridge(b);
  return { calls, emit: (name: string, payload: unknown) => sink(name, payload) };
}

afterEach(() => useBridge(null));

describe("listen", () => {
  it("registers with the backend and releases with the backend's id", async () => {
    const { calls, emit } = fakeBridge();
    const got: unknown[] = [];
    const unlisten = await listen("process-progress", (e) => got.push(e.payload));
    emit("process-progress", { percent: 5 });
    emit("other", 1);
    unlisten();
    unlisten();
    emit("process-progress", { percent: 6 });
    expect(got).toEqual([{ percent: 5 }]);
    expect(calls).toEqual([
      ["plugin:event|listen", { event: "process-progress" }],
      ["plugin:event|unlisten", { event: "process-progress", eventId: 100 }],
    ]);
  });

  it("leaves no handler behind when the backend refuses", async () => {
    const { emit } = fakeBridge((cmd) => (cmd === "plugin:event|listen" ? "plugin:event|listen not allowed by the permission list" : undefined));
    const handler = vi.fn();
    await expect(listen("log://log", handler)).rejects.toMatch(/not allowed/);
    emit("log://log", { message: "late", level: 3 });
    expect(handler).not.toHaveBeenCalled();
  });

  it("gives every event to every handler even when one throws or unlistens itself", async () => {
    const { emit } = fakeBridge();
    const seen: string[] = [];
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    let releaseA: () => void = () => {};
    releaseA = await listen("e", () => {
      seen.push("a");
      releaseA();
    });
    await listen("e", () => {
      throw new Error("boom");
    });
    await listen("e", () => seen.push("c"));
    emit("e", null);
    emit("e", null);
    expect(seen).toEqual(["a", "c", "c"]);
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });

  it("once delivers a single event", async () => {
    const { calls, emit } = fakeBridge();
    const got: unknown[] = [];
    await once("update-download-finished", (e) => got.push(e.payload));
    emit("update-download-finished", 1);
    emit("update-download-finished", 2);
    expect(got).toEqual([1]);
    // It lets go of the event once it has had it.
    expect(calls.at(-1)).toEqual(["plugin:event|unlisten", { event: "update-download-finished", eventId: 100 }]);
  });
});

describe("drag and drop", () => {
  it("turns the four window events into one stream", async () => {
    const { emit } = fakeBridge();
    const got: DragDropEvent[] = [];
    const release = await onDragDropEvent((e) => got.push(e));
    emit("vk://drag-enter", { paths: ["/v/a.mp4"], position: { x: 3, y: 4 } });
    emit("vk://drag-over", { position: { x: 5, y: 6 } });
    emit("vk://drag-leave", null);
    emit("vk://drag-drop", { paths: ["/v/a.mp4", "/v/b.mov"], position: { x: 7, y: 8 } });
    release();
    emit("vk://drag-leave", null);
    expect(got).toEqual([
      { type: "enter", paths: ["/v/a.mp4"], position: { x: 3, y: 4 } },
      { type: "over", position: { x: 5, y: 6 } },
      { type: "leave" },
      { type: "drop", paths: ["/v/a.mp4", "/v/b.mov"], position: { x: 7, y: 8 } },
    ]);
  });

  it("releases the listeners already taken when one is refused", async () => {
    const { emit } = fakeBridge((cmd, args) => (cmd === "plugin:event|listen" && args.event === "vk://drag-leave" ? "refused" : undefined));
    const handler = vi.fn();
    await expect(onDragDropEvent(handler)).rejects.toBe("refused");
    for (const name of ["vk://drag-enter", "vk://drag-over", "vk://drag-leave", "vk://drag-drop"])
      emit(name, { paths: ["/v/a.mp4"], position: { x: 1, y: 1 } });
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("log forwarding", () => {
  it.each([
    [1, "debug"],
    [2, "debug"],
    [3, "info"],
    [4, "warn"],
    [5, "error"],
    [9, "log"],
  ] as const)("writes level %i with console.%s", (level, method) => {
    const out = { debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn(), log: vi.fn() };
    writeLogRecord({ message: "[2025-01-02][13:45:10][INFO][vola_kesti_lib] x", level }, out);
    for (const [name, fn] of Object.entries(out))
      expect(fn).toHaveBeenCalledTimes(name === method ? 1 : 0);
    expect(out[method]).toHaveBeenCalledWith("[2025-01-02][13:45:10][INFO][vola_kesti_lib] x");
  });
});
