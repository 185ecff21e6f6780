// What a finished answer can do: insert it, copy, send, save beside the files, or the action of
// the application it came from. Made again at each render, like the values they act on.
import type { Dispatch, RefObject } from "react";
import { writeClipboardText } from "../bridge";
import { uiCatalog } from "../i18n";
import { translateError } from "../kit/errors";
import {
  followSuggestion,
  ignore,
  insertResult,
  openPath,
  outlookReply,
  saveBeside,
  sendTo as sendToCommand,
  trackCopy,
  wordReplace,
} from "../kit/commands";
import { isSendTarget, messagingApps, sendTargets } from "../connectors";
import type { Entry, Follow, SavedBeside } from "../records";
import { rebuildHtml } from "../skills";
import type { BarAction, ResultState } from "./barReducer";
import { targetName } from "./destinations";
import { suggestionAllowed } from "./habits";
import { savedSuffix, type SummonRecord } from "./options";
import type { ChooserRow } from "./ResultPanel";
import { exitBar, playExit, pressDelay } from "./shell";

export const COPY_EXIT_MS = 1200;
export const CONFIRM_EXIT_MS = 1600;

export interface ResultContext {
  record: SummonRecord;
  results: ResultState | null;
  saved: SavedBeside | null;
  sendTarget: string | null;
  entry: Entry | null;
  hasFiles: boolean;
  summonText: string | null;
  output: string;
  // The answer as it goes out: a file result's Markdown flattened.
  actionText: string;
  doneOk: boolean;
  canInsert: boolean;
  sendCapable: boolean;
  replacing: boolean;
  canSave: boolean;
  alive: RefObject<boolean>;
  // A main action under way: a second Enter during its press does nothing.
  mainGuard: RefObject<boolean>;
  later: (ms: number, action: () => void) => void;
  dispatch: Dispatch<BarAction>;
}

export interface Override {
  label: string;
  hint: string;
  run: () => void;
}

export function resultActions(c: ResultContext) {
  const t = uiCatalog.bar;
  const { record, results, saved, sendTarget, actionText, alive, dispatch } = c;
  const setFooter = (text: string) => dispatch({ type: "footer", text });

  let override: Override | null = null;
  if (results) {
    if (record.origin?.kind === "outlook" && results.skill?.id === "repondre")
      override = {
        label: t.popup.openInOutlook,
        hint: t.popup.openReplyHint,
        run: () => outlookReply(actionText).catch((e) => setFooter(translateError(e))),
      };
    else if (record.origin?.kind === "word" && results.skill && !results.skill.newText)
      override = {
        label: t.popup.replaceInWord,
        hint: t.popup.replaceInWordHint,
        run: () =>
          wordReplace(actionText).then(
            () => confirm(t.popup.replacedInWord, true),
            (e) => setFooter(translateError(e)),
          ),
      };
    else if (c.sendCapable && !(c.canInsert && record.app && (messagingApps as readonly string[]).includes(record.app))) {
      const name = sendTarget ? targetName(sendTarget) : null;
      override = name
        ? { label: t.popup.sendBy(name), hint: name, run: () => send(sendTarget as string) }
        : { label: `${t.popup.sendTo}…`, hint: t.popup.sendTo, run: () => dispatch({ type: "chooserAt", index: 0 }) };
    }
  }
  const mainLabel = override?.label ?? (c.canInsert ? (c.replacing ? t.popup.replace : t.popup.insert) : t.popup.copy);

  function confirm(text: string, undo = false) {
    dispatch({ type: "confirmed", text, undo });
    c.later(CONFIRM_EXIT_MS, () => void exitBar());
  }

  function copy(pasteHint: boolean) {
    if (!c.doneOk) return;
    writeClipboardText(actionText).then(
      () => {
        if (!alive.current) return;
        ignore(trackCopy());
        setFooter(pasteHint ? t.popup.copiedPaste : t.popup.copied);
        if (pasteHint) c.later(COPY_EXIT_MS, () => void exitBar());
      },
      // A refused write keeps the bar and shows the text, so it can still be copied by hand.
      () => alive.current && setFooter(actionText),
    );
  }

  function send(target: string) {
    if (!c.doneOk || !isSendTarget(target)) return;
    setFooter(t.popup.openingIn(targetName(target)));
    sendToCommand(target, actionText, c.hasFiles ? null : c.summonText).then(
      () => {
        if (!alive.current) return;
        dispatch({ type: "sent", target });
        confirm(target === "whatsapp" ? t.popup.whatsappOpened : t.popup.messageOpened(targetName(target)));
      },
      (e) => alive.current && setFooter(translateError(e)),
    );
  }

  function mainAction() {
    if (!c.doneOk || c.mainGuard.current) return;
    c.mainGuard.current = true;
    dispatch({ type: "mainPressed", on: true });
    pressDelay(async () => {
      if (!alive.current) return;
      if (!saved && !override && c.canInsert) {
        const source = record.handOff ? null : c.summonText;
        let follow: Follow | null = null;
        try {
          const s = await followSuggestion(source, actionText);
          if (s && typeof s === "object" && suggestionAllowed(s.id))
            follow = {
              id: s.id as Follow["id"],
              short: s.short,
              label: s.label,
              reminder: s.action?.type === "reminder",
              text: source ? `${actionText}\n\n${source}` : actionText,
            };
        } catch {
          follow = null;
        }
        const keep = c.hasFiles ? true : results?.skill ? results.skill.newText : !!c.summonText;
        const html = keep ? null : rebuildHtml(record.html, c.summonText, actionText);
        await playExit();
        ignore(insertResult(actionText, keep, follow, html ?? undefined));
        return;
      }
      c.mainGuard.current = false;
      dispatch({ type: "mainPressed", on: false });
      if (saved) ignore(openPath(saved.path));
      else if (override) override.run();
      else copy(true);
    });
  }

  function save() {
    if (!c.canSave || !results) return;
    const suffix = savedSuffix(results.skill, results.choice, { title: results.title, tab: results.tab });
    saveBeside(c.output, suffix, results.history.length === 0 && results.restored === null).then(
      (reply) => alive.current && dispatch({ type: "saved", saved: reply }),
      (e) => alive.current && setFooter(translateError(e)),
    );
  }

  const chooserRows: ChooserRow[] = [
    ...sendTargets.map((target) => ({ key: target, run: () => send(target) })),
    ...(c.canInsert
      ? [{ key: "insert", run: () => void playExit().then(() => ignore(insertResult(actionText, true, null))) }]
      : []),
    { key: "copy", run: () => copy(true) },
  ];

  return { override, mainLabel, confirm, copy, send, mainAction, save, chooserRows };
}
