// The view that serves a summon: pick a skill or ask, answer its question, watch the answer
// arrive, refine it, then insert, copy, send or save it.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Check, ChevronUp } from "lucide-react";
import { listen, SHELL_EVENTS, writeClipboardText, type DragDrop } from "../bridge";
import { choiceLabel, uiCatalog } from "../i18n";
import { needsSignIn } from "../kit/predicates";
import {
  addFiles,
  agendaOpen,
  agendaPrepare,
  enginePlacement,
  followSuggestion,
  getSettings,
  ignore,
  insertResult,
  machineInfo,
  openFiles,
  openPath,
  openWelcome,
  outlookReply,
  removeFile,
  saveBeside,
  sendTo as sendToCommand,
  setEngineMode,
  setProfile as saveProfile,
  skillChoices,
  tabSuggestion,
  trackCopy,
  wordReplace,
} from "../kit/commands";
import { cloudConfigured } from "../kit/predicates";
import { splitErrorCode, translateError } from "../kit/errors";
import { KeyCap } from "../kit/keys";
import { EngineBadge, isMessageSkill, isSendTarget, messagingApps, sendTargets } from "../connectors";
import type { EngineMode, Entry, Follow, MachineInfo, Placement, Profile, SavedBeside, Settings, SkillInfo, Suggestion } from "../records";
import {
  defaultSkillList,
  listSkills,
  rebuildHtml,
  rememberedChoice,
  storeChoice,
  stripQuotePrefix,
  useEngineStatus,
  useOnce,
  useRun,
} from "../skills";
import { GrowingTextArea } from "../textarea";
import { countHabit, dominantHabit, habitPick, recordSuggestion, setDisabledSuggestions, suggestionAllowed, suggestionSwitchedOff } from "./habits";
import {
  buildRequest,
  habitContext,
  hasContent,
  pickOptions,
  placeholderFor,
  readableFiles,
  replacesText,
  savedSuffix,
  type Option,
  type SummonRecord,
} from "./options";
import { flattenMarkdown, wordCount } from "./results";
import { ResultView } from "./ResultView";
import { SkillList } from "./SkillList";
import { EntryChips, OriginChip } from "./EntryChips";
import { BarBrandKey, BarCard, EnterGlyph, exitBar, GearButton, HintRow, playExit, pressDelay, shakeBar, type Hint } from "./shell";
import { useFrameValue } from "./useFrameValue";
import { AgendaPanel, agendaTargets, isAgendaTarget, type AgendaState } from "./agenda";

type View =
  | { name: "pick" }
  | { name: "ask"; skill: SkillInfo; choices: string[]; choice: number }
  | {
      name: "result";
      skill: SkillInfo | null;
      consigne: string | null;
      choice: string | null;
      history: { role: string; content: string }[];
      asks: string[];
      restored: string | null;
      title: string | null;
      label: string | null;
      tab: string | null;
      entry: boolean;
    };

export const COPY_EXIT_MS = 1200;
export const CONFIRM_EXIT_MS = 1600;

const IDENTITY_KEY = "lumova.identity-asked";
function identityAsked(): boolean {
  try {
    return window.localStorage.getItem(IDENTITY_KEY) === "1";
  } catch {
    return true;
  }
}
function markIdentityAsked(): void {
  try {
    window.localStorage.setItem(IDENTITY_KEY, "1");
  } catch {
    // Dropped: the question may come back once.
  }
}

const COLLAPSED = 5;

// A record whose hand-off ran keeps it done when its bar is shown again after a toast.
const handedOffRecords = new WeakSet<SummonRecord>();

export function SummonBar({ record, opening }: { record: SummonRecord; opening: number }) {
  const t = uiCatalog.bar;
  const run = useRun();
  const { status: engineStatus } = useEngineStatus();
  const input = useRef<HTMLTextAreaElement | null>(null);
  const [skills, setSkills] = useState<SkillInfo[] | null>(null);
  const [directInsert, setDirectInsert] = useState(false);
  const [signIn, setSignIn] = useState(false);
  const [profile, setProfile] = useState<Profile | null>(null);
  const [sendTarget, setSendTarget] = useState<string | null>(null);
  const [view, setView] = useState<View>({ name: "pick" });
  const [typed, setTyped] = useState("");
  const [highlight, setHighlight] = useState(0);
  const [listOpened, setListOpened] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [footer, setFooter] = useState("");
  const [placement, setPlacement] = useState<Placement | null>(null);
  const [pressed, setPressed] = useState<number | null>(null);
  const [editing, setEditing] = useState(false);
  const [mainPressed, setMainPressed] = useState(false);
  const [identity, setIdentity] = useState<{ skill: SkillInfo; start: () => void } | null>(null);
  const [suggestion, setSuggestion] = useState<Suggestion | null>(null);
  const [entry, setEntry] = useState<Entry | null>(record.entry);
  const [dragging, setDragging] = useState(false);
  const [reading, setReading] = useState(0);
  const [saved, setSaved] = useState<SavedBeside | null>(null);
  const [chooser, setChooser] = useState<number | null>(null);
  const [confirmation, setConfirmation] = useState<{ text: string; undo: boolean } | null>(null);
  const [agenda, setAgenda] = useState<AgendaState | null>(null);
  const [modePicker, setModePicker] = useState<{ index: number; machine: MachineInfo | null; settings: Settings | null } | null>(null);
  const [modeCounter, setModeCounter] = useState(0);
  const [reminder, setReminder] = useState(false);
  const [calendar, setCalendar] = useState<string>("google");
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
        (s) => alive.current && setSkills(s),
        () => alive.current && setSkills([]),
      ),
    );
    once("get_settings", [], () =>
      getSettings().then(
        (s) => {
          if (!alive.current || !s || typeof s !== "object") return;
          setProfile(s.profile && typeof s.profile === "object" ? s.profile : null);
          setDirectInsert(!!s.directInsert);
          setDisabledSuggestions(s.disabledSuggestions);
          setSignIn(needsSignIn(s));
          setSendTarget(isSendTarget(s.sendTo) ? s.sendTo : null);
          setCalendar(isAgendaTarget(s.calendar) ? s.calendar : "google");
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
      setSuggestion(null);
      const args = hasFiles
        ? { text: null, dictated: false, entry: true, editable: false }
        : summonText && !record.follow
          ? { text: summonText, dictated: false, entry: false, editable: false }
          : null;
      if (!args) return;
      tabSuggestion(args.text, args.dictated, args.entry, args.editable).then(
        (s) => alive.current && asked === suggestionAsk.current && setSuggestion(s && typeof s === "object" ? s : null),
        () => undefined,
      );
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entry]);

  useEffect(() => {
    const offFocus = listen<boolean>(SHELL_EVENTS.focus, (e) => e.payload && focusInput());
    const offEnter = listen(SHELL_EVENTS.dragEnter, () => setDragging(true));
    const offLeave = listen(SHELL_EVENTS.dragLeave, () => setDragging(false));
    const offDrop = listen<DragDrop>(SHELL_EVENTS.dragDrop, (e) => {
      setDragging(false);
      const paths = Array.isArray(e.payload?.paths) ? e.payload.paths.filter((p) => typeof p === "string") : [];
      if (paths.length === 0) return;
      setReading(paths.length);
      addFiles(paths).then(
        (next) => {
          if (!alive.current) return;
          setReading(0);
          if (next) takeEntry(next);
        },
        (error) => {
          if (!alive.current) return;
          setReading(0);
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
    setEntry(next);
    run.reset();
    setView({ name: "pick" });
    setSaved(null);
    focusInput();
  };

  useEffect(() => {
    focusInput();
  }, [view.name, focusInput]);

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
    if (at >= 0) {
      setHighlight(at);
      if (at >= COLLAPSED) setExpanded(true);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [skills, entry]);

  const viewSkill = view.name === "pick" ? null : view.skill;
  const highlightedSkill = view.name === "pick" ? (visible[highlight]?.kind === "skill" ? (visible[highlight] as { skill: SkillInfo }).skill : null) : viewSkill;

  // Placement answers are applied in arrival order.
  const placementDeps = [highlightedSkill?.id, summonText, hasFiles, engineStatus?.state, modeCounter];
  useEffect(() => {
    once("engine_placement", placementDeps, () =>
      enginePlacement(highlightedSkill?.id ?? null, summonText, hasFiles).then(
        (p) => alive.current && setPlacement(p),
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

  type Override = { label: string; hint: string; run: () => void };
  let override: Override | null = null;
  if (results) {
    if (record.origin?.kind === "outlook" && results.skill?.id === "repondre")
      override = {
        label: t.popup.openInOutlook,
        hint: t.popup.openReplyHint,
        run: () => outlookReply(actionText).catch((e) => setFooter(translateError(e))),
      };
    else if (record.origin?.kind === "word" && results.skill && !results.skill.newText)
      override = {
        label: t.popup.replaceInWord,
        hint: t.popup.replaceInWordHint,
        run: () =>
          wordReplace(actionText).then(
            () => confirm(t.popup.replacedInWord, true),
            (e) => setFooter(translateError(e)),
          ),
      };
    else if (sendCapable && !(canInsert && record.app && (messagingApps as readonly string[]).includes(record.app))) {
      const name = sendTarget ? targetName(sendTarget) : null;
      override = name
        ? { label: t.popup.sendBy(name), hint: name, run: () => send(sendTarget as string) }
        : { label: `${t.popup.sendTo}…`, hint: t.popup.sendTo, run: () => setChooser(0) };
    }
  }
  const mainLabel = override?.label ?? (canInsert ? (replacing ? t.popup.replace : t.popup.insert) : t.popup.copy);

  function targetName(target: string): string {
    if (target === "gmail") return "Gmail";
    if (target === "outlook") return "Outlook";
    if (target === "whatsapp") return "WhatsApp";
    return uiCatalog.panels.send.mailAppName;
  }

  function confirm(text: string, undo = false) {
    setChooser(null);
    setConfirmation({ text, undo });
    later(CONFIRM_EXIT_MS, () => void exitBar());
  }

  function copy(pasteHint: boolean) {
    if (!doneOk) return;
    writeClipboardText(actionText).then(
      () => {
        if (!alive.current) return;
        ignore(trackCopy());
        setFooter(pasteHint ? t.popup.copiedPaste : t.popup.copied);
        if (pasteHint) later(COPY_EXIT_MS, () => void exitBar());
      },
      // A refused write keeps the bar and shows the text, so it can still be copied by hand.
      () => alive.current && setFooter(actionText),
    );
  }

  function send(target: string) {
    if (!doneOk || !isSendTarget(target)) return;
    setFooter(t.popup.openingIn(targetName(target)));
    sendToCommand(target, actionText, hasFiles ? null : summonText).then(
      () => {
        if (!alive.current) return;
        setSendTarget(target);
        setFooter("");
        confirm(target === "whatsapp" ? t.popup.whatsappOpened : t.popup.messageOpened(targetName(target)));
      },
      (e) => alive.current && setFooter(translateError(e)),
    );
  }

  function mainAction() {
    if (!doneOk || mainGuard.current) return;
    mainGuard.current = true;
    setMainPressed(true);
    pressDelay(async () => {
      if (!alive.current) return;
      if (!saved && !override && canInsert) {
        const source = record.handOff ? null : summonText;
        let follow: Follow | null = null;
        try {
          const s = await followSuggestion(source, actionText);
          if (s && typeof s === "object" && suggestionAllowed(s.id))
            follow = {
              id: s.id as Follow["id"],
              short: s.short,
              label: s.label,
              reminder: s.action?.type === "reminder",
              text: source ? `${actionText}\n\n${source}` : actionText,
            };
        } catch {
          follow = null;
        }
        const keep = hasFiles ? true : results?.skill ? results.skill.newText : !!summonText;
        const html = keep ? null : rebuildHtml(record.html, summonText, actionText);
        await playExit();
        ignore(insertResult(actionText, keep, follow, html ?? undefined));
        return;
      }
      mainGuard.current = false;
      setMainPressed(false);
      if (saved) ignore(openPath(saved.path));
      else if (override) override.run();
      else copy(true);
    });
  }

  function save() {
    if (!canSave || !results) return;
    const suffix = savedSuffix(results.skill, results.choice, { title: results.title, tab: results.tab });
    saveBeside(output, suffix, results.history.length === 0 && results.restored === null).then(
      (reply) => alive.current && setSaved(reply),
      (e) => alive.current && setFooter(translateError(e)),
    );
  }

  // Starting a request (or the identity question before a message).
  function startRequest(skill: SkillInfo | null, consigne: string | null, choice: string | null, naming?: { title: string; label: string; tab: string }) {
    if (skill && isMessageSkill(skill.id) && profile && !profile.name.trim() && !profile.company.trim() && !identityAsked()) {
      setIdentity({ skill, start: () => startRequest(skill, consigne, choice, naming) });
      setTyped("");
      return;
    }
    if (shownSuggestion.current && !accepted.current) recordSuggestion(shownSuggestion.current.id, "avant", "ignoree");
    shownSuggestion.current = null;
    setSaved(null);
    if (skill && choice) {
      storeChoice(skill, choice);
      countHabit(`choix:${skill.id}`, choice);
    }
    run.reset();
    setTyped("");
    setView({
      name: "result",
      skill,
      consigne,
      choice,
      history: [],
      asks: [],
      restored: null,
      title: naming?.title ?? null,
      label: naming?.label ?? null,
      tab: naming?.tab ?? null,
      entry: hasFiles,
    });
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
      setView({ name: "ask", skill: { ...skill, choices }, choices, choice: Math.max(0, at) });
      setTyped("");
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

  const MODES: EngineMode[] = ["local", "remote", "auto"];
  function modeRows(m: NonNullable<typeof modePicker>) {
    const mode = uiCatalog.bar.mode;
    const local = m.machine && !m.machine.localAllowed
      ? { detail: mode.localBlocked(m.machine.ramGb), disabled: true }
      : m.machine && !m.machine.localInstalled
        ? { detail: uiCatalog.main.engineSettings.notInstalled, disabled: true }
        : { detail: mode.localDetail, disabled: false };
    const cloud = m.settings && cloudConfigured(m.settings);
    return [
      { mode: "local" as EngineMode, title: t.engine.local, ...local },
      { mode: "remote" as EngineMode, title: t.engine.remote, detail: cloud ? mode.cloudDetail : mode.cloudMissing, disabled: !cloud },
      { mode: "auto" as EngineMode, title: mode.auto, detail: mode.autoDetail, disabled: false },
    ];
  }
  function toggleModePicker() {
    if (modePicker) {
      setModePicker(null);
      focusInput();
      return;
    }
    setModePicker({ index: 2, machine: null, settings: null });
    Promise.all([getSettings().catch(() => null), machineInfo().catch(() => null)]).then(([settings, machine]) => {
      if (!alive.current) return;
      const current = settings && MODES.includes(settings.engineMode) ? MODES.indexOf(settings.engineMode) : 2;
      setModePicker((m) => (m ? { index: current, settings, machine } : m));
    });
    focusInput();
  }
  function chooseMode(index: number) {
    if (!modePicker) return;
    const row = modeRows(modePicker)[index];
    if (!row || row.disabled) return;
    setModePicker(null);
    setEngineMode(row.mode).then(
      () => alive.current && setModeCounter((n) => n + 1),
      (e) => alive.current && setFooter(translateError(e)),
    );
    focusInput();
  }

  function prepareAgenda(isReminder: boolean, openDefault: boolean) {
    if (!summonText && !hasFiles) return;
    setReminder(isReminder);
    setAgenda({ kind: "loading" });
    setTyped("");
    const failed = (e: unknown) => alive.current && setAgenda({ kind: "error", message: translateError(e) });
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
              setAgenda(null);
              void exitBar();
              return;
            }
          } catch (e) {
            return failed(e);
          }
        }
        setAgenda({ kind: "ready", event: { ...event, checks: Array.isArray(event.checks) ? event.checks : [] }, choosing: false, index: 0 });
      },
      failed,
    );
  }

  function addToAgenda(target: string) {
    if (agenda?.kind !== "ready") return;
    agendaOpen(agenda.event, target).catch(
      (e) => alive.current && setAgenda({ kind: "error", message: translateError(e) }),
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
    if (!directInsert || directDone.current || !results?.skill || results.history.length > 0 || results.restored !== null) return;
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
    const history = [...results.history, { role: "assistant", content: output }, { role: "user", content: text }];
    const next = { ...results, history, asks: [...results.asks, text], restored: null };
    setTyped("");
    setSaved(null);
    setView(next);
    void run.start(buildRequest(record, next, history, null), null, false);
  }

  function undo() {
    if (!results || results.asks.length === 0 || streaming) return;
    const dropped = results.history[results.history.length - 2];
    setView({ ...results, history: results.history.slice(0, -2), asks: results.asks.slice(0, -1), restored: dropped?.content ?? "" });
  }

  function withPress(index: number, action: () => void) {
    if (pressing.current) return;
    pressing.current = true;
    setPressed(index);
    pressDelay(() => {
      pressing.current = false;
      if (!alive.current) return;
      setPressed(null);
      action();
    });
  }

  const chooserRows = [
    ...sendTargets.map((target) => ({ key: target, run: () => send(target) })),
    ...(canInsert
      ? [{ key: "insert", run: () => void playExit().then(() => ignore(insertResult(actionText, true, null))) }]
      : []),
    { key: "copy", run: () => copy(true) },
  ];

  function onKeyDown(e: React.KeyboardEvent<HTMLTextAreaElement>) {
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
      markIdentityAsked();
      const answer = typed.trim();
      const pending = identity;
      setIdentity(null);
      setTyped("");
      if (e.key === "Enter" && answer && profile) {
        const comma = answer.indexOf(",");
        const next = {
          ...profile,
          name: (comma < 0 ? answer : answer.slice(0, comma)).trim(),
          company: comma < 0 ? "" : answer.slice(comma + 1).trim(),
        };
        setProfile(next);
        ignore(saveProfile(next));
      }
      pending.start();
      return;
    }
    if (chooser !== null) {
      const n = chooserRows.length;
      if (e.key === "Escape") setChooser(null);
      else if (e.key === "ArrowUp") setChooser((chooser - 1 + n) % n);
      else if (e.key === "ArrowDown" || e.key === "Tab") setChooser((chooser + 1) % n);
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
      if (e.key === "Escape") setModePicker(null);
      else if (e.key === "ArrowUp") setModePicker({ ...modePicker, index: (modePicker.index + 1) % 3 });
      else if (e.key === "ArrowDown") setModePicker({ ...modePicker, index: (modePicker.index + 2) % 3 });
      else if (e.key === "Enter") chooseMode(modePicker.index);
      return;
    }
    if (agenda && (e.key === "Escape" || e.key === "Tab" || e.key === "Enter" || e.key === "ArrowUp" || e.key === "ArrowDown")) {
      stop();
      const n = agendaTargets.length;
      if (e.key === "Escape") setAgenda(null);
      else if (agenda.kind !== "ready") return;
      else if (e.key === "Enter") addToAgenda(agenda.choosing ? agendaTargets[agenda.index] : calendar);
      else if (!agenda.choosing && e.key === "Tab")
        setAgenda({ ...agenda, choosing: true, index: Math.max(0, agendaTargets.indexOf(calendar as (typeof agendaTargets)[number])) });
      else if (agenda.choosing && e.key !== "ArrowUp") setAgenda({ ...agenda, index: (agenda.index + 1) % n });
      else if (agenda.choosing) setAgenda({ ...agenda, index: (agenda.index - 1 + n) % n });
      return;
    }
    if (dragging && e.key === "Escape") return (stop(), setDragging(false));
    if (view.name === "pick" && ctrl && e.key.toLowerCase() === "o") {
      stop();
      openFiles().then((next) => (next ? takeEntry(next) : focusInput()), (err) => setFooter(translateError(err)));
      return;
    }
    if (view.name === "pick" && empty && hasFiles && e.key === "Backspace") {
      stop();
      removeFile(files.length - 1).then((next) => alive.current && setEntry(next), (err) => setFooter(translateError(err)));
      return;
    }
    if (view.name === "result" && ctrl && e.key.toLowerCase() === "s") return (stop(), save());
    if (view.name === "pick" && chipDrawn && chip && e.key === "Tab" && !e.shiftKey) return (stop(), acceptSuggestion(chip));
    if (e.key === "Escape") {
      stop();
      if (saved) setSaved(null);
      else if (view.name === "ask") setView({ name: "pick" });
      else if (view.name === "pick" && !content && listOpened) setListOpened(false);
      else if (editing) setEditing(false);
      else void exitBar();
      return;
    }
    if (view.name === "ask" && view.choices.length > 0) {
      const n = view.choices.length;
      if (e.key === "ArrowUp") return (stop(), setView({ ...view, choice: (view.choice + 1) % n }));
      if (e.key === "ArrowDown") return (stop(), setView({ ...view, choice: (view.choice - 1 + n) % n }));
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
        if (e.key === "ArrowUp") setListOpened(true);
        return;
      }
      if (e.key === "ArrowUp" && collapsed && highlight === COLLAPSED - 1) {
        setExpanded(true);
        setHighlight(COLLAPSED);
        return;
      }
      const n = visible.length || 1;
      setHighlight((h) => (e.key === "ArrowUp" ? (h + 1) % n : (h - 1 + n) % n));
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
      if (e.key === "Tab" && !e.shiftKey && sendCapable) return (stop(), setChooser(0));
      if (e.key === "ArrowUp" && (results.restored !== null || !runError)) return (stop(), setEditing(true));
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

  // Top area.
  const p = t.popup;
  let top: React.ReactNode = null;
  if (identity)
    top = (
      <div className="text-sm">
        <p className="font-semibold text-encre">{p.identityTitle}</p>
        <p className="text-gris">{p.identityDetail}</p>
      </div>
    );
  else if (confirmation) top = <p className="text-sm text-vert" data-testid="confirmation">✓ {confirmation.text}</p>;
  else if (chooser !== null)
    top = (
      <div className="flex flex-col gap-1 text-sm">
        <p className="text-xs text-gris">{p.sendTo}</p>
        <ul role="listbox" aria-label={p.sendTo}>
          {chooserRows.map((row, i) => (
            <li
              key={row.key}
              role="option"
              aria-selected={i === chooser}
              className={`cursor-pointer rounded-md px-2 py-1 ${i === chooser ? "bg-bleu-pale" : ""}`}
              onMouseDown={(e) => (e.preventDefault(), row.run())}
            >
              {row.key === "insert"
                ? record.app
                  ? p.insertIn(record.app)
                  : p.insert
                : row.key === "copy"
                  ? t.popup.copy
                  : row.key === "mailto"
                    ? uiCatalog.panels.send.mailApp
                    : targetName(row.key)}
              <span className="ml-2 text-xs text-gris">
                {row.key === "insert"
                  ? p.insertDetail
                  : row.key === "copy"
                    ? p.copyDetail
                    : row.key === "mailto"
                      ? uiCatalog.panels.send.mailAppDetail
                      : row.key === "whatsapp"
                        ? uiCatalog.panels.send.whatsappDetail
                        : uiCatalog.panels.send.inBrowser}
              </span>
            </li>
          ))}
        </ul>
      </div>
    );
  else if (dragging)
    top = (
      <div className="rounded-lg border-2 border-dashed border-bleu/50 p-4 text-center text-sm" data-testid="drop-zone">
        <p className="font-semibold text-encre">{uiCatalog.panels.entry.dropTitle}</p>
        <p className="text-xs text-gris">{uiCatalog.panels.entry.dropHint}</p>
      </div>
    );
  else if (reading > 0) top = <p className="text-sm text-gris">{uiCatalog.panels.entry.reading(reading)}</p>;
  else if (saved)
    top = (
      <p className="text-sm text-vert" data-testid="saved">
        {saved.names.length > 1 ? p.savedMany(saved.names.length, saved.folder) : p.savedOne(saved.folder, saved.names[0] ?? "")}
      </p>
    );
  else if (accountPanel)
    top = (
      <div className="flex flex-col gap-1 text-sm">
        <p className="text-xs text-gris">{p.accountTitle}</p>
        <ul role="listbox" aria-label={p.accountTitle}>
          <li role="option" aria-selected className="cursor-pointer rounded-md bg-bleu-pale px-2 py-1" onMouseDown={(e) => (e.preventDefault(), ignore(openWelcome()))}>
            <span className="font-semibold">{p.createAccount}</span>
            <span className="ml-2 text-xs text-gris">{p.createAccountDetail}</span>
          </li>
        </ul>
      </div>
    );
  else if (modePicker)
    top = (
      <div className="flex flex-col gap-1 text-sm" data-testid="mode-picker">
        <p className="text-xs text-gris">{t.mode.heading}</p>
        <ul role="listbox" aria-label={t.mode.aria} className="flex flex-col-reverse">
          {modeRows(modePicker).map((row, i) => (
            <li
              key={row.mode}
              id={`mode-${i}`}
              role="option"
              aria-selected={i === modePicker.index}
              aria-disabled={row.disabled}
              className={`flex cursor-pointer items-center justify-between rounded-md px-2 py-1 ${i === modePicker.index ? "bg-bleu-pale" : ""} ${row.disabled ? "opacity-50" : ""}`}
              onMouseDown={(e) => (e.preventDefault(), chooseMode(i))}
            >
              <span>
                {row.title} <span className="text-xs text-gris">{row.detail}</span>
              </span>
              {modePicker.settings?.engineMode === row.mode && <Check size={14} role="img" aria-label={t.mode.chosen} />}
            </li>
          ))}
        </ul>
      </div>
    );
  else if (agenda)
    top = <AgendaPanel state={agenda} reminder={reminder} target={calendar} onAdd={addToAgenda} />;
  else if (results)
    top = (
      <ResultView
        output={output}
        streaming={streaming}
        error={runError ? translateError(splitErrorCode(runError).message) : null}
        diffBase={
          results.skill?.showDiff && results.history.length === 0 && summonText
            ? streaming
              ? stripQuotePrefix(summonText)
              : summonText
            : null
        }
        replaced={replacing ? summonText : null}
        asks={results.asks}
        version={results.asks.length + 1}
        undo={results.asks.length > 0 && !streaming ? undo : null}
        engineReady={!(placement?.kind === "local" && engineStatus?.state !== "ready" && engineStatus !== null)}
        action={
          finished && !typed && (results.restored !== null || !runError)
            ? { label: mainLabel, onClick: mainAction, pressed: mainPressed, calling: record.guided }
            : null
        }
        checks={run.engine.checks}
        missing={results.restored === null ? run.engine.missing : []}
        addMissing={run.engine.missing.length > 0 ? () => refine(p.addMissing(run.engine.missing)) : null}
        fixes={results.restored === null ? run.engine.fixes.map((fix, i) => ({ fix, on: !!run.engine.alternative[i] })) : []}
        toggleFix={run.toggleFix}
        caption={
          fileResult
            ? [results.label ?? results.skill?.title ?? p.chipRequest, run.engine.detail || (readableFiles(entry).length === 1 && results.tab !== "compte-rendu" ? readableFiles(entry)[0].name : "")]
                .filter(Boolean)
                .join(" · ")
            : null
        }
        progress={results.restored === null && !finished ? run.engine.progress : null}
        markdown={fileResult}
        secondary={
          canSave
            ? { label: p.save, keys: [t.keys.ctrl, "S"], onClick: save }
            : override
              ? { label: p.copy, keys: [t.keys.ctrl, "C"], onClick: () => copy(false) }
              : null
        }
        editor={
          finished && (results.restored !== null || !runError)
            ? {
                editing,
                start: () => setEditing(true),
                change: (text) => setView({ ...results, restored: text }),
                keyDown: (e) => {
                  if (e.key === "Escape") {
                    e.preventDefault();
                    setEditing(false);
                    focusInput();
                  } else if (e.key === "Enter" && !e.shiftKey) {
                    e.preventDefault();
                    mainAction();
                  }
                },
              }
            : null
        }
      />
    );
  else if (view.name === "ask" && view.choices.length > 0)
    top = (
      <div className="flex flex-col gap-1 text-sm">
        <p className="text-xs text-gris">{view.skill.title}</p>
        <ul role="listbox" aria-label={view.skill.title} className="flex flex-col-reverse">
          {view.choices.map((c, i) => (
            <li
              key={c}
              id={`choice-${i}`}
              role="option"
              aria-selected={i === view.choice}
              className={`flex cursor-pointer items-center justify-between rounded-md px-2 py-1 ${i === view.choice || i === pressed ? "bg-bleu-pale" : ""}`}
              onMouseDown={(e) => (e.preventDefault(), startRequest(view.skill, typed.trim() || null, c))}
            >
              <span>{choiceLabel(view.skill.id, c)}</span>
              {i === view.choice ? <KeyCap><EnterGlyph /></KeyCap> : !typed && i < 9 ? <KeyCap>{i + 1}</KeyCap> : null}
            </li>
          ))}
        </ul>
      </div>
    );
  else if (listShown)
    top = (
      <div className="flex flex-col gap-1 text-sm">
        {!typed && hasFiles && <EntryChips entry={entry as Entry} placement={placement} />}
        {!typed && !hasFiles && record.origin && <OriginChip origin={record.origin} />}
        {!content && skills && (
          <p className="text-xs text-gris">
            {p.needsSelection(defaultSkillList(skills).filter((id) => id !== "|").map((id) => skills.find((s) => s.id === id)).filter((s) => s?.needsText).map((s) => s!.title).join(" · "))}
          </p>
        )}
        <SkillList
          options={options}
          visible={visible.length}
          breaks={breaks}
          highlight={highlight}
          pressed={pressed}
          typed={!!typed}
          guided={record.guided}
          onHighlight={setHighlight}
          onChoose={chooseOption}
          onExpand={() => setExpanded(true)}
        />
      </div>
    );
  else if (view.name === "pick" && hasFiles) top = <EntryChips entry={entry as Entry} placement={placement} />;
  else if (view.name === "pick" && !content && !typed && !record.guided && !modePicker)
    top = <p className="text-sm text-gris">{uiCatalog.panels.entry.empty}</p>;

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
  const localLoading = placement?.kind === "local" && engineStatus !== null && engineStatus.state !== "ready";
  const status =
    footer ||
    (results ? run.engine.notice : "") ||
    (placement?.kind === "unavailable" ? placement.reason : "") ||
    (localLoading && view.name !== "pick" ? t.localLoading : "");
  const h = t.hints;
  const k = t.keys;
  let hints: Hint[] = [];
  if (identity) hints = [{ keys: "⏎", label: h.save }, { keys: k.esc, label: h.skip }];
  else if (accountPanel) hints = [{ keys: "⏎", label: h.validate }, { keys: k.esc, label: h.close }];
  else if (modePicker) hints = [{ keys: "↑↓", label: h.choose }, { keys: "⏎", label: h.validate }, { keys: k.esc, label: h.close }];
  else if (agenda?.kind === "ready")
    hints = [
      { keys: "⏎", label: h.add },
      { keys: "Tab", label: agenda.choosing ? h.choose : h.otherAgenda },
      { keys: k.esc, label: h.back },
    ];
  else if (agenda) hints = [{ keys: k.esc, label: h.back }];
  else if (confirmation) hints = [...(confirmation.undo ? [{ keys: `${k.ctrl} Z`, label: t.popup.undoInWord }] : []), { keys: k.esc, label: h.close }];
  else if (chooser !== null) hints = [{ keys: "↑↓", label: h.choose }, { keys: "⏎", label: h.send }, { keys: k.esc, label: h.back }];
  else if (dragging || reading > 0) hints = [{ keys: k.esc, label: h.cancel }];
  else if (saved) hints = [{ keys: "⏎", label: h.openFile }, { keys: k.esc, label: h.close }];
  else if (view.name === "pick" && listShown)
    hints = [
      { keys: "↑↓", label: h.choose },
      { keys: "⏎", label: h.launch },
      ...(hasFiles && chip && !typed ? [{ keys: "Tab", label: (chip.title ?? chip.short).toLowerCase() }] : []),
      ...(hasFiles && !typed ? [{ keys: "⌫", label: h.remove }] : []),
      { keys: k.esc, label: h.close },
    ];
  else if (view.name === "pick" && (typed || record.guided)) hints = [{ keys: "⏎", label: h.ask }, { keys: "↑", label: h.seeSkills }];
  else if (view.name === "pick")
    hints = [
      { keys: `${k.ctrl} O`, label: h.openAFile, onClick: () => void openFiles().then((next) => next && takeEntry(next), () => undefined) },
      { keys: "↑", label: h.seeSkills },
      { keys: k.esc, label: h.close },
    ];
  else if (view.name === "ask")
    hints = [...(view.choices.length > 0 ? [{ keys: "↑↓", label: h.choose }] : []), { keys: "⏎", label: h.launch }, { keys: k.esc, label: h.back }];
  else if (results && finished) {
    if (editing) hints = [{ keys: "⏎", label: (override?.hint ?? mainLabel).toLowerCase() }, { keys: k.esc, label: h.back }];
    else if (typed) hints = [{ keys: "⏎", label: h.refine }, { keys: k.esc, label: h.close }];
    // An error has nothing to edit, copy, send or save.
    else if (runError) hints = [{ keys: k.esc, label: h.close }];
    else if (override)
      hints = [
        { keys: "⏎", label: override.hint },
        { keys: "↑", label: h.edit },
        sendCapable ? { keys: "Tab", label: h.otherDestination } : { keys: `${k.ctrl} C`, label: h.copy, onClick: () => copy(false) },
        { keys: k.esc, label: h.close },
      ];
    else if (fileResult)
      hints = [
        { keys: "⏎", label: mainLabel.toLowerCase() },
        { keys: "↑", label: h.edit },
        ...(canSave ? [{ keys: `${k.ctrl} S`, label: readableFiles(entry).length > 1 ? h.save : h.saveBeside, onClick: save }] : []),
        { keys: k.esc, label: h.close },
      ];
    else
      hints = [
        { keys: "↑", label: h.edit },
        { keys: `${k.ctrl} C`, label: h.copy, onClick: () => copy(false) },
        ...(run.engine.fixes.length > 0 && results.restored === null ? [{ keys: "Tab", label: h.otherDate }] : []),
        { keys: k.esc, label: h.close },
      ];
  } else if (results) hints = [{ keys: k.esc, label: fileResult ? h.stop : h.close }];

  const badgeKind = results ? (run.engine.kind ?? placement?.kind ?? null) : (placement?.kind ?? null);
  const badgeLabel =
    badgeKind === "local" && engineStatus?.state !== "ready"
      ? engineStatus?.state === "downloading"
        ? t.engineWaiting.download(Math.floor((engineStatus.downloaded * 100) / Math.max(engineStatus.total, 1)))
        : placement?.waiting || engineStatus
          ? t.engineWaiting.loading
          : undefined
      : undefined;

  const activeId = modePicker
    ? `mode-${modePicker.index}`
    : view.name === "pick" && listShown ? `option-${highlight}` : view.name === "ask" && view.choices.length > 0 ? `choice-${view.choice}` : undefined;

  return (
    <BarCard
      opening={opening}
      onClick={focusInput}
      top={top}
      row={
        <>
          <BarBrandKey />
          {chipText && (
            <span className="shrink-0 rounded-md bg-alterne px-2 py-0.5 text-xs text-gris" data-testid="chip">
              {chipText}
            </span>
          )}
          <div className="relative min-w-0 flex-1">
            {chipDrawn && chip && (
              <span
                className="pointer-events-none absolute inset-y-0 left-0 flex items-center gap-1 text-sm text-gris"
                title={chip.label}
                aria-label={p.tabAria(chip.label)}
                data-testid="tab-chip"
              >
                <KeyCap>Tab</KeyCap>
                {chip.short}…
              </span>
            )}
            <GrowingTextArea
              ref={input}
              rows={1}
              maxHeight={96}
              role="combobox"
              aria-expanded={!!activeId}
              aria-activedescendant={activeId}
              aria-label={placeholder || p.askLumova}
              placeholder={placeholder}
              value={typed}
              onChange={(e) => {
                setTyped(e.target.value);
                setHighlight(0);
              }}
              onKeyDown={onKeyDown}
              className="w-full bg-transparent text-sm text-encre outline-none placeholder:text-gris-clair"
              data-testid="bar-input"
            />
          </div>
        </>
      }
      footer={
        <>
          {status ? (
            <span className={`truncate ${placement?.kind === "unavailable" && !footer ? "text-destructive" : ""}`} data-testid="footer-status">
              {status}
            </span>
          ) : (
            <HintRow hints={hints} />
          )}
          <span className="flex shrink-0 items-center gap-2">
            {badgeKind && (
              <button
                type="button"
                tabIndex={-1}
                aria-label={t.mode.aria}
                aria-expanded={!!modePicker}
                onMouseDown={(e) => e.preventDefault()}
                onClick={toggleModePicker}
                className="inline-flex items-center gap-1"
                data-testid="engine-button"
              >
                <EngineBadge kind={badgeKind} title={placement?.reason} label={badgeLabel} />
                <ChevronUp size={12} aria-hidden="true" className={`transition-transform ${modePicker ? "rotate-180" : ""}`} />
              </button>
            )}
            <GearButton />
          </span>
        </>
      }
    />
  );
}
