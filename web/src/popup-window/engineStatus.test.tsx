// The bar's footer and badge about the local engine: loading only while it is on its way, an
// engine in error shown as unavailable, and a request nothing could answer ends on its error.
import { act, cleanup, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitEvent, postToChannel } from "../test-bridge";
import type { EngineStatus } from "../records";
import { key, mountBar, summon } from "./barFixture";
import { resetBarAnimationsForTests } from "./shell";

const LOCAL = { kind: "local", reason: "Sur cet ordinateur : le texte ne quitte pas le poste.", localSeconds: 3, parts: null, waiting: "loading" };
const FAILED: EngineStatus = { state: "error", message: "Téléchargement impossible : Failed to connect to 127.0.0.1 port 1" };
const badge = () => screen.getByTestId("engine-badge").textContent;

beforeEach(() => {
  resetBarAnimationsForTests();
  window.matchMedia = vi.fn().mockReturnValue({ matches: true, addEventListener() {}, removeEventListener() {} });
});
afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

describe("the local engine in the bar", () => {
  it.each<[EngineStatus, string]>([
    [{ state: "ready" }, "IA locale"],
    [{ state: "starting" }, "IA locale · chargement"],
    [{ state: "downloading", downloaded: 1, total: 2 }, "IA locale · 50 %"],
    [FAILED, "IA locale · indisponible"],
  ])("engine %o: the badge reads %s", async (status, label) => {
    mountBar((cmd) => (cmd === "engine_status" ? status : cmd === "engine_placement" ? LOCAL : undefined));
    await summon("Bonjour, je suis passé hier.");
    await waitFor(() => expect(badge()).toBe(label));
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
  });
});
