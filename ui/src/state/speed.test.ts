import { describe, expect, it } from "vitest";
import type { Preset } from "./records";
import { canDeletePreset } from "./derived";
import {
  applyPreset,
  chooseChip,
  choosePresetId,
  customSpeedInput,
  customSpeedRejected,
  leaveCustomSpeed,
  endPresetDelete,
  endPresetSave,
  matchPreset,
  presetDeleted,
  presetSaved,
  presetsLoaded,
  saveHidesEntry,
  selectSavedPreset,
  setNewPresetName,
  setPreservePitch,
  startPresetDelete,
  startPresetSave,
} from "./speed";
import { initialState, type AppState } from "./state";

const preset = (id: string, speed: number, preservePitch = true, kind: Preset["kind"] = "custom"): Preset => ({
  id,
  name: id,
  speed,
  preservePitch,
  kind,
});

const builtIns = [
  preset("builtin-0.75", 0.75, true, "builtIn"),
  preset("builtin-1", 1, true, "builtIn"),
  preset("builtin-1.25", 1.25, true, "builtIn"),
  preset("builtin-1.5", 1.5, true, "builtIn"),
  preset("builtin-2", 2, true, "builtIn"),
];

const withPresets = (presets: Preset[], over: Partial<AppState> = {}): AppState => ({
  ...initialState(),
  presets,
  ...over,
});

describe("matchPreset", () => {
  it.each([
    ["the initial 1.25 with pitch on selects the built-in 1.25", builtIns, 1.25, true, "builtin-1.25"],
    ["two equal presets: the first in list order wins", [preset("custom-1", 1.7), preset("custom-2", 1.7)], 1.7, true, "custom-1"],
    ["a difference below 1e-9 still matches", [preset("custom-1", 1.1)], 1.1 + 5e-10, true, "custom-1"],
    ["a difference of 1e-8 does not", [preset("custom-1", 1.1)], 1.1 + 1e-8, true, ""],
    ["pitch must match too", [preset("custom-a", 2, false), ...builtIns], 2, true, "builtin-2"],
    ["pitch off finds the preset with pitch off", [...builtIns, preset("custom-a", 2, false)], 2, false, "custom-a"],
    ["no preset at all is custom settings", [], 1.25, true, ""],
  ])("%s", (_, presets, speed, pitch, expected) => {
    const s = matchPreset(withPresets(presets, { speed, preservePitch: pitch, selectedPresetId: "stale" }));
    expect(s.selectedPresetId).toBe(expected);
  });
});

describe("applying a preset", () => {
  it.each([
    // applied, list, expected selection afterwards, expected pitch
    ["same pitch keeps the applied preset even with an earlier twin", preset("custom-2", 1.5), [preset("custom-1", 1.5), preset("custom-2", 1.5)], "custom-2", true],
    ["a pitch change re-runs matching: an earlier twin wins", preset("custom-2", 1.5, false), [preset("custom-1", 1.5, false), preset("custom-2", 1.5, false)], "custom-1", false],
    ["a pitch change with no earlier twin keeps the preset", preset("custom-1", 3, false), [...builtIns, preset("custom-1", 3, false)], "custom-1", false],
  ])("%s", (_, applied, presets, selected, pitch) => {
    const s = applyPreset(withPresets(presets, { speed: 1.25, preservePitch: true }), applied);
    expect([s.speed, s.preservePitch, s.selectedPresetId]).toEqual([applied.speed, pitch, selected]);
  });

  it.each([
    // speed of the stored preset, field text
    [1.23456, "1.2346"],
    [10, "10"],
    [0.1, "0.1"],
  ])("takes a stored speed of %s as it is and shows %s", (speed, text) => {
    const s = applyPreset(withPresets(builtIns), preset("custom-x", speed));
    expect([s.speed, s.speedText, s.selectedPresetId]).toEqual([speed, text, "custom-x"]);
  });

  it("the drop-down's custom settings only clears the selection", () => {
    const before = withPresets(builtIns, { selectedPresetId: "builtin-1.25" });
    expect(choosePresetId(before, "")).toEqual({ ...before, selectedPresetId: "" });
    expect(choosePresetId(before, "builtin-2")).toMatchObject({ speed: 2, speedText: "2", selectedPresetId: "builtin-2" });
  });
});

describe("chips and the pitch box", () => {
  it("the 2x chip selects the built-in 2x, turning pitch off then goes to custom settings", () => {
    const chip = chooseChip(withPresets(builtIns, { selectedPresetId: "builtin-1.25" }), 2);
    expect([chip.speed, chip.speedText, chip.selectedPresetId]).toEqual([2, "2", "builtin-2"]);
    const off = setPreservePitch(chip, false);
    expect([off.preservePitch, off.selectedPresetId]).toEqual([false, ""]);
    expect(setPreservePitch(off, true).selectedPresetId).toBe("builtin-2");
  });
});

describe("the custom speed field", () => {
  it.each([
    // typed, speed before, speed after, field text after
    ["3.33333", 1.25, 3.33333, "3.3333"],
    ["1.23456", 1.25, 1.23456, "1.2346"],
    ["0.25", 1.25, 0.25, "0.25"],
    ["4", 1.25, 4, "4"],
    ["1.0", 1.25, 1, "1"],
    ["1.0", 1, 1, "1.0"], // on the way to 1.05: the speed is already 1, the typing is left alone
    ["  2.5 ", 1.25, 2.5, "2.5"],
  ])("a valid %j is taken from a speed of %s", (typed, before, speed, text) => {
    const s = customSpeedInput(withPresets(builtIns, { speed: before, errorMessage: "Speed must be between 0.25x and 4x." }), typed);
    expect([s.speed, s.speedText, s.errorMessage]).toEqual([speed, text, null]);
  });

  it.each([
    // how the field got its text, speed kept, field text, preset selected (matched on the full speed)
    ["typing 1.23456", (s: AppState) => customSpeedInput(s, "1.23456"), 1.23456, "1.2346", "custom-b"],
    ["typing 3.33333", (s: AppState) => customSpeedInput(s, "3.33333"), 3.33333, "3.3333", "custom-a"],
    ["applying a stored 3.33333", (s: AppState) => applyPreset(s, preset("custom-a", 3.33333)), 3.33333, "3.3333", "custom-a"],
  ])("leaving the field after %s reads no new speed from its rewritten text", (_, fill, speed, text, selected) => {
    // A preset at the rounded speed sits first: a speed cut to four decimals would match it.
    const list = [preset("rounded", 3.3333), preset("rounded-b", 1.2346), preset("custom-a", 3.33333), preset("custom-b", 1.23456)];
    const shown = { ...fill(withPresets(list)), errorMessage: "A custom preset with that name already exists. Choose another name." };
    expect(shown.speedText).toBe(text);
    // Like any valid entry, it clears the error flash.
    const left = customSpeedInput(shown, shown.speedText);
    expect([left.speed, left.speedText, left.selectedPresetId, left.errorMessage]).toEqual([speed, text, selected, null]);
  });

  it("matches a preset after a valid entry", () => {
    expect(customSpeedInput(withPresets(builtIns, { speed: 3 }), "1.5").selectedPresetId).toBe("builtin-1.5");
    expect(customSpeedInput(withPresets(builtIns, { speed: 1.5, selectedPresetId: "builtin-1.5" }), "1.55").selectedPresetId).toBe("");
  });

  it.each(["5", "0.1", "", " ", "4.0001", "abc"])("an invalid %j changes nothing but the field's text", (typed) => {
    const before = withPresets(builtIns, { speed: 1.5, speedText: "1.5", selectedPresetId: "builtin-1.5", errorMessage: "kept" });
    expect(customSpeedInput(before, typed)).toEqual({ ...before, speedText: typed });
  });
});

describe("leaving the custom speed field", () => {
  // Typed key by key into the field (each change is read), then left.
  const typeAndLeave = (start: AppState, typed: string) => {
    let s = customSpeedInput(start, "");
    for (let i = 1; i <= typed.length; i++) s = customSpeedInput(s, typed.slice(0, i));
    return leaveCustomSpeed(s, s.speedText, start.speed);
  };
  const fromChip = chooseChip(withPresets(builtIns), 1.25);
  const fromPreset = applyPreset(withPresets(builtIns, { speed: 0.5, speedText: "0.5" }), builtIns[4]);

  it.each([
    // start, typed (as the number field keeps it: "1,5" loses its comma), start state, speed in force, preset selected
    ["the 1.25 chip", "4.01", fromChip, 1.25, "builtin-1.25"],
    ["the 1.25 chip", "40", fromChip, 1.25, "builtin-1.25"],
    ["the 1.25 chip", "15", fromChip, 1.25, "builtin-1.25"],
    ["the 1.25 chip", "0.2", fromChip, 1.25, "builtin-1.25"],
    ["the 2x preset", "4.01", fromPreset, 2, "builtin-2"],
    ["the 2x preset", "40", fromPreset, 2, "builtin-2"],
    ["the 2x preset", "", fromPreset, 2, "builtin-2"],
  ])("from %s, an entry of %j leaves the speed that held, keeping the text marked", (_, typed, start, speed, selected) => {
    const left = typeAndLeave(start, typed);
    expect([left.speed, left.selectedPresetId, left.speedText, customSpeedRejected(left)]).toEqual([speed, selected, typed, true]);
  });

  it.each([
    ["4", 4, "4"],
    ["0.25", 0.25, "0.25"],
    ["3.33333", 3.33333, "3.3333"],
  ])("a valid %j is taken whole", (typed, speed, text) => {
    const left = typeAndLeave(fromChip, typed);
    expect([left.speed, left.speedText, customSpeedRejected(left)]).toEqual([speed, text, false]);
  });

  it("marks a stored preset's speed outside the bounds, which stays in force", () => {
    const wild = applyPreset(withPresets(builtIns), preset("custom-wild", 6));
    expect([wild.speed, customSpeedRejected(wild)]).toEqual([6, true]);
    expect(leaveCustomSpeed(wild, "6", 6).speed).toBe(6);
  });

  it.each([
    // how the field got its text, Save held back, the state
    ["40 typed and left", true, () => typeAndLeave(fromChip, "40")],
    ["the field emptied", true, () => typeAndLeave(fromPreset, "")],
    ["40 still being typed", true, () => customSpeedInput(customSpeedInput(fromChip, "4"), "40")],
    ["3.5 typed and left", false, () => typeAndLeave(fromChip, "3.5")],
    // The speed in force is the one shown: Save refuses it with the range message instead.
    ["a stored preset of 6x applied", false, () => applyPreset(withPresets(builtIns), preset("custom-wild", 6))],
  ])("with %s, Save is held back: %s", (_, held, fill) => {
    expect(saveHidesEntry(fill())).toBe(held);
  });
});

describe("the preset name input", () => {
  const E = "E".repeat(63);
  it.each([
    ["40 emoji, each two UTF-16 units", "", "🎬".repeat(40), "🎬".repeat(40)],
    ["63 letters and an emoji make 64 characters", "", `${E}😀`, `${E}😀`],
    ["a 65th character is refused", `${E}😀`, `${E}😀🎬`, `${E}😀`],
    ["a paste keeps what fits", "ab", `a${"🎬".repeat(70)}b`, `a${"🎬".repeat(62)}b`],
    ["an insertion in the middle keeps the tail", `${"x".repeat(62)}yz`, `${"x".repeat(31)}ÉÉ${"x".repeat(31)}yz`, `${"x".repeat(31)}${"x".repeat(31)}yz`],
    ["CJK and accents count one each", "", "講義é".repeat(21) + "x", "講義é".repeat(21) + "x"],
  ])("%s", (_, before, typed, kept) => {
    const s = setNewPresetName(withPresets([], { newPresetName: before }), typed);
    expect(s.newPresetName).toBe(kept);
    expect(Array.from(s.newPresetName).length).toBeLessThanOrEqual(64);
  });
});

describe("canDeletePreset", () => {
  it.each([
    ["a custom preset selected", "custom-1", false, true],
    ["a custom preset while processing", "custom-1", true, false],
    ["a built-in preset selected", "builtin-2", false, false],
    ["custom settings", "", false, false],
  ])("%s", (_, id, processing, expected) => {
    expect(canDeletePreset(withPresets([...builtIns, preset("custom-1", 3)], { selectedPresetId: id, processing }))).toBe(expected);
  });
});

describe("startPresetDelete", () => {
  const mine = preset("custom-1", 1.7);
  const list = [...builtIns, mine, preset("custom-2", 3)];
  it.each([
    ["the selected custom preset", { selectedPresetId: "custom-1" }, undefined, "custom-1"],
    ["a row's custom preset, which becomes the selected one", { selectedPresetId: "builtin-2" }, "custom-2", "custom-2"],
    ["not a built-in preset", { selectedPresetId: "builtin-2" }, undefined, null],
    ["not custom settings", { selectedPresetId: "" }, undefined, null],
    ["not while another delete is under way", { selectedPresetId: "custom-1", deletingPreset: true }, "custom-2", null],
  ] as const)("%s", (_, over, id, started) => {
    const s = withPresets(list, { ...over, errorMessage: "That preset was not found." });
    const next = startPresetDelete(s, id);
    if (started === null) {
      expect(next).toBeNull();
    } else {
      expect(next).toMatchObject({ selectedPresetId: started, deletingPreset: true, errorMessage: null });
    }
  });

  it("a second click before the first answer starts nothing; the end lets the next one start", () => {
    const first = startPresetDelete(withPresets(list), "custom-1")!;
    expect(startPresetDelete(first, "custom-1")).toBeNull();
    expect(startPresetDelete(endPresetDelete(first), "custom-2")?.deletingPreset).toBe(true);
  });
});

describe("the preset list and its save", () => {
  it("a loaded list selects the first match, and a list without the selected preset falls back to custom settings", () => {
    const loaded = presetsLoaded(withPresets([], { speed: 2, preservePitch: true }), [...builtIns, preset("custom-2", 2)]);
    expect(loaded.selectedPresetId).toBe("builtin-2");
    expect(presetsLoaded({ ...loaded, speed: 1.7 }, builtIns).selectedPresetId).toBe("");
  });

  it("selects the saved preset over an earlier one with the same speed, once the list holds it", () => {
    const typed = withPresets(builtIns, { newPresetName: "  Lecture ü  ", errorMessage: "Speed must be between 0.25x and 4x." });
    let s = startPresetSave(typed);
    expect([s.savingPreset, s.errorMessage, s.newPresetName]).toEqual([true, null, "  Lecture ü  "]);
    s = presetSaved(s);
    expect(s.newPresetName).toBe("");
    const saved = preset("custom-9", 1.25);
    s = presetsLoaded(s, [...builtIns, { ...saved, name: "Lecture ü" }]);
    expect(s.selectedPresetId).toBe("builtin-1.25");
    s = endPresetSave(selectSavedPreset(s, { ...saved, name: "Lecture ü" }));
    expect([s.selectedPresetId, s.notice, s.savingPreset]).toEqual(["custom-9", "Saved preset “Lecture ü”.", false]);
    expect(presetDeleted(s, { ...saved, name: "Lecture ü" }).notice).toBe("Deleted preset “Lecture ü”.");
  });
});
