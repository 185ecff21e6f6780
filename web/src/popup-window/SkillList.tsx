// The options of the summon bar, drawn from the bottom up: the first one sits next to the input,
// and the row naming the hidden ones sits above the last one shown.
import { useRef } from "react";
import { uiCatalog } from "../i18n";
import { KeyCap } from "../kit/keys";
import type { Option } from "./options";
import { EnterGlyph } from "./shell";
import { SkillIcon } from "./SkillIcon";

export function SkillList(props: {
  options: Option[];
  // How many are drawn: the first five of a collapsed list, else all.
  visible: number;
  breaks: number[];
  highlight: number;
  pressed: number | null;
  typed: boolean;
  guided: boolean;
  onHighlight: (index: number) => void;
  onChoose: (option: Option) => void;
  onExpand: () => void;
}) {
  const t = uiCatalog.bar.skillList;
  // Hovering highlights only when the pointer really moves: both engines send a move at the
  // same place when a list is drawn under a pointer at rest (the bar opens where it may rest),
  // which must not take the highlight from the keys and the habits. The first move a list sees
  // is only noted.
  const lastPointer = useRef<string | null>(null);
  const pointerMoved = (e: React.MouseEvent) => {
    const at = `${e.screenX},${e.screenY}`;
    const moved = lastPointer.current !== null && lastPointer.current !== at;
    lastPointer.current = at;
    return moved;
  };
  const shown = props.options.slice(0, props.visible);
  const hidden = props.options.slice(props.visible);
  return (
    <ul role="listbox" aria-label={t.aria} className="flex flex-col-reverse" data-testid="skill-list">
      {shown.map((o, i) => {
        const lit = i === props.highlight || i === props.pressed;
        return (
          <li
            key={o.kind === "skill" ? o.skill.id : "free"}
            id={`option-${i}`}
            role="option"
            aria-selected={i === props.highlight}
            title={o.kind === "skill" ? o.skill.description : undefined}
            className={`flex cursor-pointer items-center justify-between rounded-md px-2 py-1 ${props.breaks.includes(i) ? "border-b border-filet" : ""} ${lit ? "bg-bleu-pale" : ""} ${props.guided && !props.typed && i === 0 ? "anim-appel" : ""}`}
            onMouseMove={(e) => pointerMoved(e) && props.onHighlight(i)}
            onMouseDown={(e) => (e.preventDefault(), props.onChoose(o))}
          >
            <span className="flex min-w-0 items-center gap-2">
              <SkillIcon skill={o.kind === "skill" ? o.skill.id : null} />
              {o.kind === "skill" ? (
                <span className="truncate">{o.title}</span>
              ) : (
                <span className="truncate">
                  {t.ask} <span className="text-gris">{t.quote(o.query)}</span>
                </span>
              )}
            </span>
            {i === props.highlight ? (
              <KeyCap>
                <EnterGlyph />
              </KeyCap>
            ) : lit || (!props.typed && i < 9) ? (
              <KeyCap>{i + 1}</KeyCap>
            ) : null}
          </li>
        );
      })}
      {hidden.length > 0 && (
        <li className="cursor-pointer px-2 py-1 text-xs text-gris" onMouseDown={(e) => (e.preventDefault(), props.onExpand())} data-testid="skill-list-more">
          {t.more(hidden.length, hidden.map((o) => (o.kind === "skill" ? o.title : t.ask)).join(" · "))}
        </li>
      )}
    </ul>
  );
}
