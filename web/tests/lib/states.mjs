// Plays state tables (web/tests/bar-states.json, web/tests/scenarios/*.json) in Chromium: one
// page load per table and language, each state's script on the scripted bridge, its steps, the
// shared layout checks, its expectations and a transparent capture compared with the committed
// reference when the running engine is the one the references were made with.
import { readFileSync, readdirSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { frenchLeavesChangedIn } from "./leaves.mjs";
import { comparePng, rule } from "./pixels.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const testsDir = join(here, "..");
export const screenshotsDir = join(testsDir, "screenshots");
const checksSource = readFileSync(join(here, "page-checks.js"), "utf8");
const bridgeSource = readFileSync(join(here, "scenario-bridge.js"), "utf8");

// Every table: the bar's, then each scenario file in name order.
export function loadTables() {
  const files = [join(testsDir, "bar-states.json")];
  const dir = join(testsDir, "scenarios");
  if (existsSync(dir)) for (const f of readdirSync(dir).sort()) if (f.endsWith(".json")) files.push(join(dir, f));
  return files.map((file) => ({ file, ...JSON.parse(readFileSync(file, "utf8")), name: JSON.parse(readFileSync(file, "utf8")).name ?? basename(file, ".json") }));
}

// A text of the table in one language: a string is French; an object names its languages.
export function inLanguage(value, lang) {
  if (value == null) return null;
  if (typeof value === "string") return lang === "fr" ? value : null;
  return value[lang] ?? null;
}

export function versionsFile() {
  const file = join(screenshotsDir, "versions.json");
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
}

export function recordVersion(engine, version) {
  const versions = versionsFile();
  versions[engine] = version;
  mkdirSync(screenshotsDir, { recursive: true });
  writeFileSync(join(screenshotsDir, "versions.json"), JSON.stringify(versions, null, 2) + "\n");
}

// Whether `call` holds every key of `want` with an equal value (objects compared the same way).
export function holds(value, want) {
  if (want === null || typeof want !== "object") return JSON.stringify(value) === JSON.stringify(want);
  if (Array.isArray(want)) return Array.isArray(value) && value.length === want.length && want.every((w, i) => holds(value[i], w));
  return value !== null && typeof value === "object" && Object.entries(want).every(([k, w]) => holds(value[k], w));
}

// The calls a state expects, each found after the previous one.
export function missingCalls(calls, expected = []) {
  const problems = [];
  let from = 0;
  for (const want of expected) {
    const i = calls.findIndex((c, n) => n >= from && c.command === want.command && (want.args === undefined || holds(c.args, want.args)));
    if (i < 0) problems.push(`no call ${want.command} ${want.args ? JSON.stringify(want.args) : ""} (calls: ${calls.slice(from).map((c) => c.command).join(", ")})`);
    else from = i + 1;
    if (want.times !== undefined) {
      const n = calls.filter((c) => c.command === want.command).length;
      if (n !== want.times) problems.push(`${want.command} called ${n} times, not ${want.times}`);
    }
  }
  return problems;
}

// A fault of the page already reported and not yet mended: named exactly in the state's
// `known` ({lang: [problem, ...]}), logged on each run instead of failing it.
export function withoutKnown(problems, state, lang) {
  const known = new Set(state.known?.[lang] ?? []);
  return problems.filter((p) => {
    if (!known.has(p)) return true;
    console.log(`known fault, ${state.name} in ${lang}: ${p}`);
    return false;
  });
}

// Pages per language a suite plays its tables on, side by side (LUMOVA_PAGE_LANES): most of a
// state is waiting for the page, so two lanes help once there are cores for them.
export const PAGE_LANES = Number(process.env.LUMOVA_PAGE_LANES) || (availableParallelism() >= 4 ? 2 : 1);

// `list` dealt out in turn over `n` lanes (none empty).
export function lanes(list, n = PAGE_LANES) {
  const out = Array.from({ length: Math.max(1, Math.min(n, list.length)) }, () => []);
  list.forEach((item, i) => out[i % out.length].push(item));
  return out;
}

// Resolves once the page's tasks queued before it have run (a message's turn, which no fake
// clock holds).
const pendingTasks = () =>
  new Promise((ok) => {
    const c = new MessageChannel();
    c.port1.onmessage = () => ok();
    c.port2.postMessage(null);
  });

// A wait in the page that must end: rejects after `ms` with what was waited for.
function within(ms, what, promise) {
  let timer;
  const limit = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${what}: nothing after ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// The clock's advance, in slices no longer than the page's shortest timer of interest.
const ADVANCE_SLICE_MS = 250;
const PAUSE_AHEAD_MS = [1000, 5000, 20000];
const CREEP_MS = 2;
// A new page's first load, and the first step after each load, on a machine whose every core is
// busy (up to 54 s seen for a new page's first load).
const FIRST_STEP_MS = 120000;

function contextOptions(viewport) {
  return { locale: "fr-FR", viewport, timezoneId: "Europe/Paris", reducedMotion: "reduce" };
}

// One page kept for many tables of one language: a new page costs a renderer start, so each
// table only navigates it again, with its own script, once the previous table's storage and
// bridge script are gone. The document is new each time: nothing of a page's own state carries
// over.
export class SharedPage {
  constructor(browser) {
    this.browser = browser;
    this.context = null;
    this.page = null;
    this.script = null;
    this.errors = [];
  }

  async prepare(viewport) {
    if (!this.page) {
      this.context = await this.browser.newContext(contextOptions(viewport));
      this.page = await this.context.newPage();
      this.page.setDefaultTimeout(FIRST_STEP_MS);
      this.page.on("console", (m) => m.type() === "error" && this.errors.push(m.text()));
      this.page.on("pageerror", (e) => this.errors.push(String(e)));
      return;
    }
    const size = this.page.viewportSize();
    if (size?.width !== viewport.width || size?.height !== viewport.height) await this.page.setViewportSize(viewport);
    await this.script?.dispose();
    this.script = null;
    await this.page.evaluate(() => {
      try {
        localStorage.clear();
        sessionStorage.clear();
      } catch {}
    });
    this.errors.splice(0);
  }

  async close() {
    await this.context?.close();
    this.context = null;
    this.page = null;
  }
}

export class ChromiumTable {
  constructor(browser, table, lang, options) {
    this.browser = browser;
    this.table = table;
    this.lang = lang;
    this.origin = options.origin;
    this.engine = "chromium";
    this.compare = options.compare;
    this.update = options.update;
    this.artefacts = options.artefacts;
    this.shared = options.shared ?? null;
  }

  async open() {
    const t = this.table;
    const viewport = t.viewport ?? { width: 632, height: 592 };
    // A table that advances the clock gets a page of its own with the clock installed, so no
    // other table runs on a fake clock.
    const shared = t.states.some((s) => s.advance_ms !== undefined) ? null : this.shared;
    if (shared) {
      await shared.prepare(viewport);
      this.context = shared.context;
      this.page = shared.page;
      this.errors = shared.errors;
    } else {
      this.context = await this.browser.newContext(contextOptions(viewport));
      if (t.states.some((s) => s.advance_ms !== undefined)) await this.context.clock.install();
      this.page = await this.context.newPage();
      this.page.setDefaultTimeout(FIRST_STEP_MS);
      this.errors = [];
      this.page.on("console", (m) => m.type() === "error" && this.errors.push(m.text()));
      this.page.on("pageerror", (e) => this.errors.push(String(e)));
    }
    const script = { ...(t.replies ?? {}), app_language: { value: { language: this.lang, system: this.lang } } };
    const config = { label: t.window ?? "popup", version: "0.4.4", script };
    const init = await this.page.addInitScript({ content: `const __scenarioConfig = ${JSON.stringify(config)};\n${bridgeSource}` });
    if (shared) shared.script = init;
    await this.page.goto(`${this.origin}/`);
    await this.page.waitForFunction(() => document.documentElement.lang !== "" && window.__scenario);
    this.loaded = true;
    this.forbidden = await frenchLeavesChangedIn(this.lang);
    for (const step of t.start ?? []) await this.step(step);
  }

  async close() {
    // A shared page stays open for the next table.
    if (this.context !== this.shared?.context) await this.context?.close();
  }

  async step(step) {
    const page = this.page;
    // A table's first step after its page loaded also waits for the page's first render, which
    // on a machine whose every core is busy can take longer than any later step.
    const limit = step.timeout ?? (this.loaded ? FIRST_STEP_MS : 15000);
    this.loaded = false;
    if ("emit" in step) {
      // An event the page does not listen for yet is lost: wait for its listener.
      await page.waitForFunction((e) => window.__scenario.listening(e), step.emit, { timeout: limit });
      const payload = step.payloadIn?.[this.lang] ?? step.payload ?? null;
      await page.evaluate(([e, p]) => window.__scenario.emit(e, p), [step.emit, payload]);
      // Two frames for the page to draw the event; a stopped clock draws none (it holds the
      // page's frame callbacks), so there the page only gets its pending tasks run.
      await within(
        limit,
        `the page's frames after ${step.emit}`,
        this.clockStopped ? page.evaluate(pendingTasks) : page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)))),
      );
    } else if ("keys" in step) {
      for (const k of [].concat(step.keys)) await page.keyboard.press(k);
    } else if ("type" in step) {
      await page.keyboard.type(step.typeIn?.[this.lang] ?? step.type);
    } else if ("wait" in step) {
      await page.locator(step.wait).first().waitFor({ state: "visible", timeout: limit });
    } else if ("gone" in step) {
      await page.locator(step.gone).first().waitFor({ state: "detached", timeout: limit });
    } else if ("waitText" in step) {
      const text = inLanguage(step.waitText, this.lang);
      if (text != null)
        await page.waitForFunction(
          (s) => document.body.innerText.includes(s) || [...document.querySelectorAll("input, textarea")].some((e) => e.value.includes(s)),
          text,
          { timeout: limit },
        );
    } else if ("waitCall" in step) {
      await page.waitForFunction((c) => window.__scenario.calls().some((x) => x.command === c), step.waitCall, { timeout: limit });
    } else if ("release" in step) {
      await page.waitForFunction((c) => window.__scenario.held(c) > 0, step.release, { timeout: limit });
      await page.evaluate(([c, a]) => window.__scenario.release(c, a), [step.release, step.answer ?? { value: null }]);
    } else if ("js" in step) {
      await page.evaluate(`(async () => { ${step.js} })()`);
    } else if ("click" in step) {
      await page.locator(step.click).first().click();
    } else if ("clipboard" in step) {
      await page.evaluate((t) => window.__scenario.answer("plugin:clipboard-manager|read_text", { value: t }), step.clipboard);
    } else if ("focus" in step) {
      await page.locator(step.focus).first().focus();
    } else if ("pause" in step) {
      await page.waitForTimeout(step.pause);
    } else {
      throw new Error(`unknown step ${JSON.stringify(step)}`);
    }
  }

  // The clock can only be stopped at a time to come: a moment ahead of the page's now, further
  // ahead when a busy machine let that moment pass before the stop arrived.
  async pauseClock() {
    for (const ahead of PAUSE_AHEAD_MS) {
      try {
        await this.page.clock.pauseAt(await this.page.evaluate((a) => Date.now() + a, ahead));
        this.clockStopped = true;
        return;
      } catch (e) {
        if (!/past/.test(String(e)) || ahead === PAUSE_AHEAD_MS.at(-1)) throw e;
      }
    }
  }

  // Moves the page's paused clock on by `ms`, a slice at a time, letting the page render and set
  // its next timers between slices (a countdown re-arms its timer after each render).
  async advance(ms) {
    for (let left = ms; left > 0; left -= ADVANCE_SLICE_MS) {
      await this.page.clock.runFor(Math.min(ADVANCE_SLICE_MS, left));
      await this.page.evaluate(pendingTasks);
    }
  }

  // Plays one state; returns its problems (empty when it holds).
  async play(state) {
    const t = this.table;
    const page = this.page;
    await page.evaluate((s) => window.__scenario.setScript(s), {
      ...(t.replies ?? {}),
      ...(state.replies ?? {}),
      app_language: { value: { language: this.lang, system: this.lang } },
    });
    const advance = state.advance_ms;
    // The clock stands still while the steps run, so the page's timers move only by the advance.
    if (advance !== undefined) await this.pauseClock();
    // The calls counted are the state's own: what the previous state's page still did (an exit
    // its timer began, say) until the reset showed a new bar is not.
    for (const step of t.reset ?? []) await this.step(step);
    await page.evaluate(() => window.__scenario.clearCalls());
    for (const step of state.steps ?? []) await this.step(step);
    const settle = async () => {
      await page.evaluate(`(async () => { ${checksSource}\n return freezePage(); })()`);
      const calls = await page.evaluate(() => window.__scenario.calls());
      return this.check(state, calls);
    };
    if (advance === undefined) return settle();
    await this.advance(advance);
    // The checks need frames: the clock creeps on in small ticks until the capture is made, so a
    // slow machine's checks do not run the page's next timer early.
    let creeping = true;
    const creep = (async () => {
      while (creeping) {
        await page.clock.runFor(CREEP_MS).catch(() => undefined);
        await new Promise((ok) => setTimeout(ok, CREEP_MS));
      }
    })();
    try {
      return await settle();
    } finally {
      creeping = false;
      await creep;
      await page.clock.resume();
      this.clockStopped = false;
    }
  }

  async check(state, calls) {
    const t = this.table;
    const page = this.page;
    const problems = [];
    const heights = calls.filter((c) => c.command === "resize_bar").map((c) => c.args?.height);
    if (heights.length) this.lastHeight = heights.at(-1);
    const wantsCard = t.card && state.card !== false;
    const options = {
      forbidden: this.forbidden,
      ignore: t.ignore ?? [],
      truncates: t.truncates ?? [],
      card: wantsCard ? { ...t.card, height: this.lastHeight ?? null } : null,
    };
    const result = await page.evaluate(`(() => { ${checksSource}\n return layoutCheck(${JSON.stringify(options)}); })()`);
    problems.push(...result.problems);
    const shownTexts = await page.evaluate(() => {
      const out = [document.body.innerText];
      for (const el of document.querySelectorAll("[aria-label], [title], [placeholder]"))
        for (const a of ["aria-label", "title", "placeholder"]) if (el.getAttribute(a)) out.push(el.getAttribute(a));
      for (const el of document.querySelectorAll("input, textarea")) out.push(el.value);
      return out.join("\n");
    });
    for (const text of inLanguage(state.expect?.texts, this.lang) ?? []) if (!shownTexts.includes(text)) problems.push(`text "${text}" not shown`);
    for (const selector of state.expect?.shown ?? []) if (!(await page.locator(selector).count())) problems.push(`${selector} not shown`);
    for (const selector of state.expect?.absent ?? []) if (await page.locator(selector).count()) problems.push(`${selector} still shown`);
    if (state.expect?.focus) {
      const focused = await page.evaluate((s) => document.activeElement?.matches(s) ?? false, state.expect.focus);
      if (!focused) problems.push(`focus not in ${state.expect.focus}`);
    }
    if (state.expect?.clipboard !== undefined) {
      const writes = calls.filter((c) => c.command === "plugin:clipboard-manager|write_text");
      const held = writes.at(-1)?.args?.text ?? "";
      if (held !== state.expect.clipboard) problems.push(`clipboard holds ${JSON.stringify(held)}, not ${JSON.stringify(state.expect.clipboard)}`);
    }
    problems.push(...missingCalls(calls, state.expect?.calls));
    for (const command of state.expect?.notCalled ?? []) if (calls.some((c) => c.command === command)) problems.push(`${command} called`);
    if (state.shot !== false) problems.push(...(await this.shoot(state)));
    if (this.errors.length) problems.push(...this.errors.splice(0).map((e) => `page error: ${e}`));
    return withoutKnown(problems, state, this.lang);
  }

  async shoot(state) {
    const name = `${this.table.name}-${state.name}.png`;
    const png = await this.page.screenshot({ omitBackground: true, animations: "disabled", caret: "hide" });
    if (this.artefacts) {
      mkdirSync(join(this.artefacts, this.engine, this.lang), { recursive: true });
      writeFileSync(join(this.artefacts, this.engine, this.lang, name), png);
    }
    const reference = join(screenshotsDir, this.engine, this.lang, name);
    if (this.update) {
      mkdirSync(dirname(reference), { recursive: true });
      writeFileSync(reference, png);
      return [];
    }
    if (!this.compare) return [];
    if (!existsSync(reference)) return [`no reference ${reference} (scripts/update-screenshots)`];
    const result = comparePng(readFileSync(reference), png);
    if (result.ok) return [];
    if (this.artefacts && result.diff) writeFileSync(join(this.artefacts, this.engine, this.lang, name.replace(/\.png$/, ".diff.png")), result.diff);
    return [`${name}: ${result.message} (rule: over ${rule.share * 100} % of pixels off by more than ${rule.channel})`];
  }
}
