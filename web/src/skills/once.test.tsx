import { StrictMode, useEffect } from "react";
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useOnce } from "./once";

afterEach(cleanup);

// An effect that starts one piece of work per value, as the pages send commands.
function Sender({ value, started }: { value: string; started: string[] }) {
  const once = useOnce();
  useEffect(() => {
    once("send", [value], () => started.push(value));
  }, [value, once]);
  return null;
}

describe("useOnce", () => {
  it.each([false, true])("strict %s: one start per change of the inputs, again when they come back", (strict) => {
    const started: string[] = [];
    const ui = (v: string) => (strict ? <StrictMode><Sender value={v} started={started} /></StrictMode> : <Sender value={v} started={started} />);
    const { rerender } = render(ui("a"));
    rerender(ui("a"));
    rerender(ui("b"));
    rerender(ui("a"));
    expect(started).toEqual(["a", "b", "a"]);
  });

  it("a new mount starts its own work", () => {
    const started: string[] = [];
    render(<StrictMode><Sender value="a" started={started} /></StrictMode>).unmount();
    render(<StrictMode><Sender value="a" started={started} /></StrictMode>);
    expect(started).toEqual(["a", "a"]);
  });

  it("gives strict mode's second run what the first one started", () => {
    const seen: unknown[] = [];
    function Holder() {
      const once = useOnce();
      useEffect(() => {
        seen.push(once("x", [], () => ({ started: seen.length })));
      }, [once]);
      return null;
    }
    render(<StrictMode><Holder /></StrictMode>);
    expect(seen).toHaveLength(2);
    expect(seen[1]).toBe(seen[0]);
  });
});
