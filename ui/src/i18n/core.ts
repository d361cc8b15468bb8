// The text layer's pure functions; the provider binds them to the chosen language.
import { clientLocaleMap, languageList, type LanguageCode } from "./languages";
import { tables } from "./texts";
import type { Localized } from "../types";

const isCode = (s: string): s is LanguageCode => languageList.some((l) => l.code === s);

export function resolveLanguage(preference?: string | null): LanguageCode {
  if (preference && preference !== "auto") {
    if (isCode(preference)) return preference;
    const mapped = clientLocaleMap[preference];
    if (mapped) return mapped;
  }
  const engine = (typeof navigator !== "undefined" && navigator.language) || "en";
  const base = engine.toLowerCase().split("-")[0];
  return isCode(base) ? base : "en";
}

export const tagOf = (code: LanguageCode): string => languageList.find((l) => l.code === code)?.tag ?? "en-US";

const pluralRules = new Map<string, Intl.PluralRules>();
export function pluralCategory(code: LanguageCode, count: number): "one" | "few" | "many" {
  const tag = tagOf(code);
  let rules = pluralRules.get(tag);
  if (!rules) pluralRules.set(tag, (rules = new Intl.PluralRules(tag)));
  const c = rules.select(Math.abs(Math.round(count)));
  return c === "one" ? "one" : c === "few" ? "few" : "many";
}

export function fillPlaceholders(text: string, vars?: Record<string, unknown>): string {
  if (!vars) return text;
  return text.replace(/\{(\w+)\}/g, (whole, word: string) =>
    Object.prototype.hasOwnProperty.call(vars, word) ? String(vars[word]) : whole,
  );
}

export interface TextLayer {
  locale: LanguageCode;
  tag: string;
  t: (key: string, vars?: Record<string, unknown>) => string;
  tp: (key: string, count: number) => string;
  n: (value: number) => string;
  L: (value: Localized) => string;
}

const lookup = (code: LanguageCode, key: string): string | undefined => tables[code][key] ?? tables.ru[key];

export function makeTextLayer(code: LanguageCode): TextLayer {
  const tag = tagOf(code);
  const numbers = new Intl.NumberFormat(tag, { maximumFractionDigits: 0 });
  return {
    locale: code,
    tag,
    t: (key, vars) => fillPlaceholders(lookup(code, key) ?? key, vars),
    tp: (key, count) => lookup(code, `${key}.${pluralCategory(code, count)}`) ?? key,
    n: (value) => numbers.format(Math.round(value)),
    L: (value) => {
      if (value === null || value === undefined || value === "") return "";
      if (typeof value === "string") return value;
      for (const k of [code, "en", "ru"]) if (value[k] !== undefined) return value[k] as string;
      const first = Object.values(value).find((v) => v !== undefined);
      return first ?? "";
    },
  };
}
