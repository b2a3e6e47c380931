// Every change of the flashes, the start-up records, the export folder, the queue, the runs and the
// history, as a function (state, input) -> state.
// Ids and clock readings come in as input, so the same input always gives the same state.
import { UNSUPPORTED_TEXT, baseName } from "./media";
import type {
  AppSettings,
  AppStatus,
  BatchResult,
  MediaInfo,
  MediaToolsStatus,
  ProcessProgress,
  ProcessRequest,
} from "./records";
import { normalizeError } from "./rules";
import type { AppState, HistoryEntry, ItemStatus, Page, QueueItem } from "./state";

export const CANCELLED_TEXT = "Export cancelled.";
export const FAILED_TEXT = "Export failed.";
export const REMAINING_TEXT = "Cancelled with remaining queue.";

// What a new history entry needs from outside the state.
export interface Stamp {
  nextId: () => string;
  now: number;
}

export const setPage = (s: AppState, page: Page): AppState => ({ ...s, page });
export const toggleDetails = (s: AppState): AppState => ({ ...s, showDetails: !s.showDetails });
export const setDragHover = (s: AppState, dragHover: boolean): AppState =>
  s.dragHover === dragHover ? s : { ...s, dragHover };
export const selectRow = (s: AppState, id: string): AppState => (s.selectedId === id ? s : { ...s, selectedId: id });
export const clearError = (s: AppState): AppState => ({ ...s, errorMessage: null });

// A rejection shown in the error flash with its technical text; `fallback` stands in for an empty
// message (the Help page's own words for what did not work).
export function showFailure(s: AppState, rejection: unknown, fallback = ""): AppState {
  const e = normalizeError(rejection);
  return { ...s, errorMessage: e.message || fallback, technical: e.technical };
}

// A message of the page's own, with no technical detail behind it.
export const showMessage = (s: AppState, message: string): AppState => ({ ...s, errorMessage: message, technical: null });

export const notify = (s: AppState, notice: string): AppState => ({ ...s, notice });

export const clearRunState = (s: AppState): AppState => ({
  ...s,
  lastOutputPath: null,
  cancelling: false,
  cancelRequested: false,
  showDetails: false,
  technical: null,
});

// -- Start-up ------------------------------------------------------------------------------------

export const appStatusLoaded = (s: AppState, appStatus: AppStatus): AppState => ({ ...s, appStatus });

export const toolsStatusLoaded = (s: AppState, toolsStatus: MediaToolsStatus): AppState => ({ ...s, toolsStatus });

// The start-up flash shows the message only: the page has nothing to offer behind it yet.
export const startupFailed = (s: AppState, rejection: unknown): AppState => ({
  ...s,
  startupError: normalizeError(rejection).message,
});

// -- The export folder ---------------------------------------------------------------------------

// Answers that carry no folder mean exports go next to each source file.
export const settingsLoaded = (s: AppState, settings: AppSettings | null): AppState => ({
  ...s,
  exportDir: settings?.exportDir ?? null,
});

export const exportDirSaved = (s: AppState, settings: AppSettings | null, notice: string): AppState => ({
  ...settingsLoaded(s, settings),
  notice,
  errorMessage: null,
});

// -- Import --------------------------------------------------------------------------------------

export const unsupportedFiles = (s: AppState): AppState => ({ ...s, errorMessage: UNSUPPORTED_TEXT });

export const importStarted = (s: AppState): AppState =>
  clearRunState({ ...s, errorMessage: null, notice: null, importing: true });

export const importFinished = (s: AppState): AppState => ({ ...s, importing: false });

export const isQueued = (s: AppState, path: string): boolean => s.queue.some((i) => i.path === path);

export function itemInspected(s: AppState, id: string, path: string, info: MediaInfo): AppState {
  const item: QueueItem = {
    id,
    path,
    fileName: info.fileName,
    status: "queued",
    error: null,
    outputPath: null,
    meta: info,
    progressPercent: null,
  };
  return { ...s, queue: [...s.queue, item], selectedId: id };
}

export function itemRejected(s: AppState, id: string, path: string, rejection: unknown): AppState {
  const item: QueueItem = {
    id,
    path,
    fileName: baseName(path),
    status: "failed",
    error: normalizeError(rejection).message,
    outputPath: null,
    meta: null,
    progressPercent: null,
  };
  return { ...s, queue: [...s.queue, item] };
}

// -- Queue card -----------------------------------------------------------------------------------

export function clearAll(s: AppState): AppState {
  if (s.processing) return s;
  return clearRunState({ ...s, queue: [], selectedId: null, errorMessage: null, notice: null });
}

export function removeItem(s: AppState, id: string): AppState {
  if (s.processing) return s;
  const queue = s.queue.filter((i) => i.id !== id);
  const selectedId = s.selectedId === id ? (queue[0]?.id ?? null) : s.selectedId;
  return { ...s, queue, selectedId };
}

export const clearHistory = (s: AppState): AppState => ({ ...s, history: [] });

// -- A run ----------------------------------------------------------------------------------------

const isReady = (i: QueueItem) => i.status === "queued" || i.status === "failed";

export const jobsOf = (s: AppState): QueueItem[] => s.queue.filter(isReady);

export function batchRequest(s: AppState, jobs: QueueItem[]): { jobs: ProcessRequest[] } {
  return {
    jobs: jobs.map((job, index) => ({
      inputPath: job.path,
      speed: s.speed,
      preservePitch: s.preservePitch,
      outputDir: s.exportDir ?? null,
      jobIndex: index + 1,
      jobTotal: jobs.length,
    })),
  };
}

// Run start: flashes and run flags cleared, each job back to a clean "queued" at 0 %.
export function runStarted(s: AppState, jobs: QueueItem[]): AppState {
  const ids = new Set(jobs.map((j) => j.id));
  return {
    ...s,
    errorMessage: null,
    notice: null,
    technical: null,
    showDetails: false,
    lastOutputPath: null,
    cancelRequested: false,
    cancelling: false,
    processing: true,
    queue: s.queue.map((i) =>
      ids.has(i.id)
        ? { ...i, error: null, outputPath: null, progressPercent: 0, status: i.status === "failed" ? "queued" : i.status }
        : i,
    ),
  };
}

function updateItem(queue: QueueItem[], index: number, change: Partial<QueueItem>): QueueItem[] {
  return queue.map((item, i) => (i === index ? { ...item, ...change } : item));
}

const orElse = (text: string | null | undefined, fallback: string) => (text ? text : fallback);

export function applyProgress(s: AppState, e: Partial<ProcessProgress> | null | undefined): AppState {
  const path = e?.inputPath;
  if (!path) return s;
  const index = s.queue.findIndex((i) => i.path === path);
  if (index < 0) return s;
  const item = s.queue[index];
  switch (e.status) {
    case "starting":
    case "processing": {
      const change: Partial<QueueItem> = { status: "processing" };
      if (typeof e.percent === "number") change.progressPercent = e.percent;
      return { ...s, queue: updateItem(s.queue, index, change), selectedId: item.id };
    }
    case "completed":
      return { ...s, queue: updateItem(s.queue, index, { status: "completed", progressPercent: 100 }) };
    case "failed":
      return {
        ...s,
        queue: updateItem(s.queue, index, { status: "failed", error: orElse(e.message, FAILED_TEXT), progressPercent: null }),
      };
    case "cancelled":
      return {
        ...s,
        queue: updateItem(s.queue, index, {
          status: "cancelled",
          error: orElse(e.message, CANCELLED_TEXT),
          progressPercent: null,
        }),
      };
    default:
      return s;
  }
}

const FINISHED: ItemStatus[] = ["completed", "failed", "cancelled"];

// Each finished job, newest on top: the jobs of one run land in reverse job order.
export function recordHistory(s: AppState, jobs: QueueItem[], stamp: Stamp): AppState {
  let history = s.history;
  for (const job of jobs) {
    const item = s.queue.find((i) => i.id === job.id) ?? job;
    if (!FINISHED.includes(item.status)) continue;
    const entry: HistoryEntry = {
      id: stamp.nextId(),
      at: stamp.now,
      fileName: item.fileName,
      speed: s.speed,
      status: item.status as HistoryEntry["status"],
      outputPath: item.outputPath,
    };
    history = [entry, ...history];
  }
  return { ...s, history };
}

const runEnded = (s: AppState): AppState => ({ ...s, processing: false, cancelling: false });

export function batchResolved(s: AppState, result: BatchResult, jobs: QueueItem[], stamp: Stamp): AppState {
  let queue = s.queue;
  let { lastOutputPath, technical } = s;
  for (const r of result.items ?? []) {
    const index = queue.findIndex((i) => i.path === r.inputPath);
    if (index < 0) continue;
    if (r.ok && r.result) {
      queue = updateItem(queue, index, {
        status: "completed",
        outputPath: r.result.outputPath,
        error: null,
        progressPercent: 100,
      });
      lastOutputPath = r.result.outputPath;
      continue;
    }
    const e = normalizeError(r.error ?? "");
    if (e.code === "cancelled" || s.cancelRequested) {
      queue = updateItem(queue, index, { status: "cancelled", error: orElse(e.message, CANCELLED_TEXT), progressPercent: null });
    } else {
      queue = updateItem(queue, index, { status: "failed", error: orElse(e.message, FAILED_TEXT), progressPercent: null });
      if (e.technical) technical = e.technical;
    }
  }
  queue = queue.map((i) => (i.status === "queued" ? { ...i, status: "cancelled", error: REMAINING_TEXT } : i));
  let next = recordHistory({ ...s, queue, lastOutputPath, technical }, jobs, stamp);

  const c = countOf(next.queue, "completed");
  const f = countOf(next.queue, "failed");
  const x = countOf(next.queue, "cancelled");
  if (x > 0 && c === 0 && f === 0) {
    next = { ...next, errorMessage: CANCELLED_TEXT };
  } else {
    const mode = result.concurrency > 1 ? `parallel×${result.concurrency}` : "sequential";
    const reason = result.hardware?.reason ?? "";
    next = { ...next, notice: `Processing complete (${mode}): ${c} succeeded, ${f} failed, ${x} cancelled. ${reason}` };
  }
  return runEnded(next);
}

function countOf(queue: QueueItem[], status: ItemStatus): number {
  return queue.filter((i) => i.status === status).length;
}

export function batchRejected(s: AppState, rejection: unknown, jobs: QueueItem[], stamp: Stamp): AppState {
  const e = normalizeError(rejection);
  const unfinished = (i: QueueItem) => i.status === "queued" || i.status === "processing";
  let next: AppState;
  if (e.code === "cancelled" || s.cancelRequested) {
    next = {
      ...s,
      errorMessage: CANCELLED_TEXT,
      queue: s.queue.map((i) => (unfinished(i) ? { ...i, status: "cancelled", error: CANCELLED_TEXT } : i)),
    };
  } else {
    next = {
      ...s,
      errorMessage: e.message,
      technical: e.technical,
      queue: s.queue.map((i) => (unfinished(i) ? { ...i, status: "failed", error: e.message } : i)),
    };
  }
  return runEnded(recordHistory(next, jobs, stamp));
}

// -- Cancel ---------------------------------------------------------------------------------------

export const cancelStarted = (s: AppState): AppState => ({ ...s, cancelling: true, cancelRequested: true });

// The run's results still count as cancelled; Cancel can be pressed again.
export const cancelRejected = (s: AppState, rejection: unknown): AppState => ({
  ...showFailure(s, rejection),
  cancelling: false,
});
