// The profile tab: who writes, for which company, with which sites and which register.
import { useRef, useState } from "react";
import { uiCatalog } from "../i18n";
import { SegmentedControl, setProfile, SettingRow, SettingsSection } from "../kit";
import type { Profile, Register, Settings } from "../records";
import { JobInput } from "./JobInput";
import { SiteStatus } from "./SiteStatus";
import { splitSites } from "./jobs";

const field = "h-9 w-[320px] max-w-full rounded-[10px] border border-input bg-white px-3 text-sm";

// The stored profile with one key changed, or null when nothing would change.
export function mergedProfile(last: Profile, key: keyof Profile, value: Profile[keyof Profile]): Profile | null {
  const next = { ...last, [key]: value } as Profile;
  return JSON.stringify(next) === JSON.stringify(last) ? null : next;
}

export function ProfileForm(props: { settings: Settings; reload: () => Promise<void> }) {
  const c = uiCatalog.settings.context;
  const stored = props.settings.profile;
  // Filled once: later reloads never overwrite what is being typed.
  const [text, setText] = useState(() => ({
    name: stored?.name ?? "",
    company: stored?.company ?? "",
    job: stored?.job ?? "",
    signature: stored?.signature ?? "",
    sites: (stored?.sites ?? []).join(", "),
  }));
  const [register, setRegister] = useState<Register>(stored?.register ?? "auto");
  const last = useRef<Profile>({
    job: stored?.job ?? "",
    signature: stored?.signature ?? "",
    sites: stored?.sites ?? [],
    name: stored?.name ?? "",
    company: stored?.company ?? "",
    register: stored?.register ?? "auto",
  });

  const save = (key: keyof Profile, value: Profile[keyof Profile]) => {
    const next = mergedProfile(last.current, key, value);
    if (!next) return;
    last.current = next;
    setProfile(next)
      .then(() => props.reload())
      .catch(() => undefined);
  };
  const textRow = (key: "name" | "company" | "signature", title: string, placeholder: string, detail?: string) => (
    <SettingRow
      title={title}
      detail={detail}
      htmlFor={`profile-${key}`}
      control={
        <input
          id={`profile-${key}`}
          className={field}
          placeholder={placeholder}
          value={text[key]}
          onChange={(e) => setText({ ...text, [key]: e.target.value })}
          onBlur={() => save(key, text[key].trim())}
        />
      }
    />
  );
  const hasSites = (stored?.sites ?? []).length > 0;
  return (
    <>
      <SettingsSection>
        {textRow("name", c.name, c.namePlaceholder, c.nameDetail)}
        {textRow("company", c.company, c.companyPlaceholder)}
        <SettingRow
          title={c.job}
          htmlFor="profile-job"
          control={
            <JobInput
              id="profile-job"
              value={text.job}
              placeholder={c.jobPlaceholder}
              onChange={(job) => setText((t) => ({ ...t, job }))}
              onCommit={(job) => save("job", job.trim())}
            />
          }
        />
        {textRow("signature", c.signature, c.signaturePlaceholder, c.signatureDetail)}
      </SettingsSection>
      <SettingsSection>
        <SettingRow
          title={c.site}
          detail={hasSites ? <SiteStatus /> : c.siteDetail}
          htmlFor="profile-sites"
          control={
            <input
              id="profile-sites"
              className={field}
              placeholder={c.sitePlaceholder}
              value={text.sites}
              onChange={(e) => setText({ ...text, sites: e.target.value })}
              onBlur={() => save("sites", splitSites(text.sites))}
              onKeyDown={(e) => {
                if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
                e.preventDefault();
                save("sites", splitSites(text.sites));
              }}
            />
          }
        />
      </SettingsSection>
      <SettingsSection>
        <SettingRow
          title={c.register}
          detail={c.registerDetail}
          control={
            <SegmentedControl<Register>
              label={c.register}
              value={register}
              options={(["tu", "vous", "auto"] as const).map((value) => ({ value, label: c.registers[value] }))}
              onChange={(choice) => {
                setRegister(choice);
                save("register", choice);
              }}
            />
          }
        />
      </SettingsSection>
    </>
  );
}
