// A fake core behind the page bridge for the main window's tests: replies by command (a value, a
// function of the arguments, or a rejection), the events a test emits, and every call in order.
import { vi } from "vitest";
import type { Settings } from "../records";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export type Reply = unknown | ((args: Record<string, unknown>) => unknown);

export class Refusal {
  constructor(readonly message: string) {}
}

export function baseSettings(over: Partial<Settings> = {}): Settings {
  return {
    shortcut: "Ctrl+Shift+Space",
    dictationShortcut: "Ctrl+Shift+D",
    dictationHold: false,
    dictationSilence: "medium",
    dictationDirectInsert: false,
    microphone: null,
    directInsert: false,
    keepInClipboard: true,
    disabledSuggestions: [],
    engineMode: "auto",
    skillModes: {},
    remoteUrl: "https://cloud.example",
    remoteToken: "",
    account: { email: "camille@exemple.fr", token: "masqué" },
    accountMe: { email: "camille@exemple.fr" },
    installId: "inst-1",
    localSpeed: null,
    autostartInitialized: true,
    onboarded: true,
    keepLocalReady: null,
    localRemoved: false,
    calendar: null,
    sendTo: null,
    language: null,
    profile: { job: "", signature: "", sites: [], name: "", company: "", register: "auto" },
    altShortcuts: false,
    accounts: true,
    offline: false,
    shortcutManagedBySystem: true,
    shortcutSettingsOpenable: true,
    ...over,
  };
}

export function installCore(replies: Record<string, Reply> = {}) {
  const calls: Call[] = [];
  const handlers = new Map<string, Set<(e: { event: string; id: number; payload: unknown }) => void>>();
  const table: Record<string, Reply> = {
    get_settings: baseSettings(),
    "plugin:app|version": "0.4.4",
    "plugin:clipboard-manager|read_text": null,
    ...replies,
  };
  window.__LUMOVA__ = {
    label: "main",
    version: "0.4.4",
    invoke: vi.fn(async (cmd: string, args?: unknown) => {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      const r = table[cmd];
      const value = typeof r === "function" ? (r as (x: Record<string, unknown>) => unknown)(a) : r;
      const settled = await value;
      if (settled instanceof Refusal) throw settled.message;
      return settled ?? null;
    }),
    listen: vi.fn(async (event: string, handler: (e: { event: string; id: number; payload: unknown }) => void) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return async () => {
        handlers.get(event)?.delete(handler);
      };
    }),
    Channel: class {
      id = 1;
      onmessage: ((m: unknown) => void) | null = null;
      close() {}
    },
  };
  return {
    calls,
    table,
    emit(event: string, payload: unknown = null) {
      for (const h of [...(handlers.get(event) ?? [])]) h({ event, id: 1, payload });
    },
    listening(event: string) {
      return handlers.get(event)?.size ?? 0;
    },
    named(cmd: string) {
      return calls.filter((c) => c.cmd === cmd);
    },
  };
}
