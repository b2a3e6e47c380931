// The Help & Support page's fixed addresses, the support zip's proposed file name and its export.
import type { AppState } from "./state";

// The same address the backend writes into the support bundle's README.
export const SUPPORT_ADDRESS = "support@volakesti.com";
export const WEBSITE = "https://volakesti.com";
export const MAIL_APP_URL = `mailto:${SUPPORT_ADDRESS}?subject=VolaKesti%20support`;

const two = (n: number) => String(n).padStart(2, "0");

// "VolaKesti-support-YYYYMMDD-HHmm.zip" in local time.
export function supportZipName(at: Date): string {
  const date = `${String(at.getFullYear()).padStart(4, "0")}${two(at.getMonth() + 1)}${two(at.getDate())}`;
  return `VolaKesti-support-${date}-${two(at.getHours())}${two(at.getMinutes())}.zip`;
}

// One support zip at a time: a second click while the save dialog or the export is open starts
// nothing. Answers the started state, or null.
export function startZipExport(state: AppState): AppState | null {
  return state.exportingZip ? null : { ...state, exportingZip: true, errorMessage: null };
}

export const endZipExport = (state: AppState): AppState => ({ ...state, exportingZip: false });
