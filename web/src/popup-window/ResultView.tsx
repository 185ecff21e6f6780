// One answer: its caption, the text (a word diff, blocks or plain), the editor, what to check,
// the refinements asked so far and the buttons. Model output only ever becomes text nodes.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { TriangleAlert } from "lucide-react";
import { uiCatalog } from "../i18n";
import { KeyButton, KeyCap } from "../kit/keys";
import type { DateFix } from "../records";
import { GrowingTextArea } from "../textarea";
import { diffPieces, flattenMarkdown, markdownBlocks, wordCount, type DiffPiece } from "./results";
import { EnterGlyph } from "./shell";

export interface ResultAction {
  label: string;
  onClick: () => void;
  pressed: boolean;
  calling: boolean;
}

export interface ResultViewProps {
  output: string;
  streaming: boolean;
  error: string | null;
  diffBase: string | null;
  replaced: string | null;
  asks: string[];
  version: number;
  undo: (() => void) | null;
  engineReady: boolean;
  action: ResultAction | null;
  checks: string[];
  missing: string[];
  addMissing: (() => void) | null;
  fixes: { fix: DateFix; on: boolean }[];
  toggleFix: (index: number) => void;
  caption: string | null;
  progress: { label: string; ratio: number | null } | null;
  markdown: boolean;
  secondary: { label: string; keys: string[]; onClick: () => void } | null;
  editor: {
    editing: boolean;
    start: () => void;
    change: (text: string) => void;
    keyDown: (e: React.KeyboardEvent<HTMLTextAreaElement>) => void;
  } | null;
}

const keepFocus = (e: React.MouseEvent) => e.preventDefault();

function Cursor() {
  return <span aria-hidden="true" className="curseur ml-px inline-block h-[1em] w-[0.5em] translate-y-[2px] animate-pulse bg-bleu/70" />;
}

function ThinkingDots({ text }: { text: string }) {
  const [n, setN] = useState(1);
  useEffect(() => {
    const t = window.setInterval(() => setN((k) => (k % 3) + 1), 400);
    return () => window.clearInterval(t);
  }, []);
  const base = text.replace(/(…|\.\.\.)$/, "");
  return (
    <span aria-label={text}>
      {base}
      <span aria-hidden="true">
        {".".repeat(n)}
        <span className="invisible">{".".repeat(3 - n)}</span>
      </span>
    </span>
  );
}

interface DateLine {
  applied: string;
  other: string;
  reason: string;
  on: boolean;
}

// Paragraphs already finished are kept as they were: only the last one changes while streaming.
const Paragraph = memo(function Paragraph({ text }: { text: string }) {
  return <>{text}</>;
});

function PlainText({ text, streaming }: { text: string; streaming: boolean }) {
  const parts = text.split(/(?<=\n)/);
  return (
    <span className="whitespace-pre-wrap" data-testid="result-text">
      {parts.map((p, i) => (
        <Paragraph key={i} text={p} />
      ))}
      {streaming && <Cursor />}
    </span>
  );
}

function DiffText({ pieces, dates, streaming }: { pieces: DiffPiece[]; dates: DateLine[]; streaming: boolean }) {
  const visible = pieces.filter((p) => p.kind !== "removed").map((p) => p.text).join("");
  const ranges: { start: number; end: number; reason: string }[] = [];
  for (const d of dates) {
    if (!d.applied) continue;
    let from = 0;
    for (;;) {
      const at = visible.indexOf(d.applied, from);
      if (at < 0) break;
      const end = at + d.applied.length;
      if (ranges.some((r) => at < r.end && end > r.start)) {
        from = at + 1;
        continue;
      }
      ranges.push({ start: at, end, reason: d.reason });
      break;
    }
  }
  const out: ReactNode[] = [];
  let pos = 0;
  let gathered = "";
  let key = 0;
  const rangeAt = (i: number) => ranges.find((r) => i >= r.start && i < r.end);
  for (const p of pieces) {
    if (p.kind === "removed") {
      out.push(
        <span key={key++} className="text-gris-clair line-through" title={uiCatalog.bar.diff.removed}>
          {p.text}
        </span>,
      );
      continue;
    }
    let i = 0;
    while (i < p.text.length) {
      const r = rangeAt(pos);
      let j = i;
      if (r) {
        while (j < p.text.length && pos + (j - i) < r.end) j++;
        gathered += p.text.slice(i, j);
        pos += j - i;
        if (pos === r.end) {
          out.push(
            <span key={key++} className="font-semibold text-bleu" title={uiCatalog.bar.result.dateFixed(r.reason)}>
              {gathered}
            </span>,
          );
          gathered = "";
        }
      } else {
        while (j < p.text.length && !rangeAt(pos + (j - i))) j++;
        const piece = p.text.slice(i, j);
        pos += j - i;
        out.push(
          p.kind === "added" ? (
            <span
              key={key++}
              className="font-semibold text-bleu"
              title={p.before !== undefined ? uiCatalog.bar.diff.before(p.before.trim()) : uiCatalog.bar.diff.added}
            >
              {piece}
            </span>
          ) : (
            <span key={key++}>{piece}</span>
          ),
        );
      }
      i = j;
    }
  }
  return (
    <span className="whitespace-pre-wrap" data-testid="result-diff">
      {out}
      {streaming && <Cursor />}
    </span>
  );
}

function BlocksText({ text, streaming }: { text: string; streaming: boolean }) {
  const blocks = useMemo(() => markdownBlocks(text), [text]);
  return (
    <div className="flex flex-col gap-2" data-testid="result-blocks">
      {blocks.map((b, i) =>
        b.kind === "heading" ? (
          <p key={i} className="text-[13px] font-semibold text-encre">
            {b.text}
          </p>
        ) : b.kind === "table" ? (
          <table key={i} className="w-full border-collapse text-[13px]">
            <thead>
              <tr className="bg-alterne">
                {b.header.map((c, k) => (
                  <th key={k} className="px-2 py-1 text-left font-semibold first:rounded-l-md last:rounded-r-md">
                    {c}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {b.rows.map((r, k) => (
                <tr key={k} className={r.strong ? "font-semibold" : ""}>
                  {r.cells.map((c, m) => (
                    <td key={m} className="px-2 py-1">
                      {c}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        ) : b.text.trim() ? (
          <p key={i} className="whitespace-pre-wrap">
            {b.text.replace(/^\n+|\n+$/g, "")}
          </p>
        ) : null,
      )}
      {streaming && <Cursor />}
    </div>
  );
}

export function ResultView(p: ResultViewProps) {
  const r = uiCatalog.bar.result;
  const box = useRef<HTMLDivElement | null>(null);
  const diff = useMemo(
    () => (p.diffBase !== null && p.output ? diffPieces(p.diffBase, p.output, p.streaming) : null),
    [p.diffBase, p.output, p.streaming],
  );
  const unchanged = !p.streaming && p.diffBase !== null && p.output.trim() === p.diffBase.trim();
  const dates: DateLine[] = p.streaming
    ? []
    : p.fixes.map(({ fix, on }) => ({
        applied: on ? fix.alternative : fix.to,
        other: on ? fix.to : fix.alternative,
        reason: fix.reason,
        on,
      }));

  let caption: string | null = null;
  let thinking = false;
  if (p.error) caption = null;
  else if (p.output) {
    if (p.streaming) caption = r.writing;
    else if (diff) caption = unchanged ? r.noCorrection : r.corrections(diff.changes);
    else if (p.replaced !== null) caption = r.wordsChange(wordCount(p.replaced), wordCount(p.output));
    else caption = r.words(wordCount(p.output));
  } else {
    thinking = true;
    caption = p.engineReady ? r.thinking : uiCatalog.bar.localLoading;
  }

  useLayoutEffect(() => {
    if (p.streaming && box.current) box.current.scrollTop = box.current.scrollHeight;
  });

  const first = dates[0];
  let left: ReactNode;
  if (first) {
    left = (
      <span title={first.reason}>
        {first.on ? r.dateChosen(first.applied) : r.dateFixed(first.reason)}
        {dates.length > 1 ? r.andOthers(dates.length - 1) : ""}
      </span>
    );
  } else if (p.caption !== null && !p.error) left = <span>{p.caption}</span>;
  else if (caption !== null) left = thinking ? <ThinkingDots text={caption} /> : <span>{caption}</span>;

  let right: ReactNode = null;
  if (first) {
    const words = first.other.split(" ").slice(0, 2).join(" ");
    right = (
      <button type="button" tabIndex={-1} onMouseDown={keepFocus} onClick={() => p.toggleFix(0)} className="inline-flex items-center gap-1">
        <KeyCap>Tab</KeyCap>
        {first.on ? r.backToDate(words) : r.ratherDate(words)}
      </button>
    );
  } else if (p.version > 1) {
    right = (
      <span>
        {r.version(p.version)}
        {p.undo && (
          <>
            {" · "}
            <button type="button" tabIndex={-1} onMouseDown={keepFocus} onClick={p.undo} className="underline">
              {r.backToVersion(r.version(p.version - 1))}
            </button>
          </>
        )}
      </span>
    );
  }

  const editing = p.editor?.editing ?? false;
  const editText = p.markdown ? flattenMarkdown(p.output) : p.output;
  const editRows = Math.min(12, Math.max(2, Math.ceil(editText.length / 80) + editText.split("\n").length - 1));

  let body: ReactNode;
  if (p.error) body = <span className="text-destructive" data-testid="result-error">{p.error}</span>;
  else if (p.output && diff && !unchanged) body = <DiffText pieces={diff.pieces} dates={dates} streaming={p.streaming} />;
  else if (p.output && dates.length > 0) body = <DiffText pieces={[{ kind: "same", text: p.output }]} dates={dates} streaming={false} />;
  else if (p.output && p.markdown) body = <BlocksText text={p.output} streaming={p.streaming} />;
  else if (p.output) body = <PlainText text={p.output} streaming={p.streaming} />;
  else body = <Cursor />;

  const ratio = p.progress ? Math.round(Math.min(1, Math.max(0.02, p.progress.ratio ?? 0)) * 100) : 0;

  return (
    <div className="flex flex-col gap-2 text-sm text-encre" data-testid="result-view">
      <div className="flex items-center justify-between gap-2 text-xs text-gris">
        <span data-testid="result-caption">{left}</span>
        {right}
      </div>
      {p.progress && (
        <div className="flex flex-col gap-1 text-xs text-gris">
          <span>{p.progress.label}</span>
          <div className="h-1 rounded-full bg-alterne">
            <div className="h-1 rounded-full bg-bleu transition-[width] duration-500" style={{ width: `${ratio}%` }} />
          </div>
        </div>
      )}
      {editing && p.editor ? (
        <GrowingTextArea
          autoFocus
          aria-label={r.editorAria}
          value={editText}
          rows={editRows}
          maxHeight={288}
          onFocus={(e) => e.currentTarget.setSelectionRange(e.currentTarget.value.length, e.currentTarget.value.length)}
          onChange={(e) => p.editor?.change(e.target.value)}
          onKeyDown={p.editor.keyDown}
          className="w-full rounded-md border border-filet px-2 py-1 text-sm outline-none"
        />
      ) : (
        <div
          ref={box}
          className="max-h-[288px] overflow-y-auto leading-relaxed"
          onClick={p.editor && !p.streaming ? p.editor.start : undefined}
        >
          {body}
        </div>
      )}
      {!p.streaming && (p.checks.length > 0 || p.missing.length > 0) && (
        <ul aria-label={r.checksAria} className="flex flex-col gap-1 text-xs">
          {p.missing.length > 0 && (
            <li className="flex items-center gap-1.5">
              <TriangleAlert size={12} className="text-ambre" aria-hidden="true" />
              <span className="text-gris">{r.notTaken}</span>
              <span title={p.missing.join(" · ")}>{p.missing.join(" · ")}</span>
              {p.addMissing && (
                <button type="button" tabIndex={-1} onMouseDown={keepFocus} onClick={p.addMissing} className="text-bleu underline">
                  {r.addThem}
                </button>
              )}
            </li>
          )}
          {p.checks.map((c, i) => (
            <li key={i} className="flex items-center gap-1.5">
              <TriangleAlert size={12} className="text-ambre" aria-hidden="true" />
              <span>{c}</span>
            </li>
          ))}
        </ul>
      )}
      {(p.asks.length > 0 || p.action) && (
        <div className="flex items-center justify-between gap-2">
          <ul aria-label={r.asksAria} className="flex min-w-0 flex-wrap gap-1">
            {p.asks.map((a, i) => (
              <li key={i} className="rounded-full bg-alterne px-2 py-0.5 text-xs text-gris">
                {a}
              </li>
            ))}
          </ul>
          <div className="flex shrink-0 items-center gap-2" onMouseDown={keepFocus}>
            {p.action && p.secondary && (
              <KeyButton variant="white" onClick={p.secondary.onClick}>
                {p.secondary.label}
                {p.secondary.keys.map((k) => (
                  <KeyCap key={k}>{k}</KeyCap>
                ))}
              </KeyButton>
            )}
            {p.action && (
              <KeyButton
                onClick={p.action.onClick}
                pressed={p.action.pressed}
                className={p.action.calling ? "anim-appel" : ""}
              >
                {p.action.label}
                <EnterGlyph />
              </KeyButton>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
