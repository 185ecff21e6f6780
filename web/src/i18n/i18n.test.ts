import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../test-bridge";
import fr from "./fr";
import en from "./en";
import de from "./de";
import es from "./es";
import itCatalog from "./it";
import nl from "./nl";
import pt from "./pt";
import pl from "./pl";
import * as lang from "./index";
import { frPlural, onePlural, plPlural } from "./plural";
import { definitionTexts } from "../skills/definitions";

type Leaf = "text" | "function" | "list";

function leaves(node: unknown, prefix = "", out = new Map<string, { kind: Leaf; value: unknown }>()) {
  for (const [key, value] of Object.entries(node as Record<string, unknown>)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "string") out.set(path, { kind: "text", value });
    else if (typeof value === "function") out.set(path, { kind: "function", value });
    else if (Array.isArray(value)) out.set(path, { kind: "list", value });
    else leaves(value, path, out);
  }
  return out;
}

const others = { en, de, es, it: itCatalog, nl, pt, pl };

afterEach(() => {
  lang.resetLanguageForTests();
  vi.restoreAllMocks();
  document.documentElement.lang = "fr";
});

describe("normalizeLanguage", () => {
  it.each([
    ["fr", "fr"],
    ["FR-ca", "fr"],
    ["pt-BR", "pt"],
    ["pl_PL.UTF-8", "pl"],
    ["sv-SE", null],
    ["", null],
    [undefined, null],
    [null, null],
    ["e", null],
  ])("%s → %s", (value, want) => {
    expect(lang.normalizeLanguage(value)).toBe(want);
  });
});

describe("loadLanguage", () => {
  it("takes the core's language and system, with the catalog and locale", async () => {
    installBridge((cmd) => (cmd === "app_language" ? { language: "pt", system: "de" } : null));
    await lang.loadLanguage();
    expect(lang.uiLanguage).toBe("pt");
    expect(lang.systemLanguage).toBe("de");
    expect(lang.uiLocale()).toBe("pt-PT");
    expect(lang.uiCatalog).toBe(pt);
    expect(document.documentElement.lang).toBe("pt");
  });

  it.each([
    ["fr-CA", "fr"],
    ["en-US", "en"],
    ["sv-SE", "en"],
  ])("without an answer, the web view's %s gives %s", async (preferred, want) => {
    installBridge((cmd) => {
      if (cmd === "app_language") throw new Error("Fonction indisponible.");
      return null;
    });
    vi.spyOn(navigator, "language", "get").mockReturnValue(preferred);
    await lang.loadLanguage();
    expect(lang.uiLanguage).toBe(want);
    expect(lang.systemLanguage).toBe(want);
    expect(lang.uiCatalog).toBe(want === "fr" ? fr : en);
  });

  it("an unknown code from the core is English", async () => {
    installBridge(() => ({ language: "xx", system: "yy" }));
    await lang.loadLanguage();
    expect([lang.uiLanguage, lang.systemLanguage]).toEqual(["en", "en"]);
  });

  it("French stays on the bundled catalog", async () => {
    installBridge(() => ({ language: "fr", system: "pl" }));
    await lang.loadLanguage();
    expect(lang.uiCatalog).toBe(fr);
    expect(lang.systemLanguage).toBe("pl");
  });

  it("setLanguage sends only the language key", async () => {
    const calls = installBridge();
    await lang.setLanguage("pl");
    await lang.setLanguage(null);
    expect(calls).toEqual([
      { cmd: "set_language", args: { language: "pl" } },
      { cmd: "set_language", args: { language: null } },
    ]);
  });

  it("choiceLabel translates known choices and keeps the others", async () => {
    installBridge(() => ({ language: "en", system: "en" }));
    await lang.loadLanguage();
    expect(lang.choiceLabel("traduire", "Allemand")).toBe("German");
    expect(lang.choiceLabel("traduire", "Breton")).toBe("Breton");
    expect(lang.choiceLabel("inconnue", "Allemand")).toBe("Allemand");
  });

  it("the tables list the eight languages in order", () => {
    expect(lang.uiLanguages).toEqual(["fr", "en", "de", "es", "it", "nl", "pt", "pl"]);
    expect(Object.keys(lang.languageNames)).toEqual([...lang.uiLanguages]);
    expect(lang.languageNames.pt).toBe("Português");
    expect(lang.localeTags.en).toBe("en-GB");
  });
});

describe("plural rules", () => {
  it("French takes the plural above 1 only", () => {
    expect([0, 1, 2].map((n) => frPlural(n, "a", "b"))).toEqual(["a", "a", "b"]);
    expect([0, 1, 2].map((n) => fr.bar.result.corrections(n))).toEqual(["0 correction", "1 correction", "2 corrections"]);
  });
  it("English takes the singular for exactly 1", () => {
    expect([0, 1, 2].map((n) => onePlural(n, "a", "b"))).toEqual(["b", "a", "b"]);
    expect(en.bar.result.corrections(0)).toBe("0 corrections");
    expect(en.bar.result.corrections(1)).toBe("1 correction");
    expect(en.settings.wrongCode(1)).toContain("1 try left");
    expect(en.settings.wrongCode(2)).toContain("2 tries left");
  });
  it.each([
    [1, "a"],
    [2, "b"],
    [3, "b"],
    [4, "b"],
    [5, "c"],
    [12, "c"],
    [13, "c"],
    [14, "c"],
    [22, "b"],
    [23, "b"],
    [24, "b"],
    [25, "c"],
    [0, "c"],
  ])("Polish %i takes form %s", (n, want) => {
    expect(plPlural(n, "a", "b", "c")).toBe(want);
  });
  it("Polish corrections", () => {
    expect([1, 2, 5, 22].map((n) => pl.bar.result.corrections(n))).toEqual([
      "1 poprawka",
      "2 poprawki",
      "5 poprawek",
      "22 poprawki",
    ]);
    expect(de.bar.result.corrections(2)).toBe("2 Korrekturen");
  });
});

describe("catalog parity", () => {
  const french = leaves(fr);
  // The skills' texts and the error texts live only in the translations: French takes them from
  // the definitions and the core.
  const ownToTranslations = (key: string) => key.startsWith("catalog.") || key.startsWith("settings.errors.");
  it("French has 522 leaves, with empty errors and skill sections", () => {
    expect(french.size).toBe(522);
    expect(fr.settings.errors).toEqual({});
    expect(fr.catalog).toEqual({});
    expect(fr.common).toEqual({});
  });
  it.each(Object.entries(others))("%s has the keys of French, of the same kinds, and the errors of English", (_, catalog) => {
    const mine = leaves(catalog);
    expect([...mine.keys()].filter((key) => !ownToTranslations(key)).sort()).toEqual([...french.keys()].sort());
    expect(Object.keys(catalog.settings.errors)).toHaveLength(11);
    for (const [key, leaf] of french) {
      expect(mine.get(key)?.kind, key).toBe(leaf.kind);
      if (leaf.kind === "function") {
        expect((mine.get(key)!.value as () => string).length, key).toBe((leaf.value as () => string).length);
      }
    }
    const reference = [...leaves(en)].filter(([key]) => key.startsWith("settings.errors."));
    expect([...mine.keys()].filter((key) => key.startsWith("settings.errors.")).sort()).toEqual(reference.map(([key]) => key).sort());
    for (const [key, leaf] of reference) expect(mine.get(key)?.kind, key).toBe(leaf.kind);
  });
  it("the first-level groups come in order", () => {
    for (const catalog of [fr, ...Object.values(others)]) {
      expect(Object.keys(catalog)).toEqual(["common", "bar", "panels", "main", "settings", "catalog", "jobs"]);
    }
  });
});

// What a skill's definition asks a catalog to translate: its title, description and rules, its
// question and each of its choices.
const skillTexts = Object.values(definitionTexts).map((text) => {
  const value = (key: string) => new RegExp(`^${key}: (.*)$`, "m").exec(text.slice(0, text.indexOf("\n---\n", 4)))?.[1]?.trim();
  const choices = (value("choices") ?? "").split("|").map((choice) => choice.trim()).filter(Boolean);
  return { id: value("name")!, ask: value("ask") !== undefined, choices };
});

describe("skill texts of the catalogs", () => {
  const texts = (items: unknown) => Array.isArray(items) && items.length > 0 && items.every((item) => typeof item === "string" && item.trim() !== "");
  it.each(Object.entries(others))("%s translates every skill of the definitions, and no other", (_, catalog) => {
    const skills = catalog.catalog as Record<string, { title?: unknown; description?: unknown; rules?: unknown; ask?: unknown; choices?: Record<string, unknown> }>;
    for (const skill of skillTexts) {
      const own = Object.hasOwn(skills, skill.id) ? skills[skill.id] : undefined;
      expect(own, `${skill.id}: no entry`).toBeDefined();
      expect(Object.keys(own!).filter((key) => !["title", "description", "rules", "ask", "choices"].includes(key)), skill.id).toEqual([]);
      expect(typeof own!.title === "string" && own!.title.trim() !== "", `${skill.id}: title`).toBe(true);
      expect(typeof own!.description === "string" && own!.description.trim() !== "", `${skill.id}: description`).toBe(true);
      expect(texts(own!.rules), `${skill.id}: rules`).toBe(true);
      expect(typeof own!.ask === "string" && own!.ask.trim() !== "", `${skill.id}: ask`).toBe(skill.ask);
      expect(Object.keys(own!.choices ?? {}).sort(), `${skill.id}: choices`).toEqual([...skill.choices].sort());
      for (const choice of skill.choices) expect(texts([own!.choices![choice]]), `${skill.id}: ${choice}`).toBe(true);
    }
    expect(Object.keys(skills).sort()).toEqual(skillTexts.map((skill) => skill.id).sort());
  });
});

describe("job lists", () => {
  const byCodeUnits = (a: string, b: string) => {
    const x = a.toLowerCase();
    const y = b.toLowerCase();
    return x < y ? -1 : x > y ? 1 : 0;
  };
  it.each([
    ["fr", fr.jobs, 106],
    ["en", en.jobs, 106],
    ["de", de.jobs, 106],
    ["pl", pl.jobs, 106],
    ["es", es.jobs, 105],
    ["it", itCatalog.jobs, 105],
    ["nl", nl.jobs, 105],
    ["pt", pt.jobs, 105],
  ])("%s: %i titles sorted by lower-cased characters, none with a full stop", (_, jobs, count) => {
    expect(jobs).toHaveLength(count);
    expect(new Set(jobs).size).toBe(count);
    expect([...jobs].sort(byCodeUnits)).toEqual(jobs);
    expect(jobs.some((j) => j.includes(".") || j.trim() !== j || j === "")).toBe(false);
  });
  it("an accented letter sorts after z", () => {
    expect(fr.jobs.indexOf("Développeur ou développeuse")).toBe(fr.jobs.indexOf("Dirigeant ou dirigeante de PME") + 1);
  });
});

describe("message functions", () => {
  it.each([
    [fr.bar.skillList.more(2, "A · B"), "2 autres skills : A · B"],
    [fr.bar.toast.hours(1), "1 heure gagnée avec lumova !"],
    [fr.bar.toast.updateDownloading(null), "Téléchargement…"],
    [fr.bar.popup.filesRead(2, 3), "2 fichiers lus sur 3"],
    [fr.bar.popup.filesRead(1, 3), "1 fichier lu sur 3"],
    [fr.bar.popup.addMissing(["a", "b"]), "Ajoute au message, sans rien inventer : a ; b."],
    [fr.panels.hours(2, 5), "2 h 05"],
    [fr.panels.hours(2, 0), "2 h"],
    [fr.panels.entry.words("1 200", 1200), "1 200 mots"],
    [fr.panels.entry.words("1", 1), "1 mot"],
    [fr.panels.entry.reading(1), "Lecture du fichier…"],
    [fr.settings.ai.pc.phraseCloud("≈ 2 s", null), "Une phrase à corriger : l'IA cloud, ≈ 2 s."],
    [fr.settings.ai.pc.phraseCloud("≈ 2 s", "≈ 9 s"), "Une phrase à corriger : l'IA cloud, ≈ 2 s (sur ce PC ≈ 9 s)."],
    [fr.settings.ai.pc.measured(5, 5), "5 fois"],
    [fr.settings.ai.pc.measured(2, 5), "2 sur 5"],
    [fr.settings.general.supportBody("abc"), "\n\n—\nIdentifiant de l'installation : abc"],
    [fr.main.engineSettings.model("Gemma", null), "Gemma"],
    [fr.settings.context.knownRead("3 mai", 2), "Lu le 3 mai · 2 pages"],
    [fr.settings.wrongCode(2), "Ce n'est pas le bon code. Encore 2 essais."],
  ])("%s", (got, want) => {
    expect(got).toBe(want);
  });
});
