import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The window serves dist/ from a table embedded at build time, so the output must stay
// self-contained: relative-free absolute paths under /assets, no source maps shipped.
export default defineConfig({
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
