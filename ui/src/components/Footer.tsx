import { LightningIcon, MonitorIcon, PadlockIcon } from "./icons";

export function Footer() {
  return (
    <footer className="trust">
      <span>
        <LightningIcon />
        Fast Processing
      </span>
      <span>
        <PadlockIcon />
        Private &amp; Secure
      </span>
      <span>
        <MonitorIcon />
        Works Offline
      </span>
    </footer>
  );
}
