// A catalog chunk that cannot be fetched leaves the page in French rather than blank.
import { expect, it, vi } from "vitest";
import { installBridge } from "../test-bridge";

vi.mock("./de", () => {
  throw new Error("chunk introuvable");
});

it("falls back to French texts, language, locale and document language", async () => {
  const lang = await import("./index");
  const fr = (await import("./fr")).default;
  installBridge(() => ({ language: "de", system: "de" }));
  const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
  await lang.loadLanguage();
  expect(lang.uiCatalog).toBe(fr);
  expect(lang.uiLanguage).toBe("fr");
  expect(lang.uiLocale()).toBe("fr-FR");
  expect(lang.systemLanguage).toBe("de");
  expect(document.documentElement.lang).toBe("fr");
  expect(logged).toHaveBeenCalled();
});
