// The desktop's reading and writing of install.json, its folder searches and
// the environment it hands to a server it starts, on real folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/env.hpp"
#include "core/error.hpp"
#include "desktop/install_paths.hpp"
#include "desktop_fixture.hpp"

namespace qorvan::desktop {
namespace {

using namespace desktoptest;
using ::testing::HasSubstr;
using ::testing::Not;

// An installation: the executable in root/app, the current folder apart.
struct Layout {
  TempDir t;
  Locations at{t / "app", t / "cwd"};
  Layout() {
    fs::create_directories(at.exeDir);
    fs::create_directories(at.cwd);
  }
  std::string operator/(const std::string& rel) const { return t / rel; }
  void pair(const std::string& folder) const {
    writeFile(fs::path(folder) / "QORVANDB.FDB", "main");
    writeFile(fs::path(folder) / "QORVANDBFILES.FDB", "files");
  }
};

std::string value(const std::vector<std::string>& env, const std::string& name) {
  std::string found;
  for (const auto& e : env) {
    if (e.rfind(name + "=", 0) == 0) found = e.substr(name.size() + 1);
  }
  return found;
}

TEST(DesktopManifest, SearchOrderAndPairs) {
  struct Case {
    const char* name;
    // Files relative to the layout's root: path, content.
    std::vector<std::pair<std::string, std::string>> files;
    std::string wantManifest;  // relative path of the winner, "" for none
    std::string wantMain, wantFiles;
  };
  const std::vector<Case> cases = {
      {"beside the executable wins over the current folder",
       {{"app/install.json", R"({"version":1,"mainDatabase":"/x/A.FDB","filesDatabase":"/x/B.FDB"})"},
        {"cwd/install.json", R"({"version":1,"mainDatabase":"/y/A.FDB","filesDatabase":"/y/B.FDB"})"}},
       "app/install.json",
       "/x/A.FDB",
       "/x/B.FDB"},
      {"an invalid file moves on to the next folder",
       {{"app/install.json", "{not json"}, {"cwd/install.json", R"({"systemFolder":"/data/"})"}},
       "cwd/install.json",
       "/data/QORVANDB.FDB",
       "/data/QORVANDBFILES.FDB"},
      {"a value of the wrong type is no manifest", {{"app/install.json", R"({"version":"one"})"}}, "", "", ""},
      {"only systemFolder gives the pair in it",
       {{"install.json", R"({"systemFolder":" /srv/q "})"}},
       "install.json",
       "/srv/q/QORVANDB.FDB",
       "/srv/q/QORVANDBFILES.FDB"},
      {"a stored main path wins over systemFolder",
       {{"install.json", R"({"systemFolder":"/srv/q","mainDatabase":"/m/M.FDB"})"}},
       "install.json",
       "/m/M.FDB",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    for (const auto& [rel, text] : c.files) writeFile(l / rel, text);
    auto found = readInstallManifest(l.at, "");
    if (c.wantManifest.empty()) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, l / c.wantManifest);
    auto [main, files] = manifestDatabasePaths(found->manifest.record);
    EXPECT_EQ(main, c.wantMain);
    EXPECT_EQ(files, c.wantFiles);
  }
}

TEST(DesktopManifest, SearchFoldersStopAtFiveEach) {
  Layout l;
  const std::string deep = l / "a/b/c/d/e/f";
  fs::create_directories(deep);
  auto dirs = manifestSearchDirs({deep, ""}, "");
  ASSERT_EQ(dirs.size(), 5u);
  EXPECT_EQ(dirs.front(), deep);
  EXPECT_EQ(dirs.back(), l / "a/b");
  // The given folder's chain comes between the executable's and the current one's.
  dirs = manifestSearchDirs({l / "app", l / "cwd"}, l / "given");
  EXPECT_EQ(dirs[0], l / "app");
  auto given = std::find(dirs.begin(), dirs.end(), l / "given");
  auto cwd = std::find(dirs.begin(), dirs.end(), l / "cwd");
  ASSERT_NE(given, dirs.end());
  ASSERT_NE(cwd, dirs.end());
  EXPECT_LT(given, cwd);
}

TEST(DesktopManifest, RewriteKeepsPoolKeysVersionAndNoFinalLineFeed) {
  Layout l;
  const std::string path = l / "app/install.json";
  writeFile(path, R"({"installDir":"/opt/q","poolMaxOpenConns":12,"poolMaxIdleConns":4,"deploymentRole":"local"})");
  ::chmod(path.c_str(), 0644);
  auto found = readInstallManifest(l.at, "");
  ASSERT_TRUE(found);
  writeInstallManifest(found->path, found->manifest);
  const std::string text = readAll(path);
  auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["poolMaxOpenConns"], 12);
  EXPECT_EQ(j["poolMaxIdleConns"], 4);
  EXPECT_EQ(j["version"], 0) << "no default version of 1";
  EXPECT_EQ(j["sqlDir"], "/opt/q/sql") << "defaults the read filled in are stored";
  EXPECT_EQ(j["reportEngineRoot"], "/opt/q/report-engine");
  EXPECT_NE(text.back(), '\n');
  EXPECT_THAT(text, HasSubstr("\n  \"installDir\": \"/opt/q\""));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the onboarding token";

  // Absent pool keys stay absent.
  writeFile(path, R"({"version":2})");
  found = readInstallManifest(l.at, "");
  ASSERT_TRUE(found);
  writeInstallManifest(found->path, found->manifest);
  j = nlohmann::json::parse(readAll(path));
  EXPECT_FALSE(j.contains("poolMaxOpenConns"));
  EXPECT_FALSE(j.contains("poolMaxIdleConns"));
  EXPECT_EQ(j["version"], 2);
}

TEST(DesktopManifest, WriteDoesNotMakeTheFolder) {
  Layout l;
  DesktopManifest m;
  EXPECT_THROW(writeInstallManifest(l / "missing/install.json", m), core::Error);
  EXPECT_FALSE(fs::exists(l / "missing"));
}

TEST(DesktopBackendEnv, EntriesFromManifestAndPackagedSearch) {
  struct Case {
    const char* name;
    std::function<void(Layout&)> prepare;
    std::function<void(Layout&, const std::vector<std::string>&)> check;
  };
  const std::vector<Case> cases = {
      {"the manifest's pair, folders and node",
       [](Layout& l) {
         l.pair(l / "inst/data");
         writeFile(l / "inst/sql/QorvanDB-init.sql", "--");
         writeFile(l / "inst/report-engine/server.js", "//");
         writeFile(l / "inst/node/node", "");
         writeFile(l / "app/install.json",
                   nlohmann::json{{"installDir", l / "inst"}, {"systemFolder", l / "inst/data"}}.dump());
       },
       [](Layout& l, const std::vector<std::string>& env) {
         EXPECT_EQ(value(env, "QORVAN_DATABASE"), l / "inst/data/QORVANDB.FDB");
         EXPECT_EQ(value(env, "QORVAN_FILES_DATABASE"), l / "inst/data/QORVANDBFILES.FDB");
         EXPECT_EQ(value(env, "QORVAN_SQL_DIR"), l / "inst/sql");
         EXPECT_EQ(value(env, "QORVAN_REPORT_ENGINE_ROOT"), l / "inst/report-engine");
         EXPECT_EQ(value(env, "PATH").rfind(l / "inst/node" + ":", 0), 0u) << value(env, "PATH");
         EXPECT_EQ(value(env, "QORVAN_SETUP_MODE"), "");
       }},
      {"a missing pair asks for setup mode",
       [](Layout& l) {
         writeFile(l / "app/install.json", nlohmann::json{{"systemFolder", l / "nowhere"}}.dump());
       },
       [](Layout&, const std::vector<std::string>& env) {
         EXPECT_EQ(value(env, "QORVAN_SETUP_MODE"), "1");
         EXPECT_EQ(value(env, "QORVAN_SQL_DIR"), "");
       }},
      {"nothing found still asks for setup mode", [](Layout&) {},
       [](Layout&, const std::vector<std::string>& env) {
         EXPECT_EQ(value(env, "QORVAN_DATABASE"), "");
         EXPECT_EQ(value(env, "QORVAN_SETUP_MODE"), "1");
       }},
      {"an incomplete pair falls back to the packaged pair",
       [](Layout& l) {
         l.pair(l / "app/data");
         writeFile(l / "app/install.json", R"({"mainDatabase":"/elsewhere/M.FDB"})");
       },
       [](Layout& l, const std::vector<std::string>& env) {
         EXPECT_EQ(value(env, "QORVAN_DATABASE"), l / "app/data/QORVANDB.FDB");
         EXPECT_EQ(value(env, "QORVAN_SETUP_MODE"), "");
       }},
      {"an sql folder without its script is not named",
       [](Layout& l) {
         l.pair(l / "app");
         fs::create_directories(l / "app/sql");
       },
       [](Layout&, const std::vector<std::string>& env) { EXPECT_EQ(value(env, "QORVAN_SQL_DIR"), ""); }},
      {"the executable's folder completes what the root lacks",
       [](Layout& l) {
         l.pair(l / "inst/data");
         writeFile(l / "inst/sql/QorvanDB-init.sql", "--");
         writeFile(l / "inst/node/node", "");
         writeFile(l / "app/sql/QorvanDB-init.sql", "--");
         writeFile(l / "app/report-engine/server.js", "//");
         writeFile(l / "app/node/node", "");
         writeFile(l / "cwd/install.json", nlohmann::json{{"installDir", l / "inst"},
                                                          {"sqlDir", "."},
                                                          {"reportEngineRoot", "."},
                                                          {"systemFolder", l / "inst/data"}}
                                               .dump());
       },
       [](Layout& l, const std::vector<std::string>& env) {
         EXPECT_EQ(value(env, "QORVAN_SQL_DIR"), l / "app/sql");
         EXPECT_EQ(value(env, "QORVAN_REPORT_ENGINE_ROOT"), l / "app/report-engine");
         EXPECT_EQ(value(env, "PATH").rfind(l / "app/node" + ":", 0), 0u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    c.prepare(l);
    const auto env = backendEnv(l.at, l.at.exeDir);
    c.check(l, env);
    EXPECT_EQ(needsSetupMode(l.at, l.at.exeDir), value(env, "QORVAN_SETUP_MODE") == "1");
  }
}

TEST(DesktopBackendEnv, NodeFolderJoinsAnExistingPathEntry) {
  Layout l;
  writeFile(l / "n/node", "");
  std::vector<std::string> env{"Path=/usr/bin"};
  appendNodePathEnv(env, l / "n");
  EXPECT_EQ(env, std::vector<std::string>{"Path=/usr/bin:" + l / "n"});
  appendNodePathEnv(env, l / "missing");
  EXPECT_EQ(env.size(), 1u);
  EXPECT_TRUE(envHasKey(env, "PATH"));
  EXPECT_FALSE(envHasKey(env, "PAT"));
}

TEST(DesktopRestoreTarget, DataFolderAndMainDatabase) {
  Layout l;
  EXPECT_EQ(resolveDataDirAndMainDB(l.at, l.at.exeDir), (std::pair<std::string, std::string>{}));
  l.pair(l / "app/data");
  EXPECT_EQ(resolveDataDirAndMainDB(l.at, l.at.exeDir), (std::pair{l / "app/data", l / "app/data/QORVANDB.FDB"}));
  writeFile(l / "app/install.json", R"({"mainDatabase":"/m/MAIN.FDB"})");
  EXPECT_EQ(resolveDataDirAndMainDB(l.at, l.at.exeDir), (std::pair<std::string, std::string>{"/m", "/m/MAIN.FDB"}));
}

}  // namespace
}  // namespace qorvan::desktop
