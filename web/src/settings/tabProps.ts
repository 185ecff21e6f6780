// What every settings tab gets from the page: apart from the page, so a tab never imports the page
// that imports it.
import type { Settings } from "../records";
import type { WidthClass } from "../main-window/rules";

export interface TabProps {
  settings: Settings;
  reload: () => Promise<void>;
  width: WidthClass;
}
