// What the Settings page shows for the export folder.
import type { AppState } from "./state";

export function exportDirLabel(state: Pick<AppState, "exportDir">): string {
  return state.exportDir ?? "Next to each source file";
}
