// The floating bar's page: listens to the core, chooses the one view the window shows.
import { useEffect, useLayoutEffect, useReducer, useRef, useState } from "react";
import { listen, SHELL_EVENTS, type UnlistenFn } from "../bridge";
import { barDrawn, barGlass, followAccept, followDismiss, guideStep, ignore, popupReady, updateStatus, welcomeShown } from "../kit/commands";
import {
  LUMOVA_BRAVO,
  LUMOVA_COPIED,
  LUMOVA_DICTATION,
  LUMOVA_DRAW,
  LUMOVA_FOLLOW,
  LUMOVA_FOLLOW_ACCEPT,
  LUMOVA_GLASS,
  LUMOVA_GUIDE,
  LUMOVA_LOCAL_READY,
  LUMOVA_OPAQUE,
  LUMOVA_SUMMON,
  LUMOVA_TOAST,
  LUMOVA_UPDATE,
  LUMOVA_WELCOME,
} from "../kit/events";
import type { Follow, TypedKey, UpdateStatus, UsageSummary } from "../records";
import { textFromHtml, useMounted, useOnce } from "../skills";
import { dictationReducer, initialDictation } from "./dictation";
import { DictationPanel } from "./DictationPanel";
import { recordSuggestion } from "./habits";
import type { SummonRecord } from "./options";
import { keyToReplay, payloadObject, type TypedKeyEvent } from "./results";
import { installCardTips } from "./cardTips";
import { cancelPendingExit, reportCardAgain } from "./shell";
import { SummonBar } from "./SummonBar";
import { BravoToast, CopiedToast, FOLLOW_MODIFIERS, FollowToast, GuideCard, MilestoneToast, ReadyToast, UpdateToast } from "./Toasts";
import { WelcomeFlow } from "./WelcomeFlow";
import "./bar.css";

export const READY_REPEAT_MS = 300;

type Overlay =
  | { kind: "guide"; step: string }
  | { kind: "welcome" }
  | { kind: "ready" }
  | { kind: "follow"; follow: Follow }
  | { kind: "bravo" }
  | { kind: "update"; status: UpdateStatus }
  | { kind: "copied" }
  // Keys typed on a dismissed follow-up are being handed on: nothing is drawn meanwhile.
  | { kind: "handing" }
  | null;

export function glassFor(value: unknown): "none" | "windows" | "macos" {
  if (value !== true) return "none";
  return /Windows/.test(navigator.userAgent) ? "windows" : "macos";
}

function summonRecord(raw: Partial<SummonRecord>): SummonRecord {
  const text = typeof raw.text === "string" ? raw.text : null;
  const html = typeof raw.html === "string" ? raw.html : null;
  return {
    text: textFromHtml(html, text),
    html,
    canInsert: raw.canInsert === true,
    missingPermission: null,
    guided: raw.guided === true,
    app: typeof raw.app === "string" ? raw.app : null,
    entry: raw.entry && typeof raw.entry === "object" && Array.isArray(raw.entry.files) ? raw.entry : null,
    inFileManager: raw.inFileManager === true,
    origin: raw.origin && typeof raw.origin === "object" && typeof raw.origin.kind === "string" ? raw.origin : null,
  };
}

const validUpdate = (s: unknown): s is UpdateStatus =>
  !!s && typeof (s as UpdateStatus).version === "string";

export function BarPage() {
  const [record, setRecord] = useState<SummonRecord | null>(null);
  const [opening, setOpening] = useState(0);
  const [dictating, setDictating] = useState(false);
  const [dictation, fold] = useReducer(dictationReducer, undefined, initialDictation);
  const [milestone, setMilestone] = useState<UsageSummary | null>(null);
  const [overlay, setOverlay] = useState<Overlay>(null);
  const happened = useRef(false);
  // The core lets the window be seen for a view only once the page has painted it: seen at once,
  // the window would bring up the picture of the card it held before. Asked while hidden, the
  // page paints once the core has mapped the window unseen.
  const [drawAsk, setDrawAsk] = useState<number | null>(null);
  useLayoutEffect(() => {
    if (drawAsk === null) return;
    const ask = drawAsk;
    let frame = 0;
    const painted = () => {
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(() => ignore(barDrawn(ask)));
      });
    };
    const onVisible = () => {
      if (document.visibilityState === "hidden") return;
      document.removeEventListener("visibilitychange", onVisible);
      painted();
    };
    if (document.visibilityState === "hidden") document.addEventListener("visibilitychange", onVisible);
    else painted();
    return () => {
      document.removeEventListener("visibilitychange", onVisible);
      cancelAnimationFrame(frame);
    };
  }, [drawAsk]);

  useLayoutEffect(() => {
    document.documentElement.classList.add("popup");
    document.documentElement.dataset.glass = "none";
  }, []);
  useEffect(() => installCardTips(), []);

  // Once a follow-up was dismissed by typing, the keys that still reach this window are handed
  // on, each once and in order, never to the bar: also those the page reads after the window
  // lost the focus, which were typed before. The window gaining the focus again ends it.
  const handingOn = useRef(false);
  const handOn = useRef((e: TypedKeyEvent) => {
    if (!handingOn.current) return;
    const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
    const key: TypedKey | null = e.key === "Enter" && plain ? { type: "enter" } : keyToReplay(e);
    if (key) ignore(followDismiss(key));
  });
  // From a follow-up's arrival until its toast listens, the keys are kept for the toast: the
  // window may already have the focus while the toast is being drawn, and a key typed then would
  // reach no one.
  const earlyKeys = useRef<TypedKeyEvent[] | null>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (FOLLOW_MODIFIERS.has(e.key)) return;
      if (earlyKeys.current) {
        e.preventDefault();
        e.stopImmediatePropagation();
        earlyKeys.current.push({ key: e.key, ctrlKey: e.ctrlKey, metaKey: e.metaKey, altKey: e.altKey });
        return;
      }
      if (!handingOn.current) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      handOn.current(e);
    };
    window.addEventListener("keydown", onKey, true);
    const offFocus = listen<boolean>(SHELL_EVENTS.focus, (e) => {
      if (e.payload !== true || !handingOn.current) return;
      handingOn.current = false;
      setOverlay((o) => (o?.kind === "handing" ? null : o));
    });
    return () => {
      window.removeEventListener("keydown", onKey, true);
      void offFocus.then((u) => u());
    };
  }, []);

  const once = useOnce();
  const mounted = useMounted();
  useEffect(() => {
    // Listeners belong to this run of the effect; a removed one that still fires does nothing.
    let listening = true;
    const offs: Promise<UnlistenFn>[] = [];
    const on = <T,>(event: string, handler: (payload: T) => void) =>
      offs.push(listen<T>(event, (e) => listening && handler(e.payload)));
    // Something is shown again: the keys are the bar's own from now on.
    const shown = () => {
      handingOn.current = false;
      earlyKeys.current = null;
      cancelPendingExit();
    };
    const applyUpdate = (status: unknown) => {
      const s = payloadObject<UpdateStatus>(status);
      if (!validUpdate(s)) return;
      if (s.restarting || !happened.current) setOverlay({ kind: "update", status: s });
    };

    // Asked once per page even when strict mode mounts it twice; replies land in the live mount.
    once("bar_glass", [], () =>
      barGlass().then(
        (g) => mounted.current && (document.documentElement.dataset.glass = glassFor(g)),
        () => undefined,
      ),
    );
    on<unknown>(LUMOVA_GLASS, (g) => (document.documentElement.dataset.glass = glassFor(g)));
    // Without a compositing manager the window is the card alone: no margin around it. The core
    // tells it at every show, so a page loaded again learns it before it is seen.
    on<unknown>(LUMOVA_OPAQUE, (o) => {
      document.documentElement.dataset.opaque = String(o === true);
      // The window was sized for the mode's card: it is the drawn card only once told its height.
      if (o === true) reportCardAgain();
    });
    const guide = once("guide_step", [], () =>
      guideStep().then(
        (step) => mounted.current && typeof step === "string" && step && setOverlay({ kind: "guide", step }),
        () => undefined,
      ),
    );
    on<unknown>(LUMOVA_GUIDE, (step) => {
      if (typeof step !== "string") return;
      handingOn.current = false;
      setOverlay({ kind: "guide", step });
    });
    const welcome = once("welcome_shown", [], () =>
      welcomeShown().then(
        (shown) => mounted.current && shown === true && setOverlay({ kind: "welcome" }),
        () => undefined,
      ),
    );
    // Sent on the second frame and once more later: the core may show the bar before it drew.
    // A hidden window draws no frame, and the core keeps the bar hidden until it hears from the
    // page: there the page says it at once rather than leave a first summon to the core's 3 s wait.
    once("popup_ready", [], () =>
      Promise.allSettled([guide, welcome]).then(() => {
        if (!mounted.current) return;
        const ready = () => {
          ignore(popupReady());
          window.setTimeout(() => ignore(popupReady()), READY_REPEAT_MS);
        };
        if (document.visibilityState === "hidden") window.setTimeout(ready, 0);
        else requestAnimationFrame(() => requestAnimationFrame(ready));
      }),
    );
    on<unknown>(LUMOVA_WELCOME, () => {
      shown();
      setOverlay({ kind: "welcome" });
    });
    on<unknown>(LUMOVA_FOLLOW, (p) => {
      const follow = payloadObject<Follow>(p);
      if (!follow) return;
      shown();
      earlyKeys.current = [];
      setDictating(false);
      setMilestone(null);
      setOverlay({ kind: "follow", follow });
    });
    on<unknown>(LUMOVA_FOLLOW_ACCEPT, (p) => {
      const f = payloadObject<Follow>(p);
      if (!f) return;
      shown();
      setOverlay(null);
      setOpening((n) => n + 1);
      setRecord({
        text: typeof f.text === "string" ? f.text : null,
        html: null,
        canInsert: false,
        missingPermission: null,
        guided: false,
        app: null,
        entry: null,
        inFileManager: false,
        origin: null,
        follow: { reminder: f.reminder === true },
      });
    });
    on<unknown>(LUMOVA_LOCAL_READY, () => {
      shown();
      setMilestone(null);
      setOverlay({ kind: "ready" });
    });
    on<unknown>(LUMOVA_BRAVO, () => {
      shown();
      setOverlay({ kind: "bravo" });
    });
    on<unknown>(LUMOVA_UPDATE, applyUpdate);
    // Rendered with the views of the events before it, so its answer follows their drawing.
    on<unknown>(LUMOVA_DRAW, (n) => typeof n === "number" && setDrawAsk(n));
    on<unknown>(LUMOVA_COPIED, () => {
      shown();
      setDictating(false);
      setMilestone(null);
      setOverlay({ kind: "copied" });
    });
    on<unknown>(LUMOVA_SUMMON, (p) => {
      const raw = payloadObject<Partial<SummonRecord>>(p);
      if (!raw) return;
      shown();
      happened.current = true;
      setDictating(false);
      setMilestone(null);
      setOverlay(null);
      setOpening((n) => n + 1);
      setRecord(summonRecord(raw));
    });
    on<unknown>(LUMOVA_DICTATION, (p) => {
      const event = payloadObject<{ type?: unknown }>(p);
      if (!event) return;
      if (event.type === "start") {
        shown();
        happened.current = true;
        setOpening((n) => n + 1);
        setDictating(true);
        setMilestone(null);
        setOverlay(null);
      }
      fold(event);
    });
    on<unknown>(LUMOVA_TOAST, (p) => {
      const s = payloadObject<UsageSummary>(p);
      if (!s || typeof s.hours !== "number") return;
      shown();
      setOverlay(null);
      setMilestone(s);
    });
    once("update_status", [], () =>
      updateStatus().then(
        (s) => mounted.current && s && applyUpdate(s),
        () => undefined,
      ),
    );
    return () => {
      listening = false;
      for (const off of offs) void off.then((u) => u());
    };
  }, [once, mounted]);

  if (overlay?.kind === "guide") return <GuideCard step={overlay.step} />;
  if (overlay?.kind === "welcome") return <WelcomeFlow onLeave={() => setOverlay(null)} />;
  if (overlay?.kind === "ready") return <ReadyToast />;
  if (overlay?.kind === "follow") {
    const follow = overlay.follow;
    return (
      <FollowToast
        key={JSON.stringify(follow)}
        follow={follow}
        takeEarlyKeys={() => {
          const keys = earlyKeys.current ?? [];
          earlyKeys.current = null;
          return keys;
        }}
        handOn={(e) => handOn.current(e)}
        onAccept={() => {
          recordSuggestion(follow.id, "apres", "prise");
          ignore(followAccept(follow));
        }}
        onDismiss={(key: TypedKey | null) => {
          recordSuggestion(follow.id, "apres", "ignoree");
          handingOn.current = key !== null;
          setOverlay(key ? { kind: "handing" } : null);
          ignore(followDismiss(key));
        }}
      />
    );
  }
  if (overlay?.kind === "handing") return null;
  if (overlay?.kind === "bravo") return <BravoToast />;
  if (overlay?.kind === "copied") return <CopiedToast />;
  if (overlay?.kind === "update") return <UpdateToast status={overlay.status} />;
  if (milestone) return <MilestoneToast summary={milestone} />;
  if (dictating)
    return (
      <DictationPanel
        state={dictation}
        opening={opening}
        onHandOff={(text, handOff) => {
          setDictating(false);
          setRecord({
            text,
            html: null,
            canInsert: true,
            missingPermission: null,
            guided: false,
            app: dictation.app,
            entry: null,
            inFileManager: false,
            origin: null,
            handOff,
          });
        }}
      />
    );
  if (record) return <SummonBar key={opening} record={record} opening={opening} />;
  return null;
}

export default BarPage;
