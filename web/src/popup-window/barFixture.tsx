// The bar page over the unit tests' bridge: default replies, a summon, keys on the input.
import { StrictMode } from "react";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { emitEvent, installBridge, type Call } from "../test-bridge";
import type { SkillInfo } from "../records";
import { BarPage } from ".";

export const skill = (id: string, title: string, extra: Partial<SkillInfo> = {}): SkillInfo => ({
  id,
  title,
  description: "",
  ask: null,
  rules: [],
  choices: [],
  choicesShown: null,
  needsText: true,
  newText: false,
  showDiff: false,
  rememberChoice: false,
  ...extra,
});

export const SETTINGS = {
  shortcut: "Alt+K",
  profile: { name: "Camille", company: "", job: "", signature: "", sites: [], register: "auto" },
  directInsert: false,
  disabledSuggestions: [],
  onboarded: true,
  account: { email: "a@b.fr", token: "x" },
  remoteToken: "",
  remoteUrl: "",
  offline: false,
  sendTo: null,
  calendar: null,
};

export type Answer = (cmd: string, args: Record<string, unknown>) => unknown;

export interface BarOptions {
  skills?: SkillInfo[];
  settings?: Record<string, unknown>;
  strict?: boolean;
}

let calls: Call[] = [];

// Mounts the page; `extra` answers first, anything it leaves undefined gets the defaults.
export function mountBar(extra: Answer = () => undefined, options: BarOptions = {}) {
  calls = installBridge((cmd, args) => {
    const own = extra(cmd, args);
    if (own !== undefined) return own;
    switch (cmd) {
      case "list_skills":
        return options.skills ?? [skill("corriger", "Corriger", { showDiff: true }), skill("rediger", "Rédiger", { needsText: false, newText: true })];
      case "get_settings":
        return options.settings ?? SETTINGS;
      case "engine_placement":
        return { kind: "remote", reason: "", localSeconds: null, parts: null, waiting: null };
      case "engine_status":
        return { state: "ready" };
      default:
        return null;
    }
  }, "popup");
  return render(options.strict ? <StrictMode><BarPage /></StrictMode> : <BarPage />);
}

export const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);
export const allCalls = () => calls;

// What the core sends with a summon of a captured text.
export const summonPayload = (text: string | null, extra: Record<string, unknown> = {}) => ({
  text,
  html: null,
  canInsert: true,
  missingPermission: null,
  guided: false,
  app: null,
  entry: null,
  inFileManager: false,
  origin: null,
  ...extra,
});

export const summon = (text: string | null, extra: Record<string, unknown> = {}) =>
  act(() => emitEvent("lumova-summon", summonPayload(text, extra)));

export const input = () => screen.getByTestId("bar-input") as HTMLTextAreaElement;
export const key = (k: string, mods: Record<string, boolean> = {}) =>
  act(() => void fireEvent.keyDown(input(), { key: k, ...mods }));
