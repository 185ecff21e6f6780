// The pages' language: which catalog a document uses, chosen once before its first rendering.
import { appLanguage, setLanguageCommand } from "../kit/commands";
import fr from "./fr";
import type { AnyCatalog, Catalog } from "./types";

export type { Catalog, AnyCatalog } from "./types";

// The pages' one list of languages, French first, each with its own name and locale. The catalogs
// beside this file (`<code>.ts`) are found by name; languages.test.ts holds this list against them
// and against the core's (src/util/languages.hpp).
const languages = [
  { code: "fr", name: "Français", locale: "fr-FR" },
  { code: "en", name: "English", locale: "en-GB" },
  { code: "de", name: "Deutsch", locale: "de-DE" },
  { code: "es", name: "Español", locale: "es-ES" },
  { code: "it", name: "Italiano", locale: "it-IT" },
  { code: "nl", name: "Nederlands", locale: "nl-NL" },
  { code: "pt", name: "Português", locale: "pt-PT" },
  { code: "pl", name: "Polski", locale: "pl-PL" },
] as const;

export type UiLanguage = (typeof languages)[number]["code"];
export const uiLanguages: readonly UiLanguage[] = languages.map((l) => l.code);

export const languageNames = Object.fromEntries(languages.map((l) => [l.code, l.name])) as Record<UiLanguage, string>;
export const localeTags = Object.fromEntries(languages.map((l) => [l.code, l.locale])) as Record<UiLanguage, string>;

// Each catalog its own chunk, fetched only by the document that needs it.
const catalogModules = import.meta.glob<{ default: Catalog }>(["./[a-z][a-z].ts", "!./fr.ts"]);
const loaders = Object.fromEntries(
  uiLanguages.map((code) => [code, catalogModules[`./${code}.ts`]]),
) as Record<Exclude<UiLanguage, "fr">, () => Promise<{ default: Catalog }>>;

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
