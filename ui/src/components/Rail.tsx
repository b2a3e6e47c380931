// The Convert page's right rail: "Speed settings" and "Presets" cards.
import { useRef } from "react";
import { useFocusAfter, useRemoveButtons } from "./focus";
import { deletePreset, deletePresetRow, savePreset } from "../actions/rail";
import { useAppStateFromContext, useStore } from "../state/context";
import { canDeletePreset } from "../state/derived";
import { MAX_SPEED, MIN_SPEED, formatSpeed } from "../state/rules";
import {
  SPEED_CHIPS,
  applyPreset,
  chooseChip,
  choosePresetId,
  customSpeedInput,
  customSpeedRejected,
  leaveCustomSpeed,
  presetDotColour,
  saveHidesEntry,
  setNewPresetName,
  setPreservePitch,
  startPresetDelete,
} from "../state/speed";

function SpeedCard() {
  const store = useStore();
  const s = useAppStateFromContext();
  const speedAtFocus = useRef<number | null>(null);
  const rejected = customSpeedRejected(s);
  return (
    <section className="card rail-card" aria-label="Speed settings">
      <h3>Speed settings</h3>
      <div className="field">
        <label htmlFor="preset-select">Preset</label>
        <select
          id="preset-select"
          value={s.selectedPresetId}
          disabled={s.processing || s.presets.length === 0}
          onChange={(e) => {
            const id = e.currentTarget.value;
            store.update((st) => choosePresetId(st, id));
          }}
        >
          <option value="">Custom settings</option>
          {s.presets.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
              {p.kind === "custom" ? " (custom)" : ""}
            </option>
          ))}
        </select>
      </div>
      <div className="field">
        <label id="speed-chips-label">Speed</label>
        <div className="chips" role="group" aria-labelledby="speed-chips-label">
          {SPEED_CHIPS.map((v) => (
            <button
              key={v}
              type="button"
              className={v === s.speed ? "chip on" : "chip"}
              aria-pressed={v === s.speed}
              disabled={s.processing}
              onClick={() => store.update((st) => chooseChip(st, v))}
            >
              {formatSpeed(v)}
            </button>
          ))}
        </div>
      </div>
      <div className="field">
        <label htmlFor="custom-speed">Custom speed</label>
        <div className="custom">
          <div className={rejected ? "custom-box invalid" : "custom-box"}>
            <input
              id="custom-speed"
              type="number"
              min={MIN_SPEED}
              max={MAX_SPEED}
              step="0.05"
              value={s.speedText}
              disabled={s.processing}
              aria-invalid={rejected}
              onFocus={() => (speedAtFocus.current = store.get().speed)}
              onChange={(e) => {
                const text = e.currentTarget.value;
                store.update((st) => customSpeedInput(st, text));
              }}
              onBlur={(e) => {
                const text = e.currentTarget.value;
                const atStart = speedAtFocus.current;
                speedAtFocus.current = null;
                store.update((st) => leaveCustomSpeed(st, text, atStart ?? st.speed));
              }}
            />
            <span className="custom-x">x</span>
          </div>
          <span className="custom-range">
            {MIN_SPEED}x – {MAX_SPEED}x
          </span>
        </div>
      </div>
      <label className="toggle">
        <input
          type="checkbox"
          checked={s.preservePitch}
          disabled={s.processing}
          onChange={(e) => {
            const on = e.currentTarget.checked;
            store.update((st) => setPreservePitch(st, on));
          }}
        />
        Preserve audio pitch
      </label>
      <div className="hint">Keeps voices natural</div>
    </section>
  );
}

function PresetsCard() {
  const store = useStore();
  const s = useAppStateFromContext();
  const nameInput = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const deleteButton = useRef<HTMLButtonElement>(null);
  const removeButton = useRemoveButtons(list, ".icon-x", nameInput, !s.deletingPreset);
  // "Save" and "Delete" are disabled while their call runs, and after it when the name is emptied or
  // no custom preset is selected any more: the focus then goes on to the saved preset's row (back
  // to "Save" when the save failed), and to "Delete" again, or the name input once it is disabled.
  const focusAfter = useFocusAfter();
  const selectedRow = () => list.current?.querySelector<HTMLElement>(".preset.on .preset-pick") ?? null;
  const enabledOr = (button: HTMLButtonElement | null) => (button && !button.disabled ? button : nameInput.current);
  const customIndex = (id: string) => s.presets.filter((p) => p.kind === "custom").findIndex((p) => p.id === id);
  return (
    <section className="card rail-card" aria-label="Presets">
      <h3>Presets</h3>
      <div className="preset-list" ref={list}>
        {s.presets.map((p, i) => (
          // The row's button applies the preset and its "×" sits beside it, not inside: a control
          // holding another is announced as one. A click anywhere on the row still applies it.
          <div key={p.id} className={p.id === s.selectedPresetId ? "preset on" : "preset"} onClick={() => store.update((st) => applyPreset(st, p))}>
            <button type="button" className="preset-pick" aria-pressed={p.id === s.selectedPresetId}>
              <span className="preset-dot" style={{ background: presetDotColour(i) }} />
              <span className="preset-name">{p.name}</span>
              <span className="hint">{formatSpeed(p.speed)}</span>
            </button>
            {p.kind === "custom" && (
              <button
                type="button"
                className="icon-x"
                aria-label={`Delete ${p.name}`}
                disabled={s.processing}
                onClick={removeButton(customIndex(p.id), () => {
                  const starts = startPresetDelete(store.get(), p.id) !== null;
                  void deletePresetRow(store, p.id);
                  return starts;
                })}
              >
                ×
              </button>
            )}
          </div>
        ))}
      </div>
      <div className="preset-save">
        <input
          id="new-preset-name"
          ref={nameInput}
          type="text"
          placeholder="Name this speed"
          value={s.newPresetName}
          disabled={s.processing}
          onChange={(e) => {
            const newPresetName = e.currentTarget.value;
            store.update((st) => setNewPresetName(st, newPresetName));
          }}
        />
        <button
          type="button"
          className="btn primary"
          disabled={s.processing || s.savingPreset || s.newPresetName.trim() === "" || saveHidesEntry(s)}
          onClick={(e) => {
            const origin = e.currentTarget;
            focusAfter(origin, () => store.get().savingPreset, () => (store.get().newPresetName === "" ? selectedRow() : origin));
            void savePreset(store);
          }}
        >
          {s.savingPreset ? "Saving…" : "Save"}
        </button>
        <button
          type="button"
          className="btn danger"
          ref={deleteButton}
          disabled={!canDeletePreset(s) || s.deletingPreset}
          onClick={(e) => {
            focusAfter(e.currentTarget, () => store.get().deletingPreset, () => enabledOr(deleteButton.current));
            void deletePreset(store);
          }}
        >
          Delete
        </button>
      </div>
      <button type="button" className="link" onClick={() => nameInput.current?.focus()}>
        + New preset
      </button>
    </section>
  );
}

export function RailCards() {
  return (
    <>
      <SpeedCard />
      <PresetsCard />
    </>
  );
}
