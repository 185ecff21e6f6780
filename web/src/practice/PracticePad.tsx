// The practice notepad: the sentence to correct, already selected, or an empty pad to dictate into.
import { useEffect, useRef } from "react";
import { uiCatalog } from "../i18n";

export function PracticePad(props: { lesson: "write" | "dictate" }) {
  const p = uiCatalog.main.practice;
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.focus();
    if (props.lesson === "write") el.select();
  }, [props.lesson]);
  return (
    <div className="rounded-2xl border border-filet bg-white p-5">
      <div id="practice-pad-title" className="font-mono text-[11px] uppercase tracking-[0.18em] text-gris-clair">
        {p.pad}
      </div>
      <textarea
        // A fresh area per lesson, with that lesson's starting text.
        key={props.lesson}
        ref={area}
        id="practice-pad"
        aria-labelledby="practice-pad-title"
        rows={3}
        spellCheck={false}
        defaultValue={props.lesson === "write" ? p.text : ""}
        placeholder={props.lesson === "dictate" ? p.dictatePlaceholder : undefined}
        className="mt-2 selection:bg-[#cdd9ff] w-full resize-none border-0 bg-transparent text-base text-encre outline-none"
      />
    </div>
  );
}
