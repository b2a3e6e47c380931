// The two ways the page reaches the backend. In the window, a script message handler carries calls
// out and the shell calls window.__VK__ to answer them and to deliver events. In a browser (the
// devserver), calls are HTTP POSTs and events arrive as a Server-Sent Events stream read with
// fetch(), since EventSource cannot send the token header.
import { SseParser } from "./sse";

export type EventSink = (name: string, payload: unknown) => void;

export interface Bridge {
  readonly kind: "window" | "http";
  // Resolves with the answer; rejects with a CommandError record or a plain text.
  call(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // Routes backend events to the sink. Resolves once events emitted from now on will arrive.
  startEvents(sink: EventSink): Promise<void>;
  // An address from which the page can load a local file.
  assetUrl(path: string): string;
}

// ---- window -------------------------------------------------------------------------------

export interface VkReceiver {
  // `load` is the token of the page load that made the call.
  resolve(id: number, ok: boolean, value: unknown, load: string): void;
  event(name: string, payload: unknown): void;
}

export interface WindowHost {
  webkit?: { messageHandlers?: { vk?: { postMessage(message: string): void } } };
  __VK__?: Partial<VkReceiver>;
}

export function hasWindowBridge(host: WindowHost): boolean {
  return typeof host.webkit?.messageHandlers?.vk?.postMessage === "function";
}

// A token for one page load: call ids start again at 1 after a reload, while the backend may still
// answer calls of the page before it.
export function newLoadToken(): string {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export function createWindowBridge(host: WindowHost, load: string = newLoadToken()): Bridge {
  const handler = host.webkit?.messageHandlers?.vk;
  if (!handler) throw new Error("the window bridge is not present");
  const pending = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  let nextId = 1;
  let sink: EventSink | null = null;

  const receiver: VkReceiver = {
    resolve(id, ok, value, from) {
      if (from !== load) return; // an answer to a call of an earlier page load
      const waiter = pending.get(id);
      if (!waiter) return; // answered already, or never asked: nothing waits for it
      pending.delete(id);
      if (ok) waiter.resolve(value);
      else waiter.reject(value);
    },
    event(name, payload) {
      sink?.(name, payload);
    },
  };
  // The shell may have put its own object there first; keep it and add the two entry points.
  host.__VK__ = Object.assign(host.__VK__ ?? {}, receiver);

  return {
    kind: "window",
    call(cmd, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          // The arguments travel as a text of their own inside a flat envelope, so the backend can
          // refuse them as this call's error whatever they hold.
          handler.postMessage(JSON.stringify({ id, load, cmd, args: JSON.stringify(args ?? {}) }));
        } catch (e) {
          pending.delete(id);
          reject(e instanceof Error ? e.message : String(e));
        }
      });
    },
    startEvents(s) {
      sink = s;
      return Promise.resolve();
    },
    assetUrl(path) {
      return "vk-asset://localhost/" + encodeURIComponent(path);
    },
  };
}

// ---- browser over HTTP ----------------------------------------------------------------------

export interface HttpBridgeOptions {
  base: string; // origin of the devserver, e.g. "http://127.0.0.1:5173"
  token: string;
  fetch?: typeof fetch;
  retryMs?: number; // pause before the event stream is opened again after it ends
}

// The token the devserver gave, from the page address's query (?token=…).
export function tokenFromSearch(search: string): string {
  return new URLSearchParams(search).get("token") ?? "";
}

export interface HttpBridge extends Bridge {
  // Ends the event stream for good (tests, page unload).
  close(): void;
}

export function createHttpBridge(options: HttpBridgeOptions): HttpBridge {
  const doFetch = options.fetch ?? globalThis.fetch.bind(globalThis);
  const retryMs = options.retryMs ?? 1000;
  const headers = { "X-VK-Token": options.token };
  let sink: EventSink | null = null;
  const abort = new AbortController();

  async function call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    let response: Response;
    try {
      response = await doFetch(`${options.base}/invoke/${encodeURIComponent(cmd)}`, {
        method: "POST",
        headers: { ...headers, "Content-Type": "application/json" },
        body: JSON.stringify(args ?? {}),
      });
    } catch (e) {
      throw `${cmd}: the backend could not be reached (${e instanceof Error ? e.message : String(e)})`;
    }
    const text = await response.text();
    if (!response.ok) throw `${cmd}: HTTP ${response.status}${text ? ` ${text}` : ""}`;
    let reply: { ok?: unknown; value?: unknown; error?: unknown };
    try {
      reply = JSON.parse(text);
    } catch {
      throw `${cmd}: the backend answered something that is not JSON`;
    }
    if (reply.ok === true) return reply.value ?? null;
    throw reply.error ?? `${cmd} failed`;
  }

  // One connection: resolves `connected` when the server has accepted the stream, then reads
  // until it ends.
  async function stream(connected: () => void): Promise<void> {
    const response = await doFetch(`${options.base}/events`, { headers, signal: abort.signal });
    if (!response.ok || !response.body) throw new Error(`events: HTTP ${response.status}`);
    connected();
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    const parser = new SseParser();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      for (const frame of parser.push(decoder.decode(value, { stream: true }))) deliver(frame.event, frame.data);
    }
  }

  function deliver(name: string, data: string) {
    let payload: unknown = data;
    try {
      payload = JSON.parse(data);
    } catch {
      // not JSON: hand the text over as it came
    }
    sink?.(name, payload);
  }

  // One loop for the life of the page keeps the stream open, reconnecting after it ends.
  // Callers of startEvents wait for the current attempt: connected, or failed before it was.
  let connected = false;
  let looping = false;
  let waiters: { resolve(): void; reject(e: unknown): void }[] = [];
  const settle = (error?: unknown) => {
    const list = waiters;
    waiters = [];
    for (const w of list) {
      if (error === undefined) w.resolve();
      else w.reject(error);
    }
  };

  async function loop() {
    while (!abort.signal.aborted) {
      try {
        await stream(() => {
          connected = true;
          settle();
        });
      } catch (e) {
        if (!connected && !abort.signal.aborted) settle(e instanceof Error ? e.message : String(e));
      }
      connected = false;
      if (abort.signal.aborted) break;
      await new Promise((r) => setTimeout(r, retryMs));
    }
    settle("events: the stream was closed");
  }

  return {
    kind: "http",
    call,
    startEvents(s) {
      sink = s;
      if (connected) return Promise.resolve();
      const ready = new Promise<void>((resolve, reject) => waiters.push({ resolve, reject }));
      if (!looping) {
        looping = true;
        void loop();
      }
      return ready;
    },
    assetUrl(path) {
      // A <video src> cannot send the header: the devserver takes the token from the address.
      return `${options.base}/asset/${encodeURIComponent(path)}?token=${encodeURIComponent(options.token)}`;
    },
    close() {
      abort.abort();
    },
  };
}
