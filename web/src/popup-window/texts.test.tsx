// Every text the bar shows comes from the catalog: with each French leaf wrapped in ⟦…⟧, what is
// left outside the marks is fixture data, digits, punctuation and key glyphs.
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitEvent, installBridge, postToChannel } from "../test-bridge";

vi.mock("../i18n", async (original) => {
  const real = await original<typeof import("../i18n")>();
  const wrap = (v: unknown): unknown => {
    if (typeof v === "string") return `⟦${v}⟧`;
    if (typeof v === "function") return (...a: unknown[]) => `⟦${(v as (...x: unknown[]) => string)(...a)}⟧`;
    if (Array.isArray(v)) return v.map(wrap);
    if (v && typeof v === "object") return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, wrap(x)]));
    return v;
  };
  return { ...real, uiCatalog: wrap(real.uiCatalog) };
});

const { BarPage } = await import(".");

const FIXTURES = ["Corriger", "Rédiger", "remercie", "remerci", "vous", "je", "Ajouter", "lundi"];
const ALLOWED = /^[\s\d·…«»:;,.()+\-–—↑↓⏎⌫✓›▭/%]*$/;
const KEYS = ["Tab", "S", "C", "O", "V", "Z", "Alt", "K"];

function leftovers(root: HTMLElement): string[] {
  const out: string[] = [];
  const check = (text: string) => {
    let rest = text.replace(/⟦[^⟧]*⟧/g, "");
    for (const f of FIXTURES) rest = rest.split(f).join("");
    for (const k of KEYS) rest = rest.replace(new RegExp(`\\b${k}\\b`, "g"), "");
    if (!ALLOWED.test(rest)) out.push(text);
  };
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) check(n.nodeValue ?? "");
  root.querySelectorAll("[aria-label],[title],[placeholder]").forEach((el) => {
    for (const a of ["aria-label", "title", "placeholder"]) {
      const v = el.getAttribute(a);
      if (v) check(v);
    }
  });
  return out;
}

const skill = (id: string, title: string, extra = {}) => ({
  id,
  title,
  description: "",
  ask: null,
  rules: [],
  choices: [],
  choicesShown: null,
  needsText: true,
  newText: false,
  showDiff: false,
  rememberChoice: false,
  ...extra,
});

beforeEach(() => {
  window.matchMedia = vi.fn().mockReturnValue({ matches: true, addEventListener() {}, removeEventListener() {} });
  installBridge((cmd, args) => {
    if (cmd === "list_skills") return [skill("corriger", "Corriger", { showDiff: true }), skill("rediger", "Rédiger", { needsText: false })];
    if (cmd === "engine_placement") return { kind: "remote", reason: "", localSeconds: null, parts: null, waiting: null };
    if (cmd === "run") postToChannel(args, { type: "delta", text: "je vous remercie" });
    return null;
  }, "popup");
});
afterEach(() => cleanup());

const summon = (text: string | null) =>
  act(() =>
    emitEvent("lumova-summon", { text, html: null, canInsert: true, guided: false, app: null, entry: null, inFileManager: false, origin: null }),
  );

describe("no text outside the catalog", () => {
  it("pick, result, toasts and dictation", async () => {
    const { container, getByTestId, queryByTestId } = render(<BarPage />);
    await summon("je vous remerci");
    await waitFor(() => getByTestId("skill-list"));
    expect(leftovers(container)).toEqual([]);
    await act(() => void getByTestId("bar-input").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await waitFor(() => getByTestId("result-diff"));
    expect(leftovers(container)).toEqual([]);
    await summon(null);
    await waitFor(() => expect(queryByTestId("skill-list")).toBeNull());
    expect(leftovers(container)).toEqual([]);
    await act(() => emitEvent("lumova-toast", { hours: 3, nextHours: 5, sinceMs: 0 }));
    expect(leftovers(container)).toEqual([]);
    await act(() => emitEvent("lumova-follow", { id: "agenda", short: "Ajouter", label: "Ajouter · lundi", reminder: false, text: "" }));
    expect(leftovers(container)).toEqual([]);
    await act(() => emitEvent("lumova-update", { version: "1.2.3", percent: 40, restarting: true }));
    await act(() => emitEvent("lumova-dictation", { type: "start", holding: false, app: null }));
    expect(leftovers(container)).toEqual([]);
  });
});
