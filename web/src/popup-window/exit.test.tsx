import { act, cleanup, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitEvent } from "../test-bridge";
import { mountBar, sent, summonPayload } from "./barFixture";
import { EXIT_MS, cancelPendingExit, exitBar, resetBarAnimationsForTests } from "./shell";

const hides = () => sent("hide_popup").length;

// The bar open on a captured text, motion allowed (the exit waits for its animation), with only
// setTimeout faked from here on: React still draws on its own schedule.
async function openBar() {
  mountBar();
  await act(() => emitEvent("lumova-summon", summonPayload("note")));
  await screen.findByTestId("bar-input");
  vi.useFakeTimers({ toFake: ["setTimeout"] });
}

// Past the exit's animation, and the promise callbacks that follow it.
async function pastTheExit() {
  vi.advanceTimersByTime(EXIT_MS + 10);
  await Promise.resolve();
  await Promise.resolve();
}

beforeEach(() => {
  resetBarAnimationsForTests();
  window.matchMedia = vi.fn().mockReturnValue({ matches: false, addEventListener() {}, removeEventListener() {} });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the bar's exit", () => {
  it("hides the window once its animation has played", async () => {
    await openBar();
    void exitBar();
    void exitBar();
    await pastTheExit();
    expect(hides()).toBe(1);
  });

  it("hides nothing the core showed while the animation played, before the page drew it", async () => {
    await openBar();
    void exitBar();
    emitEvent("lumova-summon", summonPayload("autre"));
    await pastTheExit();
    expect(hides()).toBe(0);
  });

  it("forgets a pending exit when told the window shows something new", async () => {
    await openBar();
    void exitBar();
    cancelPendingExit();
    await pastTheExit();
    expect(hides()).toBe(0);
    // A later exit of the new view still hides the window.
    void exitBar();
    await pastTheExit();
    expect(hides()).toBe(1);
  });
});
