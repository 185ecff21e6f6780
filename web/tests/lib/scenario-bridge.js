// A scripted stand-in for the shell's page bridge, injected before any page script by the
// Chromium runners. It answers as the WebKit side's scripted command layer does: each command
// from the script the test set (a value, an error, a held reply, updates on the channel argument
// first), every other one with null; every call goes to an ordered log. Evaluated with a
// `__scenarioConfig` object in scope: { label, version, script }.
(() => {
  const config = __scenarioConfig;
  const handlers = new Map();
  const channels = new Map();
  let script = config.script ?? {};
  let answered = new Map();
  let held = new Map();
  let nextChannel = 1;
  const calls = [];

  // Channels travel in the log as their key name, as the core sees them only as a handle.
  const loggable = (args) => {
    if (!args || typeof args !== "object") return args ?? null;
    const out = {};
    for (const [k, v] of Object.entries(args)) out[k] = v instanceof Channel ? { channel: v.id } : v;
    return JSON.parse(JSON.stringify(out));
  };

  const apply = (cmd, args, answer, done) => {
    if (!answer || typeof answer !== "object") return done.reject(`réponse de scénario illisible pour ${cmd}`), true;
    // No core here: a command the WebKit side hands to its real body answers null.
    if (answer.real) return done.resolve(null), true;
    if ("updates" in answer) {
      const channel = args?.[answer.channel ?? "onEvent"];
      if (!(channel instanceof Channel)) return done.reject(`pas de canal pour ${cmd}`), true;
      for (const u of answer.updates) channel.onmessage?.(JSON.parse(JSON.stringify(u)));
    }
    // Held after its updates: a stream that has not ended yet.
    if (answer.hold) return false;
    if ("error" in answer) return done.reject(answer.error), true;
    if ("value" in answer || "updates" in answer) {
      // A copy: the page may change what it gets without changing the script.
      const v = answer.value === undefined ? null : JSON.parse(JSON.stringify(answer.value));
      return done.resolve(v), true;
    }
    done.reject(`réponse de scénario inconnue pour ${cmd}`);
    return true;
  };

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage ?? null;
      channels.set(this.id, this);
    }
    close() {
      channels.delete(this.id);
    }
  }

  window.__scenario = {
    setScript(next) {
      for (const list of held.values()) for (const h of list) h.done.reject("scénario terminé");
      held = new Map();
      answered = new Map();
      script = next ?? {};
    },
    // One command's answer changed within a state (what the clipboard holds now, say).
    answer(cmd, answer) {
      script = { ...script, [cmd]: answer };
      answered.delete(cmd);
    },
    calls: () => JSON.parse(JSON.stringify(calls)),
    clearCalls: () => void calls.splice(0),
    held: (cmd) => held.get(cmd)?.length ?? 0,
    release(cmd, answer) {
      const list = held.get(cmd);
      if (!list?.length) return false;
      const h = list.shift();
      if (!apply(cmd, h.args, answer, h.done)) list.unshift(h);
      return true;
    },
    emit(event, payload) {
      for (const h of handlers.get(event) ?? []) h({ event, id: 1, payload });
    },
    listening: (event) => (handlers.get(event)?.length ?? 0) > 0,
  };

  window.__LUMOVA__ = {
    label: config.label,
    version: config.version ?? "0.0.0",
    invoke(cmd, args) {
      calls.push({ command: cmd, args: loggable(args), label: config.label });
      return new Promise((resolve, reject) => {
        const done = { resolve, reject };
        if (!Object.prototype.hasOwnProperty.call(script, cmd)) return resolve(null);
        let answer = script[cmd];
        if (answer && Array.isArray(answer.answers)) {
          const n = answered.get(cmd) ?? 0;
          answered.set(cmd, n + 1);
          answer = answer.answers[Math.min(n, answer.answers.length - 1)];
        }
        if (!apply(cmd, args, answer, done)) {
          if (!held.has(cmd)) held.set(cmd, []);
          held.get(cmd).push({ args, done });
        }
      });
    },
    async listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, []);
      handlers.get(event).push(handler);
      return async () => {
        const list = handlers.get(event) ?? [];
        const i = list.indexOf(handler);
        if (i >= 0) list.splice(i, 1);
      };
    },
    Channel,
  };
})();
