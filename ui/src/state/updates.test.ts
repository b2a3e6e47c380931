import { describe, expect, it } from "vitest";
import type { UpdateInfo } from "./records";
import { initialState, type AppState } from "./state";
import {
  checkAnswered,
  checkFailed,
  checkStarted,
  downloadFinished,
  downloadProgress,
  installFailed,
  installStarted,
} from "./updates";
import { downloadPercent, showUpdateBanner } from "./derived";

const info: UpdateInfo = { version: "1.0.1", currentVersion: "1.0.0", notes: "Faster\nexports", date: null };
const state = (over: Partial<AppState> = {}): AppState => ({ ...initialState(), ...over });
const err = (message: string) => ({ message, technical: null, code: null });

describe("downloadPercent", () => {
  it.each([
    [0, null, null],
    [500, 0, null],
    [0, 1000, 0],
    [5, 1000, 1], // 0.5 rounds up
    [4, 1000, 0],
    [999, 1000, 100],
    [1000, 1000, 100],
    [2500, 1000, 100],
  ])("%i of %s bytes is %s", (downloaded, contentLength, expected) => {
    expect(downloadPercent(state({ downloaded, contentLength }))).toBe(expected);
  });
});

describe("showUpdateBanner", () => {
  it.each([
    [null, false, false, false],
    [info, false, false, true],
    [info, true, false, false],
    [info, false, true, false],
  ])("update %j, dismissed %s, installing %s: %s", (update, updateDismissed, installing, expected) => {
    expect(showUpdateBanner(state({ update, updateDismissed, installing }))).toBe(expected);
  });
});

describe("a check's answer", () => {
  it.each([
    // before, answer, manual → update, dismissed, message
    ["a find shows the banner again after Later", state({ updateDismissed: true }), info, false, info, false, null],
    ["a manual find names the version", state({ updateDismissed: true }), info, true, info, false, "Version 1.0.1 is available."],
    ["null after a find removes the update", state({ update: info }), null, false, null, false, null],
    ["a manual null says so", state({ update: info, updateDismissed: true }), null, true, null, true, "You have the latest version."],
    ["a launch check keeps the last manual line", state({ updateMessage: "You have the latest version." }), info, false, info, false, "You have the latest version."],
  ])("%s", (_, before, answer, manual, update, dismissed, message) => {
    const s = checkAnswered(checkStarted(before, manual), answer, manual);
    expect([s.update, s.updateDismissed, s.updateMessage, s.checkingUpdate]).toEqual([update, dismissed, message, false]);
  });

  it.each([
    // manual, message of the failure → update error, update message
    [true, "error sending request", "error sending request", null],
    [true, "", "Could not check for updates. Try again later.", null],
    [false, "error sending request", null, "Version 1.0.1 is available."],
  ])("a failed check (manual %s, %j) keeps the update and shows %j", (manual, message, updateError, updateMessage) => {
    const before = state({ update: info, updateMessage: "Version 1.0.1 is available.", updateError: "old" });
    const s = checkFailed(checkStarted(before, manual), err(message), manual);
    expect([s.update, s.updateError, s.updateMessage, s.checkingUpdate]).toEqual([info, updateError, updateMessage, false]);
  });
});

describe("the installation", () => {
  it("starts its download over and hides the update banner", () => {
    const s = installStarted(state({ update: info, updateError: "x", downloaded: 900, contentLength: 1000 }));
    expect([s.installing, s.updateError, s.downloaded, s.contentLength, showUpdateBanner(s)]).toEqual([true, null, 0, null, false]);
  });

  it("shows a failure and allows another try", () => {
    const s = installFailed(installStarted(state({ update: info })), err(""));
    expect([s.installing, s.updateError, showUpdateBanner(s)]).toEqual([false, "Could not install the update. Try again later.", true]);
  });

  it.each([
    // progress payload → downloaded after the finished event
    [{ downloaded: 700, contentLength: 1000 }, 1000],
    [{ downloaded: 700, contentLength: null }, 700],
    [{ downloaded: 700, contentLength: 0 }, 700],
  ])("the finished event after %j leaves %i downloaded", (payload, downloaded) => {
    expect(downloadFinished(downloadProgress(installStarted(state()), payload)).downloaded).toBe(downloaded);
  });
});
