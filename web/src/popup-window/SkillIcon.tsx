// Two-tone skill icons: grey drawings whose accented shapes the theme paints blue. Each child of
// the drawing is one layer; `data-accent` lists the accented ones by position (1-based).
import type { ReactNode } from "react";

interface SkillDrawing {
  accent: string;
  layers: ReactNode[];
}

export const skillDrawings: Readonly<Record<string, SkillDrawing>> = {
  corriger: {
    accent: "1",
    layers: [<path key="1" d="m13.5 17 2.5 2.5 5-5.5" />, <path key="2" d="M4 6h15M4 11h11M4 16h6" />],
  },
  reformuler: {
    accent: "1",
    layers: [
      <path key="1" d="M4 11V9a4 4 0 0 1 4-4h12m-3-3 3 3-3 3" />,
      <path key="2" d="M20 13v2a4 4 0 0 1-4 4H4m3 3-3-3 3-3" />,
    ],
  },
  traduire: {
    accent: "1",
    layers: [
      <path key="1" d="m12 21 4.5-10 4.5 10m-7.5-3h6" />,
      <path key="2" d="M3 5h9M7.5 3v2M10 5c-1 4.5-3.5 7.5-7 9M5.5 9c1 2 2.7 3.6 5 4.5" />,
    ],
  },
  "mettre-au-propre": {
    accent: "1 2",
    layers: [
      <path key="1" d="m9 3 1.6 4.4L15 9l-4.4 1.6L9 15l-1.6-4.4L3 9l4.4-1.6Z" />,
      <path key="2" d="m18 13 .9 2.1L21 16l-2.1.9L18 19l-.9-2.1L15 16l2.1-.9Z" />,
      <path key="3" d="M4 20h8" />,
    ],
  },
  rediger: {
    accent: "2 3",
    layers: [
      <path key="1" d="M4 7h8M4 12h6M4 17h4" />,
      <path key="2" d="M14.5 18.5 21 12a2.1 2.1 0 0 0-3-3l-6.5 6.5L11 19Z" />,
      <path key="3" d="m16.5 10.5 3 3" />,
    ],
  },
  repondre: {
    accent: "1",
    layers: [<path key="1" d="M9 6 4 11l5 5" />, <path key="2" d="M4 11h10a6 6 0 0 1 6 6v2" />],
  },
  resumer: {
    accent: "2 3",
    layers: [<path key="1" d="M4 4h16M4 8h16M4 12h16" />, <path key="2" d="M4 16h10" />, <path key="3" d="M4 20h6" />],
  },
  expliquer: {
    accent: "1 2",
    layers: [
      <path key="1" d="M9.5 16.5a5 5 0 1 1 5 0V18h-5Z" />,
      <path key="2" d="M12 2.5v1M4.5 11h-1M20.5 11h-1M6.3 5.3l.7.7M17.7 5.3l-.7.7" />,
      <path key="3" d="M10 21h4" />,
    ],
  },
  extraire: {
    accent: "1",
    layers: [<path key="1" d="M12 3v11M8 7l4-4 4 4" />, <path key="2" d="M4 13v6a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-6" />],
  },
  comparer: {
    accent: "1",
    layers: [<rect key="1" x="3" y="4" width="7" height="16" rx="1.5" />, <rect key="2" x="14" y="4" width="7" height="16" rx="1.5" />],
  },
  synthese: {
    accent: "1",
    layers: [<circle key="1" cx="18" cy="12" r="3" />, <path key="2" d="M3 5c5 0 6 7 12 7M3 19c5 0 6-7 12-7M3 12h12" />],
  },
};

// Any other skill, and the free request (no skill), draw the writing icon.
export function skillIconName(skill: string | null): string {
  return skill !== null && Object.prototype.hasOwnProperty.call(skillDrawings, skill) ? skill : "rediger";
}

export function SkillIcon({ skill, size = 16 }: { skill: string | null; size?: number }) {
  const name = skillIconName(skill);
  const drawing = skillDrawings[name];
  return (
    <svg
      className="icone-duo shrink-0"
      data-accent={drawing.accent}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      data-icon={name}
    >
      {drawing.layers}
    </svg>
  );
}
