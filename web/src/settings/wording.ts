// The Settings page's words and numbers as pure functions of what the core answers.
import { normalizeLanguage, uiCatalog, uiLocale, type UiLanguage } from "../i18n";
import type { PlacementEstimate, Settings } from "../records";

// Formatters are costly to make (each toLocaleString with a locale makes one): one per locale and
// options, kept.
const formatters = new Map<string, Intl.NumberFormat | Intl.RelativeTimeFormat>();

function cached<T extends Intl.NumberFormat | Intl.RelativeTimeFormat>(key: string, make: (locale: string) => T): T {
  const locale = uiLocale();
  const id = `${locale} ${key}`;
  let f = formatters.get(id);
  if (!f) {
    f = make(locale);
    formatters.set(id, f);
  }
  return f as T;
}

// A number in the page's locale, as toLocaleString(uiLocale(), options) writes it.
export function localeNumber(n: number, options: Intl.NumberFormatOptions = {}): string {
  return cached(JSON.stringify(options), (locale) => new Intl.NumberFormat(locale, options)).format(n);
}

const number = (n: number, digits: number) => localeNumber(n, { minimumFractionDigits: digits, maximumFractionDigits: digits });

// A size: bytes / 1024³ with at most one decimal, bare (the caller adds " Go" where it is wanted).
export function gigabytes(bytes: number): string {
  return localeNumber(bytes / 1024 ** 3, { maximumFractionDigits: 1 });
}

export const gbText = (bytes: number) => uiCatalog.main.units.gb(gigabytes(bytes));

// A speed or a duration of the report: one decimal below 10, none otherwise.
export function reportNumber(n: number): string {
  return n < 10 ? number(n, 1) : number(Math.round(n), 0);
}

// Downloaded share in whole percent; an unknown total counts as one byte, never "NaN %".
export function downloadPercent(downloaded: number, total: number): number {
  return Math.floor((downloaded / Math.max(total, 1)) * 100);
}

export function speedLabel(localSpeed: number): string {
  const t = uiCatalog.main.engineSettings;
  const words = Math.max(1, Math.round(localSpeed / 1.5));
  const quality = localSpeed < 8 ? t.slow : localSpeed < 20 ? t.fair : t.fast;
  return t.speed(localeNumber(words), quality);
}

export function approxDuration(seconds: number): string {
  const pc = uiCatalog.settings.ai.pc;
  if (seconds < 10) return pc.aboutSeconds(Math.max(1, Math.round(seconds)));
  if (seconds < 60) return pc.aboutSeconds(Math.round(seconds / 5) * 5);
  return pc.aboutMinutes(Math.round(seconds / 60));
}

// Reasons that only wait on the local AI: once it has failed they would promise what it cannot do.
const waitingWhys = ["calibrating", "loading", "warming"];

// `failed`: the local engine is in error.
export function whyText(why: string | null | undefined, failed = false): string {
  const whys = uiCatalog.settings.ai.pc.whys as Record<string, string>;
  if (failed && waitingWhys.includes(why ?? "")) return whys.failed;
  return whys[why ?? "faster"] ?? whys.faster;
}

type Estimate = Pick<PlacementEstimate, "kind" | "localSeconds"> & { why?: string | null };

// "Une phrase à corriger : …" then "Une page : …", each only when it has something to say.
export function placementWording(phrase: Estimate, page: Estimate, failed = false): string {
  const pc = uiCatalog.settings.ai.pc;
  const parts: string[] = [];
  if (phrase.kind === "local" && phrase.localSeconds != null) parts.push(pc.phraseHere(approxDuration(phrase.localSeconds)));
  else if (phrase.kind === "remote")
    parts.push(pc.phraseCloud(whyText(phrase.why, failed), phrase.localSeconds != null ? approxDuration(phrase.localSeconds) : null));
  if (page.kind === "local" && page.localSeconds != null) parts.push(pc.pageHere(approxDuration(page.localSeconds)));
  else if (page.kind === "remote") parts.push(pc.pageCloud(whyText(page.why, failed)));
  return parts.join(" ");
}

// The age of a measurement in the locale's relative wording.
export function relativeAge(measuredAtMs: number, nowMs: number): string {
  const minutes = (nowMs - measuredAtMs) / 60_000;
  const rtf = cached("relative", (locale) => new Intl.RelativeTimeFormat(locale, { numeric: "auto" }));
  if (minutes < 60) return rtf.format(-Math.round(minutes), "minute");
  if (minutes < 2880) return rtf.format(-Math.round(minutes / 60), "hour");
  return rtf.format(-Math.round(minutes / 1440), "day");
}

export type Review = "always" | "dictation" | "never";

export function reviewChoice(s: Pick<Settings, "directInsert" | "dictationDirectInsert">): Review {
  if (s.directInsert) return "never";
  return s.dictationDirectInsert ? "dictation" : "always";
}

export const reviewFlags: Record<Review, [directInsert: boolean, dictationDirectInsert: boolean]> = {
  always: [false, false],
  dictation: [false, true],
  never: [true, true],
};

export function languageValue(stored: string | null | undefined): UiLanguage | "system" {
  return normalizeLanguage(stored) ?? "system";
}

// The support link: the subject, and the installation in the body when it is known.
export function supportUrl(address: string, installationId: string | null): string {
  const g = uiCatalog.settings.general;
  const body = installationId ? g.supportBody(installationId) : "";
  return `mailto:${address}?subject=${encodeURIComponent(g.supportSubject)}&body=${encodeURIComponent(body)}`;
}

export const SUPPORT_EMAIL: string = import.meta.env.VITE_LUMOVA_SUPPORT_EMAIL || "support@lumova.fr";
