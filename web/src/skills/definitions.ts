// What the pages place by skill (the bar's order and groups, the skills of a file kind or an
// origin, the guided list, the AI tab's modes, the follow-ups of a dictation, the message skills), read at build time from the skill definitions
// themselves (data/skills), so that a skill is its file and its catalog titles.
const texts = import.meta.glob<string>("../../../data/skills/*.md", { query: "?raw", import: "default", eager: true });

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

// "pdf 3 | word 4": each name with its rank.
function ranks(value: string | undefined): Map<string, number> {
  const out = new Map<string, number>();
  for (const piece of (value ?? "").split("|")) {
    const [name, rank] = piece.trim().split(/\s+/);
    if (name && rank && /^\d+$/.test(rank)) out.set(name, Number(rank));
  }
  return out;
}

export const skillPlaces: SkillPlace[] = Object.values(texts)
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
