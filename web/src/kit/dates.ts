// Dates in the UI language's locale.
import { uiLocale } from "../i18n";

export function formatDay(seconds: number | null | undefined, withYear = false): string {
  if (!seconds) return "";
  const options: Intl.DateTimeFormatOptions = { day: "numeric", month: "long" };
  if (withYear) options.year = "numeric";
  return new Date(seconds * 1000).toLocaleDateString(uiLocale(), options);
}
