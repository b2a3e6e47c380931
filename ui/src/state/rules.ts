// Rules that several parts of the page share: speeds, error records and item ids.

// The speeds an export accepts, bounds included. The backend checks the same bounds again.
export const MIN_SPEED = 0.25;
export const MAX_SPEED = 4;

export function isValidSpeed(x: unknown): x is number {
  return typeof x === "number" && Number.isFinite(x) && x >= MIN_SPEED && x <= MAX_SPEED;
}

// Four decimals, a half rounding up. Shifting through the decimal text keeps 1.00005 from
// becoming 1.0000 through binary error.
export function roundSpeed(x: number): number {
  const shifted = Math.round(Number(`${x}e4`));
  return Number(`${shifted}e-4`);
}

// The speed's input form: 1.23456 -> "1.2346", 2 -> "2".
export function speedInputText(x: number): string {
  return String(roundSpeed(x));
}

export function formatSpeed(x: number): string {
  return `${speedInputText(x)}x`;
}

export interface NormalizedError {
  message: string;
  technical: string | null;
  code: string | null;
}

function nonEmptyText(v: unknown): string | null {
  if (v === null || v === undefined) return null;
  const s = String(v);
  return s === "" ? null : s;
}

// A rejection is a CommandError record or the shell's plain text.
export function normalizeError(value: unknown): NormalizedError {
  if (value !== null && typeof value === "object" && "message" in value) {
    const r = value as { message: unknown; technical?: unknown; code?: unknown };
    return {
      message: r.message === null || r.message === undefined ? "" : String(r.message),
      technical: nonEmptyText(r.technical),
      code: nonEmptyText(r.code),
    };
  }
  return { message: String(value), technical: null, code: null };
}

// One counter for the page: queue items and history entries draw from it alike.
let itemCounter = 0;
export function nextItemId(now: number = Date.now()): string {
  itemCounter += 1;
  return `job-${Math.floor(now)}-${itemCounter}`;
}
