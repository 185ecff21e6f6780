// The bar's keys: what each key does in the panel or view that is up. The bar passes what it
// holds and the actions it runs; the order of the tests is the order of precedence.
import type { Dispatch, KeyboardEvent, RefObject } from "react";
import { ignore, openFiles, openWelcome, removeFile } from "../kit/commands";
import { translateError } from "../kit/errors";
import type { Entry, EntryFile, Profile, SkillInfo, Suggestion } from "../records";
import type { UseRun } from "../skills";
import { agendaTargets } from "./agenda";
import { COLLAPSED, type BarAction, type BarState, type Naming, type ResultState } from "./barReducer";
import type { Option } from "./options";
import type { resultActions } from "./resultActions";
import { exitBar } from "./shell";

type Actions = ReturnType<typeof resultActions>;

export interface BarKeys {
  state: BarState;
  dispatch: Dispatch<BarAction>;
  alive: RefObject<boolean>;
  files: EntryFile[];
  hasFiles: boolean;
  content: boolean;
  listShown: boolean;
  collapsed: boolean;
  visible: Option[];
  chip: Suggestion | null;
  chipDrawn: boolean;
  accountPanel: boolean;
  results: ResultState | null;
  finished: boolean;
  runError: string | null;
  sendCapable: boolean;
  run: UseRun;
  chooserRows: Actions["chooserRows"];
  copy: Actions["copy"];
  save: Actions["save"];
  mainAction: Actions["mainAction"];
  answerIdentity: (key: "Enter" | "Escape", pending: { start: () => void }, current: Profile | null) => void;
  chooseMode: (index: number) => void;
  addToAgenda: (target: string) => void;
  takeEntry: (next: Entry) => void;
  focusInput: () => void;
  setFooter: (text: string) => void;
  acceptSuggestion: (s: Suggestion) => void;
  withPress: (index: number, action: () => void) => void;
  startRequest: (skill: SkillInfo | null, consigne: string | null, choice: string | null, naming?: Naming) => void;
  chooseOption: (option: Option) => void;
  refine: (text: string) => void;
}

export function onBarKeyDown(e: KeyboardEvent<HTMLTextAreaElement>, keys: BarKeys) {
  const { state, dispatch, alive, files, hasFiles, content, listShown, collapsed, visible, chip, chipDrawn } = keys;
  const { accountPanel, results, finished, runError, sendCapable, run, chooserRows, copy, save, mainAction } = keys;
  const { answerIdentity, chooseMode, addToAgenda, takeEntry, focusInput, setFooter, acceptSuggestion } = keys;
  const { withPress, startRequest, chooseOption, refine } = keys;
  const { confirmation, identity, profile, chooser, modePicker, agenda, dragging, view, saved } = state;
  const { listOpened, editing, highlight, typed } = state;
  const ctrl = e.ctrlKey || e.metaKey;
  const empty = typed === "";
  const digit = /^[1-9]$/.test(e.key) ? Number(e.key) : null;
  const stop = () => e.preventDefault();
  if (confirmation) {
    stop();
    if (e.key === "Enter" || e.key === "Escape") void exitBar();
    return;
  }
  if (identity && (e.key === "Enter" || e.key === "Escape") && !e.shiftKey) {
    stop();
    answerIdentity(e.key, identity, profile);
    return;
  }
  if (chooser !== null) {
    const n = chooserRows.length;
    if (e.key === "Escape") dispatch({ type: "chooserClosed" });
    else if (e.key === "ArrowUp") dispatch({ type: "chooserAt", index: (chooser - 1 + n) % n });
    else if (e.key === "ArrowDown" || e.key === "Tab") dispatch({ type: "chooserAt", index: (chooser + 1) % n });
    else if (e.key === "Enter") chooserRows[chooser]?.run();
    else if (digit && digit <= n) chooserRows[digit - 1].run();
    else return;
    stop();
    return;
  }
  if (accountPanel && (e.key === "Escape" || e.key === "Enter" || e.key.startsWith("Arrow") || e.key === "Tab")) {
    stop();
    if (e.key === "Escape") void exitBar();
    else if (e.key === "Enter") ignore(openWelcome());
    return;
  }
  if (modePicker) {
    stop();
    if (e.key === "Escape") dispatch({ type: "modePickerClosed" });
    else if (e.key === "ArrowUp") dispatch({ type: "modeMoved", up: true });
    else if (e.key === "ArrowDown") dispatch({ type: "modeMoved", up: false });
    else if (e.key === "Enter") chooseMode(modePicker.index);
    return;
  }
  if (agenda && (e.key === "Escape" || e.key === "Tab" || e.key === "Enter" || e.key === "ArrowUp" || e.key === "ArrowDown")) {
    stop();
    const n = agendaTargets.length;
    const setAgenda = (next: typeof agenda | null) => dispatch({ type: "agendaSet", agenda: next });
    if (e.key === "Escape") setAgenda(null);
    else if (agenda.kind !== "ready") return;
    else if (e.key === "Enter") addToAgenda(agenda.choosing ? agendaTargets[agenda.index] : state.calendar);
    else if (!agenda.choosing && e.key === "Tab")
      setAgenda({ ...agenda, choosing: true, index: Math.max(0, agendaTargets.indexOf(state.calendar as (typeof agendaTargets)[number])) });
    else if (agenda.choosing && e.key !== "ArrowUp") setAgenda({ ...agenda, index: (agenda.index + 1) % n });
    else if (agenda.choosing) setAgenda({ ...agenda, index: (agenda.index - 1 + n) % n });
    return;
  }
  if (dragging && e.key === "Escape") return (stop(), dispatch({ type: "dragLeft" }));
  if (view.name === "pick" && ctrl && e.key.toLowerCase() === "o") {
    stop();
    openFiles().then((next) => (next ? takeEntry(next) : focusInput()), (err) => setFooter(translateError(err)));
    return;
  }
  if (view.name === "pick" && empty && hasFiles && e.key === "Backspace") {
    stop();
    removeFile(files.length - 1).then((next) => alive.current && dispatch({ type: "entryChanged", entry: next }), (err) => setFooter(translateError(err)));
    return;
  }
  if (view.name === "result" && ctrl && e.key.toLowerCase() === "s") return (stop(), save());
  if (view.name === "pick" && chipDrawn && chip && e.key === "Tab" && !e.shiftKey) return (stop(), acceptSuggestion(chip));
  if (e.key === "Escape") {
    stop();
    if (saved) dispatch({ type: "saved", saved: null });
    else if (view.name === "ask") dispatch({ type: "backToPick" });
    else if (view.name === "pick" && !content && listOpened) dispatch({ type: "listOpened", open: false });
    else if (editing) dispatch({ type: "editing", on: false });
    else void exitBar();
    return;
  }
  if (view.name === "ask" && view.choices.length > 0) {
    const n = view.choices.length;
    if (e.key === "ArrowUp") return (stop(), dispatch({ type: "choiceMoved", up: true }));
    if (e.key === "ArrowDown") return (stop(), dispatch({ type: "choiceMoved", up: false }));
    if (digit && digit <= Math.min(9, n) && (empty || ctrl)) {
      stop();
      const v = view;
      withPress(digit - 1, () => startRequest(v.skill, typed.trim() || null, v.choices[digit - 1]));
      return;
    }
  }
  if (view.name === "pick" && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
    stop();
    if (!listShown) {
      if (e.key === "ArrowUp") dispatch({ type: "listOpened", open: true });
      return;
    }
    if (e.key === "ArrowUp" && collapsed && highlight === COLLAPSED - 1) {
      dispatch({ type: "expanded", highlight: COLLAPSED });
      return;
    }
    dispatch({ type: "highlightMoved", up: e.key === "ArrowUp", count: visible.length });
    return;
  }
  if (view.name === "pick" && listShown && digit && (empty || ctrl)) {
    const option = visible[digit - 1];
    if (option?.kind === "skill") {
      stop();
      withPress(digit - 1, () => chooseOption(option));
    }
    return;
  }
  if (results && finished && empty) {
    if (e.key === "Tab" && !e.shiftKey && results.restored === null && run.engine.fixes.length > 0) return (stop(), run.toggleFix(0));
    if (e.key === "Tab" && !e.shiftKey && sendCapable) return (stop(), dispatch({ type: "chooserAt", index: 0 }));
    if (e.key === "ArrowUp" && (results.restored !== null || !runError)) return (stop(), dispatch({ type: "editing", on: true }));
  }
  if (results && empty && ctrl && e.key.toLowerCase() === "c") return (stop(), copy(false));
  if (e.key === "Enter" && !e.shiftKey) {
    stop();
    const text = typed.trim();
    if (view.name === "pick") {
      const option = visible[highlight];
      if (listShown && option) withPress(highlight, () => chooseOption(option));
      else if (text) startRequest(null, text, null);
    } else if (view.name === "ask") {
      const v = view;
      const go = () => startRequest(v.skill, text || null, v.choices[v.choice] ?? null);
      if (v.choices.length > 0) withPress(v.choice, go);
      else go();
    } else if (text) refine(text);
    else mainAction();
  }
}
