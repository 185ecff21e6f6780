import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { baseSettings, installCore, Refusal } from "../testing/fakeCore";
import MainWindow from "./MainWindow";
import { useAccountRefresh } from "./useAccountRefresh";
import { forgetAiMemory } from "../settings/memory";

const signedOut = baseSettings({ account: null, accountMe: null, remoteToken: "" });

// A loaded machine is slow on the first render of the UI library.
vi.setConfig({ testTimeout: 20_000 });

async function flush(times = 5) {
  for (let i = 0; i < times; i++) await act(async () => undefined);
}

beforeAll(async () => {
  // The code input asks where the pointer is; jsdom lays nothing out.
  document.elementFromPoint = () => null;
  // The lazy pages, transformed once here rather than inside a test's time.
  await import("../settings/SettingsPage");
  await import("../practice/PracticePage");
}, 60_000);

// The lazy pages are transformed on their first import: a generous wait.
const slow = { timeout: 15_000 };

afterEach(() => {
  forgetAiMemory();
  cleanup();
  vi.useRealTimers();
});

describe("sign-in gate", () => {
  test("e-mail, code, toast and the weak-machine dialog", async () => {
    let settings = signedOut;
    const core = installCore({
      get_settings: () => settings,
      account_request_code: null,
      account_verify: () => {
        settings = baseSettings();
        return { email: "camille@exemple.fr" };
      },
      machine_info: { ramGb: 5.6, localAllowed: false, localInstalled: false, autoLocal: false, localSpeed: null, localModel: "m" },
    });
    render(<MainWindow />);
    const email = await screen.findByLabelText("Ton email");
    const send = screen.getByRole("button", { name: "Recevoir mon code" });
    expect(send).toBeDisabled();
    fireEvent.change(email, { target: { value: "  camille@exemple.fr " } });
    expect(send).toBeEnabled();
    fireEvent.click(send);
    await screen.findByText("Entre le code reçu");
    expect(core.named("account_request_code")[0].args).toEqual({ email: "camille@exemple.fr" });
    const code = screen.getByRole("textbox", { name: "Code à 6 chiffres" });
    fireEvent.change(code, { target: { value: "123456" } });
    await screen.findByText("Ton compte est prêt");
    expect(core.named("account_verify")).toHaveLength(1);
    expect(core.named("account_verify")[0].args).toEqual({ email: "camille@exemple.fr", code: "123456" });
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText(/6 Go/)).toBeInTheDocument();
    expect(screen.queryByText("Entre le code reçu")).toBeNull();
    expect(await screen.findByRole("tablist", { name: "Réglages", hidden: true }, slow)).toBeInTheDocument();
  });

  test("a refused e-mail keeps the text and shows the core's error", async () => {
    installCore({ get_settings: signedOut, account_request_code: new Refusal("Cette adresse email n'a pas l'air valide.") });
    render(<MainWindow />);
    const email = await screen.findByLabelText("Ton email");
    fireEvent.change(email, { target: { value: "pas-une-adresse" } });
    fireEvent.submit(email.closest("form")!);
    expect(await screen.findByRole("alert")).toHaveTextContent("Cette adresse email n'a pas l'air valide.");
    expect(email).toHaveValue("pas-une-adresse");
    expect(email).toHaveAttribute("aria-invalid", "true");
  });

  test("a wrong code empties the code only, and the next six digits verify again", async () => {
    let tries = 0;
    const core = installCore({
      get_settings: signedOut,
      account_request_code: null,
      account_verify: () => (++tries === 1 ? new Refusal("Ce n'est pas le bon code. Encore 2 essais.") : { email: "a@b.fr" }),
    });
    render(<MainWindow />);
    fireEvent.change(await screen.findByLabelText("Ton email"), { target: { value: "a@b.fr" } });
    fireEvent.click(screen.getByRole("button", { name: "Recevoir mon code" }));
    const code = await screen.findByRole("textbox", { name: "Code à 6 chiffres" });
    fireEvent.change(code, { target: { value: "111111" } });
    expect(await screen.findByRole("alert")).toHaveTextContent("Ce n'est pas le bon code. Encore 2 essais.");
    expect(code).toHaveValue("");
    fireEvent.change(code, { target: { value: "222222" } });
    await flush();
    expect(core.named("account_verify").map((c) => c.args.code)).toEqual(["111111", "222222"]);
    // "Changer" goes back with the typed address kept.
  });

  test("Changer returns to the e-mail with the address kept", async () => {
    installCore({ get_settings: signedOut, account_request_code: null });
    render(<MainWindow />);
    fireEvent.change(await screen.findByLabelText("Ton email"), { target: { value: "a@b.fr" } });
    fireEvent.click(screen.getByRole("button", { name: "Recevoir mon code" }));
    fireEvent.click(await screen.findByRole("button", { name: "Changer" }));
    expect(await screen.findByLabelText("Ton email")).toHaveValue("a@b.fr");
  });

  test("resend: 30 s countdown down to 1, then the link; a resend restarts it", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    const core = installCore({ get_settings: signedOut, account_request_code: null });
    render(<MainWindow />);
    await flush();
    fireEvent.change(screen.getByLabelText("Ton email"), { target: { value: "a@b.fr" } });
    fireEvent.click(screen.getByRole("button", { name: "Recevoir mon code" }));
    await flush();
    expect(screen.getByText("renvoie le code dans 30 s")).toBeInTheDocument();
    for (let i = 0; i < 29; i++) await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.getByText("renvoie le code dans 1 s")).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(1000));
    fireEvent.click(screen.getByRole("button", { name: "renvoie le code" }));
    await flush();
    expect(core.named("account_request_code")).toHaveLength(2);
    expect(screen.getByText("renvoie le code dans 30 s")).toBeInTheDocument();
  });

  test("the clipboard offer: six digits with spaces offer a paste, seven offer nothing", async () => {
    let clip = "1234567";
    const core = installCore({
      get_settings: signedOut,
      account_request_code: null,
      "plugin:clipboard-manager|read_text": () => clip,
      account_verify: new Promise(() => undefined),
    });
    render(<MainWindow />);
    fireEvent.change(await screen.findByLabelText("Ton email"), { target: { value: "a@b.fr" } });
    fireEvent.click(screen.getByRole("button", { name: "Recevoir mon code" }));
    await screen.findByText("Entre le code reçu");
    await flush();
    expect(screen.queryByRole("button", { name: /Coller/ })).toBeNull();
    clip = "123 456";
    await act(async () => core.emit("shell-focus", true));
    await flush();
    const paste = screen.getByRole("button", { name: "Coller 123 456" });
    fireEvent.click(paste);
    // The typed sixth digit racing the paste verifies nothing more.
    fireEvent.change(screen.getByRole("textbox", { name: "Code à 6 chiffres" }), { target: { value: "123456" } });
    await flush();
    expect(core.named("account_verify")).toHaveLength(1);
    expect(core.named("account_verify")[0].args.code).toBe("123456");
  });

  test("offline or a token: no gate; practice during onboarding: no gate", async () => {
    installCore({ get_settings: baseSettings({ account: null, accountMe: null, offline: true }) });
    render(<MainWindow />);
    expect(await screen.findByRole("tablist", { name: "Réglages" }, slow)).toBeInTheDocument();
    cleanup();
    const core = installCore({ get_settings: baseSettings({ account: null, accountMe: null, onboarded: false }), engine_status: { state: "ready" } });
    render(<MainWindow />);
    await screen.findByLabelText("Ton email");
    await act(async () => core.emit("lumova-navigate", "write"));
    expect(await screen.findByText("Ton raccourci pour écrire", {}, slow)).toBeInTheDocument();
    expect(screen.queryByLabelText("Ton email")).toBeNull();
  });
});

describe("views", () => {
  test("page views: at mount, on account, not between other tabs; navigate ignores unknown views", async () => {
    const core = installCore({ engine_status: { state: "ready" } });
    render(<MainWindow />);
    await screen.findByRole("tablist", { name: "Réglages" }, slow);
    await flush();
    const views = () => core.named("track_view").map((c) => c.args.view);
    expect(views()).toEqual(["settings"]);
    fireEvent.mouseDown(screen.getByRole("tab", { name: "Dictée" }));
    await flush();
    expect(views()).toEqual(["settings"]);
    await act(async () => core.emit("lumova-navigate", "write"));
    await screen.findByText("Ton raccourci pour écrire", {}, slow);
    await act(async () => core.emit("lumova-navigate", "account"));
    await screen.findByRole("button", { name: "Se déconnecter" });
    expect(screen.getByRole("tab", { name: "Compte" })).toHaveAttribute("aria-selected", "true");
    await act(async () => core.emit("lumova-navigate", "nowhere"));
    await flush();
    expect(screen.getByRole("button", { name: "Se déconnecter" })).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByRole("tab", { name: "Général" }));
    await flush();
    expect(views()).toEqual(["settings", "write", "account", "settings"]);
  });

  test.each([
    ["write", "Essayer le raccourci pour écrire", "Ton raccourci pour écrire"],
    ["dictate", "Essayer le raccourci pour dicter", "Ton raccourci pour dicter"],
  ])("the shortcuts tab opens the %s lesson, and its back link returns to the settings", async (lesson, link, title) => {
    const core = installCore({ engine_status: { state: "ready" }, list_microphones: [] });
    render(<MainWindow />);
    await screen.findByRole("tablist", { name: "Réglages" }, slow);
    fireEvent.mouseDown(screen.getByRole("tab", { name: "Raccourcis" }));
    const links = await screen.findByRole("navigation", { name: "Pour t'entraîner" });
    fireEvent.click(within(links).getByRole("button", { name: link }));
    await screen.findByText(title, {}, slow);
    await flush();
    expect(core.named("track_view").map((c) => c.args.view)).toEqual(["settings", lesson]);
    fireEvent.click(screen.getByRole("button", { name: /Réglages/ }));
    await screen.findByRole("tablist", { name: "Réglages" }, slow);
  });

  test("settings-changed and lumova-account reload; a failed reload keeps the page", async () => {
    let fail = false;
    const core = installCore({ get_settings: () => (fail ? new Refusal("non") : baseSettings()) });
    render(<MainWindow />);
    await screen.findByRole("tablist", {}, slow);
    core.emit("settings-changed");
    core.emit("lumova-account");
    await flush();
    expect(core.named("get_settings")).toHaveLength(3);
    fail = true;
    core.emit("settings-changed");
    await flush();
    expect(screen.getByRole("tablist")).toBeInTheDocument();
  });
});

describe("useAccountRefresh", () => {
  function Probe(props: { on: boolean }) {
    useAccountRefresh(props.on);
    return null;
  }
  const visibility = (state: "visible" | "hidden") =>
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });

  test("at once, every minute while visible, on focus and visibility; nothing while hidden", async () => {
    vi.useFakeTimers();
    visibility("visible");
    const core = installCore();
    const { rerender, unmount } = render(<Probe on />);
    await flush();
    const count = () => core.named("account_refresh").length;
    expect(count()).toBe(1);
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(count()).toBe(2);
    visibility("hidden");
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(count()).toBe(2);
    visibility("visible");
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    expect(count()).toBe(3);
    await act(async () => core.emit("shell-focus", true));
    await act(async () => core.emit("shell-focus", false));
    expect(count()).toBe(4);
    rerender(<Probe on={false} />);
    await act(async () => vi.advanceTimersByTime(120_000));
    expect(count()).toBe(4);
    expect(core.listening("shell-focus")).toBe(0);
    unmount();
  });
});

describe("sign-in card and weak-machine dialog wording", () => {
  test("the card's eyebrow, its large code boxes, and the dialog's title, sentence and button", async () => {
    let settings = signedOut;
    installCore({
      get_settings: () => settings,
      account_request_code: null,
      account_verify: () => {
        settings = baseSettings();
        return { email: "camille@exemple.fr" };
      },
      machine_info: { ramGb: 5.6, localAllowed: false, localInstalled: false, autoLocal: false, localSpeed: null, localModel: "m" },
    });
    render(<MainWindow />);
    const email = await screen.findByLabelText("Ton email");
    expect(screen.getByText("Dernière étape")).toBeInTheDocument();
    fireEvent.change(email, { target: { value: "camille@exemple.fr" } });
    fireEvent.click(screen.getByRole("button", { name: "Recevoir mon code" }));
    await screen.findByText("Entre le code reçu");
    const slots = screen.getAllByTestId("code-slot");
    expect(slots).toHaveLength(6);
    for (const s of slots) expect(s.className.split(" ")).toEqual(expect.arrayContaining(["h-16", "w-[52px]", "text-[28px]"]));
    fireEvent.change(screen.getByRole("textbox", { name: "Code à 6 chiffres" }), { target: { value: "123456" } });
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByRole("heading")).toHaveTextContent("lumova passe par l'IA cloud");
    expect(dialog).toHaveTextContent(
      "Ton ordinateur a 6 Go de mémoire : c'est trop juste pour l'IA locale. lumova utilise donc l'IA cloud, hébergée en France, sans rien garder de tes textes.",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "C'est noté" }));
    await act(async () => undefined);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
