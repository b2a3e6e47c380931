import { describe, expect, it } from "vitest";
import { installInputGuard } from "./inputGuard";

// A document that only keeps its handlers, enough to hand them events.
function fakeDocument() {
  const handlers = new Map<string, (e: unknown) => void>();
  const doc = { addEventListener: (type: string, h: (e: unknown) => void) => handlers.set(type, h) };
  installInputGuard(doc as unknown as Document);
  return (type: string, fields: Record<string, unknown>) => {
    const seen = { prevented: false, stopped: false };
    handlers.get(type)!({
      ctrlKey: false,
      shiftKey: false,
      altKey: false,
      metaKey: false,
      ...fields,
      preventDefault: () => (seen.prevented = true),
      stopPropagation: () => (seen.stopped = true),
    });
    return seen;
  };
}

describe("input guard", () => {
  it("prevents every context menu", () => {
    expect(fakeDocument()("contextmenu", {})).toEqual({ prevented: true, stopped: false });
  });

  it.each([
    [{ key: "F12" }, true],
    [{ key: "I", ctrlKey: true, shiftKey: true }, true],
    [{ key: "J", ctrlKey: true, shiftKey: true }, true],
    [{ key: "C", ctrlKey: true, shiftKey: true }, true],
    [{ key: "i", metaKey: true, altKey: true }, true],
    [{ key: "j", metaKey: true, altKey: true }, true],
    [{ key: "K", ctrlKey: true, shiftKey: true }, false],
    [{ key: "i", ctrlKey: true }, false],
    [{ key: "c", ctrlKey: true }, false],
    [{ key: "F5" }, false],
    [{ key: "a" }, false],
  ])("keydown %o blocked: %s", (fields, blocked) => {
    expect(fakeDocument()("keydown", fields)).toEqual({ prevented: blocked, stopped: blocked });
  });
});
