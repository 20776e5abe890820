// The tool's run in process: the --log pair and the install log, dispatch,
// the machine checks and the security script.
#include "install/main_run.hpp"

#include <gtest/gtest.h>

#include "tool_fixture.hpp"

namespace qorvan::install {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using V = std::vector<std::string>;

TEST(LogFlag, PairsAnywhereLastWins) {
  const struct {
    V args;
    V rest;
    std::string log;
  } cases[] = {
      {{"--log", " /a.log ", "probe", "--folder", "x"}, {"probe", "--folder", "x"}, "/a.log"},
      {{"probe", "--log", "/a", "--folder", "x", "--log", "/b"}, {"probe", "--folder", "x"}, "/b"},
      {{"--log"}, {"--log"}, ""},
      {{"probe", "--log"}, {"probe", "--log"}, ""},
      {{"--log=/a", "probe"}, {"--log=/a", "probe"}, ""},
      {{"--log", "  ", "probe"}, {"probe"}, ""},
  };
  for (const auto& c : cases) {
    auto [rest, log] = extractLogFlag(c.args);
    EXPECT_EQ(rest, c.rest);
    EXPECT_EQ(log, c.log);
  }
}

class Tool : public testing::ToolFixture {};

TEST_F(Tool, LogHoldsHeaderCommandLineAndError) {
  Outcome r = run({"--log", path("logs/first.log"), "PROBE", "--log", path("logs/new/last.log")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: folderRequired\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(path("logs/first.log")));
  const std::string log = read(path("logs/new/last.log"));
  EXPECT_TRUE(log.rfind("=== qorvan-install ", 0) == 0) << log;
  EXPECT_EQ(log.substr(log.find('\n') + 1), "command: probe \nerror: folderRequired\n");

  // Each run empties it; help and unknown words are logged too.
  r = run({"Help", "--log", path("logs/new/last.log"), "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kUsage);
  const std::string again = read(path("logs/new/last.log"));
  EXPECT_EQ(again.substr(again.find('\n') + 1), "command: help extra\n");
  // A log that cannot be opened never stops the command.
  write("logs/file", "");
  r = run({"--log", path("logs/file/x.log"), "nonsense"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("log open failed: mkdir " + path("logs/file") + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("unknown command: nonsense\n" + std::string(kUsage)), std::string::npos);
}

TEST_F(Tool, FullChecksWhenNotElevated) {
  checks_.admin = false;
  checks_.libraries = {"libstdc++.so.6"};
  checks_.free = std::nullopt;  // unreadable: passes
  Outcome r = run({"check-prereqs", "--path", " /srv "});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "[OK] os linux\n[FAIL] admin not elevated\n[OK] disk /srv\n[OK] vcRuntime libstdc++.so.6 present\n"
            "[FAIL] webView2 libwebkit2gtk-4.1.so.0 missing\n[OK] firebird isql-fb present\n");
  EXPECT_EQ(r.err, "error: prereqsFailed\n");
  EXPECT_EQ(checks_.freeAsked, V{"/srv"});
}

TEST_F(Tool, AfterSetupChecksAsJSON) {
  checks_.free = 524288000;
  Outcome r = run({"check-prereqs", "--install", "--json", "--path", path("new")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"checks\": [\n    {\n      \"name\": \"firebird\",\n      \"ok\": true,\n      \"message\": "
            "\"isql-fb present\"\n    },\n    {\n      \"name\": \"disk\",\n      \"ok\": true,\n      "
            "\"message\": \"" +
                path("new") +
                "\"\n    },\n    {\n      \"name\": \"dataWritable\",\n      "
                "\"ok\": true,\n      \"message\": \"" +
                path("new/data") + "\"\n    }\n  ],\n  \"ok\": true\n}\n");
  EXPECT_TRUE(fs::is_directory(path("new/data")));
  EXPECT_TRUE(fs::is_empty(path("new/data")));
  // One byte short of the space, and a data folder that cannot be made.
  checks_.free = 524287999;
  write("blocked/data", "a file");
  r = run({"check-prereqs", "--install", "--path", path("blocked")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "[OK] firebird isql-fb present\n[FAIL] disk " + path("blocked") + "\n[FAIL] dataWritable " +
                       path("blocked/data") + "\n");
}

TEST_F(Tool, SecurityScriptRunsFromTheFirstPlaceItIsFound) {
  const std::string root = path("inst");
  write("inst/Set-QorvanSecurityExceptions.ps1", "");
  scripts_.respond = [](const setup::testing::RecordedRun&) { return setup::testing::FakeRunner::ok(); };
  Outcome r = run({"verify-security", "--install-dir", root});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(scripts_.runs.size(), 1u);
  EXPECT_EQ(scripts_.runs[0].argv,
            (V{"pwsh", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", root + "/Set-QorvanSecurityExceptions.ps1",
               "-Action", "Verify", "-InstallDir", root, "-Quiet"}));
  EXPECT_EQ(scripts_.runs[0].workDir, root);

  // tools wins over the root, scripts over tools; --quiet=false drops -Quiet;
  // the folder may come from QORVAN_INSTALL_DIR.
  write("inst/tools/Set-QorvanSecurityExceptions.ps1", "");
  setenv("QORVAN_INSTALL_DIR", " " + root + " ");
  r = run({"repair-security", "--quiet=false"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(scripts_.runs[1].argv,
            (V{"pwsh", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
               root + "/tools/Set-QorvanSecurityExceptions.ps1", "-Action", "Apply", "-InstallDir", root}));
  EXPECT_EQ(scripts_.runs[1].workDir, root + "/tools");
  write("inst/scripts/Set-QorvanSecurityExceptions.ps1", "");
  run({"security-status"});
  EXPECT_EQ(scripts_.runs[2].argv[5], root + "/scripts/Set-QorvanSecurityExceptions.ps1");
  EXPECT_EQ(scripts_.runs[2].argv[7], "Status");
}

TEST_F(Tool, SecurityScriptFailures) {
  const std::string root = path("inst");
  write("inst/Set-QorvanSecurityExceptions.ps1", "");
  scripts_.respond = [](const setup::testing::RecordedRun&) {
    platform::ProcessResult r = setup::testing::FakeRunner::fail("  Defender exclusion missing\n");
    r.exit_code = 3;
    return r;
  };
  Outcome r = run({"--log", path("s.log"), "verify-security", "--install-dir", root});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: security Verify exit 3: Defender exclusion missing\n");
  const std::string log = read(path("s.log"));
  EXPECT_EQ(log.substr(log.find('\n') + 1), "command: verify-security --install-dir " + root +
                                                "\nsecurity Verify: Defender exclusion missing\n"
                                                "error: security Verify exit 3: Defender exclusion missing\n");

  scripts_.respond = [](const setup::testing::RecordedRun&) {
    platform::ProcessResult r;
    r.error = "executable file not found in $PATH";
    return r;
  };
  r = run({"verify-security", "--install-dir", root});
  EXPECT_EQ(r.err, "error: exec: \"pwsh\": executable file not found in $PATH\n");
  EXPECT_EQ(r.status, 1);

  const size_t runs = scripts_.runs.size();
  EXPECT_EQ(run({"verify-security"}).err, "error: security: --install-dir or QORVAN_INSTALL_DIR required\n");
  EXPECT_EQ(run({"verify-security", "--install-dir", path("other")}).err,
            "error: security: Set-QorvanSecurityExceptions.ps1 not found for install-dir " + path("other") + "\n");
  EXPECT_EQ(scripts_.runs.size(), runs);
}

}  // namespace
}  // namespace qorvan::install
