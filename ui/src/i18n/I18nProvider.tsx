import { createContext, useContext, useMemo, type ReactNode } from "react";
import { makeTextLayer, resolveLanguage, type TextLayer } from "./core";

const I18nContext = createContext<TextLayer | null>(null);

export function I18nProvider({ preference, children }: { preference: string; children: ReactNode }) {
  const code = resolveLanguage(preference);
  const layer = useMemo(() => makeTextLayer(code), [code]);
  return <I18nContext.Provider value={layer}>{children}</I18nContext.Provider>;
}

export function useI18n(): TextLayer {
  const v = useContext(I18nContext);
  if (!v) throw new Error("useI18n must be used inside <I18nProvider>");
  return v;
}
