// Rendering through stand-in engines: the daemon started on demand, the
// one-shot fallback, the restart after a lost daemon, the failure texts and
// the engine failures that make the PDF route answer 503.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "core/context.hpp"
#include "printing/report_engine_client.hpp"
#include "support/log_capture.hpp"
#include "engine_fixture.hpp"

namespace qorvan::printingtest {
namespace {

namespace re = printing::reportengine;
using nlohmann::json;

const json kConfig = {{"meta", {{"title", "t"}}}};

// Turns the outcome of a rendering into text that can be compared. A success gives "no failure",
// so a test expecting an error fails with a readable difference, and an exception other than
// core::Error passes through.
std::string failureOf(const core::Context& ctx, const json& config = kConfig) {
  try {
    re::GeneratePDF(ctx, config);
  } catch (const core::Error& e) {
    return e.text();
  }
  return "no failure";
}

using Client = StandInEngine;

TEST_F(Client, FirstRequestStartsTheDaemonOnceForConcurrentCallers) {
  // Must be set before the first call, which starts the daemon, and must outlast the 100 ms pause
  // below. The second caller then arrives while the first is still waiting for the daemon to
  // listen.
  core::env::set("STANDIN_LISTEN_DELAY_MS", "600");
  auto ctx = core::Context::background();
  // The async policy gives each call its own thread. A deferred call would run only inside get(),
  // one after the other, and the two would never overlap.
  auto first = std::async(std::launch::async, [&] { return re::GeneratePDF(ctx, kConfig); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto second = std::async(std::launch::async, [&] { return re::GeneratePDF(ctx, kConfig); });
  EXPECT_EQ(first.get(), "%PDF-daemon");
  EXPECT_EQ(second.get(), "%PDF-daemon");
  EXPECT_EQ(starts(), 1u);
  // The daemon got the configuration wrapped, and no one-shot run happened.
  EXPECT_EQ(json::parse(readFile(root / "posts.log").substr(0, readFile(root / "posts.log").find('\n'))),
            json({{"config", kConfig}}));
  EXPECT_FALSE(fs::exists(root / "outputs.log"));
}

TEST_F(Client, FallsBackToTheOneShotRun) {
  struct Case {
    const char* name;
    const char* daemon;  // "" for no server.js
    std::string want;
  };
  // The expected text holds the bare configuration, without the "config" wrapper that a post to
  // the daemon carries.
  const std::vector<Case> cases = {
      {"no server.js", "", "%PDF-cli " + kConfig.dump()},
      {"a daemon answering 200 with HTML", "html", "%PDF-cli " + kConfig.dump()},
      {"a daemon answering an error", "error", "%PDF-cli " + kConfig.dump()},
  };
  // Kept in memory because the first case deletes the file and the later cases need it back.
  const std::string server = readFile(root / "server.js");
  for (const auto& c : cases) {
    // Without this a case could be answered by the daemon that the case before it had started.
    stopDaemon();
    fs::remove(root / "daemon.pid");
    if (*c.daemon) {
      writeFile(root / "server.js", server);
      core::env::set("STANDIN_PDF", c.daemon);
    } else {
      fs::remove(root / "server.js");
    }
    EXPECT_EQ(re::GeneratePDF(core::Context::background(), kConfig), c.want) << c.name;
  }
}

TEST_F(Client, FailingFallbackShowsOnlyItsOwnFailure) {
  core::env::set("STANDIN_PDF", "error");
  struct Case {
    const char* cli;
    std::string want;
  };
  // The daemon answers an error throughout, yet neither text mentions it. The one-shot run's own
  // stderr is shown when there is some, otherwise its exit status.
  const std::vector<Case> cases = {
      {"stderr", "report-engine: cli broke"},
      {"silent", "report-engine: exit status 1"},
  };
  for (const auto& c : cases) {
    core::env::set("STANDIN_CLI", c.cli);
    EXPECT_EQ(failureOf(core::Context::background()), c.want) << c.cli;
  }
  // Exit 0 without the file: the read failure, and the work folder goes.
  core::env::set("STANDIN_CLI", "nofile");
  std::string failure = failureOf(core::Context::background());
  // The folder name in the middle differs from run to run, so only the two ends of the message are
  // compared.
  EXPECT_TRUE(failure.starts_with("open /") && failure.ends_with("report.pdf: No such file or directory")) << failure;
  std::istringstream outputs(readFile(root / "outputs.log"));
  int runs = 0;
  // Each one-shot run logs the path of its output file on a line of its own, and the parent of
  // that path is the work folder. The count of 3 is the two table cases and the "nofile" run, so
  // the folder is gone after each kind of failure.
  for (std::string out; std::getline(outputs, out); ++runs) {
    EXPECT_TRUE(fs::path(out).parent_path().filename().string().starts_with("qorvan-report-pdf-")) << out;
    EXPECT_FALSE(fs::exists(fs::path(out).parent_path())) << out;
  }
  EXPECT_EQ(runs, 3);
}

TEST_F(Client, ALostDaemonIsRestartedOnce) {
  EXPECT_EQ(re::GeneratePDF(core::Context::background(), kConfig), "%PDF-daemon");
  const int firstPid = daemonPid();
  // Asserted, because the restart checked below would prove nothing if the signal had not reached
  // the process.
  ASSERT_EQ(::kill(firstPid, SIGKILL), 0);
  // Gone between the requests: the next finds it unhealthy and starts it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(re::GeneratePDF(core::Context::background(), kConfig), "%PDF-daemon");
  EXPECT_EQ(starts(), 2u);
  EXPECT_NE(daemonPid(), firstPid);

  // Gone during the request (no reply): one restart and a second post,
  // then the one-shot run.
  stopDaemon();
  core::env::set("STANDIN_PDF", "die");
  EXPECT_EQ(re::GeneratePDF(core::Context::background(), kConfig), "%PDF-cli " + kConfig.dump());
  // Two starts came before stopDaemon; the request then started the third, which died without a
  // reply, and the fourth died on the second post.
  EXPECT_EQ(starts(), 4u);
}

TEST_F(Client, AnEndedContextTriesNoRestart) {
  // Started beforehand, so that the failure below comes from the canceled context and not from a
  // daemon that is still to be launched.
  re::ensureDaemon(root.string());
  const int pid = daemonPid();
  auto ctx = core::Context::with_cancel(core::Context::background());
  ctx.cancel();
  std::string failure = failureOf(ctx);
  EXPECT_TRUE(failure.starts_with("report-engine: ")) << failure;
  EXPECT_NE(failure.find("context canceled"), std::string::npos) << failure;
  // No shutdown, no second start: the same daemon still answers.
  EXPECT_EQ(starts(), 1u);
  EXPECT_FALSE(fs::exists(root / "shutdowns.log"));
  // Signal 0 delivers nothing; it only asks whether the process still exists.
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_TRUE(re::isDaemonHealthyNow());
}

TEST_F(Client, PrewarmReplacesAHealthyDaemon) {
  re::ensureDaemon(root.string());
  const int firstPid = daemonPid();
  testsupport::LogCapture log;
  re::prewarmDaemonNow();
  // Being healthy does not spare the old daemon: it is told to shut down and a new one is started,
  // which brings the count from 1 to 2.
  EXPECT_EQ(lineCount(root / "shutdowns.log"), 1u);
  EXPECT_EQ(starts(), 2u);
  EXPECT_NE(daemonPid(), firstPid);
  EXPECT_EQ(log.matching("report-engine daemon ready at http://127.0.0.1:").size(), 1u);

  // Without server.js the warm-up only logs why.
  stopDaemon();
  fs::remove(root / "server.js");
  // The failure is not thrown to the caller; a throw here would fail the test.
  re::prewarmDaemonNow();
  EXPECT_EQ(log.matching("report-engine daemon prewarm: report-engine daemon entry missing: ").size(), 1u);
}

TEST_F(Client, ADaemonProgramThatCannotStartFailsTheStart) {
  // A file that is not executable as the node program.
  core::env::ScopedSet node("QORVAN_NODE_EXE", (root / "server.js").string());
  try {
    re::ensureDaemon(root.string());
    // Records the failure without throwing, so it does not land in the catch below.
    ADD_FAILURE() << "started";
  } catch (const core::Error& e) {
    // The ending is the system's text for EACCES, which shows that running the file itself failed,
    // not a wait for the daemon to answer.
    EXPECT_EQ(std::string(e.what()), "start report-engine daemon: Permission denied");
  }
}

TEST(ClientCode, EngineFailuresAreUnavailable) {
  struct Case {
    std::string text;
    bool unavailable;
  };
  // Close pairs mark the limits of the match. "ENOENT: cli.js" means the engine is unavailable and
  // "ENOENT: report.pdf" does not, so ENOENT alone decides nothing. The first entry shows that
  // letter case is ignored.
  const std::vector<Case> cases = {
      {"Report-Engine Root Not Found", true},
      {"No Chrome/Edge browser", true},
      {"Failed to launch the browser process", true},
      {"failed to launch", false},
      {"Puppeteer old", true},
      {"cannot find node_modules", true},
      {"cli.js missing under report-engine root", true},
      {"run npm install in report-engine/", true},
      {"node not available: exit status 1", true},
      {"exec: \"node\": executable file not found in $PATH", true},
      {"executable file not found", false},
      {"'node' is not recognized as a command", true},
      {"is not recognized", false},
      {"spawn node ENOENT", true},
      {"ENOENT: cli.js", true},
      {"ENOENT: report.pdf", false},
      {"report-engine: output is not a valid PDF", false},
  };
  for (const auto& c : cases) {
    core::Error e(c.text);
    EXPECT_EQ(re::ClientCode(&e), c.unavailable ? "reportEngineUnavailable" : "") << c.text;
  }
  EXPECT_EQ(re::ClientCode(nullptr), "");
  // The root failure by its kind, whatever wraps it.
  core::Error wrapped("while rendering: ", re::RootNotFoundError());
  EXPECT_EQ(re::ClientCode(&wrapped), "reportEngineUnavailable");
}

TEST(AcceptedPDF, FourBytesBeginningPDF) {
  // The mark has to stand at the very start: the last text holds it at offset 6 and is refused.
  // Nothing needs to follow the four bytes.
  EXPECT_TRUE(re::isAcceptedPDF("%PDF"));
  EXPECT_TRUE(re::isAcceptedPDF("%PDF-1.7 ..."));
  EXPECT_FALSE(re::isAcceptedPDF("%PD"));
  EXPECT_FALSE(re::isAcceptedPDF("<html>%PDF"));
}

}  // namespace
}  // namespace qorvan::printingtest
