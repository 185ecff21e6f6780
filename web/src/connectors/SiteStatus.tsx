// The state of the company-site reading, with a way to read it again.
import { useEffect, useState } from "react";
import { listen } from "../bridge";
import { uiCatalog } from "../i18n";
import { contextRefresh, contextStatus, formatDay, ignore, LinkButton } from "../kit";
import type { ContextStatus } from "../records";

export const CONTEXT_CHANGED = "context-changed";

export function siteStatusText(status: Pick<ContextStatus, "state"> & Partial<ContextStatus> | null): string {
  const c = uiCatalog.settings.context;
  switch (status?.state) {
    case "ready":
      return c.knownRead(formatDay((status.readAtMs ?? 0) / 1000), status.pages ?? 0);
    case "reading":
      return c.knownReading;
    case "error":
      return c.knownError;
    default:
      return c.knownNever;
  }
}

export function SiteStatus() {
  const [status, setStatus] = useState<ContextStatus | null>(null);
  useEffect(() => {
    let alive = true;
    const ask = () =>
      contextStatus()
        .then((s) => alive && s && setStatus(s))
        .catch(() => undefined);
    void ask();
    const off = listen(CONTEXT_CHANGED, () => void ask());
    return () => {
      alive = false;
      void off.then((f) => f()).catch(() => undefined);
    };
  }, []);
  const text = siteStatusText(status);
  return (
    <span data-testid="site-status">
      <span className={status?.state === "error" ? "text-ambre" : undefined}>{text}</span>
      {status?.state !== "reading" && (
        <>
          {" · "}
          <LinkButton className="text-[13px]" onClick={() => ignore(contextRefresh())}>
            {uiCatalog.settings.context.refresh}
          </LinkButton>
        </>
      )}
    </span>
  );
}
