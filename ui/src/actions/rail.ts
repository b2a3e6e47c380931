// Presets and the export-folder setting: the right rail's and the Settings page's calls.
import { dialog, invoke } from "../shell";
import type { AppSettings, Preset } from "../state/records";
import { isValidSpeed } from "../state/rules";
import { selectedPreset } from "../state/derived";
import {
  endPresetDelete,
  endPresetSave,
  presetDeleted,
  presetSaved,
  presetsLoaded,
  selectSavedPreset,
  speedRangeMessage,
  startPresetDelete,
  startPresetSave,
} from "../state/speed";
import type { Store } from "../state/state";
import { exportDirSaved, settingsLoaded, showFailure, showMessage } from "../state/transitions";

export async function loadPresets(store: Store): Promise<void> {
  try {
    const presets = await invoke<Preset[]>("list_presets");
    store.update((s) => presetsLoaded(s, presets));
  } catch (e) {
    store.update((s) => showFailure(s, e));
  }
}

export async function loadSettings(store: Store): Promise<void> {
  try {
    const settings = await invoke<AppSettings>("get_settings");
    store.update((s) => settingsLoaded(s, settings));
  } catch (e) {
    store.update((s) => showFailure(s, e));
  }
}

export async function savePreset(store: Store): Promise<void> {
  const { speed, preservePitch, newPresetName } = store.get();
  if (!isValidSpeed(speed)) {
    store.update((s) => showMessage(s, speedRangeMessage()));
    return;
  }
  store.update(startPresetSave);
  try {
    // The name goes as typed: the backend trims it and answers the stored name.
    const saved = await invoke<Preset>("save_preset", { name: newPresetName, speed, preservePitch });
    store.update(presetSaved);
    await loadPresets(store);
    store.update((s) => selectSavedPreset(s, saved));
  } catch (e) {
    store.update((s) => showFailure(s, e));
  } finally {
    store.update(endPresetSave);
  }
}

// Deletes the selected preset (or the row's, for its "×") when it is a custom one; one delete
// at a time, as Save allows one save at a time.
export async function deletePreset(store: Store, id?: string): Promise<void> {
  const started = startPresetDelete(store.get(), id);
  if (!started) return;
  const preset = selectedPreset(started)!;
  store.update(() => started);
  try {
    try {
      await invoke("delete_preset", { id: preset.id });
    } catch (e) {
      store.update((s) => showFailure(s, e));
      return;
    }
    store.update((s) => presetDeleted(s, preset));
    await loadPresets(store);
  } finally {
    store.update(endPresetDelete);
  }
}

// The "×" of a row: select its preset, then delete it.
export function deletePresetRow(store: Store, id: string): Promise<void> {
  return deletePreset(store, id);
}

async function saveExportDir(store: Store, exportDir: string | null, notice: string): Promise<void> {
  try {
    const settings = await invoke<AppSettings>("save_export_dir", { exportDir });
    store.update((s) => exportDirSaved(s, settings, notice));
  } catch (e) {
    store.update((s) => showFailure(s, e));
  }
}

export async function chooseExportFolder(store: Store): Promise<void> {
  let picked: string | string[] | null;
  try {
    picked = await dialog.open({ directory: true, multiple: false });
  } catch (e) {
    store.update((s) => showFailure(s, e));
    return;
  }
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (!path) return;
  await saveExportDir(store, path, "Export folder saved. All future videos will go here.");
}

export function chooseSourceFolder(store: Store): Promise<void> {
  return saveExportDir(store, null, "Exports will write next to each source file.");
}
