// Turning a raw model answer into the text the user sees: no stray quotes, echoed headers,
// placeholders or markdown the source did not use, and the source's line breaks kept.
import { diffArrays } from "diff";
import type { DateFix } from "../records";

export function foldText(text: string): string {
  return text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}

export function applyFixes(text: string, fixes: DateFix[], toggles: boolean[]): string {
  let out = text;
  fixes.forEach((fix, i) => {
    if (!fix.from) return;
    out = out.split(fix.from).join(toggles[i] ? fix.alternative : fix.to);
  });
  return out;
}

const PREFIX = /^[\t ]*(?:>[\t ]?)*/;

export function quotePrefix(text: string): string {
  let common: string | null = null;
  for (const line of text.split("\n")) {
    const prefix = PREFIX.exec(line)?.[0] ?? "";
    if (line.length === prefix.length) continue;
    if (common === null) {
      common = prefix;
      continue;
    }
    let n = 0;
    while (n < common.length && n < prefix.length && common[n] === prefix[n]) n++;
    common = common.slice(0, n);
  }
  return common !== null && common.includes(">") ? common : "";
}

export function stripQuotePrefix(text: string): string {
  const p = quotePrefix(text);
  if (!p) return text;
  const bare = p.replace(/[\t ]+$/, "");
  return text
    .split("\n")
    .map((line) => (line.startsWith(p) ? line.slice(p.length) : line === bare ? "" : line))
    .join("\n");
}

const isBlank = (line: string) => line.trim() === "";

export function restoreQuotePrefix(result: string, source: string): string {
  const o = stripQuotePrefix(source).trim().split("\n");
  let r = result.split("\n");
  const nonBlank = (lines: string[]) => lines.filter((l) => !isBlank(l)).length;
  if (o.length > r.length && nonBlank(o) === nonBlank(r)) {
    const filled = r.filter((l) => !isBlank(l));
    let k = 0;
    r = o.map((line) => (isBlank(line) ? "" : (filled[k++] ?? "")));
  }
  const p = quotePrefix(source);
  if (p) {
    const bare = p.replace(/[\t ]+$/, "");
    r = r.map((line) => (isBlank(line) ? bare : p + line));
  }
  return r.join("\n");
}

interface Word {
  word: string;
  space: string;
}

function splitWords(text: string): Word[] {
  const out: Word[] = [];
  for (const m of text.trim().matchAll(/(\S+)(\s*)/g)) out.push({ word: m[1], space: m[2] });
  return out;
}

const EMOJI_ONLY = /^[\p{Extended_Pictographic}\p{Emoji_Component}\u200d\ufe0f]+$/u;
export function isEmojiOnly(word: string): boolean {
  return /\p{Extended_Pictographic}/u.test(word) && EMOJI_ONLY.test(word);
}

const key = (word: string) => foldText(word);
const breaks = (space: string) => space.includes("\n");
const flatten = (space: string) => (breaks(space) ? " " : space);
// The space after an output word whose source word is known.
function keptSpace(source: string, result: string): string {
  if (breaks(source)) return source;
  if (breaks(result)) return " ";
  return result;
}

export function alignWords(result: string, source: string): string {
  const rw = splitWords(result);
  const sw = splitWords(source);
  if (rw.length === 0 || sw.length === 0) return result;
  const parts = diffArrays(sw.map((w) => key(w.word)), rw.map((w) => key(w.word)));
  const out: Word[] = [];
  let si = 0;
  let ri = 0;
  for (let p = 0; p < parts.length; p++) {
    const part = parts[p];
    const count = part.count ?? part.value.length;
    if (!part.added && !part.removed) {
      for (let k = 0; k < count; k++) {
        const s = sw[si++];
        const r = rw[ri++];
        out.push({ word: r.word, space: keptSpace(s.space, r.space) });
      }
    } else if (part.removed && parts[p + 1]?.added) {
      const next = parts[p + 1];
      const added = rw.slice(ri, ri + (next.count ?? next.value.length));
      const removed = sw.slice(si, si + count);
      ri += added.length;
      si += removed.length;
      const words = added.map((w) => ({ word: w.word, space: flatten(w.space) }));
      removed.forEach((w, k) => {
        if (k === removed.length - 1 || !breaks(w.space)) return;
        const at = Math.min(
          Math.max(Math.round(((k + 1) * words.length) / removed.length) - 1, 0),
          words.length - 2,
        );
        if (at >= 0) words[at].space = w.space;
      });
      const last = words[words.length - 1];
      last.space = keptSpace(removed[removed.length - 1].space, added[added.length - 1].space);
      const addedWords = new Set(added.map((w) => w.word));
      const emoji = removed.filter((w) => isEmojiOnly(w.word) && !addedWords.has(w.word));
      if (emoji.length > 0) {
        const tail = last.space;
        last.space = " ";
        emoji.forEach((w, k) => words.push({ word: w.word, space: k === emoji.length - 1 ? tail : " " }));
      }
      out.push(...words);
      p++;
    } else if (part.removed) {
      for (const w of sw.slice(si, si + count)) {
        if (isEmojiOnly(w.word)) {
          // The result's last word has no space of its own: the kept emoji must not stick to it.
          const prev = out[out.length - 1];
          if (prev && prev.space === "") prev.space = " ";
          out.push({ word: w.word, space: w.space });
        }
        else if (breaks(w.space) && out.length > 0) out[out.length - 1].space = w.space;
      }
      si += count;
    } else {
      for (const w of rw.slice(ri, ri + count)) out.push({ word: w.word, space: flatten(w.space) });
      ri += count;
    }
  }
  return out.map((w, i) => (i === out.length - 1 ? w.word : w.word + w.space)).join("");
}

const HEADER =
  /^(?:[\t ]*(?:Application|Choix|Registre|Langue du texte|Langue cible|Consigne \(prioritaire\))[\t ]*:[^\n]*(?:\n|$))+\s*/;
const LEAD_IN_REFERENCE = /^\s*(?:voici|ci-dessous)[^\n]*:/i;
const LEAD_IN = /^\s*(?:voici|ci-dessous)[^\n]*:\s*/i;
const PLACEHOLDER_LINE = /^[\t ]*\[(?:votre|vos|ton|ta|mon|ma)\b[^\]\n]*\][\t ]*(?:\n|$)/gim;
const GREETING = /^(?:Bonjour|Madame|Monsieur)[\t ]+\[(?:prénom|nom)\],/im;
const OPENERS = ["«", '"', "“"];
const CLOSERS = ["»", '"', "”"];

function isWrapped(text: string): boolean {
  const t = text.trim();
  return t.length >= 2 && OPENERS.includes(t[0]) && CLOSERS.includes(t[t.length - 1]);
}

export function cleanOutput(answer: string, base?: string | null, reference?: string | null, align = false): string {
  const ref = reference ?? base ?? "";
  let text = answer.replace(/<\/?texte>/gi, "");
  text = text.replace(HEADER, "");
  if (!LEAD_IN_REFERENCE.test(ref)) text = text.replace(LEAD_IN, "");
  text = text.replace(PLACEHOLDER_LINE, "");
  text = text.replace(GREETING, "Bonjour,");
  text = text.trim();
  if (isWrapped(text) && !(base && isWrapped(base))) text = text.slice(1, -1).trim();
  if (!ref.includes("**")) text = text.replace(/\*\*([^\n]+?)\*\*/g, "$1");
  if (!ref.includes("__")) text = text.replace(/__([^\n]+?)__/g, "$1");
  if (!/^#{1,6} /m.test(ref)) text = text.replace(/^#{1,6} /gm, "");
  if (!/^[\t >]*\* /m.test(ref)) text = text.replace(/^([\t ]*)\* /gm, "$1- ");
  for (const m of new Set(ref.match(/\p{Extended_Pictographic}\ufe0f/gu) ?? [])) {
    const bare = m.slice(0, -1);
    text = text.replace(new RegExp(`${escapeRegExp(bare)}(?!\\ufe0f)`, "gu"), m);
  }
  if (!base) return text;
  if (align) text = alignWords(text, stripQuotePrefix(base));
  text = restoreQuotePrefix(text, base);
  const lead = /^\s*/.exec(base)?.[0] ?? "";
  const trail = /\s*$/.exec(base)?.[0] ?? "";
  const keptLead = quotePrefix(base) ? (/^(?:[\t ]*\n)*/.exec(base)?.[0] ?? "") : lead;
  return keptLead + text + (trail.length < base.length ? trail : "");
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}
