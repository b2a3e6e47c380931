import { describe, expect, it } from "vitest";
import { initialState } from "./state";
import { endZipExport, startZipExport, supportZipName } from "./support";

describe("supportZipName", () => {
  it.each([
    [new Date(2026, 2, 5, 9, 7), "VolaKesti-support-20260305-0907.zip"],
    [new Date(2025, 11, 31, 23, 59, 59), "VolaKesti-support-20251231-2359.zip"],
    [new Date(2027, 0, 1, 0, 0), "VolaKesti-support-20270101-0000.zip"],
  ])("%s proposes %s", (at, name) => {
    expect(supportZipName(at)).toBe(name);
  });
});

describe("the support zip export", () => {
  it("clears the error flash, starts nothing while one is open, and lets the next start once it ends", () => {
    const first = startZipExport({ ...initialState(), errorMessage: "Could not export the support zip." });
    expect(first).toMatchObject({ exportingZip: true, errorMessage: null });
    expect(startZipExport(first!)).toBeNull();
    expect(startZipExport(endZipExport(first!))?.exportingZip).toBe(true);
  });
});
