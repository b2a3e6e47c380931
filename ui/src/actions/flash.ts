// The error flash as the rail's, the Settings page's and the Help page's actions set it.
import { normalizeError } from "../state/rules";
import type { AppState, Store } from "../state/state";

// The error flash from a rejection; `fallback` stands in for an empty message.
export function showFailure(store: Store, e: unknown, fallback = ""): void {
  const n = normalizeError(e);
  store.update((s) => ({ ...s, errorMessage: n.message || fallback, technical: n.technical }));
}

// A message of the page's own, with no technical detail behind it.
export function showMessage(store: Store, message: string): void {
  store.update((s) => ({ ...s, errorMessage: message, technical: null }));
}

export const clearError = (s: AppState): AppState => (s.errorMessage === null ? s : { ...s, errorMessage: null });

export function notify(store: Store, notice: string): void {
  store.update((s) => ({ ...s, notice }));
}
