// The page's icons: line drawings on a 24 × 24 grid, no fill, stroked in the current text colour.
import type { ReactNode } from "react";

function Icon({ width = 2, children }: { width?: number; children: ReactNode }) {
  return (
    <svg
      className="icon"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={width}
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export function PlayIcon() {
  return (
    <Icon>
      <polygon points="6,4 20,12 6,20" />
    </Icon>
  );
}

export function ClockIcon() {
  return (
    <Icon>
      <circle cx="12" cy="12" r="8" />
      <path d="M12 8v5l3 2" />
    </Icon>
  );
}

export function GearIcon() {
  return (
    <Icon>
      <circle cx="12" cy="12" r="3" />
      <path d="M12 3v2M12 19v2M3 12h2M19 12h2M5.6 5.6l1.4 1.4M17 17l1.4 1.4M5.6 18.4L7 17M17 7l1.4-1.4" />
    </Icon>
  );
}

export function QuestionIcon() {
  return (
    <Icon>
      <circle cx="12" cy="12" r="8" />
      <path d="M9.5 9a2.5 2.5 0 1 1 3.2 2.4c-.7.3-1.2.9-1.2 1.6V14" />
      <circle cx="12" cy="17" r="0.6" fill="currentColor" />
    </Icon>
  );
}

export function ReloadIcon() {
  return (
    <Icon>
      <path d="M21 12a9 9 0 1 1-2.6-6.3" />
      <path d="M21 4v6h-6" />
    </Icon>
  );
}

export function CloudUploadIcon() {
  return (
    <Icon width={1.8}>
      <path d="M8 17h8a4 4 0 0 0 1-7.9A5 5 0 0 0 8.2 8.1 3.5 3.5 0 0 0 8 17z" />
      <path d="M12 11v6M9.5 13.5 12 11l2.5 2.5" />
    </Icon>
  );
}

export function LightningIcon() {
  return (
    <Icon>
      <path d="M13 3 5 14h7l-1 7 8-11h-7l1-7z" />
    </Icon>
  );
}

export function PadlockIcon() {
  return (
    <Icon>
      <rect x="5" y="11" width="14" height="10" rx="2" />
      <path d="M8 11V8a4 4 0 0 1 8 0v3" />
    </Icon>
  );
}

export function MonitorIcon() {
  return (
    <Icon>
      <rect x="3" y="4" width="18" height="13" rx="2" />
      <path d="M8 21h8M12 17v4" />
    </Icon>
  );
}
