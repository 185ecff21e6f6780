// The pick view: the skills to choose from with what the bar works on, the files alone, or the
// line that says there is nothing to work on yet.
import { uiCatalog } from "../i18n";
import type { Entry, Placement, SkillInfo, SummonOrigin } from "../records";
import { defaultSkillList } from "../skills";
import { EntryChips, OriginChip } from "./EntryChips";
import type { Option } from "./options";
import { SkillList } from "./SkillList";

export type PickLayout = "list" | "files" | "empty";

export function PickView(props: {
  layout: PickLayout;
  entry: Entry | null;
  hasFiles: boolean;
  placement: Placement | null;
  origin: SummonOrigin | null;
  guided: boolean;
  content: boolean;
  skills: SkillInfo[] | null;
  typed: string;
  options: Option[];
  visible: number;
  breaks: number[];
  highlight: number;
  pressed: number | null;
  onHighlight: (index: number) => void;
  onChoose: (option: Option) => void;
  onExpand: () => void;
}) {
  const { entry, hasFiles, typed, skills } = props;
  if (props.layout === "files") return <EntryChips entry={entry as Entry} placement={props.placement} />;
  if (props.layout === "empty") return <p className="text-sm text-gris">{uiCatalog.panels.entry.empty}</p>;
  const p = uiCatalog.bar.popup;
  return (
    <div className="flex flex-col gap-1 text-sm">
      {!typed && hasFiles && <EntryChips entry={entry as Entry} placement={props.placement} />}
      {!typed && !hasFiles && props.origin && <OriginChip origin={props.origin} />}
      {!props.content && skills && (
        <p className="text-xs text-gris">
          {p.needsSelection(defaultSkillList(skills).filter((id) => id !== "|").map((id) => skills.find((s) => s.id === id)).filter((s) => s?.needsText).map((s) => s!.title).join(" · "))}
        </p>
      )}
      <SkillList
        options={props.options}
        visible={props.visible}
        breaks={props.breaks}
        highlight={props.highlight}
        pressed={props.pressed}
        typed={!!typed}
        guided={props.guided}
        onHighlight={props.onHighlight}
        onChoose={props.onChoose}
        onExpand={props.onExpand}
      />
    </div>
  );
}
