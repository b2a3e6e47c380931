import type { MouseEvent } from "react";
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

function DropZone() {
  const store = useStore();
  const s = useAppStateFromContext();
  const problem = toolsStatusLine(s);
  return (
    <section className={s.dragHover ? "drop on" : "drop"} aria-label="Drop zone">
      <CloudUploadIcon />
      <strong>Drop videos here</strong>
      <small>
        {" or "}
        <button type="button" className="link" onClick={() => void browse(store)}>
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

function QueueRow({ item, s }: { item: QueueItem; s: AppState }) {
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
          store.update((st) => removeItem(st, item.id));
        }}
      >
        ×
      </button>
    </div>
  );
}

function QueueCard() {
  const store = useStore();
  const s = useAppStateFromContext();
  if (s.queue.length === 0) return null;
  return (
    <section className="card">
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
      {s.queue.map((item) => (
        <QueueRow key={item.id} item={item} s={s} />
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
  return (
    <>
      <DropZone />
      <QueueCard />
      <ActionBar />
    </>
  );
}
