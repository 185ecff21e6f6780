// What the bar shows in French where its wording and marks are fixed: the dictation panel's
// words, the welcome's button, the mode picker, a collapsed list's more row, the origin chip's
// mark and the agenda chip's calendar page.
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitEvent } from "../test-bridge";
import { input, key, mountBar, SETTINGS, skill, summon } from "./barFixture";
import { resetBarAnimationsForTests } from "./shell";
import { eventDay } from "./Toasts";

const dictation = (e: unknown) => act(() => emitEvent("lumova-dictation", e));
const hints = () => screen.getByTestId("hints").textContent ?? "";

beforeEach(() => {
  resetBarAnimationsForTests();
  window.localStorage.clear();
  document.elementFromPoint = () => null;
  window.matchMedia = vi.fn().mockReturnValue({ matches: true, addEventListener() {}, removeEventListener() {} });
});
afterEach(() => cleanup());

describe("dictation panel words", () => {
  it.each([
    ["erreur", "expliquer"],
    ["rediger", "message"],
    ["mettre-au-propre", "au propre"],
  ])("the Tab hint of %s reads %j", async (id, word) => {
    mountBar(
      (cmd) => (cmd === "tab_suggestion" ? { id, short: "Suite", label: "Suite", title: null, action: { type: "skill", skill: "rediger", consigne: null } } : undefined),
      { skills: [] },
    );
    await dictation({ type: "start", holding: false, app: null });
    await dictation({ type: "stopped", silence: true, insert: false });
    await dictation({ type: "done", text: "note", formatted: true });
    await screen.findByTestId("dictation-tab-chip");
    expect(hints()).toContain(`Tab${word}`);
  });

  it("names the follow-ups « Suites », offers Maj ⏎ « nouvelle ligne » without them, and « insérer dès que c'est prêt » while finishing", async () => {
    mountBar(() => undefined, { skills: [skill("rediger", "Rédiger", { needsText: false, newText: true })] });
    await dictation({ type: "start", holding: false, app: null });
    await dictation({ type: "stopped", silence: true, insert: false });
    expect(hints()).toContain("insérer dès que c'est prêt");
    await dictation({ type: "done", text: "note", formatted: true });
    await screen.findByRole("listbox", { name: "Suites" });
    cleanup();
    mountBar(() => undefined, { skills: [] });
    await dictation({ type: "start", holding: false, app: null });
    await dictation({ type: "stopped", silence: true, insert: false });
    await dictation({ type: "done", text: "note", formatted: true });
    await screen.findByLabelText("Texte dicté");
    await waitFor(() => expect(hints()).toContain("nouvelle ligne"));
  });
});

describe("welcome button", () => {
  it("reads « Recevoir le code » on the e-mail step", async () => {
    mountBar((cmd) => (cmd === "welcome_shown" ? true : undefined));
    await screen.findByLabelText("Ton email");
    expect(screen.getByRole("button", { name: "Recevoir le code" })).toBeTruthy();
  });
});

describe("mode picker wording", () => {
  it("names where the AI works and each row's promise", async () => {
    mountBar((cmd) =>
      cmd === "machine_info"
        ? { ramGb: 16, localAllowed: true, localInstalled: true, autoLocal: true, localSpeed: null, localModel: "m" }
        : cmd === "get_settings"
          ? { ...SETTINGS, engineMode: "auto", remoteUrl: "https://relais", remoteToken: "t" }
          : undefined,
    );
    await summon("texte");
    await waitFor(() => screen.getByTestId("engine-button"));
    await act(() => void fireEvent.click(screen.getByTestId("engine-button")));
    const picker = await screen.findByTestId("mode-picker");
    await waitFor(() => within(picker).getByText("Sur ce PC, rien ne sort, même sans Internet"));
    expect(within(picker).getByText("Où travaille l'IA")).toBeTruthy();
    expect(within(picker).getByText("En France, rapide, rien n'est conservé")).toBeTruthy();
    expect(within(picker).getByText("Choisir automatiquement")).toBeTruthy();
  });
});

describe("collapsed skill list", () => {
  it("puts the more row after the fifth option, and ArrowUp on the fifth shows the sixth", async () => {
    const skills = ["corriger", "reformuler", "traduire", "mettre-au-propre", "rediger", "repondre", "resumer", "expliquer"].map((id, i) =>
      skill(id, `Skill ${i + 1}`, { needsText: false }),
    );
    mountBar(() => undefined, { skills });
    await summon("un texte assez long");
    const list = await screen.findByTestId("skill-list");
    await waitFor(() => expect(within(list).getAllByRole("option")).toHaveLength(5));
    const rows = [...list.children];
    expect(rows.map((r) => r.getAttribute("data-testid") ?? r.getAttribute("role"))).toEqual([
      "option", "option", "option", "option", "option", "skill-list-more",
    ]);
    expect(rows[5].textContent).toMatch(/^3 autres skills : /);
    for (let i = 0; i < 4; i++) await key("ArrowUp");
    await key("ArrowUp");
    await waitFor(() => expect(within(list).getAllByRole("option")).toHaveLength(8));
    expect(input()).toBe(document.activeElement);
  });
});

describe("origin chip", () => {
  it.each([
    ["outlook", "origin-mark-outlook"],
    ["word", "origin-mark-document"],
  ])("a %s origin shows its mark", async (kind, mark) => {
    mountBar(() => undefined, { skills: [skill("repondre", "Répondre"), skill("corriger", "Corriger")] });
    await summon("Bonjour, pouvez-vous confirmer ?", { origin: { kind, label: "Message", detail: "de Jean" } });
    const chip = await screen.findByTestId("origin-chip");
    expect(within(chip).getByTestId(mark)).toBeTruthy();
    expect(chip.textContent).toContain("Message");
  });
});

describe("agenda chip's calendar page", () => {
  it.each([
    ["mardi 12 mai, 14 h", 12],
    ["1er mars, 9 h 05", 1],
    ["Dienstag, 3. März, 14:00", 3],
    ["wtorek, 30 czerwca, 9:00", 30],
    ["", null],
  ])("the detail %j gives the day %s", (detail, day) => expect(eventDay(detail)).toBe(day));

  it("shows the event's day number", async () => {
    mountBar();
    await act(() => emitEvent("lumova-follow", { id: "agenda", short: "Ajouter à l'agenda", label: "Ajouter à l'agenda · mardi 5 mai, 14 h", reminder: false, text: "x" }));
    const toast = await screen.findByTestId("follow-toast");
    expect(within(toast).getByTestId("calendar-day").textContent).toBe("5");
  });
});
