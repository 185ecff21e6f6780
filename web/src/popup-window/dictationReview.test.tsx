// The dictation panel's live text and its review: the keys, the pointer and the focus.
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitEvent } from "../test-bridge";
import { mountBar, sent, skill } from "./barFixture";
import { resetBarAnimationsForTests } from "./shell";

const FOLLOW_UPS = [
  skill("rediger", "Rédiger", { needsText: false, newText: true }),
  skill("mettre-au-propre", "Mettre au propre", { newText: true }),
  skill("reformuler", "Reformuler"),
  skill("traduire", "Traduire"),
];
const SUGGESTION = { id: "traduire", short: "Traduire en anglais", label: "Traduire le texte en anglais", title: null, action: { type: "skill", skill: "traduire", consigne: "en anglais" } };

const dictation = (e: unknown) => act(() => emitEvent("lumova-dictation", e));
const options = () => screen.getAllByRole("option");
const selectedTitles = () => options().filter((o) => o.getAttribute("aria-selected") === "true").map((o) => o.textContent);

async function review(text = "note pour demain", app = "Gedit", answer: (cmd: string) => unknown = () => undefined) {
  mountBar((cmd) => answer(cmd), { skills: FOLLOW_UPS });
  await dictation({ type: "start", holding: false, app });
  await dictation({ type: "stopped", silence: true, insert: false });
  await dictation({ type: "done", text, formatted: true });
  const editor = (await screen.findByLabelText("Texte dicté")) as HTMLTextAreaElement;
  await waitFor(() => expect(options()).toHaveLength(4));
  await waitFor(() => expect(document.activeElement).toBe(editor));
  return editor;
}

beforeEach(() => {
  resetBarAnimationsForTests();
  window.localStorage.clear();
  window.matchMedia = vi.fn().mockReturnValue({ matches: true, addEventListener() {}, removeEventListener() {} });
});
afterEach(() => cleanup());

describe("dictation live text", () => {
  it("keeps its end in view while the segments and the text grow", async () => {
    mountBar();
    await dictation({ type: "start", holding: false, app: null });
    const heights = { scrollHeight: 900, clientHeight: 160 };
    const p = () => screen.getByTestId("dictation-text");
    await dictation({ type: "delta", segment: 0, text: "Bonjour à tous, " });
    Object.defineProperty(p(), "scrollHeight", { configurable: true, get: () => heights.scrollHeight });
    await dictation({ type: "delta", segment: 0, text: "voici le compte rendu de la réunion " });
    expect(p().scrollTop).toBe(900);
    heights.scrollHeight = 1400;
    await dictation({ type: "segment", segment: 1, text: "et la suite de la dictée" });
    expect(p().scrollTop).toBe(1400);
    heights.scrollHeight = 1700;
    await dictation({ type: "stopped", silence: true, insert: false });
    await dictation({ type: "formatting", text: "Bonjour à tous, voici le compte rendu de la réunion et la suite." });
    expect(p().scrollTop).toBe(1700);
  });

  it("shows a microphone problem on two lines, and the listening status on one", async () => {
    mountBar();
    await dictation({ type: "start", holding: false, app: null });
    await dictation({ type: "micOpen" });
    expect(screen.getByTestId("dictation-status").className).toContain("truncate");
    await dictation({ type: "micProblem", message: "Le micro semble coupé : vérifie son bouton ou le niveau d'entrée dans les réglages du son." });
    const status = screen.getByTestId("dictation-status");
    expect(status.className).toContain("line-clamp-2");
    expect(status.className).not.toContain("truncate");
    expect(status.className).toContain("text-ambre");
  });
});

describe("dictation review", () => {
  it.each([
    ["ArrowUp gives the editor the focus", "ArrowUp", async (editor: HTMLTextAreaElement) => {
      await waitFor(() => expect(document.activeElement).toBe(editor));
      // Back in the editor, ArrowDown at the end of the text selects the first follow-up, once.
      editor.setSelectionRange(editor.value.length, editor.value.length);
      await act(() => void fireEvent.keyDown(editor, { key: "ArrowDown" }));
      expect(selectedTitles()).toEqual(["1. Rédiger"]);
    }],
    ["a typed letter is appended in the editor", "s", (editor: HTMLTextAreaElement) =>
      waitFor(() => {
        expect(document.activeElement).toBe(editor);
        expect(editor.value).toBe("note pour demains");
      })],
    ["Escape leaves the bar", "Escape", () => waitFor(() => expect(sent("hide_popup")).toHaveLength(1))],
    ["Enter inserts the text", "Enter", () => waitFor(() => expect(sent("insert_result").map((c) => c.args.text)).toEqual(["note pour demain"]))],
  ])("once the editor has lost the focus: %s", async (_, key, check: (editor: HTMLTextAreaElement) => unknown) => {
    const editor = await review();
    act(() => editor.blur());
    await waitFor(() => expect(screen.getByTestId("hints").textContent).toContain("modifier"));
    await act(() => void fireEvent.keyDown(document.body, { key }));
    await check(editor);
  });

  it("keeps the habit's follow-up preselected when the list answers before the editor takes the focus", async () => {
    window.localStorage.setItem("lumova.habits", JSON.stringify({ "dictee:Gedit": { traduire: 9, inserer: 2 } }));
    const editor = await review();
    expect(document.activeElement).toBe(editor);
    expect(selectedTitles()).toEqual(["4. Traduire"]);
    expect(screen.getByTestId("hints").textContent).toContain("Traduire");
    await act(() => void fireEvent.keyDown(editor, { key: "Enter" }));
    await waitFor(() => expect(sent("run")).toHaveLength(1));
    expect(sent("run")[0].args.request).toMatchObject({ skill: "traduire", text: "note pour demain" });
  });

  it("hovering a follow-up selects it once the pointer moves, while the editor is not focused", async () => {
    const editor = await review();
    fireEvent.mouseMove(options()[2], { screenX: 30, screenY: 400 });
    fireEvent.mouseMove(options()[2], { screenX: 34, screenY: 400 });
    expect(selectedTitles()).toEqual([]);
    act(() => editor.blur());
    fireEvent.mouseMove(options()[1], { screenX: 34, screenY: 420 });
    await waitFor(() => expect(selectedTitles()).toEqual(["2. Mettre au propre"]));
    fireEvent.mouseMove(options()[3], { screenX: 34, screenY: 440 });
    await waitFor(() => expect(selectedTitles()).toEqual(["4. Traduire"]));
  });

  it("draws the Tab chip with its key, its short text and the full label as tooltip", async () => {
    await review("il faut traduire ceci", "Gedit", (cmd) => (cmd === "tab_suggestion" ? SUGGESTION : undefined));
    const chip = await screen.findByTestId("dictation-tab-chip");
    expect(chip.getAttribute("title")).toBe("Traduire le texte en anglais");
    expect(chip.firstElementChild?.textContent).toBe("Tab");
    expect(chip.textContent).toBe("TabTraduire en anglais…");
  });
});
