import { reveal } from "../actions/convert";
import { useAppStateFromContext, useStore } from "../state/context";
import { showUpdateBanner } from "../state/derived";
import { toggleDetails } from "../state/transitions";
import { UpdateBanners } from "./UpdateBanners";

// The flashes and the update banners in one stack, which stays at the top of the scrolled main
// column (styles.css says how); it exists only while it shows something.
export function Messages() {
  const s = useAppStateFromContext();
  const banners = (showUpdateBanner(s) && s.update) || s.installing || s.updateError;
  if (!s.startupError && !s.errorMessage && !s.notice && !banners) return null;
  return (
    <div className="flashes">
      <Flashes />
      <UpdateBanners />
    </div>
  );
}

function Flashes() {
  const store = useStore();
  const { startupError, errorMessage, technical, showDetails, notice, lastOutputPath } = useAppStateFromContext();
  return (
    <>
      {startupError && <div className="flash warn">{startupError}</div>}
      {errorMessage && (
        <div className="flash warn" role="alert">
          {errorMessage}
          {technical && (
            <>
              {" "}
              <button type="button" className="link" onClick={() => store.update(toggleDetails)}>
                {showDetails ? "Hide details" : "Show details"}
              </button>
            </>
          )}
          {showDetails && technical && <pre>{technical}</pre>}
        </div>
      )}
      {notice && (
        <div className="flash ok" role="status">
          {notice}
          {lastOutputPath && (
            <>
              {" "}
              <button type="button" className="link" onClick={() => void reveal(store, lastOutputPath)}>
                Show last output
              </button>
            </>
          )}
        </div>
      )}
    </>
  );
}
