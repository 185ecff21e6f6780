import { act, renderHook } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useFrameValue } from "./useFrameValue";

afterEach(() => vi.useRealTimers());

describe("useFrameValue", () => {
  it.each([
    ["plain", undefined],
    ["strict mode", StrictMode],
  ])("shows the first change at once and the latest of a frame's later ones at the next frame (%s)", async (_, wrapper) => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ v }) => useFrameValue(v), { initialProps: { v: "" }, wrapper });
    rerender({ v: "a" });
    expect(result.current).toBe("a");
    rerender({ v: "ab" });
    rerender({ v: "abc" });
    expect(result.current).toBe("a");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20);
    });
    expect(result.current).toBe("abc");
    // A quiet frame later, the next change shows at once again.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(40);
    });
    rerender({ v: "abcd" });
    expect(result.current).toBe("abcd");
  });
});
