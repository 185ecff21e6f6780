// The local AI on this machine: model, memory, download, removal, and the machine measurement.
import { useCallback, useEffect, useRef, useState } from "react";
import { ChevronDown, ChevronUp, RefreshCw } from "lucide-react";
import { listen, type UnlistenFn } from "../bridge";
import { uiCatalog } from "../i18n";
import {
  cloudUsable,
  Dialog,
  KeyButton,
  localAiSize,
  machineReport,
  MACHINE_MEASURE,
  ProgressBar,
  remeasureMachine,
  removeLocalAi,
  restoreLocalAi,
  SettingRow,
  SettingsSection,
} from "../kit";
import type { EngineStatus, MachineInfo, MachineMeasure as Progress, MachineReport, PlacementEstimate, Settings } from "../records";
import {
  approxDuration,
  downloadPercent,
  gbText,
  placementWording,
  relativeAge,
  reportNumber,
  speedLabel,
  whyText,
} from "./wording";
import { useMounted, useOnce } from "../skills/once";
import { aiMemory } from "./memory";

interface Engine {
  status: EngineStatus | null;
  prepare: () => void | Promise<unknown>;
}

const red = (text: string) => <span className="text-destructive">{text}</span>;

function EngineState(props: { engine: Engine }) {
  const e = uiCatalog.main.engineSettings;
  const s = props.engine.status;
  const prepare = () => void Promise.resolve(props.engine.prepare()).catch(() => undefined);
  if (!s) return null;
  switch (s.state) {
    case "ready":
      return <span className="text-sm font-semibold text-vert">{e.modelReady}</span>;
    case "starting":
      return <span className="text-sm text-gris">{e.modelStarting}</span>;
    case "downloading": {
      const percent = downloadPercent(s.downloaded, s.total);
      return (
        <span className="flex items-center gap-2 text-sm text-encre">
          {uiCatalog.main.units.percent(percent)}
          <ProgressBar className="w-24" value={percent / 100} label={uiCatalog.main.engine.downloadLabel} />
        </span>
      );
    }
    case "missing":
      return (
        <KeyButton variant="white" onClick={prepare}>
          {uiCatalog.main.engine.installSize(gbText(s.total))}
        </KeyButton>
      );
    case "error":
      return (
        <KeyButton variant="white" onClick={prepare}>
          {uiCatalog.main.engine.retry}
        </KeyButton>
      );
    default:
      return null;
  }
}

function Estimate(props: { estimate: PlacementEstimate; failed: boolean }) {
  const pc = uiCatalog.settings.ai.pc;
  const x = props.estimate;
  const duration = x.localSeconds != null ? approxDuration(x.localSeconds) : null;
  if (x.kind === "local")
    return (
      <>
        <span className="block text-encre">{pc.here}</span>
        <span className="block text-gris">{[duration, x.forced ? pc.chosen : null].filter(Boolean).join(" · ")}</span>
      </>
    );
  if (x.kind === "remote")
    return (
      <>
        <span className="block text-encre">{pc.cloud}</span>
        <span className="block text-gris">
          {[whyText(x.why, props.failed), duration ? pc.hereTime(duration) : null].filter(Boolean).join(" · ")}
        </span>
      </>
    );
  return <span className="text-gris">{pc.unavailable}</span>;
}

function Details(props: { report: MachineReport; now: number; failed: boolean }) {
  const pc = uiCatalog.settings.ai.pc;
  const r = props.report;
  const skills = uiCatalog.catalog as Partial<Record<string, { title?: string }>>;
  const figures: [string, string, string][] = [
    [pc.read, r.readTokensPerSecond != null ? pc.tokensPerSecond(reportNumber(r.readTokensPerSecond)) : pc.notYet, pc.readHint],
    [pc.write, r.writeTokensPerSecond != null ? pc.tokensPerSecond(reportNumber(r.writeTokensPerSecond)) : pc.notYet, pc.writeHint],
    [pc.load, r.loadSeconds != null ? pc.seconds(reportNumber(r.loadSeconds)) : pc.notYet, pc.atOpening],
    [pc.measures, pc.measured(r.samples, r.minSamples), r.measuredAtMs != null ? relativeAge(r.measuredAtMs, props.now) : pc.notYet],
  ];
  return (
    <div id="machine-details" className="rounded-xl bg-alterne p-4">
      <dl className="grid grid-cols-2 gap-3 sm:grid-cols-4">
        {figures.map(([label, value, hint]) => (
          <div key={label}>
            <dt className="text-xs text-gris">{label}</dt>
            <dd className="text-sm font-semibold text-encre">{value}</dd>
            <dd className="text-xs text-gris">{hint}</dd>
          </div>
        ))}
      </dl>
      <table className="mt-4 w-full text-left text-[13px]">
        <thead>
          <tr className="text-xs text-gris">
            <th className="py-1 font-medium">{pc.skill}</th>
            <th className="py-1 text-right font-medium">{pc.quality}</th>
            <th className="py-1 pl-4 font-medium">{pc.phrase}</th>
            <th className="py-1 font-medium">{pc.page}</th>
          </tr>
        </thead>
        <tbody>
          {r.skills.map((s) => (
            <tr key={s.id} className="border-t border-filet align-top">
              <td className="py-1.5 text-encre">{skills[s.id]?.title ?? s.title}</td>
              <td className={s.localScore != null && s.localScore >= 80 ? "py-1.5 text-right text-vert" : "py-1.5 text-right text-gris"}>
                {s.localScore ?? "—"}
              </td>
              <td className="py-1.5 pl-4">
                <Estimate estimate={s.phrase} failed={props.failed} />
              </td>
              <td className="py-1.5">
                <Estimate estimate={s.page} failed={props.failed} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <p className="mt-3 text-xs text-gris">{pc.footnote}</p>
    </div>
  );
}

// The engine states in which the machine measurement shows.
export const measuredStates = (state: string | null) => state === "ready" || state === "starting" || state === "error";

export interface ReportState {
  report: MachineReport | null;
  setReport: (report: MachineReport) => void;
}

// The machine report, read again on every engine state in which the measurement shows, and
// forgotten in the others. Read by the advanced section as soon as it opens, beside the machine
// information rather than after it.
export function useMachineReport(engineState: string | null): ReportState {
  const remembered = aiMemory.report && aiMemory.report.state === engineState ? aiMemory.report.report : null;
  const [report, setShown] = useState<MachineReport | null>(remembered);
  const setReport = useCallback(
    (r: MachineReport) => {
      if (engineState) aiMemory.report = { state: engineState, report: r };
      setShown(r);
    },
    [engineState],
  );
  const mounted = useMounted();
  const once = useOnce();
  useEffect(() => {
    if (!measuredStates(engineState)) {
      setShown(null);
      return;
    }
    // Once per engine state (strict mode's second run of the same state sends nothing).
    once("report", [engineState], () =>
      machineReport()
        .then((r) => mounted.current && r && setReport(r))
        .catch(() => undefined),
    );
  }, [once, mounted, engineState, setReport]);
  return { report, setReport };
}

// `stalled`: the local engine is in error, so a measurement still to be made cannot progress.
export function MachineMeasure(props: { reload: () => Promise<void>; stalled?: boolean } & ReportState) {
  const pc = uiCatalog.settings.ai.pc;
  const { report, setReport } = props;
  const [progress, setProgress] = useState<Progress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const alive = useRef(true);
  const off = useRef<Promise<UnlistenFn> | null>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      const o = off.current;
      off.current = null;
      if (o) void o.then((f) => f()).catch(() => undefined);
    };
  }, []);

  const remeasure = async () => {
    if (!report) return;
    setError(null);
    setProgress({ done: 0, total: report.minSamples });
    const subscription = listen<Progress>(MACHINE_MEASURE, (e) => {
      if (alive.current) setProgress({ done: e.payload.done, total: e.payload.total });
    });
    off.current = subscription;
    try {
      const reply = await remeasureMachine();
      if (alive.current) {
        setReport(reply);
        void props.reload();
      }
    } catch (err) {
      if (alive.current) setError(err instanceof Error ? err.message : String(err));
    } finally {
      if (off.current === subscription) off.current = null;
      void subscription.then((f) => f()).catch(() => undefined);
      if (alive.current) setProgress(null);
    }
  };

  if (!report) return null;
  const calibrating = report.samples < report.minSamples;
  const corriger = report.skills.find((s) => s.id === "corriger");
  const headline = calibrating
    ? pc.calibrating
    : report.fast
      ? corriger?.page.kind === "local"
        ? pc.fastLong
        : pc.fast
      : pc.slow;
  const dot = calibrating ? "bg-gris-clair" : report.fast ? "bg-vert" : "bg-ambre";
  let detail: React.ReactNode;
  if (error) detail = red(error);
  else if (progress)
    detail = (
      <span className="flex items-center gap-2">
        {pc.measuring(progress.done, progress.total)}
        <ProgressBar className="w-24" value={progress.done / Math.max(progress.total, 1)} label={pc.remeasure} />
      </span>
    );
  else if (calibrating)
    detail = (
      <span className="flex items-center gap-2">
        {pc.calibratingDetail(report.samples, report.minSamples)}
        <ProgressBar className="w-16" value={report.samples / Math.max(report.minSamples, 1)} label={pc.calibrating} />
      </span>
    );
  else detail = corriger ? placementWording(corriger.phrase, corriger.page, props.stalled) : null;
  const hint = progress
    ? pc.measuringDetail
    : report.remeasureSeconds != null
      ? pc.remeasureHint(approxDuration(report.remeasureSeconds))
      : pc.remeasureHintUnknown;
  const measureRow = !(calibrating && props.stalled && !progress && !error);
  return (
    <>
      {measureRow && (
        <SettingRow
          title={
            <span className="inline-flex items-center gap-2" data-testid="machine-headline">
              <span className={`inline-block h-2 w-2 rounded-full ${dot}`} aria-hidden="true" />
              {headline}
            </span>
          }
          detail={<span data-testid="machine-detail">{detail}</span>}
          control={
            <div className="flex flex-col items-end gap-1">
              <KeyButton variant="white" disabled={progress !== null} onClick={() => void remeasure()} icon={<RefreshCw size={14} aria-hidden="true" />}>
                {pc.remeasure}
              </KeyButton>
              <span className="max-w-[260px] text-right text-xs text-gris">{hint}</span>
            </div>
          }
        />
      )}
      <SettingRow
        title={pc.details}
        detail={pc.detailsDetail}
        control={
          <button
            type="button"
            aria-expanded={open}
            aria-controls="machine-details"
            onClick={() => setOpen(!open)}
            className="inline-flex items-center gap-1 text-sm font-semibold text-bleu"
          >
            {open ? pc.hide : pc.show}
            {open ? <ChevronUp size={14} aria-hidden="true" /> : <ChevronDown size={14} aria-hidden="true" />}
          </button>
        }
      />
      {open && (
        <div className="p-3">
          <Details report={report} now={Date.now()} failed={!!props.stalled} />
        </div>
      )}
    </>
  );
}

export function MachineSection(props: {
  settings: Settings;
  reload: () => Promise<void>;
  info: MachineInfo;
  engine: Engine;
  measure: ReportState;
}) {
  const e = uiCatalog.main.engineSettings;
  const { settings, info } = props;
  const state = props.engine.status?.state ?? null;
  const [size, setSize] = useState<number | null>(aiMemory.size && aiMemory.size.state === state ? aiMemory.size.bytes : null);
  const [error, setError] = useState<string | null>(null);
  const [removing, setRemoving] = useState(false);

  const once = useOnce();
  const mounted = useMounted();
  useEffect(() => {
    once("size", [state], () => {
      if (state === "downloading") return;
      localAiSize()
        .then((bytes) => {
          const shown = typeof bytes === "number" && bytes > 0 ? bytes : null;
          if (state) aiMemory.size = { state, bytes: shown };
          if (mounted.current) setSize(shown);
        })
        .catch(() => undefined);
    });
  }, [once, mounted, state]);

  const act = async (call: () => Promise<unknown>) => {
    try {
      await call();
      setError(null);
      await props.reload();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    }
  };
  const memory = uiCatalog.main.units.gb(Math.round(info.ramGb));

  if (settings.localRemoved) {
    return (
      <SettingsSection title={uiCatalog.settings.ai.pc.title}>
        <SettingRow
          title={<span className="text-gris">{info.localModel}</span>}
          detail={error ? red(error) : e.removedDetail}
          control={
            <span className="flex items-center gap-3">
              <span className="text-sm text-gris">{e.notInstalled}</span>
              <KeyButton variant="white" onClick={() => void act(restoreLocalAi)}>
                {e.reinstall}
              </KeyButton>
            </span>
          }
        />
      </SettingsSection>
    );
  }
  const sizeText = size !== null ? gbText(size) : null;
  const memoryLine = [e.memory(memory), info.localSpeed != null ? speedLabel(info.localSpeed) : null].filter(Boolean).join(" · ");
  const status = props.engine.status;
  return (
    <SettingsSection title={uiCatalog.settings.ai.pc.title}>
      <SettingRow
        title={<span data-testid="model-row">{e.model(info.localModel, sizeText)}</span>}
        detail={
          status?.state === "error" ? (
            <span className="flex flex-col">
              <span>{memoryLine}</span>
              <span className="text-destructive" data-testid="engine-failure">
                {uiCatalog.settings.ai.localFailed(status.message)}
              </span>
            </span>
          ) : (
            memoryLine
          )
        }
        control={<EngineState engine={props.engine} />}
      />
      {measuredStates(state) && <MachineMeasure reload={props.reload} stalled={state === "error"} {...props.measure} />}
      {sizeText !== null && state !== "downloading" && cloudUsable(settings) && (
        <SettingRow
          title={e.remove}
          detail={error ? red(error) : e.removeDetail(sizeText)}
          control={
            <KeyButton variant="white" onClick={() => setRemoving(true)}>
              {e.removeButton}
            </KeyButton>
          }
        />
      )}
      <Dialog open={removing} onOpenChange={setRemoving} title={e.removeTitle} description={sizeText ? e.removeConfirm(sizeText) : ""} closeLabel={e.removeKeep}>
        <div className="mt-6 flex items-center justify-end gap-4">
          <button
            type="button"
            className="text-sm font-semibold text-destructive"
            onClick={() => {
              setRemoving(false);
              void act(removeLocalAi);
            }}
          >
            {e.removeButton}
          </button>
          <KeyButton onClick={() => setRemoving(false)}>{e.removeKeep}</KeyButton>
        </div>
      </Dialog>
    </SettingsSection>
  );
}
