// The floating bar's page. Only the card shows: the window itself is transparent.
import { useLayoutEffect } from "react";
import { uiCatalog } from "../i18n";

export default function PopupWindow() {
  useLayoutEffect(() => {
    document.documentElement.classList.add("popup");
    document.documentElement.dataset.glass = "none";
  }, []);
  return (
    <div className="cadre">
      <div className="verre barre-entre px-4 py-3 text-sm text-gris" data-testid="bar">
        {uiCatalog.bar.popup.askLumova}
      </div>
    </div>
  );
}
