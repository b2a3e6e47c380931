import { describe, expect, it, vi } from "vitest";
import { installLinkHandler } from "./opener";

// A document with one anchor; the handler sees the click as the browser would deliver it.
function click(anchor: { href: string; target: string }, init: Partial<MouseEvent> = {}) {
  let listener: ((e: MouseEvent) => void) | null = null;
  const doc = {
    addEventListener: (_: string, fn: (e: MouseEvent) => void) => (listener = fn),
    removeEventListener: () => (listener = null),
  } as unknown as Document;
  const open = vi.fn(async () => {});
  installLinkHandler(doc, open);
  const preventDefault = vi.fn();
  listener!({
    button: 0,
    ctrlKey: false,
    shiftKey: false,
    defaultPrevented: false,
    target: { closest: () => anchor },
    preventDefault,
    ...init,
  } as unknown as MouseEvent);
  return { opened: open.mock.calls.map((c) => (c as unknown[])[0]), prevented: preventDefault.mock.calls.length > 0 };
}

describe("links meant for a new window", () => {
  it.each([
    ["target _blank", { href: "https://help.test/a", target: "_blank" }, {}, true],
    ["Ctrl held", { href: "http://help.test/", target: "" }, { ctrlKey: true }, true],
    ["Shift held", { href: "mailto:support@help.test", target: "" }, { shiftKey: true }, true],
    ["tel: with target _blank", { href: "tel:+3581234", target: "_blank" }, {}, true],
    ["a plain click stays in the page", { href: "https://help.test/", target: "" }, {}, false],
    ["file: never leaves the page", { href: "file:///etc/passwd", target: "_blank" }, {}, false],
    ["javascript: never leaves the page", { href: "javascript:alert(1)", target: "_blank" }, { ctrlKey: true }, false],
    ["a middle click is the browser's", { href: "https://help.test/", target: "_blank" }, { button: 1 }, false],
    ["a click the page already handled", { href: "https://help.test/", target: "_blank" }, { defaultPrevented: true }, false],
  ] as const)("%s", (_, anchor, init, external) => {
    const { opened, prevented } = click(anchor, init as Partial<MouseEvent>);
    expect(opened).toEqual(external ? [anchor.href] : []);
    expect(prevented).toBe(external);
  });
});
