import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitEvent, installBridge, postToChannel, type Call } from "../test-bridge";
import { BarPage } from ".";
import { resetBarAnimationsForTests } from "./shell";
import { TOAST_MS } from "./Toasts";
import { SETTINGS, skill, summonPayload } from "./barFixture";

const SKILLS = [
  skill("corriger", "Corriger", { showDiff: true }),
  skill("reformuler", "Reformuler"),
  skill("rediger", "Rédiger", { needsText: false, newText: true }),
];

type Answer = (cmd: string, args: Record<string, unknown>) => unknown;
let calls: Call[];
let clipboard = "";

function mount(extra: Answer = () => undefined) {
  calls = installBridge((cmd, args) => {
    const own = extra(cmd, args);
    if (own !== undefined) return own;
    switch (cmd) {
      case "list_skills":
        return SKILLS;
      case "get_settings":
        return SETTINGS;
      case "engine_placement":
        return { kind: "remote", reason: "", localSeconds: null, parts: null, waiting: null };
      case "engine_status":
        return { state: "ready" };
      case "plugin:clipboard-manager|write_text":
        clipboard = String(args.text);
        return null;
      case "plugin:clipboard-manager|read_text":
        return clipboard;
      default:
        return null;
    }
  }, "popup");
  return render(<BarPage />);
}

const summon = (text: string | null, extra: Record<string, unknown> = {}) =>
  act(() => emitEvent("lumova-summon", summonPayload(text, extra)));
const input = () => screen.getByTestId("bar-input") as HTMLTextAreaElement;
const key = (k: string, mods: Record<string, boolean> = {}) => act(() => void fireEvent.keyDown(input(), { key: k, ...mods }));
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);

beforeEach(() => {
  resetBarAnimationsForTests();
  clipboard = "";
  // The code boxes look up the element under a point, which jsdom lacks.
  document.elementFromPoint = () => null;
  // Reduced motion: no waits for animations, actions at once.
  window.matchMedia = vi.fn().mockReturnValue({ matches: true, addEventListener() {}, removeEventListener() {} });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  window.localStorage.clear();
});

describe("bar page", () => {
  it("sends popup_ready twice even when guide_step fails", async () => {
    mount((cmd) => {
      if (cmd === "guide_step") throw new Error("non");
      return undefined;
    });
    await waitFor(() => expect(sent("popup_ready")).toHaveLength(2), { timeout: 2000 });
  });

  it("an opaque window, as each show and change tells it, drops the card's margin", async () => {
    mount();
    const root = document.documentElement;
    await waitFor(() => expect(sent("popup_ready").length).toBeGreaterThan(0));
    expect(root.dataset.opaque).toBeUndefined();
    act(() => emitEvent("lumova-opaque", true));
    expect(root.dataset.opaque).toBe("true");
    act(() => emitEvent("lumova-opaque", false));
    expect(root.dataset.opaque).toBe("false");
    act(() => emitEvent("lumova-opaque", true));
    expect(root.dataset.opaque).toBe("true");
    delete root.dataset.opaque;
  });

  it("reports a toast's card only while the window is the card, and the shown card again at each opaque show", async () => {
    // Every card observed measures 64 px; frames run at once.
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly cb: ResizeObserverCallback) {}
        observe() {
          this.cb([{ borderBoxSize: [{ blockSize: 63.6, inlineSize: 440 }] } as unknown as ResizeObserverEntry], this as unknown as ResizeObserver);
        }
        disconnect() {}
      },
    );
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => (f(0), 1));
    try {
      mount();
      const root = document.documentElement;
      await waitFor(() => expect(sent("popup_ready").length).toBeGreaterThan(0));
      await act(() => emitEvent("lumova-toast", { hours: 3, nextHours: 5, sinceMs: 0 }));
      expect(screen.getByTestId("toast")).toBeTruthy();
      // A see-through window keeps the toast mode's size: nothing to report.
      expect(sent("resize_bar")).toHaveLength(0);
      act(() => emitEvent("lumova-opaque", true));
      expect(sent("resize_bar").map((c) => c.args)).toEqual([{ height: 64 }]);
      // Each show tells it again, and the window was sized for the mode: the same height again.
      act(() => emitEvent("lumova-opaque", true));
      act(() => emitEvent("lumova-opaque", false));
      expect(sent("resize_bar")).toHaveLength(2);
      await summon(null);
      expect(sent("resize_bar")).toHaveLength(3);
      delete root.dataset.opaque;
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("corrects, shows the diff, inserts once on two Enters", async () => {
    mount((cmd, args) => {
      if (cmd !== "run") return undefined;
      postToChannel(args, { type: "engine", kind: "remote" }, { type: "delta", text: "je vous " }, { type: "delta", text: "remercie" });
      return null;
    });
    await summon("je vous remerci");
    await waitFor(() => expect(screen.getByTestId("skill-list")).toBeTruthy());
    expect(screen.getByTestId("chip").textContent).toBe("3 mots");
    await key("Enter");
    await waitFor(() => expect(screen.getByTestId("result-caption").textContent).toBe("1 correction"));
    const run = sent("run")[0].args.request as Record<string, unknown>;
    expect(run).toMatchObject({ skill: "corriger", text: "je vous remerci", position: 1, entry: false });
    expect(screen.getByTitle("Avant : remerci").textContent).toBe("remercie");
    await key("Enter");
    await key("Enter");
    await waitFor(() => expect(sent("insert_result")).toHaveLength(1));
    expect(sent("insert_result")[0].args).toEqual({ text: "je vous remercie", keepInClipboard: false, follow: null });
    expect(sent("follow_suggestion")[0].args).toEqual({ source: "je vous remerci", result: "je vous remercie" });
  });

  it("a free request, a refinement and its undo", async () => {
    let n = 0;
    mount((cmd, args) => {
      if (cmd !== "run") return undefined;
      n++;
      postToChannel(args, { type: "delta", text: n === 1 ? "Bonjour Paul" : "Salut Paul" });
      return null;
    });
    await summon(null);
    fireEvent.change(input(), { target: { value: "un mot pour Paul" } });
    await key("Enter");
    await waitFor(() => expect(screen.getByTestId("result-text").textContent).toBe("Bonjour Paul"));
    expect(sent("run")[0].args.request).toMatchObject({ skill: null, consigne: "un mot pour Paul" });
    fireEvent.change(input(), { target: { value: "tutoie-le" } });
    await key("Enter");
    await waitFor(() => expect(screen.getByTestId("result-text").textContent).toBe("Salut Paul"));
    expect(sent("run")[1].args.request).toMatchObject({
      history: [
        { role: "assistant", content: "Bonjour Paul" },
        { role: "user", content: "tutoie-le" },
      ],
      position: null,
    });
    await act(() => void fireEvent.click(screen.getByText("revenir à la Version 1")));
    expect(screen.getByTestId("result-text").textContent).toBe("Bonjour Paul");
  });

  it("Ctrl+C copies without closing and tracks the copy", async () => {
    mount((cmd, args) => {
      if (cmd !== "run") return undefined;
      postToChannel(args, { type: "delta", text: "Texte au propre" });
      return null;
    });
    await summon("texte");
    await key("2");
    await waitFor(() => expect(screen.getByTestId("result-text").textContent).toBe("Texte au propre"));
    await key("c", { ctrlKey: true });
    await waitFor(() => expect(screen.getByTestId("footer-status").textContent).toBe("Copié."));
    expect(clipboard).toBe("Texte au propre");
    expect(sent("track_copy")).toHaveLength(1);
    expect(sent("hide_popup")).toHaveLength(0);
  });

  it("a refused clipboard write shows the text and tracks nothing", async () => {
    mount((cmd, args) => {
      if (cmd === "plugin:clipboard-manager|write_text") throw new Error("refusé");
      if (cmd !== "run") return undefined;
      postToChannel(args, { type: "delta", text: "Le résultat" });
      return null;
    });
    await summon("texte");
    await key("2");
    await waitFor(() => screen.getByTestId("result-text"));
    await key("c", { ctrlKey: true });
    await waitFor(() => expect(screen.getByTestId("footer-status").textContent).toBe("Le résultat"));
    expect(sent("track_copy")).toHaveLength(0);
  });

  it("a run needing an account opens the account panel", async () => {
    mount((cmd) => {
      if (cmd === "run") throw new Error("[account_required] Connecte-toi d'abord.");
      return undefined;
    });
    await summon("texte");
    await key("Enter");
    await waitFor(() => screen.getByText("Crée ton compte pour continuer"));
    await key("Enter");
    expect(sent("open_welcome")).toHaveLength(1);
  });

  it("a milestone toast replaces the bar; the next summon brings a fresh one", async () => {
    mount();
    await summon("texte");
    await waitFor(() => screen.getByTestId("skill-list"));
    await act(() => emitEvent("lumova-toast", JSON.stringify({ hours: 2, nextHours: null, sinceMs: 0 })));
    expect(screen.getByTestId("toast").textContent).toContain("2 heures gagnées avec lumova !");
    await summon("autre texte ici");
    await waitFor(() => expect(screen.getByTestId("chip").textContent).toBe("3 mots"));
  });

  it("a new summary restarts the milestone toast's time bar and its 5 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    mount();
    const summary = { hours: 2, nextHours: 5, sinceMs: 0 };
    await act(() => emitEvent("lumova-toast", summary));
    const first = screen.getByTestId("toast-time");
    await act(() => vi.advanceTimersByTime(TOAST_MS - 1000));
    await act(() => emitEvent("lumova-toast", { ...summary, hours: 5, nextHours: 10 }));
    expect(screen.getByTestId("toast").textContent).toContain("5 heures");
    expect(screen.getByTestId("toast-time")).not.toBe(first);
    await act(() => vi.advanceTimersByTime(TOAST_MS - 1000));
    expect(sent("hide_toast")).toHaveLength(0);
    await act(() => vi.advanceTimersByTime(1000));
    expect(sent("hide_toast")).toHaveLength(1);
  });

  it.each(["America/Los_Angeles", "UTC", "Pacific/Auckland"])("the first day reads as that calendar day in %s", async (zone) => {
    const before = process.env.TZ;
    process.env.TZ = zone;
    try {
      mount();
      // 15 March 2026, as the core stores a first day.
      const day = Date.UTC(2026, 2, 15) / 86_400_000;
      await act(() => emitEvent("lumova-toast", { hours: 2, nextHours: 0, sinceMs: day * 86_400_000 }));
      expect(screen.getByTestId("toast").textContent).toContain("Depuis le 15 mars");
    } finally {
      process.env.TZ = before;
    }
  });

  it("ignores payloads of the wrong shape", async () => {
    mount();
    await act(() => emitEvent("lumova-summon", "pas du json"));
    await act(() => emitEvent("lumova-summon", [1, 2]));
    expect(screen.queryByTestId("bar")).toBeNull();
  });
});

describe("follow-up toast", () => {
  it("a typed letter dismisses it; every later key is handed on in order until the focus comes back", async () => {
    mount();
    await act(() => emitEvent("lumova-follow", { id: "agenda", short: "Ajouter", label: "Ajouter · lundi 3", reminder: false, text: "x" }));
    expect(screen.getByTestId("follow-toast").textContent).toContain("lundi 3");
    await act(() => void fireEvent.keyDown(window, { key: "Shift" }));
    for (const k of ["M", "e", "r", "Shift", "c", "Backspace", "Enter", "i"]) await act(() => void fireEvent.keyDown(window, { key: k }));
    // Keys the page reads after the focus left were typed before: they go too.
    await act(() => emitEvent("shell-focus", false));
    await act(() => void fireEvent.keyDown(window, { key: "s" }));
    await act(() => emitEvent("shell-focus", true));
    await act(() => void fireEvent.keyDown(window, { key: "z" }));
    const text = (t: string) => ({ key: { type: "text", text: t } });
    expect(sent("follow_dismiss").map((c) => c.args)).toEqual([
      text("M"),
      text("e"),
      text("r"),
      text("c"),
      { key: { type: "backspace" } },
      { key: { type: "enter" } },
      text("i"),
      text("s"),
    ]);
    expect(sent("follow_accept")).toHaveLength(0);
    expect(sent("track_suggestion").map((c) => c.args)).toEqual([{ id: "agenda", moment: "apres", issue: "ignoree" }]);
  });
  it("keys handed on never reach the bar below, which stays undrawn; a new summon takes them back", async () => {
    mount();
    await summon("un texte");
    await act(() => emitEvent("lumova-follow", { id: "agenda", short: "Ajouter", label: "Ajouter", reminder: false, text: "x" }));
    await act(() => void fireEvent.keyDown(window, { key: "a" }));
    expect(screen.queryByTestId("bar-input")).toBeNull();
    await act(() => void fireEvent.keyDown(window, { key: "Escape" }));
    await act(() => void fireEvent.keyDown(window, { key: "b" }));
    expect(sent("follow_dismiss").map((c) => c.args)).toEqual([{ key: { type: "text", text: "a" } }, { key: { type: "text", text: "b" } }]);
    expect(sent("hide_popup")).toHaveLength(0);
    await summon("un autre texte");
    await act(() => void fireEvent.keyDown(input(), { key: "c" }));
    expect(sent("follow_dismiss")).toHaveLength(2);
  });
  it.each([
    [[" ", "M", "e"], [" ", "M", "e"], 0],
    [["Enter", "a"], [], 1],
    [["Escape", "a"], [], 0],
  ])("keys typed while the toast is being drawn are its own, in order (%#)", async (typed, handed, accepted) => {
    mount();
    // The window has the focus before the page drew the toast: nothing renders in between.
    emitEvent("lumova-follow", { id: "agenda", short: "Ajouter", label: "Ajouter", reminder: false, text: "x" });
    for (const k of typed) fireEvent.keyDown(window, { key: k });
    await act(async () => undefined);
    expect(screen.queryByTestId("bar-input")).toBeNull();
    const keys = sent("follow_dismiss").flatMap((c) => {
      const key = c.args.key as { text?: string } | null;
      return key ? [key.text] : [];
    });
    expect(keys).toEqual(handed);
    expect(sent("follow_accept")).toHaveLength(accepted);
  });
  it("Escape or the time running out hands nothing on", async () => {
    mount();
    await act(() => emitEvent("lumova-follow", { id: "agenda", short: "Ajouter", label: "Ajouter", reminder: false, text: "x" }));
    await act(() => void fireEvent.keyDown(window, { key: "Escape" }));
    await act(() => void fireEvent.keyDown(window, { key: "a" }));
    expect(sent("follow_dismiss").map((c) => c.args)).toEqual([{ key: null }]);
  });
  it("Enter twice accepts once", async () => {
    mount();
    await act(() => emitEvent("lumova-follow", { id: "agenda", short: "Ajouter", label: "Ajouter", reminder: false, text: "x" }));
    await act(() => void fireEvent.keyDown(window, { key: "Enter" }));
    await act(() => void fireEvent.keyDown(window, { key: "Enter" }));
    expect(sent("follow_accept")).toHaveLength(1);
  });
});

describe("dictation panel", () => {
  it("inserts once when the session ended with insertion asked", async () => {
    mount();
    const d = (e: unknown) => act(() => emitEvent("lumova-dictation", e));
    await d({ type: "start", holding: true, app: null });
    await d({ type: "micOpen" });
    expect(screen.getByTestId("dictation-status").textContent).toBe("Je t'écoute…");
    expect(screen.getByRole("button", { name: "Terminer l'écoute" }).getAttribute("title")).toBe("Terminer l'écoute (Entrée)");
    await d({ type: "delta", segment: 0, text: "bonjour à tous" });
    expect(screen.getByTestId("dictation-text").textContent).toBe("bonjour à tous");
    await d({ type: "stopped", silence: false, insert: true });
    await d({ type: "done", text: "Bonjour à tous.", formatted: true });
    await d({ type: "done", text: "Bonjour à tous.", formatted: true });
    await waitFor(() => expect(sent("insert_result")).toHaveLength(1));
    expect(sent("insert_result")[0].args).toEqual({ text: "Bonjour à tous.", keepInClipboard: true, follow: null });
  });
  it("reviews and hands over to a skill", async () => {
    let runs = 0;
    mount((cmd, args) => {
      if (cmd !== "run") return undefined;
      runs++;
      postToChannel(args, { type: "delta", text: "Message rédigé" });
      return null;
    });
    const d = (e: unknown) => act(() => emitEvent("lumova-dictation", e));
    await d({ type: "start", holding: false, app: "Gedit" });
    await d({ type: "stopped", silence: true, insert: false });
    await d({ type: "done", text: "note pour demain", formatted: true });
    const editor = await screen.findByLabelText("Texte dicté");
    await waitFor(() => screen.getByText(/Rédiger/));
    await act(() => void fireEvent.keyDown(editor, { key: "1" }));
    await waitFor(() => expect(runs).toBe(1));
    expect(sent("run")[0].args.request).toMatchObject({ skill: "rediger", text: "note pour demain", app: "Gedit" });
  });

  it.each([
    [[skill("rediger", "Rédiger", { needsText: false, newText: true })], "1", "1-1"],
    [SKILLS, "1-2", "1-1"],
  ])("numbers the follow-ups' keys by how many there are (%#)", async (skills, keys, never) => {
    mount((cmd) => (cmd === "list_skills" ? skills : undefined));
    const d = (e: unknown) => act(() => emitEvent("lumova-dictation", e));
    await d({ type: "start", holding: false, app: null });
    await d({ type: "stopped", silence: true, insert: false });
    await d({ type: "done", text: "note pour demain", formatted: true });
    const keyCaps = () => [...screen.getByTestId("hints").children].map((h) => h.firstElementChild?.textContent);
    await waitFor(() => expect(keyCaps()).toContain(keys));
    expect(keyCaps()).not.toContain(never);
  });

  it("offers ↑ to edit only while the editor does not hold the focus", async () => {
    mount();
    const d = (e: unknown) => act(() => emitEvent("lumova-dictation", e));
    await d({ type: "start", holding: false, app: null });
    await d({ type: "stopped", silence: true, insert: false });
    await d({ type: "done", text: "note pour demain", formatted: true });
    const editor = await screen.findByLabelText("Texte dicté");
    await waitFor(() => expect(document.activeElement).toBe(editor));
    const hints = () => screen.getByTestId("hints").textContent ?? "";
    await waitFor(() => expect(hints()).not.toContain("modifier"));
    act(() => editor.blur());
    await waitFor(() => expect(hints()).toContain("modifier"));
  });
});

describe("skill list pointer", () => {
  it("keeps its highlight under a still pointer and follows a moving one", async () => {
    mount(() => undefined);
    await summon("je vous remerci");
    const options = await screen.findAllByRole("option");
    expect(options.length).toBeGreaterThan(1);
    fireEvent.mouseEnter(options[1], { screenX: 40, screenY: 500 });
    fireEvent.mouseOver(options[1], { screenX: 40, screenY: 500 });
    fireEvent.mouseMove(options[1], { screenX: 40, screenY: 500 });
    fireEvent.mouseMove(options[1], { screenX: 40, screenY: 500 });
    expect(screen.getAllByRole("option")[0].getAttribute("aria-selected")).toBe("true");
    fireEvent.mouseMove(options[1], { screenX: 42, screenY: 500 });
    await waitFor(() => expect(screen.getAllByRole("option")[1].getAttribute("aria-selected")).toBe("true"));
  });
});

describe("welcome", () => {
  it("sends the code and fills it from the clipboard", async () => {
    clipboard = "ancien 111 111";
    mount((cmd) => (cmd === "welcome_shown" ? true : cmd === "account_verify" ? { email: "a@b.fr" } : undefined));
    const email = await screen.findByLabelText("Ton email");
    fireEvent.change(email, { target: { value: "camille@exemple.fr" } });
    await act(() => void fireEvent.keyDown(email, { key: "Enter" }));
    await waitFor(() => expect(screen.getByTestId("welcome-title").textContent).toBe("Le code reçu par email"));
    expect(sent("account_request_code")[0].args).toEqual({ email: "camille@exemple.fr" });
    expect(sent("account_verify")).toHaveLength(0);
    clipboard = "Ton code : 482-913";
    await waitFor(() => expect(sent("account_verify")).toHaveLength(1), { timeout: 3000 });
    expect(sent("account_verify")[0].args).toEqual({ email: "camille@exemple.fr", code: "482913" });
    await waitFor(() => expect(sent("hide_popup")).toHaveLength(1));
  });

  // The code arrives twice on the page: from the clipboard look and from the boxes' own change
  // event (the code input echoes its value). Whatever their order and the answer's, one check.
  type Trigger = "clipboard" | "input";
  it.each<[Trigger, "before" | "after", "refused" | "accepted"]>([
    ["clipboard", "after", "refused"],
    ["clipboard", "after", "accepted"],
    ["clipboard", "before", "refused"],
    ["clipboard", "before", "accepted"],
    ["input", "after", "refused"],
    ["input", "after", "accepted"],
    ["input", "before", "refused"],
    ["input", "before", "accepted"],
  ])("one copied code is checked once: %s first, the answer %s the other, %s", async (first, answer, outcome) => {
    let settle: (() => void) | null = null;
    mount((cmd) => {
      if (cmd === "welcome_shown") return true;
      if (cmd === "get_settings") return { ...SETTINGS, onboarded: false };
      if (cmd === "account_verify")
        return new Promise((ok, refuse) => {
          settle = () => (outcome === "accepted" ? ok({ email: "a@b.fr" }) : refuse(new Error("Réponse inattendue du serveur.")));
        });
      return undefined;
    });
    const email = await screen.findByLabelText("Ton email");
    fireEvent.change(email, { target: { value: "camille@exemple.fr" } });
    await act(() => void fireEvent.keyDown(email, { key: "Enter" }));
    const boxes = await screen.findByLabelText("Code à 6 chiffres");
    const look = async () => {
      clipboard = "Ton code : 482-913";
      await act(() => emitEvent("shell-focus", true));
    };
    const echo = async () => {
      const input = screen.queryByLabelText("Code à 6 chiffres");
      if (input) await act(() => void fireEvent.change(input, { target: { value: "482913" } }));
    };
    const reply = async () => {
      await waitFor(() => expect(settle).not.toBeNull());
      await act(async () => settle!());
    };
    await waitFor(() => expect(document.activeElement).toBe(boxes), { timeout: 3000 });
    const [one, other] = first === "clipboard" ? [look, echo] : [echo, look];
    await one();
    await waitFor(() => expect(sent("account_verify")).toHaveLength(1));
    if (answer === "before") {
      await reply();
      await other();
    } else {
      await other();
      await reply();
    }
    // Later looks and echoes of the same code change nothing.
    await look();
    await echo();
    await act(() => new Promise((done) => setTimeout(done, 100)));
    expect(sent("account_verify")).toHaveLength(1);
    if (outcome === "accepted") await screen.findByLabelText("Tes raccourcis");
    else expect(screen.getByTestId("welcome-error").textContent).toBe("Réponse inattendue du serveur.");
  });

  it("a refused code typed again in the boxes is checked again", async () => {
    mount((cmd) => {
      if (cmd === "welcome_shown") return true;
      if (cmd === "get_settings") return { ...SETTINGS, onboarded: false };
      if (cmd === "account_verify") return Promise.reject(new Error("Code incorrect."));
      return undefined;
    });
    const email = await screen.findByLabelText("Ton email");
    fireEvent.change(email, { target: { value: "camille@exemple.fr" } });
    await act(() => void fireEvent.keyDown(email, { key: "Enter" }));
    const boxes = await screen.findByLabelText("Code à 6 chiffres");
    await act(() => void fireEvent.change(boxes, { target: { value: "482913" } }));
    await waitFor(() => screen.getByText("Code incorrect."));
    await waitFor(() => expect((screen.getByLabelText("Code à 6 chiffres") as HTMLInputElement).disabled).toBe(false));
    const again = screen.getByLabelText("Code à 6 chiffres");
    await act(() => void fireEvent.keyDown(again, { key: "4" }));
    await act(() => void fireEvent.change(again, { target: { value: "482913" } }));
    await waitFor(() => expect(sent("account_verify")).toHaveLength(2));
  });

  it("gives the focus to the code boxes once they are enabled, then to the shortcut step", async () => {
    mount((cmd) =>
      cmd === "welcome_shown" ? true : cmd === "get_settings" ? { ...SETTINGS, shortcut: "Alt+K", dictationShortcut: "Ctrl+Shift+D", onboarded: false } : cmd === "account_verify" ? { email: "a@b.fr" } : undefined,
    );
    const email = await screen.findByLabelText("Ton email");
    fireEvent.change(email, { target: { value: "camille@exemple.fr" } });
    await act(() => void fireEvent.keyDown(email, { key: "Enter" }));
    const code = await screen.findByLabelText("Code à 6 chiffres");
    // The focus moves once the boxes are enabled and the step has drawn: a busy machine takes a
    // while.
    await waitFor(() => expect(document.activeElement).toBe(code), { timeout: 3000 });
    fireEvent.change(code, { target: { value: "482913" } });
    const shortcuts = await screen.findByLabelText("Tes raccourcis", {}, { timeout: 3000 });
    await waitFor(() => expect(document.activeElement).toBe(shortcuts), { timeout: 3000 });
    expect(sent("register_shortcuts")).toHaveLength(1);
  });
});

describe("agenda", () => {
  const EVENT = { title: "Réunion", location: "", notes: "", start: "2026-11-03T10:00", end: "2026-11-03T11:00", googleUrl: "", outlookUrl: "", text: "Réunion\nmardi 3 novembre", checks: [] };
  it("an accepted follow-up opens in the chosen agenda at once", async () => {
    mount((cmd) => (cmd === "agenda_prepare" ? EVENT : cmd === "get_settings" ? { ...SETTINGS, calendar: "outlook" } : undefined));
    await act(() => emitEvent("lumova-follow-accept", { id: "agenda", short: "Ajouter", label: "Ajouter", reminder: false, text: "réunion mardi" }));
    await waitFor(() => expect(sent("agenda_open")).toHaveLength(1));
    expect(sent("agenda_prepare")[0].args).toEqual({ text: "réunion mardi", reminder: false, entry: false });
    expect(sent("agenda_open")[0].args).toEqual({ event: EVENT, target: "outlook" });
  });
  it("without a chosen agenda the panel offers the three on Tab", async () => {
    mount((cmd) => (cmd === "agenda_prepare" ? EVENT : undefined));
    await act(() => emitEvent("lumova-follow-accept", { id: "rappel", short: "Rappel", label: "Rappel", reminder: true, text: "réunion mardi" }));
    await waitFor(() => screen.getByText("Me le rappeler"));
    await waitFor(() => screen.getByText("mardi 3 novembre"));
    await key("Tab");
    await key("ArrowDown");
    await key("Enter");
    expect(sent("agenda_open")[0].args).toEqual({ event: EVENT, target: "outlook" });
  });
});

describe("mode picker", () => {
  it("opens from the badge, skips nothing it may not, sets the mode and asks the placement again", async () => {
    mount((cmd) =>
      cmd === "machine_info"
        ? { ramGb: 4, localAllowed: false, localInstalled: false, autoLocal: false, localSpeed: null, localModel: "" }
        : cmd === "get_settings"
          ? { ...SETTINGS, engineMode: "auto", remoteUrl: "https://relais", remoteToken: "t" }
          : undefined,
    );
    await summon("texte");
    await waitFor(() => screen.getByTestId("engine-button"));
    const before = sent("engine_placement").length;
    await act(() => void fireEvent.click(screen.getByTestId("engine-button")));
    await waitFor(() => screen.getByText("Ce PC n'a que 4 Go de mémoire"));
    expect(screen.getByRole("img", { name: "choisi" })).toBeTruthy();
    await key("ArrowUp");
    await key("Enter");
    expect(sent("set_engine_mode")).toHaveLength(0);
    await key("ArrowDown");
    await key("ArrowDown");
    await key("Enter");
    await waitFor(() => expect(sent("set_engine_mode").map((c) => c.args)).toEqual([{ mode: "remote" }]));
    await waitFor(() => expect(sent("engine_placement").length).toBeGreaterThan(before));
    expect(screen.queryByTestId("mode-picker")).toBeNull();
  });
});
