import { describe, expect, it } from "vitest";
import { skillPlaces } from "./definitions";
import { defaultSkillOrder, fileOnlySkills, skillsByFileKind } from ".";
import { guidedSkills, originSkills } from "../popup-window/options";
import { SKILL_ORDER } from "../settings/AiTab";
import { messageSkills } from "../connectors";

describe("skill places read from the definitions", () => {
  it("lists every definition once, in registry order", () => {
    expect(skillPlaces.map((p) => p.id)).toEqual([
      "corriger",
      "reformuler",
      "traduire",
      "mettre-au-propre",
      "rediger",
      "repondre",
      "resumer",
      "expliquer",
      "extraire",
      "comparer",
      "synthese",
    ]);
    expect(new Set(skillPlaces.map((p) => p.position)).size).toBe(skillPlaces.length);
  });

  it("gives the bar, the file kinds, the origins and the AI tab their skills", () => {
    expect(defaultSkillOrder).toEqual(["corriger", "reformuler", "traduire", "mettre-au-propre", "rediger", "|", "repondre", "|", "resumer", "expliquer"]);
    expect(fileOnlySkills).toEqual(["extraire", "comparer", "synthese"]);
    expect(skillsByFileKind).toEqual({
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
    expect(originSkills).toEqual({ outlook: ["repondre", "resumer", "traduire"], word: ["corriger", "reformuler", "mettre-au-propre"] });
    expect(guidedSkills).toEqual(["corriger", "reformuler", "traduire"]);
    expect(messageSkills).toEqual(["rediger", "repondre"]);
    expect(skillPlaces.filter((p) => p.afterDictation !== null).sort((a, b) => a.afterDictation! - b.afterDictation!).map((p) => p.id)).toEqual([
      "rediger",
      "mettre-au-propre",
      "reformuler",
      "traduire",
    ]);
    expect(SKILL_ORDER).toEqual(["corriger", "reformuler", "traduire", "mettre-au-propre", "rediger", "repondre", "resumer", "expliquer", "comparer", "dictee"]);
  });
});
