// Checks run in the page by both engines' state runners, on every capture. Plain script (no
// module): a runner evaluates this text followed by a call of `freezePage` or `layoutCheck`.

// Holds the page still for a capture: carets hidden, endless animations paused at their start,
// every finite animation and transition at its end, fonts loaded, two frames drawn.
async function freezePage() {
  if (!document.getElementById("lumova-test-freeze")) {
    const style = document.createElement("style");
    style.id = "lumova-test-freeze";
    style.textContent = "*, *::before, *::after { caret-color: transparent !important; }";
    document.head.appendChild(style);
  }
  await document.fonts.ready;
  for (let round = 0; round < 3; round++) {
    for (const a of document.getAnimations()) {
      const timing = a.effect?.getComputedTiming?.();
      if (!timing) continue;
      if (timing.iterations === Infinity || timing.endTime === Infinity) {
        a.pause();
        a.currentTime = 0;
      } else if (a.playState !== "finished") {
        try {
          a.finish();
        } catch {}
      }
    }
    await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
  }
  return true;
}

// options: {
//   forbidden: texts that must not be shown (the French leaves differing in the page's language),
//   card: { selector, band, bottom, height } — the card centred in a band of `band` px, `bottom`
//         px above the window's bottom, `height` px high (the last size the page reported),
//   ignore: selectors whose texts the checks skip (fixture content drawn on purpose),
//   truncates: selectors of boxes meant to cut their content with an ellipsis (file names,
//              the user's own text); any other ellipsis that hides text is a cut text,
// }
// Returns { problems: [...], card: {x, y, width, height} | null }.
function layoutCheck(options = {}) {
  const problems = [];
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const tolerance = 1;
  const ignored = (el) => (options.ignore ?? []).some((s) => el.closest(s));
  const mayTruncate = (el) => (options.truncates ?? []).some((s) => el.closest(s));
  const style = (el) => getComputedStyle(el);
  const shown = (el) => {
    for (let a = el; a && a.nodeType === 1; a = a.parentElement) {
      const s = style(a);
      if (s.display === "none" || s.visibility === "hidden" || Number(s.opacity) === 0) return false;
      if (a.getAttribute("aria-hidden") === "true" && a !== document.body) return false;
    }
    const r = el.getBoundingClientRect();
    // Visually hidden labels (one pixel, clipped) are for assistive technology only.
    return r.width > 1 && r.height > 1;
  };
  const describe = (el, text) => `${el.tagName.toLowerCase()}${el.dataset?.testid ? `[${el.dataset.testid}]` : ""} "${text.slice(0, 60)}"`;

  // Every visible text piece: text nodes and the attributes a user sees or hears.
  const pieces = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.replace(/\s+/g, " ").trim();
    const el = node.parentElement;
    if (!text || !el || ["SCRIPT", "STYLE", "NOSCRIPT"].includes(el.tagName) || ignored(el) || !shown(el)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0.5 && r.height > 0.5);
    pieces.push({ node, el, text, rects });
  }
  const attributes = [];
  for (const el of document.body.querySelectorAll("[aria-label], [title], [placeholder], input, textarea")) {
    if (ignored(el) || !shown(el)) continue;
    for (const name of ["aria-label", "title", "placeholder"]) {
      const v = el.getAttribute(name);
      if (v) attributes.push({ el, text: v.trim(), name });
    }
    if ((el.tagName === "INPUT" || el.tagName === "TEXTAREA") && el.value) attributes.push({ el, text: el.value.trim(), name: "value" });
  }

  // Unfilled or broken texts.
  const keyPath = /(^|[\s(«"'])(common|bar|panels|main|settings|catalog|welcome|guide|practice|connectors|skills)\.[A-Za-z]\w*/;
  for (const { el, text, name } of [...pieces, ...attributes]) {
    for (const bad of ["undefined", "NaN", "Infinity", "[object Object]", "null"]) {
      if (new RegExp(`(^|[^\\p{L}])${bad.replace(/[[\]]/g, "\\$&")}($|[^\\p{L}])`, "u").test(text)) problems.push(`${describe(el, text)}${name ? ` (${name})` : ""} shows ${bad}`);
    }
    if (/\{\d+\}|\{\{|\$\{/.test(text)) problems.push(`${describe(el, text)} holds an unfilled placeholder`);
    if (keyPath.test(text)) problems.push(`${describe(el, text)} shows a key path`);
  }
  const forbidden = new Set(options.forbidden ?? []);
  if (forbidden.size) {
    for (const { el, text, name } of [...pieces, ...attributes]) {
      if (forbidden.has(text)) problems.push(`${describe(el, text)}${name ? ` (${name})` : ""} is still French`);
    }
  }

  // Clipped or overflowing text: each line box inside the viewport and inside every ancestor
  // that clips, unless that ancestor scrolls or is meant to end its text with an ellipsis.
  const clipsOf = (el) => {
    const out = [];
    for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
      const s = style(a);
      const clipX = s.overflowX !== "visible";
      const clipY = s.overflowY !== "visible";
      if (!clipX && !clipY) continue;
      const ellipsis = s.textOverflow === "ellipsis" || (s.webkitLineClamp && s.webkitLineClamp !== "none");
      const scrolls = ["auto", "scroll"].includes(s.overflowX) || ["auto", "scroll"].includes(s.overflowY);
      out.push({ a, clipX, clipY, lenient: scrolls || (ellipsis && mayTruncate(a)) });
    }
    return out;
  };
  // An element's border box grown by its outer shadows that have no blur.
  const drawnBox = (el) => {
    const b = el.getBoundingClientRect();
    const r = { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
    const shadows = style(el).boxShadow;
    if (!shadows || shadows === "none") return r;
    for (const shadow of shadows.split(/,(?![^(]*\))/)) {
      if (/\binset\b/.test(shadow)) continue;
      const n = (shadow.replace(/rgba?\([^)]*\)|#[0-9a-f]+|[a-z]+(?=\s|$)/gi, "").match(/-?[\d.]+(?=px|\b)/g) ?? []).map(Number);
      const [x = 0, y = 0, blur = 0, spread = 0] = n;
      if (blur !== 0) continue;
      r.left = Math.min(r.left, b.left + x - spread);
      r.right = Math.max(r.right, b.right + x + spread);
      r.top = Math.min(r.top, b.top + y - spread);
      r.bottom = Math.max(r.bottom, b.bottom + y + spread);
    }
    return r;
  };
  const outside = (r, box, c) =>
    (c.clipX && (r.left < box.left - tolerance || r.right > box.right + tolerance)) ||
    (c.clipY && (r.top < box.top - tolerance || r.bottom > box.bottom + tolerance));
  for (const { el, text, rects } of pieces) {
    const clips = clipsOf(el);
    let reported = false;
    for (const r of rects) {
      if (reported) break;
      if (r.left < -tolerance || r.top < -tolerance || r.right > vw + tolerance || r.bottom > vh + tolerance) {
        if (!clips.some((c) => c.lenient)) {
          problems.push(`${describe(el, text)} outside the window`);
          reported = true;
        }
        continue;
      }
      for (const c of clips) {
        if (c.lenient) break;
        if (outside(r, c.a.getBoundingClientRect(), c)) {
          problems.push(`${describe(el, text)} clipped by ${c.a.tagName.toLowerCase()}`);
          reported = true;
          break;
        }
      }
    }
    // The box that holds the text (a key cap, a chip) is cut with it when an edge crosses it,
    // hard-edged shadows included: a key's drawn depth is part of the key.
    if (!reported && style(el).display !== "inline" && el !== document.body) {
      const r = drawnBox(el);
      for (const c of clips) {
        if (c.a === el) continue;
        if (c.lenient) break;
        if (outside(r, c.a.getBoundingClientRect(), c)) {
          problems.push(`${describe(el, text)}: its box is cut by ${c.a.tagName.toLowerCase()}`);
          reported = true;
          break;
        }
      }
    }
    // A box narrower than its text cuts it, ellipsis or not, unless it is meant to.
    const s = style(el);
    const meant = s.textOverflow === "ellipsis" && mayTruncate(el);
    if (!reported && s.overflowX !== "visible" && !meant && !["auto", "scroll"].includes(s.overflowX) && el.scrollWidth > el.clientWidth + tolerance && el.clientWidth > 0) {
      problems.push(`${describe(el, text)} wider than its box`);
    }
  }
  // Controls outside the viewport.
  for (const el of document.body.querySelectorAll("button, input, textarea, select, a[href], [role=button], [role=option], [role=tab]")) {
    if (!shown(el) || ignored(el)) continue;
    const r = el.getBoundingClientRect();
    let scrolled = false;
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const s = style(a);
      if (["auto", "scroll"].includes(s.overflowX) || ["auto", "scroll"].includes(s.overflowY)) scrolled = true;
    }
    if (!scrolled && (r.left < -tolerance || r.top < -tolerance || r.right > vw + tolerance || r.bottom > vh + tolerance)) {
      problems.push(`${describe(el, el.getAttribute("aria-label") ?? el.textContent ?? "")} outside the window`);
    }
  }
  // Text boxes on top of each other. A box under a layer that does not hold it (a sticky page
  // header, a fixed dialog, a stacked pop-up list) is hidden by that layer, not overlapping its text.
  const layerOf = (el) => {
    for (let a = el; a && a.nodeType === 1; a = a.parentElement) {
      const s = style(a);
      if (["sticky", "fixed"].includes(s.position) || (s.position === "absolute" && s.zIndex !== "auto")) return a;
    }
    return null;
  };
  const covered = (p, r) => {
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    if (x < 0 || y < 0 || x >= vw || y >= vh) return false;
    const hit = document.elementFromPoint(x, y);
    if (!hit || hit === p.el || p.el.contains(hit) || hit.contains(p.el)) return false;
    const layer = layerOf(hit);
    return !!layer && !layer.contains(p.el);
  };
  // What a box that scrolls or ends its text with an ellipsis leaves of a line is all that shows.
  const visiblePart = (p, r) => {
    let v = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (const c of clipsOf(p.el)) {
      if (!c.lenient) continue;
      const b = c.a.getBoundingClientRect();
      v = { left: Math.max(v.left, b.left), top: Math.max(v.top, b.top), right: Math.min(v.right, b.right), bottom: Math.min(v.bottom, b.bottom) };
    }
    return { ...v, width: v.right - v.left, height: v.bottom - v.top };
  };
  const boxes = [];
  for (const p of pieces)
    for (const whole of p.rects) {
      const r = visiblePart(p, whole);
      if (r.width > 0.5 && r.height > 0.5 && !covered(p, r)) boxes.push({ p, r });
    }
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i];
      const b = boxes[j];
      if (a.p === b.p) continue;
      // Text of a layer drawn over the other's text by design (a pop-up list over the rows).
      const la = layerOf(a.p.el);
      const lb = layerOf(b.p.el);
      if (la !== lb && ((la && !la.contains(b.p.el)) || (lb && !lb.contains(a.p.el)))) continue;
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w > 2 && h > 2) problems.push(`${describe(a.p.el, a.p.text)} overlaps ${describe(b.p.el, b.p.text)}`);
    }
  }

  let card = null;
  if (options.card) {
    const el = document.querySelector(options.card.selector);
    if (!el) {
      problems.push(`no card ${options.card.selector}`);
    } else {
      const r = el.getBoundingClientRect();
      card = { x: r.x, y: r.y, width: r.width, height: r.height };
      const band = options.card.band ?? 600;
      const left = (vw - band) / 2;
      if (r.left < left - tolerance || r.right > left + band + tolerance) problems.push(`card outside the ${band}-px band (${r.left}–${r.right})`);
      if (Math.abs(r.left + r.width / 2 - vw / 2) > tolerance) problems.push(`card not centred (${r.left + r.width / 2} for ${vw / 2})`);
      if (options.card.bottom != null && Math.abs(vh - r.bottom - options.card.bottom) > tolerance) problems.push(`card ${vh - r.bottom} px above the bottom, not ${options.card.bottom}`);
      if (options.card.height != null && Math.ceil(r.height - 0.01) !== options.card.height) problems.push(`card ${r.height} px high, last reported ${options.card.height}`);
      const bg = style(el).backgroundColor.match(/[\d.]+/g)?.map(Number) ?? [];
      const alpha = bg.length === 4 ? bg[3] : 1;
      if (alpha < (options.card.opaque ?? 1)) problems.push(`card background ${style(el).backgroundColor} not opaque`);
    }
  }
  return { problems, card };
}

// The runners play every page with reduced motion asked: the page must read it through
// matchMedia, and the theme must then hold every animation class still but the card's short
// fade; the toasts draw no key burst and their time bar (set inline) still runs.
function motionCheck() {
  const problems = [];
  if (!window.matchMedia("(prefers-reduced-motion: reduce)").matches) {
    problems.push("reduced motion is asked but matchMedia does not report it");
    return problems;
  }
  const name = (el) => getComputedStyle(el).animationName;
  for (const cls of ["barre-sort", "barre-tremble", "anim-entree", "anim-fondu", "anim-appel", "anim-pluie-k"]) {
    for (const el of document.getElementsByClassName(cls)) {
      if (name(el) !== "none") problems.push(`.${cls} moves under reduced motion (${name(el)})`);
    }
  }
  for (const el of document.getElementsByClassName("barre-entre")) {
    if (!["none", "fondu-court"].includes(name(el))) problems.push(`the card enters with ${name(el)} under reduced motion, not the short fade`);
  }
  if (document.querySelector(".anim-pluie-k")) problems.push("a toast draws its key burst under reduced motion");
  for (const el of document.querySelectorAll("[data-testid=toast-time]")) {
    if (name(el) !== "toast-time") problems.push("a toast's time bar does not run under reduced motion");
  }
  return problems;
}
