// One request to the model: `run` with its update channel, and the summon bar's run state.
import { useCallback, useRef, useState } from "react";
import { createChannel } from "../bridge";
import { run } from "../kit/commands";
import type { DateFix, Request, RunUpdate } from "../records";
import { applyFixes, cleanOutput } from "./cleanup";

export interface RunHandlers {
  onDelta: (text: string) => void;
  onEngine?: (kind: "local" | "remote") => void;
  onNotice?: (message: string) => void;
  onChecks?: (messages: string[], missing: string[]) => void;
  onFixes?: (fixes: DateFix[]) => void;
  onProgress?: (label: string, ratio: number | null) => void;
  onDetail?: (text: string) => void;
  onReset?: (text: string) => void;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown) => (typeof v === "string" ? v : "");
const strings = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

// A message of an unknown type or shape changes nothing.
export function dispatchRunUpdate(message: unknown, h: RunHandlers): void {
  if (!isObject(message)) return;
  const m = message as Partial<RunUpdate> & Record<string, unknown>;
  switch (m.type) {
    case "delta":
      if (typeof m.text === "string") h.onDelta(m.text);
      break;
    case "engine":
      if (m.kind === "local" || m.kind === "remote") h.onEngine?.(m.kind);
      break;
    case "notice":
      h.onNotice?.(str(m.message));
      break;
    case "checks":
      h.onChecks?.(strings(m.messages), strings(m.missing));
      break;
    case "fixes":
      if (Array.isArray(m.fixes)) h.onFixes?.(m.fixes.filter(isObject) as unknown as DateFix[]);
      break;
    case "progress":
      h.onProgress?.(str(m.label), typeof m.ratio === "number" ? m.ratio : null);
      break;
    case "detail":
      h.onDetail?.(str(m.text));
      break;
    case "reset":
      if (typeof m.text === "string") h.onReset?.(m.text);
      break;
    default:
      break;
  }
}

export function runRequest(request: Request, handlers: RunHandlers): Promise<unknown> {
  return run(request, createChannel<unknown>((message) => dispatchRunUpdate(message, handlers)));
}

export type RunState =
  | { status: "idle" }
  | { status: "running"; output: string }
  | { status: "done"; output: string; seconds: number }
  | { status: "error"; message: string };

export interface EngineInfo {
  kind: "local" | "remote" | null;
  notice: string;
  checks: string[];
  missing: string[];
  fixes: DateFix[];
  alternative: boolean[];
  progress: { label: string; ratio: number | null } | null;
  detail: string;
}

export const initialEngineInfo = (): EngineInfo => ({
  kind: null,
  notice: "",
  checks: [],
  missing: [],
  fixes: [],
  alternative: [],
  progress: null,
  detail: "",
});

export interface UseRun {
  state: RunState;
  engine: EngineInfo;
  start: (request: Request, base?: string | null, align?: boolean) => Promise<void>;
  reset: () => void;
  toggleFix: (index: number) => void;
}

export function useRun(): UseRun {
  const [state, setState] = useState<RunState>({ status: "idle" });
  const [engine, setEngine] = useState<EngineInfo>(initialEngineInfo);
  const generation = useRef(0);
  const cleaned = useRef("");
  const fixes = useRef<DateFix[]>([]);
  const toggles = useRef<boolean[]>([]);

  const start = useCallback(async (request: Request, base?: string | null, align = false) => {
    const gen = ++generation.current;
    const started = performance.now();
    let output = "";
    let collected: DateFix[] = [];
    setState({ status: "running", output: "" });
    setEngine(initialEngineInfo());
    const live = () => gen === generation.current;
    const patch = (p: Partial<EngineInfo>) => setEngine((e) => ({ ...e, ...p }));
    // Deltas come far faster than frames: each one only appends, and the running text goes to
    // the view at most once per frame.
    let frame = 0;
    const showSoon = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (live()) setState({ status: "running", output });
      });
    };
    try {
      await runRequest(request, {
        onDelta: (text) => {
          if (!live()) return;
          output += text;
          showSoon();
        },
        onEngine: (kind) => live() && patch({ kind }),
        onNotice: (notice) => live() && patch({ notice }),
        onChecks: (checks, missing) => live() && patch({ checks, missing }),
        onFixes: (f) => {
          if (live()) collected = f;
        },
        onProgress: (label, ratio) => live() && patch({ progress: label ? { label, ratio } : null }),
        onDetail: (detail) => live() && patch({ detail }),
        onReset: (text) => {
          if (!live()) return;
          output = text;
          showSoon();
        },
      });
    } catch (error) {
      cancelAnimationFrame(frame);
      if (live()) setState({ status: "error", message: error instanceof Error ? error.message : String(error) });
      return;
    }
    cancelAnimationFrame(frame);
    if (!live()) return;
    const reference = request.entry ? "# **" : (request.text ?? base ?? null);
    cleaned.current = cleanOutput(output, base ?? null, reference, align);
    fixes.current = collected;
    toggles.current = collected.map(() => false);
    patch({ progress: null, fixes: collected, alternative: toggles.current });
    setState({
      status: "done",
      output: applyFixes(cleaned.current, collected, toggles.current),
      seconds: (performance.now() - started) / 1000,
    });
  }, []);

  const reset = useCallback(() => {
    generation.current++;
    setState({ status: "idle" });
    setEngine(initialEngineInfo());
  }, []);

  // Read outside the state updater: strict mode calls updaters twice.
  const current = useRef<RunState>(state);
  current.current = state;
  const toggleFix = useCallback((index: number) => {
    const s = current.current;
    if (s.status !== "done" || index < 0 || index >= fixes.current.length) return;
    toggles.current = toggles.current.map((t, i) => (i === index ? !t : t));
    const alternative = toggles.current;
    setEngine((e) => ({ ...e, alternative }));
    const next = { ...s, output: applyFixes(cleaned.current, fixes.current, alternative) };
    current.current = next;
    setState(next);
  }, []);

  return { state, engine, start, reset, toggleFix };
}
