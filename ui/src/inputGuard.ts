// The window is an application, not a browser: no context menu and no developer-tools keys.

function blocked(e: KeyboardEvent): boolean {
  const key = (e.key ?? "").toLowerCase();
  if (key === "f12") return true;
  if (e.ctrlKey && e.shiftKey && (key === "i" || key === "j" || key === "c")) return true;
  if (e.metaKey && e.altKey && (key === "i" || key === "j")) return true;
  return false;
}

export function installInputGuard(doc: Document): void {
  doc.addEventListener("contextmenu", (e) => e.preventDefault());
  doc.addEventListener("keydown", (e) => {
    if (!blocked(e)) return;
    e.preventDefault();
    e.stopPropagation();
  });
}
