// The bar's hints: no desktop tooltip, and the page's own one kept inside the card.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installCardTips, TIP_DELAY_MS } from "./cardTips";

const rect = (left: number, top: number, width: number, height: number) =>
  ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON() {} }) as DOMRect;

let uninstall: () => void = () => undefined;
beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = `<div class="cadre"><div class="verre"><span id="near-top" title="Un long texte d'aide">a</span><button id="corner" title="Réglages">b</button></div></div>`;
  const at: Record<string, DOMRect> = {
    "near-top": rect(20, 110, 40, 16),
    corner: rect(590, 560, 16, 16),
  };
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    if (this.classList.contains("verre")) return rect(16, 100, 600, 476);
    if (this.classList.contains("astuce-carte")) return rect(0, 0, 180, 40);
    return at[this.id] ?? rect(0, 0, 0, 0);
  });
  uninstall = installCardTips();
});
afterEach(() => {
  uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const hover = (id: string) => document.getElementById(id)!.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
const leave = (id: string) => document.getElementById(id)!.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body }));
const tip = () => document.querySelector<HTMLElement>("[role=tooltip]");

describe("hints inside the card", () => {
  it.each([
    ["near-top", "Un long texte d'aide"],
    ["corner", "Réglages"],
  ])("%s: the title leaves while hovered, and the hint shows within the card", (id, text) => {
    hover(id);
    expect(document.getElementById(id)!.hasAttribute("title")).toBe(false);
    expect(tip()).toBeNull();
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(tip()!.textContent).toBe(text);
    const left = parseFloat(tip()!.style.left);
    const top = parseFloat(tip()!.style.top);
    expect(left).toBeGreaterThanOrEqual(16 + 8);
    expect(left + 180).toBeLessThanOrEqual(616 - 8);
    expect(top).toBeGreaterThanOrEqual(100 + 8);
    expect(top + 40).toBeLessThanOrEqual(576 - 8);
    leave(id);
    expect(tip()).toBeNull();
    expect(document.getElementById(id)!.getAttribute("title")).toBe(text);
  });

  it("a key or a press hides it before it shows", () => {
    hover("corner");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(tip()).toBeNull();
    expect(document.getElementById("corner")!.getAttribute("title")).toBe("Réglages");
  });
});
