// What the summon bar shows, folded from named actions. Pure: the commands, timers and focus
// stay with the component, which dispatches what they bring back.
import type { Entry, MachineInfo, Placement, Profile, SavedBeside, Settings, SkillInfo, Suggestion } from "../records";
import type { AgendaState } from "./agenda";

// How many options a long list shows until it is expanded.
export const COLLAPSED = 5;

export interface ResultState {
  name: "result";
  skill: SkillInfo | null;
  consigne: string | null;
  choice: string | null;
  history: { role: string; content: string }[];
  asks: string[];
  restored: string | null;
  title: string | null;
  label: string | null;
  tab: string | null;
  entry: boolean;
}

export type View = { name: "pick" } | { name: "ask"; skill: SkillInfo; choices: string[]; choice: number } | ResultState;

export interface Naming {
  title: string;
  label: string;
  tab: string;
}

export interface ModePicker {
  index: number;
  machine: MachineInfo | null;
  settings: Settings | null;
}

export interface BarState {
  skills: SkillInfo[] | null;
  directInsert: boolean;
  signIn: boolean;
  profile: Profile | null;
  sendTarget: string | null;
  calendar: string;
  view: View;
  typed: string;
  highlight: number;
  listOpened: boolean;
  expanded: boolean;
  footer: string;
  placement: Placement | null;
  pressed: number | null;
  editing: boolean;
  mainPressed: boolean;
  // The request that waits for the identity question to be answered or skipped.
  identity: { skill: SkillInfo; start: () => void } | null;
  suggestion: Suggestion | null;
  entry: Entry | null;
  dragging: boolean;
  reading: number;
  saved: SavedBeside | null;
  chooser: number | null;
  confirmation: { text: string; undo: boolean } | null;
  agenda: AgendaState | null;
  reminder: boolean;
  modePicker: ModePicker | null;
  // Bumped by each engine mode the core took, so the placement is asked again.
  modeCounter: number;
}

export const initialBarState = (entry: Entry | null): BarState => ({
  skills: null,
  directInsert: false,
  signIn: false,
  profile: null,
  sendTarget: null,
  calendar: "google",
  view: { name: "pick" },
  typed: "",
  highlight: 0,
  listOpened: false,
  expanded: false,
  footer: "",
  placement: null,
  pressed: null,
  editing: false,
  mainPressed: false,
  identity: null,
  suggestion: null,
  entry,
  dragging: false,
  reading: 0,
  saved: null,
  chooser: null,
  confirmation: null,
  agenda: null,
  reminder: false,
  modePicker: null,
  modeCounter: 0,
});

export type BarAction =
  | { type: "skillsLoaded"; skills: SkillInfo[] }
  | { type: "settingsLoaded"; profile: Profile | null; directInsert: boolean; signIn: boolean; sendTarget: string | null; calendar: string }
  | { type: "suggested"; suggestion: Suggestion | null }
  | { type: "placed"; placement: Placement | null }
  | { type: "footer"; text: string }
  | { type: "dragEntered" }
  | { type: "dragLeft" }
  | { type: "dropped"; count: number }
  | { type: "readingEnded" }
  | { type: "entryTaken"; entry: Entry }
  | { type: "entryChanged"; entry: Entry | null }
  | { type: "typed"; text: string }
  | { type: "highlighted"; index: number }
  | { type: "highlightMoved"; up: boolean; count: number }
  | { type: "preselected"; index: number }
  | { type: "expanded"; highlight?: number }
  | { type: "listOpened"; open: boolean }
  | { type: "pressed"; index: number | null }
  | { type: "mainPressed"; on: boolean }
  | { type: "editing"; on: boolean }
  | { type: "identityAsked"; skill: SkillInfo; start: () => void }
  | { type: "identityAnswered"; profile: Profile | null }
  | { type: "askOpened"; skill: SkillInfo; choices: string[]; choice: number }
  | { type: "choiceMoved"; up: boolean }
  | { type: "backToPick" }
  | { type: "requestStarted"; skill: SkillInfo | null; consigne: string | null; choice: string | null; naming?: Naming; entry: boolean }
  | { type: "refined"; output: string; text: string }
  | { type: "undone" }
  | { type: "edited"; text: string }
  | { type: "saved"; saved: SavedBeside | null }
  | { type: "chooserAt"; index: number }
  | { type: "chooserClosed" }
  | { type: "sent"; target: string }
  | { type: "confirmed"; text: string; undo: boolean }
  | { type: "agendaPreparing"; reminder: boolean }
  | { type: "agendaSet"; agenda: AgendaState | null }
  | { type: "modePickerOpened" }
  | { type: "modePickerLoaded"; index: number; machine: MachineInfo | null; settings: Settings | null }
  | { type: "modePickerClosed" }
  | { type: "modeMoved"; up: boolean }
  | { type: "modeApplied" };

// The next view of a refinement: the answer shown and the new ask join the conversation.
export function refinedView(view: ResultState, output: string, text: string): ResultState {
  const history = [...view.history, { role: "assistant", content: output }, { role: "user", content: text }];
  return { ...view, history, asks: [...view.asks, text], restored: null };
}

// The state with these fields changed; the same state when none changes, so a repeated action
// draws nothing again.
function set(state: BarState, changes: Partial<BarState>): BarState {
  for (const key in changes) {
    if (!Object.is(state[key as keyof BarState], changes[key as keyof BarState])) return { ...state, ...changes };
  }
  return state;
}

export function barReducer(state: BarState, action: BarAction): BarState {
  switch (action.type) {
    case "skillsLoaded":
      return set(state, { skills: action.skills });
    case "settingsLoaded":
      return set(state, {
        profile: action.profile,
        directInsert: action.directInsert,
        signIn: action.signIn,
        sendTarget: action.sendTarget,
        calendar: action.calendar,
      });
    case "suggested":
      return set(state, { suggestion: action.suggestion });
    case "placed":
      return set(state, { placement: action.placement });
    case "footer":
      return set(state, { footer: action.text });
    case "dragEntered":
      return set(state, { dragging: true });
    case "dragLeft":
      return set(state, { dragging: false });
    case "dropped":
      // A drop without paths reads nothing: a reading already under way keeps its count.
      return set(state, { dragging: false, reading: action.count > 0 ? action.count : state.reading });
    case "readingEnded":
      return set(state, { reading: 0 });
    case "entryTaken":
      return set(state, { entry: action.entry, view: { name: "pick" }, saved: null });
    case "entryChanged":
      return set(state, { entry: action.entry });
    case "typed":
      return set(state, { typed: action.text, highlight: 0 });
    case "highlighted":
      return set(state, { highlight: action.index });
    case "highlightMoved": {
      // The list is drawn from the bottom up: the arrow up goes to the next option.
      const n = action.count || 1;
      return set(state, { highlight: action.up ? (state.highlight + 1) % n : (state.highlight - 1 + n) % n });
    }
    case "preselected":
      return set(state, { highlight: action.index, expanded: action.index >= COLLAPSED ? true : state.expanded });
    case "expanded":
      return set(state, { expanded: true, highlight: action.highlight ?? state.highlight });
    case "listOpened":
      return set(state, { listOpened: action.open });
    case "pressed":
      return set(state, { pressed: action.index });
    case "mainPressed":
      return set(state, { mainPressed: action.on });
    case "editing":
      return set(state, { editing: action.on });
    case "identityAsked":
      return set(state, { identity: { skill: action.skill, start: action.start }, typed: "" });
    case "identityAnswered":
      return set(state, { identity: null, typed: "", profile: action.profile ?? state.profile });
    case "askOpened":
      return set(state, { view: { name: "ask", skill: action.skill, choices: action.choices, choice: action.choice }, typed: "" });
    case "choiceMoved": {
      const view = state.view;
      if (view.name !== "ask" || view.choices.length === 0) return state;
      const n = view.choices.length;
      return set(state, { view: { ...view, choice: action.up ? (view.choice + 1) % n : (view.choice - 1 + n) % n } });
    }
    case "backToPick":
      return set(state, { view: { name: "pick" } });
    case "requestStarted":
      return {
        ...state,
        saved: null,
        typed: "",
        view: {
          name: "result",
          skill: action.skill,
          consigne: action.consigne,
          choice: action.choice,
          history: [],
          asks: [],
          restored: null,
          title: action.naming?.title ?? null,
          label: action.naming?.label ?? null,
          tab: action.naming?.tab ?? null,
          entry: action.entry,
        },
      };
    case "refined":
      if (state.view.name !== "result") return state;
      return set(state, { typed: "", saved: null, view: refinedView(state.view, action.output, action.text) });
    case "undone": {
      const view = state.view;
      if (view.name !== "result" || view.asks.length === 0) return state;
      const dropped = view.history[view.history.length - 2];
      return {
        ...state,
        view: { ...view, history: view.history.slice(0, -2), asks: view.asks.slice(0, -1), restored: dropped?.content ?? "" },
      };
    }
    case "edited":
      if (state.view.name !== "result") return state;
      return set(state, { view: { ...state.view, restored: action.text } });
    case "saved":
      return set(state, { saved: action.saved });
    case "chooserAt":
      return set(state, { chooser: action.index });
    case "chooserClosed":
      return set(state, { chooser: null });
    case "sent":
      return set(state, { sendTarget: action.target, footer: "" });
    case "confirmed":
      return set(state, { chooser: null, confirmation: { text: action.text, undo: action.undo } });
    case "agendaPreparing":
      return set(state, { reminder: action.reminder, agenda: { kind: "loading" }, typed: "" });
    case "agendaSet":
      return set(state, { agenda: action.agenda });
    case "modePickerOpened":
      return set(state, { modePicker: { index: 2, machine: null, settings: null } });
    case "modePickerLoaded":
      // A picker closed before the answers came stays closed.
      if (!state.modePicker) return state;
      return set(state, { modePicker: { index: action.index, machine: action.machine, settings: action.settings } });
    case "modePickerClosed":
      return set(state, { modePicker: null });
    case "modeMoved":
      if (!state.modePicker) return state;
      return set(state, { modePicker: { ...state.modePicker, index: (state.modePicker.index + (action.up ? 1 : 2)) % 3 } });
    case "modeApplied":
      return set(state, { modeCounter: state.modeCounter + 1 });
  }
}
