import { useLayoutEffect, useRef } from "react";
import { reveal } from "../actions/convert";
import { useAppStateFromContext, useStore } from "../state/context";
import { showUpdateBanner } from "../state/derived";
import { toggleDetails } from "../state/transitions";
import { useFocusAfter } from "./focus";
import { UpdateBanners } from "./UpdateBanners";

// Room above a control scrolled into view for its focus ring.
const FOCUS_ROOM = 6;

// The flashes and the update banners in one stack, which stays at the top of the scrolled main
// column (styles.css says how); it exists only while it shows something.
export function Messages() {
  const s = useAppStateFromContext();
  const banners = (showUpdateBanner(s) && s.update) || s.installing || s.updateError;
  const shown = Boolean(s.startupError || s.errorMessage || s.notice || banners);
  const stack = useRef<HTMLDivElement>(null);
  const focusAfter = useFocusAfter();
  // The column keeps what it scrolls into view (a control reached by Tab, scrollIntoView) below
  // the stack, which covers the column's top edge down to its own foot once the column scrolls.
  useLayoutEffect(() => {
    const el = stack.current;
    const column = el?.parentElement;
    if (!el || !column) return;
    const keepClear = () => column.style.setProperty("scroll-padding-top", `${el.offsetHeight + FOCUS_ROOM}px`);
    keepClear();
    const watch = new ResizeObserver(keepClear);
    watch.observe(el);
    return () => {
      watch.disconnect();
      column.style.removeProperty("scroll-padding-top");
    };
  }, [shown]);
  if (!shown) return null;
  return (
    <div className="flashes" ref={stack}>
      <Flashes />
      <UpdateBanners focusAfter={focusAfter} />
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
