#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace lumova::shell {

namespace {

// Replies carry the number of page-ward messages the shell had sent to this document when it
// answered; a reply waits until that many have been delivered, so a command's channel messages
// and events always come first.
//
// The first thing the script does is ask the shell for the document's secret; every call and every
// inbound batch carries it, so other frames of the page (which see the same message handler, and
// for same-origin frames this window) can neither call nor inject. The secret lives only in this
// closure, and the built-ins it passes through are taken before any page script can replace them.
constexpr std::string_view script_body = R"JS(
  if (window.__LUMOVA__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumova;
  const send = handler ? handler.postMessage.bind(handler) : null;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  let secret = null;
  let refused = null;
  const held = [];
  if (send) {
    send(stringify({ hello: 1 })).then((raw) => {
      let r;
      try { r = parse(raw); } catch (e) { r = { ok: false, e: "réponse illisible" }; }
      if (r.ok && typeof r.v === "string") secret = r.v;
      else refused = typeof r.e === "string" ? r.e : "pont indisponible";
      for (const go of held.splice(0)) go();
    }, () => {
      refused = "pont indisponible";
      for (const go of held.splice(0)) go();
    });
  }
  let received = 0;
  let nextId = 1;
  const waiting = [];
  const channels = new Map();
  const handlers = new Map();
  const text = (e) => (e && typeof e === "object" && "message" in e) ? String(e.message) : String(e);
  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = typeof onmessage === "function" ? onmessage : null;
      channels.set(this.id, this);
    }
    toJSON() { return { __lumovaChannel: this.id }; }
    close() { channels.delete(this.id); }
  }
  function settle() {
    while (waiting.length && waiting[0].seq <= received) waiting.shift().done();
  }
  // Calls made before the secret arrived wait for it, in call order.
  function whenKeyed(go) {
    if (secret !== null || refused !== null) go(); else held.push(go);
  }
  function invoke(cmd, args) {
    if (!send) return Promise.reject("pont indisponible");
    let rest;
    try {
      rest = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return new Promise((keyed, fail) => whenKeyed(() => {
      if (secret === null) { fail(refused); return; }
      keyed(send("{\"tok\":" + stringify(secret) + "," + rest.slice(1)));
    })).then((raw) => new Promise((resolve, reject) => {
      let r;
      try { r = parse(raw); } catch (e) { reject("réponse illisible"); return; }
      const done = () => (r.ok ? resolve(r.v) : reject(r.e));
      const seq = typeof r.s === "number" ? r.s : 0;
      if (seq <= received) { done(); return; }
      let i = waiting.length;
      while (i > 0 && waiting[i - 1].seq > seq) i--;
      waiting.splice(i, 0, { seq, done });
    }), (e) => Promise.reject(text(e)));
  }
  function deliver(tok, batch) {
    if (secret === null || tok !== secret) return;
    for (const m of batch) {
      received++;
      try {
        if (m[0] === "e") {
          const hs = handlers.get(m[1]);
          if (hs) for (const [id, fn] of Array.from(hs)) fn({ event: m[1], id, payload: m[2] });
        } else if (m[0] === "c") {
          const ch = channels.get(m[1]);
          if (ch && ch.onmessage) ch.onmessage(m[2]);
        }
      } catch (e) {
        console.error(e);
      }
    }
    settle();
  }
  function listen(event, fn) {
    const id = nextId++;
    let map = handlers.get(event);
    if (!map) { map = new Map(); handlers.set(event, map); }
    map.set(id, fn);
    const drop = () => {
      const m = handlers.get(event);
      if (m) { m.delete(id); if (!m.size) handlers.delete(event); }
    };
    return invoke("plugin:event|listen", { event, handler: id }).then(() => () => {
      drop();
      return invoke("plugin:event|unlisten", { event, eventId: id }).then(() => undefined, () => undefined);
    }, (e) => { drop(); throw e; });
  }
  Object.defineProperty(window, "__LUMOVA_IN__", { value: deliver });
  Object.defineProperty(window, "__LUMOVA__", {
    value: Object.freeze({ label, version, invoke, listen, Channel }),
  });
)JS";

}  // namespace

std::string bridge_script(std::string_view label, std::string_view version) {
    std::string out = "(function () {\n  \"use strict\";\n  const label = ";
    out += nlohmann::json(std::string(label)).dump();
    out += ";\n  const version = ";
    out += nlohmann::json(std::string(version)).dump();
    out += ";\n";
    out += script_body;
    out += "})();\n";
    return out;
}

}  // namespace lumova::shell
