/*
 * Checks how startup turns the install manifest into environment variables, and when it writes a
 * repair back to the manifest. Each test lays out folders, writes work/install.json and calls
 * start(), which resolves the installation and then applies it to the process environment. Both
 * the environment and the file carry over from one start() to the next within a test, so the order
 * of steps matters: repeated starts check that nothing is added or rewritten twice, and variables
 * are unset where an old value could hide a missing export.
 */
#include "setup/start_env.hpp"

#include <gtest/gtest.h>

#include "install_fixture.hpp"
#include "installation/manifest.hpp"

namespace qorvan::setup {
namespace {

namespace fs = std::filesystem;

class ApplyEnvTest : public testing::InstallFixture {
 protected:
  // An installation in root/inst with its manifest and pair.
  Manifest installation() {
    // The manifest is returned, not written, so each test can change fields before saving it.
    Manifest m;
    m.InstallDir = path("inst");
    m.SystemFolder = path("inst/data");
    pair("inst/data");
    return m;
  }
  void engine(const std::string& rel) { write(rel + "/cli.js", "// engine"); }
  // The record is returned after ApplyEnv has worked on it, so a test can compare what is held in
  // memory with the file on disk.
  Resolved start() {
    Resolved r = Resolve();
    ApplyEnv(r);
    return r;
  }
};

TEST_F(ApplyEnvTest, ExportsThePairAndDropsFirebirdDSN) {
  Manifest m = installation();
  // The spaces around the path must be gone from the exported value, which also replaces the
  // /old/sql set below.
  m.SQLDir = " " + path("inst/sql") + " ";
  WriteFile(path("work/install.json"), m);
  setenv("FIREBIRD_DSN", "sysdba:secret@db.example:/x.fdb");
  setenv("QORVAN_SQL_DIR", "/old/sql");

  Resolved r = start();
  EXPECT_FALSE(core::env::lookup("FIREBIRD_DSN").has_value());
  EXPECT_EQ(core::env::get("QORVAN_DATABASE"), path("inst/data/QORVANDB.FDB"));
  EXPECT_EQ(core::env::get("QORVAN_FILES_DATABASE"), path("inst/data/QORVANDBFILES.FDB"));
  EXPECT_EQ(core::env::get("QORVAN_SQL_DIR"), path("inst/sql"));
  EXPECT_EQ(r.MainPath, path("inst/data/QORVANDB.FDB"));

  // A blank sqlDir leaves the variable alone.
  m.SQLDir = "  ";
  WriteFile(path("work/install.json"), m);
  start();
  EXPECT_EQ(core::env::get("QORVAN_SQL_DIR"), path("inst/sql"));
}

// The stored folder has no engine, so the one under installDir is taken instead, and the repair
// must reach the environment, the file and the record in memory.
TEST_F(ApplyEnvTest, ReportEngineRootRepairedOnceThenLeftAlone) {
  Manifest m = installation();
  m.ReportEngineRoot = path("gone/report-engine");  // no cli.js there
  engine("inst/report-engine");
  const std::string manifest = path("work/install.json");
  WriteFile(manifest, m);

  Resolved r = start();
  EXPECT_EQ(core::env::get("QORVAN_REPORT_ENGINE_ROOT"), path("inst/report-engine"));
  EXPECT_EQ(ReadFile(manifest).ReportEngineRoot, path("inst/report-engine"));
  ASSERT_TRUE(r.Manifest);
  EXPECT_EQ(r.Manifest->ReportEngineRoot, path("inst/report-engine"));

  // The next start, in a fresh environment: the file (rewritten here in
  // another layout, to see any rewrite) stays as it is.
  const std::string compact = "{\"installDir\":\"" + path("inst") + "\",\"systemFolder\":\"" + path("inst/data") +
                              "\",\"reportEngineRoot\":\"" + path("inst/report-engine") + "\"}";
  write("work/install.json", compact);
  // Without these unsets the values from the first start would remain, and the last check would
  // pass even if the second start exported nothing.
  core::env::unset("QORVAN_DATABASE");
  core::env::unset("QORVAN_FILES_DATABASE");
  core::env::unset("QORVAN_REPORT_ENGINE_ROOT");
  start();
  EXPECT_EQ(read(manifest), compact);
  EXPECT_EQ(core::env::get("QORVAN_REPORT_ENGINE_ROOT"), path("inst/report-engine"));
}

// A trailing slash or a difference in case is no reason to rewrite the file, yet the exported
// value is the plain spelling in `real`, not the stored one.
TEST_F(ApplyEnvTest, SameFolderSpelledDifferentlyIsNoRewrite) {
  engine("inst/report-engine");
  const std::string real = path("inst/report-engine");
  std::string upper = real;
  // toupper is undefined for negative values, which a plain char can hold for non-ASCII path
  // bytes, hence the cast to unsigned char.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& stored : {real + "/", real + "//", upper}) {
    Manifest m = installation();
    m.ReportEngineRoot = stored;
    WriteFile(path("work/install.json"), m);
    const std::string before = read(path("work/install.json"));
    core::env::unset("QORVAN_REPORT_ENGINE_ROOT");
    start();
    EXPECT_EQ(read(path("work/install.json")), before) << stored;
    EXPECT_EQ(core::env::get("QORVAN_REPORT_ENGINE_ROOT"), real) << stored;
  }
}

// With neither installDir nor an engine root in the manifest, the engine comes from the
// environment variable. Its trailing slash is dropped, and the parent folder becomes installDir:
// home/report-engine/ gives home.
TEST_F(ApplyEnvTest, RepairedManifestGainsInstallDir) {
  Manifest m;
  m.SystemFolder = path("inst/data");
  pair("inst/data");
  WriteFile(path("work/install.json"), m);
  engine("home/report-engine");
  setenv("QORVAN_REPORT_ENGINE_ROOT", path("home/report-engine") + "/");

  Resolved r = start();
  Manifest got = ReadFile(path("work/install.json"));
  EXPECT_EQ(got.ReportEngineRoot, path("home/report-engine"));
  EXPECT_EQ(got.InstallDir, path("home"));
  EXPECT_EQ(r.Manifest->InstallDir, "");  // the record in memory keeps its own
}

TEST_F(ApplyEnvTest, BundledNodeGoesFirstOnPathOnce) {
  Manifest m = installation();
  WriteFile(path("work/install.json"), m);
  const std::string node_dir = path("inst/node");

  // No node anywhere: PATH unchanged.
  setenv("PATH", "/usr/bin:/bin");
  start();
  EXPECT_EQ(core::env::get("PATH"), "/usr/bin:/bin");

  // A folder named like the program does not count.
  fs::create_directories(path("inst/node/node"));
  start();
  EXPECT_EQ(core::env::get("PATH"), "/usr/bin:/bin");
  // The folder has to go first, because the next write creates a file at the same path,
  // inst/node/node.
  fs::remove_all(path("inst/node"));

  write("inst/node/node", "#!/bin/sh\n");
  start();
  EXPECT_EQ(core::env::get("PATH"), node_dir + ":/usr/bin:/bin");
  // The second start finds node_dir already in PATH and must not put it in front again.
  start();
  EXPECT_EQ(core::env::get("PATH"), node_dir + ":/usr/bin:/bin");

  std::string upper = node_dir;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // An entry that differs from node_dir in case alone counts as present, so PATH keeps its
  // upper-case spelling and gains nothing.
  core::env::set("PATH", upper + ":/bin");
  start();
  EXPECT_EQ(core::env::get("PATH"), upper + ":/bin");

  // An empty PATH gets no empty entry (that would be the working folder).
  core::env::set("PATH", "");
  start();
  EXPECT_EQ(core::env::get("PATH"), node_dir);
  start();
  EXPECT_EQ(core::env::get("PATH"), node_dir);
}

}  // namespace
}  // namespace qorvan::setup
