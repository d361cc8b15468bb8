import { afterEach, describe, expect, it, vi } from "vitest";
import { makeTextLayer, pluralCategory, resolveLanguage } from "../src/i18n/core";
import { tables } from "../src/i18n/texts";
import { languageList } from "../src/i18n/languages";

const engineLanguage = (tag: string) => vi.spyOn(navigator, "language", "get").mockReturnValue(tag);
afterEach(() => vi.restoreAllMocks());

describe("resolveLanguage", () => {
  it.each([
    ["fr", "fr-FR", "fr"],
    ["ptPT", "ru-RU", "pt"],
    ["esMX", "ru-RU", "es"],
    ["deDE", "de-AT", "en"],
    ["deDE", "fr-CA", "fr"],
    ["auto", "de-AT", "en"],
    ["auto", "ru-RU", "ru"],
    ["", "pt-PT", "pt"],
  ])("preference %j with engine %s gives %s", (pref, engine, code) => {
    engineLanguage(engine);
    expect(resolveLanguage(pref)).toBe(code);
  });

  it("gives Portuguese the Brazilian tag", () => {
    expect(makeTextLayer(resolveLanguage("ptPT")).tag).toBe("pt-BR");
  });
});

describe("t, tp and L", () => {
  const ru = makeTextLayer("ru");
  const en = makeTextLayer("en");
  const fr = makeTextLayer("fr");

  it("fills known placeholders and leaves the rest", () => {
    expect(ru.t("rail.busy", { percent: 42 })).toBe("Загружается, 42%");
    expect(ru.t("rail.busy")).toBe("Загружается, {percent}%");
    expect(ru.t("progress.ofFiles", { done: 1 })).toBe("1 из {total} {unit}");
    expect(ru.t("no.such.key")).toBe("no.such.key");
  });

  it("falls back to Russian for a key the language lacks", () => {
    const saved = tables.en["app.loading"];
    delete tables.en["app.loading"];
    try {
      expect(en.t("app.loading")).toBe("Загрузка…");
    } finally {
      tables.en["app.loading"] = saved;
    }
  });

  it("folds the plural categories", () => {
    expect([1, 3, 25, 2.6, 21, 0].map((n) => ru.tp("unit.file", n))).toEqual([
      "файл",
      "файла",
      "файлов",
      "файла",
      "файл",
      "файлов",
    ]);
    expect(en.tp("unit.file", 0)).toBe("files");
    expect(en.tp("unit.file", 1)).toBe("file");
    expect(pluralCategory("fr", 0)).toBe("one");
    expect(pluralCategory("pt", 0)).toBe("one");
    expect(ru.tp("unit.nothing", 2)).toBe("unit.nothing");
  });

  it("picks the entry of a localized value", () => {
    expect(fr.L({ fr: "", en: "Hello" })).toBe("");
    expect(fr.L({ en: "Hello", ru: "Привет" })).toBe("Hello");
    expect(en.L({ ru: "Привет" })).toBe("Привет");
    expect(ru.L({ de: "Hallo" })).toBe("Hallo");
    expect(ru.L(undefined)).toBe("");
    expect(ru.L({})).toBe("");
    expect(ru.L("plain")).toBe("plain");
  });

  it("formats whole numbers with the locale's grouping", () => {
    expect(en.n(1234.5)).toBe("1,235");
  });
});

describe("text tables", () => {
  const keys = Object.keys(tables.ru).sort();
  const placeholders = (s: string) => [...new Set([...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();

  it("has 411 keys in every language, none empty, with the same placeholders", () => {
    expect(keys).toHaveLength(411);
    for (const { code } of languageList) {
      const table = tables[code];
      expect(Object.keys(table).sort(), code).toEqual(keys);
      for (const k of keys) {
        expect(table[k].trim(), `${code} ${k}`).not.toBe("");
        expect(placeholders(table[k]), `${code} ${k}`).toEqual(placeholders(tables.ru[k]));
      }
    }
  });

  it("uses typographic characters, not their typewriter stand-ins", () => {
    for (const { code } of languageList)
      for (const [k, v] of Object.entries(tables[code])) expect(v, `${code} ${k}`).not.toMatch(/\.\.\.|["']/);
  });
});
