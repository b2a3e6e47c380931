import { reveal } from "../actions/convert";
import { useAppStateFromContext, useStore } from "../state/context";
import { toggleDetails } from "../state/transitions";

export function Flashes() {
  const store = useStore();
  const { startupError, errorMessage, technical, showDetails, notice, lastOutputPath } = useAppStateFromContext();
  if (!startupError && !errorMessage && !notice) return null;
  return (
    <div className="flashes">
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
    </div>
  );
}
