import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { baseSettings, installCore, Refusal } from "../testing/fakeCore";
import type { MachineInfo, MachineReport, Settings } from "../records";
import { Tooltip } from "radix-ui";
import { AiTab } from "./AiTab";
import { forgetAiMemory } from "./memory";

vi.setConfig({ testTimeout: 20_000 });

async function flush(times = 6) {
  for (let i = 0; i < times; i++) await act(async () => undefined);
}

beforeAll(() => {
  window.HTMLElement.prototype.hasPointerCapture = () => false;
  window.HTMLElement.prototype.scrollIntoView = () => undefined;
});
afterEach(() => {
  cleanup();
  forgetAiMemory();
});

const info: MachineInfo = { ramGb: 15.6, localAllowed: true, localInstalled: true, autoLocal: true, localSpeed: 30, localModel: "Modèle 4B" };
const estimate = (kind: "local" | "remote", localSeconds: number | null, why: string | null = null) => ({
  kind,
  localSeconds,
  why: why as string,
  forced: false,
});
const report = (over: Partial<MachineReport> = {}): MachineReport => ({
  readTokensPerSecond: 120.4,
  writeTokensPerSecond: 7.25,
  loadSeconds: 3.1,
  samples: 5,
  minSamples: 5,
  measuredAtMs: Date.now() - 5 * 60_000,
  fast: true,
  remeasureSeconds: null,
  skills: [
    { id: "corriger", title: "Corriger", localScore: 80, phrase: estimate("local", 3.2), page: estimate("remote", 40, "long") },
    { id: "traduire", title: "Traduire", localScore: 79, phrase: estimate("remote", null, null), page: estimate("remote", null) },
    { id: "resumer", title: "Résumer", localScore: null, phrase: { ...estimate("local", 2), kind: "unavailable" }, page: { ...estimate("local", 150), forced: true } },
  ],
  ...over,
});

function tab(settings: Settings, replies: Record<string, unknown>) {
  const core = installCore({
    machine_info: info,
    list_skills: [],
    local_ai_size: 3_349_516_256,
    engine_status: { state: "ready" },
    machine_report: report(),
    ...replies,
  });
  const reload = vi.fn(async () => undefined);
  render(
    <Tooltip.Provider>
      <AiTab settings={settings} reload={reload} width="full" />
    </Tooltip.Provider>,
  );
  return { core, reload };
}
const open = async () => {
  fireEvent.click(screen.getByRole("button", { name: "Réglages avancés" }));
  await flush();
};

describe("engine picker", () => {
  // Each card's dot, for each state of the local engine: only the local card follows it.
  test.each([
    [{ state: "ready" }, "local"],
    [{ state: "starting" }, "local"],
    [{ state: "downloading", downloaded: 1, total: 4 }, "local"],
    [{ state: "error", message: "Téléchargement impossible" }, "unavailable"],
  ])("with the engine %o the cards' dots are auto, %s and remote", async (engine, local) => {
    tab(baseSettings(), { engine_status: engine });
    await flush();
    const state = (name: RegExp) => within(screen.getByRole("radio", { name })).getByTestId("engine-dot").getAttribute("data-state");
    expect([state(/^Automatique/), state(/IA locale/), state(/IA cloud/)]).toEqual(["auto", local, "remote"]);
  });
  test("the chosen card, and a choice reloads", async () => {
    const { core, reload } = tab(baseSettings({ engineMode: "local" }), {});
    const group = screen.getByRole("radiogroup", { name: "Où lumova réfléchit" });
    expect(within(group).getByRole("radio", { name: /IA locale/ })).toBeChecked();
    fireEvent.click(within(group).getByRole("radio", { name: /^Automatique/ }));
    await flush();
    expect(core.named("set_engine_mode")[0].args).toEqual({ mode: "auto" });
    expect(reload).toHaveBeenCalled();
  });
  test.each([
    [{ localRemoved: true }, { ...info }, "local", "Pas installée"],
    [{ localRemoved: true }, { ...info, localAllowed: false, ramGb: 5.6 }, "local", "Ce PC n'a que 5,6 Go de mémoire."],
    [{ remoteUrl: "" }, info, "remote", "L'IA cloud n'est pas encore activée."],
  ] as const)("disabled %#", async (over, machine, mode, reason) => {
    tab(baseSettings(over), { machine_info: machine });
    await flush();
    const card = screen.getByRole("radio", { name: new RegExp(reason.replace(/[.()]/g, "\\$&")) });
    expect(card).toBeDisabled();
    expect(card.closest("[role=radiogroup]")).not.toBeNull();
    void mode;
  });
});

describe("machine section", () => {
  test("opened again, the tab shows what it read last at once, then what it reads anew", async () => {
    tab(baseSettings(), {});
    await open();
    expect(screen.getByTestId("machine-detail")).toHaveTextContent("Une phrase à corriger : ≈ 3 s, sur ce PC.");
    cleanup();
    // The second opening's readings are held: what shows comes from the first.
    const held = <T,>() => {
      let give!: (v: T) => void;
      const promise = new Promise<T>((ok) => (give = ok));
      return { promise, give };
    };
    const status = held<unknown>();
    const fresh = held<unknown>();
    tab(baseSettings(), {
      machine_info: () => new Promise(() => undefined),
      engine_status: () => status.promise,
      machine_report: () => fresh.promise,
      local_ai_size: () => new Promise(() => undefined),
    });
    await open();
    expect(screen.getByTestId("model-row")).toHaveTextContent("Modèle 4B · 3,1 Go");
    expect(screen.getByTestId("machine-detail")).toHaveTextContent("Une phrase à corriger : ≈ 3 s, sur ce PC.");
    const faster = report();
    faster.skills[0] = { ...faster.skills[0], phrase: estimate("local", 1.2) };
    await act(async () => fresh.give(faster));
    await flush();
    expect(screen.getByTestId("machine-detail")).toHaveTextContent("Une phrase à corriger : ≈ 1 s, sur ce PC.");
    // A report belongs to the engine state it was read in.
    await act(async () => status.give({ state: "downloading", downloaded: 1, total: 4 }));
    await flush();
    expect(screen.queryByTestId("machine-detail")).toBeNull();
  });

  test("model row, figures, removal row and dialog; details with scores and estimates", async () => {
    const { core, reload } = tab(baseSettings(), {});
    await open();
    expect(screen.getByTestId("model-row")).toHaveTextContent("Modèle 4B · 3,1 Go");
    expect(screen.getByText("16 Go de mémoire · 20 mots/s · rapide")).toBeInTheDocument();
    expect(screen.getByText("Prêt")).toBeInTheDocument();
    expect(screen.getByTestId("machine-headline")).toHaveTextContent("Rapide pour les petits textes");
    expect(screen.getByTestId("machine-detail")).toHaveTextContent(
      "Une phrase à corriger : ≈ 3 s, sur ce PC. Une page : l'IA cloud, plus rapide.",
    );
    expect(screen.getByText("Cinq mesures à la suite : moins d'une minute, jusqu'à 3 min sur un PC lent.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Voir le détail" }));
    const details = document.getElementById("machine-details")!;
    expect(within(details).getByText("120 tokens/s")).toBeInTheDocument();
    expect(within(details).getByText("7,3 tokens/s")).toBeInTheDocument();
    expect(within(details).getByText("5 fois")).toBeInTheDocument();
    expect(within(details).getByText("il y a 5 minutes")).toBeInTheDocument();
    expect(within(details).getByText("80")).toHaveClass("text-vert");
    expect(within(details).getByText("79")).not.toHaveClass("text-vert");
    expect(within(details).getByText("—")).toBeInTheDocument();
    expect(within(details).getByText("Indisponible")).toBeInTheDocument();
    const corriger = within(details).getByText("Corriger").closest("tr")!;
    expect(corriger).toHaveTextContent("Sur ce PC≈ 3 s");
    expect(corriger).toHaveTextContent("IA cloudplus rapide · sur ce PC ≈ 40 s");
    expect(within(details).getByText("Résumer").closest("tr")).toHaveTextContent("Sur ce PC≈ 3 min · choisi dans les réglages");
    fireEvent.click(screen.getByRole("button", { name: "Supprimer" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog).toHaveTextContent("Ses 3,1 Go sont effacés de ce PC.");
    fireEvent.click(within(dialog).getAllByRole("button", { name: "Supprimer" })[0]);
    await flush();
    expect(core.named("remove_local_ai")).toHaveLength(1);
    expect(reload).toHaveBeenCalled();
  });

  test.each([
    [{ state: "downloading", downloaded: 400, total: 1000 }, "40 %"],
    [{ state: "downloading", downloaded: 0, total: 0 }, "0 %"],
  ])("downloading %#: percent, bar, no removal row", async (status, percent) => {
    tab(baseSettings(), { engine_status: status });
    await open();
    expect(screen.getByText(percent)).toBeInTheDocument();
    expect(screen.getByRole("progressbar", { name: "Téléchargement de l'IA locale" })).toHaveAttribute(
      "aria-valuenow",
      percent === "40 %" ? "40" : "0",
    );
    expect(screen.queryByText("Supprimer l'IA locale")).toBeNull();
    expect(document.body.textContent).not.toMatch(/NaN/);
  });

  test("missing offers the install with the size; removed offers only the reinstall", async () => {
    const { core } = tab(baseSettings(), { engine_status: { state: "missing", total: 3_349_516_256 } });
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Installer (3,1 Go)" }));
    expect(core.named("engine_prepare")).toHaveLength(1);
    cleanup();
    const removed = tab(baseSettings({ localRemoved: true }), { restore_local_ai: new Refusal("Espace disque insuffisant.") });
    await open();
    expect(screen.queryByText("Supprimer l'IA locale")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Réinstaller" }));
    await flush();
    expect(screen.getByText("Espace disque insuffisant.")).toHaveClass("text-destructive");
    expect(removed.reload).not.toHaveBeenCalled();
  });

  test("calibrating, then a remeasure with its progress and reply", async () => {
    let finish: (r: MachineReport) => void = () => undefined;
    const { core, reload } = tab(baseSettings(), {
      machine_report: report({ samples: 3, fast: false }),
      remeasure_machine: () => new Promise<MachineReport>((ok) => (finish = ok)),
    });
    await open();
    expect(screen.getByTestId("machine-headline")).toHaveTextContent("lumova mesure encore ce PC");
    expect(screen.getByTestId("machine-detail")).toHaveTextContent("Mesure 3 sur 5 : lumova termine quand le PC est libre.");
    fireEvent.click(screen.getByRole("button", { name: "Remesurer ce PC" }));
    await flush();
    expect(screen.getByTestId("machine-detail")).toHaveTextContent("Mesure 0 sur 5…");
    expect(screen.getByRole("button", { name: "Remesurer ce PC" })).toBeDisabled();
    act(() => core.emit("machine-measure", { done: 2, total: 5 }));
    expect(screen.getByTestId("machine-detail")).toHaveTextContent("Mesure 2 sur 5…");
    await act(async () => finish(report({ fast: false, remeasureSeconds: 37 })));
    await flush();
    expect(screen.getByTestId("machine-headline")).toHaveTextContent("Lent pour l'IA locale");
    expect(screen.getByText("Cinq mesures à la suite : ≈ 35 s sur ce PC.")).toBeInTheDocument();
    expect(core.listening("machine-measure")).toBe(0);
    expect(reload).toHaveBeenCalled();
  });

  test.each([
    [{ state: "error", message: "Le moteur local s'est arrêté." }, 3, false],
    [{ state: "error", message: "Le moteur local s'est arrêté." }, 5, true],
    [{ state: "starting" }, 0, true],
    [{ state: "ready" }, 0, true],
  ])("engine %o with %i of 5 measures: the measure row shows only when it can move on (%s)", async (status, samples, shown) => {
    tab(baseSettings(), { engine_status: status, machine_report: report({ samples }) });
    await open();
    expect(screen.queryByTestId("machine-headline") !== null).toBe(shown);
    expect(screen.getByText("Détails")).toBeInTheDocument();
    if (status.state === "error") expect(screen.getByRole("button", { name: "Réessayer" })).toBeInTheDocument();
  });

  test("a failed remeasure is shown in red and unsubscribes; leaving mid-way unsubscribes too", async () => {
    const { core } = tab(baseSettings(), { remeasure_machine: new Refusal("La mesure a échoué.") });
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Remesurer ce PC" }));
    await flush();
    expect(screen.getByText("La mesure a échoué.")).toHaveClass("text-destructive");
    expect(core.listening("machine-measure")).toBe(0);
    cleanup();
    const held = tab(baseSettings(), { remeasure_machine: () => new Promise(() => undefined) });
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Remesurer ce PC" }));
    await flush();
    expect(held.core.listening("machine-measure")).toBe(1);
    cleanup();
    await flush();
    expect(held.core.listening("machine-measure")).toBe(0);
  });
});

describe("a failed local engine", () => {
  const failed = { state: "error", message: "Téléchargement impossible : Failed to connect to 127.0.0.1 port 1" };
  const waiting = (samples: number) =>
    report({
      samples,
      skills: [
        { id: "corriger", title: "Corriger", localScore: 80, phrase: estimate("remote", 3.2, samples < 5 ? "calibrating" : "loading"), page: estimate("remote", 40, "long") },
        { id: "traduire", title: "Traduire", localScore: 79, phrase: estimate("remote", null, "calibrating"), page: estimate("remote", null, "warming") },
      ],
    });
  test.each([3, 5])("with %i of 5 measures: every row says it failed, with its reason, and nothing waits on it", async (samples) => {
    tab(baseSettings(), { engine_status: failed, machine_report: waiting(samples) });
    await flush();
    const card = screen.getByRole("radio", { name: /IA locale/ });
    expect(within(card).getByTestId("engine-card-local")).toHaveTextContent("L'IA locale a échoué");
    expect(card.querySelector(".bg-vert")).toBeNull();
    expect(card.querySelector(".bg-destructive")).not.toBeNull();
    await open();
    expect(screen.getByTestId("engine-failure")).toHaveTextContent(
      "L'IA locale a échoué : Téléchargement impossible : Failed to connect to 127.0.0.1 port 1",
    );
    if (samples === 5)
      expect(screen.getByTestId("machine-detail")).toHaveTextContent(
        "Une phrase à corriger : l'IA cloud, l'IA locale a échoué (sur ce PC ≈ 3 s). Une page : l'IA cloud, plus rapide.",
      );
    fireEvent.click(screen.getByRole("button", { name: "Voir le détail" }));
    const details = document.getElementById("machine-details")!;
    expect(details).not.toHaveTextContent("ce PC est encore en mesure");
    expect(details).not.toHaveTextContent("l'IA locale se");
    expect(within(details).getAllByText(/l'IA locale a échoué/)).toHaveLength(3);
  });

  test("a working engine keeps its green dot and its measuring wording", async () => {
    tab(baseSettings(), { engine_status: { state: "starting" }, machine_report: waiting(3) });
    await flush();
    const card = screen.getByRole("radio", { name: /IA locale/ });
    expect(within(card).getByTestId("engine-card-local")).toHaveTextContent("Rien ne sort de ce PC");
    expect(card.querySelector(".bg-vert")).not.toBeNull();
    await open();
    expect(screen.queryByTestId("engine-failure")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Voir le détail" }));
    expect(within(document.getElementById("machine-details")!).getAllByText(/ce PC est encore en mesure/)).toHaveLength(2);
  });
});

test("skill modes: ten rows with the listed titles, dictee, ids for the unlisted", async () => {
  const { core } = tab(baseSettings({ skillModes: { traduire: "remote" } }), {
    list_skills: [{ id: "corriger", title: "Corriger", description: "", ask: null, rules: [], choices: [], choicesShown: null, needsText: true, newText: true, showDiff: true, rememberChoice: false }],
  });
  await open();
  expect(screen.getByRole("radiogroup", { name: "Corriger" })).toBeInTheDocument();
  expect(screen.getByRole("radiogroup", { name: "Dictée" })).toBeInTheDocument();
  const traduire = screen.getByRole("radiogroup", { name: "traduire" });
  expect(within(traduire).getByRole("radio", { name: "Cloud" })).toBeChecked();
  expect(screen.getByText("Toujours dans le cloud, en France")).toBeInTheDocument();
  fireEvent.click(within(screen.getByRole("radiogroup", { name: "Dictée" })).getByRole("radio", { name: "Local" }));
  await flush();
  expect(core.named("set_skill_mode")[0].args).toEqual({ skill: "dictee", mode: "local" });
});
