// The welcome flow's pure rules: steps, reachability and the code found in a copied text.
export const welcomeSteps = ["email", "code", "shortcut", "job", "site", "guide"] as const;
export type WelcomeStep = (typeof welcomeSteps)[number];

export const validEmail = (text: string) => /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/.test(text.trim());

export function reachable(step: WelcomeStep, connected: boolean, email: string): boolean {
  if (step === "guide") return false;
  if (step === "code" && (connected || !validEmail(email))) return false;
  if (!connected && welcomeSteps.indexOf(step) > welcomeSteps.indexOf("code")) return false;
  return true;
}

// The next step in a direction over the unreachable ones: a step, "finish", or null (nothing).
export function stepFrom(
  current: WelcomeStep,
  direction: 1 | -1,
  connected: boolean,
  email: string,
): WelcomeStep | "finish" | null {
  let i = welcomeSteps.indexOf(current) + direction;
  for (;;) {
    if (i < 0) return null;
    if (i >= welcomeSteps.length || welcomeSteps[i] === "guide") return "finish";
    if (reachable(welcomeSteps[i], connected, email)) return welcomeSteps[i];
    i += direction;
  }
}

export { findSixDigitCode } from "../kit/codes";
