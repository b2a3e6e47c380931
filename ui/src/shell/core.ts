// Command calls and event listening over whichever bridge the page runs on.
import { type Bridge, createHttpBridge, createWindowBridge, hasWindowBridge, tokenFromSearch, type WindowHost } from "./bridge";
import { type EventHandler, ListenerRegistry, type UnlistenFn } from "./events";

let current: Bridge | null = null;
const registry = new ListenerRegistry();

function detect(): Bridge {
  const host = globalThis as unknown as WindowHost;
  const b = hasWindowBridge(host)
    ? createWindowBridge(host)
    : createHttpBridge({ base: globalThis.location.origin, token: tokenFromSearch(globalThis.location.search) });
  reportPolicyViolations(b);
  return b;
}

// What the content-security policy blocks goes to the backend log, where it shows in the window
// as much as in a browser.
function reportPolicyViolations(b: Bridge): void {
  globalThis.document?.addEventListener("securitypolicyviolation", (e) => {
    const message = `the content-security policy blocked ${e.effectiveDirective} ${e.blockedURI}`;
    b.call("plugin:log|log", { level: 4, message }).catch(() => {
      // nowhere left to report it
    });
  });
}

export function bridge(): Bridge {
  if (!current) current = detect();
  return current;
}

// Puts a chosen bridge in place (tests; a page embedding that knows better).
export function useBridge(b: Bridge | null): void {
  current = b;
}

// Calls a command of the backend or a shell service ("plugin:<service>|<command>").
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().call(cmd, args) as Promise<T>;
}

// Registers a handler for a backend event. The handler is in place before the backend confirms,
// so nothing emitted after the promise resolves is missed.
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const b = bridge();
  await b.startEvents((name, payload) => registry.dispatch(name, payload));
  const id = registry.add(event, handler);
  let eventId: unknown;
  try {
    eventId = await b.call("plugin:event|listen", { event });
  } catch (e) {
    registry.remove(event, id);
    throw e;
  }
  let released = false;
  return () => {
    if (released) return;
    released = true;
    registry.remove(event, id);
    b.call("plugin:event|unlisten", { event, eventId }).catch(() => {
      // The backend keeps no handler of ours: a failed release has nothing left to undo.
    });
  };
}

// Calls the handler for the first event of the name only.
export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | null = null;
  let fired = false;
  unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    handler(e);
  });
  if (fired) unlisten(); // it came before the backend confirmed
  return unlisten;
}

// The address from which the page can load a local file (video thumbnails).
export function convertFileSrc(path: string): string {
  return bridge().assetUrl(path);
}
