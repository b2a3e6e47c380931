// The Convert page's operations: they call the backend and hand every answer to a transition.
import { dialog, invoke, opener, type DragDropEvent } from "../shell";
import { SUPPORTED_EXTENSIONS, isSupportedVideo } from "../state/media";
import type { BatchResult, MediaInfo, ProcessProgress } from "../state/records";
import { nextItemId } from "../state/rules";
import type { Store } from "../state/state";
import * as t from "../state/transitions";
import { canProcess } from "../state/derived";

const stamp = (): t.Stamp => ({ nextId: () => nextItemId(), now: Date.now() });

export async function importPaths(store: Store, paths: string[]): Promise<void> {
  const kept = paths.filter(isSupportedVideo);
  if (kept.length === 0) {
    store.update(t.unsupportedFiles);
    return;
  }
  store.update(t.importStarted);
  try {
    // One file at a time: each inspection runs FFprobe on the backend's main thread.
    for (const path of kept) {
      if (t.isQueued(store.get(), path)) continue;
      try {
        const info = await invoke<MediaInfo>("inspect_video", { path });
        store.update((s) => t.itemInspected(s, nextItemId(), path, info));
      } catch (e) {
        store.update((s) => t.itemRejected(s, nextItemId(), path, e));
      }
    }
  } catch (e) {
    store.update((s) => t.showFailure(s, e));
  } finally {
    store.update(t.importFinished);
  }
}

export async function browse(store: Store): Promise<void> {
  if (store.get().processing) return;
  store.update(t.clearError);
  let picked: string | string[] | null;
  try {
    picked = await dialog.open({ multiple: true, filters: [{ name: "Video", extensions: [...SUPPORTED_EXTENSIONS] }] });
  } catch (e) {
    store.update((s) => t.showFailure(s, e));
    return;
  }
  if (picked === null || picked === undefined) return;
  await importPaths(store, Array.isArray(picked) ? picked : [picked]);
}

export function onDragDrop(store: Store, event: DragDropEvent): void {
  switch (event.type) {
    case "enter":
    case "over":
      store.update((s) => t.setDragHover(s, true));
      return;
    case "leave":
      store.update((s) => t.setDragHover(s, false));
      return;
    case "drop":
      store.update((s) => t.setDragHover(s, false));
      if (!store.get().processing) void importPaths(store, event.paths);
      return;
  }
}

export function onProgress(store: Store, payload: ProcessProgress): void {
  store.update((s) => t.applyProgress(s, payload));
}

export async function processQueue(store: Store): Promise<void> {
  const s = store.get();
  if (!canProcess(s)) return;
  const jobs = t.jobsOf(s);
  const request = t.batchRequest(s, jobs);
  store.update((st) => t.runStarted(st, jobs));
  try {
    const result = await invoke<BatchResult>("process_batch", { request });
    store.update((st) => t.batchResolved(st, result, jobs, stamp()));
  } catch (e) {
    store.update((st) => t.batchRejected(st, e, jobs, stamp()));
  }
}

export async function requestCancel(store: Store): Promise<void> {
  const s = store.get();
  if (!s.processing || s.cancelling) return;
  store.update(t.cancelStarted);
  try {
    await invoke<boolean>("cancel_processing");
  } catch (e) {
    store.update((st) => t.cancelRejected(st, e));
  }
}

export async function reveal(store: Store, path: string): Promise<void> {
  try {
    await opener.revealItemInDir(path);
  } catch (e) {
    store.update((s) => t.showFailure(s, e));
  }
}
