import { defineConfig } from "vitest/config";

// The browser suite: Node-side tests that drive Chromium against the built
// client and the real server.
export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    setupFiles: ["e2e/failureLog.ts"],
    testTimeout: 60000,
    hookTimeout: 180000,
    fileParallelism: true,
    // A poll waits for what the server or the shell does in its own time (a
    // restart is a stop and a start of the server): on a loaded machine that
    // takes seconds, far beyond the 1 s Vitest gives by default.
    expect: { poll: { timeout: 30000 } },
  },
});
