import { describe, expect, it } from "vitest";
import { formatters } from "../src/format/formatters";

const f = formatters("en-US");
const GiB = 1024 ** 3;

describe("formatters", () => {
  it.each([
    ["bytes", 0, "0 byte"],
    ["bytes", -5, "0 byte"],
    ["bytes", Number.NaN, "0 byte"],
    ["bytes", 1023, "1,023 byte"],
    ["bytes", 1024, "1.0 kB"],
    ["bytes", 10240, "10 kB"],
    ["bytes", 5 * GiB, "5.00 GB"],
    ["bytes", 130 * GiB, "130.0 GB"],
    ["bytes", 2 * 1024 ** 5, "2,048.0 TB"],
    ["speed", 1023, "0.0 MB/s"],
    ["speed", 1_048_576, "1.0 MB/s"],
    ["speed", 104_857_600, "100 MB/s"],
    ["duration", undefined, "—"],
    ["duration", -1, "—"],
    ["duration", 59.4, "59 sec"],
    ["duration", 59.5, "1 min"],
    ["duration", 3659, "1 hr"],
    ["duration", 5400, "1 hr 30 min"],
    ["duration", 86400, "1 day"],
    ["duration", 90000, "1 day 1 hr"],
    ["count", 12345.6, "12,346"],
  ] as const)("%s(%s) = %s", (fn, input, expected) => {
    expect((f[fn] as (v: unknown) => string)(input)).toBe(expected);
  });

  it("uses the locale's own units and decimal mark", () => {
    expect(formatters("ru-RU").bytes(5 * GiB)).toBe("5,00 ГБ");
    expect(formatters("ru-RU")).toBe(formatters("ru-RU"));
  });
});
