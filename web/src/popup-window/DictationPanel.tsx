// The bar while the user dictates: level, live text and status, then insertion or review.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Square } from "lucide-react";
import { uiCatalog } from "../i18n";
import { cancelDictation, finishDictation, followSuggestion, getSettings, ignore, insertResult, tabSuggestion } from "../kit/commands";
import { KeyButton, KeyCap } from "../kit/keys";
import { EngineBadge } from "../connectors";
import type { Follow, SkillInfo, Suggestion } from "../records";
import { LevelMeter, listSkills, skillPlaces, useEngineStatus, useOnce } from "../skills";
import { GrowingTextArea } from "../textarea";
import { dictationStatus, type DictationState } from "./dictation";
import { countHabit, habitPick, recordSuggestion, setDisabledSuggestions, suggestionAllowed } from "./habits";
import type { HandOff } from "./options";
import { BarBrandKey, BarCard, EnterGlyph, exitBar, HintRow, playExit, type Hint } from "./shell";

export const EMPTY_EXIT_MS = 1800;
export const ERROR_EXIT_MS = 3600;
const FOLLOW_UPS = skillPlaces
  .filter((place) => place.afterDictation !== null)
  .sort((a, b) => (a.afterDictation ?? 0) - (b.afterDictation ?? 0))
  .map((place) => place.id);

async function followFor(text: string): Promise<Follow | null> {
  try {
    const s = await followSuggestion(null, text);
    if (!s || typeof s !== "object" || !suggestionAllowed(s.id)) return null;
    return { id: s.id as Follow["id"], short: s.short, label: s.label, reminder: s.action?.type === "reminder", text };
  } catch {
    return null;
  }
}

export function DictationPanel(props: {
  state: DictationState;
  opening: number;
  onHandOff: (text: string, handOff: HandOff) => void;
}) {
  const s = props.state;
  const d = uiCatalog.bar.dictation;
  const { status: engineStatus } = useEngineStatus();
  const [review, setReview] = useState("");
  const [followUps, setFollowUps] = useState<SkillInfo[]>([]);
  const [selected, setSelected] = useState(-1);
  const [suggestion, setSuggestion] = useState<Suggestion | null>(null);
  const [insertAsked, setInsertAsked] = useState(false);
  // Held as state, not read from the document while drawing: the editor takes the focus after
  // the review is drawn, and the footer must follow it then, not at the next unrelated redraw.
  const [editorFocused, setEditorFocused] = useState(false);
  const editor = useRef<HTMLTextAreaElement | null>(null);
  const liveText = useRef<HTMLParagraphElement | null>(null);
  // The review's own focus of the editor keeps the habit's preselected follow-up; a focus the
  // user gives it (a click) means the text is the target again.
  const focusingForReview = useRef(false);
  // Hovering selects only when the pointer really moves: the panel may be drawn under a pointer
  // at rest, whose first move event must not take the habit's preselection.
  const lastPointer = useRef<string | null>(null);
  const inserted = useRef(false);
  const context = `dictee:${s.app ?? "autre"}`;
  const active = s.phase === "listening" || s.phase === "finishing" || s.phase === "formatting";

  // The effects' commands go once per dictation (its opening), also when strict mode mounts twice.
  const once = useOnce();
  useEffect(() => {
    if (s.phase === "listening" && s.segments.length === 0) {
      setInsertAsked(false);
      inserted.current = false;
      once("get_settings", [props.opening], () =>
        getSettings().then((v) => setDisabledSuggestions(v?.disabledSuggestions), () => undefined),
      );
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [s.phase, s.segments.length]);

  // Keys during the session, anywhere in the window.
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        ignore(cancelDictation());
      } else if (e.key === "Enter") {
        e.preventDefault();
        setInsertAsked(true);
        ignore(finishDictation());
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active]);

  const insertText = async (text: string) => {
    if (inserted.current) return;
    inserted.current = true;
    countHabit(context, "inserer");
    const follow = await followFor(text);
    await playExit();
    ignore(insertResult(text, true, follow));
  };

  // Reaching "ready".
  useEffect(() => {
    if (s.phase !== "ready") return;
    if (insertAsked || s.insertOnReady) {
      void insertText(s.text);
      return;
    }
    setReview(s.text);
    setSelected(-1);
    setSuggestion(null);
    once("list_skills", [props.opening], () =>
      listSkills().then(
        (all) => {
          const list = FOLLOW_UPS.map((id) => all.find((k) => k.id === id)).filter((k): k is SkillInfo => !!k);
          setFollowUps(list);
          const pick = habitPick(context, ["inserer", ...list.map((k) => k.id)]);
          const at = pick && pick !== "inserer" ? list.findIndex((k) => k.id === pick) : -1;
          setSelected(at);
        },
        () => setFollowUps([]),
      ),
    );
    once("tab_suggestion", [props.opening], () =>
      tabSuggestion(s.text, true, false, false).then(
        (sg) => setSuggestion(sg && typeof sg === "object" && suggestionAllowed(sg.id) ? sg : null),
        () => setSuggestion(null),
      ),
    );
    requestAnimationFrame(() => {
      const el = editor.current;
      if (el) {
        focusingForReview.current = true;
        el.focus();
        focusingForReview.current = false;
        el.setSelectionRange(el.value.length, el.value.length);
      }
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [s.phase]);

  // End without text; a later phase change cancels the wait.
  useEffect(() => {
    if (s.phase !== "empty" && s.phase !== "error") return;
    const t = window.setTimeout(() => void exitBar(), s.phase === "empty" ? EMPTY_EXIT_MS : ERROR_EXIT_MS);
    return () => window.clearTimeout(t);
  }, [s.phase]);

  const blank = review.trim() === "";
  const insertReview = () => {
    if (blank) return;
    if (suggestion) recordSuggestion(suggestion.id, "avant", "ignoree");
    void insertText(review.trim());
  };
  const handSkill = (skill: SkillInfo) => {
    if (blank) return;
    if (suggestion) recordSuggestion(suggestion.id, "avant", "ignoree");
    countHabit(context, skill.id);
    props.onHandOff(review.trim(), { kind: "skill", skill: skill.id });
  };
  const handTab = () => {
    if (!suggestion || blank) return;
    countHabit(context, suggestion.action.type === "skill" ? suggestion.action.skill : suggestion.id);
    props.onHandOff(review.trim(), { kind: "tab", hint: suggestion });
  };

  const onEditorKey = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    const el = e.currentTarget;
    if (e.key === "Escape") return (e.preventDefault(), void exitBar());
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      if (selected >= 0 && followUps[selected]) handSkill(followUps[selected]);
      else insertReview();
      return;
    }
    if (e.key === "Tab" && !e.shiftKey && suggestion && !blank) return (e.preventDefault(), handTab());
    if (e.key === "ArrowDown" && followUps.length > 0 && el.selectionStart === el.value.length) {
      e.preventDefault();
      el.blur();
      setSelected(0);
      return;
    }
    const n = /^[1-4]$/.test(e.key) ? Number(e.key) : 0;
    if (n && followUps[n - 1] && !blank && (review === s.text || e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      handSkill(followUps[n - 1]);
    }
  };

  // Keys while the editor lacks the focus (a follow-up is selected, or the editor was left).
  useEffect(() => {
    if (s.phase !== "ready") return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || document.activeElement === editor.current) return;
      if (e.key === "Escape") return (e.preventDefault(), void exitBar());
      if (e.key === "ArrowDown") return (e.preventDefault(), setSelected((i) => Math.min(i + 1, followUps.length - 1)));
      if (e.key === "ArrowUp") {
        e.preventDefault();
        if (selected <= 0) {
          setSelected(-1);
          editor.current?.focus();
        } else setSelected(selected - 1);
        return;
      }
      if (e.key === "Enter" && !e.shiftKey) {
        e.preventDefault();
        if (selected >= 0 && followUps[selected]) handSkill(followUps[selected]);
        else insertReview();
        return;
      }
      if (e.key === "Tab" && !e.shiftKey) return (e.preventDefault(), handTab());
      const n = /^[1-9]$/.test(e.key) && !e.altKey ? Number(e.key) : 0;
      if (n && followUps[n - 1]) return (e.preventDefault(), handSkill(followUps[n - 1]));
      if ([...e.key].length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        setReview((r) => r + e.key);
        setSelected(-1);
        editor.current?.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const shown = s.phase === "ready" ? review : s.text || s.segments.filter((x) => x).join(" ");
  // The words being transcribed come last: the live text keeps its end in view.
  useLayoutEffect(() => {
    const el = liveText.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [shown]);
  const status = dictationStatus(s, insertAsked, d);
  const k = uiCatalog.bar.keys;
  const h = uiCatalog.bar.hints;
  let hints: Hint[] = [];
  if (s.phase === "listening" && s.holding) hints = [{ keys: k.esc, label: d.hintCancel }];
  else if (s.phase === "listening") hints = [{ keys: "⏎", label: d.hintInsert }, { keys: k.esc, label: d.hintCancel }];
  else if (s.phase === "ready")
    hints = [
      { keys: "⏎", label: selected >= 0 && followUps[selected] ? followUps[selected].title : d.hintInsert },
      ...(selected < 0 && !editorFocused ? [{ keys: "↑", label: h.edit }] : []),
      ...(suggestion ? [{ keys: "Tab", label: (d.tabWords as Record<string, string>)[suggestion.id] ?? d.tabAction }] : []),
      followUps.length > 0 ? { keys: followUps.length === 1 ? "1" : `1-${followUps.length}`, label: d.hintFollowUp } : { keys: `${k.shift} ⏎`, label: d.hintNewLine },
      { keys: k.esc, label: d.hintCancel },
    ];
  else if (s.phase === "finishing" || s.phase === "formatting")
    hints = [{ keys: "⏎", label: d.hintInsertWhenReady }, { keys: k.esc, label: d.hintCancel }];

  const lines = review.split("\n").length;
  const rows = Math.min(8, Math.max(2, Math.ceil(review.length / 80) + lines - 1));
  // A microphone problem is a sentence of advice: two lines, not one cut short.
  const micProblemShown = s.phase === "listening" && !!s.micProblem;
  const statusColour =
    s.phase === "error" ? "text-destructive" : s.phase === "listening" ? (s.micProblem ? "text-ambre" : "text-bleu") : "text-gris";

  return (
    <BarCard
      opening={props.opening}
      top={
        s.phase === "ready" ? (
          <div className="flex flex-col gap-2">
            <GrowingTextArea
              ref={editor}
              aria-label={d.textAria}
              rows={rows}
              value={review}
              onChange={(e) => setReview(e.target.value)}
              onKeyDown={onEditorKey}
              onFocus={() => {
                if (!focusingForReview.current) setSelected(-1);
                setEditorFocused(true);
              }}
              onBlur={() => setEditorFocused(false)}
              className="w-full bg-transparent text-[15px] text-encre outline-none"
            />
            {followUps.length > 0 && (
              <ul role="listbox" aria-label={d.followUpsAria} className="flex flex-col">
                {followUps.map((f, i) => (
                  <li
                    key={f.id}
                    role="option"
                    aria-selected={i === selected}
                    className={`cursor-pointer rounded-md px-2 py-1 text-sm ${i === selected ? "bg-bleu-pale" : ""}`}
                    onMouseMove={(e) => {
                      const at = `${e.screenX},${e.screenY}`;
                      const moved = lastPointer.current !== null && lastPointer.current !== at;
                      lastPointer.current = at;
                      if (moved && !editorFocused) setSelected(i);
                    }}
                    onMouseDown={(e) => (e.preventDefault(), handSkill(f))}
                  >
                    {i + 1}. {f.title}
                  </li>
                ))}
              </ul>
            )}
          </div>
        ) : shown ? (
          <p
            ref={liveText}
            className={`max-h-40 overflow-y-auto text-sm ${s.phase === "formatting" ? "text-gris" : "text-encre"}`}
            data-testid="dictation-text"
          >
            {shown}
          </p>
        ) : undefined
      }
      row={
        <>
          <BarBrandKey />
          {s.phase === "ready" ? (
            <>
              {suggestion ? (
                <span className="flex min-w-0 flex-1 items-center gap-1 text-sm text-gris" title={suggestion.label} data-testid="dictation-tab-chip">
                  <KeyCap>Tab</KeyCap>
                  <span className="truncate">{suggestion.short}…</span>
                </span>
              ) : (
                <span className="min-w-0 flex-1 truncate text-sm text-gris">{status}</span>
              )}
              <KeyButton onClick={insertReview} disabled={blank}>
                {d.insert}
                <EnterGlyph />
              </KeyButton>
            </>
          ) : (
            <>
              <LevelMeter levels={s.levels} active={s.phase === "listening"} />
              <span
                className={`min-w-0 flex-1 text-sm ${micProblemShown ? "line-clamp-2 leading-tight" : "truncate"} ${statusColour}`}
                title={status}
                data-testid="dictation-status"
              >
                {status}
              </span>
              {s.phase === "listening" && (
                <button
                  type="button"
                  aria-label={d.stopAria}
                  title={d.stopTitle}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => {
                    setInsertAsked(true);
                    ignore(finishDictation());
                  }}
                  className="flex size-7 items-center justify-center rounded-md bg-bleu text-white"
                >
                  <Square size={10} fill="currentColor" />
                </button>
              )}
            </>
          )}
        </>
      }
      footer={
        <>
          <span className="flex min-w-0 items-center gap-2">
            {s.phase === "listening" && !s.holding && <span>{d.silenceEnds}</span>}
            {s.phase === "listening" && s.holding && <span>{d.releaseToInsert}</span>}
            <HintRow hints={hints} />
          </span>
          <span className="flex shrink-0 items-center gap-2">
            {s.microphone && <span title={s.microphone}>{d.microphone(s.microphone)}</span>}
            <EngineBadge kind={s.engine} engine={engineStatus} title={s.engine === "remote" ? d.voiceRemote : d.voiceLocal} />
          </span>
        </>
      }
    />
  );
}
