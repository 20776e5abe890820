// The database pair and Firebird configuration commands, run in process on
// real embedded pairs and the recording fakes.
#include "install/pair_commands.hpp"

#include <gtest/gtest.h>

#include "tool_fixture.hpp"

namespace qorvan::install {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;

class PairCommands : public testing::ToolFixture {
 protected:
  std::string probeJSON(const std::string& folder, const std::string& mode, bool main, bool files,
                        const std::string& code) {
    return "{\n  \"folder\": \"" + folder + "\",\n  \"mainPath\": \"" + folder +
           "/QORVANDB.FDB\",\n  \"filesPath\": \"" + folder +
           "/QORVANDBFILES.FDB\",\n  \"mainExists\": " + (main ? "true" : "false") +
           ",\n  \"filesExists\": " + (files ? "true" : "false") + ",\n  \"mode\": \"" + mode +
           "\",\n  \"messageCode\": \"" + code + "\"\n}\n";
  }
};

TEST_F(PairCommands, ProbePrintsThenRequires) {
  write("d/QORVANDB.FDB", "main only");
  Outcome r = run({"probe", "--folder", path("d"), "--require-new"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, probeJSON(path("d"), "partial", true, false, "setup.partialPair"));
  EXPECT_EQ(r.err, "error: folderNotEmpty\n");
  EXPECT_EQ(run({"probe", "--folder", path("d"), "--require-legacy"}).err, "error: databasePairMissing\n");
  EXPECT_EQ(run({"probe", "--folder", path("d"), "--require-operational"}).err, "error: databasePairMissing\n");
  EXPECT_EQ(run({"probe", "--folder", path("empty")}).status, 0);
  EXPECT_EQ(run({"probe", "--folder", " "}).err, "error: folderRequired\n");
}

TEST_F(PairCommands, OperationalCheckRunsOnThePairInTheInstallRoot) {
  realPair("root", false);
  Outcome r = run({"probe", "--install-dir", path("root"), "--folder", path("elsewhere"), "--require-operational"});
  EXPECT_EQ(r.out, probeJSON(path("root"), "legacy", true, true, "setup.legacyDetected"));
  EXPECT_EQ(r.err, "error: currencyTableMissing\n");
  realPair("ready", true);
  r = run({"probe", "--install-dir", path("ready"), "--require-legacy", "--require-operational"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(PairCommands, DeployRefusesAPairAndDeploysIntoANewFolder) {
  write("etc/firebird.conf", "#ServerMode = Super\n");
  m_->firebirdConfFolders = {path("etc")};
  acceptConfiguredLogin();
  realPair("tpl", true);
  write("data/QORVANDB.FDB", "main");
  write("data/QORVANDBFILES.FDB", "files");
  Outcome r = run({"deploy-template-db", "--folder", path("data"), "--template-dir", path("tpl")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: folderNotEmpty\n");
  EXPECT_EQ(read(path("data/QORVANDB.FDB")), "main");
  EXPECT_EQ(run({"deploy-template-db", "--folder", path("data")}).err, "error: templateDirRequired\n");

  r = run({"deploy-template-db", "--folder", path("new/data"), "--template-dir", path("tpl")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, probeJSON(path("new/data"), "legacy", true, true, "setup.deployedOk"));
}

TEST_F(PairCommands, CreateUsesTheDefaultHost) {
  acceptConfiguredLogin();
  fake_.acceptedLogins = {kConfigured};
  write("sql/QorvanDB-init.sql", "");
  write("sql/QorvanDBFiles-init.sql", "");
  Outcome r = run({"create-db", "--folder", path("data"), "--sql-dir", path("sql")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, probeJSON(path("data"), "legacy", true, true, "setup.createdOk"));
  bool created = false;
  for (const auto& run : fake_.runner.runs) {
    if (run.creates()) {
      created = true;
      EXPECT_NE(run.stdinText.find("'127.0.0.1/3050:" + path("data") + "/QORVANDB"), std::string::npos);
      break;
    }
  }
  EXPECT_TRUE(created);
  EXPECT_EQ(run({"create-db"}).err, "error: folderRequired\n");
}

TEST_F(PairCommands, BackupOfTheMainDatabaseAloneAndRefusals) {
  realPair("data", false);
  Outcome r = run({"backup-db", "--folder", path("data"), "--out", path("out"), "--pair=false"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path("out"))) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"QORVANDB.FDB"});

  write("partial/data/QORVANDB.FDB", "main only");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"backup-db", "--install-dir", path("partial"), "--out", path("o2")}, "error: databasePairMissing\n"},
      {{"backup-db", "--folder", path("partial/data"), "--out", path("o2")}, "error: databasePairMissing\n"},
      {{"backup-db", "--folder", path("data")}, "error: folderAndOutRequired\n"},
      {{"backup-db", "--out", path("o2")}, "error: folderAndOutRequired\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.args).err, c.err) << c.args[1];
  EXPECT_FALSE(fs::exists(path("o2")));
}

TEST_F(PairCommands, RestoreReplacesOnlyTheMainDatabase) {
  write("data/QORVANDB.FDB", "old main");
  write("data/QORVANDBFILES.FDB", "files");
  write("backup/b/QORVANDB.FDB", "backed-up main");
  const auto filesTime = fs::last_write_time(path("data/QORVANDBFILES.FDB"));
  EXPECT_EQ(run({"restore-db", "--folder", path("data")}).err, "error: folderAndFromRequired\n");
  EXPECT_EQ(run({"restore-db", "--from", path("backup/b/QORVANDB.FDB")}).err, "error: folderAndFromRequired\n");
  EXPECT_EQ(read(path("data/QORVANDB.FDB")), "old main");
  Outcome r = run({"restore-db", "--folder", path("data"), "--from", path("backup/b/QORVANDB.FDB")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(path("data/QORVANDB.FDB")), "backed-up main");
  EXPECT_EQ(read(path("data/QORVANDBFILES.FDB")), "files");
  EXPECT_EQ(fs::last_write_time(path("data/QORVANDBFILES.FDB")), filesTime);
  EXPECT_EQ(run({"restore-db", "--folder", path("data"), "--from", path("none")}).err, "error: backupNotFound\n");
}

TEST_F(PairCommands, EnsureFirebirdConfRewritesAClassicServer) {
  write("etc/firebird.conf", "ServerMode = Classic\r\n");
  m_->firebirdConfFolders = {path("etc")};
  Outcome r = run({"ensure-firebird-conf", "--isql", path("fb/isql-fb")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(path("etc/firebird.conf")), "ServerMode = Super\n");
  EXPECT_EQ(fake_.services.stopped, std::vector<std::string>{"firebird3.0"});
  EXPECT_EQ(fake_.services.started, std::vector<std::string>{"firebird3.0"});
  EXPECT_EQ(run({"ensure-firebird-conf", "--isql", path("fb/none")}).err, "error: isqlNotFound\n");
}

}  // namespace
}  // namespace qorvan::install
