// The shapes of an answer: the word diff against the captured text and the blocks of a file result.
import { diffArrays } from "diff";

export interface DiffPiece {
  kind: "same" | "added" | "removed";
  text: string;
  before?: string;
}

// Word characters: ASCII letters and digits, underscore, the soft hyphen and the Latin letters.
const WORD = "A-Za-z0-9_\\u00ad\\u00c0-\\u00d6\\u00d8-\\u00f6\\u00f8-\\u02c6\\u02c8-\\u02d7\\u02de-\\u02ff\\u1e00-\\u1eff";
const TOKEN = new RegExp(`[${WORD}]+|[^\\S\\r\\n]+|\\r?\\n|[\\s\\S]`, "gu");

export function tokenize(text: string): string[] {
  return text.match(TOKEN) ?? [];
}

export function diffPieces(base: string, output: string, streaming: boolean): { pieces: DiffPiece[]; changes: number } {
  const parts = diffArrays(tokenize(base.trim()), tokenize(output.trim()));
  const raw: DiffPiece[] = parts.map((p) => ({
    kind: p.added ? "added" : p.removed ? "removed" : "same",
    text: p.value.join(""),
  }));
  if (streaming) while (raw.length > 0 && raw[raw.length - 1].kind === "removed") raw.pop();
  const pieces: DiffPiece[] = [];
  for (let i = 0; i < raw.length; i++) {
    const p = raw[i];
    if (p.kind === "removed" && raw[i + 1]?.kind === "added") {
      pieces.push({ kind: "added", text: raw[i + 1].text, before: p.text });
      i++;
    } else pieces.push(p);
  }
  const changes = pieces.filter((p) => p.kind !== "same" && p.text.trim() !== "").length;
  return { pieces, changes };
}

export type Block =
  | { kind: "text"; text: string }
  | { kind: "heading"; text: string }
  | { kind: "table"; header: string[]; rows: { cells: string[]; strong: boolean }[] };

const ROW = /^\s*\|.*\|\s*$/;
const SEPARATOR = /^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$/;
const HEADING = /^\s*#{1,6}\s+(.*)$/;
const BOLD_LINE = /^\s*\*\*([^*]+)\*\*\s*:?\s*$/;
const unbold = (text: string) => text.replace(/\*\*/g, "");

function cells(line: string): string[] {
  let t = line.trim();
  if (t.startsWith("|")) t = t.slice(1);
  if (t.endsWith("|")) t = t.slice(0, -1);
  return t.split("|").map((c) => c.trim());
}

export function markdownBlocks(text: string): Block[] {
  const lines = text.split("\n");
  const blocks: Block[] = [];
  let pending: string[] = [];
  const flush = () => {
    if (pending.length > 0) blocks.push({ kind: "text", text: pending.join("\n") });
    pending = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (ROW.test(line) && i + 1 < lines.length && SEPARATOR.test(lines[i + 1])) {
      flush();
      const header = cells(line).map(unbold);
      const rows: { cells: string[]; strong: boolean }[] = [];
      i += 2;
      while (i < lines.length && ROW.test(lines[i])) {
        const raw = cells(lines[i]);
        rows.push({ cells: raw.map(unbold), strong: raw.some((c) => /^\*\*[^*]+\*\*$/.test(c)) });
        i++;
      }
      i--;
      blocks.push({ kind: "table", header, rows });
      continue;
    }
    const h = HEADING.exec(line) ?? BOLD_LINE.exec(line);
    if (h) {
      flush();
      blocks.push({ kind: "heading", text: unbold(h[1]).trim() });
      continue;
    }
    pending.push(unbold(line));
  }
  flush();
  return blocks;
}

export function flattenMarkdown(text: string): string {
  return markdownBlocks(text)
    .map((b) =>
      b.kind === "table" ? [b.header, ...b.rows.map((r) => r.cells)].map((c) => c.join("\t")).join("\n") : b.text,
    )
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

export const wordCount = (text: string) => {
  const t = text.trim();
  return t ? t.split(/\s+/).length : 0;
};

// The object payloads may come as the object or as its JSON text.
export function payloadObject<T>(payload: unknown): T | null {
  let value = payload;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as T) : null;
}

export interface TypedKeyEvent {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

export function keyToReplay(e: TypedKeyEvent) {
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  if ([...e.key].length === 1) return { type: "text" as const, text: e.key };
  if (e.key === "Backspace") return { type: "backspace" as const };
  if (e.key === "Tab") return { type: "tab" as const };
  return null;
}

export interface BurstPiece {
  vx: number;
  vy: number;
  rot: number;
  delay: number;
  size: number;
}

export function burstPieces(): BurstPiece[] {
  return Array.from({ length: 10 }, (_, i) => {
    const angle = ((-128 + (104 / 9) * i + (i % 3) * 4) * Math.PI) / 180;
    const speed = 78 + ((37 * i) % 5) * 13;
    return {
      vx: Math.round(Math.cos(angle) * speed * 1.7),
      vy: Math.round(Math.sin(angle) * speed),
      rot: ((53 * i) % 70) - 35,
      delay: 200 + ((17 * i) % 60),
      size: i % 3 === 1 ? 16 : 12,
    };
  });
}
