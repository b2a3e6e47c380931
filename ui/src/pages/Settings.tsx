// The Settings page: the export folder.
import { chooseExportFolder, chooseSourceFolder } from "../actions/rail";
import { useAppStateFromContext, useStore } from "../state/context";
import { exportDirLabel } from "../state/derived";

export function SettingsPage() {
  const store = useStore();
  const s = useAppStateFromContext();
  return (
    <section className="card settings-page">
      <h3>Settings</h3>
      <div className="field">
        <label id="export-folder-label">Export folder</label>
        <div className="hint">New videos always go here. You pick this once.</div>
        <div className="settings-path" aria-labelledby="export-folder-label">
          {exportDirLabel(s)}
        </div>
        <div className="q-actions">
          <button type="button" className="btn primary" onClick={() => void chooseExportFolder(store)}>
            Choose folder
          </button>
          <button type="button" className="btn" disabled={s.exportDir === null} onClick={() => void chooseSourceFolder(store)}>
            Use source folder
          </button>
        </div>
      </div>
      <hr className="settings-divider" />
    </section>
  );
}
