// The suggestions tab: the master switch and, folded, one switch per suggestion.
import { uiCatalog } from "../i18n";
import { Disclosure, KeyCap, SettingRow, SettingsSection, setSuggestion, Switch } from "../kit";
import { apply, applyInOrder } from "./apply";
import type { TabProps } from "./tabProps";

export const SUGGESTIONS = [
  "repondre",
  "traduire",
  "resumer",
  "erreur",
  "contrat",
  "comparer",
  "agenda",
  "rappel",
  "rediger",
  "mettre-au-propre",
] as const;
const AFTER_DICTATION = new Set<string>(["rediger", "mettre-au-propre"]);

export function suggestionLabel(id: (typeof SUGGESTIONS)[number]): string {
  const t = uiCatalog.settings.suggestions;
  const title = t.items[id].title;
  return AFTER_DICTATION.has(id) ? t.afterDictation(title) : title;
}

export function SuggestionsTab(props: TabProps) {
  const { settings, reload } = props;
  const t = uiCatalog.settings.suggestions;
  const disabled = new Set(settings.disabledSuggestions ?? []);
  const anyOn = SUGGESTIONS.some((id) => !disabled.has(id));
  const row = (id: (typeof SUGGESTIONS)[number]) => (
    <SettingRow
      key={id}
      className="min-h-[52px]"
      title={suggestionLabel(id)}
      htmlFor={`suggestion-${id}`}
      control={
        <Switch
          id={`suggestion-${id}`}
          label={suggestionLabel(id)}
          checked={!disabled.has(id)}
          onCheckedChange={(on) => void apply(() => setSuggestion(id, on), reload)}
        />
      }
    />
  );
  return (
    <>
      <SettingsSection>
        <SettingRow
          title={
            <span className="inline-flex items-center gap-2">
              {t.title} <KeyCap size="sm">Tab</KeyCap>
            </span>
          }
          detail={
            <span className="inline-flex items-center gap-1">
              <KeyCap size="sm">Tab</KeyCap> {t.detail}
            </span>
          }
          htmlFor="suggestions"
          control={
            <Switch
              id="suggestions"
              label={t.title}
              checked={anyOn}
              onCheckedChange={(on) =>
                void applyInOrder(
                  SUGGESTIONS.map((id) => () => setSuggestion(id, on)),
                  reload,
                )
              }
            />
          }
        />
      </SettingsSection>
      <Disclosure label={uiCatalog.settings.advanced}>
        <SettingsSection title={t.oneByOne}>
          <div className={props.width === "full" ? "grid grid-cols-2 divide-x divide-filet" : "grid grid-cols-1"}>
            <div className="divide-y divide-filet">{SUGGESTIONS.slice(0, 5).map(row)}</div>
            <div className="divide-y divide-filet">{SUGGESTIONS.slice(5).map(row)}</div>
          </div>
        </SettingsSection>
      </Disclosure>
    </>
  );
}
