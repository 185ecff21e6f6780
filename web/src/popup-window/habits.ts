// What the bar learns on this machine only: which skills and choices are taken where, and how
// the proposed actions are treated. Storage that fails reads as empty; failed writes are dropped.
import { ignore, trackSuggestion } from "../kit/commands";

const HABITS = "lumova.habits";
const SUGGESTIONS = "lumova.suggestions";
const KEPT = 20;
export const MUTE_MS = 2_592_000_000;
const MUTE_AFTER = 5;

type Counts = Record<string, Record<string, number>>;
interface SuggestionRecord {
  streak: number;
  accepted: number;
  mutedUntil: number;
}

function readObject(key: string): Record<string, unknown> {
  try {
    const raw = window.localStorage.getItem(key);
    const value: unknown = raw ? JSON.parse(raw) : {};
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function write(key: string, value: unknown): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Dropped: the habit is simply not learned.
  }
}

function context(all: Record<string, unknown>, name: string): [string, number][] {
  const c = all[name];
  if (typeof c !== "object" || c === null || Array.isArray(c)) return [];
  return Object.entries(c as Record<string, unknown>).filter((e): e is [string, number] => typeof e[1] === "number");
}

export function countHabit(ctx: string, choice: string): void {
  const all = readObject(HABITS) as Counts;
  const entries = context(all, ctx);
  const at = entries.findIndex(([k]) => k === choice);
  if (at >= 0) entries[at] = [choice, entries[at][1] + 1];
  else entries.push([choice, 1]);
  // A stable sort keeps the stored order among equal counts; a new choice comes last.
  const sorted = entries
    .map((e, i) => [e, i] as const)
    .sort((a, b) => b[0][1] - a[0][1] || a[1] - b[1])
    .slice(0, KEPT)
    .map(([e]) => e);
  write(HABITS, { ...all, [ctx]: Object.fromEntries(sorted) });
}

export function habitPick(ctx: string | null, candidates: string[]): string | null {
  if (!ctx) return null;
  const entries = context(readObject(HABITS), ctx);
  const total = entries.reduce((n, [, c]) => n + c, 0);
  if (total <= 10) return null;
  const counts = new Map(entries);
  let best: string | null = null;
  let bestCount = 0;
  for (const c of candidates) {
    const n = counts.get(c) ?? 0;
    if (n > bestCount) {
      best = c;
      bestCount = n;
    }
  }
  return best;
}

export function dominantHabit(ctx: string | null): string | null {
  if (!ctx) return null;
  const entries = context(readObject(HABITS), ctx);
  const total = entries.reduce((n, [, c]) => n + c, 0);
  let best: [string, number] | null = null;
  for (const e of entries) if (!best || e[1] > best[1]) best = e;
  return best && best[1] >= 3 && best[1] >= 0.6 * total ? best[0] : null;
}

let switchedOff: string[] = [];
export function setDisabledSuggestions(ids: string[] | null | undefined): void {
  switchedOff = Array.isArray(ids) ? ids : [];
}

function suggestionRecord(id: string): SuggestionRecord {
  const r = readObject(SUGGESTIONS)[id] as Partial<SuggestionRecord> | undefined;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return { streak: num(r?.streak), accepted: num(r?.accepted), mutedUntil: num(r?.mutedUntil) };
}

export type SuggestionMoment = "avant" | "apres";
export type SuggestionIssue = "prise" | "ignoree";

export function recordSuggestion(id: string, moment: SuggestionMoment, issue: SuggestionIssue, now = Date.now()): void {
  const r = suggestionRecord(id);
  if (issue === "prise") {
    if (r.accepted > 0) r.streak = 0;
    r.accepted += 1;
  } else {
    r.streak += 1;
    if (r.streak >= MUTE_AFTER) {
      r.mutedUntil = now + MUTE_MS;
      r.streak = 0;
    }
  }
  write(SUGGESTIONS, { ...readObject(SUGGESTIONS), [id]: r });
  ignore(trackSuggestion(id, moment, issue));
}

export function suggestionMuted(id: string, now = Date.now()): boolean {
  return suggestionRecord(id).mutedUntil > now;
}

export function suggestionAllowed(id: string, now = Date.now()): boolean {
  return !switchedOff.includes(id) && !suggestionMuted(id, now);
}

export function suggestionSwitchedOff(id: string): boolean {
  return switchedOff.includes(id);
}
