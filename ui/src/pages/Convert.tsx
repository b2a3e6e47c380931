import { useLayoutEffect, useRef, type MouseEvent, type RefObject } from "react";
import { browse, processQueue, requestCancel, reveal } from "../actions/convert";
import { CloudUploadIcon } from "../components/icons";
import { convertFileSrc } from "../shell";
import { useAppStateFromContext, useStore } from "../state/context";
import { badgeText, canProcess, footText, overallPercent, readyCount, toolsStatusLine } from "../state/derived";
import { formatBytes, formatDuration, formatFrameRate, formatResolution } from "../state/formats";
import { SUPPORTED_LIST, canPreview, fileExtension } from "../state/media";
import { formatSpeed } from "../state/rules";
import type { AppState, QueueItem } from "../state/state";
import { clearAll, removeItem, selectRow } from "../state/transitions";

type ButtonRef = RefObject<HTMLButtonElement | null>;

function DropZone({ browseRef }: { browseRef: ButtonRef }) {
  const store = useStore();
  const s = useAppStateFromContext();
  const problem = toolsStatusLine(s);
  return (
    <section className={s.dragHover ? "drop on" : "drop"} aria-label="Drop zone">
      <CloudUploadIcon />
      <strong>Drop videos here</strong>
      <small>
        {" or "}
        <button type="button" className="link" ref={browseRef} onClick={() => void browse(store)}>
          {s.importing ? "Reading…" : "browse files"}
        </button>
      </small>
      <small>{SUPPORTED_LIST}. Process locally. No uploads.</small>
      {problem && <small>{problem}</small>}
    </section>
  );
}

function Thumbnail({ item }: { item: QueueItem }) {
  if (canPreview(item.path)) {
    return (
      <video
        className="thumb"
        muted
        preload="metadata"
        src={convertFileSrc(item.path)}
        onError={(e) => {
          e.currentTarget.style.display = "none";
        }}
      />
    );
  }
  const label = item.meta?.container || fileExtension(item.path) || "vid";
  return (
    <div className="thumb thumb-fallback" aria-hidden="true">
      {label.toUpperCase()}
    </div>
  );
}

// `onKeyRemove` hears of a removal by key, before it happens.
function QueueRow({ item, s, onKeyRemove }: { item: QueueItem; s: AppState; onKeyRemove: () => void }) {
  const store = useStore();
  const meta = item.meta;
  // Buttons inside the row act on their own without selecting it.
  const own = (action: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    action();
  };
  return (
    <div
      className={item.id === s.selectedId ? "q-row sel" : "q-row"}
      onClick={() => store.update((st) => selectRow(st, item.id))}
    >
      <Thumbnail item={item} />
      <div className="q-main">
        <div className="q-name">{item.fileName}</div>
        <div className="q-meta">
          <span>{formatDuration(meta?.durationSecs)}</span>
          <span>{formatResolution(meta?.width, meta?.height)}</span>
          <span>{formatFrameRate(meta?.frameRate)}</span>
          <span>{meta ? formatBytes(meta.fileSizeBytes) : "—"}</span>
          {meta?.container && <span>{meta.container.toUpperCase()}</span>}
        </div>
        <div className="q-flags">
          <span>{formatSpeed(s.speed)}</span>
          {s.preservePitch && <span>Preserve pitch</span>}
          {item.error && <span className="hint">{item.error}</span>}
        </div>
      </div>
      <span className={`badge ${item.status}`}>{badgeText(item)}</span>
      {item.outputPath && (
        <button type="button" className="link" onClick={own(() => void reveal(store, item.outputPath!))}>
          Show
        </button>
      )}
      <button
        type="button"
        className="icon-x"
        aria-label={`Remove ${item.fileName}`}
        disabled={s.processing}
        onClick={(e) => {
          e.stopPropagation();
          // The first click of a double-click removes this row and the next one moves up under the
          // pointer: the second click (detail 2, or more for further quick clicks) is not aimed at
          // it. A key press on the button is a click with detail 0.
          if (e.detail > 1) return;
          if (e.detail === 0) onKeyRemove();
          store.update((st) => removeItem(st, item.id));
        }}
      >
        ×
      </button>
    </div>
  );
}

// After a removal by key the focus goes to the next row's "×" (the previous one's for the last
// row), or to "browse files" once the queue is empty, instead of dropping to the page with the
// removed button.
function QueueCard({ browseRef }: { browseRef: ButtonRef }) {
  const store = useStore();
  const s = useAppStateFromContext();
  const card = useRef<HTMLElement>(null);
  const focusAfterRemove = useRef<number | null>(null);
  useLayoutEffect(() => {
    const index = focusAfterRemove.current;
    if (index === null) return;
    focusAfterRemove.current = null;
    const crosses = card.current?.querySelectorAll<HTMLButtonElement>(".q-row .icon-x") ?? [];
    (crosses[Math.min(index, crosses.length - 1)] ?? browseRef.current)?.focus();
  });
  if (s.queue.length === 0) return null;
  return (
    <section className="card" ref={card}>
      <div className="q-head">
        <h3>Queue ({s.queue.length})</h3>
        <div className="q-actions">
          <button type="button" className="btn" disabled={s.processing} onClick={() => void browse(store)}>
            + Add more
          </button>
          <button type="button" className="btn danger" disabled={s.processing} onClick={() => store.update(clearAll)}>
            Clear all
          </button>
        </div>
      </div>
      {s.queue.map((item, index) => (
        <QueueRow key={item.id} item={item} s={s} onKeyRemove={() => (focusAfterRemove.current = index)} />
      ))}
      <div className="q-foot">
        <span>{footText(s)}</span>
      </div>
    </section>
  );
}

function ActionBar() {
  const store = useStore();
  const s = useAppStateFromContext();
  if (!(readyCount(s) > 0 || s.processing)) return null;
  return (
    <div className="outbar">
      <div className="q-actions">
        {s.processing && (
          <button type="button" className="btn danger" disabled={s.cancelling} onClick={() => void requestCancel(store)}>
            {s.cancelling ? "Cancelling…" : "Cancel"}
          </button>
        )}
        <button type="button" className="go" disabled={!canProcess(s)} onClick={() => void processQueue(store)}>
          {s.processing ? "Processing" : "Process"}
        </button>
      </div>
      {s.processing && (
        <div className="progress">
          <div style={{ width: `${overallPercent(s)}%` }} />
        </div>
      )}
    </div>
  );
}

export function ConvertPage() {
  const browseRef = useRef<HTMLButtonElement>(null);
  return (
    <>
      <DropZone browseRef={browseRef} />
      <QueueCard browseRef={browseRef} />
      <ActionBar />
    </>
  );
}
