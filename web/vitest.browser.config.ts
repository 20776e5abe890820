import { defineConfig } from "vitest/config";

// The browser suite: Node-side tests that drive Chromium against the built
// client and the real server.
export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: true,
  },
});
