// What the page does once it is mounted, in order, and how it lets go of it all on unmount.
import { attachConsole, invoke, listen, onDragDropEvent, type UnlistenFn } from "../shell";
import type { AppStatus, MediaToolsStatus, ProcessProgress, UpdateDownloadProgress } from "../state/records";
import { normalizeError } from "../state/rules";
import type { Store } from "../state/state";
import { loadPresets, loadSettings } from "./rail";
import { checkForUpdates, onUpdateDownloadFinished, onUpdateDownloadProgress } from "./updates";
import { onDragDrop, onProgress } from "./convert";

export const LAUNCH_CHECK_DELAY_MS = 2000;

// A frame the page drew reaches the screen about one frame later. A hidden page gets no frames and
// waits for nothing; a short timer stands in for frames that a loaded machine is slow to give.
// Where there are no frames at all (tests), nothing is waited for.
export const FRAME_FALLBACK_MS = 500;
function frameShown(): Promise<void> {
  if (typeof requestAnimationFrame !== "function") return Promise.resolve();
  if (typeof document !== "undefined" && document.visibilityState === "hidden") return Promise.resolve();
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, FRAME_FALLBACK_MS);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(fallback);
        resolve();
      }),
    );
  });
}

// Starts the sequence and answers the function that releases whatever it has taken so far,
// including what it takes after the release (a step still waiting for the backend).
export function startUp(store: Store): () => void {
  let alive = true;
  const releases: UnlistenFn[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  const keep = (release: UnlistenFn) => {
    if (alive) releases.push(release);
    else release();
  };

  (async () => {
    try {
      keep(await attachConsole());
    } catch {
      // The page works without the backend's records in its console.
    }
    if (!alive) return;
    try {
      const status = await invoke<AppStatus>("get_app_status");
      store.update((s) => ({ ...s, appStatus: status }));
      // The window runs the next command on the thread that puts the page's frames on screen, and
      // the tools check waits for two child programs: let the version line reach the screen first.
      await frameShown();
      const tools = await invoke<MediaToolsStatus>("get_media_tools_status");
      store.update((s) => ({ ...s, toolsStatus: tools }));
      await loadPresets(store);
      await loadSettings(store);
    } catch (e) {
      store.update((s) => ({ ...s, startupError: normalizeError(e).message }));
    }
    if (!alive) return;
    keep(await listen<UpdateDownloadProgress>("update-download-progress", (e) => onUpdateDownloadProgress(store, e.payload)));
    keep(await listen("update-download-finished", () => onUpdateDownloadFinished(store)));
    if (!alive) return;
    timer = setTimeout(() => {
      timer = null;
      void checkForUpdates(store, false);
    }, LAUNCH_CHECK_DELAY_MS);
    keep(await listen<ProcessProgress>("process-progress", (e) => onProgress(store, e.payload)));
    keep(await onDragDropEvent((e) => onDragDrop(store, e)));
  })().catch((e) => console.error("start-up did not finish:", e));

  return () => {
    alive = false;
    if (timer !== null) clearTimeout(timer);
    for (const release of releases.splice(0)) release();
  };
}
