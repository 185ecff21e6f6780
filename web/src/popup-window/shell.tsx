// The card every bar-like view uses, its size report, its entrance, shake and exit, and the
// small pieces of the bar row and footer.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { CornerDownLeft, Settings as Gear } from "lucide-react";
import { listen } from "../bridge";
import { uiCatalog } from "../i18n";
import { formatAccelerator } from "../kit/accelerators";
import { getSettings, hidePopup, ignore, openMain, resizeBar } from "../kit/commands";
import { SETTINGS_CHANGED } from "../kit/events";
import { BrandKey, KeyCap } from "../kit/keys";
import { prefersReducedMotion } from "../kit/motion";
import { useMounted, useOnce } from "../skills/once";

export const EXIT_MS = 160;
export const PRESS_MS = 120;

// Shared by every card of the page: the last opening seen and the pending exit.
let lastOpening = 0;
let pendingExit: { opening: number; done: Promise<void> } | null = null;
let openingSeq = 0;
// Bumped the moment the core shows something new, before React draws it: an exit whose
// animation ends in that gap would otherwise hide what was just shown.
let shownSeq = 0;

function card(): HTMLElement | null {
  return document.querySelector<HTMLElement>(".cadre > .verre");
}

function restartClass(el: HTMLElement, name: string): void {
  el.classList.remove(name);
  void el.offsetWidth;
  el.classList.add(name);
}

export function resetBarAnimationsForTests(): void {
  lastOpening = 0;
  pendingExit = null;
  openingSeq = 0;
  shownSeq = 0;
}

// Called by the page's handlers of the events with which the core shows the window.
export function cancelPendingExit(): void {
  shownSeq++;
  pendingExit = null;
}

// Plays the exit animation, then asks the core to hide the window. A wait that a newer opening
// forgot sends nothing: the bar it belonged to is gone.
export function exitBar(): Promise<void> {
  const el = card();
  if (!el || prefersReducedMotion()) {
    ignore(hidePopup());
    return Promise.resolve();
  }
  const seq = openingSeq;
  const shown = shownSeq;
  if (!pendingExit || pendingExit.opening !== seq) {
    el.classList.remove("barre-entre", "barre-tremble");
    el.classList.add("barre-sort");
    const done = new Promise<void>((resolve) => window.setTimeout(resolve, EXIT_MS)).then(() => {
      if (seq !== openingSeq || shown !== shownSeq) return;
      ignore(hidePopup());
    });
    pendingExit = { opening: seq, done };
  }
  return pendingExit.done;
}

// The exit animation alone, for views that let the core hide the window.
export function playExit(): Promise<void> {
  const el = card();
  if (!el || prefersReducedMotion()) return Promise.resolve();
  el.classList.remove("barre-entre", "barre-tremble");
  el.classList.add("barre-sort");
  return new Promise((resolve) => window.setTimeout(resolve, EXIT_MS));
}

export function shakeBar(): void {
  const el = card();
  if (!el || pendingExit?.opening === openingSeq || prefersReducedMotion()) return;
  restartClass(el, "barre-tremble");
}

export function pressDelay(action: () => void): void {
  if (prefersReducedMotion()) action();
  else window.setTimeout(action, PRESS_MS);
}

export function useShortcutLabel(): string {
  const [shortcut, setShortcut] = useState("Alt+K");
  const once = useOnce();
  const mounted = useMounted();
  useEffect(() => {
    let listening = true;
    const read = () =>
      getSettings().then(
        (s) => mounted.current && typeof s?.shortcut === "string" && setShortcut(s.shortcut),
        () => undefined,
      );
    once("get_settings", [], read);
    const off = listen(SETTINGS_CHANGED, () => listening && read());
    return () => {
      listening = false;
      void off.then((u) => u());
    };
  }, [once, mounted]);
  return formatAccelerator(shortcut).split("+").join(" + ");
}

// The mounted card's report, sent again on demand (a page shows one card at a time).
const reporters = new Set<() => void>();

// The core sized the window for a mode's card, not the drawn one: without a compositor the window
// is the card itself, so it needs the drawn card's height again, even unchanged.
export function reportCardAgain(): void {
  for (const again of reporters) again();
}

function opaqueWindow(): boolean {
  return document.documentElement.dataset.opaque === "true";
}

// Reports the card's height to the core, once per height. `whenOpaque`: only while the window is
// the card alone (a toast's see-through window keeps its mode's size, so its reports would only
// move the dictation's next opening height).
export function useCardReport(ref: { current: HTMLElement | null }, whenOpaque = false): void {
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let frame = 0;
    let last: number | null = null;
    let box: ResizeObserverSize | undefined;
    const send = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        if (whenOpaque && !opaqueWindow()) return;
        const height = Math.ceil(box ? box.blockSize : el.offsetHeight);
        if (height === last) return;
        last = height;
        ignore(resizeBar(height));
      });
    };
    // The layout's border box, which the window must fit. The drawn box moves with the entrance's
    // translation, whose fractions put its height a hair over a whole pixel (214.00003 read as
    // 215); the content box alone would miss a change of the card's own border or padding.
    const observer = new ResizeObserver((entries) => {
      box = entries.at(-1)?.borderBoxSize?.[0];
      send();
    });
    observer.observe(el, { box: "border-box" });
    const again = () => {
      last = null;
      send();
    };
    reporters.add(again);
    return () => {
      reporters.delete(again);
      observer.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [ref, whenOpaque]);
}

export function BarCard(props: {
  top?: ReactNode;
  row: ReactNode;
  footer?: ReactNode;
  onClick?: () => void;
  opening: number;
}) {
  const ref = useRef<HTMLDivElement | null>(null);
  useCardReport(ref);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || props.opening === 0 || props.opening === lastOpening) return;
    lastOpening = props.opening;
    openingSeq++;
    pendingExit = null;
    el.classList.remove("barre-sort", "barre-tremble");
    restartClass(el, "barre-entre");
  }, [props.opening]);

  const onMouseUp = (e: React.MouseEvent) => {
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed && selection.toString() !== "") return;
    if ((e.target as HTMLElement).closest("textarea")) return;
    props.onClick?.();
  };

  return (
    <div className="cadre flex h-full flex-col justify-end">
      <div ref={ref} className="verre shrink-0 overflow-hidden" data-testid="bar" onMouseUp={onMouseUp}>
        {props.top && <div className="px-3 pt-3 pb-2">{props.top}</div>}
        <div className={`flex min-h-12 items-center gap-2.5 px-3 py-2 ${props.top ? "border-t border-filet/60" : ""}`}>
          {props.row}
        </div>
        {props.footer !== undefined && (
          <div className="flex h-8 items-center justify-between gap-3 bg-alterne/60 px-3 text-xs text-gris">{props.footer}</div>
        )}
      </div>
    </div>
  );
}

const keepFocus = (e: React.MouseEvent) => e.preventDefault();

export function BarBrandKey() {
  const label = useShortcutLabel();
  return (
    <button
      type="button"
      className="shrink-0"
      data-testid="brand"
      title={uiCatalog.bar.card.dashboardTitle(label)}
      aria-label={uiCatalog.bar.card.dashboardAria}
      onMouseDown={keepFocus}
      onClick={() => ignore(openMain())}
    >
      <BrandKey size={24} />
    </button>
  );
}

export function GearButton() {
  return (
    <button
      type="button"
      tabIndex={-1}
      className="text-gris"
      data-testid="gear"
      title={uiCatalog.bar.card.settings}
      aria-label={uiCatalog.bar.card.settings}
      onMouseDown={keepFocus}
      onClick={() => ignore(openMain())}
    >
      <Gear size={14} />
    </button>
  );
}

export function EnterGlyph() {
  return <CornerDownLeft size={11} role="img" aria-label={uiCatalog.bar.keys.enter} />;
}

export function KeyHint(props: { keys: string; label: string; onClick?: () => void }) {
  const caps = props.keys.split(" ").map((k, i) => (
    <KeyCap key={i} size="sm">
      {k === "⏎" ? <EnterGlyph /> : k}
    </KeyCap>
  ));
  if (props.onClick)
    return (
      <button type="button" tabIndex={-1} onMouseDown={keepFocus} onClick={props.onClick} className="inline-flex items-center gap-1 whitespace-nowrap">
        {caps}
        <span>{props.label}</span>
      </button>
    );
  return (
    <span className="inline-flex items-center gap-1 whitespace-nowrap">
      {caps}
      <span>{props.label}</span>
    </span>
  );
}

export interface Hint {
  keys: string;
  label: string;
  onClick?: () => void;
}

// Which of a row's items fit whole within its width: the first that overflows and every one after
// it are hidden (a half-drawn hint would read as a different key or word).
export function fittingItems(rowWidth: number, items: { left: number; width: number }[]): boolean[] {
  let fits = true;
  return items.map((item) => (fits = fits && item.left + item.width <= rowWidth + 0.5));
}

export function HintRow({ hints }: { hints: Hint[] }) {
  const ref = useRef<HTMLSpanElement | null>(null);
  useLayoutEffect(() => {
    const row = ref.current;
    if (!row) return;
    // Hidden items keep their place, so hiding never changes a width the observer watches.
    const fit = () => {
      const box = row.getBoundingClientRect();
      const items = [...row.children] as HTMLElement[];
      const shown = fittingItems(
        box.width,
        items.map((el) => {
          const r = el.getBoundingClientRect();
          return { left: r.left - box.left, width: r.width };
        }),
      );
      items.forEach((el, i) => (el.style.visibility = shown[i] ? "" : "hidden"));
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    // The row, and each hint (a font arriving widens them without widening the row).
    const observer = new ResizeObserver(fit);
    observer.observe(row);
    for (const el of row.children) observer.observe(el);
    return () => observer.disconnect();
  });
  return (
    // The padding keeps the keys' drawn depth inside the row, which clips.
    <span ref={ref} className="flex min-w-0 items-center gap-3.5 overflow-hidden py-1" data-testid="hints">
      {hints.map((h, i) => (
        <KeyHint key={i} {...h} />
      ))}
    </span>
  );
}
