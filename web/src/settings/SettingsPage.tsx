// The Settings page: every user setting, one tab at a time.
import { uiCatalog } from "../i18n";
import { BrandKey, PageHeader, PageTitle, TabBar } from "../kit";
import type { Tab } from "../main-window/rules";
import { AccountTab } from "./AccountTab";
import { AiTab } from "./AiTab";
import { GeneralTab } from "./GeneralTab";
import { ProfileForm } from "../connectors/ProfileForm";
import { ShortcutsTab } from "./ShortcutsTab";
import { SuggestionsTab } from "./SuggestionsTab";
import type { TabProps } from "./tabProps";
import { VoiceTab } from "./VoiceTab";

export const TABS: Tab[] = ["general", "context", "voice", "ai", "suggestions", "shortcuts", "account"];

export default function SettingsPage(
  props: TabProps & { tab: Tab; onTab: (tab: Tab) => void; onLesson?: (lesson: "write" | "dictate") => void },
) {
  const t = uiCatalog.settings;
  const tabs = TABS.map((value) => ({ value, label: t.tabs[value] }));
  const common = { settings: props.settings, reload: props.reload, width: props.width };
  return (
    <div>
      {/* Stuck at the scroll box's edge, not below its top padding: scrolled rows never show above it. */}
      <PageHeader className="top-[calc(var(--page-top)*-1)]!">
        <div className="mb-4 flex items-center gap-3">
          <BrandKey size={30} />
          <PageTitle>{t.title}</PageTitle>
        </div>
        <TabBar tabs={tabs} value={props.tab} onChange={props.onTab} label={t.title} panelId="settings-panel" />
      </PageHeader>
      <div id="settings-panel" role="tabpanel" aria-label={t.tabs[props.tab]} className="flex flex-col gap-6 pt-3" key={props.tab}>
        {props.tab === "general" && <GeneralTab {...common} />}
        {props.tab === "context" && <ProfileForm settings={props.settings} reload={props.reload} />}
        {props.tab === "voice" && <VoiceTab {...common} />}
        {props.tab === "ai" && <AiTab {...common} />}
        {props.tab === "suggestions" && <SuggestionsTab {...common} />}
        {props.tab === "shortcuts" && <ShortcutsTab {...common} onLesson={props.onLesson} />}
        {props.tab === "account" && <AccountTab {...common} />}
      </div>
    </div>
  );
}
