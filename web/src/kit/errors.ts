// Error texts of the core: coded ones split, the account service's French ones translated.
import { uiCatalog } from "../i18n";

export interface CodedError {
  code: string | null;
  message: string;
}

export function splitErrorCode(text: string): CodedError {
  const m = /^\[([a-z_]+)\]\s*([\s\S]*)$/.exec(text);
  return m ? { code: m[1], message: m[2] } : { code: null, message: text };
}

export function translateError(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  const errors = uiCatalog.settings.errors as Partial<Record<string, string>>;
  const known = Object.prototype.hasOwnProperty.call(errors, text) ? errors[text] : undefined;
  if (known !== undefined) return known;
  const wrong = /^Ce n'est pas le bon code\. Encore (\d+) essais?\.$/.exec(text);
  if (wrong) return uiCatalog.settings.wrongCode(Number(wrong[1]));
  const server = /^Erreur du serveur \((.*)\)\.$/s.exec(text);
  if (server) return uiCatalog.settings.serverError(server[1]);
  return text;
}
