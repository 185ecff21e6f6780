// Every state table in Chromium (Debian's, through playwright-core, on the scripted bridge): the
// layout checks, the expected texts and calls, the accessibility tree, and the captures against
// the references recorded with this engine's version.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { resolve, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createJiti } from "jiti";
import { chromium } from "playwright-core";
import { serve } from "./lib/serve.mjs";
import { ChromiumTable, SharedPage, inLanguage, lanes, loadTables, recordVersion, versionsFile } from "./lib/states.mjs";

const dist = resolve(process.env.LUMOVA_DIST_DIR ?? new URL("../dist", import.meta.url).pathname);
const artefacts = process.env.LUMOVA_TEST_ARTEFACTS ? join(process.env.LUMOVA_TEST_ARTEFACTS, "states") : null;
const update = process.env.LUMOVA_UPDATE_SCREENSHOTS === "1";
const only = process.env.LUMOVA_STATES ? new RegExp(process.env.LUMOVA_STATES) : null;
// One window's tables only (its label), so each window's tables can run as a suite of its own.
const windowLabel = process.env.LUMOVA_STATE_WINDOW ?? null;

// Roles a user acts on: each must carry a name.
const controls = new Set(["button", "textbox", "combobox", "checkbox", "radio", "tab", "option", "link", "switch", "slider", "menuitem", "listbox", "spinbutton", "searchbox", "menuitemradio", "menuitemcheckbox"]);

const checksSource = readFileSync(new URL("./lib/page-checks.js", import.meta.url), "utf8");

// A catalog's text by its key path, in one language (the names the pages must give).
const jiti = createJiti(import.meta.url);
const catalogs = new Map();
async function catalogText(lang, path) {
  if (!catalogs.has(lang)) {
    const module = await jiti.import(fileURLToPath(new URL(`../src/i18n/${lang}.ts`, import.meta.url)));
    catalogs.set(lang, module.default ?? module);
  }
  const text = path.split(".").reduce((node, key) => node?.[key], catalogs.get(lang));
  if (typeof text !== "string") throw new Error(`no text ${path} in the ${lang} catalog`);
  return text;
}

// A row of a table's `names` (state, role, catalog key or a text of every language).
async function nameOf(row, lang) {
  return row.key ? catalogText(lang, row.key) : row.text;
}

let browser;
let server;
let origin;
let compare = false;

before(async () => {
  ({ server, origin } = await serve(dist));
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run", "--font-render-hinting=none"],
  });
  const version = browser.version();
  if (update) {
    recordVersion("chromium", version);
  } else if (versionsFile().chromium === version) {
    compare = true;
  } else {
    console.log(`chromium ${version} is not the references' (${versionsFile().chromium ?? "none"}): layout checks only`);
  }
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function accessibilityProblems(runner, table, state, lang) {
  const cdp = await runner.context.newCDPSession(runner.page);
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  await cdp.detach();
  const problems = [];
  const live = nodes.filter((n) => !n.ignored);
  for (const n of live) {
    const role = n.role?.value;
    if (controls.has(role) && !(n.name?.value ?? "").trim()) problems.push(`a ${role} without a name`);
  }
  const wanted = [];
  for (const want of state.expect?.roles ?? []) wanted.push({ role: want.role, name: inLanguage(want.name, lang) });
  for (const row of (table.names ?? []).filter((r) => r.state === state.name)) wanted.push({ role: row.role, name: await nameOf(row, lang) });
  for (const want of wanted) {
    if (want.name == null) continue;
    if (!live.some((n) => n.role?.value === want.role && n.name?.value === want.name)) problems.push(`no ${want.role} named "${want.name}"`);
  }
  return problems;
}

// Every row of a `names` table belongs to a state of its table.
test("the names tables name existing states", () => {
  for (const table of loadTables()) {
    const states = new Set(table.states.map((s) => s.name));
    for (const row of table.names ?? []) assert.ok(states.has(row.state), `${table.name}: no state ${row.state}`);
  }
});

const selected = loadTables().filter(
  (table) => (!windowLabel || (table.window ?? "popup") === windowLabel) && (!only || table.states.some((s) => only.test(`${table.name}-${s.name}`))),
);
const languages = [...new Set(selected.flatMap((table) => table.languages ?? ["fr"]))];

// A few pages per language (lanes), all side by side; each table reloads its lane's page.
describe("state tables", { concurrency: true }, () => {
  for (const lang of languages) {
    const mine = selected.filter((table) => (table.languages ?? ["fr"]).includes(lang));
    lanes(mine).forEach((lane, k) => {
      describe(`in ${lang}, page ${k + 1}`, { concurrency: 1 }, () => {
        let shared;
        before(() => {
          shared = new SharedPage(browser);
        });
        after(async () => shared?.close());
        for (const table of lane) {
          describe(`${table.name} in ${lang}`, { concurrency: 1 }, () => {
            let runner;
            before(async () => {
              runner = new ChromiumTable(browser, table, lang, { origin, compare: () => compare, update, artefacts, shared });
              await runner.open();
            });
            after(async () => runner?.close());
            for (const state of table.states) {
              if (only && !only.test(`${table.name}-${state.name}`)) continue;
              if (state.engines && !state.engines.includes("chromium")) continue;
              // A table may play most states in a few of its languages and capture only in some.
              if (!(state.languages ?? table.stateLanguages ?? table.languages ?? ["fr"]).includes(lang)) continue;
              const shot = table.shotLanguages && !table.shotLanguages.includes(lang) ? { shot: false } : {};
              test(state.name, async () => {
                runner.compare = compare;
                const problems = await runner.play({ ...state, ...shot });
                problems.push(...(await runner.page.evaluate(`(() => { ${checksSource}\n return motionCheck(); })()`)));
                if (table.accessibility !== false) problems.push(...(await accessibilityProblems(runner, table, state, lang)));
                assert.deepEqual(problems, []);
              });
            }
          });
        }
      });
    });
  }
});
