// The captured files as chips (thumbnail or glyph, name, detail), and the chip of an origin.
import { FileText, Mic } from "lucide-react";
import { uiCatalog, uiLocale } from "../i18n";
import type { Entry, EntryFile, Placement } from "../records";

const JPEG_DATA = "data:image/jpeg;base64,";
const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

// Only the core's own small JPEG is drawn: any other value (another scheme, another type, text
// that is not Base64) gets the glyph, so a file record can never make the page load anything.
export function thumbnailSource(file: EntryFile): string | null {
  if (file.kind !== "image" || file.error) return null;
  const t = file.thumbnail;
  if (typeof t !== "string" || !t.startsWith(JPEG_DATA)) return null;
  const data = t.slice(JPEG_DATA.length);
  return data.length % 4 === 0 && BASE64.test(data) ? t : null;
}

function FileMark({ file }: { file: EntryFile }) {
  const src = thumbnailSource(file);
  if (src) return <img src={src} alt="" className="size-4 shrink-0 rounded-sm object-cover" data-testid="file-thumbnail" />;
  if (file.kind === "audio") return <Mic size={12} aria-hidden="true" data-testid="file-glyph-audio" />;
  return <FileText size={12} aria-hidden="true" data-testid="file-glyph-document" />;
}

export function EntryChips({ entry, placement }: { entry: Entry; placement: Placement | null }) {
  const e = uiCatalog.panels.entry;
  const most = entry.files.reduce((best, f, i) => (f.words > entry.files[best].words ? i : best), 0);
  const failed = entry.files.filter((f) => f.error);
  return (
    <div className="flex flex-col gap-1" data-testid="entry-chips">
      <ul className="flex flex-wrap gap-1.5">
        {entry.files.map((f, i) => {
          const detail = f.error
            ? f.error
            : f.kind === "audio"
              ? uiCatalog.panels.minutes(Math.max(1, Math.round((f.seconds ?? 0) / 60)))
              : f.kind === "scan"
                ? e.scannedPages(f.pages ?? 0)
                : f.kind === "image"
                  ? e.image
                  : e.words(f.words.toLocaleString(uiLocale()), f.words);
          return (
            <li
              key={i}
              title={f.error ? (f.errorDetail ?? undefined) : undefined}
              className={`flex items-center gap-1.5 rounded-md border px-2 py-1 text-xs ${f.error ? "border-destructive/40 text-destructive" : "border-filet text-encre"}`}
            >
              <FileMark file={f} />
              <span className="max-w-40 truncate">{f.name}</span>
              <span className="text-gris">
                {detail}
                {placement?.parts && i === most ? ` · ${e.parts(placement.parts)}` : ""}
              </span>
            </li>
          );
        })}
      </ul>
      {failed.length > 0 && (
        <p className="text-xs text-destructive">{failed.map((f) => e.error(f.name, f.errorDetail ?? "")).join(" ")}</p>
      )}
    </div>
  );
}

// The mail program's mark: a blue tile with a white ring, beside the message it was summoned on.
function OutlookMark() {
  return (
    <svg viewBox="0 0 16 16" width={14} height={14} aria-hidden="true" data-testid="origin-mark-outlook">
      <rect x="0.5" y="0.5" width="15" height="15" rx="3.5" fill="#0f6cbd" />
      <ellipse cx="8" cy="8" rx="3.6" ry="4.2" fill="none" stroke="#ffffff" strokeWidth="2" />
    </svg>
  );
}

export function OriginChip({ origin }: { origin: { kind: string; label: string; detail: string } }) {
  return (
    <span className="inline-flex items-center gap-1.5 self-start rounded-md border border-filet px-2 py-1 text-xs" data-testid="origin-chip">
      {origin.kind === "outlook" ? <OutlookMark /> : <FileText size={12} aria-hidden="true" data-testid="origin-mark-document" />}
      {origin.label}
      <span className="text-gris">{origin.detail}</span>
    </span>
  );
}
