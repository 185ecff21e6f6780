// The catalogs' text leaves, read from the sources: the French leaves that another language
// gives a different text, which a page in that language must never show. Run as a program it
// prints them for one language as a JSON list (the WebKit runner reads that file).
import { createJiti } from "jiti";
import { fileURLToPath } from "node:url";

const jiti = createJiti(import.meta.url);
const catalogDir = new URL("../../src/i18n/", import.meta.url);

function leaves(catalog, prefix = "", out = new Map()) {
  for (const [key, value] of Object.entries(catalog ?? {})) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "string") out.set(path, value);
    else if (value && typeof value === "object") leaves(value, path, out);
  }
  return out;
}

async function catalog(lang) {
  const module = await jiti.import(fileURLToPath(new URL(`${lang}.ts`, catalogDir)));
  return module.default ?? module;
}

// French leaves whose text in `lang` differs (short marks and glyphs left out: "OK" and "·"
// read the same in both).
export function frenchLeavesChangedIn(lang) {
  if (!known.has(lang)) known.set(lang, leavesChangedIn(lang));
  return known.get(lang);
}

// One reading per language and process: every table of a run asks again.
const known = new Map();

async function leavesChangedIn(lang) {
  if (lang === "fr") return [];
  const fr = leaves(await catalog("fr"));
  const other = leaves(await catalog(lang));
  const out = new Set();
  for (const [path, text] of fr) {
    const there = other.get(path);
    if (there !== undefined && there !== text && text.trim().length > 2) out.add(text.trim());
  }
  // A French text another leaf of `lang` uses on purpose is not a leftover.
  for (const text of other.values()) out.delete(text.trim());
  return [...out].sort();
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const lang = process.argv[2] ?? "de";
  process.stdout.write(JSON.stringify(await frenchLeavesChangedIn(lang), null, 0) + "\n");
}
