// Update checks, the installation and its download, as transitions of the page state.
import type { UpdateDownloadProgress, UpdateInfo } from "./records";
import type { NormalizedError } from "./rules";
import type { AppState } from "./state";

export const CHECK_FAILED = "Could not check for updates. Try again later.";
export const INSTALL_FAILED = "Could not install the update. Try again later.";

export function checkStarted(state: AppState, manual: boolean): AppState {
  return {
    ...state,
    checkingUpdate: true,
    updateError: null,
    updateMessage: manual ? null : state.updateMessage,
  };
}

// The answer replaces what an earlier check found; a find shows the banner again after "Later".
export function checkAnswered(state: AppState, answer: UpdateInfo | null, manual: boolean): AppState {
  const next: AppState = { ...state, update: answer, checkingUpdate: false };
  if (answer !== null) next.updateDismissed = false;
  if (manual) next.updateMessage = answer ? `Version ${answer.version} is available.` : "You have the latest version.";
  return next;
}

// Only a manual check shows its failure; the launch check leaves the screen as it was.
export function checkFailed(state: AppState, error: NormalizedError, manual: boolean): AppState {
  if (!manual) return { ...state, checkingUpdate: false };
  return { ...state, checkingUpdate: false, updateError: error.message || CHECK_FAILED, updateMessage: null };
}

// "Later": the banner stays hidden until a check finds an update again.
export const dismissBanner = (state: AppState): AppState => ({ ...state, updateDismissed: true });

export function canInstall(state: AppState): boolean {
  return state.update !== null && !state.installing;
}

export function installStarted(state: AppState): AppState {
  return { ...state, installing: true, updateError: null, downloaded: 0, contentLength: null };
}

export function installFailed(state: AppState, error: NormalizedError): AppState {
  return { ...state, installing: false, updateError: error.message || INSTALL_FAILED };
}

export function downloadProgress(state: AppState, payload: UpdateDownloadProgress): AppState {
  return { ...state, downloaded: payload.downloaded, contentLength: payload.contentLength ?? null };
}

export function downloadFinished(state: AppState): AppState {
  const { contentLength } = state;
  return contentLength !== null && contentLength !== 0 ? { ...state, downloaded: contentLength } : state;
}
