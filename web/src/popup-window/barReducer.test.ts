import { describe, expect, it } from "vitest";
import type { AgendaEvent, Entry, Profile, SavedBeside } from "../records";
import { skill } from "./barFixture";
import { barReducer, initialBarState, refinedView, type BarAction, type BarState, type ResultState } from "./barReducer";


const entry: Entry = { source: "added", files: [], folder: "/tmp" };
const savedNote: SavedBeside = { path: "/tmp/a.docx", names: ["a.docx"], folder: "/tmp" };
const profile = (name: string, company: string): Profile => ({ job: "", signature: "", sites: [], name, company, register: "auto" });
const base = initialBarState(null);
const given = (patch: Partial<BarState>): BarState => ({ ...base, ...patch });
const result = (patch: Partial<ResultState> = {}): ResultState => ({
  name: "result",
  skill: skill("corriger", "corriger"),
  consigne: null,
  choice: null,
  history: [],
  asks: [],
  restored: null,
  title: null,
  label: null,
  tab: null,
  entry: false,
  ...patch,
});
const ask = (choice: number) => ({ name: "ask" as const, skill: skill("traduire", "traduire"), choices: ["en", "de", "es"], choice });
const event = { title: "", location: "", notes: "", start: "", end: "", googleUrl: "", outlookUrl: "", text: "", checks: [] } satisfies AgendaEvent;
const ready = { kind: "ready" as const, event, choosing: false, index: 0 };

// Each case: a name, the state before, the action, what the state after holds.
const cases: [string, BarState, BarAction, Partial<BarState>][] = [
  ["typing resets the highlight", given({ highlight: 3 }), { type: "typed", text: "a" }, { typed: "a", highlight: 0 }],
  ["the arrow up goes to the next option", given({ highlight: 1 }), { type: "highlightMoved", up: true, count: 3 }, { highlight: 2 }],
  ["the arrow up wraps to the first option", given({ highlight: 2 }), { type: "highlightMoved", up: true, count: 3 }, { highlight: 0 }],
  ["the arrow down wraps to the last option", given({ highlight: 0 }), { type: "highlightMoved", up: false, count: 3 }, { highlight: 2 }],
  ["an empty list keeps the highlight on the first", given({ highlight: 0 }), { type: "highlightMoved", up: true, count: 0 }, { highlight: 0 }],
  ["a habit under the fold expands the list", given({}), { type: "preselected", index: 6 }, { highlight: 6, expanded: true }],
  ["a habit above the fold leaves it collapsed", given({}), { type: "preselected", index: 2 }, { highlight: 2, expanded: false }],
  ["expanding from the fold moves the highlight", given({ highlight: 4 }), { type: "expanded", highlight: 5 }, { expanded: true, highlight: 5 }],
  ["expanding by the pointer keeps the highlight", given({ highlight: 1 }), { type: "expanded" }, { expanded: true, highlight: 1 }],
  [
    "a drop ends the drag and counts the files",
    given({ dragging: true }),
    { type: "dropped", count: 2 },
    { dragging: false, reading: 2 },
  ],
  ["a drop without paths reads nothing", given({ dragging: true, reading: 1 }), { type: "dropped", count: 0 }, { dragging: false, reading: 1 }],
  [
    "new files go back to the pick view",
    given({ view: result(), saved: savedNote }),
    { type: "entryTaken", entry },
    { entry, view: { name: "pick" }, saved: null },
  ],
  [
    "the ask view opens with its choice and an empty input",
    given({ typed: "x" }),
    { type: "askOpened", skill: skill("traduire", "traduire"), choices: ["en", "de", "es"], choice: 1 },
    { view: ask(1), typed: "" },
  ],
  ["the arrow up in the ask view goes to the next choice", given({ view: ask(2) }), { type: "choiceMoved", up: true }, { view: ask(0) }],
  ["the arrow down in the ask view wraps", given({ view: ask(0) }), { type: "choiceMoved", up: false }, { view: ask(2) }],
  ["Escape in the ask view goes back to the pick view", given({ view: ask(1) }), { type: "backToPick" }, { view: { name: "pick" } }],
  [
    "a request opens the result view, named by a suggestion",
    given({ typed: "bonjour", saved: savedNote }),
    { type: "requestStarted", skill: skill("corriger", "corriger"), consigne: "c", choice: null, naming: { title: "T", label: "L", tab: "t" }, entry: true },
    { typed: "", saved: null, view: result({ consigne: "c", title: "T", label: "L", tab: "t", entry: true }) },
  ],
  [
    "a refinement joins the answer and the ask to the conversation",
    given({ view: result({ restored: "v1" }), typed: "plus court" }),
    { type: "refined", output: "v1", text: "plus court" },
    {
      typed: "",
      view: result({
        history: [
          { role: "assistant", content: "v1" },
          { role: "user", content: "plus court" },
        ],
        asks: ["plus court"],
      }),
    },
  ],
  [
    "undo brings back the answer before the last ask",
    given({
      view: result({
        history: [
          { role: "assistant", content: "v1" },
          { role: "user", content: "plus court" },
        ],
        asks: ["plus court"],
      }),
    }),
    { type: "undone" },
    { view: result({ history: [], asks: [], restored: "v1" }) },
  ],
  ["edits replace the shown answer", given({ view: result() }), { type: "edited", text: "à la main" }, { view: result({ restored: "à la main" }) }],
  ["a sent answer keeps its target and clears the footer", given({ footer: "Ouverture…" }), { type: "sent", target: "gmail" }, { sendTarget: "gmail", footer: "" }],
  ["a confirmation closes the chooser", given({ chooser: 2 }), { type: "confirmed", text: "Envoyé", undo: true }, { chooser: null, confirmation: { text: "Envoyé", undo: true } }],
  ["the agenda starts loading with an empty input", given({ typed: "x" }), { type: "agendaPreparing", reminder: true }, { reminder: true, agenda: { kind: "loading" }, typed: "" }],
  ["the agenda closes", given({ agenda: ready }), { type: "agendaSet", agenda: null }, { agenda: null }],
  ["the mode picker opens on the automatic mode", given({}), { type: "modePickerOpened" }, { modePicker: { index: 2, machine: null, settings: null } }],
  [
    "the mode picker takes what the core says",
    given({ modePicker: { index: 2, machine: null, settings: null } }),
    { type: "modePickerLoaded", index: 0, machine: null, settings: null },
    { modePicker: { index: 0, machine: null, settings: null } },
  ],
  ["the arrow up in the mode picker wraps", given({ modePicker: { index: 2, machine: null, settings: null } }), { type: "modeMoved", up: true }, { modePicker: { index: 0, machine: null, settings: null } }],
  ["the arrow down in the mode picker wraps", given({ modePicker: { index: 0, machine: null, settings: null } }), { type: "modeMoved", up: false }, { modePicker: { index: 2, machine: null, settings: null } }],
  ["each mode taken asks the placement again", given({ modeCounter: 1 }), { type: "modeApplied" }, { modeCounter: 2 }],
  [
    "an answered identity keeps the typed profile",
    given({ identity: { skill: skill("repondre", "repondre"), start: () => undefined }, typed: "Camille, Lumova" }),
    { type: "identityAnswered", profile: profile("Camille", "Lumova") },
    { identity: null, typed: "", profile: profile("Camille", "Lumova") },
  ],
  [
    "a skipped identity keeps the profile as it was",
    given({ identity: { skill: skill("repondre", "repondre"), start: () => undefined }, profile: profile("", "") }),
    { type: "identityAnswered", profile: null },
    { identity: null, profile: profile("", "") },
  ],
];

describe("barReducer", () => {
  it.each(cases)("%s", (_name, before, action, after) => {
    const copy = structuredClone({ ...before, identity: null });
    const next = barReducer(before, action);
    expect(next).toMatchObject(after);
    // The state before is left as it was.
    expect({ ...before, identity: null }).toEqual(copy);
  });

  // Actions that do not apply to what is shown change nothing, so nothing is drawn again.
  const unchanged: [string, BarState, BarAction][] = [
    ["a choice move outside the ask view", given({}), { type: "choiceMoved", up: true }],
    ["a refinement outside the result view", given({ view: ask(0) }), { type: "refined", output: "", text: "x" }],
    ["undo without an ask", given({ view: result() }), { type: "undone" }],
    ["an edit outside the result view", given({}), { type: "edited", text: "x" }],
    ["the core's modes for a picker closed meanwhile", given({}), { type: "modePickerLoaded", index: 0, machine: null, settings: null }],
    ["a mode move with no picker", given({}), { type: "modeMoved", up: true }],
  ];
  it.each(unchanged)("keeps the same state: %s", (_name, before, action) => {
    expect(barReducer(before, action)).toBe(before);
  });

  it("keeps the view object when only the input changes, so a started run is not started again", () => {
    const view = result();
    expect(barReducer(given({ view }), { type: "typed", text: "a" }).view).toBe(view);
  });

  it("builds the refined view the reducer shows", () => {
    const view = result({ restored: "v1" });
    const s = barReducer(given({ view }), { type: "refined", output: "v1", text: "x" });
    expect(s.view).toEqual(refinedView(view, "v1", "x"));
  });
});

describe("barReducer without a change", () => {
  it.each<[string, BarState, BarAction]>([
    ["a drag leaving a bar that saw none", given({}), { type: "dragLeft" }],
    ["no suggestion again", given({}), { type: "suggested", suggestion: null }],
    ["a reading that already ended", given({}), { type: "readingEnded" }],
    ["the same text typed", given({ typed: "a" }), { type: "typed", text: "a" }],
  ])("keeps the same state: %s", (_name, before, action) => {
    expect(barReducer(before, action)).toBe(before);
  });
});
