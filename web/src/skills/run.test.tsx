import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge, postToChannel } from "../test-bridge";
import { useRun } from "./run";

afterEach(() => vi.useRealTimers());

// Fake timers, and a bridge whose `run` never replies: its channel's arguments are kept so the
// test can stream into it.
function holdRun() {
  vi.useFakeTimers();
  let channelArgs: Record<string, unknown> = {};
  installBridge((cmd, args) => {
    if (cmd !== "run") return null;
    channelArgs = args;
    return new Promise(() => undefined);
  });
  return { args: () => channelArgs };
}

describe("useRun while the answer streams", () => {
  it("hands a burst of deltas to the view once per frame, all of them, in order", async () => {
    const run = holdRun();
    let renders = 0;
    const { result } = renderHook(() => {
      renders++;
      return useRun();
    });
    act(() => {
      void result.current.start({ text: "a" });
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const before = renders;
    const deltas = Array.from({ length: 5000 }, (_, i) => `${i % 10}é😀`);
    act(() => postToChannel(run.args(), ...deltas.map((text) => ({ type: "delta", text }))));
    expect(renders).toBe(before);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20);
    });
    expect(renders - before).toBeLessThanOrEqual(2);
    expect(result.current.state).toEqual({ status: "running", output: deltas.join("") });
  });

  it("drops a frame of an answer that was reset before it came", async () => {
    const run = holdRun();
    const { result } = renderHook(() => useRun());
    act(() => {
      void result.current.start({ text: "a" });
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    act(() => postToChannel(run.args(), { type: "delta", text: "ancien" }));
    act(() => result.current.reset());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20);
    });
    expect(result.current.state).toEqual({ status: "idle" });
  });
});
