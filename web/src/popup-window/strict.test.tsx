// Strict mode mounts every component twice in development: the core must still get each command
// sent from an effect once per change, exactly as without it.
import { act, cleanup, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitEvent } from "../test-bridge";
import { resetBarAnimationsForTests } from "./shell";
import { allCalls, mountBar, sent, skill, summon, type Answer } from "./barFixture";

const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 400)));

// The calls as the core saw them, in order, without the channels' own ids.
const log = () =>
  allCalls().map(({ cmd, args }) => {
    const { onEvent, ...rest } = args;
    return `${cmd} ${JSON.stringify(rest)}${onEvent ? " +channel" : ""}`;
  });

interface Scenario {
  name: string;
  answer?: Answer;
  play: () => Promise<void>;
  // Commands the scenario must reach (the comparison below then counts them).
  sends: string[];
}

const dictation = (...events: Record<string, unknown>[]) =>
  act(() => {
    for (const e of events) emitEvent("lumova-dictation", e);
  });

const scenarios: Scenario[] = [
  { name: "page mount", play: async () => {}, sends: ["bar_glass", "guide_step", "welcome_shown", "update_status"] },
  {
    name: "summon with text",
    answer: (cmd) => (cmd === "tab_suggestion" ? null : undefined),
    play: async () => {
      await summon("je vous remerci");
    },
    sends: ["list_skills", "tab_suggestion", "engine_placement", "engine_status"],
  },
  {
    name: "summon with files",
    play: async () => {
      await summon(null, {
        entry: {
          source: "added",
          folder: "/home/u",
          files: [{ name: "a.pdf", kind: "document", words: 3, seconds: null, pages: null, thumbnail: null, error: null, errorDetail: null }],
        },
      });
    },
    sends: ["list_skills", "engine_placement"],
  },
  {
    name: "guide card",
    answer: (cmd) => (cmd === "guide_step" ? "select" : undefined),
    play: async () => {},
    sends: ["get_settings"],
  },
  {
    name: "welcome flow",
    answer: (cmd) => (cmd === "welcome_shown" ? true : cmd === "machine_info" ? { ramGb: 16, localAllowed: true, localInstalled: true } : undefined),
    play: async () => {},
    sends: ["get_settings", "machine_info", "engine_prepare"],
  },
  {
    name: "dictation reviewed",
    play: async () => {
      await dictation({ type: "start", holding: false, app: null }, { type: "segment", segment: 0, text: "bonjour" });
      await dictation({ type: "stopped", insert: false }, { type: "done", text: "Bonjour.", formatted: true });
    },
    sends: ["list_skills", "tab_suggestion"],
  },
  {
    name: "dictation inserted when ready",
    play: async () => {
      await dictation({ type: "start", holding: false, app: null }, { type: "stopped", insert: true });
      await dictation({ type: "done", text: "Bonjour.", formatted: true });
    },
    sends: ["get_settings", "insert_result"],
  },
  {
    name: "accepted follow-up with the default agenda",
    answer: (cmd) =>
      cmd === "agenda_prepare"
        ? { text: "Réunion", title: "Réunion", start: "2026-12-17T10:00", end: "2026-12-17T11:00", location: null, notes: [], checks: [] }
        : cmd === "get_settings"
          ? { shortcut: "Alt+K", profile: null, disabledSuggestions: [], onboarded: true, account: { email: "a@b.fr", token: "x" }, calendar: "ics" }
          : undefined,
    play: async () => {
      await act(() => emitEvent("lumova-follow-accept", { id: "rdv", short: "Rendez-vous", label: "Rendez-vous", text: "Réunion jeudi", reminder: false }));
    },
    sends: ["agenda_prepare", "agenda_open"],
  },
];

beforeEach(() => {
  resetBarAnimationsForTests();
  window.matchMedia = vi.fn().mockReturnValue({ matches: true, addEventListener() {}, removeEventListener() {} });
});
afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

async function record(s: Scenario, strict: boolean): Promise<string[]> {
  resetBarAnimationsForTests();
  mountBar(s.answer, { strict, skills: [skill("corriger", "Corriger", { showDiff: true }), skill("reformuler", "Reformuler")] });
  await waitFor(() => expect(sent("popup_ready")).toHaveLength(2), { timeout: 3000 });
  await s.play();
  await settle();
  const calls = log();
  cleanup();
  return calls;
}

describe("strict mode", () => {
  it.each(scenarios.map((s) => [s.name, s] as const))("%s: the same commands as one mount", async (_, s) => {
    const plain = await record(s, false);
    for (const cmd of s.sends) expect(plain.some((c) => c.startsWith(`${cmd} `)), cmd).toBe(true);
    const strict = await record(s, true);
    // popup_ready goes on the page's frames, whose time beside the replies a busy machine moves:
    // its count is compared, the other commands in their order.
    const framed = (calls: string[]) => calls.filter((c) => c.startsWith("popup_ready "));
    const others = (calls: string[]) => calls.filter((c) => !c.startsWith("popup_ready "));
    expect(others(strict)).toEqual(others(plain));
    expect(framed(strict)).toEqual(framed(plain));
  });

  it("the page's mount commands go once each", async () => {
    mountBar(undefined, { strict: true });
    await waitFor(() => expect(sent("popup_ready")).toHaveLength(2), { timeout: 3000 });
    await settle();
    for (const cmd of ["bar_glass", "guide_step", "welcome_shown", "update_status"]) expect(sent(cmd)).toHaveLength(1);
    expect(sent("popup_ready")).toHaveLength(2);
  });

  // The first mount's replies are the ones that arrive: they must reach the mount that stays.
  it.each([
    ["guide_step", "select", "guide-title"],
    ["welcome_shown", true, "welcome-title"],
  ] as const)("a %s reply at mount reaches the page", async (cmd, reply, testId) => {
    const { findByTestId } = mountBar((c) => (c === cmd ? reply : undefined), { strict: true });
    expect(await findByTestId(testId)).toBeTruthy();
  });

  it("a summon's skills and settings reach the bar", async () => {
    const { findByTestId } = mountBar(undefined, { strict: true });
    await summon("je vous remerci");
    expect((await findByTestId("skill-list")).textContent).toContain("Corriger");
    await waitFor(() => expect(sent("engine_placement").length).toBeGreaterThan(0));
  });
});
