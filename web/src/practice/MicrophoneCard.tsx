// The dictate lesson's live microphone: tested while the window has the focus.
import { useEffect, useState } from "react";
import { Mic } from "lucide-react";
import { listen, SHELL_EVENTS } from "../bridge";
import { uiCatalog } from "../i18n";
import { ChoiceList, LinkButton, listMicrophones, setMicrophone } from "../kit";
import type { Microphone, Settings } from "../records";
import { LevelMeter } from "../skills";
import { useMicTest } from "../settings/useMicTest";
import { useOnce } from "../skills/once";

export function MicrophoneCard(props: { settings: Settings; reload: () => Promise<void> }) {
  const m = uiCatalog.main.microphone;
  const [mics, setMics] = useState<Microphone[]>([]);
  const [focused, setFocused] = useState(true);
  const [choosing, setChoosing] = useState(false);
  const test = useMicTest(null);
  const stored = props.settings.microphone ?? null;
  const { start, stop } = test;

  const once = useOnce();
  useEffect(() => {
    once("list", [], () =>
      listMicrophones()
        .then((list) => setMics(Array.isArray(list) ? list : []))
        .catch(() => undefined),
    );
    const off = listen<boolean>(SHELL_EVENTS.focus, (e) => setFocused(e.payload === true));
    return () => void off.then((f) => f()).catch(() => undefined);
  }, []);

  useEffect(() => {
    if (!focused) return;
    void start(stored);
    return () => stop();
  }, [focused, stored, start, stop]);

  // A start failure reads as a problem of the microphone, as a reading would say it.
  const reading = test.error ? { name: "", level: 0, open: false, problem: test.error } : test.reading;
  const name =
    (reading?.name || null) ?? mics.find((x) => x.id === stored)?.name ?? mics[0]?.name ?? m.fallback;
  return (
    <div className="rounded-2xl bg-alterne p-5" data-testid="microphone-card">
      <div className="flex items-center gap-4">
        <span className="flex h-10 w-10 items-center justify-center rounded-full bg-white text-bleu">
          <Mic size={18} aria-hidden="true" />
        </span>
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-semibold text-encre" data-testid="microphone-name">
            {name}
          </div>
          <LinkButton className="text-[13px]" onClick={() => setChoosing(!choosing)}>
            {choosing ? m.close : m.change}
          </LinkButton>
        </div>
        <LevelMeter levels={test.levels} active={focused && reading?.open === true} />
      </div>
      {reading?.problem && <p className="mt-2 text-[13px] text-ambre">{reading.problem}</p>}
      {choosing && (
        <ChoiceList<string>
          className="mt-4"
          label={m.group}
          value={stored}
          choices={[
            { value: null, title: mics.length ? m.autoWith(mics[0].name) : m.auto },
            ...mics.map((x) => ({ value: x.id, title: x.name })),
          ]}
          onChange={(id) => {
            setMicrophone(id)
              .then(() => {
                setChoosing(false);
                return props.reload();
              })
              .catch(() => undefined);
          }}
        />
      )}
    </div>
  );
}
