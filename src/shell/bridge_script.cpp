#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace lumova::shell {

namespace {

// Replies carry the number of page-ward messages the shell had sent to this document when it
// answered; a reply waits until that many have been delivered, so a command's channel messages
// and events always come first. Batches and replies carry the document's token, so nothing meant
// for a previous document is delivered to a new one.
constexpr std::string_view script_body = R"JS(
  if (window.__LUMOVA__) return;
  const post = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumova;
  const token = (self.crypto && crypto.randomUUID) ? crypto.randomUUID()
      : String(Math.random()).slice(2) + String(Date.now());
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
  function invoke(cmd, args) {
    if (!post) return Promise.reject("pont indisponible");
    let message;
    try {
      message = JSON.stringify({ tok: token, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return post.postMessage(message).then((raw) => new Promise((resolve, reject) => {
      let r;
      try { r = JSON.parse(raw); } catch (e) { reject("réponse illisible"); return; }
      const done = () => (r.ok ? resolve(r.v) : reject(r.e));
      const seq = typeof r.s === "number" ? r.s : 0;
      if (seq <= received) { done(); return; }
      let i = waiting.length;
      while (i > 0 && waiting[i - 1].seq > seq) i--;
      waiting.splice(i, 0, { seq, done });
    }), (e) => Promise.reject(text(e)));
  }
  function deliver(tok, batch) {
    if (tok !== token) return;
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
