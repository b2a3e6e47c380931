// Update banner, download banner and update error flash.
import { dismissUpdate, installUpdate } from "../actions/updates";
import { useAppStateFromContext, useStore } from "../state/context";
import { downloadPercent, showUpdateBanner } from "../state/derived";

// While the size is unknown the bar shows this much, so it reads as under way.
const UNKNOWN_SIZE_FILL = 10;

export function UpdateBanners() {
  const store = useStore();
  const s = useAppStateFromContext();
  const percent = downloadPercent(s);
  return (
    <>
      {showUpdateBanner(s) && s.update && (
        <div className="flash ok update-banner" role="status">
          <div className="update-banner-text">
            <strong>VolaKesti {s.update.version} is available</strong>
            <span className="muted"> (you have {s.update.currentVersion})</span>
            {s.update.notes ? <p className="update-notes">{s.update.notes}</p> : null}
          </div>
          <div className="q-actions">
            <button type="button" className="btn primary" disabled={s.installing} onClick={() => void installUpdate(store)}>
              Update now
            </button>
            <button type="button" className="btn" onClick={() => dismissUpdate(store)}>
              Later
            </button>
          </div>
        </div>
      )}
      {s.installing && (
        <div className="flash ok update-banner download-banner" role="status">
          <div className="update-banner-text">
            <strong>Downloading update…</strong>
            {percent !== null && <span className="muted"> {percent}%</span>}
          </div>
          <div className="progress update-progress">
            <div className="update-progress-fill" style={{ width: `${percent ?? UNKNOWN_SIZE_FILL}%` }} />
          </div>
        </div>
      )}
      {s.updateError && (
        <div className="flash warn" role="alert">
          {s.updateError}
        </div>
      )}
    </>
  );
}
