// The main window's pure rules: which view shows, what a page view is called, the width classes.
import type { Settings } from "../records";

export type View = "settings" | "write" | "dictate";
export type Tab = "general" | "context" | "voice" | "ai" | "suggestions" | "shortcuts" | "account";
export type WidthClass = "full" | "narrow" | "mini";

export const VIEWS = ["settings", "account", "write", "dictate"] as const;

const blank = (text: string | null | undefined) => !text || text.trim() === "";

// The gate stands in front of everything, except the practice lessons during onboarding.
export function showsGate(s: Pick<Settings, "account" | "remoteToken" | "offline" | "onboarded">, view: View): boolean {
  if (s.account != null || !blank(s.remoteToken) || s.offline) return false;
  return !(!s.onboarded && (view === "write" || view === "dictate"));
}

export interface Place {
  view: View;
  tab: Tab;
}

// A navigation payload; anything but the four view names leaves the place as it is.
export function navigate(place: Place, to: unknown): Place {
  if (to === "account") return { view: "settings", tab: "account" };
  if (to === "settings" || to === "write" || to === "dictate") return { ...place, view: to };
  return place;
}

export function trackedName(place: Place): string {
  return place.view === "settings" && place.tab === "account" ? "account" : place.view;
}

export function widthClass(width: number): WidthClass {
  if (width >= 1024) return "full";
  if (width >= 640) return "narrow";
  return "mini";
}

// A sign-in code from the clipboard: all white space removed, then exactly six digits.
export function clipboardCode(text: string | null | undefined): string | null {
  const compact = (text ?? "").replace(/\s+/gu, "");
  return /^[0-9]{6}$/.test(compact) ? compact : null;
}

// The e-mail the ready toast names: the reply's own when it is a text, else the one typed.
export function readyEmail(reply: unknown, typed: string): string {
  const email = reply && typeof reply === "object" ? (reply as { email?: unknown }).email : undefined;
  return typeof email === "string" ? email : typed;
}
