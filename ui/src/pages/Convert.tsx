import { useLayoutEffect, useRef, type MouseEvent, type RefObject } from "react";
import { handFocus, useRemoveButtons } from "../components/focus";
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

function QueueRow({ item, s, onRemove }: { item: QueueItem; s: AppState; onRemove: (e: MouseEvent) => void }) {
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
      <button type="button" className="icon-x" aria-label={`Remove ${item.fileName}`} disabled={s.processing} onClick={onRemove}>
        ×
      </button>
    </div>
  );
}

// After a removal by key the focus goes to the next row's "×", or to "browse files" once the queue
// is empty; after "Clear all" it goes to "browse files" too.
function QueueCard({ browseRef, addRef }: { browseRef: ButtonRef; addRef: ButtonRef }) {
  const store = useStore();
  const s = useAppStateFromContext();
  const card = useRef<HTMLElement>(null);
  const removeButton = useRemoveButtons(card, ".q-row .icon-x", browseRef, true);
  const cleared = useRef<Element | null>(null);
  useLayoutEffect(() => {
    if (cleared.current === null || s.queue.length > 0) return;
    const origin = cleared.current;
    cleared.current = null;
    handFocus(browseRef.current, origin);
  });
  if (s.queue.length === 0) return null;
  return (
    <section className="card" ref={card}>
      <div className="q-head">
        <h3>Queue ({s.queue.length})</h3>
        <div className="q-actions">
          <button type="button" className="btn" ref={addRef} disabled={s.processing} onClick={() => void browse(store)}>
            + Add more
          </button>
          <button
            type="button"
            className="btn danger"
            disabled={s.processing}
            onClick={(e) => {
              cleared.current = e.currentTarget;
              store.update(clearAll);
            }}
          >
            Clear all
          </button>
        </div>
      </div>
      {s.queue.map((item, index) => (
        <QueueRow key={item.id} item={item} s={s} onRemove={removeButton(index, () => store.update((st) => removeItem(st, item.id)))} />
      ))}
      <div className="q-foot">
        <span>{footText(s)}</span>
      </div>
    </section>
  );
}

interface BarRefs {
  cancel: ButtonRef;
  process: ButtonRef;
}

function ActionBar({ refs, onProcess }: { refs: BarRefs; onProcess: () => void }) {
  const store = useStore();
  const s = useAppStateFromContext();
  if (!(readyCount(s) > 0 || s.processing)) return null;
  return (
    <div className="outbar">
      <div className="q-actions">
        {s.processing && (
          <button type="button" className="btn danger" ref={refs.cancel} disabled={s.cancelling} onClick={() => void requestCancel(store)}>
            {s.cancelling ? "Cancelling…" : "Cancel"}
          </button>
        )}
        <button type="button" className="go" ref={refs.process} disabled={!canProcess(s)} onClick={onProcess}>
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
  const store = useStore();
  const { processing } = useAppStateFromContext();
  const browseRef = useRef<HTMLButtonElement>(null);
  const addRef = useRef<HTMLButtonElement>(null);
  const bar: BarRefs = { cancel: useRef<HTMLButtonElement>(null), process: useRef<HTMLButtonElement>(null) };
  // "Process" is disabled for the run and "Cancel" goes when it ends: the focus follows to
  // "Cancel" once the run is under way, and at its end to "Process", or to "+ Add more" when
  // nothing is left to process and the bar has gone.
  // The page may come back while a run is under way (after a visit to another page): it is then
  // the running one.
  const run = useRef<"starting" | "running" | null>(processing ? "running" : null);
  useLayoutEffect(() => {
    if (run.current === "starting" && processing) {
      run.current = "running";
      handFocus(bar.cancel.current, bar.process.current);
    } else if (run.current === "running" && !processing) {
      run.current = null;
      handFocus(bar.process.current?.disabled === false ? bar.process.current : addRef.current);
    }
  });
  const startRun = () => {
    if (!canProcess(store.get())) return;
    run.current = "starting";
    void processQueue(store);
  };
  return (
    <>
      <DropZone browseRef={browseRef} />
      <QueueCard browseRef={browseRef} addRef={addRef} />
      <ActionBar refs={bar} onProcess={startRun} />
    </>
  );
}
