// Short-lived views of the bar: the guide card and the toasts that end by themselves.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Copy } from "lucide-react";
import { uiCatalog, uiLocale } from "../i18n";
import { formatAccelerator } from "../kit/accelerators";
import { finishGuide, getSettings, hideToast as hideToastCommand, ignore, openPractice, skipGuide } from "../kit/commands";
import { useOnce } from "../skills/once";
import { Illustration, type IllustrationName } from "../kit/Illustration";
import { BrandKey, KeyButton, KeyCap, KeyCombo } from "../kit/keys";
import { prefersReducedMotion } from "../kit/motion";
import type { Follow, TypedKey, UpdateStatus, UsageSummary } from "../records";
import { burstPieces, keyToReplay, type TypedKeyEvent } from "./results";
import { BarBrandKey, BarCard, EnterGlyph, useCardReport, useShortcutLabel } from "./shell";
import { LocalAiProgress, StepDots } from "./WelcomeFlow";

export const TOAST_MS = 5000;
export const FOLLOW_MS = 8000;
export const GUIDE_FLIP_MS = 2600;

// The bar is drawn anew, so its animation starts over, each time the replay value changes.
function TimeBar({ ms, replay }: { ms: number; replay?: unknown }) {
  const seen = useRef({ replay, turn: 0 });
  if (seen.current.replay !== replay) seen.current = { replay, turn: seen.current.turn + 1 };
  return (
    <div className="absolute inset-x-0 bottom-0 h-[3px] bg-alterne">
      <div
        key={seen.current.turn}
        className="h-[3px] bg-bleu"
        data-testid="toast-time"
        // Inline, so it runs under reduced motion too: it tells how long the toast stays.
        style={{ animation: `toast-time ${ms}ms linear forwards` }}
      />
    </div>
  );
}

function Burst() {
  if (prefersReducedMotion()) return null;
  return (
    <span aria-hidden="true" className="pointer-events-none absolute" style={{ left: 36, top: 32 }}>
      {burstPieces().map((p, i) => (
        <span
          key={i}
          className="anim-pluie-k absolute"
          style={
            {
              "--vx": `${p.vx}px`,
              "--vy": `${p.vy}px`,
              "--rot": `${p.rot}deg`,
              animationDelay: `${p.delay}ms`,
              left: -p.size / 2,
              top: -p.size / 2,
            } as React.CSSProperties
          }
        >
          <BrandKey size={p.size} />
        </span>
      ))}
    </span>
  );
}

function ToastFrame(props: { children: ReactNode; entering?: boolean }) {
  // The card's size: the burst is laid out of the flow.
  const ref = useRef<HTMLDivElement | null>(null);
  useCardReport(ref, true);
  return (
    <div className="cadre flex h-full flex-col items-center justify-end">
      <div ref={ref} className={props.entering === false ? "relative" : "anim-entree relative"}>
        {props.children}
      </div>
    </div>
  );
}

export function Toast(props: {
  title: string;
  detail: ReactNode;
  onEnd: () => void;
  replay?: unknown;
  illustration?: IllustrationName;
  burst?: boolean;
}) {
  const end = useRef(props.onEnd);
  end.current = props.onEnd;
  useEffect(() => {
    const t = window.setTimeout(() => end.current(), TOAST_MS);
    return () => window.clearTimeout(t);
  }, [props.replay]);
  return (
    <ToastFrame>
      {props.burst !== false && <Burst />}
      <div role="status" className="verre relative flex h-16 w-[440px] items-center gap-3 overflow-hidden px-3" data-testid="toast">
        <Illustration name={props.illustration ?? "fete"} size={44} />
        <div className="min-w-0">
          <p className="truncate font-titre text-[15px] font-bold text-encre">{props.title}</p>
          <p className="truncate text-[13px] text-gris">{props.detail}</p>
        </div>
        <TimeBar ms={TOAST_MS} replay={props.replay} />
      </div>
    </ToastFrame>
  );
}

const hideToast = () => ignore(hideToastCommand());

export function ReadyToast() {
  const w = uiCatalog.bar.welcome;
  return <Toast title={w.readyTitle} detail={w.readyDetail} illustration="fusee" burst={false} onEnd={hideToast} />;
}

export function MilestoneToast({ summary }: { summary: UsageSummary }) {
  const t = uiCatalog.bar.toast;
  // The first day is stored as its UTC midnight: read in UTC, it stays that day west of Greenwich.
  const date = new Date(summary.sinceMs).toLocaleDateString(uiLocale(), { day: "numeric", month: "long", timeZone: "UTC" });
  // No next milestone (null, or 0 as older cores wrote it): the date alone.
  const detail = summary.nextHours ? t.next(date, summary.nextHours) : t.since(date);
  return <Toast title={t.hours(summary.hours)} detail={detail} replay={summary} onEnd={hideToast} />;
}

export function BravoToast() {
  const label = useShortcutLabel();
  const t = uiCatalog.bar.toast;
  return <Toast title={t.bravoTitle} detail={t.bravoDetail(label)} onEnd={() => ignore(finishGuide())} />;
}

export function CopiedToast() {
  const t = uiCatalog.bar.toast;
  useEffect(() => {
    const timer = window.setTimeout(hideToast, TOAST_MS);
    return () => window.clearTimeout(timer);
  }, []);
  const mac = /Mac/.test(navigator.userAgent);
  return (
    <ToastFrame entering={false}>
      <div role="status" className="verre relative flex h-16 w-[440px] items-center gap-3 overflow-hidden px-3" data-testid="toast">
        <span className="flex size-9 items-center justify-center rounded-lg bg-bleu-pale text-bleu">
          <Copy size={16} aria-hidden="true" />
        </span>
        <div className="min-w-0">
          <p className="truncate font-titre text-[15px] font-bold text-encre">{t.copiedTitle}</p>
          <p className="flex items-center gap-1 text-[13px] text-gris">
            {t.copiedDetail} <KeyCap>{mac ? "⌘" : uiCatalog.bar.keys.ctrl}</KeyCap>
            <KeyCap>V</KeyCap>
          </p>
        </div>
        <TimeBar ms={TOAST_MS} />
      </div>
    </ToastFrame>
  );
}

export function UpdateToast({ status }: { status: UpdateStatus }) {
  const t = uiCatalog.bar.toast;
  const percent = status.restarting ? 100 : Math.min(100, Math.max(0, status.percent ?? 0));
  return (
    <ToastFrame>
      <div role="status" className="verre relative flex h-16 w-[440px] items-center gap-3 overflow-hidden px-3" data-testid="toast">
        <Illustration name="fusee" size={44} />
        <div className="min-w-0">
          <p className="truncate font-titre text-[15px] font-bold text-encre">{t.updateTitle(status.version)}</p>
          <p className="truncate text-[13px] text-gris">
            {status.restarting ? t.updateRestarting : t.updateDownloading(status.percent === null ? null : Math.round(percent))}
          </p>
        </div>
        <div className="absolute inset-x-0 bottom-0 h-[3px] bg-alterne">
          <div className="h-[3px] bg-bleu transition-[width] duration-300" style={{ width: `${percent}%` }} />
        </div>
      </div>
    </ToastFrame>
  );
}

export const FOLLOW_MODIFIERS = new Set(["Shift", "Control", "Alt", "Meta", "CapsLock"]);

// The day of the month the chip's date names ("mardi 12 mai, 14 h", "Dienstag, 12. Mai, 14:00"),
// or null when its label gives none.
export function eventDay(detail: string): number | null {
  const m = /(?<!\d)(\d{1,2})(?!\d)/u.exec(detail);
  const day = m ? Number(m[1]) : 0;
  return day >= 1 && day <= 31 ? day : null;
}

// The calendar page of the agenda chip, drawn here so that it shows the event's day, not a fixed one.
function CalendarPicture({ day, size }: { day: number | null; size: number }) {
  return (
    <svg viewBox="0 0 256 256" width={size} height={size} aria-hidden="true" className="shrink-0" data-testid="calendar-picture">
      <defs>
        <linearGradient id="calendrier-page" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#ffffff" />
          <stop offset="1" stopColor="#e6ebf5" />
        </linearGradient>
        <linearGradient id="calendrier-haut" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#ff6b5e" />
          <stop offset="1" stopColor="#d63a2f" />
        </linearGradient>
      </defs>
      <rect x="32" y="44" width="192" height="184" rx="28" fill="#c4ccdc" />
      <rect x="28" y="36" width="192" height="184" rx="28" fill="url(#calendrier-page)" stroke="#c4ccdc" strokeWidth="3" />
      <path d="M28 64a28 28 0 0 1 28-28h136a28 28 0 0 1 28 28v24H28z" fill="url(#calendrier-haut)" />
      <rect x="74" y="20" width="16" height="40" rx="8" fill="#5d6378" />
      <rect x="158" y="20" width="16" height="40" rx="8" fill="#5d6378" />
      {day !== null && (
        <text x="124" y="180" className="font-titre" fontWeight="700" fontSize="88" textAnchor="middle" fill="#14182a" data-testid="calendar-day">
          {day}
        </text>
      )}
    </svg>
  );
}

export function FollowToast(props: {
  follow: Follow;
  onAccept: () => void;
  onDismiss: (key: TypedKey | null) => void;
  // The keys typed before this toast listened, in order; those after the one that decided are
  // handed on like any later key.
  takeEarlyKeys?: () => TypedKeyEvent[];
  handOn?: (e: TypedKeyEvent) => void;
}) {
  const decided = useRef(false);
  const decide = (action: () => void) => {
    if (decided.current) return;
    decided.current = true;
    action();
  };
  const accept = useRef(() => decide(props.onAccept));
  accept.current = () => decide(props.onAccept);
  const dismiss = useRef((key: TypedKey | null) => decide(() => props.onDismiss(key)));
  dismiss.current = (key) => decide(() => props.onDismiss(key));
  const takeEarly = useRef(props.takeEarlyKeys);
  const handOn = useRef(props.handOn);
  // Listening from the commit on: a passive effect would leave the drawn toast deaf for a while.
  useLayoutEffect(() => {
    const typed = (e: TypedKeyEvent) => {
      if (e.key === "Enter") accept.current();
      else if (e.key === "Escape") dismiss.current(null);
      else dismiss.current(keyToReplay(e));
    };
    const onKey = (e: KeyboardEvent) => {
      if (FOLLOW_MODIFIERS.has(e.key)) return;
      e.preventDefault();
      typed(e);
    };
    window.addEventListener("keydown", onKey, true);
    for (const e of takeEarly.current?.() ?? []) {
      if (!decided.current) typed(e);
      else handOn.current?.(e);
    }
    const t = window.setTimeout(() => dismiss.current(null), FOLLOW_MS);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.clearTimeout(t);
    };
  }, []);
  const dot = props.follow.label.indexOf("·");
  const detail = dot >= 0 ? props.follow.label.slice(dot + 1).trim() : "";
  return (
    <ToastFrame>
      <div
        role="button"
        tabIndex={-1}
        onClick={() => accept.current()}
        className="verre relative flex w-[440px] items-center gap-3 overflow-hidden p-3"
        data-testid="follow-toast"
      >
        <CalendarPicture day={eventDay(detail)} size={44} />
        <div className="min-w-0 flex-1">
          <p className="truncate font-titre text-[15px] font-bold text-encre">{props.follow.short}</p>
          {detail && <p className="truncate text-[13px] text-gris">{detail}</p>}
        </div>
        <KeyButton onClick={() => accept.current()}>
          {uiCatalog.bar.follow.add}
          <EnterGlyph />
        </KeyButton>
        <TimeBar ms={FOLLOW_MS} />
      </div>
    </ToastFrame>
  );
}

export function GuideCard({ step }: { step: string }) {
  const g = uiCatalog.bar.guide;
  const [shortcut, setShortcut] = useState("Alt+K");
  const [mode, setMode] = useState<"select" | "keys">("select");
  const [play, setPlay] = useState(step === "empty" ? 1 : 0);
  const once = useOnce();
  useEffect(() => {
    once("get_settings", [], () =>
      getSettings().then((s) => typeof s?.shortcut === "string" && setShortcut(s.shortcut || "Alt+K"), () => undefined),
    );
  }, [once]);
  useEffect(() => {
    if (step !== "select") {
      setPlay((n) => n + 1);
      return;
    }
    setMode("select");
    const t = window.setInterval(() => {
      setMode((m) => {
        const next = m === "select" ? "keys" : "select";
        if (next === "keys") setPlay((n) => n + 1);
        return next;
      });
    }, GUIDE_FLIP_MS);
    return () => window.clearInterval(t);
  }, [step]);
  const label = formatAccelerator(shortcut);
  const keys = step === "empty" || mode === "keys";
  const title = step === "empty" ? g.nothingSelected : keys ? g.thenPress(label) : g.selectText;
  const detail = step === "empty" ? g.selectAgain(label) : keys ? g.opensOnText : g.anyApp;
  return (
    <BarCard
      opening={0}
      top={
        <div>
          <div className="flex items-center justify-between">
            <p key={title} className="anim-fondu font-titre text-[15px] font-bold text-encre" data-testid="guide-title">
              {title}
            </p>
            <StepDots current={5} reachable={() => false} onPick={() => undefined} />
          </div>
          <p className="text-[13px] text-gris">{detail}</p>
        </div>
      }
      row={
        <>
          <BarBrandKey />
          <span className={keys ? "text-gris-clair opacity-50" : "text-bleu"} aria-hidden="true">
            ▭
          </span>
          <span aria-hidden="true">›</span>
          <span className={keys ? "" : "opacity-50"}>
            <KeyCombo keys={formatAccelerator(shortcut)} play={play} />
          </span>
        </>
      }
      footer={
        <>
          <button type="button" tabIndex={-1} className="underline" onClick={() => ignore(openPractice())}>
            {g.practice}
          </button>
          <span className="flex items-center gap-3">
            <LocalAiProgress />
            <button type="button" tabIndex={-1} onClick={() => ignore(skipGuide())}>
              {g.skip}
            </button>
          </span>
        </>
      }
    />
  );
}
