import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { baseSettings, installCore, Refusal } from "../testing/fakeCore";
import type { Settings } from "../records";
import type { Tab } from "../main-window/rules";
import SettingsPage from "./SettingsPage";
import { ProfileForm } from "../connectors/ProfileForm";
import { SiteStatus } from "../connectors/SiteStatus";
import { forgetAiMemory } from "./memory";

// A loaded machine is slow on the first render of the UI library.
vi.setConfig({ testTimeout: 20_000 });

async function flush(times = 6) {
  for (let i = 0; i < times; i++) await act(async () => undefined);
}

beforeAll(() => {
  // Radix asks for these; jsdom has none.
  window.HTMLElement.prototype.hasPointerCapture = () => false;
  window.HTMLElement.prototype.scrollIntoView = () => undefined;
  window.HTMLElement.prototype.releasePointerCapture = () => undefined;
});

afterEach(() => {
  forgetAiMemory();
  cleanup();
  vi.useRealTimers();
});

function page(tab: Tab, settings: Settings, reload = vi.fn(async () => undefined)) {
  const onTab = vi.fn();
  const view = render(<SettingsPage settings={settings} reload={reload} tab={tab} onTab={onTab} width="full" />);
  return { ...view, reload, onTab };
}

const order = (core: ReturnType<typeof installCore>, names: string[]) =>
  core.calls.filter((c) => names.includes(c.cmd)).map((c) => [c.cmd, c.args]);

describe("general tab", () => {
  test("review: direct first, then dictation, then one reload; a refusal of the first stops", async () => {
    const core = installCore();
    const { reload } = page("general", baseSettings({ directInsert: true, dictationDirectInsert: false }));
    const group = screen.getByRole("radiogroup", { name: "Relire avant d'insérer" });
    expect(within(group).getByRole("radio", { name: "Jamais" })).toBeChecked();
    fireEvent.click(within(group).getByRole("radio", { name: "Sauf la dictée" }));
    await flush();
    expect(order(core, ["set_direct_insert", "set_dictation_direct_insert"])).toEqual([
      ["set_direct_insert", { enabled: false }],
      ["set_dictation_direct_insert", { enabled: true }],
    ]);
    expect(reload).toHaveBeenCalledTimes(1);
    cleanup();
    const refusing = installCore({ set_direct_insert: new Refusal("non") });
    const second = page("general", baseSettings());
    fireEvent.click(screen.getByRole("radio", { name: "Jamais" }));
    await flush();
    expect(refusing.named("set_dictation_direct_insert")).toHaveLength(0);
    expect(second.reload).not.toHaveBeenCalled();
  });

  test("review: the second refused after the first went through still reloads", async () => {
    installCore({ set_dictation_direct_insert: new Refusal("non") });
    const { reload } = page("general", baseSettings());
    fireEvent.click(screen.getByRole("radio", { name: "Jamais" }));
    await flush();
    expect(reload).toHaveBeenCalledTimes(1);
  });

  test("language: de-AT shows Deutsch, xx the computer's; the version and the support link", async () => {
    const core = installCore({ install_id: "abc" });
    page("general", baseSettings({ language: "de-AT" }));
    expect(screen.getByRole("combobox", { name: "Langue" })).toHaveTextContent("Deutsch");
    await flush();
    expect(screen.getByText("lumova 0.4.4")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Écrire au support" }));
    await flush();
    expect(core.named("open_url")[0].args.url).toContain("Identifiant%20de%20l'installation%20%3A%20abc");
    cleanup();
    installCore();
    page("general", baseSettings({ language: "xx" }));
    expect(screen.getByRole("combobox", { name: "Langue" })).toHaveTextContent("Celle de l'ordinateur (Français)");
  });

  test("autostart: hidden until answered, a refusal in red and the switch unchanged", async () => {
    installCore({ get_autostart: true, set_autostart: new Refusal("Impossible d'écrire l'entrée de démarrage.") });
    const { reload } = page("general", baseSettings());
    fireEvent.click(screen.getByRole("button", { name: "Réglages avancés" }));
    await flush();
    const sw = screen.getByRole("switch", { name: "Lancer lumova au démarrage" });
    expect(sw).toBeChecked();
    fireEvent.click(sw);
    await flush();
    expect(screen.getByText("Impossible d'écrire l'entrée de démarrage.")).toHaveClass("text-destructive");
    expect(sw).toBeChecked();
    expect(reload).not.toHaveBeenCalled();
  });
});

describe("suggestions tab", () => {
  test("the master switch sets all ten in order, and stops at a refusal", async () => {
    const all = ["repondre", "traduire", "resumer", "erreur", "contrat", "comparer", "agenda", "rappel", "rediger", "mettre-au-propre"];
    const core = installCore();
    const { reload } = page("suggestions", baseSettings({ disabledSuggestions: all }));
    const master = screen.getByRole("switch", { name: "Suggestions" });
    expect(master).not.toBeChecked();
    fireEvent.click(master);
    await flush(15);
    expect(core.named("set_suggestion").map((c) => c.args)).toEqual(all.map((id) => ({ id, enabled: true })));
    expect(reload).toHaveBeenCalledTimes(1);
    cleanup();
    let n = 0;
    const refusing = installCore({ set_suggestion: () => (++n === 3 ? new Refusal("non") : null) });
    const second = page("suggestions", baseSettings({ disabledSuggestions: all.slice(1) }));
    expect(screen.getByRole("switch", { name: "Suggestions" })).toBeChecked();
    fireEvent.click(screen.getByRole("switch", { name: "Suggestions" }));
    await flush(15);
    expect(refusing.named("set_suggestion")).toHaveLength(3);
    expect(second.reload).toHaveBeenCalledTimes(1);
  });

  test("one by one: its own id", async () => {
    const core = installCore();
    page("suggestions", baseSettings());
    fireEvent.click(screen.getByRole("button", { name: "Réglages avancés" }));
    fireEvent.click(screen.getByRole("switch", { name: "Mettre au propre (après une dictée)" }));
    await flush();
    expect(core.named("set_suggestion")[0].args).toEqual({ id: "mettre-au-propre", enabled: false });
    expect(document.getElementById("suggestion-agenda")).not.toBeNull();
  });
});

describe("voice tab", () => {
  test("silence row only without hold", () => {
    installCore();
    page("voice", baseSettings({ dictationHold: true }));
    expect(screen.queryByRole("button", { name: "Réglages avancés" })).toBeNull();
    expect(screen.getByText(/Garde Ctrl\+Maj\+D enfoncé/)).toBeInTheDocument();
  });

  test("microphone test: levels, stop after 60 s, restart on a new microphone, stop on leaving", async () => {
    vi.useFakeTimers();
    const core = installCore({ list_microphones: [{ id: "a", name: "Micro A" }] });
    const reload = vi.fn(async () => undefined);
    const view = page("voice", baseSettings(), reload);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Tester" }));
    await flush();
    expect(core.named("start_mic_test")[0].args).toEqual({ microphone: null });
    act(() => core.emit("mic-test", { name: "Micro A", level: 0.5, open: true, problem: null }));
    expect(screen.getByRole("meter", { name: "Volume du micro" })).toHaveAttribute("aria-valuenow", "0.5");
    act(() => core.emit("mic-test", { name: "Micro A", level: 0, open: true, problem: "Le micro n'envoie que du silence." }));
    expect(screen.getByText("Le micro n'envoie que du silence.")).toHaveClass("text-ambre");
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(core.named("stop_mic_test")).toHaveLength(1);
    expect(core.listening("mic-test")).toBe(0);
    expect(screen.getByRole("button", { name: "Tester" })).toBeInTheDocument();
    // A new stored microphone while testing: the test follows it.
    fireEvent.click(screen.getByRole("button", { name: "Tester" }));
    await flush();
    view.rerender(<SettingsPage settings={baseSettings({ microphone: "a" })} reload={reload} tab="voice" onTab={vi.fn()} width="full" />);
    await flush();
    expect(core.named("start_mic_test").map((c) => c.args.microphone)).toEqual([null, null, "a"]);
    // Another tab ends it.
    view.rerender(<SettingsPage settings={baseSettings({ microphone: "a" })} reload={reload} tab="general" onTab={vi.fn()} width="full" />);
    await flush();
    expect(core.listening("mic-test")).toBe(0);
    expect(core.named("stop_mic_test").length).toBeGreaterThanOrEqual(3);
  });

  test("a microphone stored while the test is still starting: the test moves to it", async () => {
    const answers: ((value: null) => void)[] = [];
    const core = installCore({
      list_microphones: [{ id: "a", name: "Micro A" }],
      start_mic_test: () => new Promise<null>((resolve) => answers.push(resolve)),
    });
    const reload = vi.fn(async () => undefined);
    const view = page("voice", baseSettings(), reload);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Tester" }));
    await flush();
    view.rerender(<SettingsPage settings={baseSettings({ microphone: "a" })} reload={reload} tab="voice" onTab={vi.fn()} width="full" />);
    await flush();
    expect(order(core, ["start_mic_test", "stop_mic_test"])).toEqual([
      ["start_mic_test", { microphone: null }],
      ["stop_mic_test", {}],
      ["start_mic_test", { microphone: "a" }],
    ]);
    await act(async () => answers.forEach((answer) => answer(null)));
    await flush();
    expect(screen.getByRole("button", { name: "Arrêter" })).toBeInTheDocument();
    expect(core.listening("mic-test")).toBe(1);
  });

  test("a test that cannot start says so in red", async () => {
    installCore({ start_mic_test: new Refusal("Micro indisponible.") });
    page("voice", baseSettings());
    fireEvent.click(screen.getByRole("button", { name: "Tester" }));
    await flush();
    expect(screen.getByText("Micro indisponible.")).toHaveClass("text-destructive");
  });
});

describe("shortcuts and account tabs", () => {
  test("system-managed: the panel, its opener's error, read-only keys", async () => {
    installCore({ open_shortcut_settings: new Refusal("Impossible d'ouvrir les paramètres.") });
    page("shortcuts", baseSettings());
    fireEvent.click(screen.getByRole("button", { name: "Ouvrir les paramètres" }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("Impossible d'ouvrir les paramètres.");
    expect(screen.queryByRole("button", { name: "Modifier" })).toBeNull();
    cleanup();
    installCore();
    page("shortcuts", baseSettings({ shortcutManagedBySystem: false }));
    expect(screen.getAllByRole("button", { name: "Modifier" })).toHaveLength(2);
  });

  test.each([
    [baseSettings({ account: null, accountMe: null, remoteToken: "masqué" }), "Testeur : IA cloud sans limite"],
    [baseSettings({ account: null, accountMe: null }), "Pas encore de compte"],
    [baseSettings({ accountMe: null }), "Pas encore de compte"],
    [baseSettings({ accountMe: { email: "snap@x.fr" } }), "snap@x.fr"],
    [baseSettings({ accountMe: { plan: "pro" } }), "camille@exemple.fr"],
  ])("account row %#", async (settings, title) => {
    const core = installCore();
    page("account", settings);
    expect(screen.getByText(title)).toBeInTheDocument();
    await flush();
    expect(core.named("account_refresh")).toHaveLength(1);
  });

  test("a refused log-out is shown translated", async () => {
    installCore({ account_logout: new Refusal("Connecte-toi d'abord.") });
    page("account", baseSettings());
    fireEvent.click(screen.getByRole("button", { name: "Se déconnecter" }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("Connecte-toi d'abord.");
  });
});

describe("profile", () => {
  const stored = baseSettings({
    profile: { name: "Camille", company: "", job: "", signature: "", sites: ["a.fr"], register: "auto" },
  });
  test("sends only on change, trimmed; sites split; the register at once", async () => {
    const core = installCore({ context_status: { state: "never", message: "", pages: 0, readAtMs: 0 } });
    const reload = vi.fn(async () => undefined);
    render(<ProfileForm settings={stored} reload={reload} />);
    const name = screen.getByLabelText("Ton nom");
    fireEvent.change(name, { target: { value: "  Camille " } });
    fireEvent.blur(name);
    await flush();
    expect(core.named("set_profile")).toHaveLength(0);
    fireEvent.change(name, { target: { value: " Camille Martin " } });
    fireEvent.blur(name);
    await flush();
    expect(core.named("set_profile")[0].args.profile).toMatchObject({ name: "Camille Martin" });
    const sites = screen.getByLabelText("Le site de ton entreprise");
    fireEvent.change(sites, { target: { value: "a.fr b.fr;c.fr,, d.fr" } });
    fireEvent.blur(sites);
    await flush();
    expect(core.named("set_profile")[1].args.profile).toMatchObject({ sites: ["a.fr", "b.fr", "c.fr", "d.fr"], name: "Camille Martin" });
    fireEvent.click(screen.getByRole("radio", { name: "Vous" }));
    await flush();
    expect(core.named("set_profile")[2].args.profile).toMatchObject({ register: "vous" });
    expect(reload).toHaveBeenCalledTimes(3);
  });

  test("Enter in the site field saves the addresses, once with the blur that follows", async () => {
    const core = installCore({ context_status: { state: "never", message: "", pages: 0, readAtMs: 0 } });
    render(<ProfileForm settings={stored} reload={vi.fn(async () => undefined)} />);
    const sites = screen.getByLabelText("Le site de ton entreprise");
    fireEvent.change(sites, { target: { value: "a.fr, mairie-lyon.fr" } });
    fireEvent.keyDown(sites, { key: "Enter" });
    await flush();
    expect(core.named("set_profile").map((c) => (c.args.profile as { sites: string[] }).sites)).toEqual([["a.fr", "mairie-lyon.fr"]]);
    fireEvent.blur(sites);
    await flush();
    expect(core.named("set_profile")).toHaveLength(1);
  });

  test("the job: Enter with the list closed commits what is typed", async () => {
    const core = installCore();
    render(<ProfileForm settings={baseSettings()} reload={vi.fn(async () => undefined)} />);
    const job = screen.getByLabelText("Ton métier");
    fireEvent.focus(job);
    fireEvent.change(job, { target: { value: "co" } });
    expect(screen.getByRole("listbox", { name: "Métiers" })).toBeInTheDocument();
    fireEvent.keyDown(job, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.keyDown(job, { key: "Enter" });
    await flush();
    expect(core.named("set_profile")[0].args.profile).toMatchObject({ job: "co" });
  });

  test.each([
    [{ state: "ready", message: "", pages: 1, readAtMs: Date.UTC(2026, 10, 3, 12) }, "Lu le 3 novembre · 1 page", true],
    [{ state: "ready", message: "", pages: 3, readAtMs: Date.UTC(2026, 10, 3, 12) }, "Lu le 3 novembre · 3 pages", true],
    [{ state: "reading", message: "", pages: 0, readAtMs: 0 }, "Lecture en cours…", false],
    [{ state: "error", message: "", pages: 0, readAtMs: 0 }, "Le site n'a pas pu être lu : vérifie l'adresse.", true],
    [new Refusal("non"), "Pas encore lu.", true],
  ])("site status %#", async (reply, text, link) => {
    const core = installCore({ context_status: reply });
    render(<SiteStatus />);
    await flush();
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(!!screen.queryByRole("button", { name: "Relire" })).toBe(link);
    if (link) {
      fireEvent.click(screen.getByRole("button", { name: "Relire" }));
      expect(core.named("context_refresh")).toHaveLength(1);
    }
    core.emit("context-changed");
    await flush();
    expect(core.named("context_status")).toHaveLength(2);
  });
});

describe("general and account wording", () => {
  test("the version row says how it updates, the signed-in row how one signs in", async () => {
    installCore();
    page("general", baseSettings());
    await flush();
    const version = screen.getByText("lumova 0.4.4");
    expect(version.parentElement).toHaveTextContent("Se met à jour tout seul à chaque lancement.");
    cleanup();
    installCore();
    page("account", baseSettings({ accountMe: { email: "snap@x.fr" } }));
    expect(screen.getByText("snap@x.fr")).toBeInTheDocument();
    expect(screen.getByText("Connexion par code reçu par email")).toBeInTheDocument();
  });
});
