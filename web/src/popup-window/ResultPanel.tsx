// The result view of the bar with its actions: the answer wired to the run, the chooser of where
// to send it, and what the bar says once an action went through.
import { uiCatalog } from "../i18n";
import { splitErrorCode, translateError } from "../kit/errors";
import type { Entry, SavedBeside } from "../records";
import { stripQuotePrefix, type UseRun } from "../skills";
import type { ResultState } from "./barReducer";
import { targetName } from "./destinations";
import { readableFiles } from "./options";
import { ResultView, type ResultAction } from "./ResultView";

export interface ResultPanelProps {
  results: ResultState;
  run: UseRun;
  output: string;
  streaming: boolean;
  finished: boolean;
  runError: string | null;
  summonText: string | null;
  replacing: boolean;
  engineReady: boolean;
  action: ResultAction | null;
  fileResult: boolean;
  entry: Entry | null;
  // The second button: save beside the files, or copy when the main one does something else.
  secondary: { label: string; keys: string[]; onClick: () => void } | null;
  editing: boolean;
  onEdit: (on: boolean) => void;
  onEdited: (text: string) => void;
  onEditorEscape: () => void;
  onMain: () => void;
  onRefine: (text: string) => void;
  onUndo: () => void;
}

export function ResultPanel(props: ResultPanelProps) {
  const { results, run, streaming, finished, runError, summonText } = props;
  const p = uiCatalog.bar.popup;
  const readable = readableFiles(props.entry);
  return (
    <ResultView
      output={props.output}
      streaming={streaming}
      error={runError ? translateError(splitErrorCode(runError).message) : null}
      diffBase={
        results.skill?.showDiff && results.history.length === 0 && summonText
          ? streaming
            ? stripQuotePrefix(summonText)
            : summonText
          : null
      }
      replaced={props.replacing ? summonText : null}
      asks={results.asks}
      version={results.asks.length + 1}
      undo={results.asks.length > 0 && !streaming ? props.onUndo : null}
      engineReady={props.engineReady}
      action={props.action}
      checks={run.engine.checks}
      missing={results.restored === null ? run.engine.missing : []}
      addMissing={run.engine.missing.length > 0 ? () => props.onRefine(p.addMissing(run.engine.missing)) : null}
      fixes={results.restored === null ? run.engine.fixes.map((fix, i) => ({ fix, on: !!run.engine.alternative[i] })) : []}
      toggleFix={run.toggleFix}
      caption={
        props.fileResult
          ? [results.label ?? results.skill?.title ?? p.chipRequest, run.engine.detail || (readable.length === 1 && results.tab !== "compte-rendu" ? readable[0].name : "")]
              .filter(Boolean)
              .join(" · ")
          : null
      }
      progress={results.restored === null && !finished ? run.engine.progress : null}
      markdown={props.fileResult}
      secondary={props.secondary}
      editor={
        finished && (results.restored !== null || !runError)
          ? {
              editing: props.editing,
              start: () => props.onEdit(true),
              change: props.onEdited,
              keyDown: (e) => {
                if (e.key === "Escape") {
                  e.preventDefault();
                  props.onEditorEscape();
                } else if (e.key === "Enter" && !e.shiftKey) {
                  e.preventDefault();
                  props.onMain();
                }
              },
            }
          : null
      }
    />
  );
}

export interface ChooserRow {
  key: string;
  run: () => void;
}

export function SendChooser(props: { rows: ChooserRow[]; index: number; app: string | null }) {
  const t = uiCatalog.bar;
  const p = t.popup;
  const send = uiCatalog.panels.send;
  return (
    <div className="flex flex-col gap-1 text-sm">
      <p className="text-xs text-gris">{p.sendTo}</p>
      <ul role="listbox" aria-label={p.sendTo}>
        {props.rows.map((row, i) => (
          <li
            key={row.key}
            role="option"
            aria-selected={i === props.index}
            className={`cursor-pointer rounded-md px-2 py-1 ${i === props.index ? "bg-bleu-pale" : ""}`}
            onMouseDown={(e) => (e.preventDefault(), row.run())}
          >
            {row.key === "insert"
              ? props.app
                ? p.insertIn(props.app)
                : p.insert
              : row.key === "copy"
                ? t.popup.copy
                : row.key === "mailto"
                  ? send.mailApp
                  : targetName(row.key)}
            <span className="ml-2 text-xs text-gris">
              {row.key === "insert"
                ? p.insertDetail
                : row.key === "copy"
                  ? p.copyDetail
                  : row.key === "mailto"
                    ? send.mailAppDetail
                    : row.key === "whatsapp"
                      ? send.whatsappDetail
                      : send.inBrowser}
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function ConfirmationNote({ text }: { text: string }) {
  return <p className="text-sm text-vert" data-testid="confirmation">✓ {text}</p>;
}

export function SavedNote({ saved }: { saved: SavedBeside }) {
  const p = uiCatalog.bar.popup;
  return (
    <p className="text-sm text-vert" data-testid="saved">
      {saved.names.length > 1 ? p.savedMany(saved.names.length, saved.folder) : p.savedOne(saved.folder, saved.names[0] ?? "")}
    </p>
  );
}
