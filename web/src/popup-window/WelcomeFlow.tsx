// The first-run sequence in the bar: sign in by a code sent by e-mail, shortcuts, job and site.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen, readClipboardText, SHELL_EVENTS } from "../bridge";
import { uiCatalog } from "../i18n";
import { formatAccelerator } from "../kit/accelerators";
import {
  accountRequestCode,
  accountVerify,
  getSettings,
  ignore,
  machineInfo,
  enginePrepare,
  finishWelcome,
  hidePopup,
  openShortcutSettings,
  registerShortcuts,
  setDictationShortcut,
  setProfile,
  setShortcut,
} from "../kit/commands";
import { translateError } from "../kit/errors";
import { SETTINGS_CHANGED } from "../kit/events";
import { KeyButton, KeyCombo } from "../kit/keys";
import { CodeInput } from "../kit/page";
import { JobSuggestionList, ShortcutRecorder, splitSites, useJobSuggestions } from "../connectors";
import type { Profile, Settings } from "../records";
import { useEngineStatus, useOnce } from "../skills";
import { BarBrandKey, BarCard, HintRow, type Hint } from "./shell";
import { findSixDigitCode, reachable, stepFrom, validEmail, welcomeSteps, type WelcomeStep } from "./welcome";

export const CLIPBOARD_TICK_MS = 1000;

export function StepDots(props: { current: number; reachable: (i: number) => boolean; onPick: (i: number) => void }) {
  const n = welcomeSteps.length;
  return (
    <span role="group" aria-label={`${props.current + 1} / ${n}`} className="flex items-center gap-1">
      {welcomeSteps.map((_, i) => (
        <button
          key={i}
          type="button"
          tabIndex={-1}
          aria-label={String(i + 1)}
          disabled={i === props.current || !props.reachable(i)}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => props.onPick(i)}
          className={
            i === props.current
              ? "h-1.5 w-4 rounded-full bg-bleu"
              : i < props.current
                ? "size-1.5 rounded-full bg-bleu/40"
                : "size-1.5 rounded-full bg-gris-clair"
          }
        />
      ))}
    </span>
  );
}

export function LocalAiProgress() {
  const { status } = useEngineStatus();
  const w = uiCatalog.bar.welcome;
  if (status?.state === "downloading" && status.total > 0)
    return <span>{w.local(Math.floor((status.downloaded / status.total) * 100))}</span>;
  if (status?.state === "ready") return <span>{w.localReady}</span>;
  return null;
}

// `onLeave` runs when the flow hides the bar: the overlay goes, and with it the clipboard watch.
export function WelcomeFlow({ onLeave }: { onLeave?: () => void } = {}) {
  const w = uiCatalog.bar.welcome;
  const [step, setStep] = useState<WelcomeStep>("email");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [job, setJob] = useState("");
  const [site, setSite] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [connected, setConnected] = useState(false);
  const [settings, setSettings] = useState<Settings | null>(null);
  const profile = useRef<Profile | null>(null);
  const lastClipboard = useRef<string | null>(null);
  const checking = useRef(false);
  const input = useRef<HTMLInputElement | null>(null);
  const codeBox = useRef<HTMLDivElement | null>(null);
  const alive = useRef(true);

  // The code boxes arrive disabled (the code is being sent) and are disabled again while a code
  // is checked: they take the focus each time they are enabled, else typed digits go nowhere.
  useEffect(() => {
    if (step === "code" && !busy) codeBox.current?.querySelector("input")?.focus();
  }, [step, busy]);

  const reload = useCallback(() => {
    getSettings().then(
      (s) => {
        if (!alive.current || !s || typeof s !== "object") return;
        setSettings(s);
        if (!profile.current && s.profile) profile.current = { ...s.profile };
      },
      () => undefined,
    );
  }, []);

  // Asked once per flow, also when strict mode mounts it twice.
  const once = useOnce();
  useEffect(() => {
    alive.current = true;
    let listening = true;
    once("get_settings", [], reload);
    once("machine_info", [], () => machineInfo().then((m) => m?.localAllowed && ignore(enginePrepare()), () => undefined));
    const off = listen(SETTINGS_CHANGED, () => listening && reload());
    return () => {
      alive.current = false;
      listening = false;
      void off.then((u) => u());
    };
  }, [reload, once]);

  const saveProfile = (change: Partial<Profile>) => {
    const next = { ...(profile.current ?? ({} as Profile)), ...change };
    profile.current = next;
    ignore(setProfile(next));
  };
  const finish = () => {
    saveProfile({ sites: splitSites(site) });
    ignore(finishWelcome());
  };

  // The step's input; the code boxes are one field inside their own component.
  const focusStep = () => (input.current ?? codeBox.current?.querySelector("input"))?.focus();
  // The step shown takes the focus once it is drawn: an effect of its commit, not the next frame,
  // which a busy page can reach before React has drawn the new step.
  const [focusTurn, setFocusTurn] = useState(0);
  useEffect(() => {
    if (focusTurn > 0) focusStep();
  }, [focusTurn]);
  const show = (next: WelcomeStep) => {
    setStep(next);
    setError("");
    if (next === "shortcut")
      registerShortcuts().catch((e) => alive.current && setError(translateError(e)));
    setFocusTurn((n) => n + 1);
  };
  const move = (direction: 1 | -1) => {
    const next = stepFrom(step, direction, connected, email);
    if (next === "finish") finish();
    else if (next) show(next);
  };

  const sendCode = () => {
    if (!validEmail(email) || busy) return;
    setBusy(true);
    setError("");
    readClipboardText()
      .then((t) => t ?? "", () => "")
      .then((t) => {
        lastClipboard.current = t;
        return accountRequestCode(email.trim());
      })
      .then(
        () => alive.current && show("code"),
        (e) => alive.current && setError(translateError(e)),
      )
      .finally(() => alive.current && setBusy(false));
  };

  // A code reaches the page more than once (the clipboard look, the boxes' own change events, which
  // repeat their value, and the answer may come in any order): each code is checked once. Only
  // the user typing or pasting in the boxes, or pressing the button, asks for the same code again.
  const checked = useRef<string | null>(null);
  const retyped = useRef(false);
  const mayCheck = (value: string) => !checking.current && (checked.current !== value || retyped.current);
  const check = (value: string) => {
    if (!mayCheck(value)) return;
    checking.current = true;
    checked.current = value;
    retyped.current = false;
    setBusy(true);
    setError("");
    accountVerify(email.trim(), value)
      .then(
        () => {
          if (!alive.current) return;
          setConnected(true);
          if (settings?.onboarded) {
            ignore(hidePopup());
            onLeave?.();
          } else {
            show("shortcut");
          }
        },
        (e) => {
          if (!alive.current) return;
          setError(translateError(e));
          setCode("");
        },
      )
      .finally(() => {
        checking.current = false;
        if (alive.current) setBusy(false);
      });
  };

  // The clipboard watch lives with the code step; a hidden page reads nothing.
  useEffect(() => {
    if (step !== "code") return;
    let stopped = false;
    const tick = () => {
      if (stopped || document.hidden) return;
      readClipboardText().then(
        (text) => {
          if (stopped || typeof text !== "string") return;
          if (lastClipboard.current === null) {
            lastClipboard.current = text;
            return;
          }
          if (text === lastClipboard.current) return;
          const found = findSixDigitCode(text);
          if (!found || checking.current) return;
          lastClipboard.current = text;
          if (!mayCheck(found)) return;
          setCode(found);
          check(found);
        },
        () => undefined,
      );
    };
    tick();
    const timer = window.setInterval(tick, CLIPBOARD_TICK_MS);
    const off = listen<boolean>(SHELL_EVENTS.focus, (e) => e.payload && tick());
    return () => {
      stopped = true;
      window.clearInterval(timer);
      void off.then((u) => u());
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [step]);

  const jobs = useJobSuggestions(job, (title) => {
    setJob(title);
    saveProfile({ job: title.trim() });
    show("site");
  });

  const onKeyDown = (e: React.KeyboardEvent<HTMLElement>) => {
    if (e.key === "Tab") {
      e.preventDefault();
      if (e.shiftKey) move(-1);
      return;
    }
    if (step === "job") {
      const handled = jobs.onKeyDown(e, () => {
        if (job.trim()) saveProfile({ job: job.trim() });
        show("site");
      });
      if (!handled && e.key === "Escape") {
        e.preventDefault();
        move(1);
      }
      return;
    }
    if (e.key === "Escape") {
      e.preventDefault();
      if (connected) move(1);
      else if (settings?.onboarded) {
        ignore(hidePopup());
        onLeave?.();
      }
      return;
    }
    if (e.key !== "Enter") return;
    e.preventDefault();
    if (step === "email") connected ? move(1) : sendCode();
    else if (step === "shortcut") move(1);
    else if (step === "site") finish();
  };

  const titles: Record<WelcomeStep, string> = {
    email: w.emailTitle,
    code: w.codeTitle,
    shortcut: w.shortcutTitle,
    job: w.jobTitle,
    site: w.siteTitle,
    guide: "",
  };
  let detail: React.ReactNode = null;
  if (error) detail = <span className="text-destructive" data-testid="welcome-error">{error}</span>;
  else if (step === "email") detail = connected ? w.connected : w.emailDetail;
  else if (step === "code") detail = w.sentTo(email.trim());
  else if (step === "shortcut") detail = settings?.shortcutManagedBySystem ? w.shortcutSystem : w.shortcutDetail;

  const managed = !!settings?.shortcutManagedBySystem;
  const shortcutRow = (label: string, value: string, save: (s: string) => Promise<unknown>) => (
    <div className="flex items-center justify-between gap-3 text-sm">
      <span>{label}</span>
      {managed ? (
        <span className="flex items-center gap-2">
          <KeyCombo keys={formatAccelerator(value)} />
          {settings?.shortcutSettingsOpenable && (
            <KeyButton variant="white" onClick={() => openShortcutSettings().catch((e) => setError(translateError(e)))}>
              {uiCatalog.main.shortcut.edit}
            </KeyButton>
          )}
        </span>
      ) : (
        <ShortcutRecorder shortcut={value} onChange={reload} save={save} />
      )}
    </div>
  );

  const index = welcomeSteps.indexOf(step);
  const top = (
    <div className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <p className="font-titre text-[15px] font-bold text-encre" data-testid="welcome-title">
          {titles[step]}
        </p>
        <StepDots
          current={index}
          reachable={(i) => reachable(welcomeSteps[i], connected, email)}
          onPick={(i) => show(welcomeSteps[i])}
        />
      </div>
      {detail && <p className="text-[13px] text-gris">{detail}</p>}
      {step === "shortcut" && settings && (
        <div className="flex flex-col gap-2">
          {shortcutRow(w.shortcutWrite, settings.shortcut, setShortcut)}
          {shortcutRow(w.shortcutDictate, settings.dictationShortcut, setDictationShortcut)}
        </div>
      )}
      {step === "job" && jobs.suggestions.length > 0 && (
        <JobSuggestionList
          suggestions={jobs.suggestions}
          query={job}
          selected={jobs.selected}
          onHover={jobs.setSelected}
          onPick={(title) => {
            setJob(title);
            saveProfile({ job: title.trim() });
            show("site");
          }}
          upward
        />
      )}
    </div>
  );

  const field = "min-w-0 flex-1 bg-transparent text-sm text-encre outline-none placeholder:text-gris-clair";
  let inputEl: React.ReactNode;
  if (step === "code")
    inputEl = (
      <div
        ref={codeBox}
        className="min-w-0 flex-1"
        data-step="code"
        onKeyDown={(e) => {
          retyped.current = true;
          onKeyDown(e);
        }}
        onPaste={() => (retyped.current = true)}
      >
        <CodeInput
          size="compact"
          value={code}
          onChange={(v) => setCode(v)}
          onComplete={(v) => check(v)}
          label={w.codeLabel}
          disabled={busy}
          autoFocus
        />
      </div>
    );
  else if (step === "email")
    inputEl = (
      <input
        ref={input}
        autoFocus
        type="email"
        data-step="email"
        aria-label={w.emailLabel}
        placeholder={w.emailPlaceholder}
        readOnly={connected}
        value={email}
        onChange={(e) => setEmail(e.target.value)}
        onKeyDown={onKeyDown}
        className={field}
      />
    );
  else if (step === "shortcut")
    inputEl = <input ref={input} readOnly data-step="shortcut" aria-label={w.shortcutTitle} onKeyDown={onKeyDown} className={`${field} caret-transparent`} />;
  else if (step === "job")
    inputEl = (
      <input
        ref={input}
        data-step="job"
        aria-label={w.jobLabel}
        placeholder={w.jobPlaceholder}
        value={job}
        role="combobox"
        aria-expanded={jobs.suggestions.length > 0}
        aria-activedescendant={jobs.suggestions.length > 0 ? `job-${jobs.selected}` : undefined}
        onChange={(e) => {
          setJob(e.target.value);
          jobs.onType();
        }}
        onBlur={jobs.onBlur}
        onKeyDown={onKeyDown}
        className={field}
      />
    );
  else
    inputEl = (
      <input
        ref={input}
        data-step="site"
        aria-label={w.siteLabel}
        placeholder={w.sitePlaceholder}
        value={site}
        onChange={(e) => setSite(e.target.value)}
        onKeyDown={onKeyDown}
        className={field}
      />
    );

  let button: React.ReactNode = null;
  if (step === "email")
    button = (
      <KeyButton disabled={busy} onClick={() => (connected ? move(1) : sendCode())}>
        {connected ? w.next : busy ? w.sending : w.sendCode}
      </KeyButton>
    );
  else if (step === "code")
    button = (
      <KeyButton
        disabled={busy}
        onClick={() => {
          if (code.length !== 6) return;
          retyped.current = true;
          check(code);
        }}
      >
        {w.validate}
      </KeyButton>
    );
  else if (step === "shortcut") button = <KeyButton disabled={busy} onClick={() => move(1)}>{w.next}</KeyButton>;
  else if (step === "site") button = <KeyButton disabled={busy} onClick={finish}>{w.finish}</KeyButton>;

  const k = uiCatalog.bar.keys;
  const hints: Hint[] = [];
  if (step === "email") hints.push({ keys: "⏎", label: connected ? w.nextHint : w.sendHint });
  if (step === "code") hints.push({ keys: "⏎", label: w.validateHint });
  if (step === "shortcut") hints.push({ keys: "⏎", label: w.nextHint });
  if (step === "job") hints.push({ keys: "↑↓", label: w.choose }, { keys: "⏎", label: w.validateHint });
  if (step === "site") hints.push({ keys: "⏎", label: w.finishHint });
  if (index > 0) hints.push({ keys: `${k.shift} Tab`, label: uiCatalog.bar.hints.back, onClick: () => move(-1) });
  if (step === "job" || step === "site") hints.push({ keys: k.esc, label: uiCatalog.bar.hints.skip, onClick: () => move(1) });

  return (
    <BarCard
      opening={0}
      onClick={focusStep}
      top={top}
      row={
        <>
          <BarBrandKey />
          {inputEl}
          {button}
        </>
      }
      footer={
        <>
          <HintRow hints={hints} />
          <LocalAiProgress />
        </>
      }
    />
  );
}
