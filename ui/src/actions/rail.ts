// Presets and the export-folder setting: loading at start-up (filled in with the right rail).
import type { Store } from "../state/state";

export async function loadPresets(_store: Store): Promise<void> {}
export async function loadSettings(_store: Store): Promise<void> {}
