// The Help & Support page: about and updates, tips, links, contact and diagnostics.
import { copyEmail, copyLogPath, openLogFolder, openMailApp, openWebsite, saveSupportZip } from "../actions/help";
import { checkForUpdates, installUpdate } from "../actions/updates";
import { useFocusAfter } from "../components/focus";
import { useAppStateFromContext, useStore } from "../state/context";
import { SUPPORT_ADDRESS } from "../state/support";

export function HelpPage() {
  const store = useStore();
  const s = useAppStateFromContext();
  // "Check for updates", "Install …" and "Export support zip" are disabled while their operation
  // runs: the focus comes back to them once it ends.
  const focusAfter = useFocusAfter();
  return (
    <section className="card settings-page help-page">
      <h3>Help &amp; Support</h3>

      <div className="help-block">
        <h4>About</h4>
        {s.appStatus && (
          <div className="help-line">
            VolaKesti <span className="muted">v{s.appStatus.version}</span>
          </div>
        )}
        <div className="hint">Local processing · Linux</div>
        <div className="q-actions">
          <button
            type="button"
            className="btn"
            disabled={s.checkingUpdate || s.installing}
            onClick={(e) => {
              focusAfter(e.currentTarget, () => store.get().checkingUpdate);
              void checkForUpdates(store, true);
            }}
          >
            {s.checkingUpdate ? "Checking…" : "Check for updates"}
          </button>
          {s.update && (
            <button
              type="button"
              className="btn primary"
              disabled={s.installing}
              onClick={(e) => {
                focusAfter(e.currentTarget, () => store.get().installing);
                void installUpdate(store);
              }}
            >
              Install {s.update.version}
            </button>
          )}
        </div>
        {s.updateMessage && <div className="hint">{s.updateMessage}</div>}
      </div>

      <div className="help-block">
        <h4>Quick tips</h4>
        <ul className="help-tips">
          <li>Drop or browse a video on Convert (MP4, MOV, MKV, WebM, AVI…).</li>
          <li>Pick speed or preset, then Process.</li>
        </ul>
      </div>

      <div className="help-block">
        <h4>Links</h4>
        <div className="q-actions">
          <button type="button" className="btn primary" onClick={() => void openWebsite(store)}>
            Website
          </button>
        </div>
      </div>

      <div className="help-block">
        <h4>Contact</h4>
        <div className="help-line">
          <a className="help-mail" href={`mailto:${SUPPORT_ADDRESS}`}>
            {SUPPORT_ADDRESS}
          </a>
        </div>
        <div className="q-actions">
          <button type="button" className="btn" onClick={() => void copyEmail(store)}>
            Copy email
          </button>
          <button type="button" className="btn" onClick={() => void openMailApp(store)}>
            Open mail app
          </button>
        </div>
      </div>

      <div className="help-block">
        <h4>Diagnostics for support</h4>
        <div className="hint">
          If something breaks, export a support zip and attach it then email it to {SUPPORT_ADDRESS}. Logs stay on your
          computer until you send them. No video files are included.
        </div>
        <ol className="help-tips">
          <li>
            Click <strong>Export support zip</strong> and save the file.
          </li>
          <li>Email {SUPPORT_ADDRESS} and attach that zip.</li>
          <li>Write the steps you took, in order, until it failed.</li>
        </ol>
        <div className="q-actions">
          <button
            type="button"
            className="btn primary"
            disabled={s.exportingZip}
            onClick={(e) => {
              focusAfter(e.currentTarget, () => store.get().exportingZip);
              void saveSupportZip(store);
            }}
          >
            {s.exportingZip ? "Exporting…" : "Export support zip"}
          </button>
          <button type="button" className="btn" onClick={() => void openLogFolder(store)}>
            Open log folder
          </button>
          <button type="button" className="btn" onClick={() => void copyLogPath(store)}>
            Copy log path
          </button>
        </div>
      </div>
    </section>
  );
}
