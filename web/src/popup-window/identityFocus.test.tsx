// The identity question before a first message takes its answer in the bar's input, whatever had
// the focus when the skill was chosen.
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { input, mountBar, SETTINGS, skill, summon } from "./barFixture";
import { resetBarAnimationsForTests } from "./shell";

beforeEach(() => {
  resetBarAnimationsForTests();
  window.localStorage.clear();
  document.elementFromPoint = () => null;
  window.matchMedia = vi.fn().mockReturnValue({ matches: true, addEventListener() {}, removeEventListener() {} });
});
afterEach(() => cleanup());

describe("identity question", () => {
  it.each([
    ["the input still had the focus", false],
    ["the focus had gone to the page", true],
  ])("takes the focus in its input when %s", async (_, blurred) => {
    const nobody = { ...SETTINGS, profile: { ...SETTINGS.profile, name: "", company: "" } };
    mountBar(() => undefined, { skills: [skill("repondre", "Répondre")], settings: nobody });
    await summon("Bonjour, pouvez-vous me rappeler ?");
    const option = await screen.findByRole("option", { name: /Répondre/ });
    if (blurred) act(() => input().blur());
    act(() => void fireEvent.mouseDown(option));
    await screen.findByText("Qui écrit ?");
    expect(document.activeElement).toBe(input());
  });
});
