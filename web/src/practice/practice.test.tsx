import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { baseSettings, installCore, Refusal } from "../testing/fakeCore";
import PracticePage from "./PracticePage";
import { noticeKind } from "./EngineNotice";

vi.setConfig({ testTimeout: 20_000 });

async function flush(times = 6) {
  for (let i = 0; i < times; i++) await act(async () => undefined);
}
beforeAll(() => {
  window.HTMLElement.prototype.hasPointerCapture = () => false;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const pressed = () =>
  within(screen.getByTestId("lesson-keys"))
    .getAllByText(/.+/, { selector: "[data-pressed], .touche" })
    .map((k) => k.getAttribute("data-pressed") === "true");

function lesson(name: "write" | "dictate", replies: Record<string, unknown> = {}, settings = baseSettings()) {
  const core = installCore({ engine_status: { state: "ready" }, engine_placement: { kind: "local" }, ...replies });
  const view = render(<PracticePage lesson={name} settings={settings} reload={vi.fn(async () => undefined)} onBack={vi.fn()} />);
  return { core, view };
}

describe("held keys", () => {
  test("Control in the page lights Ctrl; the core's write press lights all for 1500 ms or until released", async () => {
    vi.useFakeTimers();
    const { core } = lesson("write");
    await flush();
    expect(pressed()).toEqual([false, false, false]);
    fireEvent.keyDown(window, { key: "Control", code: "ControlLeft" });
    expect(pressed()).toEqual([true, false, false]);
    fireEvent.keyUp(window, { key: "Control", code: "ControlLeft" });
    expect(pressed()).toEqual([false, false, false]);
    act(() => core.emit("lumova-shortcut-key", { shortcut: "dictate", pressed: true }));
    expect(pressed()).toEqual([false, false, false]);
    act(() => core.emit("lumova-shortcut-key", { shortcut: "write", pressed: true }));
    expect(pressed()).toEqual([true, true, true]);
    act(() => vi.advanceTimersByTime(1499));
    expect(pressed()).toEqual([true, true, true]);
    act(() => vi.advanceTimersByTime(1));
    expect(pressed()).toEqual([false, false, false]);
    act(() => core.emit("lumova-shortcut-key", { shortcut: "write", pressed: true }));
    act(() => core.emit("lumova-shortcut-key", { shortcut: "write", pressed: false }));
    expect(pressed()).toEqual([false, false, false]);
    fireEvent.keyDown(window, { key: "Shift", code: "ShiftLeft" });
    act(() => core.emit("shell-focus", false));
    expect(pressed()).toEqual([false, false, false]);
  });
});

describe("pad", () => {
  test("write: the sentence, focused and selected; dictate: empty; back to write: the sentence again", async () => {
    const { view } = lesson("write");
    const pad = screen.getByRole("textbox", { name: "Bloc-notes d'entraînement" }) as HTMLTextAreaElement;
    expect(pad.value).toMatch(/^je vous remerci/);
    expect(document.activeElement).toBe(pad);
    expect([pad.selectionStart, pad.selectionEnd]).toEqual([0, pad.value.length]);
    const settings = baseSettings();
    view.rerender(<PracticePage lesson="dictate" settings={settings} reload={vi.fn(async () => undefined)} onBack={vi.fn()} />);
    const empty = screen.getByRole("textbox", { name: "Bloc-notes d'entraînement" }) as HTMLTextAreaElement;
    expect(empty.value).toBe("");
    fireEvent.change(empty, { target: { value: "dicté" } });
    view.rerender(<PracticePage lesson="write" settings={settings} reload={vi.fn(async () => undefined)} onBack={vi.fn()} />);
    const again = screen.getByRole("textbox", { name: "Bloc-notes d'entraînement" }) as HTMLTextAreaElement;
    expect(again.value).toMatch(/^je vous remerci/);
    expect(again.selectionEnd).toBe(again.value.length);
    await flush();
  });
});

describe("engine notice", () => {
  test.each([
    [{ state: "downloading", downloaded: 1, total: 2 }, true, "downloading"],
    [{ state: "missing", total: 2 }, true, null],
    [{ state: "missing", total: 2 }, false, "missing"],
    [{ state: "ready" }, false, null],
    [{ state: "starting" }, false, null],
    [{ state: "error", message: "x" }, true, "error"],
    [null, false, null],
  ] as const)("%o, cloud %s", (status, cloud, kind) => expect(noticeKind(status, cloud)).toBe(kind));
  test.each([[null]])("no cloud answer: nothing", (s) => expect(noticeKind({ state: "missing", total: 1 }, s)).toBeNull());

  test("downloading with the cloud in use says the cloud serves meanwhile", async () => {
    lesson("write", { engine_status: { state: "downloading", downloaded: 429496730, total: 1073741824 }, engine_placement: { kind: "remote" } });
    await flush();
    expect(screen.getByText("L'IA locale se prépare · 40 %")).toBeInTheDocument();
    expect(screen.getByText("En attendant, lumova utilise l'IA cloud, hébergée en France.")).toBeInTheDocument();
  });
  test("downloading locally shows the sizes", async () => {
    lesson("write", { engine_status: { state: "downloading", downloaded: 429496730, total: 1073741824 }, engine_placement: { kind: "local" } });
    await flush();
    expect(screen.getByText("0,4 sur 1 Go, une seule fois. Ensuite, elle marche sans Internet.")).toBeInTheDocument();
  });
});

describe("microphone card", () => {
  test("tests while focused, stops on blur, starts again on focus; an empty list names it Micro", async () => {
    const { core } = lesson("dictate", { list_microphones: [] });
    await flush();
    expect(core.named("start_mic_test")).toHaveLength(1);
    expect(screen.getByTestId("microphone-name")).toHaveTextContent("Micro");
    act(() => core.emit("mic-test", { name: "Micro USB", level: 0.6, open: true, problem: null }));
    expect(screen.getByTestId("microphone-name")).toHaveTextContent("Micro USB");
    await act(async () => core.emit("shell-focus", false));
    await flush();
    expect(core.named("stop_mic_test")).toHaveLength(1);
    expect(core.listening("mic-test")).toBe(0);
    await act(async () => core.emit("shell-focus", true));
    await flush();
    expect(core.named("start_mic_test")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Changer de micro" }));
    const chooser = screen.getByRole("radiogroup", { name: "Micro de la dictée" });
    expect(within(chooser).getAllByRole("radio").map((r) => r.textContent)).toEqual(["Automatique"]);
  });

  test("a start failure reads as the microphone's problem, in amber", async () => {
    lesson("dictate", { list_microphones: [{ id: "a", name: "Micro A" }], start_mic_test: new Refusal("Micro indisponible.") });
    await flush();
    expect(screen.getByText("Micro indisponible.")).toHaveClass("text-ambre");
    expect(screen.getByTestId("microphone-name")).toHaveTextContent("Micro A");
  });
});
