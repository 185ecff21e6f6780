import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../test-bridge";
import type { SkillInfo } from "../records";
import { dictationReducer, initialDictation } from "./dictation";
import { countHabit, dominantHabit, habitPick, recordSuggestion, setDisabledSuggestions, suggestionAllowed, MUTE_MS } from "./habits";
import { buildRequest, pickOptions, placeholderFor, savedSuffix, type SummonRecord } from "./options";
import { burstPieces, diffPieces, flattenMarkdown, keyToReplay, markdownBlocks, payloadObject, tokenize } from "./results";
import { findSixDigitCode, reachable, stepFrom } from "./welcome";
import { fittingItems } from "./shell";

afterEach(() => window.localStorage.clear());

const skill = (id: string, extra: Partial<SkillInfo> = {}): SkillInfo => ({
  id,
  title: id[0].toUpperCase() + id.slice(1),
  description: "",
  ask: null,
  rules: [],
  choices: [],
  choicesShown: null,
  needsText: true,
  newText: false,
  showDiff: false,
  rememberChoice: false,
  ...extra,
});
const record = (extra: Partial<SummonRecord> = {}): SummonRecord => ({
  text: "bonjour",
  html: null,
  canInsert: true,
  missingPermission: null,
  guided: false,
  app: null,
  entry: null,
  inFileManager: false,
  origin: null,
  ...extra,
});

describe("diffPieces", () => {
  it.each([
    ["é", ["café"]],
    ["œ", ["cœur"]],
    ["soft hyphen", ["in\u00adternational"]],
    ["×", ["2", "×", "3"]],
    ["ˇ", ["a", "ˇ", "b"]],
    ["’", ["l", "’", "eau"]],
  ])("%s", (_name, tokens) => {
    expect(tokenize(tokens.join(""))).toEqual(tokens);
  });
  it("one corrected word with its old text", () => {
    const { pieces, changes } = diffPieces("je vous remerci", "je vous remercie", false);
    expect(changes).toBe(1);
    expect(pieces.find((p) => p.kind === "added")).toEqual({ kind: "added", text: "remercie", before: "remerci" });
  });
  it("drops the captured text not reached while streaming", () => {
    const { pieces } = diffPieces("un deux trois", "un", true);
    expect(pieces.every((p) => p.kind !== "removed")).toBe(true);
  });
});

describe("markdown", () => {
  it("tables, strong rows and headings", () => {
    const blocks = markdownBlocks("## Titre\n| a | b |\n|---|---|\n| **x** | y |\ntexte");
    expect(blocks).toEqual([
      { kind: "heading", text: "Titre" },
      { kind: "table", header: ["a", "b"], rows: [{ cells: ["x", "y"], strong: true }] },
      { kind: "text", text: "texte" },
    ]);
  });
  it("a table without separator stays text", () => {
    expect(markdownBlocks("| a | b |\n| c | d |")).toEqual([{ kind: "text", text: "| a | b |\n| c | d |" }]);
  });
  it("flattens with at most one blank line", () => {
    expect(flattenMarkdown("# A\n\n\n\nB\n\n\n\n| x | y |\n| -- | -- |\n| 1 | 2 |")).toBe("A\n\nB\n\n\n\nx\ty\n1\t2".replace("\n\n\n\n", "\n\n"));
  });
});

describe("keys and burst", () => {
  const k = (key: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean }> = {}) => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    ...mods,
  });
  it.each([
    [k("a"), { type: "text", text: "a" }],
    [k("a", { ctrlKey: true }), null],
    [k("Backspace"), { type: "backspace" }],
    [k("Tab"), { type: "tab" }],
    [k("ArrowLeft"), null],
  ])("keyToReplay %#", (e, out) => expect(keyToReplay(e)).toEqual(out));
  it("burst pieces 0, 1, 4", () => {
    const p = burstPieces();
    const pick = (i: number) => [p[i].vx, p[i].vy, p[i].rot, p[i].delay, p[i].size];
    expect(pick(0)).toEqual([-82, -61, -35, 200, 12]);
    expect(pick(1)).toEqual([-68, -96, 18, 217, 16]);
    expect(pick(4)).toEqual([42, -114, -33, 208, 16]);
  });
  it("payloads as objects or their JSON text", () => {
    expect(payloadObject('{"a":1}')).toEqual({ a: 1 });
    expect(payloadObject({ a: 1 })).toEqual({ a: 1 });
    expect(payloadObject("[1]")).toBeNull();
    expect(payloadObject("nope")).toBeNull();
    expect(payloadObject(3)).toBeNull();
  });
});

describe("welcome", () => {
  it.each([
    ["123456", "123456"],
    ["code : 123 456.", "123456"],
    ["123-456", "123456"],
    ["1234567", null],
    ["123  456", null],
    ["rien", null],
  ])("findSixDigitCode(%j)", (text, code) => expect(findSixDigitCode(text)).toBe(code));
  it("reachability", () => {
    expect(reachable("code", false, "a@b.fr")).toBe(true);
    expect(reachable("code", false, "a@b")).toBe(false);
    expect(reachable("job", false, "a@b.fr")).toBe(false);
    expect(stepFrom("shortcut", -1, true, "a@b.fr")).toBe("email");
    expect(stepFrom("site", 1, true, "a@b.fr")).toBe("finish");
    expect(stepFrom("email", -1, false, "")).toBeNull();
  });
});

describe("habits", () => {
  it("preselects only past ten uses", () => {
    for (let i = 0; i < 10; i++) countHabit("texte:?", i < 6 ? "traduire" : "corriger");
    expect(habitPick("texte:?", ["corriger", "traduire"])).toBeNull();
    countHabit("texte:?", "traduire");
    expect(habitPick("texte:?", ["corriger", "traduire"])).toBe("traduire");
  });
  it("keeps twenty choices, a new one last", () => {
    for (let i = 0; i < 20; i++) {
      countHabit("c", `s${i}`);
      countHabit("c", `s${i}`);
    }
    countHabit("c", "new");
    const stored = JSON.parse(window.localStorage.getItem("lumova.habits") ?? "{}").c;
    expect(Object.keys(stored)).toHaveLength(20);
    expect(stored.new).toBeUndefined();
  });
  it("dominant habit needs 3 uses and 60 %", () => {
    countHabit("d", "a");
    countHabit("d", "a");
    expect(dominantHabit("d")).toBeNull();
    countHabit("d", "a");
    countHabit("d", "b");
    expect(dominantHabit("d")).toBe("a");
    countHabit("d", "b");
    expect(dominantHabit("d")).toBe("a");
    countHabit("d", "b");
    expect(dominantHabit("d")).toBeNull();
  });
  it("five ignores mute for thirty days; the first acceptance keeps the streak", () => {
    const calls = installBridge();
    const now = 1_000_000;
    for (let i = 0; i < 4; i++) recordSuggestion("agenda", "avant", "ignoree", now);
    recordSuggestion("agenda", "avant", "prise", now);
    recordSuggestion("agenda", "avant", "ignoree", now);
    expect(suggestionAllowed("agenda", now)).toBe(false);
    expect(suggestionAllowed("agenda", now + MUTE_MS)).toBe(true);
    expect(calls.filter((c) => c.cmd === "track_suggestion")).toHaveLength(6);
    setDisabledSuggestions(["traduire"]);
    expect(suggestionAllowed("traduire", now)).toBe(false);
    setDisabledSuggestions([]);
  });
  it("storage that throws reads as empty", () => {
    window.localStorage.setItem("lumova.habits", "{broken");
    expect(habitPick("x", ["a"])).toBeNull();
    countHabit("x", "a");
  });
});

describe("summon rules", () => {
  const skills = ["corriger", "reformuler", "traduire", "mettre-au-propre", "rediger", "repondre", "resumer", "expliquer"].map(
    (id) => skill(id, { needsText: id !== "rediger" }),
  );
  it("default list with separators", () => {
    const { options, breaks } = pickOptions(record(), null, skills, "");
    expect(options).toHaveLength(8);
    expect(breaks).toEqual([5, 6]);
  });
  it("without content only skills that need no text, then the free option", () => {
    const { options } = pickOptions(record({ text: null }), null, skills, "red");
    expect(options.map((o) => (o.kind === "skill" ? o.skill.id : "free"))).toEqual(["rediger", "free"]);
  });
  it("origin outlook names the thread summary", () => {
    const { options } = pickOptions(record({ origin: { kind: "outlook", label: "", detail: "" } }), null, skills, "");
    expect(options.slice(0, 3).map((o) => (o.kind === "skill" ? o.title : ""))).toEqual(["Repondre", "Résumer le fil", "Traduire"]);
  });
  it("guided list", () => {
    expect(pickOptions(record({ guided: true }), null, skills, "").options).toHaveLength(3);
  });
  it("request: quote prefix stripped only when replacing; position only first", () => {
    const r = record({ text: "> a\n> b" });
    const corriger = skill("corriger");
    const redige = skill("rediger", { newText: true });
    const view = { skill: corriger, consigne: null, choice: null, entry: false };
    expect(buildRequest(r, view, [], 3)).toMatchObject({ text: "a\nb", position: 3, skill: "corriger" });
    expect(buildRequest(r, { ...view, skill: redige }, [], 3).text).toBe("> a\n> b");
    expect(buildRequest(r, view, [{ role: "user", content: "x" }], 3).position).toBeNull();
    expect(buildRequest(r, { ...view, skill: null, consigne: "hello" }, [], null)).toMatchObject({ skill: null, consigne: "hello" });
  });
  it.each([
    [skill("traduire"), "Anglais", {}, " (EN)"],
    [skill("traduire"), "Polonais", {}, " (PL)"],
    [skill("traduire"), "Français", {}, " (FR)"],
    [skill("expliquer"), null, {}, " — explications"],
    [skill("traduire"), null, {}, " (FR)"],
    [skill("resumer"), null, {}, " — résumé"],
    [skill("resumer"), null, { title: "Comparer", tab: "comparer" }, " — comparaison"],
    [null, null, {}, " — réponse"],
  ])("savedSuffix %#", (s, choice, naming, out) =>
    expect(savedSuffix(s, choice, { title: null, tab: null, ...naming })).toBe(out),
  );
  it("placeholder while a recording is read", () => {
    const base = { identity: false, view: "result" as const, summonText: true, question: null, finished: false, fileResult: true };
    expect(placeholderFor({ ...base, progressLabel: "Transcription 1/3" })).toBe("Le texte arrive au fil de l'écoute…");
    expect(placeholderFor({ ...base, progressLabel: "Lecture" })).toBe("Les points arrivent au fil de la lecture…");
    expect(placeholderFor({ ...base, progressLabel: null })).toBe("Retouche : plus court, en anglais…");
  });
});

describe("dictationReducer", () => {
  it("folds a session and ignores what comes after an error", () => {
    let s = dictationReducer(initialDictation(), { type: "start", holding: true, app: "Gedit" });
    s = dictationReducer(s, { type: "delta", segment: 0, text: "bon" });
    s = dictationReducer(s, { type: "delta", segment: 0, text: "jour" });
    s = dictationReducer(s, { type: "level", level: 0.5 });
    s = dictationReducer(s, { type: "bogus" });
    s = dictationReducer(s, { type: "delta", segment: "x", text: "no" });
    expect(s).toMatchObject({ segments: ["bonjour"], levels: [0.5], app: "Gedit", holding: true });
    s = dictationReducer(s, { type: "error", message: "micro" });
    s = dictationReducer(s, { type: "done", text: "tard", formatted: true });
    expect(s.phase).toBe("error");
  });
});

describe("hint row fitting", () => {
  const item = (left: number, width: number) => ({ left, width });
  it.each([
    ["all fit", 300, [item(0, 80), item(94, 80), item(188, 80)], [true, true, true]],
    ["the last one ends on the edge", 268, [item(0, 80), item(94, 80), item(188, 80)], [true, true, true]],
    ["the last one runs over", 260, [item(0, 80), item(94, 80), item(188, 80)], [true, true, false]],
    // A narrow hint after one that runs over stays hidden: hints are never shown out of order.
    ["a later one would fit", 200, [item(0, 80), item(94, 120), item(100, 20)], [true, false, false]],
    ["nothing fits", 40, [item(0, 80)], [false]],
    ["no hints", 100, [], []],
  ])("%s", (_name, width, items, shown) => {
    expect(fittingItems(width as number, items as { left: number; width: number }[])).toEqual(shown);
  });
});
