import { describe, expect, it } from "vitest";
import { supportZipName } from "./support";

describe("supportZipName", () => {
  it.each([
    [new Date(2026, 2, 5, 9, 7), "VolaKesti-support-20260305-0907.zip"],
    [new Date(2025, 11, 31, 23, 59, 59), "VolaKesti-support-20251231-2359.zip"],
    [new Date(2027, 0, 1, 0, 0), "VolaKesti-support-20270101-0000.zip"],
  ])("%s proposes %s", (at, name) => {
    expect(supportZipName(at)).toBe(name);
  });
});
