import { StrictMode, useEffect, type ComponentType } from "react";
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
  // The entry module is running: the benchmark splits fetching from the rest with it.
  performance.mark("lumova-entry");
  const label = windowLabel();
  // The page's module is fetched and parsed while the language is asked for, and awaited here
  // rather than through a suspense boundary, whose reveal React holds back by a few hundred
  // milliseconds. Its modules read the catalog only when they render.
  const page = pages[label === "popup" ? "popup" : "main"]();
  page.catch(() => undefined);
  await loadLanguage();
  // A new language reloads the whole document, which loads its catalog again.
  await listen(LUMOVA_LANGUAGE, () => window.location.reload());
  const root = document.getElementById("root");
  if (!root) return;
  const Page = (await page).default;
  createRoot(root).render(
    <StrictMode>
      <Page />
      <Rendered />
    </StrictMode>,
  );
}

void start();
