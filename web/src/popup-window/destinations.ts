// How the bar names where an answer goes.
import { uiCatalog } from "../i18n";

export function targetName(target: string): string {
  if (target === "gmail") return "Gmail";
  if (target === "outlook") return "Outlook";
  if (target === "whatsapp") return "WhatsApp";
  return uiCatalog.panels.send.mailAppName;
}
