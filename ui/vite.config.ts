import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// `npm run dev` serves the page with hot reload and passes the backend routes on to a running
// devserver (VK_DEVSERVER_URL, default http://127.0.0.1:1421); open
// http://localhost:1420/?token=<the devserver's token>.
const backend = process.env.VK_DEVSERVER_URL ?? "http://127.0.0.1:1421";

export default defineConfig({
  plugins: [react()],
  // Relative links: the devserver serves the page under a path that carries its token, and every
  // file the page loads has to stay under it.
  base: "./",
  build: {
    // The window embeds dist/ at build time; nothing else is shipped, so no source maps.
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
  },
  server: {
    port: 1420,
    strictPort: true,
    proxy: Object.fromEntries(["/invoke", "/events", "/asset", "/dev"].map((p) => [p, backend])),
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Tests wait for real conditions; these limits only turn a hang into a failure and are far
    // beyond a loaded machine (the defaults of a few seconds are not).
    testTimeout: 120_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 60_000 } },
  },
});
