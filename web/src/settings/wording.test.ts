import { describe, expect, test } from "vitest";
import {
  approxDuration,
  downloadPercent,
  gbText,
  gigabytes,
  languageValue,
  localeNumber,
  placementWording,
  relativeAge,
  reportNumber,
  reviewChoice,
  reviewFlags,
  speedLabel,
  supportUrl,
} from "./wording";

describe("speedLabel", () => {
  test.each([
    [7.9, "5 mots/s · lent"],
    [30, "20 mots/s · rapide"],
    [1, "1 mots/s · lent"],
    [12, "8 mots/s · correct"],
  ])("%s tokens/s", (speed, text) => expect(speedLabel(speed)).toBe(text));
});

describe("approxDuration", () => {
  test.each([
    [0.2, "≈ 1 s"],
    [9.6, "≈ 10 s"],
    [37, "≈ 35 s"],
    [58, "≈ 60 s"],
    [150, "≈ 3 min"],
  ])("%s s", (seconds, text) => expect(approxDuration(seconds)).toBe(text));
});

describe("placement wording", () => {
  test("a null reason reads as faster, the local time in brackets only when known", () => {
    expect(
      placementWording({ kind: "remote", localSeconds: 37, why: null }, { kind: "remote", localSeconds: null, why: null }),
    ).toBe("Une phrase à corriger : l'IA cloud, plus rapide (sur ce PC ≈ 35 s). Une page : l'IA cloud, plus rapide.");
    expect(placementWording({ kind: "local", localSeconds: 3.2, why: "faster" }, { kind: "local", localSeconds: 150, why: "chosen" })).toBe(
      "Une phrase à corriger : ≈ 3 s, sur ce PC. Une page : ≈ 3 min, sur ce PC.",
    );
    expect(placementWording({ kind: "unavailable", localSeconds: null, why: "missing" }, { kind: "remote", localSeconds: null, why: "weak" })).toBe(
      "Une page : l'IA cloud, ce PC est trop juste.",
    );
  });
});

describe("relative age", () => {
  const now = Date.UTC(2026, 11, 16, 12);
  const ago = (minutes: number) => relativeAge(now - minutes * 60_000, now);
  test.each([
    [59, "il y a 59 minutes"],
    [60, "il y a 1 heure"],
    [2879, "il y a 48 heures"],
    [2880, "avant-hier"],
  ])("%s minutes", (minutes, text) => expect(ago(minutes)).toBe(text));
});

test("sizes: bytes over 1024³ with one decimal at most", () => {
  expect(gbText(3_349_516_256)).toBe("3,1 Go");
  expect(gbText(4 * 1024 ** 3)).toBe("4 Go");
});

test("a download with no known total is 0 %, never NaN", () => {
  expect(downloadPercent(0, 0)).toBe(0);
  expect(downloadPercent(400, 1000)).toBe(40);
  expect(downloadPercent(999, 1000)).toBe(99);
});

describe("review", () => {
  test.each([
    [false, false, "always"],
    [false, true, "dictation"],
    [true, false, "never"],
    [true, true, "never"],
  ] as const)("directInsert %s, dictation %s", (direct, dictation, choice) =>
    expect(reviewChoice({ directInsert: direct, dictationDirectInsert: dictation })).toBe(choice),
  );
  test("each choice's two flags", () => {
    expect(reviewFlags).toEqual({ always: [false, false], dictation: [false, true], never: [true, true] });
  });
});

test.each([
  ["de-AT", "de"],
  ["xx", "system"],
  [null, "system"],
  ["PL", "pl"],
])("language value of %s", (stored, value) => expect(languageValue(stored)).toBe(value));

test("the support link carries the installation only when known", () => {
  expect(supportUrl("support@lumova.fr", null)).toBe(
    "mailto:support@lumova.fr?subject=Une%20question%20sur%20lumova&body=",
  );
  expect(supportUrl("support@lumova.fr", "abc")).toBe(
    "mailto:support@lumova.fr?subject=Une%20question%20sur%20lumova&body=%0A%0A%E2%80%94%0AIdentifiant%20de%20l'installation%20%3A%20abc",
  );
});

describe("numbers in the page's locale", () => {
  // The formatters are kept per options: calls with different options, in any order, never
  // borrow each other's.
  test("interleaved options each keep their own digits", () => {
    const seen = [
      localeNumber(3.14159, { minimumFractionDigits: 1, maximumFractionDigits: 1 }),
      gigabytes(3_349_516_256),
      localeNumber(1234.5),
      localeNumber(3.14159, { minimumFractionDigits: 0, maximumFractionDigits: 0 }),
      reportNumber(7.25),
      reportNumber(182.4),
      gigabytes(3_349_516_256),
    ];
    expect(seen).toEqual(["3,1", "3,1", "1\u202f234,5", "3", "7,3", "182", "3,1"]);
  });
});
