// How the queue rows and the history write numbers.

const DASH = "—";

function isNumber(v: number | null | undefined): v is number {
  return typeof v === "number" && !Number.isNaN(v);
}

// Whole minutes and two-digit seconds; an hour stays 60 minutes.
export function formatDuration(seconds: number | null | undefined): string {
  if (!isNumber(seconds)) return DASH;
  const total = Math.max(0, Math.round(seconds));
  const minutes = Math.floor(total / 60);
  return `${minutes}:${String(total % 60).padStart(2, "0")}`;
}

export function formatResolution(width: number | null | undefined, height: number | null | undefined): string {
  if (width === null || width === undefined || height === null || height === undefined) return DASH;
  return `${width}×${height}`;
}

export function formatFrameRate(rate: number | null | undefined): string {
  if (!isNumber(rate)) return DASH;
  return `${rate.toFixed(2)} fps`;
}

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

export function formatBytes(n: number): string {
  if (n < KB) return `${n} B`;
  if (n < MB) return `${(n / KB).toFixed(1)} KB`;
  if (n < GB) return `${(n / MB).toFixed(1)} MB`;
  return `${(n / GB).toFixed(2)} GB`;
}

// Hour and two-digit minute in the user's locale; empty when the time cannot be written.
export function formatTime(at: number, locale?: string): string {
  try {
    const date = new Date(at);
    if (Number.isNaN(date.getTime())) return "";
    return date.toLocaleTimeString(locale, { hour: "numeric", minute: "2-digit" });
  } catch {
    return "";
  }
}

// The history keeps the speed as recorded: the shortest form that reads back the same number.
export function formatRecordedSpeed(speed: number): string {
  return `${String(speed)}x`;
}
