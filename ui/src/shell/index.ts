// The page's way to the backend and the shell's services, the same in the window and in a browser.
export { invoke, listen, once, convertFileSrc, bridge, useBridge } from "./core";
export type { ShellEvent, EventHandler, UnlistenFn } from "./events";
export * as dialog from "./dialog";
export * as opener from "./opener";
export * as process from "./process";
export { onDragDropEvent, type DragDropEvent } from "./dragdrop";
export { attachConsole, logToBackend, type LogRecord } from "./log";
