import { describe, expect, test } from "vitest";
import { baseSettings } from "../testing/fakeCore";
import { clipboardCode, navigate, readyEmail, showsGate, trackedName, widthClass } from "./rules";
import { keyMatches } from "../practice/useHeldKeys";

describe("the gate", () => {
  const none = { account: null, remoteToken: "", offline: false };
  test.each([
    [{ ...none, onboarded: true }, "settings", true],
    [{ ...none, onboarded: false }, "settings", true],
    [{ ...none, onboarded: false }, "write", false],
    [{ ...none, onboarded: true }, "write", true],
    [{ ...none, onboarded: true, offline: true }, "settings", false],
    [{ ...none, onboarded: true, remoteToken: "masqué" }, "settings", false],
    [{ ...none, onboarded: true, remoteToken: "   " }, "settings", true],
    [{ ...none, onboarded: true, account: { email: "a@b.c", token: "masqué" } }, "dictate", false],
  ] as const)("%o on %s", (s, view, shown) => expect(showsGate(baseSettings(s), view)).toBe(shown));
});

describe("navigation", () => {
  const start = { view: "write", tab: "voice" } as const;
  test.each([
    ["account", { view: "settings", tab: "account" }],
    ["settings", { view: "settings", tab: "voice" }],
    ["dictate", { view: "dictate", tab: "voice" }],
    ["nowhere", start],
    [42, start],
    [null, start],
  ])("to %s", (to, place) => expect(navigate(start, to)).toEqual(place));
});

test.each([
  [{ view: "settings", tab: "account" }, "account"],
  [{ view: "settings", tab: "voice" }, "settings"],
  [{ view: "write", tab: "account" }, "write"],
] as const)("tracked name of %o", (place, name) => expect(trackedName(place)).toBe(name));

test.each([
  [1024, "full"],
  [1023, "narrow"],
  [640, "narrow"],
  [639, "mini"],
])("width %s", (w, c) => expect(widthClass(w)).toBe(c));

test.each([
  ["123456", "123456"],
  ["12 34 56", "123456"],
  [" 123\n456\t", "123456"],
  ["1234567", null],
  ["12345", null],
  ["12a456", null],
  [null, null],
])("clipboard %j", (text, code) => expect(clipboardCode(text)).toBe(code));

test("the ready e-mail is the reply's when it is a text", () => {
  expect(readyEmail({ email: "me@x.fr" }, "typed@x.fr")).toBe("me@x.fr");
  expect(readyEmail(null, "typed@x.fr")).toBe("typed@x.fr");
  expect(readyEmail({ email: 3 }, "typed@x.fr")).toBe("typed@x.fr");
});

describe("keyMatches", () => {
  const k = (key: string, code = "") => ({ key, code });
  test.each([
    ["Ctrl", k("Control", "ControlLeft"), true],
    ["Control", k("Control"), true],
    ["CommandOrControl", k("Control"), true],
    ["CommandOrControl", k("Meta"), false],
    ["Super", k("Meta"), true],
    ["Alt", k("Alt"), true],
    ["Option", k("Alt"), true],
    ["Shift", k("Shift"), true],
    ["Space", k(" ", "Space"), true],
    ["Space", k(" ", ""), false],
    ["A", k("a", "KeyQ"), true],
    ["A", k("q", "KeyA"), true],
    ["1", k("&", "Digit1"), true],
    ["F5", k("F5", "F5"), true],
    ["A", k("b", "KeyB"), false],
  ])("%s with %o", (token, e, want) => expect(keyMatches(token, e, false)).toBe(want));
  test("CommandOrControl on a Mac is Meta", () => expect(keyMatches("CommandOrControl", k("Meta"), true)).toBe(true));
});
