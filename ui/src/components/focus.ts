// Keeping the keyboard focus on the page when the control that holds it is removed or disabled:
// without a hand-off it drops to the page and the next Tab starts again from the top.
import { useLayoutEffect, useRef, type MouseEvent, type RefObject } from "react";

// True while the focus is nowhere the user put it since `origin` had it: on the page itself, on
// `origin`, or on a disabled control (a disabled button keeps the focus until the browser's next
// frame, then drops it). Otherwise the user has moved on and a hand-off would steal the focus.
export function focusIsLost(origin: Element | null = null): boolean {
  const active = document.activeElement;
  if (!active || active === document.body || active === origin) return true;
  return active instanceof HTMLButtonElement || active instanceof HTMLInputElement ? active.disabled : false;
}

export function handFocus(target: HTMLElement | null | undefined, origin: Element | null = null): void {
  if (target && focusIsLost(origin)) target.focus();
}

// The first control after `el` that Tab reaches (document order: the page sets no positive
// tabindex), outside `el` itself.
export function nextTabStop(el: Element | null): HTMLElement | null {
  if (!el) return null;
  for (const c of document.querySelectorAll<HTMLElement>("button, a[href], input, select, textarea, [tabindex]")) {
    if (el.contains(c) || !(el.compareDocumentPosition(c) & Node.DOCUMENT_POSITION_FOLLOWING)) continue;
    if (c.tabIndex < 0 || (c as HTMLButtonElement).disabled || c.getClientRects().length === 0) continue;
    return c;
  }
  return null;
}

// The navigation button of the page shown: where the focus goes when a page has no control left.
export function currentPageButton(): HTMLElement | null {
  return document.querySelector<HTMLElement>('.wb-nav [aria-current="page"]');
}

// A control that an operation disables or removes while it runs: once `busy` answers false (at
// once for an operation that ends with the click), the focus goes to `target` if it has been lost
// by then. Answers the function that notes an operation started from `origin`; `target` defaults
// to `origin`, which is enabled again at the end.
export function useFocusAfter() {
  const pending = useRef<{ origin: Element; busy: () => boolean; target: () => HTMLElement | null }[]>([]);
  useLayoutEffect(() => {
    const ended = pending.current.filter((p) => !p.busy());
    if (ended.length === 0) return;
    pending.current = pending.current.filter((p) => !ended.includes(p));
    for (const p of ended) handFocus(p.target(), p.origin);
  });
  return (origin: HTMLElement, busy: () => boolean = () => false, target: () => HTMLElement | null = () => origin) => {
    pending.current.push({ origin, busy, target });
  };
}

// The "×" buttons of a list (queue rows, custom presets). The first click of a double-click removes
// one entry and the next one moves up under the pointer: the second click (detail 2, or more for
// further quick clicks) is not aimed at it. A key press on the button is a click with detail 0:
// once the list has settled (`settled`, checked after each render), the focus goes to the "×" that
// took the removed one's place (the previous one's at the end of the list), or to `fallback` once
// the list has none left. `remove` answers false when it starts nothing, which leaves the focus be.
export function useRemoveButtons(
  list: RefObject<HTMLElement | null>,
  selector: string,
  fallback: RefObject<HTMLElement | null>,
  settled: boolean,
) {
  const pending = useRef<number | null>(null);
  useLayoutEffect(() => {
    const index = pending.current;
    if (index === null || !settled) return;
    pending.current = null;
    const buttons = list.current?.querySelectorAll<HTMLElement>(selector) ?? [];
    (buttons[Math.min(index, buttons.length - 1)] ?? fallback.current)?.focus();
  });
  return (index: number, remove: () => boolean | void) => (e: MouseEvent) => {
    e.stopPropagation();
    if (e.detail > 1) return;
    if (e.detail === 0) pending.current = index;
    if (remove() === false && pending.current === index) pending.current = null;
  };
}
