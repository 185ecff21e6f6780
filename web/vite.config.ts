import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { resolve } from "node:path";

// The check page (kit parts under the real policy) is built only when asked for.
const withCheckPage = process.env.LUMOVA_WEB_CHECK_PAGE === "1";

// The pages are served from the app's own scheme at the root, so asset paths are absolute.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  build: {
    outDir: process.env.LUMOVA_DIST_DIR ?? "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // The pages run only in the system web view of the shell.
    target: "es2022",
    modulePreload: { polyfill: false },
    // Pictures stay files of their own, never inlined as data.
    assetsInlineLimit: 0,
    rollupOptions: {
      input: withCheckPage
        ? { index: resolve(import.meta.dirname, "index.html"), check: resolve(import.meta.dirname, "check.html") }
        : { index: resolve(import.meta.dirname, "index.html") },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test-setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // The suite runs beside many other programs, on a machine whose every core may be busy:
    // flows that mount a whole window get room (a budget; each step waits for what it checks).
    testTimeout: 60000,
  },
});
