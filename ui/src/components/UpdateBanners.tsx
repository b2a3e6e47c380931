// Update banner, download banner and update error flash.
import { useRef } from "react";
import { dismissUpdate, installUpdate } from "../actions/updates";
import { useAppStateFromContext, useStore } from "../state/context";
import { downloadPercent, showUpdateBanner } from "../state/derived";
import { currentPageButton, nextTabStop, type useFocusAfter } from "./focus";

// While the size is unknown the bar shows this much, so it reads as under way.
const UNKNOWN_SIZE_FILL = 10;

// Both buttons take the banner away: "Later" for good, "Update now" while the installation runs
// (it comes back when that fails). The focus goes on to the control that follows the banner, or
// back to "Update now" when it is there again. `focusAfter` belongs to the message stack, which
// outlives the banner.
export function UpdateBanners({ focusAfter }: { focusAfter: ReturnType<typeof useFocusAfter> }) {
  const store = useStore();
  const s = useAppStateFromContext();
  const percent = downloadPercent(s);
  const banner = useRef<HTMLDivElement>(null);
  const updateNow = useRef<HTMLButtonElement>(null);
  const onward = () => nextTabStop(banner.current) ?? currentPageButton();
  return (
    <>
      {showUpdateBanner(s) && s.update && (
        <div className="flash ok update-banner" role="status" ref={banner}>
          <div className="update-banner-text">
            <strong>VolaKesti {s.update.version} is available</strong>
            <span className="muted"> (you have {s.update.currentVersion})</span>
            {s.update.notes ? <p className="update-notes">{s.update.notes}</p> : null}
          </div>
          <div className="q-actions">
            <button
              type="button"
              className="btn primary"
              ref={updateNow}
              disabled={s.installing}
              onClick={(e) => {
                const next = onward();
                focusAfter(e.currentTarget, () => store.get().installing, () => updateNow.current ?? next);
                void installUpdate(store);
              }}
            >
              Update now
            </button>
            <button
              type="button"
              className="btn"
              onClick={(e) => {
                const next = onward();
                focusAfter(e.currentTarget, undefined, () => next);
                dismissUpdate(store);
              }}
            >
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
