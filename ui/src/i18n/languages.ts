export type LanguageCode = "ru" | "en" | "es" | "fr" | "pt";

export const languageList: { code: LanguageCode; label: string; tag: string }[] = [
  { code: "ru", label: "Русский", tag: "ru-RU" },
  { code: "en", label: "English", tag: "en-US" },
  { code: "es", label: "Español", tag: "es-ES" },
  { code: "fr", label: "Français", tag: "fr-FR" },
  { code: "pt", label: "Português", tag: "pt-BR" },
];

// Game-client locales (the form of Settings.language) to interface languages.
export const clientLocaleMap: Record<string, LanguageCode> = {
  ruRU: "ru",
  enUS: "en",
  enGB: "en",
  esES: "es",
  esMX: "es",
  frFR: "fr",
  ptBR: "pt",
  ptPT: "pt",
};
