import { describe, expect, it } from "vitest";
import { definitionProblems, definitionTexts, skillPlaces } from "./definitions";
import { defaultSkillOrder, fileOnlySkills, SEPARATOR, skillsByFileKind } from ".";
import { guidedSkills, originSkills } from "../popup-window/options";
import { SKILL_ORDER } from "../settings/AiTab";
import { messageSkills } from "../connectors";

// The built-in skills every table below was written for; another skill may join any of them.
const BUILT_IN = ["corriger", "reformuler", "traduire", "mettre-au-propre", "rediger", "repondre", "resumer", "expliquer", "extraire", "comparer", "synthese"];

// A table as it reads for the built-in skills alone: other ids left out, with a separator only
// between two skills.
function builtIn(ids: readonly string[]): string[] {
  const kept = ids.filter((id) => id === SEPARATOR || BUILT_IN.includes(id));
  return kept.filter((id, i) => id !== SEPARATOR || (i > 0 && kept[i - 1] !== SEPARATOR && kept.slice(i + 1).some((next) => next !== SEPARATOR)));
}

describe("skill definitions", () => {
  it.each(Object.entries(definitionTexts))("%s gives only known keys and values, and a place", (_, text) => {
    expect(definitionProblems(text)).toEqual([]);
    const id = /^name: (.*)$/m.exec(text)?.[1];
    expect(skillPlaces.map((place) => place.id)).toContain(id);
  });

  it("gives every skill its own id and position, in position order", () => {
    expect(skillPlaces).toHaveLength(Object.keys(definitionTexts).length);
    expect(new Set(skillPlaces.map((p) => p.id)).size).toBe(skillPlaces.length);
    expect(new Set(skillPlaces.map((p) => p.position)).size).toBe(skillPlaces.length);
    const positions = skillPlaces.map((p) => p.position);
    expect(positions).toEqual([...positions].sort((a, b) => a - b));
    expect(builtIn(skillPlaces.map((p) => p.id))).toEqual(BUILT_IN);
  });

  const head = "---\nname: essai\ntitle: Essai\nposition: 1\n";
  const body = "---\nTu lis le texte entre <texte> et </texte>.\n";
  it.each([
    ["mission: ecrire\n", []],
    ["output_size: shrot\n", ['output_size: "shrot" is not one of translation, digest']],
    ["mission: ecrir\n", ['mission: "ecrir" is not one of ecrire, lire, repondre']],
    ["outptu_size: digest\n", ["unknown key outptu_size"]],
    ["show_diff: True\n", ['show_diff: "True" is neither true nor false']],
    ["local_score: 9a\n", ['local_score: "9a" is not a whole number']],
    ["temperature: inf\n", ['temperature: "inf" is not a decimal number']],
    ["profile: job | vocabulaire\n", ['profile: "vocabulaire" is not one of writer, job, signature, sheet, vocabulary']],
    ["file_kinds: pdf 1 | pfd 2\n", ['file_kinds: "pfd" is not one of pdf, word, scan, image, audio, email, tableur, presentation, plusieurs']],
    ["origins: word\n", ['origins: "word" is not a name and a rank']],
    ["choices_shown:3\n", ['the line "choices_shown:3" is not "key: value"']],
    ["guided: true\nguided: false\n", ["the key guided is given twice"]],
    ["telemetry_label: Mon essai\n", ['telemetry_label: "Mon essai" is not an id (lower-case letters, digits and hyphens)']],
    ["constructor: x\n", ["unknown key constructor"]],
  ])("%j is refused with %j", (lines, problems) => {
    expect(definitionProblems(head + lines + body)).toEqual(problems);
  });

  it("refuses a text that is not a definition, or lacks its name, title or position", () => {
    expect(definitionProblems(" ---\nname: essai\n---\n")).toEqual(['not a definition: it must open with a "---" line and close its front matter with another']);
    expect(definitionProblems("---\nname: essai\n")).toHaveLength(1);
    expect(definitionProblems("---\ndescription: Rien\n---\n")).toEqual(["the key name is missing", "the key title is missing", "the key position is missing"]);
  });
});

describe("skill places read from the definitions", () => {
  it("every table names skills of the definitions, each once", () => {
    const ids = new Set(skillPlaces.map((p) => p.id));
    const tables: [string, readonly string[]][] = [
      ["bar", defaultSkillOrder.filter((id) => id !== SEPARATOR)],
      ["files only", fileOnlySkills],
      ["guided", guidedSkills],
      ["messages", messageSkills],
      ["AI tab", SKILL_ORDER.filter((id) => id !== "dictee")],
      ...Object.entries(skillsByFileKind).map(([kind, list]): [string, string[]] => [`file kind ${kind}`, list]),
      ...Object.entries(originSkills).map(([origin, list]): [string, string[]] => [`origin ${origin}`, list]),
    ];
    for (const [name, list] of tables) {
      for (const id of list) expect(ids.has(id), `${name}: ${id}`).toBe(true);
      expect(new Set(list).size, name).toBe(list.length);
    }
    // Every skill is on the bar or offered on files, never both.
    for (const place of skillPlaces) expect(defaultSkillOrder.includes(place.id), place.id).toBe(!place.filesOnly);
    expect(defaultSkillOrder[0]).not.toBe(SEPARATOR);
    expect(defaultSkillOrder.at(-1)).not.toBe(SEPARATOR);
  });

  it("gives the bar, the file kinds, the origins and the AI tab the built-in skills in their places", () => {
    expect(builtIn(defaultSkillOrder)).toEqual(["corriger", "reformuler", "traduire", "mettre-au-propre", "rediger", "|", "repondre", "|", "resumer", "expliquer"]);
    expect(builtIn(fileOnlySkills)).toEqual(["extraire", "comparer", "synthese"]);
    expect(Object.fromEntries(Object.entries(skillsByFileKind).map(([kind, list]) => [kind, builtIn(list)]))).toEqual({
      pdf: ["resumer", "expliquer", "traduire", "extraire"],
      word: ["corriger", "reformuler", "resumer", "traduire", "mettre-au-propre"],
      scan: ["resumer", "extraire", "expliquer", "traduire"],
      image: ["extraire", "expliquer", "traduire"],
      audio: ["mettre-au-propre", "resumer", "extraire", "traduire"],
      email: ["repondre", "resumer", "traduire", "expliquer"],
      tableur: ["resumer", "expliquer", "traduire"],
      presentation: ["resumer", "corriger", "traduire", "expliquer"],
      plusieurs: ["resumer", "comparer", "synthese"],
    });
    expect(Object.fromEntries(Object.entries(originSkills).map(([origin, list]) => [origin, builtIn(list)]))).toEqual({
      outlook: ["repondre", "resumer", "traduire"],
      word: ["corriger", "reformuler", "mettre-au-propre"],
    });
    expect(builtIn(guidedSkills)).toEqual(["corriger", "reformuler", "traduire"]);
    expect(builtIn(messageSkills)).toEqual(["rediger", "repondre"]);
    const afterDictation = skillPlaces.filter((p) => p.afterDictation !== null).sort((a, b) => a.afterDictation! - b.afterDictation!);
    expect(builtIn(afterDictation.map((p) => p.id))).toEqual(["rediger", "mettre-au-propre", "reformuler", "traduire"]);
    expect(builtIn(SKILL_ORDER)).toEqual(["corriger", "reformuler", "traduire", "mettre-au-propre", "rediger", "repondre", "resumer", "expliquer", "comparer"]);
    expect(SKILL_ORDER.at(-1)).toBe("dictee");
  });
});
