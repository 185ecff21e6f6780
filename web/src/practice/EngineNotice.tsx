// The write lesson's word on the local AI, when it is not ready to correct the sentence.
import { useEffect, useState } from "react";
import { uiCatalog } from "../i18n";
import { enginePlacement, Illustration, KeyButton, ProgressBar } from "../kit";
import type { EngineStatus, Settings } from "../records";
import { useEngineStatus } from "../skills";
import { downloadPercent, gbText, gigabytes } from "../settings/wording";
import { useMounted, useOnce } from "../skills/once";

// What the notice shows for an engine state and the cloud answer; null hides it.
export function noticeKind(status: EngineStatus | null, cloud: boolean | null): EngineStatus["state"] | null {
  if (!status || cloud === null) return null;
  if (status.state === "ready" || status.state === "starting") return null;
  if (status.state === "missing" && cloud) return null;
  return status.state;
}

export function EngineNotice(props: { settings: Settings }) {
  const e = uiCatalog.main.engine;
  const { status, prepare } = useEngineStatus();
  const [cloud, setCloud] = useState<boolean | null>(null);
  const once = useOnce();
  const mounted = useMounted();
  useEffect(() => {
    // Once per settings read (strict mode's second run of the same one sends nothing).
    once("placement", [props.settings], () =>
      enginePlacement(null, null, false)
        .then((p) => mounted.current && setCloud(p?.kind === "remote"))
        .catch(() => undefined),
    );
  }, [once, mounted, props.settings]);
  const kind = noticeKind(status, cloud);
  if (!kind || !status) return null;
  const run = () => void prepare().catch(() => undefined);
  let title: React.ReactNode = null;
  let body: React.ReactNode = null;
  let action: React.ReactNode = null;
  if (status.state === "missing") {
    title = e.needsTitle;
    body = e.needsDetail(gbText(status.total));
    action = <KeyButton onClick={run}>{e.download}</KeyButton>;
  } else if (status.state === "downloading") {
    const percent = downloadPercent(status.downloaded, status.total);
    title = e.preparing(uiCatalog.main.units.percent(percent));
    body = cloud ? e.cloudMeanwhile : e.progress(gigabytes(status.downloaded), gbText(status.total));
    action = <ProgressBar className="w-56" value={percent / 100} label={e.downloadLabel} />;
  } else if (status.state === "error") {
    body = <span className="text-destructive">{status.message}</span>;
    action = (
      <KeyButton variant="white" onClick={run}>
        {e.retry}
      </KeyButton>
    );
  }
  return (
    <div className="flex items-center gap-4 rounded-2xl bg-alterne p-5" data-testid="engine-notice">
      <Illustration name="sablier" size={28} />
      <div className="min-w-0 flex-1">
        {title && <div className="text-sm font-semibold text-encre">{title}</div>}
        <div className="text-[13px] text-gris">{body}</div>
      </div>
      {action}
    </div>
  );
}
