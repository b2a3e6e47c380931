// The Help & Support page's contact and diagnostics actions.
import { dialog, invoke, opener } from "../shell";
import type { SupportZipResult } from "../state/records";
import type { Store } from "../state/state";
import { MAIL_APP_URL, SUPPORT_ADDRESS, WEBSITE, endZipExport, startZipExport, supportZipName } from "../state/support";
import { clearError, notify, showFailure, showMessage } from "../state/transitions";

export async function openWebsite(store: Store): Promise<void> {
  store.update(clearError);
  try {
    await opener.openUrl(WEBSITE);
  } catch (e) {
    store.update((s) => showFailure(s, e, "Could not open the website."));
  }
}

export async function openMailApp(store: Store): Promise<void> {
  store.update(clearError);
  try {
    await opener.openUrl(MAIL_APP_URL);
  } catch (e) {
    store.update((s) => showFailure(s, e, "Could not open your mail app."));
  }
}

export async function copyEmail(store: Store): Promise<void> {
  store.update(clearError);
  try {
    await navigator.clipboard.writeText(SUPPORT_ADDRESS);
    store.update((s) => notify(s, `Copied ${SUPPORT_ADDRESS}`));
  } catch {
    store.update((s) => showMessage(s, "Could not copy email. Select and copy manually."));
  }
}

export async function openLogFolder(store: Store): Promise<void> {
  store.update(clearError);
  try {
    const path = await invoke<string>("open_log_dir");
    store.update((s) => notify(s, `Opened log folder: ${path}`));
  } catch (e) {
    store.update((s) => showFailure(s, e, "Could not open the log folder."));
  }
}

export async function copyLogPath(store: Store): Promise<void> {
  store.update(clearError);
  try {
    const path = await invoke<string>("get_log_dir");
    await navigator.clipboard.writeText(path);
    store.update((s) => notify(s, "Copied log folder path."));
  } catch (e) {
    store.update((s) => showFailure(s, e, "Could not copy log folder path."));
  }
}

export async function saveSupportZip(store: Store): Promise<void> {
  const started = startZipExport(store.get());
  if (!started) return;
  store.update(() => started);
  try {
    const outputPath = await dialog.save({
      defaultPath: supportZipName(new Date()),
      filters: [{ name: "Zip archive", extensions: ["zip"] }],
    });
    if (!outputPath) return;
    const result = await invoke<SupportZipResult>("export_support_zip", { outputPath });
    store.update((s) => notify(s, `Support zip saved (${result.filesIncluded} files). Attach it in email to ${SUPPORT_ADDRESS}.`));
    // Showing the file is a courtesy: the zip is written whether or not a file manager answers.
    await opener.revealItemInDir(result.zipPath).catch(() => {});
  } catch (e) {
    store.update((s) => showFailure(s, e, "Could not export the support zip."));
  } finally {
    store.update(endZipExport);
  }
}
