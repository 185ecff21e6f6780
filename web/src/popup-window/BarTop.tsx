// The top area of the bar: the first panel that is up (identity question, confirmation, send
// chooser, drop zone, reading, saved note, account, engine modes, agenda), else the view's own:
// the result, the ask view's choices, or the pick list.
import type { Dispatch, ReactNode } from "react";
import { uiCatalog } from "../i18n";
import { ignore, openWelcome } from "../kit/commands";
import type { EngineStatus, SkillInfo } from "../records";
import type { UseRun } from "../skills";
import { AgendaPanel } from "./agenda";
import { AskView } from "./AskView";
import { AccountPanel, DropZone, IdentityQuestion, ModePickerPanel, ReadingNote } from "./BarPanels";
import type { BarAction, BarState, ResultState } from "./barReducer";
import { localLoading } from "./engineState";
import { modeRows } from "./modes";
import type { Option, SummonRecord } from "./options";
import { PickView } from "./PickView";
import type { resultActions } from "./resultActions";
import { ConfirmationNote, ResultPanel, SavedNote, SendChooser } from "./ResultPanel";

type Actions = ReturnType<typeof resultActions>;

export interface BarTop {
  state: BarState;
  dispatch: Dispatch<BarAction>;
  record: SummonRecord;
  engineStatus: EngineStatus | null;
  summonText: string | null;
  hasFiles: boolean;
  content: boolean;
  listShown: boolean;
  options: Option[];
  visible: Option[];
  breaks: number[];
  accountPanel: boolean;
  results: ResultState | null;
  run: UseRun;
  output: string;
  streaming: boolean;
  finished: boolean;
  runError: string | null;
  replacing: boolean;
  fileResult: boolean;
  canSave: boolean;
  chooserRows: Actions["chooserRows"];
  override: Actions["override"];
  mainLabel: Actions["mainLabel"];
  mainAction: Actions["mainAction"];
  copy: Actions["copy"];
  save: Actions["save"];
  chooseMode: (index: number) => void;
  addToAgenda: (target: string) => void;
  focusInput: () => void;
  refine: (text: string) => void;
  undo: () => void;
  startRequest: (skill: SkillInfo | null, consigne: string | null, choice: string | null) => void;
  chooseOption: (option: Option) => void;
}

// A value, not a component: the card draws no top area when there is nothing to show.
export function barTop(b: BarTop): ReactNode {
  const t = uiCatalog.bar;
  const p = t.popup;
  const { state, dispatch, record, engineStatus, summonText, hasFiles, content, listShown, options, visible, breaks } = b;
  const { accountPanel, results, run, output, streaming, finished, runError, replacing, fileResult, canSave } = b;
  const { chooserRows, override, mainLabel, mainAction, copy, save } = b;
  const { chooseMode, addToAgenda, focusInput, refine, undo, startRequest, chooseOption } = b;
  const { identity, confirmation, chooser, dragging, reading, saved, modePicker, agenda, editing } = state;
  const { view, pressed, typed, placement, entry, skills, highlight } = state;
  let top: React.ReactNode = null;
  if (identity) top = <IdentityQuestion />;
  else if (confirmation) top = <ConfirmationNote text={confirmation.text} />;
  else if (chooser !== null) top = <SendChooser rows={chooserRows} index={chooser} app={record.app} />;
  else if (dragging) top = <DropZone />;
  else if (reading > 0) top = <ReadingNote count={reading} />;
  else if (saved) top = <SavedNote saved={saved} />;
  else if (accountPanel) top = <AccountPanel onCreate={() => ignore(openWelcome())} />;
  else if (modePicker)
    top = (
      <ModePickerPanel rows={modeRows(modePicker)} index={modePicker.index} current={modePicker.settings?.engineMode ?? null} onChoose={chooseMode} />
    );
  else if (agenda) top = <AgendaPanel state={agenda} reminder={state.reminder} target={state.calendar} onAdd={addToAgenda} />;
  else if (results)
    top = (
      <ResultPanel
        results={results}
        run={run}
        output={output}
        streaming={streaming}
        finished={finished}
        runError={runError}
        summonText={summonText}
        replacing={replacing}
        engineReady={!localLoading(placement, engineStatus)}
        action={
          finished && !typed && (results.restored !== null || !runError)
            ? { label: mainLabel, onClick: mainAction, pressed: state.mainPressed, calling: record.guided }
            : null
        }
        fileResult={fileResult}
        entry={entry}
        secondary={
          canSave
            ? { label: p.save, keys: [t.keys.ctrl, "S"], onClick: save }
            : override
              ? { label: p.copy, keys: [t.keys.ctrl, "C"], onClick: () => copy(false) }
              : null
        }
        editing={editing}
        onEdit={(on) => dispatch({ type: "editing", on })}
        onEdited={(text) => dispatch({ type: "edited", text })}
        onEditorEscape={() => {
          dispatch({ type: "editing", on: false });
          focusInput();
        }}
        onMain={mainAction}
        onRefine={refine}
        onUndo={undo}
      />
    );
  else if (view.name === "ask" && view.choices.length > 0) {
    const v = view;
    top = (
      <AskView
        skill={v.skill}
        choices={v.choices}
        choice={v.choice}
        pressed={pressed}
        typed={typed}
        onChoose={(c) => startRequest(v.skill, typed.trim() || null, c)}
      />
    );
  } else {
    const layout = listShown
      ? "list"
      : view.name === "pick" && hasFiles
        ? "files"
        : view.name === "pick" && !content && !typed && !record.guided && !modePicker
          ? "empty"
          : null;
    if (layout)
      top = (
        <PickView
          layout={layout}
          entry={entry}
          hasFiles={hasFiles}
          placement={placement}
          origin={record.origin}
          guided={record.guided}
          content={content}
          skills={skills}
          typed={typed}
          options={options}
          visible={visible.length}
          breaks={breaks}
          highlight={highlight}
          pressed={pressed}
          onHighlight={(index) => dispatch({ type: "highlighted", index })}
          onChoose={chooseOption}
          onExpand={() => dispatch({ type: "expanded" })}
        />
      );
  }
  return top;
}
