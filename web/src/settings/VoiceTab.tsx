// The dictation tab: the microphone with its live test, the way of dictating, the silence rule.
import { useEffect, useRef, useState } from "react";
import { uiCatalog } from "../i18n";
import {
  Disclosure,
  formatAccelerator,
  KeyButton,
  KeySelect,
  listMicrophones,
  SegmentedControl,
  setDictationHold,
  setDictationSilence,
  setMicrophone,
  SettingRow,
  SettingsSection,
} from "../kit";
import type { DictationSilence, Microphone, Settings } from "../records";
import { LevelMeter } from "../skills";
import { apply } from "./apply";
import type { TabProps } from "./tabProps";
import { useMicTest } from "./useMicTest";
import { useOnce } from "../skills/once";

export const MIC_TEST_MS = 60_000;
const AUTO = "__auto";

export function MicrophoneRow(props: { settings: Settings; reload: () => Promise<void> }) {
  const m = uiCatalog.main.microphone;
  const [mics, setMics] = useState<Microphone[]>([]);
  const test = useMicTest(MIC_TEST_MS);
  const refresh = () => {
    listMicrophones()
      .then((list) => setMics(Array.isArray(list) ? list : []))
      .catch(() => undefined);
  };
  const once = useOnce();
  useEffect(() => {
    once("list", [], refresh);
  }, [once]);

  // A new stored microphone while testing, or while the test starts: the test moves to it.
  const stored = props.settings.microphone ?? null;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (test.active()) void test.start(stored);
  }, [stored]);

  // A test that cannot start is a failure (red); a reading's advice is a warning (amber).
  const problem = test.reading?.problem ?? null;
  const detail = test.error ? (
    <span className="text-destructive">{test.error}</span>
  ) : problem ? (
    <span className="text-ambre">{problem}</span>
  ) : test.testing ? (
    m.testing
  ) : (
    m.testHint
  );
  return (
    <SettingRow
      title={m.label}
      detail={detail}
      htmlFor="microphone"
      control={
        <div className="flex items-center gap-3">
          {test.testing && <LevelMeter levels={test.levels} active={test.reading?.open ?? false} />}
          <KeySelect
            id="microphone"
            label={m.label}
            value={stored ?? AUTO}
            separator={1}
            onOpenChange={(open) => open && refresh()}
            options={[
              { value: AUTO, label: mics.length ? m.autoWith(mics[0].name) : m.auto },
              ...mics.map((x) => ({ value: x.id, label: x.name })),
            ]}
            onChange={(v) => void apply(() => setMicrophone(v === AUTO ? null : v), props.reload)}
          />
          <KeyButton variant="white" onClick={() => (test.testing ? test.stop() : void test.start(stored))}>
            {test.testing ? m.stop : m.start}
          </KeyButton>
        </div>
      }
    />
  );
}

export function VoiceTab(props: TabProps) {
  const { settings, reload } = props;
  const v = uiCatalog.settings.voice;
  const keys = formatAccelerator(settings.dictationShortcut);
  const way = settings.dictationHold ? "hold" : "press";
  const silence: DictationSilence = settings.dictationSilence ?? "medium";
  return (
    <>
      <SettingsSection>
        <MicrophoneRow settings={settings} reload={reload} />
        <SettingRow
          title={v.hold}
          detail={settings.dictationHold ? v.holdOn(keys) : v.holdOff(keys)}
          control={
            <SegmentedControl<"press" | "hold">
              label={v.hold}
              value={way}
              options={(["press", "hold"] as const).map((value) => ({ value, label: v.holds[value] }))}
              onChange={(choice) => void apply(() => setDictationHold(choice === "hold"), reload)}
            />
          }
        />
      </SettingsSection>
      {!settings.dictationHold && (
        <Disclosure label={uiCatalog.settings.advanced}>
          <SettingsSection>
            <SettingRow
              title={v.silence}
              detail={silence === "never" ? v.silenceNever : v.silenceOn}
              control={
                <SegmentedControl<DictationSilence>
                  label={v.silence}
                  value={silence}
                  options={(["never", "short", "medium", "long"] as const).map((value) => ({ value, label: v.silences[value] }))}
                  onChange={(choice) => void apply(() => setDictationSilence(choice), reload)}
                />
              }
            />
          </SettingsSection>
        </Disclosure>
      )}
    </>
  );
}
