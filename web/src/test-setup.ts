import "@testing-library/jest-dom/vitest";
import { configure } from "@testing-library/react";
import { afterAll } from "vitest";

// findBy* and waitFor wait for what they look for; on a machine whose every core is busy a view
// can take longer than the library's default second to appear.
configure({ asyncUtilTimeout: 15000 });

// The bar's exit and press waits live outside React and outlive an unmounted view by a few
// hundred milliseconds at most; they run here, before the page environment is torn down, rather
// than into a window that no longer exists.
afterAll(() => new Promise<void>((resolve) => setTimeout(resolve, 400)));
