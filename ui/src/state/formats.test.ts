import { describe, expect, it } from "vitest";
import { formatBytes, formatDuration, formatFrameRate, formatRecordedSpeed, formatResolution, formatTime } from "./formats";
import { baseName, canPreview, fileExtension, isSupportedVideo } from "./media";
import { formatSpeed, speedInputText } from "./rules";

describe("number forms of the queue and the history", () => {
  it.each([
    [0.5, "0.5x"],
    [2, "2x"],
    [1.23456, "1.2346x"],
    [1.00005, "1.0001x"],
    [0.25, "0.25x"],
    [4, "4x"],
  ])("formatSpeed(%s) = %s", (x, text) => expect(formatSpeed(x)).toBe(text));

  it("writes the speed's input form without the x", () => {
    expect(speedInputText(1.23456)).toBe("1.2346");
    expect(speedInputText(1.5)).toBe("1.5");
  });

  it.each([
    [3605, "60:05"],
    [59.4, "0:59"],
    [59.5, "1:00"],
    [0, "0:00"],
    [-3, "0:00"],
    [null, "—"],
    [Number.NaN, "—"],
  ])("formatDuration(%s) = %s", (s, text) => expect(formatDuration(s)).toBe(text));

  it.each([
    [1920, 1080, "1920×1080"],
    [null, 1080, "—"],
    [641, null, "—"],
  ])("formatResolution(%s, %s) = %s", (w, h, text) => expect(formatResolution(w, h)).toBe(text));

  it.each([
    [29.97002997, "29.97 fps"],
    [25, "25.00 fps"],
    [null, "—"],
    [Number.NaN, "—"],
  ])("formatFrameRate(%s) = %s", (r, text) => expect(formatFrameRate(r)).toBe(text));

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [1024 * 1024, "1.0 MB"],
    [1024 ** 3 - 1, "1024.0 MB"],
    [1024 ** 3, "1.00 GB"],
    [5.5 * 1024 ** 3, "5.50 GB"],
  ])("formatBytes(%s) = %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it("keeps the recorded speed unrounded in the history", () => {
    expect(formatRecordedSpeed(1.23456)).toBe("1.23456x");
    expect(formatRecordedSpeed(1.25)).toBe("1.25x");
    expect(formatRecordedSpeed(2)).toBe("2x");
  });

  it("writes the time with hour and two-digit minute, and nothing for a time that does not exist", () => {
    const at = new Date(2026, 0, 2, 9, 5, 42).getTime();
    expect(formatTime(at, "en-GB")).toBe("9:05");
    expect(formatTime(at, "en-US")).toMatch(/^9:05\sAM$/);
    expect(formatTime(Number.NaN)).toBe("");
  });
});

describe("file names", () => {
  it.each([
    ["/videos/talk.mp4", true],
    ["/videos/TALK.MP4", true],
    ["C:\\clips\\Ünïcode 動画.WebM", true],
    ["/videos/a.m4v", true],
    ["/videos/a.avi", true],
    ["/videos/a.mkv", true],
    ["/videos/a.mov", true],
    ["/videos/notes.txt", false],
    ["/videos/mp4", false],
    ["/videos.mp4/clip", false],
    ["/videos/clip.mp4.part", false],
  ])("isSupportedVideo(%s) = %s", (path, ok) => expect(isSupportedVideo(path)).toBe(ok));

  it.each([
    ["/v/a.MP4", true],
    ["/v/a.m4v", true],
    ["/v/a.webm", true],
    ["/v/a.Mov", true],
    ["/v/a.mkv", false],
    ["/v/a.avi", false],
  ])("canPreview(%s) = %s", (path, ok) => expect(canPreview(path)).toBe(ok));

  it.each([
    ["/v/a.MKV", "mkv"],
    ["/v/noext", ""],
    ["/v/a.b.Avi", "avi"],
  ])("fileExtension(%s) = %s", (path, ext) => expect(fileExtension(path)).toBe(ext));

  it.each([
    ["/home/ö/my clip.mp4", "my clip.mp4"],
    ["C:\\Users\\李\\动画.mkv", "动画.mkv"],
    ["/home/x/", "/home/x/"],
    ["plain.mp4", "plain.mp4"],
  ])("baseName(%s) = %s", (path, name) => expect(baseName(path)).toBe(name));
});
