import { act, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { emitEvent, installBridge, postToChannel } from "../test-bridge";
import type { DateFix, EntryFile } from "../records";
import { insertResult } from "../kit/commands";
import {
  LevelMeter,
  alignWords,
  applyFixes,
  cleanOutput,
  defaultSkillList,
  entryKind,
  fileKind,
  foldText,
  pushLevel,
  quotePrefix,
  rebuildHtml,
  rememberedChoice,
  restoreQuotePrefix,
  storeChoice,
  stripQuotePrefix,
  SEPARATOR,
  textFromHtml,
  useEngineStatus,
  useRun,
} from ".";

afterEach(() => window.localStorage.clear());

describe("cleanOutput", () => {
  it.each([
    ["texte tags", "<TEXTE>Bonjour.</texte>", "Bonjour", "Bonjour."],
    ["echoed header", "Application : Mail\nLangue cible : anglais\n\nHello.", "Bonjour", "Hello."],
    ["header then lead-in", "Choix : court\nVoici le texte corrigé :\n\nJe viens.", "je vien", "Je viens."],
    ["lead-in dropped", "Voici la version corrigée :\n\nJe viens demain.", "je vien demain", "Je viens demain."],
    ["ci-dessous", "Ci-dessous, le texte : Il part.", "il par", "Il part."],
    ["placeholder line", "Merci.\n[Votre nom]\n", "merci", "Merci."],
    ["placeholder other word", "Merci.\n[Date]", "merci", "Merci.\n[Date]"],
    ["greeting", "Bonjour [prénom],\nMerci.", "x", "Bonjour,\nMerci."],
    ["guillemets", "« Je viens. »", "je vien", "Je viens."],
    ["curly", "“Je viens.”", "je vien", "Je viens."],
    ["bold dropped", "Un **mot** ici", "un mot ici", "Un mot ici"],
    ["underscores dropped", "Un __mot__ ici", "un mot ici", "Un mot ici"],
    ["heading dropped", "## Titre\nTexte", "titre texte", "Titre\nTexte"],
    ["bullet", "* un\n  * deux", "un deux", "- un\n  - deux"],
  ])("%s", (_name, answer, base, expected) => {
    expect(cleanOutput(answer, base)).toBe(expected);
  });

  it("keeps the lead-in when the reference has one", () => {
    expect(cleanOutput("Voici mes idées : a, b", "Voici mes idées : a b")).toBe("Voici mes idées : a, b");
  });

  it("unwraps only when the base is not wrapped", () => {
    expect(cleanOutput("« Oui. »", "« oui »")).toBe("« Oui. »");
    expect(cleanOutput("« Oui. »")).toBe("Oui.");
  });

  it("keeps bold and headings for files but turns bullets into dashes", () => {
    expect(cleanOutput("# Titre\n**gras**\n* point", null, "# **")).toBe("# Titre\n**gras**\n- point");
  });

  it("adds the variation selector the reference uses", () => {
    expect(cleanOutput("Merci ❤", "Merci ❤️")).toBe("Merci ❤️");
  });

  it("puts back the base's surrounding whitespace", () => {
    expect(cleanOutput("Je viens.", "\n  je vien  \n")).toBe("\n  Je viens.  \n");
  });

  it("restores a quoted e-mail prefix", () => {
    const base = "> je vien demain\n>\n> merci";
    expect(cleanOutput("Je viens demain.\n\nMerci.", base)).toBe("> Je viens demain.\n>\n> Merci.");
  });
});

describe("quote prefix", () => {
  it.each([
    ["> a\n> b", "> "],
    ["> a\n>b", ">"],
    ["a\n> b", ""],
    ["  > a\n  > b\n", "  > "],
    ["", ""],
  ])("quotePrefix(%j)", (text, prefix) => expect(quotePrefix(text)).toBe(prefix));

  it("strips and restores", () => {
    expect(stripQuotePrefix("> a\n>\n> b")).toBe("a\n\nb");
    expect(restoreQuotePrefix("A\nB", "> a\n>\n> b")).toBe("> A\n>\n> B");
  });
});

describe("alignWords", () => {
  it("keeps the source's line breaks where words match", () => {
    expect(alignWords("Je viens demain. Merci beaucoup.", "je viens demain.\nmerci beaucoup.")).toBe(
      "Je viens demain.\nMerci beaucoup.",
    );
  });
  it("puts a break inside a rewrite on the proportional word", () => {
    expect(alignWords("un deux trois quatre", "a b\nc d")).toBe("un deux\ntrois quatre");
  });
  it("keeps removed emoji, with skin tones and joiners", () => {
    expect(alignWords("Merci bien", "merci 👍🏽")).toBe("Merci bien 👍🏽");
    expect(alignWords("Salut", "salut 👨‍👩‍👧")).toBe("Salut 👨‍👩‍👧");
  });
});

describe("fixes", () => {
  const fixes: DateFix[] = [{ from: "lundi 3", to: "mardi 3", alternative: "lundi 2", reason: "" }];
  it("replaces every occurrence and toggles back", () => {
    expect(applyFixes("lundi 3 et lundi 3", fixes, [false])).toBe("mardi 3 et mardi 3");
    expect(applyFixes("lundi 3", fixes, [true])).toBe("lundi 2");
  });
});

describe("tables", () => {
  const file = (name: string, extra: Partial<EntryFile> = {}): EntryFile => ({
    name,
    kind: "document",
    words: 1,
    seconds: null,
    pages: null,
    thumbnail: null,
    error: null,
    errorDetail: null,
    ...extra,
  });
  it("defaultSkillList keeps order and separators", () => {
    const ids = ["expliquer", "corriger", "repondre", "resumer", "reformuler"].map((id) => ({ id }));
    // A separator shows only between two skills (the bar draws none elsewhere), so the separators
    // of missions the given skills lack are not part of the order.
    const list = defaultSkillList(ids);
    const shown = list.filter(
      (id, i) => id !== SEPARATOR || (list.slice(0, i).some((x) => x !== SEPARATOR) && list[i + 1] !== SEPARATOR && list.slice(i + 1).some((x) => x !== SEPARATOR)),
    );
    expect(shown).toEqual(["corriger", "reformuler", "|", "repondre", "|", "resumer", "expliquer"]);
  });
  it.each([
    [[file("a.pdf"), file("b.docx", { error: "illisible" })], "pdf"],
    [[file("a.pdf"), file("b.docx")], "plusieurs"],
    [[file("NOTES.MD")], "word"],
    [[file("sans")], "pdf"],
    [[file("x.constructor")], "pdf"],
    [[file("x.eml")], "email"],
    [[file("s.pdf", { kind: "scan" })], "scan"],
    [[], "pdf"],
  ])("entryKind %#", (files, kind) => expect(entryKind({ files })).toBe(kind));
  it("fileKind by kind", () => expect(fileKind(file("a.mp3", { kind: "audio" }))).toBe("audio"));
  it("foldText", () => expect(foldText("ÉlÈve Œuf")).toBe("eleve œuf"));
});

describe("remembered choices", () => {
  const skill = { id: "traduire", rememberChoice: true, choices: ["Anglais", "Espagnol"] };
  it("stores and reads back only known choices", () => {
    storeChoice(skill, "Espagnol");
    expect(rememberedChoice(skill)).toBe("Espagnol");
    window.localStorage.setItem("lumova.choice.traduire", "Klingon");
    expect(rememberedChoice(skill)).toBeNull();
    expect(rememberedChoice({ ...skill, rememberChoice: false })).toBeNull();
  });
});

describe("HTML", () => {
  it("takes the fragment's paragraphs when the letters match", () => {
    const html = "<html><!--StartFragment--><p>Bonjour Marie,</p><p>merci</p><!--EndFragment--></html>";
    expect(textFromHtml(html, "Bonjour Marie, merci")).toBe("Bonjour Marie,\nmerci");
    expect(textFromHtml(html, "Bonjour Paul, merci")).toBe("Bonjour Paul, merci");
  });
  it("skips scripts and styles, keeps emoji pictures", () => {
    const html = '<style>p{}</style><script>alert(1)</script><p>Oui <img alt="👍"></p>';
    expect(textFromHtml(html, "Oui 👍")).toBe("Oui 👍");
  });
  it("keeps a bold word bold when another word changes", () => {
    const out = rebuildHtml("<p>Je <b>viens</b> demin</p>", "Je viens demin", "Je viens demain");
    expect(out).toBe('<meta charset="utf-8"><p>Je <b>viens</b> demain</p>');
  });
  it("gives none when the paragraphs do not match", () => {
    expect(rebuildHtml("<p>a</p><p>b</p>", "a b", "A B")).toBeNull();
    expect(rebuildHtml(null, "a", "b")).toBeNull();
  });
});

describe("level meter", () => {
  it("keeps 40 levels and draws 40 bars", () => {
    let levels: number[] = [];
    for (let i = 0; i < 45; i++) levels = pushLevel(levels, i / 100);
    expect(levels).toHaveLength(40);
    expect(levels[0]).toBe(0.05);
    render(<LevelMeter levels={[0.5]} active />);
    const meter = screen.getByRole("meter", { name: "Volume du micro" });
    expect(meter.querySelectorAll("[data-level-bar]")).toHaveLength(40);
    expect(meter.getAttribute("aria-valuenow")).toBe("0.5");
  });
});

describe("commands", () => {
  it("sends html only when given", async () => {
    const calls = installBridge();
    await insertResult("a");
    await insertResult("b", true, null, "<p>b</p>");
    expect(calls.map((c) => c.args)).toEqual([
      { text: "a", keepInClipboard: false, follow: null },
      { text: "b", keepInClipboard: true, follow: null, html: "<p>b</p>" },
    ]);
  });

  it("useEngineStatus follows events and shows a failed call", async () => {
    installBridge((cmd) => {
      if (cmd === "engine_status") throw new Error("panne");
      return null;
    });
    const { result } = renderHook(() => useEngineStatus());
    await waitFor(() => expect(result.current.status).toEqual({ state: "error", message: "panne" }));
    act(() => emitEvent("engine-status", { state: "ready" }));
    expect(result.current.status).toEqual({ state: "ready" });
  });
});

describe("useRun", () => {
  it("streams, cleans, applies and toggles fixes", async () => {
    installBridge((cmd, args) => {
      if (cmd !== "run") return null;
      postToChannel(
        args,
        { type: "engine", kind: "local" },
        { type: "delta", text: "« Rendez-vous " },
        { type: "delta", text: "lundi 3. »" },
        { type: "fixes", fixes: [{ from: "lundi 3", to: "mardi 3", alternative: "lundi 2", reason: "" }] },
        { type: "bogus" },
        "garbage",
      );
      return null;
    });
    const { result } = renderHook(() => useRun());
    await act(() => result.current.start({ skill: "corriger", text: "rendez-vous lundi 3" }, "rendez-vous lundi 3"));
    expect(result.current.state).toMatchObject({ status: "done", output: "Rendez-vous mardi 3." });
    expect(result.current.engine.kind).toBe("local");
    act(() => result.current.toggleFix(0));
    expect(result.current.state).toMatchObject({ output: "Rendez-vous lundi 2." });
    act(() => result.current.toggleFix(0));
    expect(result.current.state).toMatchObject({ output: "Rendez-vous mardi 3." });
  });

  it("drops a stale run after reset and a new start", async () => {
    let release: (() => void) | null = null;
    let first = true;
    installBridge((cmd, args) => {
      if (cmd !== "run") return null;
      if (first) {
        first = false;
        return new Promise<null>((resolve) => {
          release = () => {
            postToChannel(args, { type: "delta", text: "ancien" });
            resolve(null);
          };
        });
      }
      postToChannel(args, { type: "delta", text: "nouveau" });
      return null;
    });
    const { result } = renderHook(() => useRun());
    let pending: Promise<void> = Promise.resolve();
    act(() => {
      pending = result.current.start({ text: "a" });
    });
    act(() => result.current.reset());
    await act(() => result.current.start({ text: "b" }));
    await act(async () => {
      release?.();
      await pending;
    });
    expect(result.current.state).toMatchObject({ status: "done", output: "nouveau" });
  });

  it("shows a failed run as an error", async () => {
    installBridge((cmd) => {
      if (cmd === "run") throw new Error("[account_required] Connecte-toi d'abord.");
      return null;
    });
    const { result } = renderHook(() => useRun());
    await act(() => result.current.start({ text: "a" }));
    expect(result.current.state).toEqual({ status: "error", message: "[account_required] Connecte-toi d'abord." });
  });
});
