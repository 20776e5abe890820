#pragma once
// Stand-in report engines for the client's tests: a temporary folder with
// cli.js, server.js and node_modules whose scripts (run by the real node)
// answer as a case needs, a free loopback port for their daemon, and a
// teardown that stops any daemon a test started.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/env.hpp"
#include "platform/process.hpp"
#include "printing/report_engine.hpp"
#include "printing/report_engine_client.hpp"
#include "support/server_process.hpp"

namespace qorvan::printingtest {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline size_t lineCount(const fs::path& p) {
  std::string t = readFile(p);
  size_t n = 0;
  for (char ch : t) n += ch == '\n';
  return n;
}

// The daemon: STANDIN_PDF picks its /pdf answer ("pdf", "html", "error", or
// "die": it exits without a reply);
// it appends its pid to starts.log when it starts and to shutdowns.log on
// /shutdown, and listens only after STANDIN_LISTEN_DELAY_MS.
inline constexpr const char* kStandInServer = R"JS(
const http = require("node:http");
const fs = require("node:fs");
const path = require("node:path");
fs.appendFileSync(path.join(__dirname, "starts.log"), process.pid + "\n");
fs.writeFileSync(path.join(__dirname, "daemon.pid"), String(process.pid));
const mode = process.env.STANDIN_PDF || "pdf";
const server = http.createServer((req, res) => {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    if (req.url === "/health") { res.writeHead(200); return res.end("ok"); }
    if (req.url === "/shutdown") {
      fs.appendFileSync(path.join(__dirname, "shutdowns.log"), process.pid + "\n");
      res.writeHead(200); res.end("bye");
      return setImmediate(() => process.exit(0));
    }
    if (req.url === "/pdf") {
      fs.appendFileSync(path.join(__dirname, "posts.log"), Buffer.concat(chunks).toString() + "\n");
      if (mode === "die") process.exit(1);
      if (mode === "html") { res.writeHead(200, {"Content-Type": "text/html"}); return res.end("<html>no</html>"); }
      if (mode === "error") { res.writeHead(500); return res.end(JSON.stringify({error: "daemon broke"})); }
      res.writeHead(200, {"Content-Type": "application/pdf"});
      return res.end("%PDF-daemon");
    }
    res.writeHead(404); res.end();
  });
});
setTimeout(() => server.listen(Number(process.env.QORVAN_REPORT_ENGINE_PORT), "127.0.0.1"),
           Number(process.env.STANDIN_LISTEN_DELAY_MS || 0));
)JS";

// The one-shot run: STANDIN_CLI picks "pdf" (writes "%PDF-cli " and its
// input), "stderr" (prints "cli broke", exit 1), "silent" (exit 1) or
// "nofile" (exit 0, writes nothing); it records its output path.
inline constexpr const char* kStandInCLI = R"JS(
const fs = require("node:fs");
const path = require("node:path");
const out = process.argv[process.argv.indexOf("--output") + 1];
fs.appendFileSync(path.join(__dirname, "outputs.log"), out + "\n");
const input = fs.readFileSync(0, "utf8");
const mode = process.env.STANDIN_CLI || "pdf";
if (mode === "stderr") { process.stderr.write("cli broke"); process.exit(1); }
if (mode === "silent") process.exit(1);
if (mode === "nofile") process.exit(0);
fs.writeFileSync(out, "%PDF-cli " + input);
)JS";

// The folder and its settings; make() in a test's SetUp, clean() in its
// TearDown.
class StandIn {
 public:
  void make() {
    char tmpl[] = "/tmp/qorvan-engine-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base = tmpl;
    root = base / "report-engine";
    writeFile(root / "cli.js", kStandInCLI);
    writeFile(root / "server.js", kStandInServer);
    fs::create_directories(root / "node_modules");
    core::env::set("QORVAN_REPORT_ENGINE_ROOT", root.string());
    core::env::set("QORVAN_REPORT_ENGINE_PORT", std::to_string(testsupport::freePort()));
  }

  void clean() {
    if (base.empty()) return;
    stopDaemon();
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  // Asks the daemon to stop; kills it when it is still there.
  void stopDaemon() {
    printing::reportengine::shutdownDaemon();
    printing::reportengine::waitDaemonStopped(std::chrono::seconds(5));
    if (int pid = daemonPid(); pid > 0) ::kill(pid, SIGKILL);
  }

  int daemonPid() const {
    std::string t = readFile(root / "daemon.pid");
    return t.empty() ? 0 : std::atoi(t.c_str());
  }
  size_t starts() const { return lineCount(root / "starts.log"); }

  fs::path base, root;

 private:
  // Restored when the test goes; the engine settings keep their values
  // until make() (a sign-in fixture's engine-less root stays in force).
  static core::env::ScopedSet kept(const char* name) { return {name, core::env::lookup(name)}; }
  core::env::ScopedSet rootEnv = kept("QORVAN_REPORT_ENGINE_ROOT");
  core::env::ScopedSet portEnv = kept("QORVAN_REPORT_ENGINE_PORT");
  core::env::ScopedSet nodeEnv{"QORVAN_NODE_EXE", std::nullopt};
  core::env::ScopedSet pdfMode{"STANDIN_PDF", std::nullopt};
  core::env::ScopedSet cliMode{"STANDIN_CLI", std::nullopt};
  core::env::ScopedSet listenDelay{"STANDIN_LISTEN_DELAY_MS", std::nullopt};
};

class StandInEngine : public ::testing::Test, public StandIn {
 protected:
  void SetUp() override {
    if (platform::lookPath("node").empty()) GTEST_SKIP() << "node is not installed";
    make();
  }
  void TearDown() override { clean(); }
};

}  // namespace qorvan::printingtest
