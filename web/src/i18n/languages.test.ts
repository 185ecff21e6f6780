// The pages' list of languages names exactly the catalogs beside it, and the core's list, in the
// same order: a language is added to both lists and given its catalogs, or to neither.
import { readFileSync } from "node:fs";
import { expect, it } from "vitest";
import { uiLanguages } from "./index";

it("lists the catalogs present, French first", () => {
  const catalogs = Object.keys(import.meta.glob("./[a-z][a-z].ts")).map((file) => file.slice(2, 4));
  expect(uiLanguages[0]).toBe("fr");
  expect([...uiLanguages].sort()).toEqual(catalogs.sort());
});

it("lists the core's languages in the core's order", () => {
  const header = readFileSync(`${import.meta.dirname}/../../../src/util/languages.hpp`, "utf8");
  const line = header.split("\n").find((l) => l.includes("language_codes = ")) ?? "";
  const core = [...line.matchAll(/"([a-z]{2})"/g)].map((m) => m[1]);
  expect(core.length).toBeGreaterThan(1);
  expect(uiLanguages).toEqual(core);
});
