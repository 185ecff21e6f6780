// The page of the main window: its views, the sign-in gate and the account's freshness.
import { lazy, startTransition, Suspense, useCallback, useEffect, useState, type CSSProperties } from "react";
import { Tooltip } from "radix-ui";
import { listen } from "../bridge";
import { ignore, machineInfo, trackView } from "../kit";
import { useOnce } from "../skills/once";
import { AccountReadyToast } from "./AccountReadyToast";
import { navigate, readyEmail, showsGate, trackedName, widthClass, type Place, type Tab, type WidthClass } from "./rules";
import { SignInGate } from "./SignInGate";
import { useAccountRefresh } from "./useAccountRefresh";
import { useSettings } from "./useSettings";
import { WeakMachineDialog } from "./WeakMachineDialog";

export const LUMOVA_NAVIGATE = "lumova-navigate";

// Each its own chunk, fetched on first use.
const SettingsPage = lazy(() => import("../settings/SettingsPage"));
const PracticePage = lazy(() => import("../practice/PracticePage"));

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

export default function MainWindow() {
  const { settings, reload } = useSettings();
  const [place, setPlace] = useState<Place>({ view: "settings", tab: "general" });
  const [ready, setReady] = useState<string | null>(null);
  const [weak, setWeak] = useState<number | null>(null);
  const size = useWindowSize();
  const width = widthClass(size.width);
  const low = size.height <= 640;

  useAccountRefresh(settings?.account != null);

  useEffect(() => {
    // A transition keeps the current view until the next one's chunk is in, instead of an empty
    // fallback that React then holds on screen for its minimum time.
    const off = listen<unknown>(LUMOVA_NAVIGATE, (e) => startTransition(() => setPlace((p) => navigate(p, e.payload))));
    return () => void off.then((f) => f()).catch(() => undefined);
  }, []);

  const tracked = trackedName(place);
  const once = useOnce();
  useEffect(() => {
    once("track", [tracked], () => ignore(trackView(tracked)));
  }, [once, tracked]);

  const setTab = useCallback((tab: Tab) => setPlace((p) => ({ ...p, tab })), []);
  const back = useCallback(() => startTransition(() => setPlace((p) => navigate(p, "settings"))), []);

  const onVerified = useCallback(
    (reply: unknown, typed: string) => {
      void reload();
      setPlace((p) => navigate(p, "settings"));
      setReady(readyEmail(reply, typed));
      machineInfo()
        .then((info) => {
          if (info && info.localAllowed === false) setWeak(info.ramGb);
        })
        .catch(() => undefined);
    },
    [reload],
  );
  const clearReady = useCallback(() => setReady(null), []);

  if (!settings) return null;
  const gate = showsGate(settings, place.view);
  return (
    <Tooltip.Provider delayDuration={0} skipDelayDuration={0}>
      <div className="flex h-screen flex-col overflow-hidden bg-white" data-width={width}>
        <div className="flex-1 overflow-y-auto" style={spacing(width, low)}>
          <div className="mx-auto flex w-full max-w-[880px] flex-col" style={{ gap: low ? 16 : 20 }}>
            {gate ? (
              <SignInGate onVerified={onVerified} />
            ) : (
              <Suspense fallback={null}>
                {place.view === "settings" ? (
                  <SettingsPage settings={settings} reload={reload} tab={place.tab} onTab={setTab} width={width} />
                ) : (
                  <PracticePage lesson={place.view} settings={settings} reload={reload} onBack={back} low={low} />
                )}
              </Suspense>
            )}
          </div>
        </div>
        {ready !== null && <AccountReadyToast email={ready} onDone={clearReady} />}
        {weak !== null && <WeakMachineDialog ramGb={weak} onClose={() => setWeak(null)} />}
      </div>
    </Tooltip.Provider>
  );
}
