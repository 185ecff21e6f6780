// The keys the bar's footer offers, for what the bar shows: the first panel that is up decides.
import { uiCatalog } from "../i18n";
import type { Suggestion } from "../records";
import type { AgendaState } from "./agenda";
import type { View } from "./barReducer";
import type { Hint } from "./shell";

export interface HintsInput {
  identity: boolean;
  accountPanel: boolean;
  modePicker: boolean;
  agenda: AgendaState | null;
  confirmation: { undo: boolean } | null;
  chooser: boolean;
  dragging: boolean;
  reading: number;
  saved: boolean;
  view: View;
  listShown: boolean;
  hasFiles: boolean;
  chip: Suggestion | null;
  typed: string;
  guided: boolean;
  finished: boolean;
  editing: boolean;
  override: { hint: string } | null;
  mainLabel: string;
  runError: string | null;
  sendCapable: boolean;
  fileResult: boolean;
  canSave: boolean;
  readableFiles: number;
  // Date fixes to switch with Tab: only on a run's own answer, not on a restored one.
  fixes: boolean;
  openFile: () => void;
  copy: () => void;
  save: () => void;
}

export function barHints(s: HintsInput): Hint[] {
  const t = uiCatalog.bar;
  const h = t.hints;
  const k = t.keys;
  const { view, agenda, override } = s;
  if (s.identity) return [{ keys: "⏎", label: h.save }, { keys: k.esc, label: h.skip }];
  if (s.accountPanel) return [{ keys: "⏎", label: h.validate }, { keys: k.esc, label: h.close }];
  if (s.modePicker) return [{ keys: "↑↓", label: h.choose }, { keys: "⏎", label: h.validate }, { keys: k.esc, label: h.close }];
  if (agenda?.kind === "ready")
    return [
      { keys: "⏎", label: h.add },
      { keys: "Tab", label: agenda.choosing ? h.choose : h.otherAgenda },
      { keys: k.esc, label: h.back },
    ];
  if (agenda) return [{ keys: k.esc, label: h.back }];
  if (s.confirmation) return [...(s.confirmation.undo ? [{ keys: `${k.ctrl} Z`, label: t.popup.undoInWord }] : []), { keys: k.esc, label: h.close }];
  if (s.chooser) return [{ keys: "↑↓", label: h.choose }, { keys: "⏎", label: h.send }, { keys: k.esc, label: h.back }];
  if (s.dragging || s.reading > 0) return [{ keys: k.esc, label: h.cancel }];
  if (s.saved) return [{ keys: "⏎", label: h.openFile }, { keys: k.esc, label: h.close }];
  if (view.name === "pick" && s.listShown)
    return [
      { keys: "↑↓", label: h.choose },
      { keys: "⏎", label: h.launch },
      ...(s.hasFiles && s.chip && !s.typed ? [{ keys: "Tab", label: (s.chip.title ?? s.chip.short).toLowerCase() }] : []),
      ...(s.hasFiles && !s.typed ? [{ keys: "⌫", label: h.remove }] : []),
      { keys: k.esc, label: h.close },
    ];
  if (view.name === "pick" && (s.typed || s.guided)) return [{ keys: "⏎", label: h.ask }, { keys: "↑", label: h.seeSkills }];
  if (view.name === "pick")
    return [
      { keys: `${k.ctrl} O`, label: h.openAFile, onClick: s.openFile },
      { keys: "↑", label: h.seeSkills },
      { keys: k.esc, label: h.close },
    ];
  if (view.name === "ask")
    return [...(view.choices.length > 0 ? [{ keys: "↑↓", label: h.choose }] : []), { keys: "⏎", label: h.launch }, { keys: k.esc, label: h.back }];
  if (!s.finished) return [{ keys: k.esc, label: s.fileResult ? h.stop : h.close }];
  if (s.editing) return [{ keys: "⏎", label: (override?.hint ?? s.mainLabel).toLowerCase() }, { keys: k.esc, label: h.back }];
  if (s.typed) return [{ keys: "⏎", label: h.refine }, { keys: k.esc, label: h.close }];
  // An error has nothing to edit, copy, send or save.
  if (s.runError) return [{ keys: k.esc, label: h.close }];
  if (override)
    return [
      { keys: "⏎", label: override.hint },
      { keys: "↑", label: h.edit },
      s.sendCapable ? { keys: "Tab", label: h.otherDestination } : { keys: `${k.ctrl} C`, label: h.copy, onClick: s.copy },
      { keys: k.esc, label: h.close },
    ];
  if (s.fileResult)
    return [
      { keys: "⏎", label: s.mainLabel.toLowerCase() },
      { keys: "↑", label: h.edit },
      ...(s.canSave ? [{ keys: `${k.ctrl} S`, label: s.readableFiles > 1 ? h.save : h.saveBeside, onClick: s.save }] : []),
      { keys: k.esc, label: h.close },
    ];
  return [
    { keys: "↑", label: h.edit },
    { keys: `${k.ctrl} C`, label: h.copy, onClick: s.copy },
    ...(s.fixes ? [{ keys: "Tab", label: h.otherDate }] : []),
    { keys: k.esc, label: h.close },
  ];
}
