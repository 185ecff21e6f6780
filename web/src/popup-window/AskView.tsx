// The ask view: the chosen skill's choices, the highlighted one taken with Enter, the first nine by digit.
import { choiceLabel } from "../i18n";
import { KeyCap } from "../kit/keys";
import type { SkillInfo } from "../records";
import { EnterGlyph } from "./shell";

export function AskView(props: {
  skill: SkillInfo;
  choices: string[];
  choice: number;
  pressed: number | null;
  typed: string;
  onChoose: (choice: string) => void;
}) {
  const { skill, choices, choice, pressed, typed } = props;
  return (
    <div className="flex flex-col gap-1 text-sm">
      <p className="text-xs text-gris">{skill.title}</p>
      <ul role="listbox" aria-label={skill.title} className="flex flex-col-reverse">
        {choices.map((c, i) => (
          <li
            key={c}
            id={`choice-${i}`}
            role="option"
            aria-selected={i === choice}
            className={`flex cursor-pointer items-center justify-between rounded-md px-2 py-1 ${i === choice || i === pressed ? "bg-bleu-pale" : ""}`}
            onMouseDown={(e) => (e.preventDefault(), props.onChoose(c))}
          >
            <span>{choiceLabel(skill.id, c)}</span>
            {i === choice ? <KeyCap><EnterGlyph /></KeyCap> : !typed && i < 9 ? <KeyCap>{i + 1}</KeyCap> : null}
          </li>
        ))}
      </ul>
    </div>
  );
}
