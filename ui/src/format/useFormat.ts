import { useI18n } from "../i18n/I18nProvider";
import { formatters, type Formatters } from "./formatters";

export const useFormat = (): Formatters => formatters(useI18n().tag);
