// The state of the company-site reading, with a way to read it again.
import { useEffect, useState } from "react";
import { listen } from "../bridge";
import { uiCatalog } from "../i18n";
import { CONTEXT_CHANGED, contextRefresh, contextStatus, formatDay, ignore, LinkButton } from "../kit";
import type { ContextStatus } from "../records";
import { useMounted, useOnce } from "../skills/once";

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
  const once = useOnce();
  const mounted = useMounted();
  useEffect(() => {
    const ask = () =>
      contextStatus()
        .then((s) => mounted.current && s && setStatus(s))
        .catch(() => undefined);
    // Asked once when shown (strict mode's second run included), then on each change.
    once("ask", [], ask);
    const off = listen(CONTEXT_CHANGED, () => void ask());
    return () => {
      void off.then((f) => f()).catch(() => undefined);
    };
  }, [once, mounted]);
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
