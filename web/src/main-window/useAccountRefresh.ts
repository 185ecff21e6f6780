// Keeps the signed-in account fresh while the window is shown.
import { useEffect } from "react";
import { listen, SHELL_EVENTS } from "../bridge";
import { accountRefresh, ignore } from "../kit";
import { useOnce } from "../skills/once";

export const ACCOUNT_REFRESH_MS = 60_000;

export function useAccountRefresh(enabled: boolean): void {
  const once = useOnce();
  useEffect(() => {
    const refresh = () => {
      if (document.visibilityState !== "visible") return;
      ignore(accountRefresh());
    };
    // Once each time it turns on (strict mode's second run of the same change sends nothing).
    once("refresh", [enabled], () => enabled && refresh());
    if (!enabled) return;
    const timer = setInterval(refresh, ACCOUNT_REFRESH_MS);
    const onVisibility = () => refresh();
    document.addEventListener("visibilitychange", onVisibility);
    const off = listen<boolean>(SHELL_EVENTS.focus, (e) => {
      if (e.payload === true) refresh();
    });
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisibility);
      void off.then((f) => f()).catch(() => undefined);
    };
  }, [enabled]);
}
