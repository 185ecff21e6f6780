import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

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
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test-setup.ts"],
  },
});
