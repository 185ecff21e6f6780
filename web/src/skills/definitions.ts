// What the pages place by skill (the bar's order and groups, the skills of a file kind or an
// origin, the guided list, the AI tab's modes, the follow-ups of a dictation, the message skills), read at build time from the skill definitions
// themselves (data/skills), so that a skill is its file and its catalog titles.
// Every definition text by its file (path from this folder).
export const definitionTexts = import.meta.glob<string>("../../../data/skills/*.md", { query: "?raw", import: "default", eager: true });
// The keys a definition may give and the kind of each value; the core's build checks the same list.
const keysText = import.meta.glob<string>("../../../data/skills/keys.json", { query: "?raw", import: "default", eager: true });
type KeyKind = "id" | "text" | "flag" | "count" | "decimal" | "list" | { one_of: string[] } | { list_of: string[] } | { ranks_of: string[] };

export interface SkillPlace {
  id: string;
  position: number;
  mission: string | null;
  filesOnly: boolean;
  guided: boolean;
  machineReport: boolean;
  // The answer is a message to someone, which a connector may send.
  message: boolean;
  // Rank among the skills offered after a dictation; none when it is not offered there.
  afterDictation: number | null;
  // Rank of the skill among the skills of each file kind, and of each origin.
  fileKinds: Map<string, number>;
  origins: Map<string, number>;
}

// "key: value" lines of the front matter, first line of a key wins.
function frontMatter(text: string): Map<string, string> | null {
  if (!text.startsWith("---\n")) return null;
  const end = text.indexOf("\n---\n", 4);
  if (end < 0) return null;
  const keys = new Map<string, string>();
  for (const raw of text.slice(4, end).split("\n")) {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    const colon = line.indexOf(": ");
    if (colon <= 0) continue;
    const key = line.slice(0, colon);
    if (!keys.has(key)) keys.set(key, line.slice(colon + 2).trim());
  }
  return keys;
}

function listItems(value: string): string[] {
  return value
    .split("|")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

function valueProblem(kind: KeyKind, value: string): string | null {
  switch (kind) {
    case "flag":
      return /^(true|false)$/.test(value) ? null : `"${value}" is neither true nor false`;
    case "count":
      return /^\+?[0-9]+$/.test(value) ? null : `"${value}" is not a whole number`;
    case "decimal":
      return /^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$/.test(value) ? null : `"${value}" is not a decimal number`;
    case "id":
      return /^[a-z0-9]+(-[a-z0-9]+)*$/.test(value) ? null : `"${value}" is not an id (lower-case letters, digits and hyphens)`;
    case "text":
    case "list":
      return null;
  }
  if ("one_of" in kind) return kind.one_of.includes(value) ? null : `"${value}" is not one of ${kind.one_of.join(", ")}`;
  const names = "list_of" in kind ? kind.list_of : kind.ranks_of;
  for (const item of listItems(value)) {
    let name = item;
    if ("ranks_of" in kind) {
      const ranked = /^([^ \t]+)[ \t]+([0-9]+)$/.exec(item);
      if (!ranked) return `"${item}" is not a name and a rank`;
      name = ranked[1]!;
    }
    if (!names.includes(name)) return `"${name}" is not one of ${names.join(", ")}`;
  }
  return null;
}

// What the program would misread silently in one definition: a malformed line, an unknown or
// repeated key, a value outside its key's kind, a missing name, title or position. The same
// rules as the core's build step, worded alike.
export function definitionProblems(text: string): string[] {
  const end = text.indexOf("\n---\n", 4);
  if (!text.startsWith("---\n") || end < 0) {
    return ['not a definition: it must open with a "---" line and close its front matter with another'];
  }
  const definitionKeys: Record<string, KeyKind> = JSON.parse(Object.values(keysText)[0] ?? "{}");
  const problems: string[] = [];
  const given = new Set<string>();
  for (const line of text.slice(4, end).split("\n")) {
    const parts = /^([a-z_]+): (.*)$/s.exec(line);
    if (!parts) {
      problems.push(`the line "${line}" is not "key: value"`);
      continue;
    }
    const key = parts[1]!;
    if (given.has(key)) {
      problems.push(`the key ${key} is given twice`);
      continue;
    }
    given.add(key);
    const kind = Object.hasOwn(definitionKeys, key) ? definitionKeys[key] : undefined;
    if (kind === undefined) {
      problems.push(`unknown key ${key}`);
      continue;
    }
    const problem = valueProblem(kind, parts[2]!.trim());
    if (problem) problems.push(`${key}: ${problem}`);
  }
  for (const required of ["name", "title", "position"]) {
    if (!given.has(required)) problems.push(`the key ${required} is missing`);
  }
  return problems;
}

// "pdf 3 | word 4": each name with its rank.
function ranks(value: string | undefined): Map<string, number> {
  const out = new Map<string, number>();
  for (const piece of (value ?? "").split("|")) {
    const [name, rank] = piece.trim().split(/\s+/);
    if (name && rank && /^\d+$/.test(rank)) out.set(name, Number(rank));
  }
  return out;
}

export const skillPlaces: SkillPlace[] = Object.values(definitionTexts)
  .flatMap((text) => {
    const keys = frontMatter(text);
    const id = keys?.get("name");
    const position = Number(keys?.get("position"));
    if (!keys || !id || !Number.isInteger(position)) return [];
    return [
      {
        id,
        position,
        mission: keys.get("mission") ?? null,
        filesOnly: keys.get("files_only") === "true",
        guided: keys.get("guided") === "true",
        machineReport: keys.get("machine_report") === "true",
        message: keys.get("message") === "true",
        afterDictation: /^\d+$/.test(keys.get("after_dictation") ?? "") ? Number(keys.get("after_dictation")) : null,
        fileKinds: ranks(keys.get("file_kinds")),
        origins: ranks(keys.get("origins")),
      },
    ];
  })
  .sort((a, b) => a.position - b.position);

// The ids whose ranks name `key`, by rank.
export function rankedIds(pick: (place: SkillPlace) => Map<string, number>, key: string): string[] {
  return skillPlaces
    .filter((place) => pick(place).has(key))
    .sort((a, b) => (pick(a).get(key) ?? 0) - (pick(b).get(key) ?? 0))
    .map((place) => place.id);
}

export function rankedTable(pick: (place: SkillPlace) => Map<string, number>): Record<string, string[]> {
  const keys = new Set(skillPlaces.flatMap((place) => [...pick(place).keys()]));
  return Object.fromEntries([...keys].map((key) => [key, rankedIds(pick, key)]));
}
