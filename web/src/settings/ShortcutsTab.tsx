// The shortcuts tab: read-only where the desktop manages them, else a recorder per shortcut.
import { useState } from "react";
import { uiCatalog } from "../i18n";
import {
  formatAccelerator,
  KeyButton,
  KeyCombo,
  openShortcutSettings,
  setDictationShortcut,
  setShortcut,
  SettingRow,
  SettingsSection,
  translateError,
} from "../kit";
import { ShortcutRecorder } from "../connectors";
import type { TabProps } from "./tabProps";

export function SystemShortcutsPanel(props: { openable: boolean }) {
  const t = uiCatalog.settings.shortcuts;
  const [error, setError] = useState<string | null>(null);
  const open = async () => {
    setError(null);
    try {
      await openShortcutSettings();
    } catch (err) {
      setError(translateError(err));
    }
  };
  return (
    <div className="rounded-xl bg-bleu-pale p-5">
      <div className="text-sm font-semibold text-encre">{t.gnomeTitle}</div>
      <div className="mt-1 text-[13px] text-gris">{t.gnomeDetail}</div>
      {props.openable && (
        <KeyButton className="mt-3" onClick={() => void open()}>
          {t.gnomeOpen}
        </KeyButton>
      )}
      <ol className="mt-4 flex flex-wrap items-center gap-2 text-[13px]">
        {t.gnomeSteps.map((step, i) => (
          <li key={i} className="flex items-center gap-2">
            {i > 0 && (
              <span aria-hidden="true" className="text-gris">
                ›
              </span>
            )}
            <span className="inline-flex items-center gap-2 rounded-lg bg-white px-2.5 py-1">
              <span className="flex h-5 w-5 items-center justify-center rounded-full bg-bleu text-[11px] font-semibold text-white">
                {i + 1}
              </span>
              {step}
            </span>
          </li>
        ))}
      </ol>
      {error && (
        <p role="alert" className="mt-3 text-[13px] text-destructive">
          {error}
        </p>
      )}
    </div>
  );
}

export function ShortcutsTab(props: TabProps & { onLesson?: (lesson: "write" | "dictate") => void }) {
  const { settings, reload } = props;
  const t = uiCatalog.settings.shortcuts;
  const w = uiCatalog.bar.welcome;
  const l = t.lessons;
  const system = settings.shortcutManagedBySystem;
  const control = (accelerator: string, save: (a: string) => Promise<unknown>) =>
    system ? (
      <KeyCombo keys={formatAccelerator(accelerator)} />
    ) : (
      <ShortcutRecorder shortcut={accelerator} onChange={() => void reload()} save={save} />
    );
  return (
    <>
      {system && <SystemShortcutsPanel openable={settings.shortcutSettingsOpenable} />}
      <SettingsSection>
        <SettingRow title={w.shortcutWrite} detail={t.mainDetail} control={control(settings.shortcut, setShortcut)} />
        <SettingRow title={w.shortcutDictate} control={control(settings.dictationShortcut, setDictationShortcut)} />
      </SettingsSection>
      {props.onLesson && (
        <nav aria-label={l.heading} className="flex flex-wrap gap-x-6 gap-y-2 px-1 text-sm">
          {(["write", "dictate"] as const).map((lesson) => (
            <button
              key={lesson}
              type="button"
              onClick={() => props.onLesson?.(lesson)}
              className="inline-flex items-center gap-1 font-medium text-bleu hover:underline"
            >
              {l[lesson]}
              <span aria-hidden="true">→</span>
            </button>
          ))}
        </nav>
      )}
    </>
  );
}
