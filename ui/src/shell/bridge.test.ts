import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createHttpBridge, createWindowBridge, tokenFromSearch, type HttpBridge, type WindowHost } from "./bridge";

// A real loopback server standing in for the devserver's HTTP side.
interface Seen {
  method: string;
  url: string;
  token: string | undefined;
  contentType: string | undefined;
  body: string;
}

let server: Server;
let base: string;
let seen: Seen[];
let handle: (req: IncomingMessage, res: ServerResponse, body: string) => void;
let bridges: HttpBridge[];

beforeEach(async () => {
  seen = [];
  bridges = [];
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      seen.push({
        method: req.method ?? "",
        url: req.url ?? "",
        token: req.headers["x-vk-token"] as string | undefined,
        contentType: req.headers["content-type"],
        body,
      });
      handle(req, res, body);
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterEach(async () => {
  for (const b of bridges) b.close();
  server.closeAllConnections();
  await new Promise((r) => server.close(r));
});

function httpBridge(token = "t0ken") {
  const b = createHttpBridge({ base, token, retryMs: 20 });
  bridges.push(b);
  return b;
}

function reply(res: ServerResponse, status: number, body: string) {
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(body);
}

describe("HTTP bridge calls", () => {
  it("posts the arguments to /invoke/<encoded command> with the token", async () => {
    handle = (_req, res) => reply(res, 200, '{"ok":true,"value":"/tmp/a.mp4"}');
    const value = await httpBridge().call("plugin:dialog|open", { options: { multiple: false } });
    expect(value).toBe("/tmp/a.mp4");
    expect(seen).toEqual([
      {
        method: "POST",
        url: "/invoke/plugin%3Adialog%7Copen",
        token: "t0ken",
        contentType: "application/json",
        body: '{"options":{"multiple":false}}',
      },
    ]);
  });

  it.each([
    ["a CommandError record", 200, '{"ok":false,"error":{"code":"E","message":"bad","technical":null}}', { code: "E", message: "bad", technical: null }],
    ["a plain text", 200, '{"ok":false,"error":"plugin:window|set_title not allowed by the permission list"}', "plugin:window|set_title not allowed by the permission list"],
    ["an HTTP refusal", 403, "forbidden", "get_app_status: HTTP 403 forbidden"],
    ["a body that is not JSON", 200, "<html>", "get_app_status: the backend answered something that is not JSON"],
  ])("rejects with %s", async (_, status, body, rejection) => {
    handle = (_req, res) => reply(res, status as number, body as string);
    await expect(httpBridge().call("get_app_status", {})).rejects.toEqual(rejection);
  });

  it("answers null for a value-less success", async () => {
    handle = (_req, res) => reply(res, 200, '{"ok":true,"value":null}');
    await expect(httpBridge().call("plugin:opener|open_url", { url: "https://x.test" })).resolves.toBeNull();
  });

  it("puts the token in local-file addresses, after a path that keeps every character", () => {
    const url = new URL(httpBridge("t/0 k&n").assetUrl("/home/u/My Videos/#1 ä?.mp4"));
    expect(url.origin).toBe(base);
    expect(decodeURIComponent(url.pathname.slice("/asset/".length))).toBe("/home/u/My Videos/#1 ä?.mp4");
    expect([...url.searchParams]).toEqual([["token", "t/0 k&n"]]);
    expect(url.hash).toBe("");
  });

  it("takes the token from the page address", () => {
    expect(tokenFromSearch("?token=abc123&x=1")).toBe("abc123");
    expect(tokenFromSearch("")).toBe("");
  });
});

describe("HTTP bridge events", () => {
  it("delivers frames written in pieces, once connected", async () => {
    let stream: ServerResponse | null = null;
    handle = (_req, res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write(": keep-alive\n\n");
      stream = res;
    };
    const got: [string, unknown][] = [];
    const b = httpBridge();
    await b.startEvents((name, payload) => got.push([name, payload]));
    expect(seen[0]).toMatchObject({ method: "GET", url: "/events", token: "t0ken" });
    stream!.write('event: log://log\ndata: {"message":"[x] hi",');
    stream!.write('"level":3}\n\nevent: vk://drag-leave\ndata: null\n\n');
    await expect.poll(() => got.length).toBe(2);
    expect(got).toEqual([
      ["log://log", { message: "[x] hi", level: 3 }],
      ["vk://drag-leave", null],
    ]);
  });

  it("opens the stream again after the server ends it", async () => {
    let connections = 0;
    handle = (_req, res) => {
      connections++;
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.end(`event: n\ndata: ${connections}\n\n`);
    };
    const got: unknown[] = [];
    await httpBridge().startEvents((_, payload) => got.push(payload));
    await expect.poll(() => got.length).toBeGreaterThanOrEqual(2);
    expect(got.slice(0, 2)).toEqual([1, 2]);
  });

  it("reports a refused stream to the caller", async () => {
    handle = (_req, res) => reply(res, 403, "forbidden");
    await expect(httpBridge("wrong").startEvents(() => {})).rejects.toBe("events: HTTP 403");
  });
});

describe("window bridge", () => {
  // The window's side as the page sees it: each posted envelope with its arguments read back, and
  // answers given with the token of the load that made the call.
  function host() {
    const posted: { id: number; load: string; cmd: string; args: unknown }[] = [];
    const h: WindowHost & { __VK__?: any } = {
      webkit: {
        messageHandlers: {
          vk: {
            postMessage: (m: string) => {
              const envelope = JSON.parse(m);
              posted.push({ ...envelope, args: JSON.parse(envelope.args) });
            },
          },
        },
      },
    };
    const answer = (n: number, ok: boolean, value: unknown) => h.__VK__.resolve(posted[n].id, ok, value, posted[n].load);
    return { h, posted, answer };
  }

  it("matches answers to calls by id, in any order", async () => {
    const { h, posted, answer } = host();
    const b = createWindowBridge(h);
    const first = b.call("get_app_status", {});
    const second = b.call("plugin:dialog|save", { options: { defaultPath: "out.zip" } });
    expect(posted.map((p) => p.cmd)).toEqual(["get_app_status", "plugin:dialog|save"]);
    expect(posted[1].args).toEqual({ options: { defaultPath: "out.zip" } });
    expect(posted[0].id).not.toBe(posted[1].id);
    answer(1, false, "cancelled by test");
    answer(0, true, { name: "VolaKesti", version: "1.0.0", backendOk: true });
    await expect(second).rejects.toBe("cancelled by test");
    await expect(first).resolves.toEqual({ name: "VolaKesti", version: "1.0.0", backendOk: true });
  });

  it("ignores a second answer and an answer nobody asked for", async () => {
    const { h, posted, answer } = host();
    const b = createWindowBridge(h);
    const call = b.call("cancel_processing", {});
    h.__VK__.resolve(999, true, "stray", posted[0].load);
    answer(0, true, false);
    answer(0, true, true);
    await expect(call).resolves.toBe(false);
  });

  it("drops an answer meant for the page before a reload", async () => {
    const { h, posted, answer } = host();
    void createWindowBridge(h).call("process_batch", { request: [] }); // the export in flight
    const fresh = createWindowBridge(h).call("get_settings", {}); // the reloaded page: ids start again
    expect(posted[1].id).toBe(posted[0].id);
    expect(posted[1].load).not.toBe(posted[0].load);
    let settled = false;
    fresh.then(
      () => (settled = true),
      () => (settled = true),
    );
    answer(0, false, { code: "CANCELLED" });
    await Promise.resolve();
    expect(settled).toBe(false);
    answer(1, true, { exportDir: null });
    await expect(fresh).resolves.toEqual({ exportDir: null });
  });

  it("keeps what the shell put on window.__VK__ and routes events to the sink", async () => {
    const { h } = host();
    const marker = () => "shell";
    h.__VK__ = { marker };
    const b = createWindowBridge(h);
    const got: [string, unknown][] = [];
    await b.startEvents((name, payload) => got.push([name, payload]));
    h.__VK__.event("vk://drag-drop", { paths: ["/a b.mp4"], position: { x: 1, y: 2 } });
    expect(h.__VK__.marker).toBe(marker);
    expect(got).toEqual([["vk://drag-drop", { paths: ["/a b.mp4"], position: { x: 1, y: 2 } }]]);
  });

  it("makes local-file addresses that keep every path character", () => {
    const { h } = host();
    const url = createWindowBridge(h).assetUrl("/home/u/My Videos/#1 ä?.mp4");
    expect(url.startsWith("vk-asset://localhost/")).toBe(true);
    expect(decodeURIComponent(url.slice("vk-asset://localhost/".length))).toBe("/home/u/My Videos/#1 ä?.mp4");
    expect(new URL(url).hash).toBe("");
    expect(new URL(url).search).toBe("");
  });
});
