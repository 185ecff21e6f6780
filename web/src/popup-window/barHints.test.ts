import { describe, expect, it } from "vitest";
import { uiCatalog } from "../i18n";
import { barHints, type HintsInput } from "./barHints";

const none = () => undefined;
const input = (patch: Partial<HintsInput>): HintsInput => ({
  identity: false,
  accountPanel: false,
  modePicker: false,
  agenda: null,
  confirmation: null,
  chooser: false,
  dragging: false,
  reading: 0,
  saved: false,
  view: { name: "pick" },
  listShown: false,
  hasFiles: false,
  chip: null,
  typed: "",
  guided: false,
  finished: false,
  editing: false,
  override: null,
  mainLabel: "Insérer",
  runError: null,
  sendCapable: false,
  fileResult: false,
  canSave: false,
  readableFiles: 0,
  fixes: false,
  openFile: none,
  copy: none,
  save: none,
  ...patch,
});
const result = { name: "result" as const, skill: null, consigne: null, choice: null, history: [], asks: [], restored: null, title: null, label: null, tab: null, entry: false };
const keys = (s: Partial<HintsInput>) => barHints(input(s)).map((h) => h.keys);

describe("barHints", () => {
  const k = uiCatalog.bar.keys;
  it.each<[string, Partial<HintsInput>, string[]]>([
    ["an empty pick view offers to open a file", {}, [`${k.ctrl} O`, "↑", k.esc]],
    ["a typed question is asked with Enter", { typed: "quoi" }, ["⏎", "↑"]],
    ["the list with files offers Tab and removal", { listShown: true, hasFiles: true, chip: { id: "x", short: "Résumer", label: "", action: { type: "skill", skill: "resumer", consigne: null }, title: null } }, ["↑↓", "⏎", "Tab", "⌫", k.esc]],
    ["the identity question comes first", { identity: true, listShown: true }, ["⏎", k.esc]],
    ["a drop under way can be cancelled", { dragging: true }, [k.esc]],
    ["a running answer can be stopped", { view: result }, [k.esc]],
    ["a finished answer can be edited and copied", { view: result, finished: true }, ["↑", `${k.ctrl} C`, k.esc]],
    ["a finished answer with dates offers the other one", { view: result, finished: true, fixes: true }, ["↑", `${k.ctrl} C`, "Tab", k.esc]],
    ["an error only closes", { view: result, finished: true, runError: "x" }, [k.esc]],
    ["a message goes elsewhere with Tab", { view: result, finished: true, override: { hint: "Gmail" }, sendCapable: true }, ["⏎", "↑", "Tab", k.esc]],
    ["a file result can be saved", { view: result, finished: true, fileResult: true, canSave: true }, ["⏎", "↑", `${k.ctrl} S`, k.esc]],
  ])("%s", (_name, s, expected) => {
    expect(keys(s)).toEqual(expected);
  });

  it("names the save by how many files were read", () => {
    const h = uiCatalog.bar.hints;
    const save = (n: number) => barHints(input({ view: result, finished: true, fileResult: true, canSave: true, readableFiles: n }))[2].label;
    expect([save(1), save(2)]).toEqual([h.saveBeside, h.save]);
  });
});
