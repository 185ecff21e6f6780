// The engine marks: a dot per kind and a badge with the engine's name.
import type { CSSProperties, ReactNode } from "react";
import { uiCatalog } from "../i18n";
import type { PlacementKind } from "../records";

const dotColour: Record<PlacementKind, string> = { local: "bg-vert", remote: "bg-bleu", unavailable: "bg-destructive" };

export const autoDotStyle: CSSProperties = { background: "linear-gradient(90deg, #17914f 50%, #2f5bff 50%)" };

export function EngineDot({ kind }: { kind: PlacementKind }) {
  return <span aria-hidden="true" className={`inline-block size-2 shrink-0 rounded-full ${dotColour[kind]}`} />;
}

export function EngineBadge(props: { kind: PlacementKind | null; title?: string; label?: ReactNode; className?: string }) {
  if (!props.kind) return null;
  return (
    <span title={props.title} className={`inline-flex items-center gap-1.5 ${props.className ?? ""}`} data-testid="engine-badge">
      <EngineDot kind={props.kind} />
      <span>{props.label ?? uiCatalog.bar.engine[props.kind]}</span>
    </span>
  );
}
