// The two practice lessons: the user's shortcut in large keys, an instruction and a pad to try it.
import { ArrowLeft } from "lucide-react";
import { uiCatalog } from "../i18n";
import { formatAccelerator, Illustration, KeyCap } from "../kit";
import type { Settings } from "../records";
import { EngineNotice } from "./EngineNotice";
import { MicrophoneCard } from "./MicrophoneCard";
import { PracticePad } from "./PracticePad";
import { useHeldKeys } from "./useHeldKeys";

export type Lesson = "write" | "dictate";

// The keys hold their own pressed state: a key event redraws them, not the whole lesson.
function HeroKeys(props: { accelerator: string; lesson: Lesson }) {
  const held = useHeldKeys(props.accelerator, props.lesson);
  const labels = formatAccelerator(props.accelerator).split("+");
  return (
    // Wraps in a narrow window: three hero keys in German are wider than 420 px.
    <span
      role="img"
      aria-label={labels.join(uiCatalog.main.shortcut.plus)}
      className="inline-flex max-w-full flex-wrap items-center justify-center gap-2"
      data-testid="lesson-keys"
    >
      {labels.map((k, i) => (
        <span key={i} className="inline-flex items-center gap-2">
          {i > 0 && <span className="text-2xl text-gris">+</span>}
          <KeyCap size="hero" pressed={held[i]}>
            {k}
          </KeyCap>
        </span>
      ))}
    </span>
  );
}

export default function PracticePage(props: {
  lesson: Lesson;
  settings: Settings;
  reload: () => Promise<void>;
  onBack: () => void;
  low?: boolean;
}) {
  const p = uiCatalog.main.practice;
  const s = uiCatalog.settings.shortcuts;
  const accelerator = props.lesson === "write" ? props.settings.shortcut : props.settings.dictationShortcut;
  const keys = formatAccelerator(accelerator);
  return (
    <div className="mx-auto flex w-full max-w-[720px] flex-col" style={{ gap: props.low ? 16 : 24 }}>
      <button type="button" onClick={props.onBack} className="inline-flex items-center gap-1 self-start text-sm text-gris">
        <ArrowLeft size={16} aria-hidden="true" />
        {uiCatalog.settings.title}
      </button>
      <h1
        className="flex items-center justify-center gap-3 text-center font-titre font-bold text-encre"
        style={{ fontSize: props.low ? 26 : 34 }}
      >
        {props.lesson === "write" ? s.main : s.dictate}
        <Illustration name={props.lesson === "write" ? "etincelles" : "fete"} size={40} />
      </h1>
      <div className="flex justify-center">
        <HeroKeys accelerator={accelerator} lesson={props.lesson} />
      </div>
      <p className="text-center text-[15px] text-gris">{props.lesson === "write" ? p.writeHint(keys) : p.dictateHint(keys)}</p>
      <PracticePad lesson={props.lesson} />
      {props.lesson === "write" ? (
        <EngineNotice settings={props.settings} />
      ) : (
        <MicrophoneCard settings={props.settings} reload={props.reload} />
      )}
    </div>
  );
}
