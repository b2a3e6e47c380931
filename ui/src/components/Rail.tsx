// The Convert page's right rail: "Speed settings" and "Presets" cards.
import { useLayoutEffect, useRef } from "react";
import { deletePreset, deletePresetRow, savePreset } from "../actions/rail";
import { useAppStateFromContext, useStore } from "../state/context";
import { canDeletePreset } from "../state/derived";
import { MAX_SPEED, MIN_SPEED, formatSpeed } from "../state/rules";
import {
  PRESET_NAME_MAX,
  SPEED_CHIPS,
  applyPreset,
  chooseChip,
  choosePresetId,
  customSpeedInput,
  presetDotColour,
  setNewPresetName,
  setPreservePitch,
  startPresetDelete,
} from "../state/speed";

function SpeedCard() {
  const store = useStore();
  const s = useAppStateFromContext();
  const readSpeed = (text: string) => store.update((st) => customSpeedInput(st, text));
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
          <div className="custom-box">
            <input
              id="custom-speed"
              type="number"
              min={MIN_SPEED}
              max={MAX_SPEED}
              step="0.05"
              value={s.speedText}
              disabled={s.processing}
              onChange={(e) => readSpeed(e.currentTarget.value)}
              onBlur={(e) => readSpeed(e.currentTarget.value)}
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
  // After a delete by key, once the list is loaded again, the focus goes to the "×" that took the
  // deleted one's place (the previous one's at the end of the list), or to the name input once no
  // custom preset is left, instead of dropping to the page with the removed button. A delete that
  // failed leaves the focus on its own "×".
  const focusAfterDelete = useRef<number | null>(null);
  useLayoutEffect(() => {
    const index = focusAfterDelete.current;
    if (index === null || s.deletingPreset) return;
    focusAfterDelete.current = null;
    const crosses = list.current?.querySelectorAll<HTMLButtonElement>(".icon-x") ?? [];
    (crosses[Math.min(index, crosses.length - 1)] ?? nameInput.current)?.focus();
  });
  const customIndex = (id: string) => s.presets.filter((p) => p.kind === "custom").findIndex((p) => p.id === id);
  return (
    <section className="card rail-card" aria-label="Presets">
      <h3>Presets</h3>
      <div className="preset-list" ref={list}>
        {s.presets.map((p, i) => (
          <div
            key={p.id}
            className={p.id === s.selectedPresetId ? "preset on" : "preset"}
            role="button"
            tabIndex={0}
            aria-pressed={p.id === s.selectedPresetId}
            onClick={() => store.update((st) => applyPreset(st, p))}
            onKeyDown={(e) => {
              if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
              e.preventDefault();
              store.update((st) => applyPreset(st, p));
            }}
          >
            <span className="preset-dot" style={{ background: presetDotColour(i) }} />
            <span className="preset-name">{p.name}</span>
            <span className="hint">{formatSpeed(p.speed)}</span>
            {p.kind === "custom" && (
              <button
                type="button"
                className="icon-x"
                aria-label={`Delete ${p.name}`}
                disabled={s.processing}
                onClick={(e) => {
                  e.stopPropagation();
                  // The first click of a double-click deletes this preset and the next custom one
                  // moves up under the pointer: the second click (detail 2, or more for further
                  // quick clicks) is not aimed at it. A key press on the button is a click with
                  // detail 0.
                  if (e.detail > 1) return;
                  if (e.detail === 0 && startPresetDelete(store.get(), p.id)) focusAfterDelete.current = customIndex(p.id);
                  void deletePresetRow(store, p.id);
                }}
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
          maxLength={PRESET_NAME_MAX}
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
          disabled={s.processing || s.savingPreset || s.newPresetName.trim() === ""}
          onClick={() => void savePreset(store)}
        >
          {s.savingPreset ? "Saving…" : "Save"}
        </button>
        <button type="button" className="btn danger" disabled={!canDeletePreset(s) || s.deletingPreset} onClick={() => void deletePreset(store)}>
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
