// The built qorvan-install as the setup program runs it: exit statuses,
// standard error and the install log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "install/main_run.hpp"
#include "support/server_process.hpp"
#include "support/temp_db.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qorvan;

// Starts the built program as a child process for each call and compares its exit status, output
// streams, log and files. The fixture's run waits for the exit and collects the result in this
// structure, while each test gets a temporary installation folder of its own. Across the tests,
// status 0 stands for success or requested help, 1 for a command that failed and 2 for wrong
// usage.
struct Ran {
  int status = -1;
  std::string out, err;
};

class ToolBinary : public ::testing::Test {
 protected:
  Ran run(std::vector<std::string> args) {
    testsupport::ServerProcess p(inst.root(), {}, "qorvan-install", std::move(args));
    p.start();
    Ran r;
    // A child that gives no exit status within 60 seconds yields -1000, which matches none of the
    // expected values, so a hang shows up as a failed comparison.
    r.status = p.waitExit(std::chrono::seconds(60)).value_or(-1000);
    r.out = p.output();
    r.err = p.log();
    return r;
  }
  // A missing file reads as an empty string, so a log that was not written fails in the comparison
  // of its text.
  std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  testsupport::TempInstall inst;
};

TEST_F(ToolBinary, UsageHelpAndUnknownWords) {
  Ran r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, install::kUsage);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 23);
  // The three escaped bytes are the UTF-8 form of a long dash; the blank after them ends the last
  // hex escape.
  EXPECT_EQ(r.err.rfind("qorvan-install \xE2\x80\x94 Qorvan Windows installer helper\n\nGlobal:\n", 0), 0u);
  EXPECT_TRUE(
      r.err.ends_with("  security-status --install-dir <dir>     (print ProgramData state summary via script)\n\n"));

  r = run({"HELP"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, install::kUsage);
  r = run({"-help"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "unknown command: -help\n" + std::string(install::kUsage));
  // The global flag is taken only as two words. Joined with an equals sign it is read as the
  // command, and no log may be created for it.
  r = run({"--log=" + inst.root() + "/x.log", "probe"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("unknown command: --log=", 0), 0u);
  EXPECT_FALSE(fs::exists(inst.root() + "/x.log"));
}

TEST_F(ToolBinary, WriteManifestPrintsThePathAndLogsOnlyItsCommandLine) {
  const std::string log = inst.root() + "/install.log";
  Ran r = run({"--log", log, "write-manifest", "--install-dir", inst.root(), "--onboarding", "--mode", "other"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, inst.root() + "/install.json\n");
  const auto m = nlohmann::json::parse(read(inst.root() + "/install.json"));
  EXPECT_EQ(m["onboardingPending"], true);
  ASSERT_TRUE(m.contains("onboardingToken"));
  const std::string text = read(log);
  // Skips the heading line with its time. Comparing all the rest also proves that the onboarding
  // token, which went into the manifest, is not in the log.
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "command: write-manifest --install-dir " + inst.root() + " --onboarding --mode other\n");
  EXPECT_EQ(run({"write-manifest", "--install-dir", inst.root(), "--api-port", "x"}).status, 2);
}

TEST_F(ToolBinary, FlagsAndTheLog) {
  const std::string first = inst.root() + "/logs/first.log", last = inst.root() + "/logs/last.log";
  // The flag may stand before or after the command, and the later one wins; the earlier file must
  // not even be created.
  Ran r = run({"--log", first, "probe", "--log", last});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: folderRequired\n");
  EXPECT_FALSE(fs::exists(first));
  const std::string log = read(last);
  EXPECT_TRUE(
      std::regex_match(log,
                       std::regex("=== qorvan-install \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d) "
                                  "===\ncommand: probe \nerror: folderRequired\n")))
      << log;

  r = run({"probe", "--log", last, "--nope"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("flag provided but not defined: -nope\nUsage of probe:\n", 0), 0u) << r.err;
  // The same log was filled by the run before, yet its second line is already the end: each run
  // starts the file again, and the flag error is not logged.
  EXPECT_EQ(read(last).substr(read(last).find('\n') + 1), "command: probe --nope\n");
  EXPECT_EQ(run({"backup-db", "--folder", "x", "-h"}).status, 0);
}

TEST_F(ToolBinary, AfterSetupChecksCreateTheDataFolder) {
  Ran r = run({"check-prereqs", "--install", "--json", "--path", inst.root() + "/new"});
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["checks"].size(), 3u) << r.out;
  EXPECT_EQ(j["checks"][0]["name"], "firebird");
  EXPECT_EQ(j["checks"][1]["name"], "disk");
  EXPECT_EQ(j["checks"][2]["name"], "dataWritable");
  EXPECT_EQ(j["checks"][2]["ok"], true);
  // Whether Firebird is found depends on the machine, so the status is compared with the report's
  // own verdict instead of a fixed number.
  EXPECT_EQ(r.status, j["ok"] == true ? 0 : 1);
  EXPECT_TRUE(fs::is_directory(inst.root() + "/new/data"));
}

TEST_F(ToolBinary, BackupOfAPairHeldByAnotherProcessLeavesNoCopy) {
  auto held = inst.open_main();
  // The ping makes sure the connection is in use before the tool tries to copy the pair.
  held->ping(core::Context::background());
  const std::string out = inst.root() + "/out";
  Ran r = run({"backup-db", "--folder", inst.root() + "/data", "--out", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: databaseBackupFailed: ", 0), 0u) << r.err;
  EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
  held->close();

  // The same call succeeds once the handle is closed, which shows that the open connection caused
  // the refusal.
  r = run({"backup-db", "--folder", inst.root() + "/data", "--out", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(out + "/QORVANDB.FDB") && fs::exists(out + "/QORVANDBFILES.FDB"));
}

}  // namespace
