import { reveal } from "../actions/convert";
import { currentPageButton, useFocusAfter } from "../components/focus";
import { useAppStateFromContext, useStore } from "../state/context";
import { formatRecordedSpeed, formatTime } from "../state/formats";
import type { HistoryEntry } from "../state/state";
import { clearHistory } from "../state/transitions";

const STATUS: Record<HistoryEntry["status"], { text: string; className: string }> = {
  completed: { text: "Done", className: "ok" },
  failed: { text: "Failed", className: "bad" },
  cancelled: { text: "Cancelled", className: "dim" },
};

export function HistoryPage() {
  const store = useStore();
  const { history } = useAppStateFromContext();
  // "Clear" is disabled once the list is empty, and the page has no other control left: the focus
  // goes to this page's navigation button.
  const focusAfter = useFocusAfter();
  return (
    <section className="card settings-page history-page">
      <div className="history-head">
        <h3>History</h3>
        <button type="button" className="btn" disabled={history.length === 0} onClick={(e) => {
            focusAfter(e.currentTarget, undefined, currentPageButton);
            store.update(clearHistory);
          }}>
          Clear
        </button>
      </div>
      <p className="hint">Exports from this session only. List clears when you quit VolaKesti.</p>
      {history.length === 0 ? (
        <p className="history-empty">No exports yet. Process a video on Convert.</p>
      ) : (
        <div className="history-table-wrap">
          <table className="history-table">
            <thead>
              <tr>
                <th>Time</th>
                <th>File</th>
                <th>Speed</th>
                <th>Status</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {history.map((entry) => (
                <tr key={entry.id}>
                  <td className="muted">{formatTime(entry.at)}</td>
                  <td className="history-file" title={entry.fileName}>
                    {entry.fileName}
                  </td>
                  <td>{formatRecordedSpeed(entry.speed)}</td>
                  <td className={`history-status ${STATUS[entry.status].className}`}>{STATUS[entry.status].text}</td>
                  <td>
                    {entry.outputPath && (
                      <button type="button" className="link" onClick={() => void reveal(store, entry.outputPath!)}>
                        Show
                      </button>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
