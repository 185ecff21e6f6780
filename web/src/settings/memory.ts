// What the AI tab read last in this page. A tab opened again shows it at once, while the same
// commands read it anew and replace it: going back and forth between tabs never shows an empty
// machine section for a round trip.
import type { EngineStatus, MachineInfo, MachineReport, SkillInfo } from "../records";

export const aiMemory: {
  info: MachineInfo | null;
  engine: EngineStatus | null;
  skills: SkillInfo[] | null;
  // Each kept with the engine state it was read in: another state reads its own.
  report: { state: string; report: MachineReport } | null;
  size: { state: string; bytes: number | null } | null;
} = { info: null, engine: null, skills: null, report: null, size: null };

export function forgetAiMemory(): void {
  aiMemory.info = null;
  aiMemory.engine = null;
  aiMemory.skills = null;
  aiMemory.report = null;
  aiMemory.size = null;
}
