// The bar's row (the brand key, the chip of what it works on, the Tab chip and the input) and
// its footer (the status or the key hints, the engine badge that opens the modes, the gear).
import type { KeyboardEvent, Ref } from "react";
import { ChevronUp } from "lucide-react";
import { uiCatalog } from "../i18n";
import { KeyCap } from "../kit/keys";
import { EngineBadge } from "../connectors";
import type { EngineStatus, Placement, PlacementKind, Suggestion } from "../records";
import { GrowingTextArea } from "../textarea";
import type { BarAction } from "./barReducer";
import { BarBrandKey, GearButton, HintRow, type Hint } from "./shell";

export function BarInputRow(props: {
  chipText: string | null;
  chipDrawn: boolean;
  chip: Suggestion | null;
  input: Ref<HTMLTextAreaElement>;
  activeId: string | undefined;
  placeholder: string;
  typed: string;
  dispatch: (action: BarAction) => void;
  onKeyDown: (e: KeyboardEvent<HTMLTextAreaElement>) => void;
}) {
  const p = uiCatalog.bar.popup;
  const { chipText, chipDrawn, chip, input, activeId, placeholder, typed, dispatch, onKeyDown } = props;
  return (
    <>
      <BarBrandKey />
      {chipText && (
        <span className="shrink-0 rounded-md bg-alterne px-2 py-0.5 text-xs text-gris" data-testid="chip">
          {chipText}
        </span>
      )}
      <div className="relative min-w-0 flex-1">
        {chipDrawn && chip && (
          <span
            className="pointer-events-none absolute inset-y-0 left-0 flex items-center gap-1 text-sm text-gris"
            title={chip.label}
            aria-label={p.tabAria(chip.label)}
            data-testid="tab-chip"
          >
            <KeyCap>Tab</KeyCap>
            {chip.short}…
          </span>
        )}
        <GrowingTextArea
          ref={input}
          rows={1}
          maxHeight={96}
          role="combobox"
          aria-expanded={!!activeId}
          aria-activedescendant={activeId}
          aria-label={placeholder || p.askLumova}
          placeholder={placeholder}
          value={typed}
          onChange={(e) => dispatch({ type: "typed", text: e.target.value })}
          onKeyDown={onKeyDown}
          className="w-full bg-transparent text-sm text-encre outline-none placeholder:text-gris-clair"
          data-testid="bar-input"
        />
      </div>
    </>
  );
}

export function BarFooter(props: {
  status: string;
  footer: string;
  placement: Placement | null;
  hints: Hint[];
  badgeKind: PlacementKind | null;
  badgeLabel: string | undefined;
  engine: EngineStatus | null;
  modePicker: boolean;
  onModes: () => void;
}) {
  const t = uiCatalog.bar;
  const { status, footer, placement, hints, badgeKind, badgeLabel, engine, modePicker, onModes } = props;
  return (
    <>
      {status ? (
        <span className={`truncate ${placement?.kind === "unavailable" && !footer ? "text-destructive" : ""}`} data-testid="footer-status">
          {status}
        </span>
      ) : (
        <HintRow hints={hints} />
      )}
      <span className="flex shrink-0 items-center gap-2">
        {badgeKind && (
          <button
            type="button"
            tabIndex={-1}
            aria-label={t.mode.aria}
            aria-expanded={!!modePicker}
            onMouseDown={(e) => e.preventDefault()}
            onClick={onModes}
            className="inline-flex items-center gap-1"
            data-testid="engine-button"
          >
            <EngineBadge kind={badgeKind} engine={engine} title={placement?.reason} label={badgeLabel} />
            <ChevronUp size={12} aria-hidden="true" className={`transition-transform ${modePicker ? "rotate-180" : ""}`} />
          </button>
        )}
        <GearButton />
      </span>
    </>
  );
}
