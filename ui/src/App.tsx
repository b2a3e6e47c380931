import { useEffect, useState } from "react";
import brand from "./assets/brand.svg";
import { attachConsole, invoke, type UnlistenFn } from "./shell";

interface AppStatus {
  name: string;
  version: string;
  backendOk: boolean;
}

// A rejection is a CommandError record or the shell's plain text.
function errorText(e: unknown): string {
  if (e && typeof e === "object" && "message" in e) return String((e as { message: unknown }).message ?? "");
  return String(e);
}

export default function App() {
  const [appStatus, setAppStatus] = useState<AppStatus | null>(null);
  const [startupError, setStartupError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    let releaseLog: UnlistenFn | null = null;
    (async () => {
      try {
        const release = await attachConsole();
        if (alive) releaseLog = release;
        else release();
      } catch {
        // Without log forwarding the page still works.
      }
      try {
        const status = await invoke<AppStatus>("get_app_status");
        if (alive) setAppStatus(status);
      } catch (e) {
        if (alive) setStartupError(errorText(e));
      }
    })();
    return () => {
      alive = false;
      releaseLog?.();
    };
  }, []);

  return (
    <div className="wb convert">
      <aside className="wb-side">
        <div className="wb-brand">
          <img src={brand} alt="" />
          <div>
            <h1>VolaKesti</h1>
            {appStatus && <small>v{appStatus.version}</small>}
          </div>
        </div>
      </aside>
      <main className="wb-main">
        <h2>VolaKesti</h2>
        {startupError && <div className="flash warn">{startupError}</div>}
      </main>
    </div>
  );
}
