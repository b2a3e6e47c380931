// The global speed, the pitch choice and the preset that matches them: the right rail's rules as
// transitions of the page state.
import type { Preset } from "./records";
import { MAX_SPEED, MIN_SPEED, isValidSpeed, speedInputText } from "./rules";
import type { AppState } from "./state";

export const SPEED_CHIPS = [0.5, 0.75, 1, 1.25, 1.5, 2] as const;
export const PRESET_NAME_MAX = 64;

// Dot colours of the preset rows, by position.
const DOT_COLOURS = ["#38bdf8", "#22c55e", "#a855f7", "#f97316", "#0ea5e9", "#eab308"];
export function presetDotColour(index: number): string {
  return DOT_COLOURS[index % DOT_COLOURS.length];
}

// Speeds read back from JSON may carry binary noise; this much difference still counts as equal.
const MATCH_TOLERANCE = 1e-9;

export function speedRangeMessage(): string {
  return `Speed must be between ${MIN_SPEED}x and ${MAX_SPEED}x.`;
}

// The first preset in list order with the same speed and pitch choice, or custom settings ("").
export function matchPreset(state: AppState): AppState {
  const hit = state.presets.find(
    (p) => Math.abs(p.speed - state.speed) < MATCH_TOLERANCE && p.preservePitch === state.preservePitch,
  );
  const id = hit?.id ?? "";
  return id === state.selectedPresetId ? state : { ...state, selectedPresetId: id };
}

// A preset's speed is taken as stored, even one outside the bounds: the field shows it and "Save"
// and "Process" refuse it until a valid speed is chosen.
export function applyPreset(state: AppState, preset: Preset): AppState {
  const next: AppState = {
    ...state,
    speed: preset.speed,
    speedText: speedInputText(preset.speed),
    preservePitch: preset.preservePitch,
    selectedPresetId: preset.id,
  };
  return preset.preservePitch === state.preservePitch ? next : matchPreset(next);
}

// The drop-down: "" (custom settings) only changes the selection.
export function choosePresetId(state: AppState, id: string): AppState {
  const preset = state.presets.find((p) => p.id === id);
  return preset ? applyPreset(state, preset) : { ...state, selectedPresetId: id };
}

export function chooseChip(state: AppState, value: number): AppState {
  return matchPreset({ ...state, speed: value, speedText: speedInputText(value) });
}

export function setPreservePitch(state: AppState, on: boolean): AppState {
  return on === state.preservePitch ? state : matchPreset({ ...state, preservePitch: on });
}

// The custom speed field changed or lost the focus. The field always keeps what was typed; only a
// valid number is taken. The field's text is rewritten to the input form when the speed takes a
// new value, so a typed 1.23456 shows as 1.2346 while the speed stays 1.23456, and a typed "1.0"
// on the way to 1.05 is left alone once the speed is already 1.
// The field's own text coming back (leaving the field after that rewrite, or after a preset or chip
// filled it in) is no new speed: read as a number it would cut the speed to four decimals. Like
// any valid entry it still clears the error flash and matches the presets.
export function customSpeedInput(state: AppState, text: string): AppState {
  const value = readSpeedText(text);
  if (text === state.speedText) {
    if (!isValidSpeed(value)) return state;
    return matchPreset(state.errorMessage === null ? state : { ...state, errorMessage: null });
  }
  const typed: AppState = { ...state, speedText: text };
  if (!isValidSpeed(value)) return typed;
  const speedText = value === state.speed ? text : speedInputText(value);
  return matchPreset({ ...typed, speed: value, speedText, errorMessage: null });
}

// The field's text as a number; blank text is no number (Number would read it as 0).
function readSpeedText(text: string): number {
  return text.trim() === "" ? Number.NaN : Number(text);
}

// Leaving the field. The field is read at every change, so on the way to an invalid entry a valid
// beginning was taken (the 4 of 4.01 or of 40); an entry that is not a valid speed leaves the
// speed that held when the edit began, `speedAtStart`. The field keeps the text, which
// `customSpeedRejected` marks as not taken.
export function leaveCustomSpeed(state: AppState, text: string, speedAtStart: number): AppState {
  const read = customSpeedInput(state, text);
  if (isValidSpeed(readSpeedText(text)) || read.speed === speedAtStart) return read;
  return matchPreset({ ...read, speed: speedAtStart });
}

// The field shows text that is not the valid speed in force: nothing typed, a speed out of bounds,
// or a stored preset's speed outside them.
export const customSpeedRejected = (state: AppState): boolean => !isValidSpeed(readSpeedText(state.speedText));

// The field shows an entry that was not taken while a valid speed is in force: a save would store
// that other speed without a word, so "Save" waits until the entry is mended. A stored preset's
// speed out of bounds is the speed in force itself, and "Save" says why it refuses it.
export const saveHidesEntry = (state: AppState): boolean => customSpeedRejected(state) && isValidSpeed(state.speed);

// The list as the backend answers it; the selection follows whichever preset now matches.
export const presetsLoaded = (state: AppState, presets: Preset[]): AppState => matchPreset({ ...state, presets });

// The name input takes at most PRESET_NAME_MAX characters counted as code points, as the backend
// counts them (the input's own limit counts UTF-16 units, half as many for emoji). Text that would
// go beyond keeps what was there and as much of the inserted part as fits, as that limit does.
function limitPresetName(before: string, after: string): string {
  const next = Array.from(after);
  if (next.length <= PRESET_NAME_MAX) return after;
  const prev = Array.from(before);
  let head = 0;
  while (head < prev.length && head < next.length && prev[head] === next[head]) head++;
  let tail = 0;
  while (tail < prev.length - head && tail < next.length - head && prev[prev.length - 1 - tail] === next[next.length - 1 - tail]) tail++;
  const room = Math.max(0, PRESET_NAME_MAX - head - tail);
  return [...next.slice(0, head), ...next.slice(head, next.length - tail).slice(0, room), ...next.slice(next.length - tail)]
    .slice(0, PRESET_NAME_MAX)
    .join("");
}

export const setNewPresetName = (state: AppState, typed: string): AppState => ({
  ...state,
  newPresetName: limitPresetName(state.newPresetName, typed),
});

// A save runs in steps: the name field is emptied once the backend has stored the preset, the list
// is loaded again, and only then is the new preset selected, so the selection names a listed row.
export const startPresetSave = (state: AppState): AppState => ({ ...state, savingPreset: true, errorMessage: null });

export const presetSaved = (state: AppState): AppState => ({ ...state, newPresetName: "" });

export const selectSavedPreset = (state: AppState, saved: Preset): AppState => ({
  ...state,
  selectedPresetId: saved.id,
  notice: `Saved preset “${saved.name}”.`,
});

export const endPresetSave = (state: AppState): AppState => ({ ...state, savingPreset: false });

// A delete of the preset `id` (the selected one by default) starts only for a custom preset and
// only while no other delete is under way: a second click before the first answer would ask the
// backend for a preset it has just removed. Answers the started state, or null.
export function startPresetDelete(state: AppState, id: string = state.selectedPresetId): AppState | null {
  if (state.deletingPreset) return null;
  const preset = state.presets.find((p) => p.id === id);
  if (!preset || preset.kind !== "custom") return null;
  return { ...state, selectedPresetId: id, deletingPreset: true, errorMessage: null };
}

export const endPresetDelete = (state: AppState): AppState =>
  state.deletingPreset ? { ...state, deletingPreset: false } : state;

export const presetDeleted = (state: AppState, preset: Preset): AppState => ({
  ...state,
  notice: `Deleted preset “${preset.name}”.`,
});
