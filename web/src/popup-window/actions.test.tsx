import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitEvent, installBridge, postToChannel, type Call } from "../test-bridge";
import type { SkillInfo } from "../records";
import { BarPage } from ".";
import { resetBarAnimationsForTests } from "./shell";
import { SETTINGS, skill } from "./barFixture";

const ENTRY = {
  source: "added",
  folder: "/home/u/Documents",
  files: [
    { name: "rapport.pdf", kind: "document", words: 1200, seconds: null, pages: null, thumbnail: null, error: null, errorDetail: null },
  ],
};

let calls: Call[];
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);
function mount(extra: (cmd: string, args: Record<string, unknown>) => unknown, skills: SkillInfo[], settings: Record<string, unknown> = SETTINGS) {
  calls = installBridge((cmd, args) => {
    const own = extra(cmd, args);
    if (own !== undefined) return own;
    if (cmd === "list_skills") return skills;
    if (cmd === "get_settings") return settings;
    if (cmd === "engine_placement") return { kind: "remote", reason: "", localSeconds: null, parts: null, waiting: null };
    return null;
  }, "popup");
  return render(<BarPage />);
}
const summon = (text: string | null, extra: Record<string, unknown> = {}) =>
  act(() =>
    emitEvent("lumova-summon", { text, html: null, canInsert: true, guided: false, app: null, entry: null, inFileManager: false, origin: null, ...extra }),
  );
const input = () => screen.getByTestId("bar-input") as HTMLTextAreaElement;
const key = (k: string, mods: Record<string, boolean> = {}) => act(() => void fireEvent.keyDown(input(), { key: k, ...mods }));

beforeEach(() => {
  resetBarAnimationsForTests();
  window.matchMedia = vi.fn().mockReturnValue({ matches: true, addEventListener() {}, removeEventListener() {} });
});
afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

describe("result actions", () => {
  it.each([
    ["corriger", { app: "Gedit" }],
    ["rediger", { app: "Gedit" }],
    ["reformuler", { app: "Word", origin: { kind: "word" } }],
  ])("an error result of %s offers only what acts on it", async (id, extra) => {
    mount(
      (cmd) => {
        if (cmd === "run") throw new Error("Le serveur lumova n'est pas joignable.");
        return undefined;
      },
      [skill(id, id, id === "rediger" ? { needsText: false, newText: true } : {})],
    );
    await summon("un texte à reprendre", extra);
    await key("Enter");
    await waitFor(() => screen.getByText(/n'est pas joignable/));
    const hints = () => screen.getByTestId("hints").textContent;
    expect(hints()).toBe("Échapfermer");
    fireEvent.change(input(), { target: { value: "plus court" } });
    await waitFor(() => expect(hints()).toBe("retoucherÉchapfermer"));
  });

  it("a message outside a messaging app opens the send chooser and sends", async () => {
    mount(
      (cmd, args) => {
        if (cmd === "run") postToChannel(args, { type: "delta", text: "Bonjour Paul, merci." });
        return undefined;
      },
      [skill("rediger", "Rédiger", { needsText: false, newText: true })],
    );
    await summon("note", { app: "Gedit" });
    await key("Enter");
    await waitFor(() => screen.getByText("Envoyer vers…"));
    await key("Enter");
    await waitFor(() => screen.getByRole("listbox", { name: "Envoyer vers" }));
    await key("1");
    await waitFor(() => screen.getByTestId("confirmation"));
    expect(sent("send_to")[0].args).toEqual({ target: "gmail", text: "Bonjour Paul, merci.", source: "note" });
    expect(screen.getByTestId("confirmation").textContent).toBe("✓ Nouveau message ouvert dans Gmail : relis-le, puis envoie");
  });

  it("a failed send shows its error in the footer and keeps the bar", async () => {
    mount(
      (cmd, args) => {
        if (cmd === "run") postToChannel(args, { type: "delta", text: "Bonjour." });
        if (cmd === "send_to") throw new Error("Impossible d'ouvrir le navigateur.");
        return undefined;
      },
      [skill("rediger", "Rédiger", { needsText: false, newText: true })],
      { ...SETTINGS, sendTo: "gmail" },
    );
    await summon("note");
    await key("Enter");
    await waitFor(() => screen.getByText("Envoyer par Gmail"));
    await key("Enter");
    await waitFor(() => expect(screen.getByTestId("footer-status").textContent).toBe("Impossible d'ouvrir le navigateur."));
    expect(sent("hide_popup")).toHaveLength(0);
  });

  it("a file result saves beside its file with the summary suffix", async () => {
    mount(
      (cmd, args) => {
        if (cmd === "run") postToChannel(args, { type: "delta", text: "## Points\n- un" });
        if (cmd === "save_beside") return { path: "/home/u/Documents/rapport — résumé.docx", names: ["rapport — résumé.docx"], folder: "Documents" };
        return undefined;
      },
      [skill("resumer", "Résumer", { newText: true })],
    );
    await summon(null, { entry: ENTRY, canInsert: false });
    await waitFor(() => screen.getByTestId("entry-chips"));
    await key("Enter");
    await waitFor(() => screen.getByTestId("result-blocks"));
    expect(sent("run")[0].args.request).toMatchObject({ skill: "resumer", text: null, entry: true });
    await key("s", { ctrlKey: true });
    await waitFor(() => screen.getByTestId("saved"));
    expect(sent("save_beside")[0].args).toEqual({ text: "## Points\n- un", suffix: " — résumé", perFile: true });
    expect(screen.getByTestId("saved").textContent).toBe("Enregistré dans Documents : rapport — résumé.docx");
    await key("Enter");
    await waitFor(() => expect(sent("open_path").map((c) => c.args)).toEqual([{ path: "/home/u/Documents/rapport — résumé.docx" }]));
  });

  it("dropped files are read and become the entry", async () => {
    mount((cmd) => (cmd === "add_files" ? ENTRY : undefined), [skill("resumer", "Résumer", { newText: true })]);
    await summon(null);
    await act(() => emitEvent("shell-drag-enter", { position: { x: 1, y: 1 } }));
    expect(screen.getByTestId("drop-zone").textContent).toContain("Lâche tes fichiers ici");
    await act(() => emitEvent("shell-drag-drop", { paths: ["/home/u/Documents/rapport.pdf"], position: { x: 1, y: 1 } }));
    await waitFor(() => screen.getByTestId("entry-chips"));
    expect(sent("add_files")[0].args).toEqual({ paths: ["/home/u/Documents/rapport.pdf"] });
    expect(screen.getByTestId("entry-chips").textContent).toContain("rapport.pdf");
    await key("Backspace");
    expect(sent("remove_file")[0].args).toEqual({ index: 0 });
  });

  it("files selected in a file manager are copied, not inserted", async () => {
    let written = "";
    mount(
      (cmd, args) => {
        if (cmd === "run") postToChannel(args, { type: "delta", text: "Résumé." });
        if (cmd === "plugin:clipboard-manager|write_text") written = String(args.text);
        return undefined;
      },
      [skill("resumer", "Résumer", { newText: true })],
    );
    await summon(null, { entry: { ...ENTRY, source: "selection" }, inFileManager: true });
    await waitFor(() => screen.getByTestId("entry-chips"));
    await key("Enter");
    await waitFor(() => screen.getByText("Copier"));
    await key("Enter");
    await waitFor(() => expect(written).toBe("Résumé."));
    expect(sent("insert_result")).toHaveLength(0);
    expect(screen.getByTestId("footer-status").textContent).toBe("Copié : colle-le où tu veux (Ctrl+V).");
  });
});
