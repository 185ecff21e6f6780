import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../test-bridge";
import * as lang from "../i18n";
import * as commands from "./commands";
import { acceleratorFromKeyEvent, formatAccelerator } from "./accelerators";
import { splitErrorCode, translateError } from "./errors";
import { formatDay } from "./dates";
import { brandKeyPreset, keyFaceStyle, palettes } from "./keyface";
import { KeyCombo } from "./keys";
import { ProgressBar } from "./page";
import { cloudConfigured, cloudUsable, needsSignIn } from "./predicates";
import { Illustration } from "./Illustration";
import type { AgendaEvent, Settings } from "../records";

function setReducedMotion(reduce: boolean) {
  window.matchMedia = ((query: string) => ({
    matches: reduce && query.includes("reduce"),
    media: query,
    onchange: null,
    addListener() {},
    removeListener() {},
    addEventListener() {},
    removeEventListener() {},
    dispatchEvent: () => false,
  })) as unknown as typeof window.matchMedia;
}

async function useLanguage(code: string) {
  installBridge(() => ({ language: code, system: code }));
  await lang.loadLanguage();
}

beforeEach(() => setReducedMotion(false));
afterEach(() => {
  cleanup();
  lang.resetLanguageForTests();
  vi.useRealTimers();
});

describe("splitErrorCode", () => {
  it.each([
    ["[account_required] Crée ton compte.", "account_required", "Crée ton compte."],
    ["[account_required]Sans espace", "account_required", "Sans espace"],
    ["[a_b] ligne 1\nligne 2", "a_b", "ligne 1\nligne 2"],
    ["Pas de code.", null, "Pas de code."],
    ["[Majuscule] texte", null, "[Majuscule] texte"],
    ["avant [account_required] texte", null, "avant [account_required] texte"],
  ])("%j", (text, code, message) => {
    expect(splitErrorCode(text)).toEqual({ code, message });
  });
});

describe("translateError", () => {
  it("French texts come out unchanged", () => {
    for (const text of [
      "Compte introuvable.",
      "Ce n'est pas le bon code. Encore 2 essais.",
      "Ce n'est pas le bon code. Encore 1 essai.",
      "Erreur du serveur (502).",
      "Autre erreur.",
    ]) {
      expect(translateError(text)).toBe(text);
    }
  });
  it.each([
    ["Compte introuvable.", "Account not found."],
    ["Adresse refusée.", "Address refused."],
    ["Ce n'est pas le bon code. Encore 2 essais.", "That's not the right code. 2 tries left."],
    ["Ce n'est pas le bon code. Encore 1 essai.", "That's not the right code. 1 try left."],
    ["Erreur du serveur (503 indisponible).", "Server error (503 indisponible)."],
    ["Une erreur inconnue.", "Une erreur inconnue."],
    ["Compte introuvable", "Compte introuvable"],
  ])("in English %j → %j", async (text, want) => {
    await useLanguage("en");
    expect(translateError(text)).toBe(want);
    expect(translateError(new Error(text))).toBe(want);
  });
});

describe("formatAccelerator", () => {
  it.each([
    ["CommandOrControl+Shift+Space", "Ctrl+Maj+Espace"],
    ["Alt+K", "Alt+K"],
    ["Super+Space", "Win+Espace"],
    ["Control+Ctrl+F5", "Ctrl+Ctrl+F5"],
    ["", ""],
    [undefined, ""],
    [null, ""],
  ])("%s in French reads %s", (acc, want) => {
    expect(formatAccelerator(acc as string)).toBe(want);
  });
  it("uses the UI language's key names", async () => {
    await useLanguage("de");
    expect(formatAccelerator("CommandOrControl+Shift+Space")).toBe("Strg+Umschalt+Leertaste");
  });
});

describe("acceleratorFromKeyEvent", () => {
  const ev = (key: string, code: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>> = {}) => ({
    key,
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...mods,
  });
  it.each([
    [ev("Control", "ControlLeft", { ctrlKey: true }), null],
    [ev("Shift", "ShiftLeft", { shiftKey: true }), null],
    [ev("Meta", "MetaLeft", { metaKey: true }), null],
    [ev("AltGraph", "AltRight"), null],
    [ev("a", "KeyA", { ctrlKey: true }), "Ctrl+A"],
    [ev("!", "Digit1", { shiftKey: true }), "Shift+1"],
    [ev(" ", "Space", { metaKey: true }), "Super+Space"],
    [ev("k", "KeyK", { ctrlKey: true, altKey: true, shiftKey: true, metaKey: true }), "Ctrl+Alt+Shift+Super+K"],
    [ev("F5", "F5"), "F5"],
    [ev("Enter", "Enter", { altKey: true }), "Alt+Enter"],
  ])("%j → %s", (event, want) => {
    expect(acceleratorFromKeyEvent(event)).toBe(want);
  });
});

describe("keyFaceStyle", () => {
  it("white at depth 3", () => {
    expect(keyFaceStyle(palettes.white, 3)).toEqual({
      "--face": "linear-gradient(180deg,#FFFFFF,#EEF1F7)",
      "--encre": "#14182A",
      "--d": "2px",
      "--sh":
        "inset 0 1.5px 0 rgba(255,255,255,0.9),inset 0 0 0 1px #DCE1EB,1px 1px 0 0 #C4CCDC,2px 2px 0 0 #C4CCDC,3px 3px 0 0 #C4CCDC",
      "--sh-haut":
        "inset 0 1.5px 0 rgba(255,255,255,0.9),inset 0 0 0 1px #DCE1EB,1px 1px 0 0 #C4CCDC,2px 2px 0 0 #C4CCDC,3px 3px 0 0 #C4CCDC,4px 4px 0 0 #C4CCDC",
      "--sh-bas": "inset 0 1.5px 0 rgba(255,255,255,0.9),inset 0 0 0 1px #DCE1EB,1px 1px 0 0 #C4CCDC",
    });
  });
  it("blue with a halo of 40 glows; the pressed face drops the glow", () => {
    const s = keyFaceStyle(palettes.blue, 4, { halo: 40 });
    expect(s["--d"]).toBe("3px");
    expect(s["--sh"]).toBe(
      "inset 0 1.5px 0 rgba(255,255,255,0.45),1px 1px 0 0 #1C3BC4,2px 2px 0 0 #1C3BC4,3px 3px 0 0 #1C3BC4,4px 4px 0 0 #1C3BC4,0 12px 24px -8px rgba(47,91,255,.45)",
    );
    expect(s["--sh-bas"]).toBe("inset 0 1.5px 0 rgba(255,255,255,0.45),1px 1px 0 0 #1C3BC4");
  });
  it("the card palette with a depth it fully travels has no pressed shadow", () => {
    const s = keyFaceStyle({ ...palettes.card, border: null }, 1, { edge: "#000" });
    expect(s["--d"]).toBe("1px");
    expect(s["--sh"]).toBe("1px 1px 0 0 #000");
    expect(s["--sh-bas"]).toBe("none");
  });
  it.each([
    [24, 2, 0],
    [40, 3, 40],
    [80, 6, 80],
  ])("brand key of %i: depth %i, halo %i", (size, depth, halo) => {
    expect(brandKeyPreset(size)).toEqual({ palette: "blue", depth, halo });
  });
});

describe("KeyCombo playback", () => {
  const pressed = () =>
    screen.getAllByText(/^(Ctrl|Maj|K)$/).map((el) => el.getAttribute("data-pressed") === "true");

  it("presses at 0, 160 and 320 ms and releases at 700 ms", () => {
    vi.useFakeTimers();
    render(<KeyCombo keys="Ctrl+Maj+K" play={1} />);
    act(() => vi.advanceTimersByTime(0));
    expect(pressed()).toEqual([true, false, false]);
    act(() => vi.advanceTimersByTime(159));
    expect(pressed()).toEqual([true, false, false]);
    act(() => vi.advanceTimersByTime(1));
    expect(pressed()).toEqual([true, true, false]);
    act(() => vi.advanceTimersByTime(160));
    expect(pressed()).toEqual([true, true, true]);
    act(() => vi.advanceTimersByTime(379));
    expect(pressed()).toEqual([true, true, true]);
    act(() => vi.advanceTimersByTime(1));
    expect(pressed()).toEqual([false, false, false]);
    expect(screen.getByRole("img")).toHaveAccessibleName("Ctrl plus Maj plus K");
  });
  it("does nothing under reduced motion", () => {
    setReducedMotion(true);
    vi.useFakeTimers();
    render(<KeyCombo keys="Ctrl+Maj+K" play={1} />);
    for (const t of [0, 160, 320, 700]) {
      act(() => vi.advanceTimersByTime(t));
      expect(pressed()).toEqual([false, false, false]);
    }
  });
  it("held keys show pressed without playback", () => {
    render(<KeyCombo keys="Ctrl+Maj+K" held />);
    expect(pressed()).toEqual([true, true, true]);
  });
});

describe("ProgressBar", () => {
  it.each([
    [1.7, 100],
    [-0.2, 0],
    [0.424, 42],
    [0.425, 43],
    [Number.NaN, 0],
  ])("%f shows %i %", (value, want) => {
    render(<ProgressBar value={value} label="Téléchargement" />);
    const bar = screen.getByRole("progressbar", { name: "Téléchargement" });
    expect(bar).toHaveAttribute("aria-valuenow", String(want));
    expect((bar.firstChild as HTMLElement).style.width).toBe(`${want}%`);
    cleanup();
  });
});

describe("Illustration", () => {
  it("animated unless asked still or under reduced motion", () => {
    const { container, rerender } = render(<Illustration name="fusee" size={44} />);
    const img = () => container.querySelector("img")!;
    expect(img().getAttribute("src")).toMatch(/fusee-anime/);
    expect(img()).toHaveAttribute("alt", "");
    expect(img()).toHaveAttribute("draggable", "false");
    rerender(<Illustration name="fusee" size={44} still />);
    expect(img().getAttribute("src")).not.toMatch(/anime/);
    setReducedMotion(true);
    rerender(<Illustration name="sablier" size={44} />);
    expect(img().getAttribute("src")).not.toMatch(/anime/);
    rerender(<Illustration name="micro" size={28} />);
    expect(img().getAttribute("src")).toMatch(/micro/);
  });
});

describe("predicates", () => {
  const base = {
    remoteUrl: "https://api.lumova.example/v1",
    remoteToken: "",
    account: null,
    accountMe: null,
    onboarded: true,
    offline: false,
  } as Pick<Settings, "remoteUrl" | "remoteToken" | "account" | "accountMe" | "onboarded" | "offline">;
  const account = { email: "a@b.fr", token: "•" };
  it.each([
    ["blank address", { remoteUrl: "  " }, false, false, true],
    ["blank address, token", { remoteUrl: "", remoteToken: "t" }, false, false, false],
    ["onboarded, neither account nor token", {}, false, false, true],
    ["onboarded, neither, offline", { offline: true }, false, false, false],
    ["not onboarded", { onboarded: false }, true, false, false],
    ["token", { remoteToken: "t" }, true, true, false],
    ["blank token", { remoteToken: "   " }, false, false, true],
    ["account without snapshot", { account }, true, false, false],
    ["account with snapshot", { account, accountMe: { plan: "x" } }, true, true, false],
    ["account without snapshot, token", { account, remoteToken: "t" }, true, false, false],
  ])("%s", (_, change, configured, usable, signIn) => {
    const s = { ...base, ...change };
    expect([cloudConfigured(s), cloudUsable(s), needsSignIn(s)]).toEqual([configured, usable, signIn]);
  });
});

describe("formatDay", () => {
  it("day and month in the UI locale, with the year when asked", async () => {
    const t = Date.UTC(2026, 10, 3, 12) / 1000;
    expect(formatDay(0)).toBe("");
    expect(formatDay(null)).toBe("");
    expect(formatDay(t)).toBe("3 novembre");
    expect(formatDay(t, true)).toBe("3 novembre 2026");
    await useLanguage("pt");
    expect(formatDay(t)).toBe("3 de novembro");
    await useLanguage("de");
    expect(formatDay(t)).toBe("3. November");
  });
});

describe("command wrappers", () => {
  const profile = { job: "j", signature: "s", sites: [], name: "n", company: "c", register: "auto" as const };
  const request = { skill: "corriger", text: "t" };
  const channel = { id: 3, onmessage: null, close() {} };
  const follow = { id: "agenda" as const, short: "s", label: "l", reminder: false, text: "t" };
  const event = { title: "Réunion" } as unknown as AgendaEvent;
  const table: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["getSettings", () => commands.getSettings(), "get_settings", {}],
    ["accountRequestCode", () => commands.accountRequestCode("a@b.fr"), "account_request_code", { email: "a@b.fr" }],
    ["accountVerify", () => commands.accountVerify("a@b.fr", "123456"), "account_verify", { email: "a@b.fr", code: "123456" }],
    ["accountLogout", () => commands.accountLogout(), "account_logout", {}],
    ["accountRefresh", () => commands.accountRefresh(), "account_refresh", {}],
    ["openUrl", () => commands.openUrl("https://x.fr"), "open_url", { url: "https://x.fr" }],
    ["setProfile", () => commands.setProfile(profile), "set_profile", { profile }],
    ["setDirectInsert", () => commands.setDirectInsert(true), "set_direct_insert", { enabled: true }],
    ["setDictationDirectInsert", () => commands.setDictationDirectInsert(false), "set_dictation_direct_insert", { enabled: false }],
    ["setKeepInClipboard", () => commands.setKeepInClipboard(true), "set_keep_in_clipboard", { enabled: true }],
    ["setSendTo", () => commands.setSendTo(null), "set_send_to", { target: null }],
    ["setDictationHold", () => commands.setDictationHold(true), "set_dictation_hold", { enabled: true }],
    ["setDictationSilence", () => commands.setDictationSilence("long"), "set_dictation_silence", { silence: "long" }],
    ["setSuggestion", () => commands.setSuggestion("agenda", false), "set_suggestion", { id: "agenda", enabled: false }],
    ["setSkillMode", () => commands.setSkillMode("corriger", "local"), "set_skill_mode", { skill: "corriger", mode: "local" }],
    ["openShortcutSettings", () => commands.openShortcutSettings(), "open_shortcut_settings", {}],
    ["setShortcut", () => commands.setShortcut("Alt+K"), "set_shortcut", { shortcut: "Alt+K" }],
    ["setDictationShortcut", () => commands.setDictationShortcut("Alt+M"), "set_dictation_shortcut", { shortcut: "Alt+M" }],
    ["setEngineMode", () => commands.setEngineMode("remote"), "set_engine_mode", { mode: "remote" }],
    ["removeLocalAi", () => commands.removeLocalAi(), "remove_local_ai", {}],
    ["restoreLocalAi", () => commands.restoreLocalAi(), "restore_local_ai", {}],
    ["localAiSize", () => commands.localAiSize(), "local_ai_size", {}],
    ["machineInfo", () => commands.machineInfo(), "machine_info", {}],
    ["machineReport", () => commands.machineReport(), "machine_report", {}],
    ["remeasureMachine", () => commands.remeasureMachine(), "remeasure_machine", {}],
    ["trackView", () => commands.trackView("settings"), "track_view", { view: "settings" }],
    ["installId", () => commands.installId(), "install_id", {}],
    ["getAutostart", () => commands.getAutostart(), "get_autostart", {}],
    ["setAutostart", () => commands.setAutostart(true), "set_autostart", { enabled: true }],
    ["restartGuide", () => commands.restartGuide(), "restart_guide", {}],
    ["listMicrophones", () => commands.listMicrophones(), "list_microphones", {}],
    ["setMicrophone", () => commands.setMicrophone(null), "set_microphone", { microphone: null }],
    ["startMicTest", () => commands.startMicTest("m1"), "start_mic_test", { microphone: "m1" }],
    ["stopMicTest", () => commands.stopMicTest(), "stop_mic_test", {}],
    ["contextStatus", () => commands.contextStatus(), "context_status", {}],
    ["contextRefresh", () => commands.contextRefresh(), "context_refresh", {}],
    ["sendTo", () => commands.sendTo("gmail", "t", null), "send_to", { target: "gmail", text: "t", source: null }],
    ["outlookReply", () => commands.outlookReply("t"), "outlook_reply", { text: "t" }],
    ["wordReplace", () => commands.wordReplace("t"), "word_replace", { text: "t" }],
    ["appLanguage", () => commands.appLanguage(), "app_language", {}],
    ["setLanguageCommand", () => commands.setLanguageCommand("pl"), "set_language", { language: "pl" }],
    ["engineStatus", () => commands.engineStatus(), "engine_status", {}],
    ["enginePrepare", () => commands.enginePrepare(), "engine_prepare", {}],
    [
      "enginePlacement",
      () => commands.enginePlacement("corriger", null, false),
      "engine_placement",
      { skill: "corriger", text: null, entry: false },
    ],
    ["listSkills", () => commands.listSkills(), "list_skills", {}],
    ["skillChoices", () => commands.skillChoices("traduire", "t"), "skill_choices", { skill: "traduire", text: "t", entry: false }],
    ["setRemote", () => commands.setRemote("https://c.fr", "jeton"), "set_remote", { url: "https://c.fr", token: "jeton" }],
    ["updateStatus", () => commands.updateStatus(), "update_status", {}],
    ["trackCopy", () => commands.trackCopy(), "track_copy", {}],
    [
      "trackSuggestion",
      () => commands.trackSuggestion("agenda", "apres", "prise"),
      "track_suggestion",
      { id: "agenda", moment: "apres", issue: "prise" },
    ],
    ["registerShortcuts", () => commands.registerShortcuts(), "register_shortcuts", {}],
    ["openMain", () => commands.openMain(), "open_main", {}],
    ["openMain with a view", () => commands.openMain("write"), "open_main", { view: "write" }],
    ["run", () => commands.run(request, channel), "run", { request, onEvent: channel }],
    [
      "tabSuggestion",
      () => commands.tabSuggestion("t", true, false, false),
      "tab_suggestion",
      { text: "t", dictated: true, entry: false, editable: false },
    ],
    ["followSuggestion", () => commands.followSuggestion(null, "r"), "follow_suggestion", { source: null, result: "r" }],
    ["followAccept", () => commands.followAccept(follow), "follow_accept", { follow }],
    ["followDismiss", () => commands.followDismiss({ type: "enter" }), "follow_dismiss", { key: { type: "enter" } }],
    ["agendaPrepare", () => commands.agendaPrepare(null, true, true), "agenda_prepare", { text: null, reminder: true, entry: true }],
    ["agendaOpen", () => commands.agendaOpen(event, "google"), "agenda_open", { event, target: "google" }],
    ["barGlass", () => commands.barGlass(), "bar_glass", {}],
    ["barDrawn", () => commands.barDrawn(3), "bar_drawn", { seq: 3 }],
    ["guideStep", () => commands.guideStep(), "guide_step", {}],
    ["welcomeShown", () => commands.welcomeShown(), "welcome_shown", {}],
    ["popupReady", () => commands.popupReady(), "popup_ready", {}],
    ["resizeBar", () => commands.resizeBar(88), "resize_bar", { height: 88 }],
    ["hidePopup", () => commands.hidePopup(), "hide_popup", {}],
    ["hideToast", () => commands.hideToast(), "hide_toast", {}],
    ["openWelcome", () => commands.openWelcome(), "open_welcome", {}],
    ["finishWelcome", () => commands.finishWelcome(), "finish_welcome", {}],
    ["openPractice", () => commands.openPractice(), "open_practice", {}],
    ["skipGuide", () => commands.skipGuide(), "skip_guide", {}],
    ["finishGuide", () => commands.finishGuide(), "finish_guide", {}],
    ["cancelDictation", () => commands.cancelDictation(), "cancel_dictation", {}],
    ["finishDictation", () => commands.finishDictation(), "finish_dictation", {}],
    ["insertResult", () => commands.insertResult("a"), "insert_result", { text: "a", keepInClipboard: false, follow: null }],
    [
      "insertResult with html",
      () => commands.insertResult("b", true, follow, "<p>b</p>"),
      "insert_result",
      { text: "b", html: "<p>b</p>", keepInClipboard: true, follow },
    ],
    ["addFiles", () => commands.addFiles(["/tmp/a.pdf"]), "add_files", { paths: ["/tmp/a.pdf"] }],
    ["openFiles", () => commands.openFiles(), "open_files", {}],
    ["removeFile", () => commands.removeFile(2), "remove_file", { index: 2 }],
    ["clearEntry", () => commands.clearEntry(), "clear_entry", {}],
    ["saveBeside", () => commands.saveBeside("t", "-fr", true), "save_beside", { text: "t", suffix: "-fr", perFile: true }],
    ["openPath", () => commands.openPath("/tmp/a.docx"), "open_path", { path: "/tmp/a.docx" }],
  ];
  it.each(table)("%s sends exactly its keys", async (_, call, cmd, args) => {
    const calls = installBridge(() => "réponse");
    await expect(call()).resolves.toBe("réponse");
    expect(calls).toEqual([{ cmd, args }]);
  });
  it("every wrapper is in the table", () => {
    const tried = new Set(table.map(([name]) => name));
    const wrappers = Object.keys(commands).filter((name) => name !== "ignore");
    expect(wrappers.filter((name) => !tried.has(name))).toEqual([]);
  });
  it("a failure reaches the page as the core's error text", async () => {
    installBridge(() => {
      throw "Micro indisponible.";
    });
    await expect(commands.startMicTest(null)).rejects.toBe("Micro indisponible.");
  });
  it("ignore swallows a failure", async () => {
    installBridge(() => {
      throw "échec";
    });
    expect(() => commands.ignore(commands.contextRefresh())).not.toThrow();
  });
});
