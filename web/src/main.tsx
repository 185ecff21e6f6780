import { StrictMode, Suspense, lazy, useEffect, type ComponentType } from "react";
import { createRoot } from "react-dom/client";
import "./fonts";
import "./index.css";
import { listen, windowLabel } from "./bridge";
import { loadLanguage } from "./i18n";
import { LUMOVA_LANGUAGE } from "./kit/events";

// The page is chosen by the window's label; its module is fetched only when first rendered.
const pages: Record<"popup" | "main", () => Promise<{ default: ComponentType }>> = {
  popup: () => import("./pages/popup-window"),
  main: () => import("./pages/main-window"),
};

// Marks the first render of the page, read by the start-up benchmark.
function Rendered() {
  useEffect(() => {
    performance.mark("lumova-first-render");
  }, []);
  return null;
}

async function start(): Promise<void> {
  const label = windowLabel();
  const Page = lazy(pages[label === "popup" ? "popup" : "main"]);
  await loadLanguage();
  // A new language reloads the whole document, which loads its catalog again.
  await listen(LUMOVA_LANGUAGE, () => window.location.reload());
  const root = document.getElementById("root");
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <Suspense fallback={null}>
        <Page />
        <Rendered />
      </Suspense>
    </StrictMode>,
  );
}

void start();
