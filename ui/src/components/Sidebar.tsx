import type { ReactNode } from "react";
import brand from "../assets/brand.svg";
import { useAppStateFromContext, useStore } from "../state/context";
import type { Page } from "../state/state";
import { setPage } from "../state/transitions";
import { ClockIcon, GearIcon, PlayIcon, QuestionIcon, ReloadIcon } from "./icons";

const PAGES: { page: Page; label: string; icon: ReactNode }[] = [
  { page: "convert", label: "Convert", icon: <PlayIcon /> },
  { page: "history", label: "History", icon: <ClockIcon /> },
  { page: "settings", label: "Settings", icon: <GearIcon /> },
  { page: "help", label: "Help & Support", icon: <QuestionIcon /> },
];

export function Sidebar() {
  const store = useStore();
  const { page, appStatus } = useAppStateFromContext();
  return (
    <aside className="wb-side">
      <div className="wb-brand">
        <img src={brand} alt="" />
        <div>
          <h1>VolaKesti</h1>
          {appStatus && <small>v{appStatus.version}</small>}
        </div>
      </div>
      <nav className="wb-nav" aria-label="App">
        {PAGES.map((p) => (
          <button
            key={p.page}
            type="button"
            className={page === p.page ? "on" : undefined}
            aria-current={page === p.page ? "page" : undefined}
            onClick={() => store.update((s) => setPage(s, p.page))}
          >
            {p.icon}
            {p.label}
          </button>
        ))}
        {/* A reload is the whole reset: the state lives only in this page. */}
        <button type="button" onClick={() => window.location.reload()}>
          <ReloadIcon />
          Refresh
        </button>
      </nav>
    </aside>
  );
}
