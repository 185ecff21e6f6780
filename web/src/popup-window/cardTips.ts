// Hints of the bar drawn inside its card. The bar's window is only as big as the card, so the
// desktop's own tooltip would spill over its edge and cover the footer: the `title` of the
// element under the pointer is taken off while the pointer is on it (no desktop tooltip then)
// and shown in the page instead, kept within the card.
export const TIP_DELAY_MS = 500;
const MARGIN = 8;
const GAP = 6;

export function installCardTips(): () => void {
  let owner: HTMLElement | null = null;
  let tip: HTMLElement | null = null;
  let timer = 0;

  const hide = () => {
    window.clearTimeout(timer);
    tip?.remove();
    tip = null;
    if (owner && owner.dataset.tip !== undefined) {
      owner.setAttribute("title", owner.dataset.tip);
      delete owner.dataset.tip;
    }
    owner = null;
  };
  const show = () => {
    const text = owner?.dataset.tip;
    if (!owner || !text || !owner.isConnected) return;
    const bound = (document.querySelector(".cadre > .verre") ?? document.documentElement).getBoundingClientRect();
    tip = document.createElement("div");
    tip.setAttribute("role", "tooltip");
    tip.dataset.testid = "card-tip";
    tip.className = "astuce-carte";
    tip.textContent = text;
    tip.style.maxWidth = `${Math.max(0, bound.width - 2 * MARGIN)}px`;
    document.body.appendChild(tip);
    const at = owner.getBoundingClientRect();
    const size = tip.getBoundingClientRect();
    // Above the element when there is room in the card, else below; always inside it.
    let top = at.top - GAP - size.height;
    if (top < bound.top + MARGIN) top = at.bottom + GAP;
    top = Math.max(bound.top + MARGIN, Math.min(top, bound.bottom - MARGIN - size.height));
    const left = Math.max(bound.left + MARGIN, Math.min(at.left + at.width / 2 - size.width / 2, bound.right - MARGIN - size.width));
    tip.style.top = `${top}px`;
    tip.style.left = `${left}px`;
  };
  const over = (e: MouseEvent) => {
    const target = e.target instanceof Element ? e.target : null;
    const el = target?.closest<HTMLElement>("[title], [data-tip]") ?? null;
    if (el === owner) return;
    hide();
    const text = el?.getAttribute("title");
    if (!el || !text) return;
    owner = el;
    el.dataset.tip = text;
    el.removeAttribute("title");
    timer = window.setTimeout(show, TIP_DELAY_MS);
  };
  const out = (e: MouseEvent) => {
    if (owner && !(e.relatedTarget instanceof Node && owner.contains(e.relatedTarget))) hide();
  };
  const events: [string, EventListener][] = [
    ["mouseover", over as EventListener],
    ["mouseout", out as EventListener],
    ["mousedown", hide],
    ["keydown", hide],
    ["wheel", hide],
    ["blur", hide],
  ];
  for (const [name, fn] of events) window.addEventListener(name, fn, true);
  return () => {
    hide();
    for (const [name, fn] of events) window.removeEventListener(name, fn, true);
  };
}
