// The toast that greets a freshly signed-in account.
import { useEffect } from "react";
import { Check } from "lucide-react";
import { uiCatalog } from "../i18n";

export const READY_TOAST_MS = 6000;

export function AccountReadyToast(props: { email: string; onDone: () => void }) {
  const { onDone } = props;
  useEffect(() => {
    const timer = setTimeout(onDone, READY_TOAST_MS);
    return () => clearTimeout(timer);
  }, [onDone]);
  const t = uiCatalog.main.window;
  return (
    <div
      role="status"
      className="anim-entree fixed bottom-8 right-8 z-30 flex w-[380px] max-w-[calc(100vw-4rem)] items-center gap-3 rounded-2xl border border-filet bg-white p-4 shadow-lg"
    >
      <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-vert text-white">
        <Check size={16} aria-hidden="true" />
      </span>
      <span className="min-w-0">
        <span className="block text-sm font-semibold text-encre">{t.accountReady}</span>
        <ReadyDetail email={props.email} detail={t.accountReadyDetail(props.email)} />
      </span>
    </div>
  );
}

// A long address gives way: the way to the account tab after it is always read in full.
function ReadyDetail(props: { email: string; detail: string }) {
  const at = props.detail.indexOf(props.email);
  if (at < 0) return <span className="block text-[13px] text-gris">{props.detail}</span>;
  const before = props.detail.slice(0, at);
  const after = props.detail.slice(at + props.email.length);
  return (
    <span className="flex min-w-0 text-[13px] text-gris">
      {before && <span className="shrink-0 whitespace-pre">{before}</span>}
      <span className="min-w-0 truncate" data-testid="ready-email">
        {props.email}
      </span>
      {after && <span className="shrink-0 whitespace-pre">{after}</span>}
    </span>
  );
}
