// Said once after sign-in on a machine too small for the local AI.
import { Dialog } from "radix-ui";
import { Cloud } from "lucide-react";
import { uiCatalog, uiLocale } from "../i18n";
import { KeyButton } from "../kit";

export function WeakMachineDialog(props: { ramGb: number; onClose: () => void }) {
  const w = uiCatalog.main.window;
  return (
    <Dialog.Root open onOpenChange={(open) => !open && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-encre/30" />
        <Dialog.Content className="fixed left-1/2 top-1/2 z-50 w-[min(92vw,520px)] -translate-x-1/2 -translate-y-1/2 rounded-[20px] bg-white p-7 shadow-xl">
          <span className="flex h-12 w-12 items-center justify-center rounded-full bg-bleu-pale text-bleu">
            <Cloud size={22} aria-hidden="true" />
          </span>
          <Dialog.Title className="mt-4 font-titre text-xl font-bold text-encre">{w.weakTitle}</Dialog.Title>
          <Dialog.Description className="mt-2 text-sm text-gris">
            {w.weakDetail(Math.round(props.ramGb).toLocaleString(uiLocale()))}
          </Dialog.Description>
          <div className="mt-6 flex justify-end">
            <KeyButton onClick={props.onClose}>{w.weakOk}</KeyButton>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
