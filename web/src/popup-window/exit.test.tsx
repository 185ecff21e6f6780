import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitEvent, installBridge, type Call } from "../test-bridge";
import { BarPage } from ".";
import { SETTINGS, skill } from "./barFixture";
import { EXIT_MS, cancelPendingExit, exitBar, resetBarAnimationsForTests } from "./shell";

let calls: Call[];
const hides = () => calls.filter((c) => c.cmd === "hide_popup").length;
const summonPayload = (text: string | null) => ({
  text,
  html: null,
  canInsert: true,
  missingPermission: null,
  guided: false,
  app: null,
  entry: null,
  inFileManager: false,
  origin: null,
});

beforeEach(() => {
  resetBarAnimationsForTests();
  // Motion allowed: the exit waits for its animation before it hides the window.
  window.matchMedia = vi.fn().mockReturnValue({ matches: false, addEventListener() {}, removeEventListener() {} });
  calls = installBridge(
    (cmd) => (cmd === "list_skills" ? [skill("rediger", "Rédiger", { needsText: false, newText: true })] : cmd === "get_settings" ? SETTINGS : null),
    "popup",
  );
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the bar's exit", () => {
  it("hides the window once its animation has played", async () => {
    render(<BarPage />);
    await act(() => emitEvent("lumova-summon", summonPayload("note")));
    await screen.findByTestId("bar-input");
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    void exitBar();
    void exitBar();
    vi.advanceTimersByTime(EXIT_MS + 10);
    await Promise.resolve();
    await Promise.resolve();
    expect(hides()).toBe(1);
  });

  it("hides nothing the core showed while the animation played, before the page drew it", async () => {
    render(<BarPage />);
    await act(() => emitEvent("lumova-summon", summonPayload("note")));
    await screen.findByTestId("bar-input");
    // Only setTimeout is faked: React still draws on its own schedule, after the timers below.
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    void exitBar();
    emitEvent("lumova-summon", summonPayload("autre"));
    vi.advanceTimersByTime(EXIT_MS + 10);
    await Promise.resolve();
    await Promise.resolve();
    expect(hides()).toBe(0);
  });

  it("forgets a pending exit when told the window shows something new", async () => {
    render(<BarPage />);
    await act(() => emitEvent("lumova-summon", summonPayload("note")));
    await screen.findByTestId("bar-input");
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    void exitBar();
    cancelPendingExit();
    vi.advanceTimersByTime(EXIT_MS + 10);
    await Promise.resolve();
    await Promise.resolve();
    expect(hides()).toBe(0);
    // A later exit of the new view still hides the window.
    void exitBar();
    vi.advanceTimersByTime(EXIT_MS + 10);
    await Promise.resolve();
    await Promise.resolve();
    expect(hides()).toBe(1);
  });
});
