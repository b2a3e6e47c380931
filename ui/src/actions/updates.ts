// Update checks and the download events (filled in with the update banners).
import type { Store } from "../state/state";
import type { UpdateDownloadProgress } from "../state/records";

export async function checkForUpdates(_store: Store, _manual: boolean): Promise<void> {}
export function onUpdateDownloadProgress(_store: Store, _payload: UpdateDownloadProgress): void {}
export function onUpdateDownloadFinished(_store: Store): void {}
