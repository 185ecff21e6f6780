// The bar's footer and badge about the local engine: loading only while it is on its way, an
// engine in error shown as unavailable (in words and with the red dot, in the summon bar and the
// dictation view alike), and a request nothing could answer ends on its error.
import { act, cleanup, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitEvent, postToChannel } from "../test-bridge";
import type { EngineStatus } from "../records";
import { key, mountBar, summon } from "./barFixture";
import { resetBarAnimationsForTests } from "./shell";

const LOCAL = { kind: "local", reason: "Sur cet ordinateur : le texte ne quitte pas le poste.", localSeconds: 3, parts: null, waiting: "loading" };
const FAILED: EngineStatus = { state: "error", message: "Téléchargement impossible : Failed to connect to 127.0.0.1 port 1" };
const badge = () => screen.getByTestId("engine-badge").textContent;
const dot = () => within(screen.getByTestId("engine-badge")).getByTestId("engine-dot").getAttribute("data-state");
const PICTURE = {
  source: "clipboard",
  files: [{ name: "capture.png", kind: "image", words: 0, seconds: null, pages: null, thumbnail: null, error: null, errorDetail: null }],
  folder: null,
};

beforeEach(() => {
  resetBarAnimationsForTests();
  window.matchMedia = vi.fn().mockReturnValue({ matches: true, addEventListener() {}, removeEventListener() {} });
});
afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

describe("the local engine in the bar", () => {
  it.each<[EngineStatus, string, string]>([
    [{ state: "ready" }, "IA locale", "local"],
    [{ state: "starting" }, "IA locale · chargement", "local"],
    [{ state: "downloading", downloaded: 1, total: 2 }, "IA locale · 50 %", "local"],
    [FAILED, "IA locale · indisponible", "unavailable"],
  ])("engine %o: the badge reads %s beside the %s dot", async (status, label, state) => {
    mountBar((cmd) => (cmd === "engine_status" ? status : cmd === "engine_placement" ? LOCAL : undefined));
    await summon("Bonjour, je suis passé hier.");
    await waitFor(() => expect(badge()).toBe(label));
    expect(dot()).toBe(state);
  });

  // Each placement the core answers, with the engine failed or not: the dot the badge shows.
  it.each<[string, string, string, Record<string, unknown>, EngineStatus]>([
    ["a picture bound to the failed local engine", "IA locale · indisponible", "unavailable", LOCAL, FAILED],
    ["a picture on the ready local engine", "IA locale", "local", { ...LOCAL, waiting: null }, { state: "ready" }],
    ["the cloud while the local engine failed", "IA cloud", "remote", { kind: "remote", reason: "IA cloud", localSeconds: null, parts: null, waiting: null }, FAILED],
    ["a placement the core refuses", "IA indisponible", "unavailable", { kind: "unavailable", reason: "Les fichiers ne sont plus là : rappelle lumova dessus.", localSeconds: null, parts: null, waiting: null }, { state: "ready" }],
  ])("%s: the badge reads %s beside the %s dot", async (_case, label, state, placement, status) => {
    mountBar((cmd) => (cmd === "engine_status" ? status : cmd === "engine_placement" ? placement : undefined));
    await summon(null, { entry: PICTURE });
    await waitFor(() => expect(badge()).toBe(label));
    expect(dot()).toBe(state);
    expect(screen.getByTestId("engine-badge")).toHaveAttribute("title", placement.reason as string);
  });

  it("the dot turns red when the engine fails after the badge was drawn, and green again once it is ready", async () => {
    mountBar((cmd) => (cmd === "engine_status" ? { state: "ready" } : cmd === "engine_placement" ? LOCAL : undefined));
    await summon(null, { entry: PICTURE });
    await waitFor(() => expect(dot()).toBe("local"));
    act(() => emitEvent("engine-status", FAILED));
    await waitFor(() => expect(dot()).toBe("unavailable"));
    act(() => emitEvent("engine-status", { state: "ready" }));
    await waitFor(() => expect(dot()).toBe("local"));
  });

  it.each<["local" | "remote", EngineStatus, string]>([
    ["local", { state: "ready" }, "local"],
    ["local", FAILED, "unavailable"],
    ["remote", FAILED, "remote"],
  ])("a dictation on the %s engine with the engine %o shows the %s dot", async (kind, status, state) => {
    mountBar((cmd) => (cmd === "engine_status" ? status : undefined));
    act(() => emitEvent("lumova-dictation", { type: "start", holding: false, app: null }));
    act(() => emitEvent("lumova-dictation", { type: "engine", kind }));
    await waitFor(() => expect(dot()).toBe(state));
  });

  it("an engine that fails while a request waits is no longer shown as loading", async () => {
    let finish: (() => void) | null = null;
    mountBar((cmd) => {
      if (cmd === "engine_status") return { state: "starting" };
      if (cmd === "engine_placement") return LOCAL;
      if (cmd === "run") return new Promise<null>((ok) => (finish = () => ok(null)));
      return undefined;
    });
    await summon("Bonjour, je suis passé hier.");
    await key("Enter");
    await waitFor(() => expect(screen.getByTestId("footer-status").textContent).toBe("L'IA locale se charge…"));
    expect(screen.getByTestId("result-caption").textContent).toContain("se charge");
    act(() => emitEvent("engine-status", FAILED));
    await waitFor(() => expect(badge()).toBe("IA locale · indisponible"));
    expect(dot()).toBe("unavailable");
    expect(screen.queryByTestId("footer-status")).toBeNull();
    expect(screen.getByTestId("result-caption").textContent).not.toContain("se charge");
    await act(async () => finish?.());
  });

  it("a request nothing could answer ends on its error, with no notice of its course left", async () => {
    const error =
      "Le serveur lumova est injoignable (connexion Internet ?). L'IA locale n'a pas pu démarrer (Téléchargement impossible : Failed to connect to 127.0.0.1 port 1).";
    mountBar((cmd, args) => {
      if (cmd === "engine_status") return FAILED;
      if (cmd === "engine_placement") return LOCAL;
      if (cmd !== "run") return undefined;
      postToChannel(
        args,
        { type: "engine", kind: "remote" },
        { type: "notice", message: "Le serveur lumova est injoignable (connexion Internet ?). Traitement sur cet ordinateur." },
        { type: "engine", kind: "local" },
      );
      throw new Error(error);
    });
    await summon("Bonjour, je suis passé hier.");
    await key("Enter");
    await waitFor(() => expect(screen.getByTestId("result-error").textContent).toBe(error));
    expect(screen.queryByTestId("footer-status")).toBeNull();
    expect(badge()).toBe("IA locale · indisponible");
    expect(dot()).toBe("unavailable");
  });
});
