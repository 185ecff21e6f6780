// The dictation state, folded from every dictation event; unknown or malformed events change nothing.
import { pushLevel } from "../skills";

export type DictationPhase = "listening" | "finishing" | "formatting" | "ready" | "empty" | "error";

export interface DictationState {
  phase: DictationPhase;
  microphone: string;
  engine: "local" | "remote" | null;
  micOpen: boolean;
  micProblem: string;
  levels: number[];
  notice: string;
  segments: string[];
  text: string;
  formatted: boolean;
  error: string;
  holding: boolean;
  insertOnReady: boolean;
  app: string | null;
}

export const initialDictation = (): DictationState => ({
  phase: "listening",
  microphone: "",
  engine: null,
  micOpen: false,
  micProblem: "",
  levels: [],
  notice: "",
  segments: [],
  text: "",
  formatted: false,
  error: "",
  holding: false,
  insertOnReady: false,
  app: null,
});

const str = (v: unknown) => (typeof v === "string" ? v : "");

export function dictationReducer(state: DictationState, event: unknown): DictationState {
  if (typeof event !== "object" || event === null) return state;
  const e = event as Record<string, unknown>;
  switch (e.type) {
    case "start":
      return { ...initialDictation(), holding: !!e.holding, app: typeof e.app === "string" ? e.app : null };
    case "holding":
      return { ...state, holding: !!e.holding };
    case "microphone":
      return { ...state, microphone: str(e.name) };
    case "engine":
      return e.kind === "local" || e.kind === "remote" ? { ...state, engine: e.kind } : state;
    case "micOpen":
      return { ...state, micOpen: true };
    case "micProblem":
      return { ...state, micProblem: str(e.message) };
    case "level":
      return typeof e.level === "number" && Number.isFinite(e.level) ? { ...state, levels: pushLevel(state.levels, e.level) } : state;
    case "notice":
      return { ...state, notice: str(e.message) };
    case "delta":
    case "segment": {
      const i = e.segment;
      if (typeof i !== "number" || !Number.isInteger(i) || i < 0 || i > 100_000 || typeof e.text !== "string") return state;
      const segments = [...state.segments];
      while (segments.length <= i) segments.push("");
      segments[i] = e.type === "delta" ? segments[i] + e.text : e.text;
      return { ...state, segments };
    }
    case "stopped":
      return state.phase === "error" ? state : { ...state, phase: "finishing", holding: false, insertOnReady: !!e.insert };
    case "error":
      return { ...state, phase: "error", error: str(e.message) };
    case "formatting":
      return state.phase === "error" ? state : { ...state, phase: "formatting", text: str(e.text) };
    case "done": {
      if (state.phase === "error") return state;
      const text = str(e.text);
      return { ...state, phase: text ? "ready" : "empty", text, formatted: !!e.formatted };
    }
    default:
      return state;
  }
}

export function dictationStatus(s: DictationState, insertAsked: boolean, t: {
  nothingHeard: string;
  reread: string;
  rereadRaw: string;
  insertWhenReady: string;
  formatting: string;
  listening: string;
  openingMic: string;
  transcribingEnd: string;
}): string {
  if (s.phase === "error") return s.error;
  if (s.phase === "empty") return t.nothingHeard;
  if (s.phase === "ready") return s.formatted ? t.reread : t.rereadRaw;
  if (s.micProblem) return s.micProblem;
  if (s.notice) return s.notice;
  if (s.phase !== "listening" && (insertAsked || s.insertOnReady)) return t.insertWhenReady;
  if (s.phase === "formatting") return t.formatting;
  if (s.phase === "listening") return s.micOpen ? t.listening : t.openingMic;
  return t.transcribingEnd;
}
