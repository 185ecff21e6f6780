// What the pages conclude from the settings about the cloud.
import type { Settings } from "../records";

type CloudFields = Pick<Settings, "remoteUrl" | "remoteToken" | "account" | "accountMe" | "onboarded">;

const blank = (text: string | null | undefined) => !text || text.trim() === "";

export function cloudConfigured(s: CloudFields): boolean {
  return !blank(s.remoteUrl) && (s.account != null || !blank(s.remoteToken) || !s.onboarded);
}

export function cloudUsable(s: CloudFields): boolean {
  if (!cloudConfigured(s)) return false;
  if (s.account != null) return s.accountMe != null;
  return !blank(s.remoteToken);
}

export function needsSignIn(s: CloudFields & Pick<Settings, "offline">): boolean {
  return s.onboarded && s.account == null && blank(s.remoteToken) && !s.offline;
}
