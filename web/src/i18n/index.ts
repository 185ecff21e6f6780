// The pages' language: which catalog a document uses, chosen once before its first rendering.
import { appLanguage, setLanguageCommand } from "../kit/commands";
import fr from "./fr";
import type { AnyCatalog, Catalog } from "./types";

export type { Catalog, AnyCatalog } from "./types";

export const uiLanguages = ["fr", "en", "de", "es", "it", "nl", "pt", "pl"] as const;
export type UiLanguage = (typeof uiLanguages)[number];

export const languageNames: Record<UiLanguage, string> = {
  fr: "Français",
  en: "English",
  de: "Deutsch",
  es: "Español",
  it: "Italiano",
  nl: "Nederlands",
  pt: "Português",
  pl: "Polski",
};

export const localeTags: Record<UiLanguage, string> = {
  fr: "fr-FR",
  en: "en-GB",
  de: "de-DE",
  es: "es-ES",
  it: "it-IT",
  nl: "nl-NL",
  pt: "pt-PT",
  pl: "pl-PL",
};

// Each catalog its own chunk, fetched only by the document that needs it.
const loaders: Record<Exclude<UiLanguage, "fr">, () => Promise<{ default: Catalog }>> = {
  en: () => import("./en"),
  de: () => import("./de"),
  es: () => import("./es"),
  it: () => import("./it"),
  nl: () => import("./nl"),
  pt: () => import("./pt"),
  pl: () => import("./pl"),
};

export let uiCatalog: AnyCatalog = fr;
export let uiLanguage: UiLanguage = "fr";
export let systemLanguage: UiLanguage = "fr";

export function normalizeLanguage(value: unknown): UiLanguage | null {
  const head = (typeof value === "string" ? value : "").slice(0, 2).toLowerCase();
  return (uiLanguages as readonly string[]).includes(head) ? (head as UiLanguage) : null;
}

export function uiLocale(): string {
  return localeTags[uiLanguage];
}

export async function loadLanguage(): Promise<void> {
  let reply: { language?: string | null; system?: string | null } | null = null;
  try {
    reply = await appLanguage();
  } catch {
    reply = null;
  }
  const preferred = typeof navigator !== "undefined" ? navigator.language : "";
  const fromReply = (value: string | null | undefined) => (value ? value : preferred);
  const ui = normalizeLanguage(fromReply(reply?.language)) ?? "en";
  systemLanguage = normalizeLanguage(fromReply(reply?.system)) ?? "en";
  let catalog: AnyCatalog = fr;
  let chosen: UiLanguage = ui;
  if (ui !== "fr") {
    try {
      catalog = (await loaders[ui]()).default;
    } catch (error) {
      // A catalog that cannot be fetched must not leave the window blank: French it is.
      console.error(`catalogue « ${ui} » indisponible, retour au français`, error);
      catalog = fr;
      chosen = "fr";
    }
  }
  uiCatalog = catalog;
  uiLanguage = chosen;
  document.documentElement.lang = chosen;
}

// null asks for the computer's language. The page itself changes only on `lumova-language`.
export function setLanguage(code: UiLanguage | null): Promise<null> {
  return setLanguageCommand(code);
}

export function choiceLabel(skill: string, choice: string): string {
  const skills = uiCatalog.catalog as Partial<Record<string, { choices?: Record<string, string> }>>;
  return skills[skill]?.choices?.[choice] ?? choice;
}

// Tests start each case from the state of a fresh document.
export function resetLanguageForTests(): void {
  uiCatalog = fr;
  uiLanguage = "fr";
  systemLanguage = "fr";
}
