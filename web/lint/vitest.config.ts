import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

// The pages' lint rules, run apart from their unit tests: they read the sources, not the DOM.
export default defineConfig({
  root: resolve(import.meta.dirname, ".."),
  test: {
    environment: "node",
    include: ["lint/**/*.test.ts"],
    testTimeout: 120000,
  },
});
