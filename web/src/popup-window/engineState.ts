// What the bar says of the local engine while it is not ready: loading only while it is on its
// way (starting, downloading); an engine in error (also one waiting out its restart budget) is
// unavailable, never loading.
import { uiCatalog } from "../i18n";
import type { EngineStatus, Placement } from "../records";

export function localLoading(placement: Pick<Placement, "kind"> | null, status: EngineStatus | null): boolean {
  return placement?.kind === "local" && status !== null && status.state !== "ready" && status.state !== "error";
}

// The badge's label for the local kind; undefined: the engine's plain name.
export function localBadgeLabel(placement: Pick<Placement, "waiting"> | null, status: EngineStatus | null): string | undefined {
  const w = uiCatalog.bar.engineWaiting;
  if (status?.state === "ready") return undefined;
  if (status?.state === "error") return w.failed;
  if (status?.state === "downloading") return w.download(Math.floor((status.downloaded * 100) / Math.max(status.total, 1)));
  return placement?.waiting || status ? w.loading : undefined;
}
