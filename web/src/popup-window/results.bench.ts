// Speed of the rules that run on a finished answer: the word diff and the clean-up.
import { bench, describe } from "vitest";
import { cleanOutput } from "../skills";
import { diffPieces } from "./results";

const words = Array.from({ length: 2000 }, (_, i) => ["le", "travail", "été", "réunion", "demain", "œuvre"][i % 6] + (i % 7));
const base = words.join(" ");
const changed = words.map((w, i) => (i % 40 === 0 ? `${w}x` : w)).join(" ");
const lines = words.map((w, i) => (i % 12 === 11 ? `${w}\n` : `${w} `)).join("");

describe("answers of 2,000 words", () => {
  bench("diffPieces with 50 changes", () => {
    diffPieces(base, changed, false);
  });
  bench("cleanOutput aligned", () => {
    cleanOutput(changed, lines, null, true);
  });
});
