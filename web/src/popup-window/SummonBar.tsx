// The view that serves a summon: pick a skill or ask, answer its question, watch the answer
// arrive, refine it, then insert, copy, send or save it. The views draw (the top area is
// `barTop`'s, the row and footer `BarRow`'s) and `onBarKeyDown` maps the keys; this component
// holds the bar's state (folded by `barReducer`) and the commands.
import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";
import { listen, SHELL_EVENTS, type DragDrop } from "../bridge";
import { choiceLabel, uiCatalog } from "../i18n";
import { needsSignIn } from "../kit/predicates";
import {
  addFiles,
  agendaOpen,
  agendaPrepare,
  enginePlacement,
  getSettings,
  ignore,
  machineInfo,
  openFiles,
  setEngineMode,
  setProfile as saveProfile,
  skillChoices,
  tabSuggestion,
} from "../kit/commands";
import { splitErrorCode, translateError } from "../kit/errors";
import { isMessageSkill, isSendTarget } from "../connectors";
import type { Entry, Profile, SkillInfo, Suggestion } from "../records";
import { listSkills, rememberedChoice, storeChoice, useEngineStatus, useOnce, useRun } from "../skills";
import { countHabit, dominantHabit, habitPick, recordSuggestion, setDisabledSuggestions, suggestionAllowed, suggestionSwitchedOff } from "./habits";
import { buildRequest, habitContext, hasContent, pickOptions, placeholderFor, readableFiles, replacesText, type Option, type SummonRecord } from "./options";
import { flattenMarkdown, wordCount } from "./results";
import { isAgendaTarget } from "./agenda";
import { barHints } from "./barHints";
import { BarFooter, BarInputRow } from "./BarRow";
import { barTop } from "./BarTop";
import { onBarKeyDown } from "./barKeys";
import { barReducer, COLLAPSED, initialBarState, refinedView, type Naming } from "./barReducer";
import { identityAsked, markIdentityAsked, profileFromAnswer } from "./identity";
import { MODES, modeRows } from "./modes";
import { resultActions } from "./resultActions";
import { BarCard, exitBar, pressDelay, shakeBar } from "./shell";
import { useFrameValue } from "./useFrameValue";
import { localBadgeLabel, localLoading } from "./engineState";

// A record whose hand-off ran keeps it done when its bar is shown again after a toast.
const handedOffRecords = new WeakSet<SummonRecord>();

export function SummonBar({ record, opening }: { record: SummonRecord; opening: number }) {
  const t = uiCatalog.bar;
  const run = useRun();
  const { status: engineStatus } = useEngineStatus();
  const input = useRef<HTMLTextAreaElement | null>(null);
  const [state, dispatch] = useReducer(barReducer, record.entry, initialBarState);
  const { skills, profile, view, typed, highlight, listOpened, expanded, placement, editing, entry } = state;
  const { identity, agenda, modePicker, chooser, confirmation, saved, dragging, reading, signIn, suggestion } = state;
  const position = useRef<number | null>(null);
  const accepted = useRef(false);
  const shownSuggestion = useRef<Suggestion | null>(null);
  const pressing = useRef(false);
  const mainGuard = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  // Timers end with the view: a copy just before a new summon never hides the new bar.
  const later = useCallback((ms: number, action: () => void) => {
    window.setTimeout(() => alive.current && action(), ms);
  }, []);
  const setFooter = (text: string) => dispatch({ type: "footer", text });

  const summonText = record.text?.trim() ? record.text : null;
  const files = entry?.files ?? [];
  const hasFiles = files.length > 0;
  const context = habitContext(record, entry);
  const focusInput = useCallback(() => input.current?.focus(), []);

  // Opening. Each command goes once per opening, also when strict mode mounts the bar twice.
  const once = useOnce();
  useEffect(() => {
    once("list_skills", [], () =>
      listSkills().then(
        (s) => alive.current && dispatch({ type: "skillsLoaded", skills: s }),
        () => alive.current && dispatch({ type: "skillsLoaded", skills: [] }),
      ),
    );
    once("get_settings", [], () =>
      getSettings().then(
        (s) => {
          if (!alive.current || !s || typeof s !== "object") return;
          setDisabledSuggestions(s.disabledSuggestions);
          dispatch({
            type: "settingsLoaded",
            profile: s.profile && typeof s.profile === "object" ? s.profile : null,
            directInsert: !!s.directInsert,
            signIn: needsSignIn(s),
            sendTarget: isSendTarget(s.sendTo) ? s.sendTo : null,
            calendar: isAgendaTarget(s.calendar) ? s.calendar : "google",
          });
        },
        () => undefined,
      ),
    );
    focusInput();
    if (record.follow) once("agenda", [], () => prepareAgenda(record.follow!.reminder, true));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The Tab suggestion follows what the bar works on: the attached files while there are some,
  // else the summon's text. Each change of the files asks again; only the latest answer counts.
  const suggestionAsk = useRef(0);
  useEffect(() => {
    once("tab_suggestion", [entry], () => {
      const asked = ++suggestionAsk.current;
      dispatch({ type: "suggested", suggestion: null });
      const args = hasFiles
        ? { text: null, dictated: false, entry: true, editable: false }
        : summonText && !record.follow
          ? { text: summonText, dictated: false, entry: false, editable: false }
          : null;
      if (!args) return;
      tabSuggestion(args.text, args.dictated, args.entry, args.editable).then(
        (s) =>
          alive.current &&
          asked === suggestionAsk.current &&
          dispatch({ type: "suggested", suggestion: s && typeof s === "object" ? s : null }),
        () => undefined,
      );
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entry]);

  useEffect(() => {
    const offFocus = listen<boolean>(SHELL_EVENTS.focus, (e) => e.payload && focusInput());
    const offEnter = listen(SHELL_EVENTS.dragEnter, () => dispatch({ type: "dragEntered" }));
    const offLeave = listen(SHELL_EVENTS.dragLeave, () => dispatch({ type: "dragLeft" }));
    const offDrop = listen<DragDrop>(SHELL_EVENTS.dragDrop, (e) => {
      const paths = Array.isArray(e.payload?.paths) ? e.payload.paths.filter((p) => typeof p === "string") : [];
      dispatch({ type: "dropped", count: paths.length });
      if (paths.length === 0) return;
      addFiles(paths).then(
        (next) => {
          if (!alive.current) return;
          dispatch({ type: "readingEnded" });
          if (next) takeEntry(next);
        },
        (error) => {
          if (!alive.current) return;
          dispatch({ type: "readingEnded" });
          setFooter(translateError(error));
        },
      );
    });
    return () => {
      for (const off of [offFocus, offEnter, offLeave, offDrop]) void off.then((u) => u());
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const takeEntry = (next: Entry) => {
    dispatch({ type: "entryTaken", entry: next });
    run.reset();
    focusInput();
  };

  useEffect(() => {
    focusInput();
  }, [view.name, focusInput]);

  // The identity question is answered in the input: a pick by mouse may have left the focus elsewhere.
  const asking = !!identity;
  useEffect(() => {
    if (asking) focusInput();
  }, [asking, focusInput]);

  const { options, breaks } = useMemo(
    () => (skills ? pickOptions(record, entry, skills, typed) : { options: [], breaks: [] }),
    [skills, record, entry, typed],
  );
  const content = hasContent(record, entry);
  const listShown =
    view.name === "pick" &&
    !modePicker &&
    (content ? options.length > 0 : listOpened || (typed.trim() !== "" && options.some((o) => o.kind === "skill")));
  const collapsed = !typed && !expanded && options.length > 6;
  const visible = collapsed ? options.slice(0, COLLAPSED) : options;

  // Habit preselection.
  useEffect(() => {
    if (view.name !== "pick" || typed || !skills) return;
    const ids = options.flatMap((o) => (o.kind === "skill" ? [o.skill.id] : []));
    const pick = habitPick(context, ids);
    if (!pick) return;
    const at = options.findIndex((o) => o.kind === "skill" && o.skill.id === pick);
    if (at >= 0) dispatch({ type: "preselected", index: at });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [skills, entry]);

  const viewSkill = view.name === "pick" ? null : view.skill;
  const highlightedSkill = view.name === "pick" ? (visible[highlight]?.kind === "skill" ? (visible[highlight] as { skill: SkillInfo }).skill : null) : viewSkill;

  // Placement answers are applied in arrival order.
  const placementDeps = [highlightedSkill?.id, summonText, hasFiles, engineStatus?.state, state.modeCounter];
  useEffect(() => {
    once("engine_placement", placementDeps, () =>
      enginePlacement(highlightedSkill?.id ?? null, summonText, hasFiles).then(
        (p) => alive.current && dispatch({ type: "placed", placement: p }),
        () => undefined,
      ),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, placementDeps);

  // The Tab chip.
  let chip: Suggestion | null = null;
  if (suggestion && !suggestionSwitchedOff(suggestion.id)) {
    if (suggestionAllowed(suggestion.id)) chip = suggestion;
    else {
      const habit = dominantHabit(context);
      const s = habit ? skills?.find((k) => k.id === habit) : undefined;
      if (s) chip = { id: "habitude", short: s.title, label: s.title, action: { type: "skill", skill: s.id, consigne: null }, title: null };
    }
  }
  const chipDrawn = !!chip && view.name === "pick" && !typed && !agenda && !modePicker && chooser === null && !confirmation && !signIn;
  if (chipDrawn || (hasFiles && chip && view.name === "pick")) shownSuggestion.current = chip;

  const results = view.name === "result" ? view : null;
  const finished = !!results && (results.restored !== null || run.state.status === "done" || run.state.status === "error");
  const runError = results && results.restored === null && run.state.status === "error" ? run.state.message : null;
  const accountPanel = signIn || (runError !== null && splitErrorCode(runError).code === "account_required");
  const streamingRaw = !!results && results.restored === null && run.state.status === "running" ? run.state.output : null;
  const streamed = useFrameValue(streamingRaw ?? "");
  const output = results
    ? results.restored !== null
      ? results.restored
      : run.state.status === "running"
        ? (streamingRaw ?? "").startsWith(streamed)
          ? streamed
          : (streamingRaw ?? "")
        : run.state.status === "done"
          ? run.state.output
          : ""
    : "";
  const streaming = !!results && results.restored === null && run.state.status === "running";
  const doneOk = finished && (results?.restored !== null || run.state.status === "done");
  const fileResult = !!results?.entry;
  const actionText = fileResult ? flattenMarkdown(output) : output;
  const canInsert =
    record.canInsert && (!hasFiles || (entry?.source !== "selection" && !record.inFileManager));
  const sendCapable = !!results && isMessageSkill(results.skill?.id) && record.origin?.kind !== "outlook";
  const replacing = !!results && replacesText(record, results.skill, results.entry);
  const canSave = !!results && results.entry && !!entry?.folder && doneOk;

  const { override, mainLabel, copy, mainAction, save, chooserRows } = resultActions({
    record,
    results,
    saved,
    sendTarget: state.sendTarget,
    entry,
    hasFiles,
    summonText,
    output,
    actionText,
    doneOk,
    canInsert,
    sendCapable,
    replacing,
    canSave,
    alive,
    mainGuard,
    later,
    dispatch,
  });

  // Starting a request (or the identity question before a message).
  function startRequest(skill: SkillInfo | null, consigne: string | null, choice: string | null, naming?: Naming) {
    if (skill && isMessageSkill(skill.id) && profile && !profile.name.trim() && !profile.company.trim() && !identityAsked()) {
      dispatch({ type: "identityAsked", skill, start: () => startRequest(skill, consigne, choice, naming) });
      return;
    }
    if (shownSuggestion.current && !accepted.current) recordSuggestion(shownSuggestion.current.id, "avant", "ignoree");
    shownSuggestion.current = null;
    if (skill && choice) {
      storeChoice(skill, choice);
      countHabit(`choix:${skill.id}`, choice);
    }
    run.reset();
    dispatch({ type: "requestStarted", skill, consigne, choice, naming, entry: hasFiles });
  }

  async function chooseSkill(skill: SkillInfo) {
    let choices: string[] = [];
    if (skill.choices.length > 0) {
      try {
        choices = await skillChoices(skill.id, summonText, hasFiles);
      } catch {
        choices = skill.choices;
      }
    }
    if (!alive.current) return;
    if (choices.length === 1 && !skill.ask) return startRequest(skill, null, choices[0]);
    if (skill.ask || choices.length > 0) {
      const habit = habitPick(`choix:${skill.id}`, choices);
      const remembered = rememberedChoice({ ...skill, choices });
      const at = habit ? choices.indexOf(habit) : remembered ? choices.indexOf(remembered) : 0;
      dispatch({ type: "askOpened", skill: { ...skill, choices }, choices, choice: Math.max(0, at) });
      return;
    }
    startRequest(skill, null, null);
  }

  function chooseOption(option: Option) {
    const at = options.indexOf(option);
    position.current = at >= 0 ? at + 1 : null;
    if (option.kind === "free") return startRequest(null, option.query, null);
    if (context && at >= 0) countHabit(context, option.skill.id);
    void chooseSkill(option.skill);
  }

  function toggleModePicker() {
    if (modePicker) {
      dispatch({ type: "modePickerClosed" });
      focusInput();
      return;
    }
    dispatch({ type: "modePickerOpened" });
    Promise.all([getSettings().catch(() => null), machineInfo().catch(() => null)]).then(([settings, machine]) => {
      if (!alive.current) return;
      const current = settings && MODES.includes(settings.engineMode) ? MODES.indexOf(settings.engineMode) : 2;
      dispatch({ type: "modePickerLoaded", index: current, settings, machine });
    });
    focusInput();
  }
  function chooseMode(index: number) {
    if (!modePicker) return;
    const row = modeRows(modePicker)[index];
    if (!row || row.disabled) return;
    dispatch({ type: "modePickerClosed" });
    setEngineMode(row.mode).then(
      () => alive.current && dispatch({ type: "modeApplied" }),
      (e) => alive.current && setFooter(translateError(e)),
    );
    focusInput();
  }

  function prepareAgenda(isReminder: boolean, openDefault: boolean) {
    if (!summonText && !hasFiles) return;
    dispatch({ type: "agendaPreparing", reminder: isReminder });
    const failed = (e: unknown) => alive.current && dispatch({ type: "agendaSet", agenda: { kind: "error", message: translateError(e) } });
    agendaPrepare(hasFiles ? null : summonText, isReminder, hasFiles).then(
      async (event) => {
        if (!alive.current) return;
        if (!event || typeof event !== "object") return failed(new Error(""));
        if (openDefault) {
          try {
            const s = await getSettings();
            if (!alive.current) return;
            if (s && isAgendaTarget(s.calendar)) {
              await agendaOpen(event, s.calendar);
              if (!alive.current) return;
              dispatch({ type: "agendaSet", agenda: null });
              void exitBar();
              return;
            }
          } catch (e) {
            return failed(e);
          }
        }
        dispatch({
          type: "agendaSet",
          agenda: { kind: "ready", event: { ...event, checks: Array.isArray(event.checks) ? event.checks : [] }, choosing: false, index: 0 },
        });
      },
      failed,
    );
  }

  function addToAgenda(target: string) {
    if (agenda?.kind !== "ready") return;
    agendaOpen(agenda.event, target).catch(
      (e) => alive.current && dispatch({ type: "agendaSet", agenda: { kind: "error", message: translateError(e) } }),
    );
  }

  function acceptSuggestion(s: Suggestion) {
    position.current = null;
    accepted.current = true;
    recordSuggestion(s.id, "avant", "prise");
    if (s.action.type === "agenda" || s.action.type === "reminder") return prepareAgenda(s.action.type === "reminder", false);
    if (s.action.type !== "skill") return;
    const action = s.action;
    const skill = skills?.find((k) => k.id === action.skill);
    if (!skill) return;
    if (!action.consigne && skill.choices.length > 0) return void chooseSkill(skill);
    startRequest(skill, action.consigne, null, s.title ? { title: s.title, label: s.short, tab: s.id } : undefined);
  }

  // Hand-off, once per record.
  useEffect(() => {
    if (!skills || !record.handOff || handedOffRecords.has(record)) return;
    handedOffRecords.add(record);
    const h = record.handOff;
    if (h.kind === "tab" && h.hint) acceptSuggestion(h.hint);
    else if (h.kind === "skill" && h.skill) {
      const skill = skills.find((s) => s.id === h.skill);
      if (skill) {
        if (skill.choices.length > 0) void chooseSkill(skill);
        else startRequest(skill, null, null);
      }
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [skills]);

  // A result view entered with an empty history starts its run once.
  const started = useRef<object | null>(null);
  useEffect(() => {
    if (!results || results.history.length > 0 || results.restored !== null || run.state.status !== "idle") return;
    if (started.current === results) return;
    started.current = results;
    const replaced = replacesText(record, results.skill, results.entry) ? summonText : null;
    void run.start(buildRequest(record, results, [], position.current), replaced, !!results.skill?.showDiff);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [results, run.state.status]);

  // Direct insertion after the first run of a skill request.
  const directDone = useRef(false);
  useEffect(() => {
    if (!state.directInsert || directDone.current || !results?.skill || results.history.length > 0 || results.restored !== null) return;
    if (run.state.status !== "done") return;
    directDone.current = true;
    if (results.skill.showDiff && run.state.output.trim() === (summonText ?? "").trim()) void exitBar();
    else mainAction();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [run.state.status]);

  // Shake on a shown run error.
  useEffect(() => {
    if ((runError || agenda?.kind === "error") && !accountPanel) shakeBar();
  }, [runError, agenda?.kind, accountPanel]);

  function refine(text: string) {
    if (!results || !finished) return;
    const next = refinedView(results, output, text);
    dispatch({ type: "refined", output, text });
    void run.start(buildRequest(record, next, next.history, null), null, false);
  }

  function undo() {
    if (!results || results.asks.length === 0 || streaming) return;
    dispatch({ type: "undone" });
  }

  function withPress(index: number, action: () => void) {
    if (pressing.current) return;
    pressing.current = true;
    dispatch({ type: "pressed", index });
    pressDelay(() => {
      pressing.current = false;
      if (!alive.current) return;
      dispatch({ type: "pressed", index: null });
      action();
    });
  }

  function answerIdentity(key: "Enter" | "Escape", pending: { start: () => void }, current: Profile | null) {
    markIdentityAsked();
    const answer = typed.trim();
    let next: Profile | null = null;
    if (key === "Enter" && answer && current) {
      next = profileFromAnswer(current, answer);
      ignore(saveProfile(next));
    }
    dispatch({ type: "identityAnswered", profile: next });
    pending.start();
  }

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) =>
    onBarKeyDown(e, {
      state, dispatch, alive, files, hasFiles, content, listShown, collapsed, visible, chip, chipDrawn,
      accountPanel, results, finished, runError, sendCapable, run, chooserRows, copy, save, mainAction,
      answerIdentity, chooseMode, addToAgenda, takeEntry, focusInput, setFooter, acceptSuggestion,
      withPress, startRequest, chooseOption, refine,
    });

  // Top area: the first panel that is up, else the view.
  const p = t.popup;
  const top = barTop({
    state, dispatch, record, engineStatus, summonText, hasFiles, content, listShown, options, visible, breaks,
    accountPanel, results, run, output, streaming, finished, runError, replacing, fileResult, canSave: !!canSave,
    chooserRows, override, mainLabel, mainAction, copy, save,
    chooseMode, addToAgenda, focusInput, refine, undo, startRequest, chooseOption,
  });

  // Chip of the bar row.
  let chipText: string | null = null;
  if (identity) chipText = identity.skill.title;
  else if (agenda) chipText = p.chipAgenda;
  else if (view.name === "pick") {
    if (summonText) chipText = p.words(wordCount(summonText));
    else if (files.some((f) => f.error)) chipText = p.filesRead(readableFiles(entry).length, files.length);
  } else if (view.name === "ask") chipText = view.skill.title;
  else if (results) {
    const name = results.skill?.title ?? p.chipRequest;
    chipText = results.title ?? (results.choice ? `${name} · ${choiceLabel(results.skill?.id ?? "", results.choice)}` : name);
  }

  const placeholder = chipDrawn
    ? ""
    : placeholderFor({
        identity: !!identity,
        view: view.name,
        summonText: !!summonText,
        question: view.name === "ask" ? view.skill.ask : null,
        progressLabel: results && results.restored === null ? (run.engine.progress?.label ?? null) : null,
        finished,
        fileResult,
      });

  // Footer.
  const footer = state.footer;
  // A failed run's error says what happened: no notice of its course outlives it.
  const status =
    footer ||
    (results && run.state.status !== "error" ? run.engine.notice : "") ||
    (placement?.kind === "unavailable" ? placement.reason : "") ||
    (localLoading(placement, engineStatus) && view.name !== "pick" ? t.localLoading : "");
  const hints = barHints({
    identity: !!identity,
    accountPanel,
    modePicker: !!modePicker,
    agenda,
    confirmation,
    chooser: chooser !== null,
    dragging,
    reading,
    saved: !!saved,
    view,
    listShown,
    hasFiles,
    chip,
    typed,
    guided: record.guided,
    finished,
    editing,
    override,
    mainLabel,
    runError,
    sendCapable,
    fileResult,
    canSave: !!canSave,
    readableFiles: readableFiles(entry).length,
    fixes: run.engine.fixes.length > 0 && results?.restored === null,
    openFile: () => void openFiles().then((next) => next && takeEntry(next), () => undefined),
    copy: () => copy(false),
    save,
  });

  const badgeKind = results ? (run.engine.kind ?? placement?.kind ?? null) : (placement?.kind ?? null);
  const badgeLabel = badgeKind === "local" ? localBadgeLabel(placement, engineStatus) : undefined;

  const activeId = modePicker
    ? `mode-${modePicker.index}`
    : view.name === "pick" && listShown ? `option-${highlight}` : view.name === "ask" && view.choices.length > 0 ? `choice-${view.choice}` : undefined;

  return (
    <BarCard
      opening={opening}
      onClick={focusInput}
      top={top}
      row={
        <BarInputRow
          chipText={chipText}
          chipDrawn={chipDrawn}
          chip={chip}
          input={input}
          activeId={activeId}
          placeholder={placeholder}
          typed={typed}
          dispatch={dispatch}
          onKeyDown={onKeyDown}
        />
      }
      footer={
        <BarFooter
          status={status}
          footer={footer}
          placement={placement}
          hints={hints}
          badgeKind={badgeKind}
          badgeLabel={badgeLabel}
          engine={engineStatus}
          modePicker={!!modePicker}
          onModes={toggleModePicker}
        />
      }
    />
  );
}
