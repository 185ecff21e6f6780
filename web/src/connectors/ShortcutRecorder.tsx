// Records a new accelerator from the next key press of the window.
import { useEffect, useState } from "react";
import { uiCatalog } from "../i18n";
import { acceleratorFromKeyEvent, formatAccelerator } from "../kit/accelerators";
import { setShortcut } from "../kit/commands";
import { KeyButton, KeyCombo } from "../kit/keys";

export function ShortcutRecorder(props: {
  shortcut: string;
  onChange: () => void;
  save?: (accelerator: string) => Promise<unknown>;
}) {
  const [recording, setRecording] = useState(false);
  const [error, setError] = useState("");
  const save = props.save ?? setShortcut;
  useEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape" && !e.ctrlKey && !e.altKey && !e.shiftKey) {
        setRecording(false);
        return;
      }
      const accelerator = acceleratorFromKeyEvent(e);
      if (!accelerator) return;
      setRecording(false);
      save(accelerator).then(
        () => props.onChange(),
        (err) => setError(err instanceof Error ? err.message : String(err)),
      );
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });
  return (
    <span className="flex items-center gap-3">
      {error && <span className="max-w-56 text-[13px] text-destructive">{error}</span>}
      {recording ? (
        <span className="text-sm text-bleu">{uiCatalog.main.shortcut.recording}</span>
      ) : (
        <KeyCombo keys={formatAccelerator(props.shortcut)} />
      )}
      <KeyButton
        variant="white"
        onClick={() => {
          setError("");
          setRecording(true);
        }}
      >
        {uiCatalog.main.shortcut.edit}
      </KeyButton>
    </span>
  );
}
