// The Tab chip follows what the bar works on: asked again at each change of the attached files.
import { act, cleanup, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitEvent } from "../test-bridge";
import type { Entry, EntryFile } from "../records";
import { key, mountBar, sent, skill, summon } from "./barFixture";
import { resetBarAnimationsForTests } from "./shell";

const doc = (name: string, extra: Partial<EntryFile> = {}): EntryFile => ({
  name,
  kind: "document",
  words: 300,
  seconds: null,
  pages: null,
  thumbnail: null,
  error: null,
  errorDetail: null,
  ...extra,
});
const entryOf = (...files: EntryFile[]): Entry => ({ source: "added", folder: "/home/u/Documents", files });
const QUOTES = entryOf(doc("devis-alpha.pdf"), doc("devis-beta.pdf"));
const RECORDING = entryOf(doc("reunion.m4a", { kind: "audio", words: 0, seconds: 600 }));

const suggestion = (id: string, short: string) => ({
  id,
  short,
  label: short,
  action: { type: "skill", skill: id, consigne: null },
  title: null,
});
const COMPARE = suggestion("comparer", "Comparer les 2 devis");
const MINUTES = suggestion("compte-rendu", "Compte rendu de la réunion");
const REPLY = suggestion("repondre", "Répondre");

// What the stand-in core answers: the files suggestion of the current entry, or the text's.
let current: Entry | null = null;
const filesSuggestion = () => {
  if (!current || current.files.length === 0) return null;
  return current.files.length === 2 ? COMPARE : current.files[0].kind === "audio" ? MINUTES : null;
};
function mount() {
  return mountBar(
    (cmd, args) => {
      if (cmd === "tab_suggestion") return args.entry ? filesSuggestion() ?? null : args.text ? REPLY : null;
      if (cmd === "add_files") return (current = entryOf(...QUOTES.files));
      if (cmd === "remove_file") {
        const files = current!.files.filter((_, i) => i !== args.index);
        return (current = files.length ? entryOf(...files) : null);
      }
      if (cmd === "open_files") return (current = entryOf(...RECORDING.files));
      return undefined;
    },
    { skills: [skill("repondre", "Répondre"), skill("comparer", "Comparer"), skill("resumer", "Résumer")] },
  );
}
const chip = () => screen.queryByTestId("tab-chip")?.textContent ?? null;
const asks = () => sent("tab_suggestion").map((c) => c.args);
const drop = () => act(() => emitEvent("shell-drag-drop", { paths: ["/a/devis-alpha.pdf", "/a/devis-beta.pdf"], position: { x: 1, y: 1 } }));
const TEXT_ASK = { text: "Bonjour, pouvez-vous me rappeler ?", dictated: false, entry: false, editable: false };
const FILES_ASK = { text: null, dictated: false, entry: true, editable: false };

beforeEach(() => {
  current = null;
  resetBarAnimationsForTests();
  window.matchMedia = vi.fn().mockReturnValue({ matches: true, addEventListener() {}, removeEventListener() {} });
});
afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

describe("the Tab chip and the attached files", () => {
  it("files added to a text: the chip is the files' one, not the text's", async () => {
    mount();
    await summon(TEXT_ASK.text);
    await waitFor(() => expect(chip()).toContain("Répondre"));
    await drop();
    await waitFor(() => expect(chip()).toContain("Comparer les 2 devis"));
    expect(asks()).toEqual([TEXT_ASK, FILES_ASK]);
  });

  it("a file removed asks again for what is left", async () => {
    mount();
    await summon(null);
    await drop();
    await waitFor(() => expect(chip()).toContain("Comparer les 2 devis"));
    // One quote left: nothing to compare, and no chip from the earlier answer.
    await key("Backspace");
    await waitFor(() => expect(asks()).toHaveLength(2));
    await waitFor(() => expect(chip()).toBeNull());
    expect(asks()).toEqual([FILES_ASK, FILES_ASK]);
  });

  it.each([
    ["a text", TEXT_ASK.text, "Répondre", [TEXT_ASK, FILES_ASK, FILES_ASK, TEXT_ASK]],
    ["no text", null, null, [FILES_ASK, FILES_ASK]],
  ])("files cleared from a summon with %s: back to the text's chip or none", async (_, text, after, expected) => {
    mount();
    await summon(text);
    await drop();
    await waitFor(() => expect(chip()).toContain("Comparer les 2 devis"));
    await key("Backspace");
    await waitFor(() => expect(sent("remove_file")).toHaveLength(1));
    await waitFor(() => expect(asks().filter((a) => a.entry)).toHaveLength(2));
    await key("Backspace");
    await waitFor(() => expect(screen.queryByTestId("entry-chips")).toBeNull());
    if (after) await waitFor(() => expect(chip()).toContain(after));
    else expect(chip()).toBeNull();
    expect(asks()).toEqual(expected);
  });

  it("a summon that brings a recording gets the meeting-notes chip; Ctrl+O asks again", async () => {
    mount();
    current = RECORDING;
    await summon(null, { entry: RECORDING });
    await waitFor(() => expect(chip()).toContain("Compte rendu de la réunion"));
    expect(asks()).toEqual([FILES_ASK]);
    await key("o", { ctrlKey: true });
    await waitFor(() => expect(asks()).toHaveLength(2));
    expect(chip()).toContain("Compte rendu de la réunion");
  });

  it("an answer that comes after a later change is dropped", async () => {
    let release: (v: unknown) => void = () => undefined;
    mountBar(
      (cmd, args) => {
        if (cmd === "tab_suggestion" && !args.entry) return new Promise((r) => (release = r));
        if (cmd === "tab_suggestion") return COMPARE;
        if (cmd === "add_files") return QUOTES;
        return undefined;
      },
      { skills: [skill("repondre", "Répondre"), skill("comparer", "Comparer")] },
    );
    await summon(TEXT_ASK.text);
    await drop();
    await waitFor(() => expect(chip()).toContain("Comparer les 2 devis"));
    await act(async () => release(REPLY));
    expect(chip()).toContain("Comparer les 2 devis");
  });
});
