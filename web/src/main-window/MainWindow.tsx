// The page of the main window: its views, the sign-in gate and the account's freshness.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { Tooltip } from "radix-ui";
import { listen } from "../bridge";
import { ignore, LUMOVA_NAVIGATE, machineInfo, trackView } from "../kit";
import { useOnce } from "../skills/once";
import { AccountReadyToast } from "./AccountReadyToast";
import { navigate, readyEmail, showsGate, trackedName, widthClass, type Place, type Tab, type WidthClass } from "./rules";
import { SignInGate } from "./SignInGate";
import { useAccountRefresh } from "./useAccountRefresh";
import { useSettings } from "./useSettings";
import { WeakMachineDialog } from "./WeakMachineDialog";

// Each its own chunk, fetched on first use. A view is shown once its chunk is in: the current
// one stays meanwhile, and nothing waits on a suspended render (whose commit React holds back
// on timers of its own).
const views: {
  settings?: typeof import("../settings/SettingsPage");
  practice?: typeof import("../practice/PracticePage");
} = {};

function loadView(view: Place["view"]): Promise<void> {
  if (view === "settings")
    return views.settings ? Promise.resolve() : import("../settings/SettingsPage").then((m) => void (views.settings = m));
  return views.practice ? Promise.resolve() : import("../practice/PracticePage").then((m) => void (views.practice = m));
}

function useWindowSize(): { width: number; height: number } {
  const [size, setSize] = useState({ width: window.innerWidth, height: window.innerHeight });
  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return size;
}

function spacing(width: WidthClass, low: boolean): CSSProperties {
  if (width === "mini") return { padding: 16, ["--page-top" as string]: "1rem", ["--page-x" as string]: "1rem" };
  return {
    padding: 32,
    paddingTop: low ? 20 : 32,
    ["--page-top" as string]: low ? "1.25rem" : "2rem",
    ["--page-x" as string]: "2rem",
  };
}

function View(props: {
  place: Place;
  settings: NonNullable<ReturnType<typeof useSettings>["settings"]>;
  reload: () => Promise<void>;
  onTab: (tab: Tab) => void;
  onBack: () => void;
  onLesson: (lesson: "write" | "dictate") => void;
  width: WidthClass;
  low: boolean;
}) {
  const { place, settings, reload } = props;
  if (place.view === "settings") {
    const Page = views.settings?.default;
    return Page ? <Page settings={settings} reload={reload} tab={place.tab} onTab={props.onTab} onLesson={props.onLesson} width={props.width} /> : null;
  }
  const Page = views.practice?.default;
  return Page ? <Page lesson={place.view} settings={settings} reload={reload} onBack={props.onBack} low={props.low} /> : null;
}

export default function MainWindow() {
  const { settings, reload } = useSettings();
  const [place, setPlace] = useState<Place>({ view: "settings", tab: "general" });
  const [ready, setReady] = useState<string | null>(null);
  const [weak, setWeak] = useState<number | null>(null);
  const size = useWindowSize();
  const width = widthClass(size.width);
  const low = size.height <= 640;

  useAccountRefresh(settings?.account != null);

  // The latest navigation wins, also over an earlier one whose chunk comes in later.
  const placeRef = useRef(place);
  placeRef.current = place;
  const asked = useRef(0);
  const [, setLoaded] = useState(0);
  const go = useCallback((to: unknown) => {
    const next = navigate(placeRef.current, to);
    const seq = ++asked.current;
    loadView(next.view).then(
      () => {
        if (seq !== asked.current) return;
        setLoaded((n) => n + 1);
        setPlace((p) => navigate(p, to));
      },
      () => undefined,
    );
  }, []);

  useEffect(() => {
    const off = listen<unknown>(LUMOVA_NAVIGATE, (e) => go(e.payload));
    return () => void off.then((f) => f()).catch(() => undefined);
  }, [go]);

  const tracked = trackedName(place);
  const once = useOnce();
  useEffect(() => {
    once("track", [tracked], () => ignore(trackView(tracked)));
  }, [once, tracked]);

  const setTab = useCallback((tab: Tab) => setPlace((p) => ({ ...p, tab })), []);
  const back = useCallback(() => go("settings"), [go]);

  const onVerified = useCallback(
    (reply: unknown, typed: string) => {
      void reload();
      go("settings");
      setReady(readyEmail(reply, typed));
      machineInfo()
        .then((info) => {
          if (info && info.localAllowed === false) setWeak(info.ramGb);
        })
        .catch(() => undefined);
    },
    [reload, go],
  );
  const clearReady = useCallback(() => setReady(null), []);

  const gate = settings ? showsGate(settings, place.view) : true;
  // The first view's chunk, fetched once it is to be shown (a navigation fetches its own first).
  useEffect(() => {
    if (gate) return;
    loadView(place.view).then(
      () => setLoaded((n) => n + 1),
      () => undefined,
    );
  }, [gate, place.view]);

  if (!settings) return null;
  return (
    <Tooltip.Provider delayDuration={0} skipDelayDuration={0}>
      <div className="flex h-screen flex-col overflow-hidden bg-white" data-width={width}>
        <div className="flex-1 overflow-y-auto" style={spacing(width, low)}>
          <div className="mx-auto flex w-full max-w-[880px] flex-col" style={{ gap: low ? 16 : 20 }}>
            {gate ? (
              <SignInGate onVerified={onVerified} />
            ) : (
              <View place={place} settings={settings} reload={reload} onTab={setTab} onBack={back} onLesson={go} width={width} low={low} />
            )}
          </div>
        </div>
        {ready !== null && <AccountReadyToast email={ready} onDone={clearReady} />}
        {weak !== null && <WeakMachineDialog ramGb={weak} onClose={() => setWeak(null)} />}
      </div>
    </Tooltip.Provider>
  );
}
