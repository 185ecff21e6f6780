// Small national flags of the eight UI languages (English shows the British one).
import type { UiLanguage } from "../i18n";

const bands = (colors: string[], vertical: boolean) =>
  colors.map((c, i) =>
    vertical ? (
      <rect key={i} x={(i * 20) / colors.length} y={0} width={20 / colors.length} height={14} fill={c} />
    ) : (
      <rect key={i} x={0} y={(i * 14) / colors.length} width={20} height={14 / colors.length} fill={c} />
    ),
  );

const drawings: Record<UiLanguage, React.ReactNode> = {
  fr: bands(["#1f3f99", "#ffffff", "#e1262d"], true),
  it: bands(["#14924a", "#ffffff", "#ce2b37"], true),
  de: bands(["#111111", "#dd0000", "#ffce00"], false),
  nl: bands(["#ae1c28", "#ffffff", "#21468b"], false),
  pl: bands(["#ffffff", "#dc143c"], false),
  es: (
    <>
      <rect width={20} height={14} fill="#c60b1e" />
      <rect y={3.5} width={20} height={7} fill="#ffc400" />
    </>
  ),
  pt: (
    <>
      <rect width={20} height={14} fill="#da291c" />
      <rect width={8} height={14} fill="#046a38" />
      <circle cx={8} cy={7} r={2.6} fill="#ffe900" />
    </>
  ),
  en: (
    <>
      <rect width={20} height={14} fill="#012169" />
      <path d="M0 0L20 14M20 0L0 14" stroke="#ffffff" strokeWidth={2.8} />
      <path d="M0 0L20 14M20 0L0 14" stroke="#c8102e" strokeWidth={1} />
      <path d="M10 0V14M0 7H20" stroke="#ffffff" strokeWidth={4} />
      <path d="M10 0V14M0 7H20" stroke="#c8102e" strokeWidth={2.2} />
    </>
  ),
};

export function Flag(props: { language: UiLanguage }) {
  return (
    <span className="inline-flex h-[14px] w-5 shrink-0 overflow-hidden rounded-[3px]" aria-hidden="true">
      <svg width={20} height={14} viewBox="0 0 20 14">
        {drawings[props.language]}
      </svg>
    </span>
  );
}
