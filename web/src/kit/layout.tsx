// The light part of the page kit: headers, titles, links, progress, sections, rows and disclosure.
// No UI-library primitive here, so a page that needs only these stays small.
import { useState, type ReactNode } from "react";
import { ChevronDown, ChevronUp } from "lucide-react";

const cx = (...names: (string | false | null | undefined)[]) => names.filter(Boolean).join(" ");

export function PageHeader(props: { children: ReactNode; className?: string }) {
  return (
    <header
      className={cx("sticky top-0 z-10 mb-3 bg-white", props.className)}
      style={{
        marginLeft: "calc(var(--page-x) * -1)",
        marginRight: "calc(var(--page-x) * -1)",
        marginTop: "calc(var(--page-top) * -1)",
        paddingLeft: "var(--page-x)",
        paddingRight: "var(--page-x)",
        paddingTop: "var(--page-top)",
      }}
    >
      {props.children}
    </header>
  );
}

export function PageTitle(props: { children: ReactNode; className?: string }) {
  return (
    <h1 className={cx("font-titre text-[30px] font-bold tracking-[-0.03em]", props.className)}>{props.children}</h1>
  );
}

export function LinkButton(props: { children: ReactNode; onClick?: () => void; className?: string }) {
  return (
    <button
      type="button"
      onClick={props.onClick}
      className={cx("p-0 text-sm font-semibold text-bleu hover:underline", props.className)}
    >
      {props.children}
    </button>
  );
}

export function ProgressBar(props: { value: number; label: string; className?: string }) {
  const v = Number.isFinite(props.value) ? Math.min(1, Math.max(0, props.value)) : 0;
  const percent = Math.round(v * 100);
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      aria-label={props.label}
      className={cx("h-1 w-full overflow-hidden rounded-full bg-filet", props.className)}
    >
      <div className="h-full rounded-full bg-bleu transition-[width] duration-300" style={{ width: `${percent}%` }} />
    </div>
  );
}

export function SettingsSection(props: { title?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <section className={cx("mb-6", props.className)}>
      {props.title && (
        <h2 className="mb-2 text-xs uppercase tracking-[0.08em] text-gris-clair">{props.title}</h2>
      )}
      <div className="divide-y divide-filet rounded-xl border border-filet bg-white">{props.children}</div>
    </section>
  );
}

export function SettingRow(props: {
  title: ReactNode;
  detail?: ReactNode;
  control?: ReactNode;
  htmlFor?: string;
  className?: string;
}) {
  return (
    <div className={cx("flex min-h-14 items-center gap-4 px-4 py-2", props.className)}>
      <div className="flex-1">
        {props.htmlFor ? (
          <label htmlFor={props.htmlFor} className="text-sm font-medium text-encre">
            {props.title}
          </label>
        ) : (
          <div className="text-sm font-medium text-encre">{props.title}</div>
        )}
        {props.detail && <div className="text-[13px] text-gris">{props.detail}</div>}
      </div>
      {props.control}
    </div>
  );
}

export function Disclosure(props: { label: ReactNode; children: ReactNode; className?: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div className={props.className}>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="inline-flex items-center gap-1 text-[13px] font-medium text-gris"
      >
        {open ? <ChevronUp size={14} aria-hidden="true" /> : <ChevronDown size={14} aria-hidden="true" />}
        {props.label}
      </button>
      {open && <div className="mt-2">{props.children}</div>}
    </div>
  );
}
