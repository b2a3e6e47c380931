// Update checks, the installation with its relaunch, and the download events.
import { invoke, process } from "../shell";
import type { UpdateDownloadProgress, UpdateInfo } from "../state/records";
import { normalizeError } from "../state/rules";
import type { Store } from "../state/state";
import {
  canInstall,
  checkAnswered,
  checkFailed,
  checkStarted,
  dismissBanner,
  downloadFinished,
  downloadProgress,
  installFailed,
  installStarted,
} from "../state/updates";

// The launch check runs with `manual` false: a failure only reaches the console.
export async function checkForUpdates(store: Store, manual: boolean): Promise<void> {
  store.update((s) => checkStarted(s, manual));
  try {
    const answer = await invoke<UpdateInfo | null>("check_app_update");
    store.update((s) => checkAnswered(s, answer ?? null, manual));
  } catch (e) {
    const n = normalizeError(e);
    if (!manual) console.debug("check_app_update (launch):", n.message);
    store.update((s) => checkFailed(s, n, manual));
  }
}

// Downloads, verifies and installs the update the last check found, then starts the new program.
export async function installUpdate(store: Store): Promise<void> {
  if (!canInstall(store.get())) return;
  store.update(installStarted);
  try {
    await invoke("install_app_update");
    await process.relaunch();
  } catch (e) {
    store.update((s) => installFailed(s, normalizeError(e)));
  }
}

export function dismissUpdate(store: Store): void {
  store.update(dismissBanner);
}

export function onUpdateDownloadProgress(store: Store, payload: UpdateDownloadProgress): void {
  store.update((s) => downloadProgress(s, payload));
}

export function onUpdateDownloadFinished(store: Store): void {
  store.update(downloadFinished);
}
