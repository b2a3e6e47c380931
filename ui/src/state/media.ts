// Which files the page accepts and how it names them.

export const SUPPORTED_EXTENSIONS = ["mp4", "m4v", "mov", "mkv", "webm", "avi"] as const;

// The list as the user reads it, in the same order.
export const SUPPORTED_LIST = "MP4, M4V, MOV, MKV, WebM, AVI";

export const UNSUPPORTED_TEXT = `Only ${SUPPORTED_LIST} files are supported in this version.`;

// The text after the last ".", lower-cased; empty without a ".".
export function fileExtension(path: string): string {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? "" : path.slice(dot + 1).toLowerCase();
}

export function isSupportedVideo(path: string): boolean {
  if (!path.includes(".")) return false;
  return (SUPPORTED_EXTENSIONS as readonly string[]).includes(fileExtension(path));
}

// The web view plays these itself; mkv and avi get a box with their container instead.
export function canPreview(path: string): boolean {
  const p = path.toLowerCase();
  return [".mp4", ".m4v", ".webm", ".mov"].some((ext) => p.endsWith(ext));
}

// The last piece after any "/" or "\"; the whole path when that piece is empty.
export function baseName(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? "";
  return last === "" ? path : last;
}
