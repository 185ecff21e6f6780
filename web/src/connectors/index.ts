// Pieces both windows share around sending, skills that write messages, jobs, shortcuts and engines.
export * from "./engine";
export * from "./jobs";
export { ShortcutRecorder } from "./ShortcutRecorder";
export { sendTo, outlookReply, wordReplace } from "../kit/commands";

import { skillPlaces } from "../skills/definitions";

export type { SendTarget } from "../records";
export const sendTargets = ["gmail", "outlook", "mailto", "whatsapp"] as const;
export const messageSkills: readonly string[] = skillPlaces.filter((place) => place.message).map((place) => place.id);
export const messagingApps = [
  "Outlook",
  "Outlook web",
  "Gmail",
  "Thunderbird",
  "Courrier",
  "Teams",
  "Slack",
  "WhatsApp",
  "Discord",
  "Signal",
  "Telegram",
  "LinkedIn",
  "Zendesk",
  "HubSpot",
  "Crisp",
] as const;

export const isMessageSkill = (id: string | null | undefined) =>
  !!id && (messageSkills as readonly string[]).includes(id);
export const isSendTarget = (v: unknown): v is (typeof sendTargets)[number] =>
  typeof v === "string" && (sendTargets as readonly string[]).includes(v);
