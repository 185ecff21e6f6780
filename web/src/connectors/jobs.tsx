// Job titles proposed while the user types a job, from the catalog's list.
import { useState } from "react";
import { CornerDownLeft } from "lucide-react";
import { uiCatalog } from "../i18n";
import { KeyCap } from "../kit/keys";
import { foldText } from "../skills";

export function jobSuggestions(query: string, max = 4): string[] {
  const q = foldText(query.trim());
  if (q.length < 2) return [];
  const jobs = uiCatalog.jobs as readonly string[];
  const folded = jobs.map((j) => [j, foldText(j)] as const);
  const starts = folded.filter(([, f]) => f.startsWith(q));
  const contains = folded.filter(([, f]) => !f.startsWith(q) && f.includes(q));
  return [...starts, ...contains]
    .filter(([, f]) => f !== q)
    .slice(0, max)
    .map(([j]) => j);
}

export function useJobSuggestions(value: string, onPick: (title: string) => void) {
  const [selected, setSelected] = useState(0);
  const [closed, setClosed] = useState(false);
  const suggestions = closed ? [] : jobSuggestions(value);
  const onKeyDown = (e: React.KeyboardEvent, commit: () => void): boolean => {
    const n = suggestions.length;
    if (n > 0 && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
      e.preventDefault();
      setSelected((s) => (e.key === "ArrowDown" ? (s + 1) % n : (s - 1 + n) % n));
      return true;
    }
    if (e.key === "Enter") {
      e.preventDefault();
      const pick = suggestions[selected];
      if (pick !== undefined) {
        onPick(pick);
        setClosed(true);
      } else commit();
      return true;
    }
    if (e.key === "Escape" && n > 0) {
      e.preventDefault();
      setClosed(true);
      return true;
    }
    return false;
  };
  return {
    suggestions,
    selected,
    setSelected,
    onKeyDown,
    onType: () => {
      setClosed(false);
      setSelected(0);
    },
    onBlur: () => setClosed(true),
    close: () => setClosed(true),
  };
}

export function JobSuggestionList(props: {
  suggestions: string[];
  query: string;
  selected: number;
  onPick: (title: string) => void;
  onHover: (index: number) => void;
  upward?: boolean;
}) {
  const q = foldText(props.query.trim());
  return (
    <ul
      role="listbox"
      aria-label={uiCatalog.settings.context.jobSuggestions}
      className={`flex ${props.upward ? "flex-col-reverse" : "flex-col"}`}
    >
      {props.suggestions.map((title, i) => {
        const at = q ? foldText(title).indexOf(q) : -1;
        return (
          <li
            key={title}
            id={`job-${i}`}
            role="option"
            aria-selected={i === props.selected}
            className={`flex min-h-8 cursor-pointer items-center justify-between gap-2 rounded-md px-2 py-1 text-sm ${i === props.selected ? "bg-bleu-pale text-bleu" : ""}`}
            onMouseEnter={() => props.onHover(i)}
            onMouseDown={(e) => {
              e.preventDefault();
              props.onPick(title);
            }}
          >
            <span>
              {at >= 0 ? (
                <>
                  {title.slice(0, at)}
                  <b>{title.slice(at, at + q.length)}</b>
                  {title.slice(at + q.length)}
                </>
              ) : (
                title
              )}
            </span>
            <KeyCap>
              {i === props.selected ? <CornerDownLeft size={11} role="img" aria-label={uiCatalog.bar.keys.enter} /> : i + 1}
            </KeyCap>
          </li>
        );
      })}
    </ul>
  );
}

export function splitSites(text: string): string[] {
  return text
    .split(/[\s,;]+/)
    .map((s) => s.trim())
    .filter((s) => s !== "");
}
