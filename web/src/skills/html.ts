// Captured HTML: its text for the request, and the rewritten result put back into its nodes so
// the formatting survives. Parsed with DOMParser into an inert document: nothing in it runs.
import { diffChars } from "diff";
import { isEmojiOnly } from "./cleanup";

const BLOCKS = new Set(
  "ADDRESS ARTICLE ASIDE BLOCKQUOTE CAPTION DD DIV DL DT FIELDSET FIGCAPTION FIGURE FOOTER FORM H1 H2 H3 H4 H5 H6 HEADER HR LI MAIN NAV OL P PRE SECTION TABLE TR UL".split(
    " ",
  ),
);
const SKIPPED = new Set(["HEAD", "META", "SCRIPT", "STYLE", "TITLE", "TEMPLATE"]);

interface Piece {
  node: Node;
  text: string;
  picture: boolean;
}
type Block = Piece[];

function fragment(html: string): string {
  const start = html.indexOf("<!--StartFragment-->");
  if (start < 0) return html;
  const end = html.indexOf("<!--EndFragment-->", start);
  return end < 0 ? html : html.slice(start + "<!--StartFragment-->".length, end);
}

function parse(html: string): { doc: Document; blocks: Block[] } {
  const doc = new DOMParser().parseFromString(fragment(html), "text/html");
  const blocks: Block[] = [[]];
  const current = () => blocks[blocks.length - 1];
  const breakBlock = () => {
    if (current().length > 0) blocks.push([]);
  };
  const walk = (node: Node) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === Node.TEXT_NODE) {
        current().push({ node: child, text: (child.nodeValue ?? "").replace(/[ \t\n\r\f]+/g, " "), picture: false });
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        const el = child as Element;
        const tag = el.tagName.toUpperCase();
        if (SKIPPED.has(tag)) continue;
        if (tag === "BR") blocks.push([]);
        else if (tag === "IMG") {
          const alt = el.getAttribute("alt") ?? "";
          if (isEmojiOnly(alt)) current().push({ node: el, text: alt, picture: true });
        } else if (BLOCKS.has(tag)) {
          breakBlock();
          walk(el);
          breakBlock();
        } else walk(el);
      }
    }
  };
  walk(doc.body);
  return { doc, blocks };
}

const blockText = (block: Block) =>
  block
    .map((p) => p.text)
    .join("")
    .replace(/\u00a0/g, " ")
    .trim();

const letterKey = (text: string) => text.normalize("NFC").replace(/[^\p{L}\p{N}]/gu, "").toLowerCase();

export function textFromHtml(html: string | null | undefined, text: string | null | undefined): string | null {
  if (!html || !text) return text ?? null;
  const { blocks } = parse(html);
  const joined = blocks
    .map(blockText)
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
  return joined && letterKey(joined) === letterKey(text) ? joined : text;
}

const hasWord = (text: string) => /[\p{L}\p{N}]/u.test(text);
const onlySpace = (text: string) => /^\s+$/.test(text);

// Each character of the new text goes to the node its neighbours came from.
function rewriteBlock(block: Block, next: string): void {
  const owner: number[] = [];
  block.forEach((p, i) => {
    for (let k = 0; k < p.text.length; k++) owner.push(i);
  });
  const old = block.map((p) => p.text).join("");
  const collected = block.map(() => "");
  const parts = diffChars(old, next);
  let pos = 0;
  let pending: number | null = null;
  let seen = false;
  const textPieceNear = (from: number): number => {
    for (let i = from; i >= 0; i--) if (!block[i].picture) return i;
    for (let i = from + 1; i < block.length; i++) if (!block[i].picture) return i;
    return from;
  };
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i];
    if (part.removed) {
      const spacing = onlySpace(part.value) && parts[i + 1]?.added && onlySpace(parts[i + 1].value);
      if (spacing || (!seen && !hasWord(part.value))) {
        for (let k = 0; k < part.value.length; k++) collected[owner[pos + k]] += old[pos + k];
        if (spacing) i++;
      } else if (pending === null) pending = owner[pos];
      pos += part.value.length;
    } else if (part.added) {
      const spaceAround = /\s/.test(old[pos - 1] ?? "") || /\s/.test(old[pos] ?? "");
      if ((onlySpace(part.value) && spaceAround) || (!seen && !hasWord(part.value))) continue;
      const anchor = pending ?? (pos > 0 ? owner[pos - 1] : (owner[0] ?? 0));
      collected[textPieceNear(anchor)] += part.value;
      pending = null;
      if (hasWord(part.value)) seen = true;
    } else {
      for (let k = 0; k < part.value.length; k++) collected[owner[pos + k]] += old[pos + k];
      pos += part.value.length;
      pending = null;
      if (hasWord(part.value)) seen = true;
    }
  }
  block.forEach((p, i) => {
    if (!p.picture && collected[i] !== p.text) p.node.nodeValue = collected[i];
  });
}

export function rebuildHtml(
  html: string | null | undefined,
  source: string | null | undefined,
  result: string,
): string | null {
  if (!html || !source) return null;
  const { doc, blocks } = parse(html);
  const kept = blocks.filter((b) => blockText(b) !== "");
  const sources = source.split("\n").filter((l) => l.trim() !== "");
  const results = result.split("\n").filter((l) => l.trim() !== "");
  if (kept.length === 0 || kept.length !== sources.length || kept.length !== results.length) return null;
  if (kept.some((b, i) => letterKey(blockText(b)) !== letterKey(sources[i]))) return null;
  kept.forEach((b, i) => {
    if (blockText(b) !== results[i].trim()) rewriteBlock(b, results[i].trim());
  });
  return `<meta charset="utf-8">${doc.body.innerHTML}`;
}
