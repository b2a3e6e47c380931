import { describe, expect, it, vi } from "vitest";
import { isValidSpeed, normalizeError } from "./rules";

describe("isValidSpeed", () => {
  it.each([
    [0.25, true],
    [4, true],
    [1.25, true],
    [0.2499, false],
    [4.0001, false],
    [Number.NaN, false],
    [Number.POSITIVE_INFINITY, false],
    ["2", false],
  ])("%s -> %s", (x, ok) => expect(isValidSpeed(x)).toBe(ok));
});

describe("normalizeError", () => {
  it.each([
    [
      "a CommandError with technical text",
      { code: "failed", message: "FFmpeg failed.", technical: "moov atom not found" },
      { message: "FFmpeg failed.", technical: "moov atom not found", code: "failed" },
    ],
    [
      "a CommandError without technical text",
      { message: "Export cancelled.", code: "cancelled", technical: null },
      { message: "Export cancelled.", technical: null, code: "cancelled" },
    ],
    [
      "a CommandError with empty technical text and code",
      { message: "No videos are ready to process.", code: "", technical: "" },
      { message: "No videos are ready to process.", technical: null, code: null },
    ],
    [
      "the shell's plain text",
      "command inspect_vide not found",
      { message: "command inspect_vide not found", technical: null, code: null },
    ],
  ])("%s", (_, value, normalized) => expect(normalizeError(value)).toEqual(normalized));
});

describe("item ids", () => {
  it("starts at -1 and counts on across queue items and history entries", async () => {
    // A fresh copy of the module is a freshly loaded page.
    vi.resetModules();
    const { nextItemId } = await import("./rules");
    expect(nextItemId(1700000000123)).toBe("job-1700000000123-1");
    const queueItem = nextItemId(1700000000500);
    const historyEntry = nextItemId(1700000000501);
    expect(queueItem).toBe("job-1700000000500-2");
    expect(historyEntry).toBe("job-1700000000501-3");
  });
});
