// The current settings of the main window: fetched at mount and on every change the core announces.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "../bridge";
import { getSettings, LUMOVA_ACCOUNT, SETTINGS_CHANGED } from "../kit";
import type { Settings } from "../records";

export function useSettings(): { settings: Settings | null; reload: () => Promise<void> } {
  const [settings, setSettings] = useState<Settings | null>(null);
  const alive = useRef(true);
  const reload = useCallback(async () => {
    try {
      const reply = await getSettings();
      if (alive.current) setSettings(reply);
    } catch {
      // A failed read keeps what is shown.
    }
  }, []);
  useEffect(() => {
    alive.current = true;
    void reload();
    const offs = [listen(SETTINGS_CHANGED, () => void reload()), listen(LUMOVA_ACCOUNT, () => void reload())];
    return () => {
      alive.current = false;
      for (const off of offs) void off.then((f) => f()).catch(() => undefined);
    };
  }, [reload]);
  return { settings, reload };
}
