// The agenda proposal of a summon: the prepared event, its targets and its text.
import { CalendarDays } from "lucide-react";
import { uiCatalog, uiLanguage, uiLocale } from "../i18n";
import type { AgendaEvent } from "../records";

export const agendaTargets = ["google", "outlook", "ics"] as const;
export type AgendaTarget = (typeof agendaTargets)[number];
export const isAgendaTarget = (v: unknown): v is AgendaTarget =>
  typeof v === "string" && (agendaTargets as readonly string[]).includes(v);

export function agendaTargetName(target: string): string {
  const a = uiCatalog.panels.agenda;
  if (target === "google") return a.google;
  if (target === "outlook") return "Outlook";
  if (target === "ics") return a.ics;
  return a.fallback;
}

export type AgendaState =
  | { kind: "loading" }
  | { kind: "error"; message: string }
  | { kind: "ready"; event: AgendaEvent; choosing: boolean; index: number };

export function agendaText(event: AgendaEvent): string {
  if (uiLanguage === "fr") return event.text;
  const start = new Date(event.start);
  const end = new Date(event.end);
  if (Number.isNaN(start.getTime()) || Number.isNaN(end.getTime())) return event.text;
  const day = start.toLocaleDateString(uiLocale(), { weekday: "long", day: "numeric", month: "long" });
  const time = (d: Date) => d.toLocaleTimeString(uiLocale(), { hour: "numeric", minute: "2-digit" });
  const lines = [event.title, `${day.charAt(0).toUpperCase()}${day.slice(1)}, ${time(start)} – ${time(end)}`];
  if (event.location) lines.push(uiCatalog.panels.agenda.location(event.location));
  if (event.notes) lines.push(...event.notes.split("\n"));
  return lines.join("\n");
}

export function AgendaPanel(props: { state: AgendaState; reminder: boolean; target: string; onAdd: (target: string) => void }) {
  const p = uiCatalog.bar.popup;
  const a = uiCatalog.panels.agenda;
  const s = props.state;
  return (
    <div className="flex flex-col gap-2 text-sm" data-testid="agenda-panel">
      <p className="text-xs text-gris">{props.reminder ? p.remindMe : p.addToAgenda}</p>
      {s.kind === "loading" && <p className="text-gris">{a.preparing}</p>}
      {s.kind === "error" && <p className="text-destructive">{s.message}</p>}
      {s.kind === "ready" && (
        <>
          <div>
            {agendaText(s.event)
              .split("\n")
              .map((line, i) => (
                <p key={i} className={i === 0 ? "font-semibold text-encre" : i >= 2 ? "text-gris" : "text-encre"}>
                  {line}
                </p>
              ))}
          </div>
          {s.event.checks.map((c, i) => (
            <p key={i} className="text-xs text-ambre">
              {uiCatalog.panels.card.check(c)}
            </p>
          ))}
          {s.choosing ? (
            <ul role="listbox" aria-label={a.list}>
              {agendaTargets.map((t, i) => (
                <li
                  key={t}
                  role="option"
                  aria-selected={i === s.index}
                  className={`flex cursor-pointer items-center gap-2 rounded-md px-2 py-1 ${i === s.index ? "bg-bleu-pale" : ""}`}
                  onMouseDown={(e) => (e.preventDefault(), props.onAdd(t))}
                >
                  <CalendarDays size={14} aria-hidden="true" />
                  {a.addTo(agendaTargetName(t))}
                </li>
              ))}
            </ul>
          ) : (
            <button
              type="button"
              tabIndex={-1}
              className="flex items-center gap-2 self-start rounded-md bg-bleu-pale px-2 py-1"
              onMouseDown={(e) => (e.preventDefault(), props.onAdd(props.target))}
            >
              <CalendarDays size={14} aria-hidden="true" />
              {a.addTo(agendaTargetName(props.target))}
            </button>
          )}
        </>
      )}
    </div>
  );
}
