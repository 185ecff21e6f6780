// The built pages in a second engine: Debian's chromium driven headless over a loopback static
// server, with a stand-in bridge injected before any page script.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { chromium } from "playwright-core";

const dist = resolve(process.env.LUMOVA_DIST_DIR ?? new URL("../dist", import.meta.url).pathname);
const artefacts = resolve(process.env.LUMOVA_TEST_ARTEFACTS ?? join(dist, "..", "web-artefacts"));
const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".png": "image/png",
  ".webp": "image/webp",
  ".svg": "image/svg+xml",
};

// The shell's lookup order: the path, path.html, path/index.html, then index.html.
function lookup(path) {
  const rel = path.replace(/^\//, "") || "index.html";
  for (const candidate of [rel, `${rel}.html`, `${rel}/index.html`, "index.html"]) {
    const file = join(dist, candidate);
    if (!file.startsWith(dist)) continue;
    try {
      if (statSync(file).isFile()) return file;
    } catch {}
  }
  return null;
}

let server;
let origin;
const fetched = [];

// A signed-in user's settings, as get_settings answers them.
const defaultSettings = {
  shortcut: "Ctrl+Shift+Space",
  dictationShortcut: "Ctrl+Shift+D",
  dictationHold: false,
  dictationSilence: "medium",
  dictationDirectInsert: false,
  microphone: null,
  directInsert: false,
  keepInClipboard: true,
  disabledSuggestions: [],
  engineMode: "auto",
  skillModes: {},
  remoteUrl: "https://cloud.example",
  remoteToken: "",
  account: { email: "camille@exemple.fr", token: "masqué" },
  accountMe: { email: "camille@exemple.fr" },
  installId: "inst-1",
  localSpeed: null,
  autostartInitialized: true,
  onboarded: true,
  keepLocalReady: null,
  localRemoved: false,
  calendar: null,
  sendTo: null,
  language: null,
  profile: { job: "", signature: "", sites: [], name: "", company: "", register: "auto" },
  altShortcuts: false,
  accounts: true,
  offline: false,
  shortcutManagedBySystem: true,
  shortcutSettingsOpenable: true,
};

function bridgeScript(config) {
  return `(() => {
    const config = ${JSON.stringify(config)};
    const defaultSettings = ${JSON.stringify(defaultSettings)};
    const handlers = new Map();
    window.__calls = [];
    window.__answer = (cmd, answer) => {
      const i = (window.__waiting ?? []).findIndex((w) => w.cmd === cmd);
      if (i < 0) return false;
      const [w] = window.__waiting.splice(i, 1);
      if ("error" in answer) w.no(answer.error);
      else w.ok(answer.value);
      return true;
    };
    window.__emit = (event, payload) => {
      for (const h of handlers.get(event) ?? []) h({ event, id: 1, payload });
    };
    const loads = Number(sessionStorage.getItem("loads") ?? "0") + 1;
    sessionStorage.setItem("loads", String(loads));
    window.__LUMOVA__ = {
      label: config.label,
      version: "0.4.4",
      async invoke(cmd, args) {
        window.__calls.push([cmd, args]);
        if (cmd === "app_language") {
          if (!config.language) throw "Fonction indisponible.";
          return config.language;
        }
        // A scripted run: its updates on the channel first, then the reply.
        if (cmd === "run") {
          for (const m of config.runUpdates ?? []) args.onEvent.onmessage?.(m);
          return null;
        }
        // A held command answers when the test says so: window.__answer(cmd, { value } or { error }).
        if ((config.held ?? []).includes(cmd))
          return new Promise((ok, no) => {
            window.__waiting = [...(window.__waiting ?? []), { cmd, ok, no }];
          });
        if (cmd === "plugin:clipboard-manager|read_text" && "__clipboard" in window) return window.__clipboard;
        const replies = { get_settings: defaultSettings, ...(config.replies ?? {}) };
        return Object.prototype.hasOwnProperty.call(replies, cmd) ? replies[cmd] : null;
      },
      async listen(event, handler) {
        if (!handlers.has(event)) handlers.set(event, []);
        handlers.get(event).push(handler);
        return async () => {};
      },
      Channel: class { constructor(onmessage) { this.id = 1; this.onmessage = onmessage ?? null; } close() {} },
    };
  })();`;
}

const args = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];
const profiles = [];

async function browserContext(options = {}) {
  const dir = mkdtempSync(join(tmpdir(), "lumova-chromium-"));
  profiles.push(dir);
  return chromium.launchPersistentContext(dir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args,
    ...options,
  });
}

async function openPage(context, config, routes) {
  const page = await context.newPage();
  const errors = [];
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript({ content: bridgeScript(config) });
  if (routes) await routes(page);
  await page.goto(`${origin}/`);
  return { page, errors };
}

const heading = (page) => page.locator("h1").first();

const summonPayload = (text) => ({
  text,
  html: null,
  canInsert: true,
  missingPermission: null,
  guided: false,
  app: null,
  entry: null,
  inFileManager: false,
  origin: null,
});

// The bar shows nothing until the core opens it: a summon once the page listens.
async function openBar(page, text = null) {
  await page.waitForFunction(() => typeof window.__emit === "function" && document.getElementById("root")?.dataset !== undefined);
  const input = page.getByTestId("bar-input");
  for (let i = 0; i < 50 && !(await input.count()); i++) {
    await page.evaluate((p) => window.__emit("lumova-summon", p), summonPayload(text));
    await page.waitForTimeout(50);
  }
  await input.waitFor();
  return input;
}

before(async () => {
  mkdirSync(artefacts, { recursive: true });
  server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    fetched.push(path);
    const file = lookup(path);
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  origin = `http://127.0.0.1:${server.address().port}`;
});

after(() => {
  server?.close();
  for (const dir of profiles) rmSync(dir, { recursive: true, force: true });
});

describe("pages in chromium", () => {
  let context;
  before(async () => {
    context = await browserContext({ locale: "fr-FR" });
  });
  after(async () => context?.close());

  test("popup shows the bar card in French on a transparent root", async () => {
    const { page, errors } = await openPage(context, { label: "popup", language: { language: "fr", system: "fr" } });
    const input = await openBar(page);
    assert.equal(await input.getAttribute("placeholder"), "Demande quelque chose à lumova…");
    assert.equal(await page.evaluate(() => document.documentElement.className), "popup");
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgba(0, 0, 0, 0)");
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), "light");
    await page.screenshot({ path: join(artefacts, "chromium-popup.png") });
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("main shows the main page heading", async () => {
    const { page, errors } = await openPage(context, { label: "main", language: { language: "fr", system: "fr" } });
    await heading(page).waitFor();
    assert.equal(await heading(page).textContent(), "Réglages");
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("popup")), false);
    await page.screenshot({ path: join(artefacts, "chromium-main.png") });
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("any other label shows the main page", async () => {
    const { page } = await openPage(context, { label: "lecture-site-1", language: { language: "fr", system: "fr" } });
    await heading(page).waitFor();
    assert.equal(await heading(page).textContent(), "Réglages");
    await page.close();
  });

  test("pt with a German computer: Portuguese texts, its chunk only, German as the system's", async () => {
    const start = fetched.length;
    const { page } = await openPage(context, { label: "main", language: { language: "pt", system: "de" } });
    await heading(page).waitFor();
    assert.equal(await heading(page).textContent(), "Definições");
    assert.equal(await page.locator("#language").textContent(), "O do computador (Deutsch)");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "pt");
    const chunks = fetched.slice(start).filter((p) => /\/assets\/(en|de|es|it|nl|pt|pl)-[\w-]+\.js$/.test(p));
    assert.equal(chunks.length, 1);
    assert.match(chunks[0], /\/assets\/pt-/);
    // The locale tag the pages format with.
    assert.equal(
      await page.evaluate(() => new Date(Date.UTC(2026, 10, 3, 12)).toLocaleDateString("pt-PT", { day: "numeric", month: "long" })),
      "3 de novembro",
    );
    await page.close();
  });

  test("each of the eight languages shows its own texts", async () => {
    const titles = {
      fr: "Réglages",
      en: "Settings",
      de: "Einstellungen",
      es: "Ajustes",
      it: "Impostazioni",
      nl: "Instellingen",
      pt: "Definições",
      pl: "Ustawienia",
    };
    for (const [code, title] of Object.entries(titles)) {
      const { page, errors } = await openPage(context, { label: "main", language: { language: code, system: code } });
      await heading(page).waitFor();
      assert.equal(await heading(page).textContent(), title, code);
      assert.equal(await page.evaluate(() => document.documentElement.lang), code);
      assert.deepEqual(errors, [], code);
      await page.close();
    }
  });

  test("a catalog chunk that cannot be fetched leaves the page in French", async () => {
    const { page, errors } = await openPage(context, { label: "main", language: { language: "de", system: "de" } }, (p) =>
      p.route(/\/assets\/de-[\w-]+\.js$/, (r) => r.abort()),
    );
    await heading(page).waitFor();
    assert.equal(await heading(page).textContent(), "Réglages");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "fr");
    assert.ok(errors.some((e) => e.includes("retour au français")), errors.join("\n"));
    await page.close();
  });

  test("lumova-language reloads the document", async () => {
    const { page } = await openPage(context, { label: "popup", language: { language: "fr", system: "fr" } });
    await openBar(page);
    assert.equal(await page.evaluate(() => sessionStorage.getItem("loads")), "1");
    await Promise.all([page.waitForEvent("load"), page.evaluate(() => window.__emit("lumova-language", null))]);
    await openBar(page);
    assert.equal(await page.evaluate(() => sessionStorage.getItem("loads")), "2");
    await page.close();
  });

  test("reduced motion turns the bar's entry into the short fade", async () => {
    const { page } = await openPage(context, { label: "popup", language: { language: "fr", system: "fr" } });
    await openBar(page);
    const bar = page.getByTestId("bar");
    const motion = () =>
      bar.evaluate((el) => {
        const s = getComputedStyle(el);
        return [s.animationName, s.animationDuration, s.animationTimingFunction];
      });
    assert.deepEqual(await motion(), ["barre-entre", "0.15s", "cubic-bezier(0.16, 1, 0.3, 1)"]);
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.deepEqual(await motion(), ["fondu-court", "0.12s", "ease-out"]);
    await page.close();
  });
});

describe("the bar in chromium", () => {
  let context;
  before(async () => {
    context = await browserContext({ locale: "fr-FR", viewport: { width: 632, height: 592 }, timezoneId: "Europe/Paris" });
  });
  after(async () => context?.close());

  const skill = (id, title, extra = {}) => ({
    id,
    title,
    description: "",
    ask: null,
    rules: [],
    choices: [],
    choicesShown: null,
    needsText: true,
    newText: false,
    showDiff: false,
    rememberChoice: false,
    ...extra,
  });
  const config = {
    label: "popup",
    language: { language: "fr", system: "fr" },
    replies: {
      list_skills: [skill("corriger", "Corriger", { showDiff: true }), skill("reformuler", "Reformuler"), skill("rediger", "Rédiger", { needsText: false, newText: true })],
      get_settings: { shortcut: "Alt+K", profile: { name: "Camille", company: "", job: "", signature: "", sites: [], register: "auto" }, disabledSuggestions: [], onboarded: true, account: { email: "a@b.fr", token: "x" }, remoteToken: "", remoteUrl: "", offline: false, sendTo: null },
      engine_placement: { kind: "remote", reason: "", localSeconds: null, parts: null, waiting: null },
      engine_status: { state: "ready" },
    },
    runUpdates: [{ type: "engine", kind: "remote" }, { type: "delta", text: "je vous " }, { type: "delta", text: "remercie" }],
  };

  test("a correction with real keys: diff, focus kept, roles and names, one insertion", async () => {
    const { page, errors } = await openPage(context, config);
    const input = await openBar(page, "je vous remerci");
    await page.getByTestId("skill-list").waitFor();
    // The card sits at the bottom of the 600-px band, 16 px above the window's bottom.
    await page.waitForTimeout(300);
    const box = await page.getByTestId("bar").boundingBox();
    assert.equal(Math.round(box.x), 16);
    assert.equal(Math.round(box.width), 600);
    assert.equal(Math.round(592 - (box.y + box.height)), 16);
    await input.focus();
    await page.keyboard.press("Enter");
    await page.getByText("1 correction").waitFor();
    assert.equal(await page.getByTitle("Avant : remerci").textContent(), "remercie");
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "bar-input");
    // A mouse press on the card leaves the focus in the input.
    await page.getByTestId("result-caption").click();
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "bar-input");
    const cdp = await context.newCDPSession(page);
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    const named = (role, name) => nodes.some((n) => n.role?.value === role && n.name?.value === name);
    assert.ok(named("button", "Ouvrir les réglages"));
    assert.ok(named("button", "Réglages"));
    assert.ok(nodes.some((n) => n.role?.value === "combobox"));
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__calls.some(([c]) => c === "insert_result"));
    await page.waitForTimeout(300);
    const inserts = await page.evaluate(() => window.__calls.filter(([c]) => c === "insert_result").map(([, a]) => a));
    assert.deepEqual(inserts, [{ text: "je vous remercie", keepInClipboard: false, follow: null }]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("resize_bar follows the card, once per height", async () => {
    const { page } = await openPage(context, config);
    await openBar(page, "je vous remerci");
    await page.getByTestId("skill-list").waitFor();
    // The last report and the card's layout height (its drawn box moves with the entrance's
    // translation, whose fractions make the drawn height a hair over a whole pixel).
    const reported = () => ({
      heights: window.__calls.filter(([c]) => c === "resize_bar").map(([, a]) => a.height),
      card: Math.ceil(parseFloat(getComputedStyle(document.querySelector("[data-testid=bar]")).height)),
    });
    // The report follows the card within a frame or so; a busy machine's frames come late.
    await page
      .waitForFunction(() => {
        const heights = window.__calls.filter(([c]) => c === "resize_bar").map(([, a]) => a.height);
        return heights.at(-1) === Math.ceil(parseFloat(getComputedStyle(document.querySelector("[data-testid=bar]")).height));
      }, null, { timeout: 5000 })
      .catch(() => undefined);
    const { heights, card } = await page.evaluate(reported);
    assert.ok(heights.length > 0);
    assert.equal(heights.at(-1), card);
    for (let i = 1; i < heights.length; i++) assert.notEqual(heights[i], heights[i - 1]);
    await page.close();
  });
  // The welcome's code step: the code reaches the page from the clipboard look and from the boxes
  // (a paste, their own change events), and the answer comes before or after the second one.
  for (const [first, answer] of [
    ["clipboard", "soon"],
    ["clipboard", "late"],
    ["paste", "soon"],
    ["paste", "late"],
  ]) {
    test(`a copied code is checked once: ${first} first, the answer ${answer}`, async () => {
      const { page, errors } = await openPage(context, {
        ...config,
        held: ["account_verify"],
        replies: { ...config.replies, welcome_shown: true, get_settings: { ...config.replies.get_settings, onboarded: false } },
      });
      await page.evaluate(() => (window.__clipboard = "ancien texte"));
      const email = page.getByLabel("Ton email");
      await email.waitFor();
      await email.fill("marie@example.org");
      await email.press("Enter");
      const boxes = page.getByRole("textbox", { name: "Code à 6 chiffres" });
      await boxes.waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Code à 6 chiffres");
      const look = () =>
        page.evaluate(() => {
          window.__clipboard = "Ton code lumova : 482 913";
          window.__emit("shell-focus", true);
        });
      // What a paste puts in the boxes: the text, without key presses.
      const paste = () => page.keyboard.insertText("482913");
      const verifies = () => page.evaluate(() => window.__calls.filter(([c]) => c === "account_verify").length);
      await (first === "clipboard" ? look() : paste());
      await page.waitForFunction(() => (window.__waiting ?? []).some((w) => w.cmd === "account_verify"));
      const refuse = () => page.evaluate(() => window.__answer("account_verify", { error: "Réponse inattendue du serveur." }));
      if (answer === "soon") await refuse();
      // The other way in, then time for the boxes' own change events (they repeat for 50 ms).
      if (first === "clipboard") await boxes.evaluate((input) => input.dispatchEvent(new Event("input", { bubbles: true })));
      else await look();
      await page.waitForTimeout(150);
      if (answer === "late") await refuse();
      await page.getByText("Réponse inattendue du serveur.").waitFor();
      await look();
      await page.waitForTimeout(300);
      assert.equal(await verifies(), 1);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

describe("a failing app_language follows the browser's language", () => {
  for (const [locale, want] of [
    ["fr-CA", "Réglages"],
    ["en-US", "Settings"],
    ["sv-SE", "Settings"],
  ]) {
    test(locale, async () => {
      const context = await browserContext({ locale });
      try {
        const { page } = await openPage(context, { label: "main", language: null });
        await heading(page).waitFor();
        assert.equal(await heading(page).textContent(), want);
      } finally {
        await context.close();
      }
    });
  }
});

// What every capture of the main window must hold: no clipped key path or unfilled message, and
// nothing wider than the window.
async function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const text = document.body.innerText;
    for (const bad of ["undefined", "NaN", "Infinity", "{1}", "settings.", "main."]) {
      if (text.includes(bad)) problems.push(`text holds ${bad}`);
    }
    const root = document.scrollingElement;
    if (root.scrollWidth > window.innerWidth + 1) problems.push(`page ${root.scrollWidth}px wide`);
    for (const el of document.querySelectorAll("button, label, h1, h2, [role=tab], [role=radio]")) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      // A row that scrolls sideways (the tab list of a narrow window) may hold more than it shows.
      let scrolled = false;
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        if (["auto", "scroll"].includes(getComputedStyle(a).overflowX)) scrolled = true;
      }
      if (!scrolled && r.right > window.innerWidth + 1) problems.push(`${el.tagName} "${el.textContent}" outside the window`);
    }
    return problems;
  });
}

describe("main window pages in chromium", () => {
  const signedOut = { ...defaultSettings, account: null, accountMe: null };
  let context;
  before(async () => {
    context = await browserContext({ locale: "fr-FR", viewport: { width: 880, height: 680 } });
  });
  after(async () => context?.close());

  test("the gate: e-mail, Enter, six digits verify once, the toast and the dialog", async () => {
    const { page, errors } = await openPage(context, {
      label: "main",
      language: { language: "fr", system: "fr" },
      replies: {
        get_settings: signedOut,
        account_verify: { email: "marie@example.org" },
        machine_info: { ramGb: 5.6, localAllowed: false, localInstalled: false, autoLocal: false, localSpeed: null, localModel: "m" },
      },
    });
    const email = page.getByLabel("Ton email");
    await email.waitFor();
    assert.equal(await email.evaluate((e) => e === document.activeElement), true);
    assert.deepEqual(await layoutProblems(page), []);
    await email.fill("marie@example.org");
    await email.press("Enter");
    const code = page.getByRole("textbox", { name: "Code à 6 chiffres" });
    await code.waitFor();
    await page.keyboard.type("123456");
    await page.getByText("Ton compte est prêt").waitFor();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /6 Go/);
    const verifies = await page.evaluate(() => window.__calls.filter(([c]) => c === "account_verify"));
    assert.deepEqual(verifies, [["account_verify", { email: "marie@example.org", code: "123456" }]]);
    await page.screenshot({ path: join(artefacts, "chromium-main-gate.png") });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await page.close();
  });

  for (const [width, height] of [
    [880, 680],
    [420, 520],
  ]) {
    test(`settings tabs at ${width} × ${height}: arrows move, each tab within the layout checks`, async () => {
      const { page, errors } = await openPage(context, {
        label: "main",
        language: { language: "fr", system: "fr" },
        replies: {
          machine_info: { ramGb: 15.6, localAllowed: true, localInstalled: true, autoLocal: true, localSpeed: 30, localModel: "Modèle 4B" },
          engine_status: { state: "downloading", downloaded: 0, total: 0 },
          local_ai_size: 3349516256,
          list_microphones: [{ id: "a", name: "Micro USB" }],
          get_autostart: true,
          install_id: "inst-1",
        },
      });
      await page.setViewportSize({ width, height });
      const tabs = page.getByRole("tablist", { name: "Réglages" });
      await tabs.waitFor();
      assert.equal(await tabs.getByRole("tab").count(), 7);
      await page.getByRole("tab", { name: "Général" }).focus();
      for (const name of ["Profil", "Dictée", "IA", "Suggestions", "Raccourcis", "Compte"]) {
        await page.keyboard.press("ArrowRight");
        const tab = page.getByRole("tab", { name });
        await page.getByRole("tab", { name, selected: true }).waitFor({ timeout: 5000 });
        await page.waitForTimeout(50);
        for (const advanced of await page.getByRole("button", { name: "Réglages avancés" }).all()) await advanced.click();
        assert.deepEqual(await layoutProblems(page), [], name);
        await page.screenshot({ path: join(artefacts, `chromium-main-${width}-${name}.png`), fullPage: true });
        await tab.focus();
      }
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test("the AI tab: a download of unknown size reads 0 %, the picker is one named radio group", async () => {
    const { page } = await openPage(context, {
      label: "main",
      language: { language: "fr", system: "fr" },
      replies: {
        machine_info: { ramGb: 15.6, localAllowed: true, localInstalled: true, autoLocal: true, localSpeed: 30, localModel: "Modèle 4B" },
        engine_status: { state: "downloading", downloaded: 0, total: 0 },
      },
    });
    await page.getByRole("tab", { name: "IA" }).click();
    const group = page.getByRole("radiogroup", { name: "Où lumova réfléchit" });
    await group.waitFor();
    assert.equal(await group.getByRole("radio").count(), 3);
    await page.getByRole("button", { name: "Réglages avancés" }).click();
    const bar = page.getByRole("progressbar", { name: "Téléchargement de l'IA locale" });
    await bar.waitFor();
    assert.equal(await bar.getAttribute("aria-valuenow"), "0");
    assert.ok((await page.locator("body").innerText()).includes("0 %"));
    await page.close();
  });
});
