// The main window's pages to assistive technology and the keyboard, in Chromium: the accessible
// tree of each page against its committed snapshot, the names the pages promise, every control
// named, axe without a serious or critical finding, and the keys that drive each control.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import AxeBuilder from "@axe-core/playwright";
import { chromium } from "playwright-core";
import { serve } from "./lib/serve.mjs";
import { ChromiumTable, SharedPage, loadTables } from "./lib/states.mjs";

const dist = resolve(process.env.LUMOVA_DIST_DIR ?? new URL("../dist", import.meta.url).pathname);
const snapshots = new URL("./aria/", import.meta.url).pathname;
const update = process.env.LUMOVA_UPDATE_ARIA === "1";
const tables = loadTables().filter((t) => t.window === "main");

let server;
let origin;
let browser;
before(async () => {
  mkdirSync(snapshots, { recursive: true });
  ({ server, origin } = await serve(dist));
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run"],
  });
});
after(async () => {
  for (const shared of made) await shared.close();
  await browser?.close();
  server?.close();
});

// A scenario in French, played to its state on the scripted bridge; the caller closes it, which
// hands its page back for the next scenario (pages are kept: a new one costs a renderer start).
const opened = new WeakMap();
const idle = [];
const made = [];
async function open(name) {
  const table = tables.find((t) => t.name === name);
  assert.ok(table, name);
  let shared = idle.pop();
  if (!shared) made.push((shared = new SharedPage(browser)));
  const runner = new ChromiumTable(browser, { ...table, states: table.states.map((s) => ({ ...s, shot: false })) }, "fr", {
    origin,
    compare: false,
    update: false,
    artefacts: null,
    shared,
  });
  try {
    await runner.open();
    for (const state of table.states) await runner.play(state);
  } catch (e) {
    idle.push(shared);
    throw e;
  }
  const page = runner.page;
  opened.set(page, runner);
  page.close = async () => void idle.push(shared);
  return { page, context: runner.context };
}

const calls = (page, cmd) => page.evaluate((c) => window.__scenario.calls().filter((x) => x.command === c).map((x) => x.args), cmd);
const called = (page, cmd) => page.waitForFunction((c) => window.__scenario.calls().some((x) => x.command === c), cmd);
// A key held down until `done` holds, then released, as a hand does: a radio group moves the
// focus a moment after the arrow goes down and checks the new radio only while the arrow is still
// down (a press with no time between down and up may check nothing).
async function hold(page, key, done) {
  await page.keyboard.down(key);
  try {
    await done();
  } finally {
    await page.keyboard.up(key);
  }
}
const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.getAttribute("role") || document.activeElement?.tagName);

// Roles a user acts on: each needs a name.
const INTERACTIVE = new Set(["button", "link", "textbox", "combobox", "switch", "checkbox", "radio", "tab", "slider", "listbox", "option", "menuitem", "spinbutton", "searchbox"]);

async function unnamedControls(page) {
  const cdp = await opened.get(page).context.newCDPSession(page);
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  await cdp.detach();
  return nodes
    .filter((n) => !n.ignored && INTERACTIVE.has(n.role?.value) && !(n.name?.value ?? "").trim())
    .map((n) => `${n.role.value} (${n.backendDOMNodeId})`);
}

// The pages and the state each shows; the dialogs and lists among them.
const PAGES = [
  ["gate-email", "main"],
  ["gate-code-paste", "main"],
  ["gate-weak-machine", "[role=dialog]"],
  ["general-advanced", "main"],
  ["context-job-list", "main"],
  ["voice-test", "main"],
  ["ai-downloading", "main"],
  ["ai-details", "main"],
  ["ai-remove-dialog", "[role=dialog]"],
  ["suggestions", "main"],
  ["shortcuts", "main"],
  ["shortcuts-recorder", "main"],
  ["account", "main"],
  ["write", "main"],
  ["dictate-chooser", "main"],
];

describe("main-window pages to assistive technology", { concurrency: 2 }, () => {
  for (const [name, root] of PAGES) {
    test(`${name}: accessible tree, names, axe`, async () => {
      const { page } = await open(name);
      try {
        const where = root === "main" ? page.locator("#root") : page.locator(root).first();
        const tree = await where.ariaSnapshot();
        const file = join(snapshots, `${name}.yml`);
        if (update || !existsSync(file)) writeFileSync(file, tree + "\n");
        else assert.equal(tree + "\n", readFileSync(file, "utf8"), `${name}: the accessible tree changed (LUMOVA_UPDATE_ARIA=1 records it)`);
        assert.deepEqual(await unnamedControls(page), []);
        const axe = await new AxeBuilder({ page }).disableRules(["color-contrast"]).analyze();
        const bad = axe.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
        assert.deepEqual(
          bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`),
          [],
        );
      } finally {
        await page.close();
      }
    });
  }

  test("the names the pages promise", async () => {
    const checks = [
      ["general", async (p) => {
        const tabs = p.getByRole("tablist", { name: "Réglages" });
        assert.equal(await tabs.getByRole("tab").count(), 7);
      }],
      ["general-advanced", async (p) => {
        for (const name of ["Lancer lumova au démarrage", "Garder le résultat dans le presse-papiers"]) {
          const sw = p.getByRole("switch", { name });
          assert.equal(await sw.count(), 1, name);
        }
      }],
      ["suggestions", async (p) => assert.ok((await p.getByRole("switch").count()) >= 11)],
      ["ai-downloading", async (p) => {
        await p.getByRole("radiogroup", { name: "Où lumova réfléchit" }).waitFor();
        const bar = p.getByRole("progressbar", { name: "Téléchargement de l'IA locale" });
        assert.equal(await bar.getAttribute("aria-valuenow"), "40");
      }],
      ["gate-code", async (p) => p.getByRole("textbox", { name: "Code à 6 chiffres" }).waitFor()],
      ["context-job-list", async (p) => p.getByRole("listbox", { name: "Métiers" }).waitFor()],
      ["dictate-chooser", async (p) => {
        await p.getByRole("radiogroup", { name: "Micro de la dictée" }).waitFor();
        // The meter is hidden from captures (its levels move); its name is still there.
        await p.locator('[role=meter][aria-label="Volume du micro"]').waitFor({ state: "attached" });
      }],
      ["ai-remove-dialog", async (p) => p.getByRole("dialog", { name: "Supprimer l'IA locale ?" }).waitFor()],
      ["gate-weak-machine", async (p) => p.getByRole("dialog", { name: "IA cloud" }).waitFor()],
    ];
    for (const [name, check] of checks) {
      const { page } = await open(name);
      try {
        await check(page);
      } finally {
        await page.close();
      }
    }
  });

  test("every switch is named by its row", async () => {
    for (const name of ["general-advanced", "suggestions"]) {
      const { page } = await open(name);
      try {
        const pairs = await page.evaluate(() =>
          [...document.querySelectorAll("[role=switch]")].map((s) => [s.getAttribute("aria-label"), document.querySelector(`label[for="${s.id}"]`)?.textContent.trim()]),
        );
        assert.ok(pairs.length > 0);
        for (const [label, row] of pairs) assert.ok(row && row.includes(label), `${label} / ${row}`);
      } finally {
        await page.close();
      }
    }
  });
});

describe("main-window keys", () => {
  test("Tab follows the page, from the language to the advanced rows", async () => {
    const { page } = await open("general-advanced");
    try {
      await page.locator("[role=tab][aria-selected=true]").focus();
      const order = [];
      for (let i = 0; i < 14; i++) {
        await page.keyboard.press("Tab");
        order.push(await page.evaluate(() => {
          const el = document.activeElement;
          const all = [...document.querySelectorAll("*")];
          return all.indexOf(el);
        }));
      }
      const wrapped = order.findIndex((x, i) => i > 0 && x < order[i - 1]);
      const run = wrapped < 0 ? order : order.slice(0, wrapped);
      assert.ok(run.length >= 8, JSON.stringify(order));
      for (let i = 1; i < run.length; i++) assert.ok(run[i] > run[i - 1], JSON.stringify(order));
    } finally {
      await page.close();
    }
  });

  test("arrows move the tabs, the engine cards and the segments", async () => {
    const { page } = await open("general");
    try {
      await page.getByRole("radio", { name: "Toujours" }).focus();
      await hold(page, "ArrowRight", () => called(page, "set_dictation_direct_insert"));
      assert.deepEqual(await calls(page, "set_direct_insert"), [{ enabled: false }]);
      assert.deepEqual(await calls(page, "set_dictation_direct_insert"), [{ enabled: true }]);
      await page.getByRole("tab", { name: "Général" }).focus();
      // Each arrow moves one tab on; the next press waits until the page has shown that tab.
      const tabs = page.getByRole("tablist").filter({ has: page.getByRole("tab", { name: "Général" }) }).getByRole("tab");
      for (let i = 1; i <= 3; i++) {
        await page.keyboard.press("ArrowRight");
        await tabs.nth(i).and(page.locator("[aria-selected=true]")).waitFor();
      }
      await page.getByRole("tab", { name: "IA", selected: true }).waitFor();
      await page.getByRole("radiogroup", { name: "Où lumova réfléchit" }).locator("[role=radio][value=auto]").focus();
      await hold(page, "ArrowRight", () => called(page, "set_engine_mode"));
      assert.deepEqual(await calls(page, "set_engine_mode"), [{ mode: "local" }]);
    } finally {
      await page.close();
    }
  });

  test("Space toggles a switch", async () => {
    const { page } = await open("general-advanced");
    try {
      await page.locator("#keep-clipboard").focus();
      await page.keyboard.press("Space");
      await called(page, "set_keep_in_clipboard");
      assert.deepEqual(await calls(page, "set_keep_in_clipboard"), [{ enabled: false }]);
    } finally {
      await page.close();
    }
  });

  test("Enter sends the address, six digits verify once", async () => {
    const { page } = await open("gate-email");
    try {
      await page.keyboard.type("marie@example.org");
      await page.keyboard.press("Enter");
      await page.locator("#account-code").waitFor();
      assert.deepEqual(await calls(page, "account_request_code"), [{ email: "marie@example.org" }]);
      assert.equal(await focused(page), "account-code");
      await page.keyboard.type("12345");
      assert.deepEqual(await calls(page, "account_verify"), []);
      await page.keyboard.type("6");
      await called(page, "account_verify");
      assert.deepEqual(await calls(page, "account_verify"), [{ email: "marie@example.org", code: "123456" }]);
    } finally {
      await page.close();
    }
  });

  test("Escape closes the removal dialog, the weak-machine dialog and the job list", async () => {
    for (const name of ["ai-remove-dialog", "gate-weak-machine"]) {
      const { page } = await open(name);
      try {
        await page.keyboard.press("Escape");
        await page.locator("[role=dialog]").waitFor({ state: "detached" });
        if (name === "ai-remove-dialog") assert.deepEqual(await calls(page, "remove_local_ai"), []);
      } finally {
        await page.close();
      }
    }
    const { page } = await open("context-job-list");
    try {
      await page.keyboard.press("Escape");
      await page.locator("[role=listbox]").waitFor({ state: "detached" });
      assert.equal(await focused(page), "profile-job");
      assert.equal(await page.locator("#profile-job").inputValue(), "ass");
    } finally {
      await page.close();
    }
  });
});

describe("main-window layout while scrolling", () => {
  test("a scrolled settings page shows nothing above its sticky header", async () => {
    const { page } = await open("ai-details");
    try {
      const above = await page.evaluate(async () => {
        const box = document.querySelector("header").closest(".overflow-y-auto");
        box.scrollTop = 400;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const hits = [];
        for (const y of [1, 8, 16, 24])
          for (const x of [60, 300, 600]) {
            const el = document.elementFromPoint(x, y);
            if (!el?.closest("header")) hits.push(`${x},${y}: ${el?.tagName} "${(el?.textContent ?? "").slice(0, 30)}"`);
          }
        return { scrolled: box.scrollTop, hits };
      });
      assert.ok(above.scrolled > 0);
      assert.deepEqual(above.hits, []);
    } finally {
      await page.close();
    }
  });
});
