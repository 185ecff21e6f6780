import { StrictMode, Suspense, lazy } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { windowLabel } from "./bridge";

// The page is chosen by the window's label and fetched only when first rendered.
const DemoPage = lazy(() => import("./DemoPage"));

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <Suspense fallback={null}>
        <DemoPage label={windowLabel()} />
      </Suspense>
    </StrictMode>,
  );
}
