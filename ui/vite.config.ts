/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The build gets the deployment's hosts from CMake; the dev server falls back to the usual ones.
const env = (name: string, fallback: string) => process.env[name] || fallback;
process.env.VITE_ORV_SITE_BASE = env("ORV_SITE_BASE", "https://orvellin.net");
process.env.VITE_ORV_FONT_STYLES = env("ORV_FONT_STYLES", "https://fonts.googleapis.com");
process.env.VITE_ORV_FONT_FILES = env("ORV_FONT_FILES", "https://fonts.gstatic.com");

export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  build: {
    outDir: process.env.ORV_UI_OUT || "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: false,
    cssCodeSplit: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 2000,
  },
  server: { port: 5183, strictPort: true },
  test: {
    environment: "jsdom",
    setupFiles: ["test/setup.ts"],
    include: ["test/**/*.test.ts", "test/**/*.test.tsx"],
    // The suite runs beside the native tests under CTest; a loaded machine must not fail it on time.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
