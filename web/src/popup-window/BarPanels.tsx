// The panels the bar shows over its views: the identity question, a drop under way, the sign-in
// offer and the engine mode picker.
import { Check } from "lucide-react";
import { uiCatalog } from "../i18n";
import type { EngineMode } from "../records";
import type { ModeRow } from "./modes";

export function IdentityQuestion() {
  const p = uiCatalog.bar.popup;
  return (
    <div className="text-sm">
      <p className="font-semibold text-encre">{p.identityTitle}</p>
      <p className="text-gris">{p.identityDetail}</p>
    </div>
  );
}

export function DropZone() {
  const e = uiCatalog.panels.entry;
  return (
    <div className="rounded-lg border-2 border-dashed border-bleu/50 p-4 text-center text-sm" data-testid="drop-zone">
      <p className="font-semibold text-encre">{e.dropTitle}</p>
      <p className="text-xs text-gris">{e.dropHint}</p>
    </div>
  );
}

export function ReadingNote({ count }: { count: number }) {
  return <p className="text-sm text-gris">{uiCatalog.panels.entry.reading(count)}</p>;
}

export function AccountPanel({ onCreate }: { onCreate: () => void }) {
  const p = uiCatalog.bar.popup;
  return (
    <div className="flex flex-col gap-1 text-sm">
      <p className="text-xs text-gris">{p.accountTitle}</p>
      <ul role="listbox" aria-label={p.accountTitle}>
        <li role="option" aria-selected className="cursor-pointer rounded-md bg-bleu-pale px-2 py-1" onMouseDown={(e) => (e.preventDefault(), onCreate())}>
          <span className="font-semibold">{p.createAccount}</span>
          <span className="ml-2 text-xs text-gris">{p.createAccountDetail}</span>
        </li>
      </ul>
    </div>
  );
}

export function ModePickerPanel(props: { rows: ModeRow[]; index: number; current: EngineMode | null; onChoose: (index: number) => void }) {
  const m = uiCatalog.bar.mode;
  return (
    <div className="flex flex-col gap-1 text-sm" data-testid="mode-picker">
      <p className="text-xs text-gris">{m.heading}</p>
      <ul role="listbox" aria-label={m.aria} className="flex flex-col-reverse">
        {props.rows.map((row, i) => (
          <li
            key={row.mode}
            id={`mode-${i}`}
            role="option"
            aria-selected={i === props.index}
            aria-disabled={row.disabled}
            className={`flex cursor-pointer items-center justify-between rounded-md px-2 py-1 ${i === props.index ? "bg-bleu-pale" : ""} ${row.disabled ? "opacity-50" : ""}`}
            onMouseDown={(e) => (e.preventDefault(), props.onChoose(i))}
          >
            <span>
              {row.title} <span className="text-xs text-gris">{row.detail}</span>
            </span>
            {props.current === row.mode && <Check size={14} role="img" aria-label={m.chosen} />}
          </li>
        ))}
      </ul>
    </div>
  );
}
