// Values that always follow from the state; components compute them instead of storing them.
import type { Preset } from "./records";
import { isValidSpeed } from "./rules";
import type { AppState, QueueItem } from "./state";

function countStatus(queue: QueueItem[], ...statuses: QueueItem["status"][]): number {
  return queue.filter((i) => statuses.includes(i.status)).length;
}

export const readyCount = (s: AppState) => countStatus(s.queue, "queued", "failed");
export const doneCount = (s: AppState) => countStatus(s.queue, "completed");
export const failedCount = (s: AppState) => countStatus(s.queue, "failed");
export const cancelledCount = (s: AppState) => countStatus(s.queue, "cancelled");

export function canProcess(s: AppState): boolean {
  return (
    s.queue.length > 0 &&
    s.toolsStatus !== null &&
    s.toolsStatus.ready === true &&
    !s.importing &&
    !s.processing &&
    isValidSpeed(s.speed) &&
    readyCount(s) > 0
  );
}

// Math.round rounds a half up, as the percentages want.
function percentOf(value: number): number {
  return Math.min(100, Math.round(value));
}

export function overallPercent(s: AppState): number {
  if (s.queue.length === 0) return 0;
  let sum = 0;
  for (const item of s.queue) {
    if (item.status === "completed" || item.status === "failed" || item.status === "cancelled") sum += 100;
    else if (item.status === "processing") sum += item.progressPercent ?? 0;
  }
  return percentOf(sum / s.queue.length);
}

export function selectedPreset(s: AppState): Preset | null {
  return s.presets.find((p) => p.id === s.selectedPresetId) ?? null;
}

export function canDeletePreset(s: AppState): boolean {
  const p = selectedPreset(s);
  return p !== null && p.kind === "custom" && !s.processing;
}

export function downloadPercent(s: AppState): number | null {
  if (s.contentLength === null || !(s.contentLength > 0)) return null;
  return percentOf((s.downloaded / s.contentLength) * 100);
}

export function showUpdateBanner(s: AppState): boolean {
  return s.update !== null && !s.updateDismissed && !s.installing;
}

export function exportDirLabel(s: AppState): string {
  return s.exportDir ?? "Next to each source file";
}

// The drop zone's line about the media tools, when they are known and not ready.
export function toolsStatusLine(s: AppState): string | null {
  const tools = s.toolsStatus;
  if (!tools || tools.ready) return null;
  return tools.ffmpeg.present && tools.ffprobe.present
    ? "Media tools failed to start. Reinstall VolaKesti."
    : "Install FFmpeg and FFprobe sidecars before import works.";
}

export function badgeText(item: QueueItem): string {
  if (item.status === "processing" && item.progressPercent !== null) return `${Math.round(item.progressPercent)}%`;
  return item.status === "queued" ? "Ready" : item.status;
}

// The queue card's foot: the count, the outcomes once there are any, the run's percent.
export function footText(s: AppState): string {
  const n = s.queue.length;
  let text = `Total ${n} file${n === 1 ? "" : "s"}`;
  const done = doneCount(s);
  const failed = failedCount(s);
  const cancelled = cancelledCount(s);
  if (done > 0 || failed > 0 || cancelled > 0) {
    text += ` · ${done} done · ${failed} failed · ${cancelled} cancelled`;
  }
  if (s.processing) text += ` · ${overallPercent(s)}%`;
  return text;
}
