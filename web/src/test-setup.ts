import "@testing-library/jest-dom/vitest";
import { afterAll } from "vitest";

// The bar's exit and press waits live outside React and outlive an unmounted view by a few
// hundred milliseconds at most; they run here, before the page environment is torn down, rather
// than into a window that no longer exists.
afterAll(() => new Promise<void>((resolve) => setTimeout(resolve, 400)));
