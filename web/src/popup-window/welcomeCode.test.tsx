// The welcome's code step: what a paste puts in the boxes, and the keys that leave the step.
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountBar, SETTINGS, sent } from "./barFixture";
import { resetBarAnimationsForTests } from "./shell";

async function codeStep(onboarded: boolean) {
  mountBar((cmd) =>
    cmd === "welcome_shown"
      ? true
      : cmd === "get_settings"
        ? { ...SETTINGS, onboarded }
        : cmd === "account_verify"
          ? { email: "camille@exemple.fr" }
          : cmd === "plugin:clipboard-manager|read_text"
            ? ""
            : undefined,
  );
  const email = await screen.findByLabelText("Ton email");
  fireEvent.change(email, { target: { value: "camille@exemple.fr" } });
  await act(() => void fireEvent.keyDown(email, { key: "Enter" }));
  const boxes = (await screen.findByLabelText("Code à 6 chiffres")) as HTMLInputElement;
  await waitFor(() => expect(document.activeElement).toBe(boxes), { timeout: 3000 });
  return boxes;
}

const paste = (el: HTMLElement, text: string) =>
  act(() => void fireEvent.paste(el, { clipboardData: { getData: (type: string) => (type === "text/plain" ? text : "") } }));

beforeEach(() => {
  resetBarAnimationsForTests();
  // The code boxes look up the element under a point, which jsdom lacks.
  document.elementFromPoint = () => null;
  window.matchMedia = vi.fn().mockReturnValue({ matches: true, addEventListener() {}, removeEventListener() {} });
});
afterEach(() => cleanup());

describe("welcome code step", () => {
  it.each([
    ["482 913", "482913"],
    ["482-913", "482913"],
    ["Ton code : 482 913", "482913"],
    ["482913", "482913"],
    ["code 48 29", "4829"],
  ])("pasting %j fills the boxes with %s", async (text, code) => {
    const boxes = await codeStep(false);
    await paste(boxes, text);
    await waitFor(() => expect(boxes.value).toBe(code));
    if (code.length === 6) {
      await waitFor(() => expect(sent("account_verify").map((c) => c.args)).toEqual([{ email: "camille@exemple.fr", code }]));
    } else {
      expect(sent("account_verify")).toHaveLength(0);
    }
  });

  it("a paste without digits leaves the boxes as they were", async () => {
    const boxes = await codeStep(false);
    await paste(boxes, "48");
    await waitFor(() => expect(boxes.value).toBe("48"));
    await paste(boxes, "pas de code ici");
    expect(boxes.value).toBe("48");
  });

  it("Shift+Tab goes back to the e-mail, Tab alone stays", async () => {
    const boxes = await codeStep(false);
    await act(() => void fireEvent.keyDown(boxes, { key: "Tab" }));
    expect(screen.getByTestId("welcome-title").textContent).toBe("Le code reçu par email");
    await act(() => void fireEvent.keyDown(boxes, { key: "Tab", shiftKey: true }));
    await waitFor(() => expect(screen.getByTestId("welcome-title").textContent).toBe("Ton email, pour commencer"));
  });

  it.each([
    [true, 1],
    [false, 0],
  ])("Escape closes the flow when onboarded is %s: %i hide", async (onboarded, hides) => {
    const boxes = await codeStep(onboarded);
    await act(() => void fireEvent.keyDown(boxes, { key: "Escape" }));
    await waitFor(() => expect(sent("hide_popup")).toHaveLength(hides));
    if (!hides) expect(screen.getByTestId("welcome-title").textContent).toBe("Le code reçu par email");
  });

  it("draws the bar's compact boxes", async () => {
    await codeStep(false);
    const slots = screen.getAllByTestId("code-slot");
    expect(slots).toHaveLength(6);
    for (const s of slots) expect(s.className.split(" ")).toEqual(expect.arrayContaining(["h-9", "w-8", "text-[17px]"]));
  });
});
