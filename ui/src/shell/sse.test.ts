import { describe, expect, it } from "vitest";
import { SseParser } from "./sse";

// Every way the devserver's stream may be cut into network chunks must give the same frames.
describe("SseParser", () => {
  const stream =
    "event: process-progress\ndata: {\"percent\":12.5}\n\n" +
    ": keep-alive\n\n" +
    "event: log://log\ndata: {\"message\":\"a: b\",\"level\":3}\n\n" +
    "data: first\ndata: second\n\n";
  const expected = [
    { event: "process-progress", data: '{"percent":12.5}' },
    { event: "log://log", data: '{"message":"a: b","level":3}' },
    { event: "message", data: "first\nsecond" },
  ];

  const chunkings: [string, (s: string) => string[]][] = [
    ["whole", (s) => [s]],
    ["one character at a time", (s) => [...s]],
    ["seven characters at a time", (s) => s.match(/[\s\S]{1,7}/g) ?? []],
    ["CRLF line ends split between chunks", (s) => s.replace(/\n/g, "\r\n").split(/(?<=\r)/)],
    ["CR line ends", (s) => [s.replace(/\n/g, "\r")]],
  ];

  it.each(chunkings)("parses a stream delivered %s", (_, split) => {
    const parser = new SseParser();
    const frames = split(stream).flatMap((c) => parser.push(c));
    expect(frames).toEqual(expected);
  });

  it("keeps an unfinished frame until its blank line arrives", () => {
    const parser = new SseParser();
    expect(parser.push("event: a\ndata: 1\n")).toEqual([]);
    expect(parser.push("\n")).toEqual([{ event: "a", data: "1" }]);
  });

  it("does not carry an event name into the next frame", () => {
    const parser = new SseParser();
    expect(parser.push("event: a\n\ndata: 2\n\n")).toEqual([{ event: "message", data: "2" }]);
  });
});
