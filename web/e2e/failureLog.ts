// A failed browser test prints the end of its servers' logs (slow requests,
// refusals the server logged, errors), which is what a run elsewhere leaves
// to read.
import { beforeEach } from "vitest";
import { runningServers } from "./support";

beforeEach(({ onTestFailed }) => {
  onTestFailed(() => {
    for (const server of runningServers) {
      const lines = server.output().trimEnd().split("\n");
      console.log(`server on port ${server.port}, last ${Math.min(lines.length, 60)} of ${lines.length} log lines:\n${lines.slice(-60).join("\n")}`);
    }
  });
});
