// The page answers the core's ask to draw only once the view of the events before it is painted:
// the core lets the window be seen on that answer, so the card it held before never comes up.
import { act, cleanup, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitEvent } from "../test-bridge";
import { mountBar, sent, summon } from "./barFixture";
import { resetBarAnimationsForTests } from "./shell";

const follow = { id: "agenda", short: "Ajouter à l'agenda", label: "Ajouter à l'agenda · lundi 3 mars", reminder: false, text: "x" };

const views: { what: string; event: string; payload: unknown; shows: string }[] = [
  { what: "the milestone", event: "lumova-toast", payload: { hours: 3, nextHours: 5, sinceMs: 0 }, shows: "[data-testid=toast]" },
  { what: "the bravo", event: "lumova-bravo", payload: null, shows: "[data-testid=toast]" },
  { what: "the copied notice", event: "lumova-copied", payload: null, shows: "[data-testid=toast]" },
  { what: "the follow-up", event: "lumova-follow", payload: follow, shows: "[data-testid=follow-toast]" },
  { what: "the update", event: "lumova-update", payload: { version: "9.9.0", percent: null, restarting: true }, shows: "[data-testid=toast]" },
  { what: "the local engine ready", event: "lumova-local-ready", payload: null, shows: "[data-testid=toast]" },
  { what: "the guide", event: "lumova-guide", payload: "empty", shows: "[data-testid=guide-title]" },
];

// What the document held at each answer.
let answers: { seq: unknown; view: boolean; bar: boolean }[];
let shows = "";

beforeEach(() => {
  resetBarAnimationsForTests();
  answers = [];
  window.matchMedia = vi.fn().mockReturnValue({ matches: true, addEventListener() {}, removeEventListener() {} });
});
afterEach(() => cleanup());

function mount() {
  mountBar((cmd, args) => {
    if (cmd !== "bar_drawn") return undefined;
    answers.push({
      seq: args.seq,
      view: !!document.querySelector(shows),
      bar: !!document.querySelector("[data-testid=bar-input]"),
    });
    return null;
  });
}

describe("the ask to draw", () => {
  it.each(views)("is answered once $what replaced the summon bar, in one batch or after it", async (v) => {
    shows = v.shows;
    mount();
    await summon("Je vous remerci");
    expect(document.querySelector("[data-testid=bar-input]")).not.toBeNull();
    // The event and the ask in one task, as a busy page may take them.
    await act(() => {
      emitEvent(v.event, v.payload);
      emitEvent("lumova-draw", 7);
    });
    await waitFor(() => expect(answers).toEqual([{ seq: 7, view: true, bar: false }]));
    await summon("Encore");
    await act(() => emitEvent(v.event, v.payload));
    await act(() => emitEvent("lumova-draw", 8));
    await waitFor(() => expect(answers.at(-1)).toEqual({ seq: 8, view: true, bar: false }));
    expect(sent("bar_drawn").map((c) => c.args)).toEqual([{ seq: 7 }, { seq: 8 }]);
  });

  it("is answered even when the event changed nothing, and never for an ask that is no number", async () => {
    shows = "[data-testid=toast]";
    mount();
    await summon("Je vous remerci");
    // After a summon an update still downloading is not shown: the core's show goes on anyway.
    await act(() => {
      emitEvent("lumova-update", { version: "9.9.0", percent: 10, restarting: false });
      emitEvent("lumova-draw", 3);
    });
    await waitFor(() => expect(answers).toEqual([{ seq: 3, view: false, bar: true }]));
    await act(() => emitEvent("lumova-draw", "4"));
    await act(() => emitEvent("lumova-draw", 5));
    await waitFor(() => expect(answers.map((a) => a.seq)).toEqual([3, 5]));
  });
});
