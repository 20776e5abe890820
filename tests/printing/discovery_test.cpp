// Finding the report engine, its node and its readiness, and the probe that
// gathers them, over real folders.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "core/env.hpp"
#include "printing/report_engine.hpp"
#include "engine_fixture.hpp"

namespace qorvan::printingtest {
namespace {

namespace re = printing::reportengine;

// Checks how the engine's folder, its node program and its readiness are found, using real files
// and environment settings. Each setting is placed through a ScopedSet for one case or for the
// rest of a test. The upward search starts from the working folder, which belongs to the whole
// process, so inFolder moves there only while its function runs, and rootOrError turns a failed
// search into text that fits the same table as a found path. The last test checks how Probe
// gathers these findings into one record.
class Discovery : public StandInEngine {
 protected:
  // Runs fn with the working folder at dir.
  template <typename F>
  void inFolder(const fs::path& dir, F&& fn) {
    fs::path before = fs::current_path();
    // Changing into a folder that does not exist would throw.
    fs::create_directories(dir);
    fs::current_path(dir);
    // The working folder is put back on a throw as well, or the tests that follow would run from
    // dir. The exception then goes on to the test framework.
    try {
      fn();
    } catch (...) {
      fs::current_path(before);
      throw;
    }
    fs::current_path(before);
  }
  // Only the missing root becomes text; another exception still fails the test.
  std::string rootOrError() {
    try {
      return re::Root();
    } catch (const re::RootNotFoundError& e) {
      return std::string("error: ") + e.what();
    }
  }
};

TEST_F(Discovery, RootFromTheSettingOrTheUpwardSearch) {
  // x/report-engine is complete; x/app/bin is three levels below x.
  const fs::path x = base / "x";
  writeFile(x / "report-engine" / "cli.js", "");
  fs::create_directories(x / "app" / "bin");
  // A "cli.js" that is a folder marks no root.
  fs::create_directories(x / "app" / "report-engine" / "cli.js");
  const fs::path noCLI = base / "empty";
  fs::create_directories(noCLI);

  struct Case {
    const char* name;
    std::optional<std::string> setting;
    fs::path workDir;
    std::string want;
  };
  // In the first case the search from x/app/bin would have found x/report-engine, so the error
  // shows that a setting, even a wrong one, replaces the search. In the last case the search
  // visits x/app/bin, x/app and then x, passing the folder named cli.js on its way.
  const std::vector<Case> cases = {
      {"a setting without cli.js is not searched past", noCLI.string(), x / "app" / "bin",
       "error: report-engine root not found"},
      {"a trailing line feed is trimmed", root.string() + "\n", base, root.string()},
      {"a trailing space and separator are trimmed and cleaned", root.string() + "/ ", base, root.string()},
      {"the third folder visited holds it", std::nullopt, x / "app" / "bin", (x / "report-engine").string()},
  };
  for (const auto& c : cases) {
    // An empty optional leaves the setting unset, which is a different case from setting it to an
    // empty text.
    core::env::ScopedSet setting("QORVAN_REPORT_ENGINE_ROOT", c.setting);
    inFolder(c.workDir, [&] { EXPECT_EQ(rootOrError(), c.want) << c.name; });
  }
  EXPECT_FALSE(re::isEngineRoot((x / "app" / "report-engine").string()));
  EXPECT_EQ(re::findEngineRoot((x / "app").string()), (x / "report-engine").string());
  EXPECT_EQ(re::findEngineRoot((x / "app" / "bin").string()), (x / "report-engine").string());
}

TEST_F(Discovery, NodeExecutableSettingMustNameAFile) {
  // The installation's node beside the engine root.
  writeFile(base / "node" / "node", "");
  const std::string bundled = (base / "node" / "node").string();
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    std::string want;
  };
  // Unlike the root setting, a node setting that names no file is no error: the bundled node is
  // used instead.
  const std::vector<Case> cases = {
      {"unset", std::nullopt, bundled},
      {"a missing file is skipped", (base / "no-such-node").string(), bundled},
      {"a folder is skipped", base.string(), bundled},
      {"an existing file, trimmed", " " + (root / "cli.js").string() + "\n", (root / "cli.js").string()},
  };
  for (const auto& c : cases) {
    core::env::ScopedSet setting("QORVAN_NODE_EXE", c.setting);
    EXPECT_EQ(re::ResolveNodeExecutable(root.string()), c.want) << c.name;
  }
  fs::remove_all(base / "node");
  // With neither a setting nor a bundled file, the bare name is left for the system's search path
  // to resolve.
  EXPECT_EQ(re::ResolveNodeExecutable(root.string()), "node");
}

TEST_F(Discovery, PriorityIsBelowNormalUnlessExactlyNormal) {
  struct Case {
    std::optional<std::string> setting;
    int nice;
  };
  // The value is trimmed before it is compared, but its letter case counts: " normal" gives 0 and
  // "Normal" gives 10. A higher nice value means a lower priority, and unknown or empty values end
  // at 10 like an unset one.
  const std::vector<Case> cases = {{std::nullopt, 10}, {" normal", 0}, {"normal\r\n", 0},
                                   {"Normal", 10},     {"high", 10},   {"", 10}};
  for (const auto& c : cases) {
    core::env::ScopedSet setting("QORVAN_REPORT_ENGINE_PRIORITY", c.setting);
    // Made anew for each case, so a value set by the case before cannot show through.
    platform::ProcessInput in;
    re::applyEngineSpawnAttrs(&in);
    EXPECT_EQ(in.nice, c.nice) << c.setting.value_or("(unset)");
  }
  // A null input is accepted and ignored; the check is that the call returns.
  re::applyEngineSpawnAttrs(nullptr);
}

TEST_F(Discovery, ReadinessChecksInOrder) {
  const fs::path failingNode = base / "bin" / "failing-node";
  writeFile(failingNode, "#!/bin/sh\nexit 3\n");
  // Without the right to execute, the script would fail to start and never give the exit status 3
  // expected below.
  fs::permissions(failingNode, fs::perms::owner_all);
  const fs::path noCLI = base / "no-cli";
  fs::create_directories(noCLI / "node_modules");
  const fs::path modulesFile = base / "modules-file";
  writeFile(modulesFile / "cli.js", "");
  // A plain file under this name must not pass for the installed modules; the check wants a
  // folder.
  writeFile(modulesFile / "node_modules", "");

  EXPECT_EQ(re::engineReadyError(noCLI.string())->text(), "cli.js missing under report-engine root");
  EXPECT_EQ(re::engineReadyError(modulesFile.string())->text(), "run npm install in report-engine/");
  EXPECT_FALSE(re::engineReadyError(root.string()).has_value());
  // Set only now, after root has passed with the usual node, so the node is the one thing that
  // differs in the last check.
  core::env::ScopedSet node("QORVAN_NODE_EXE", failingNode.string());
  EXPECT_EQ(re::engineReadyError(root.string())->text(), "node not available: exit status 3");
}

TEST_F(Discovery, ProbeOfAReadyEngineWithoutDaemon) {
  // The hint is reported just as it is set; that no such browser exists does not make the probe
  // fail.
  core::env::ScopedSet hint("PUPPETEER_EXECUTABLE_PATH", std::string("/no/such/browser"));
  const re::Status s = re::Probe();
  EXPECT_TRUE(s.ok) << s.error;
  // A daemon that is not running does not count against ok, which was true above.
  EXPECT_FALSE(s.daemonHealthy);
  EXPECT_TRUE(s.daemonServerOk);
  EXPECT_EQ(s.root, root.string());
  EXPECT_EQ(s.nodeExecutable, "node");
  EXPECT_TRUE(s.nodeVersion.starts_with("v")) << s.nodeVersion;
  EXPECT_EQ(s.browserHint, "/no/such/browser");
  EXPECT_EQ(s.daemonUrl, "http://127.0.0.1:" + core::env::get("QORVAN_REPORT_ENGINE_PORT"));
  EXPECT_EQ(s.daemonServerPath, (root / "server.js").string());
  // The record's members in their order.
  std::vector<std::string> keys;
  // Held in a variable because items() refers to the object it is called on; looping over a
  // temporary's items would leave that reference dangling.
  const auto record = re::statusJSON(s);
  for (const auto& [k, v] : record.items()) keys.push_back(k);
  // A ready engine has no "error" member. When there is one, it stands between nodeModulesOk and
  // daemonHealthy, as the text at the end shows.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "root", "nodeVersion", "nodeExecutable", "cliPath", "nodeModulesOk",
                                            "browserHint", "daemonHealthy", "daemonUrl", "daemonServerOk",
                                            "daemonServerPath"}));

  fs::remove_all(root / "node_modules");
  const re::Status unready = re::Probe();
  EXPECT_FALSE(unready.ok);
  EXPECT_EQ(unready.error, "run npm install in report-engine/");
  EXPECT_FALSE(unready.nodeModulesOk);
  // The checks stop at the first failure, so node is not asked for its version once the modules
  // are missing.
  EXPECT_TRUE(unready.nodeVersion.empty());

  // The folder base has no cli.js of its own, and a set root is not searched from. The record then
  // drops its empty texts but keeps each false flag.
  core::env::ScopedSet none("QORVAN_REPORT_ENGINE_ROOT", base.string());
  EXPECT_EQ(
      re::statusJSON(re::Probe()).dump(),
      R"({"ok":false,"nodeModulesOk":false,"error":"report-engine root not found","daemonHealthy":false,"daemonServerOk":false})");
}

}  // namespace
}  // namespace qorvan::printingtest
