// Log forwarding: every backend log record ("log://log") is written to the page console at its level.
import { invoke, listen } from "./core";
import type { UnlistenFn } from "./events";

export interface LogRecord {
  message: string;
  level: number; // 1 Trace, 2 Debug, 3 Info, 4 Warn, 5 Error
}

type ConsoleLike = Pick<Console, "debug" | "info" | "warn" | "error" | "log">;

export function writeLogRecord(record: LogRecord, out: ConsoleLike = console): void {
  const text = typeof record?.message === "string" ? record.message : String(record?.message ?? "");
  switch (record?.level) {
    case 1:
    case 2:
      out.debug(text);
      break;
    case 3:
      out.info(text);
      break;
    case 4:
      out.warn(text);
      break;
    case 5:
      out.error(text);
      break;
    default:
      out.log(text);
  }
}

export function attachConsole(out: ConsoleLike = console): Promise<UnlistenFn> {
  return listen<LogRecord>("log://log", (e) => writeLogRecord(e.payload, out));
}

// Sends a page record to the backend log.
export async function logToBackend(level: number, message: string): Promise<void> {
  await invoke("plugin:log|log", { level, message });
}
