// The whole interface state, held in memory for the life of the page, and the store that holds it.
// Components read it and dispatch transitions; transitions are pure functions (state, input) -> state.
import { useSyncExternalStore } from "react";
import type {
  AppStatus,
  MediaInfo,
  MediaToolsStatus,
  Preset,
  UpdateInfo,
} from "./records";

export type Page = "convert" | "history" | "settings" | "help";

export type ItemStatus = "queued" | "processing" | "completed" | "failed" | "cancelled";

export interface QueueItem {
  id: string;
  path: string;
  fileName: string;
  status: ItemStatus;
  error: string | null;
  outputPath: string | null;
  meta: MediaInfo | null;
  progressPercent: number | null;
}

export interface HistoryEntry {
  id: string;
  at: number;
  fileName: string;
  outputPath: string | null;
  speed: number;
  status: "completed" | "failed" | "cancelled";
}

export interface AppState {
  page: Page;
  appStatus: AppStatus | null;
  toolsStatus: MediaToolsStatus | null;
  queue: QueueItem[];
  selectedId: string | null;
  history: HistoryEntry[];
  startupError: string | null;
  errorMessage: string | null;
  technical: string | null;
  showDetails: boolean;
  notice: string | null;
  lastOutputPath: string | null;
  importing: boolean;
  processing: boolean;
  dragHover: boolean;
  cancelRequested: boolean;
  cancelling: boolean;
  presets: Preset[];
  selectedPresetId: string;
  newPresetName: string;
  savingPreset: boolean;
  // A preset delete is under way; a second one waits for it to end (a double-click on "×").
  deletingPreset: boolean;
  speed: number;
  speedText: string;
  preservePitch: boolean;
  exportDir: string | null;
  update: UpdateInfo | null;
  updateDismissed: boolean;
  checkingUpdate: boolean;
  installing: boolean;
  updateMessage: string | null;
  updateError: string | null;
  downloaded: number;
  contentLength: number | null;
  exportingZip: boolean;
}

export function initialState(): AppState {
  return {
    page: "convert",
    appStatus: null,
    toolsStatus: null,
    queue: [],
    selectedId: null,
    history: [],
    startupError: null,
    errorMessage: null,
    technical: null,
    showDetails: false,
    notice: null,
    lastOutputPath: null,
    importing: false,
    processing: false,
    dragHover: false,
    cancelRequested: false,
    cancelling: false,
    presets: [],
    selectedPresetId: "",
    newPresetName: "",
    savingPreset: false,
    deletingPreset: false,
    speed: 1.25,
    speedText: "1.25",
    preservePitch: true,
    exportDir: null,
    update: null,
    updateDismissed: false,
    checkingUpdate: false,
    installing: false,
    updateMessage: null,
    updateError: null,
    downloaded: 0,
    contentLength: null,
    exportingZip: false,
  };
}

export type Transition = (state: AppState) => AppState;

// One store per page load. Async operations read the current state with get() after each await,
// because events and other actions change it while they wait.
export class Store {
  private state: AppState;
  private readonly listeners = new Set<() => void>();

  constructor(state: AppState = initialState()) {
    this.state = state;
  }

  get = (): AppState => this.state;

  update = (transition: Transition): void => {
    const next = transition(this.state);
    if (next === this.state) return;
    this.state = next;
    for (const l of [...this.listeners]) l();
  };

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

export function useAppState(store: Store): AppState {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
