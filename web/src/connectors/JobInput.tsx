// A job field with suggestions from the catalog's list of job titles.
import { useState } from "react";
import { JobSuggestionList, useJobSuggestions } from "./jobs";

export function JobInput(props: {
  value: string;
  onChange: (value: string) => void;
  onCommit: (value: string) => void;
  id: string;
  placeholder?: string;
}) {
  const [focused, setFocused] = useState(false);
  const pick = (title: string) => {
    props.onChange(title);
    props.onCommit(title);
  };
  const jobs = useJobSuggestions(props.value, pick);
  const shown = focused ? jobs.suggestions : [];
  return (
    <div className="relative w-[320px] max-w-full">
      <input
        id={props.id}
        role="combobox"
        aria-expanded={shown.length > 0}
        aria-controls={`${props.id}-list`}
        aria-autocomplete="list"
        aria-activedescendant={shown.length > 0 ? `job-${jobs.selected}` : undefined}
        autoComplete="off"
        className="h-9 w-full rounded-[10px] border border-input bg-white px-3 text-sm"
        placeholder={props.placeholder}
        value={props.value}
        onFocus={() => setFocused(true)}
        onChange={(e) => {
          props.onChange(e.target.value);
          jobs.onType();
        }}
        onKeyDown={(e) => {
          jobs.onKeyDown(e, () => props.onCommit(props.value));
        }}
        onBlur={() => {
          setFocused(false);
          jobs.onBlur();
          props.onCommit(props.value);
        }}
      />
      {shown.length > 0 && (
        <div id={`${props.id}-list`} className="absolute inset-x-0 top-10 z-20 rounded-lg border border-filet bg-white p-1 shadow-lg">
          <JobSuggestionList
            suggestions={shown}
            query={props.value}
            selected={jobs.selected}
            onPick={pick}
            onHover={jobs.setSelected}
          />
        </div>
      )}
    </div>
  );
}
