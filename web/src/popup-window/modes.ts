// The rows of the bar's engine mode picker: local, cloud, automatic, each with why it may not be taken.
import { uiCatalog } from "../i18n";
import { cloudConfigured } from "../kit/predicates";
import type { EngineMode } from "../records";
import type { ModePicker } from "./barReducer";

export const MODES: EngineMode[] = ["local", "remote", "auto"];

export interface ModeRow {
  mode: EngineMode;
  title: string;
  detail: string;
  disabled: boolean;
}

export function modeRows(m: ModePicker): ModeRow[] {
  const t = uiCatalog.bar;
  const mode = t.mode;
  const local = m.machine && !m.machine.localAllowed
    ? { detail: mode.localBlocked(m.machine.ramGb), disabled: true }
    : m.machine && !m.machine.localInstalled
      ? { detail: uiCatalog.main.engineSettings.notInstalled, disabled: true }
      : { detail: mode.localDetail, disabled: false };
  const cloud = m.settings && cloudConfigured(m.settings);
  return [
    { mode: "local" as EngineMode, title: t.engine.local, ...local },
    { mode: "remote" as EngineMode, title: t.engine.remote, detail: cloud ? mode.cloudDetail : mode.cloudMissing, disabled: !cloud },
    { mode: "auto" as EngineMode, title: mode.auto, detail: mode.autoDetail, disabled: false },
  ];
}
