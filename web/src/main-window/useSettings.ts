// The current settings of the main window: fetched at mount and on every change the core announces.
import { useCallback, useEffect, useState } from "react";
import { listen } from "../bridge";
import { getSettings, LUMOVA_ACCOUNT, SETTINGS_CHANGED } from "../kit";
import type { Settings } from "../records";
import { useMounted, useOnce } from "../skills/once";

export function useSettings(): { settings: Settings | null; reload: () => Promise<void> } {
  const [settings, setSettings] = useState<Settings | null>(null);
  const mounted = useMounted();
  const once = useOnce();
  const reload = useCallback(async () => {
    try {
      const reply = await getSettings();
      if (mounted.current) setSettings(reply);
    } catch {
      // A failed read keeps what is shown.
    }
  }, [mounted]);
  useEffect(() => {
    // One read per mount, strict mode's second run included.
    void once("load", [reload], reload);
    const offs = [listen(SETTINGS_CHANGED, () => void reload()), listen(LUMOVA_ACCOUNT, () => void reload())];
    return () => {
      for (const off of offs) void off.then((f) => f()).catch(() => undefined);
    };
  }, [reload]);
  return { settings, reload };
}
