// The main window's scenario tables in a narrow window (420 × 520): every state in French and
// German within the shared layout checks, without captures. The 880 × 680 pass with its
// references is the common state-table run's.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { resolve } from "node:path";
import { chromium } from "playwright-core";
import { serve } from "./lib/serve.mjs";
import { ChromiumTable, SharedPage, lanes, loadTables } from "./lib/states.mjs";

const dist = resolve(process.env.LUMOVA_DIST_DIR ?? new URL("../dist", import.meta.url).pathname);
export const MINI = { width: 420, height: 520 };
const only = process.env.LUMOVA_STATES ? new RegExp(process.env.LUMOVA_STATES) : null;
const tables = loadTables().filter((t) => t.window === "main");
const played = tables.filter((t) => !only || only.test(t.name));

let browser;
let server;
let origin;
before(async () => {
  ({ server, origin } = await serve(dist));
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run", "--font-render-hinting=none"],
  });
});
after(async () => {
  await browser?.close();
  server?.close();
});

test("the main window has a scenario for every state the pages name", () => {
  assert.ok(tables.length >= 70, `${tables.length} scenarios`);
  for (const t of tables) {
    // The narrow pass below plays French and German; a table may play more languages.
    assert.ok(["fr", "de"].every((l) => t.languages.includes(l)), t.name);
    assert.deepEqual(t.viewport, { width: 880, height: 680 }, t.name);
  }
});

// A few pages per language (lanes), all side by side; each table reloads its lane's page.
describe("main-window scenarios at 420 × 520", { concurrency: true }, () => {
  for (const lang of ["fr", "de"]) {
    lanes(played.filter((table) => table.languages.includes(lang))).forEach((lane, k) => {
      describe(`in ${lang}, page ${k + 1}`, { concurrency: 1 }, () => {
        let shared;
        before(() => {
          shared = new SharedPage(browser);
        });
        after(async () => shared?.close());
        for (const table of lane) {
          test(`${table.name} (${lang})`, async () => {
            const mini = { ...table, viewport: MINI, states: table.states.map((s) => ({ ...s, shot: false })) };
            const runner = new ChromiumTable(browser, mini, lang, { origin, compare: false, update: false, artefacts: null, shared });
            try {
              await runner.open();
              const problems = [];
              for (const state of mini.states) problems.push(...(await runner.play(state)));
              assert.deepEqual(problems, []);
            } finally {
              await runner.close();
            }
          });
        }
      });
    });
  }
});
