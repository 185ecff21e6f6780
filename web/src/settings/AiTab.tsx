// The AI tab: where the assistant thinks, per skill, and the local AI on this machine.
import { useEffect, useState } from "react";
import { RadioGroup, Tooltip } from "radix-ui";
import { uiCatalog } from "../i18n";
import { cloudConfigured, Disclosure, machineInfo, SegmentedControl, setEngineMode, setSkillMode, SettingRow, SettingsSection } from "../kit";
import { EngineDot } from "../connectors";
import type { EngineMode, EngineStatus, MachineInfo, Settings, SkillInfo } from "../records";
import { listSkills, skillPlaces, useEngineStatus } from "../skills";
import { apply } from "./apply";
import { MachineSection, useMachineReport } from "./MachineSection";
import { aiMemory } from "./memory";
import { localeNumber } from "./wording";
import type { TabProps } from "./tabProps";
import { useMounted, useOnce } from "../skills/once";

// Why a card cannot be chosen, or null.
export function disabledReason(mode: EngineMode, s: Settings, info: MachineInfo | null): string | null {
  const e = uiCatalog.main.engineSettings;
  if (mode === "local") {
    if (info && info.localAllowed === false)
      return e.localBlocked(uiCatalog.main.units.gb(localeNumber(info.ramGb)));
    if (s.localRemoved) return e.notInstalled;
  }
  if (mode === "remote" && !cloudConfigured(s)) return e.cloudOff;
  return null;
}

// `engine`: the local engine's status; in error the local card says so, and its dot is the
// unavailable one.
export function EnginePicker(props: {
  settings: Settings;
  reload: () => Promise<void>;
  info: MachineInfo | null;
  wide: boolean;
  engine?: EngineStatus | null;
}) {
  const e = uiCatalog.main.engineSettings;
  const m = uiCatalog.main.engine;
  const failed = props.engine?.state === "error";
  const cards: { mode: EngineMode; dot: React.ReactNode; title: string; detail: string; alarm?: boolean }[] = [
    { mode: "auto", dot: <EngineDot kind="auto" />, title: e.auto, detail: e.autoDetail },
    {
      mode: "local",
      dot: <EngineDot kind="local" engine={props.engine} />,
      title: m.localAi,
      detail: failed ? uiCatalog.settings.ai.localFailedShort : e.localDetail,
      alarm: failed,
    },
    { mode: "remote", dot: <EngineDot kind="remote" />, title: m.cloudAi, detail: uiCatalog.settings.ai.modeDetails.remote },
  ];
  return (
    <RadioGroup.Root
      aria-label={e.whereThinks}
      value={props.settings.engineMode}
      onValueChange={(v) => void apply(() => setEngineMode(v as EngineMode), props.reload)}
      className={props.wide ? "grid grid-cols-3 gap-3" : "grid grid-cols-1 gap-3"}
    >
      {cards.map((c) => {
        const reason = disabledReason(c.mode, props.settings, props.info);
        const item = (
          <RadioGroup.Item
            value={c.mode}
            disabled={reason !== null}
            className="flex h-full w-full flex-col items-start gap-1 rounded-xl border border-filet bg-white p-4 text-left disabled:opacity-60 data-[state=checked]:border-bleu data-[state=checked]:bg-bleu-pale"
          >
            <span className="flex items-center gap-2 text-sm font-semibold text-encre">
              {c.dot}
              {c.title}
            </span>
            <span className={`text-[13px] ${c.alarm && reason === null ? "text-destructive" : "text-gris"}`} data-testid={`engine-card-${c.mode}`}>
              {reason ?? c.detail}
            </span>
          </RadioGroup.Item>
        );
        return reason === null ? (
          <div key={c.mode}>{item}</div>
        ) : (
          <Tooltip.Root key={c.mode}>
            <Tooltip.Trigger asChild>
              <div>{item}</div>
            </Tooltip.Trigger>
            <Tooltip.Portal>
              <Tooltip.Content className="z-50 rounded-md bg-encre px-2 py-1 text-xs text-white" sideOffset={4}>
                {reason}
              </Tooltip.Content>
            </Tooltip.Portal>
          </Tooltip.Root>
        );
      })}
    </RadioGroup.Root>
  );
}

// The skills of the machine report, then dictation.
export const SKILL_ORDER: string[] = [...skillPlaces.filter((place) => place.machineReport).map((place) => place.id), "dictee"];

export function SkillModes(props: { settings: Settings; reload: () => Promise<void> }) {
  const a = uiCatalog.settings.ai;
  const [skills, setSkills] = useState<SkillInfo[]>(aiMemory.skills ?? []);
  const once = useOnce();
  const mounted = useMounted();
  useEffect(() => {
    once("list", [], () =>
      listSkills()
        .then((list) => {
          if (!Array.isArray(list)) return;
          aiMemory.skills = list;
          if (mounted.current) setSkills(list);
        })
        .catch(() => undefined),
    );
  }, [once, mounted]);
  const title = (id: string) => (id === "dictee" ? a.dictation : (skills.find((s) => s.id === id)?.title ?? id));
  const details: Record<EngineMode, string> = {
    auto: "",
    local: a.modeDetails.local,
    remote: uiCatalog.main.engineSettings.cloudDetail,
  };
  return (
    <div>
      <SettingsSection title={a.perSkill} className="mb-2">
        {SKILL_ORDER.map((id) => {
          const mode: EngineMode = props.settings.skillModes?.[id] ?? "auto";
          return (
            <SettingRow
              key={id}
              title={title(id)}
              detail={details[mode] || undefined}
              control={
                <SegmentedControl<EngineMode>
                  label={title(id)}
                  value={mode}
                  options={(["auto", "local", "remote"] as const).map((value) => ({ value, label: a.modes[value] }))}
                  onChange={(choice) => void apply(() => setSkillMode(id, choice), props.reload)}
                />
              }
            />
          );
        })}
      </SettingsSection>
      <p className="text-[13px] text-gris">{a.perSkillHint}</p>
    </div>
  );
}

// The advanced section's content, made when it opens: the report is asked for at once, beside
// the machine information, not once the machine section has it.
function Advanced(props: TabProps & { info: MachineInfo | null; engine: ReturnType<typeof useEngineStatus> }) {
  const { settings, reload, info, engine } = props;
  const measure = useMachineReport(engine.status?.state ?? null);
  return (
    <div className="flex flex-col gap-6">
      <SkillModes settings={settings} reload={reload} />
      {info && <MachineSection settings={settings} reload={reload} info={info} engine={engine} measure={measure} />}
    </div>
  );
}

export function AiTab(props: TabProps) {
  const { settings, reload } = props;
  const [info, setInfo] = useState<MachineInfo | null>(aiMemory.info);
  const engine = useEngineStatus(aiMemory.engine);
  useEffect(() => {
    aiMemory.engine = engine.status;
  }, [engine.status]);
  const once = useOnce();
  const mounted = useMounted();
  useEffect(() => {
    once("info", [], () =>
      machineInfo()
        .then((i) => {
          if (!i) return;
          aiMemory.info = i;
          if (mounted.current) setInfo(i);
        })
        .catch(() => undefined),
    );
  }, [once, mounted]);
  return (
    <>
      <SettingsSection title={uiCatalog.settings.ai.where} className="[&>div]:border-0 [&>div]:bg-transparent">
        <EnginePicker settings={settings} reload={reload} info={info} wide={props.width !== "mini"} engine={engine.status} />
      </SettingsSection>
      <Disclosure label={uiCatalog.settings.advanced}>
        <Advanced {...props} info={info} engine={engine} />
      </Disclosure>
    </>
  );
}
