// The pure rules of the summon bar: its options, chip, placeholder, request and suffixes.
import { uiCatalog } from "../i18n";
import type { Entry, Request, SkillInfo, Suggestion, SummonOrigin } from "../records";
import { defaultSkillList, entryKind, fileOnlySkills, foldText, rankedTable, skillPlaces, skillsByFileKind, stripQuotePrefix, SEPARATOR } from "../skills";

export interface HandOff {
  kind: "tab" | "skill";
  hint?: Suggestion;
  skill?: string;
}

export interface SummonRecord {
  text: string | null;
  html: string | null;
  canInsert: boolean;
  missingPermission: string | null;
  guided: boolean;
  app: string | null;
  entry: Entry | null;
  inFileManager: boolean;
  origin: SummonOrigin | null;
  follow?: { reminder: boolean } | null;
  handOff?: HandOff | null;
}

export type Option = { kind: "skill"; skill: SkillInfo; title: string } | { kind: "free"; query: string };

export const originSkills: Record<string, string[]> = rankedTable((place) => place.origins);
export const guidedSkills = skillPlaces.filter((place) => place.guided).map((place) => place.id);

export const readableFiles = (entry: Entry | null) => (entry?.files ?? []).filter((f) => !f.error);
export const hasContent = (record: SummonRecord, entry: Entry | null) =>
  !!record.text?.trim() || readableFiles(entry).length > 0;

export interface OptionList {
  options: Option[];
  breaks: number[];
}

// Options of the pick view; `breaks` are the indices a separator line precedes.
export function pickOptions(record: SummonRecord, entry: Entry | null, skills: SkillInfo[], input: string): OptionList {
  const content = hasContent(record, entry);
  const usable = (s: SkillInfo | undefined): s is SkillInfo => !!s && (!s.needsText || content);
  const byId = new Map(skills.map((s) => [s.id, s]));
  const query = foldText(input.trim());
  const opt = (s: SkillInfo, title = s.title): Option => ({ kind: "skill", skill: s, title });
  const hasEntry = !!entry && entry.files.length > 0;
  if (!query && record.guided) return { options: guidedSkills.map((id) => byId.get(id)).filter(usable).map((s) => opt(s)), breaks: [] };
  if (!query && record.origin && !hasEntry) {
    const first = (originSkills[record.origin.kind] ?? []).map((id) => byId.get(id)).filter(usable);
    const taken = new Set(first.map((s) => s.id));
    const rest = defaultSkillList(skills)
      .filter((id) => id !== SEPARATOR && !taken.has(id))
      .map((id) => byId.get(id))
      .filter(usable);
    const title = (s: SkillInfo) =>
      record.origin?.kind === "outlook" && s.id === "resumer" ? uiCatalog.bar.popup.summarizeThread : s.title;
    return { options: [...first, ...rest].map((s) => opt(s, title(s))), breaks: [] };
  }
  if (!query && hasEntry) {
    const many = readableFiles(entry).length > 1;
    return {
      options: skillsByFileKind[entryKind(entry)]
        .map((id) => byId.get(id))
        .filter(usable)
        .map((s) => opt(s, many && s.id === "resumer" ? uiCatalog.bar.popup.summarizeEachFile : s.title)),
      breaks: [],
    };
  }
  if (!query) {
    const options: Option[] = [];
    const breaks: number[] = [];
    let pendingBreak = false;
    for (const id of defaultSkillList(skills)) {
      if (id === SEPARATOR) {
        pendingBreak = true;
        continue;
      }
      const s = byId.get(id);
      if (!usable(s)) continue;
      if (pendingBreak && options.length > 0) breaks.push(options.length);
      pendingBreak = false;
      options.push(opt(s));
    }
    if (input.trim()) options.push({ kind: "free", query: input.trim() });
    return { options, breaks };
  }
  const options: Option[] = skills
    .filter((s) => usable(s) && (hasEntry || !(fileOnlySkills as readonly string[]).includes(s.id)))
    .filter((s) => foldText(`${s.title} ${s.description}`).includes(query))
    .map((s) => opt(s));
  options.push({ kind: "free", query: input.trim() });
  return { options, breaks: [] };
}

export function habitContext(record: SummonRecord, entry: Entry | null): string | null {
  if (record.guided) return null;
  const hasEntry = !!entry && entry.files.length > 0;
  if (record.origin && !hasEntry) return `origine:${record.origin.kind}`;
  if (hasEntry) return `fichier:${entryKind(entry)}`;
  return `texte:${record.app ?? "?"}`;
}

// The result replaces the captured text: a skill that rewrites it, no hand-off and no files.
export function replacesText(record: SummonRecord, skill: SkillInfo | null, entry: boolean): boolean {
  return !!skill && !skill.newText && !record.handOff && !entry;
}

export interface ResultSetup {
  skill: SkillInfo | null;
  consigne: string | null;
  choice: string | null;
  entry: boolean;
}

export function buildRequest(
  record: SummonRecord,
  view: ResultSetup,
  history: { role: string; content: string }[],
  position: number | null,
): Request {
  const replacing = replacesText(record, view.skill, view.entry);
  const text = view.entry ? null : replacing && record.text ? stripQuotePrefix(record.text) : record.text;
  return {
    skill: view.skill?.id ?? null,
    text,
    entry: view.entry,
    consigne: view.consigne,
    choice: view.choice,
    app: record.app,
    history,
    position: history.length === 0 ? position : null,
  };
}

// The translation skill's target choices, not the UI languages: a UI language need not be one.
const translationCodes: Record<string, string> = {
  Anglais: "EN",
  Espagnol: "ES",
  Allemand: "DE",
  Italien: "IT",
  Portugais: "PT",
  Néerlandais: "NL",
  Polonais: "PL",
  Français: "FR",
};

export function savedSuffix(
  skill: SkillInfo | null,
  choice: string | null,
  naming: { title: string | null; tab: string | null },
): string {
  const saved = uiCatalog.bar.saved;
  if (skill?.id === "traduire") return ` (${(choice && translationCodes[choice]) || "FR"})`;
  let word: string;
  if (naming.title) word = naming.tab === "comparer" ? saved.compare : naming.title.toLowerCase();
  else if (skill) {
    const suffixes = saved.suffixes as Partial<Record<string, string>>;
    word = Object.hasOwn(suffixes, skill.id) ? (suffixes[skill.id] as string) : skill.id === "comparer" ? saved.compare : skill.title.toLowerCase();
  } else word = saved.reply;
  return ` — ${word}`;
}

export function placeholderFor(args: {
  identity: boolean;
  view: "pick" | "ask" | "result";
  summonText: boolean;
  question: string | null;
  progressLabel: string | null;
  finished: boolean;
  fileResult: boolean;
}): string {
  const p = uiCatalog.bar.popup;
  if (args.identity) return p.identityPlaceholder;
  if (args.view === "pick") return args.summonText ? p.askOrPick : p.askLumova;
  if (args.view === "ask") return args.question ?? p.precise;
  if (args.progressLabel !== null && !args.finished)
    return /^tran?s[ck]r[iy]/i.test(args.progressLabel) ? p.arrivingListening : p.arrivingReading;
  return args.fileResult ? p.refineFiles : p.refine;
}
