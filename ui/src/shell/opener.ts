// Hands addresses and paths to the system's handlers.
import { invoke } from "./core";

// Only these schemes leave the page; the backend checks the same list.
const EXTERNAL = /^(https?:\/\/|mailto:|tel:)/i;

export async function openUrl(url: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url });
}

export async function revealItemInDir(path: string): Promise<void> {
  await invoke("plugin:opener|reveal_item_in_dir", { path });
}

// Links meant for a new window (target "_blank", or clicked with Ctrl or Shift held) go to the
// system's browser or mail program instead of replacing the page. Answers the removal function.
export function installLinkHandler(doc: Document, open: (url: string) => Promise<void> = openUrl): () => void {
  const onClick = (e: MouseEvent) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const anchor = (e.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
    if (!anchor) return;
    const href = anchor.href;
    if (!EXTERNAL.test(href)) return;
    if (anchor.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    e.preventDefault();
    open(href).catch((err) => console.error("could not open", href, err));
  };
  doc.addEventListener("click", onClick);
  return () => doc.removeEventListener("click", onClick);
}
