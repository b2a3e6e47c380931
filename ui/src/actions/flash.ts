// The flashes as the rail's, the Settings page's and the Help page's actions set them.
import { normalizeError } from "../state/rules";
import type { Store } from "../state/state";
import { showFailure as failure } from "../state/transitions";

export { clearError } from "../state/transitions";

// The error flash from a rejection; `fallback` stands in for an empty message.
export function showFailure(store: Store, e: unknown, fallback = ""): void {
  const n = normalizeError(e);
  store.update((s) => failure(s, { ...n, message: n.message || fallback }));
}

// A message of the page's own, with no technical detail behind it.
export function showMessage(store: Store, message: string): void {
  store.update((s) => ({ ...s, errorMessage: message, technical: null }));
}

export function notify(store: Store, notice: string): void {
  store.update((s) => ({ ...s, notice }));
}
