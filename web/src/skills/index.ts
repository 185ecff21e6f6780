// What the pages need around a request to the model: engine status, level meter, the run and its
// clean-up, the skill list and tables, and remembered choices.
import { useCallback, useEffect, useState } from "react";
import { listen } from "../bridge";
import { uiCatalog } from "../i18n";
import { enginePrepare, engineStatus, ignore, listSkills as listSkillRecords } from "../kit/commands";
import { ENGINE_STATUS } from "../kit/events";
import type { Entry, EntryFile, EngineStatus, SkillInfo } from "../records";
import { rankedIds, skillPlaces } from "./definitions";
import { useMounted, useOnce } from "./once";

export * from "./cleanup";
export * from "./definitions";
export * from "./html";
export * from "./run";
export * from "./level";
export * from "./once";

// `initial`: a status read earlier, shown until this mount's own reading arrives.
export function useEngineStatus(initial: EngineStatus | null = null): { status: EngineStatus | null; prepare: () => Promise<null> } {
  const [status, setStatus] = useState<EngineStatus | null>(initial);
  const once = useOnce();
  const mounted = useMounted();
  useEffect(() => {
    let alive = true;
    let unlisten: (() => Promise<void>) | null = null;
    void listen<EngineStatus>(ENGINE_STATUS, (e) => {
      if (alive) setStatus(e.payload);
    }).then((u) => {
      if (alive) unlisten = u;
      else ignore(u());
    });
    // Asked once per mount, also when strict mode mounts twice; the reply lands in the live one.
    once("engine_status", [], () =>
      engineStatus().then(
        (s) => mounted.current && setStatus(s),
        (error) =>
          mounted.current && setStatus({ state: "error", message: error instanceof Error ? error.message : String(error) }),
      ),
    );
    return () => {
      alive = false;
      if (unlisten) ignore(unlisten());
    };
  }, [once, mounted]);
  const prepare = useCallback(() => enginePrepare(), []);
  return { status, prepare };
}

// The core's list with the UI catalog's titles, descriptions, questions and rules over it.
export async function listSkills(): Promise<SkillInfo[]> {
  const skills = await listSkillRecords();
  if (!Array.isArray(skills)) return [];
  const catalog = uiCatalog.catalog as Partial<
    Record<string, { title?: string; description?: string; ask?: string; rules?: string[] }>
  >;
  return skills.map((skill) => {
    const entry = Object.prototype.hasOwnProperty.call(catalog, skill.id) ? catalog[skill.id] : undefined;
    if (!entry) return skill;
    return {
      ...skill,
      title: entry.title ?? skill.title,
      description: entry.description ?? skill.description,
      ask: skill.ask && entry.ask ? entry.ask : skill.ask,
      rules: entry.rules ?? skill.rules,
    };
  });
}

const CHOICE_KEY = "lumova.choice.";

export function rememberedChoice(skill: Pick<SkillInfo, "id" | "rememberChoice" | "choices">): string | null {
  if (!skill.rememberChoice) return null;
  try {
    const stored = window.localStorage.getItem(CHOICE_KEY + skill.id);
    return stored !== null && skill.choices.includes(stored) ? stored : null;
  } catch {
    return null;
  }
}

export function storeChoice(skill: Pick<SkillInfo, "id" | "rememberChoice">, choice: string): void {
  if (!skill.rememberChoice) return;
  try {
    window.localStorage.setItem(CHOICE_KEY + skill.id, choice);
  } catch {
    // A full or refused storage only forgets the choice.
  }
}

export const SEPARATOR = "|";
// The bar's skills in registry order, a separator between missions; the skills only offered on
// files stay out.
export const defaultSkillOrder: string[] = skillPlaces
  .filter((place) => !place.filesOnly)
  .flatMap((place, i, all) => (i > 0 && all[i - 1]!.mission !== place.mission ? [SEPARATOR, place.id] : [place.id]));
export const fileOnlySkills: string[] = skillPlaces.filter((place) => place.filesOnly).map((place) => place.id);

export type FileKind = "pdf" | "word" | "scan" | "image" | "audio" | "email" | "tableur" | "presentation" | "plusieurs";
const FILE_KINDS: FileKind[] = ["pdf", "word", "scan", "image", "audio", "email", "tableur", "presentation", "plusieurs"];

export const skillsByFileKind = Object.fromEntries(
  FILE_KINDS.map((kind) => [kind, rankedIds((place) => place.fileKinds, kind)]),
) as Record<FileKind, string[]>;

// Skill ids and separators ("|"), at most nine skills.
export function defaultSkillList(skills: Pick<SkillInfo, "id">[]): string[] {
  const present = new Set(skills.map((s) => s.id));
  const out: string[] = [];
  let kept = 0;
  for (const id of defaultSkillOrder) {
    if (id === SEPARATOR) out.push(id);
    else if (present.has(id) && kept < 9) {
      out.push(id);
      kept++;
    }
  }
  return out;
}

const EXTENSION_KINDS: Record<string, FileKind> = {
  eml: "email",
  msg: "email",
  xlsx: "tableur",
  xlsm: "tableur",
  xls: "tableur",
  csv: "tableur",
  ods: "tableur",
  pptx: "presentation",
  ppt: "presentation",
  odp: "presentation",
  docx: "word",
  doc: "word",
  odt: "word",
  rtf: "word",
  txt: "word",
  md: "word",
};

export function fileKind(file: Pick<EntryFile, "name" | "kind">): FileKind {
  if (file.kind === "image" || file.kind === "audio" || file.kind === "scan") return file.kind;
  const dot = file.name.lastIndexOf(".");
  if (dot < 0) return "pdf";
  const ext = file.name.slice(dot + 1).toLowerCase();
  return Object.hasOwn(EXTENSION_KINDS, ext) ? EXTENSION_KINDS[ext] : "pdf";
}

export function entryKind(entry: Pick<Entry, "files"> | null | undefined): FileKind {
  const files = entry?.files ?? [];
  const readable = files.filter((f) => !f.error);
  if (readable.length > 1) return "plusieurs";
  const first = readable[0] ?? files[0];
  return first ? fileKind(first) : "pdf";
}
