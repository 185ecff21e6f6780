// Strict mode mounts every component twice in development: the core must still get each command
// sent from an effect once per change, exactly as without it.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { baseSettings, installCore, type Reply } from "../testing/fakeCore";
import { LUMOVA_NAVIGATE } from "../kit/events";
import MainWindow from "./MainWindow";
import { forgetAiMemory } from "../settings/memory";

vi.setConfig({ testTimeout: 30_000 });

beforeAll(async () => {
  document.elementFromPoint = () => null;
  await import("../settings/SettingsPage");
  await import("../practice/PracticePage");
}, 60_000);

afterEach(() => {
  cleanup();
  forgetAiMemory();
});

const settle = async () => {
  for (let i = 0; i < 10; i++) await act(async () => new Promise<void>((ok) => setTimeout(ok, 20)));
};

const signedOut = baseSettings({ account: null, accountMe: null, remoteToken: "" });

interface Scenario {
  name: string;
  replies?: Record<string, Reply>;
  play: () => Promise<void>;
  // Commands the scenario must reach (the comparison below then counts them).
  sends: string[];
}

const tab = async (name: string) => {
  fireEvent.mouseDown(await screen.findByRole("tab", { name }, { timeout: 15_000 }));
  await settle();
};
const withSites = baseSettings({ profile: { ...baseSettings().profile, sites: ["exemple.fr"] } });

const scenarios: Scenario[] = [
  { name: "signed-in mount", play: async () => {}, sends: ["get_settings", "track_view", "account_refresh"] },
  { name: "sign-in gate", replies: { get_settings: signedOut }, play: async () => {}, sends: ["get_settings", "track_view"] },
  {
    name: "code step",
    replies: { get_settings: signedOut, account_request_code: null },
    play: async () => {
      fireEvent.change(await screen.findByLabelText("Ton email"), { target: { value: "camille@exemple.fr" } });
      fireEvent.click(screen.getByRole("button", { name: "Recevoir mon code" }));
      await screen.findByText("Entre le code reçu");
    },
    sends: ["account_request_code", "plugin:clipboard-manager|read_text"],
  },
  { name: "profile tab", replies: { get_settings: withSites }, play: () => tab("Profil"), sends: ["context_status"] },
  { name: "dictation tab", play: () => tab("Dictée"), sends: ["list_microphones"] },
  {
    name: "AI tab",
    replies: {
      engine_status: { state: "ready" },
      machine_info: { ramGb: 16, localAllowed: true, localInstalled: true, autoLocal: true, localSpeed: 30, localModel: "m" },
      local_ai_size: 3_349_516_256,
    },
    play: async () => {
      await tab("IA");
      fireEvent.click(await screen.findByRole("button", { name: "Réglages avancés" }));
      await settle();
    },
    sends: ["engine_status", "machine_info", "list_skills", "machine_report", "local_ai_size"],
  },
  { name: "account tab", play: () => tab("Compte"), sends: ["account_refresh"] },
  {
    name: "write lesson",
    play: async () => {
      await act(async () => core.emit(LUMOVA_NAVIGATE, "write"));
    },
    sends: ["track_view", "engine_placement"],
  },
  {
    name: "dictation lesson",
    play: async () => {
      await act(async () => core.emit(LUMOVA_NAVIGATE, "dictate"));
    },
    sends: ["track_view", "list_microphones"],
  },
];

// The calls as the core saw them, in order.
let core: ReturnType<typeof installCore>;
async function play(s: Scenario, strict: boolean): Promise<string[]> {
  core = installCore({ ...(s.replies ?? {}) });
  render(strict ? <StrictMode><MainWindow /></StrictMode> : <MainWindow />);
  await settle();
  await s.play();
  await settle();
  const log = core.calls.map(({ cmd, args }) => `${cmd} ${JSON.stringify(args ?? {})}`);
  cleanup();
  return log;
}

describe("main window under strict mode", () => {
  for (const s of scenarios) {
    test(`${s.name}: the same commands as a plain mount`, async () => {
      const plain = await play(s, false);
      for (const cmd of s.sends) expect(plain.some((c) => c.startsWith(`${cmd} `)), cmd).toBe(true);
      const strict = await play(s, true);
      // A running microphone test is stopped and started again by strict mode's second mount (the
      // test's own clean-up): a balanced pair, the test running at the end as without it.
      const mic = (c: string) => c.startsWith("start_mic_test ") || c.startsWith("stop_mic_test ");
      expect(strict.filter(mic).at(-1)).toEqual(plain.filter(mic).at(-1));
      expect(strict.filter((c) => !mic(c)).sort()).toEqual(plain.filter((c) => !mic(c)).sort());
    });
  }
});
