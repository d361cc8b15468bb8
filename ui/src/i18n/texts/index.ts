import type { LanguageCode } from "../languages";
import ru from "./ru";
import en from "./en";
import es from "./es";
import fr from "./fr";
import pt from "./pt";

export const tables: Record<LanguageCode, Record<string, string>> = { ru, en, es, fr, pt };
