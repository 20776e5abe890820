// The write-manifest command on real embedded pairs: what a new installation
// owes, the onboarding token, and what an upgrade carries over.
#include "install/write_manifest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "core/env.hpp"
#include "installation/install_settings.hpp"
#include "tool_fixture.hpp"

namespace qorvan::install {
namespace {

using testing::Outcome;
using DB = std::shared_ptr<db::Database>;

// The match covers the whole string, so a token that is empty, shorter or longer than 32
// characters fails as well as one with a character that would need escaping in a URL.
bool urlSafeToken(const std::string& token) { return std::regex_match(token, std::regex("[A-Za-z0-9_-]{32}")); }

// Each test lays out an installation under a relative root, runs the command through writeManifest
// and reads install.json back with written. Expected records start from fresh, and a test changes
// just the fields its case is about before comparing whole manifests.
class WriteManifest : public testing::ToolFixture {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    // A skip in the base SetUp does not end this one, so it has to return here by itself.
    // SERVER_PORT is emptied afterwards because a value from the surrounding environment would
    // change the port the tests expect by default.
    if (IsSkipped()) return;
    setenv("SERVER_PORT", "");
  }
  // The extra flags follow the install directory, and the root is resolved by path() like the
  // other names the tests use.
  Outcome writeManifest(const std::string& root, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"write-manifest", "--install-dir", path(root)};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }
  setup::Manifest written(const std::string& root) { return setup::ReadFile(path(root + "/install.json")); }
  // The record a new installation in root writes for a missing pair.
  setup::Manifest fresh(const std::string& root) {
    // The ready and pending flags, the token, the deployment role and the pool sizes keep the
    // defaults of the type. Comparing a written record with this one therefore also shows that
    // nothing is owed and no token was written, unless the test sets those fields.
    setup::Manifest m;
    m.Version = 1;
    m.ProductVersion = "1.0.0";
    m.InstallDir = path(root);
    m.SystemFolder = path(root + "/data");
    m.MainDatabase = path(root + "/data/QORVANDB.FDB");
    m.FilesDatabase = path(root + "/data/QORVANDBFILES.FDB");
    m.ConnectionType = "embedded";
    m.APIHost = "127.0.0.1";
    m.APIPort = 8080;
    m.FirebirdHost = "127.0.0.1/3050";
    m.IsqlPath = path("fb/isql-fb");
    m.SQLDir = path(root + "/sql");
    m.ReportEngineRoot = path(root + "/report-engine");
    m.InstallMode = "new";
    return m;
  }
  // The last argument is what makes the difference to firstRunDone, whose pair is filled with the
  // defaults and counts as onboarded.
  static void notOnboarded(const DB& db) {
    testsupport::fillOperationalPair(core::Context::background(), db, "", false);
  }
  static void firstRunDone(const DB& db) {
    testsupport::fillOperationalPair(core::Context::background(), db);
    setup::installsettings::MarkFirstRunComplete(core::Context::background(), db, "sales");
  }
};

TEST_F(WriteManifest, NoPairWritesTheDataFolderPathsAndOwesNothing) {
  Outcome r = writeManifest("R");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, path("R/install.json") + "\n");
  const std::string R = path("R");
  // The text is compared to the byte, which fixes the order of the keys, the indent and the
  // missing newline at the end. It also shows that unset values such as the token, the deployment
  // role and the pool sizes leave no key behind.
  EXPECT_EQ(read(path("R/install.json")),
            "{\n"
            "  \"version\": 1,\n"
            "  \"productVersion\": \"1.0.0\",\n"
            "  \"installDir\": \"" +
                R +
                "\",\n"
                "  \"systemFolder\": \"" +
                R +
                "/data\",\n"
                "  \"mainDatabase\": \"" +
                R +
                "/data/QORVANDB.FDB\",\n"
                "  \"filesDatabase\": \"" +
                R +
                "/data/QORVANDBFILES.FDB\",\n"
                "  \"connectionType\": \"embedded\",\n"
                "  \"apiHost\": \"127.0.0.1\",\n"
                "  \"apiPort\": 8080,\n"
                "  \"firebirdHost\": \"127.0.0.1/3050\",\n"
                "  \"isqlPath\": \"" +
                path("fb/isql-fb") +
                "\",\n"
                "  \"sqlDir\": \"" +
                R +
                "/sql\",\n"
                "  \"reportEngineRoot\": \"" +
                R +
                "/report-engine\",\n"
                "  \"installMode\": \"new\",\n"
                "  \"dbReady\": false,\n"
                "  \"onboardingPending\": false,\n"
                "  \"firstRunPending\": false\n"
                "}");
}

TEST_F(WriteManifest, TemplatePairOwesTheFirstRunWithATokenThatIsNeverLogged) {
  realPair("R/data", true);
  // No mode is given, so this runs as "new". The spaces around the version must be trimmed before
  // it is stored.
  Outcome r = writeManifest("R", {"--product-version", " 2.4.1 ", "--log", path("install.log")});
  ASSERT_EQ(r.status, 0) << r.err;
  setup::Manifest m = written("R");
  EXPECT_TRUE(m.DBReady);
  EXPECT_TRUE(m.FirstRunPending);
  EXPECT_FALSE(m.OnboardingPending);
  EXPECT_EQ(m.ProductVersion, "2.4.1");
  EXPECT_TRUE(urlSafeToken(m.OnboardingToken)) << m.OnboardingToken;
  // An empty token would be found at position 0, so these two searches can pass just for a real
  // token that is absent from the log and the output.
  EXPECT_EQ(read(path("install.log")).find(m.OnboardingToken), std::string::npos);
  EXPECT_EQ(r.out.find(m.OnboardingToken), std::string::npos);

  // Still owed on the next run: a fresh token.
  ASSERT_EQ(writeManifest("R").status, 0);
  // The second run finds the install.json of the first one with its token, and must replace that
  // token and not carry it over.
  setup::Manifest again = written("R");
  EXPECT_TRUE(again.FirstRunPending);
  EXPECT_TRUE(urlSafeToken(again.OnboardingToken));
  EXPECT_NE(again.OnboardingToken, m.OnboardingToken);
}

TEST_F(WriteManifest, PairFailingTheOperationalCheckIsNotReady) {
  // The pair exists but is filled with a variation that the operational check refuses. The command
  // still ends with status 0 and writes the record of a pair that is not ready, with no first run
  // owed and no token.
  realPair("R/data", false,
           [](const DB& db) { testsupport::fillOperationalPair(core::Context::background(), db, "printer"); });
  ASSERT_EQ(writeManifest("R").status, 0);
  setup::Manifest want = fresh("R");
  EXPECT_EQ(written("R"), want);
}

TEST_F(WriteManifest, WhatIsOwedByModeAndFlags) {
  // In mode new a ready pair owes the first run, unless the pair has it marked complete or an
  // earlier install.json owes nothing. In another mode that earlier record does not count: a ready
  // pair owes the first run when it is onboarded and the onboarding when it is not. The onboarding
  // flag forces the onboarding in those other modes but changes nothing in mode new. A pair that
  // is not ready owes nothing.
  const struct {
    std::string label;
    std::function<void(const DB&)> pair;  // nullptr: ready and onboarded
    std::vector<std::string> flags;
    bool previousDone;  // an earlier install.json owing nothing
    // At most one of onboarding and firstRun is set in a row, and neither is set without dbReady.
    bool dbReady, onboarding, firstRun;
    std::string mode;
  } cases[] = {
      {"repeated setup over a finished install.json", nullptr, {}, true, true, false, false, "new"},
      {"database not ready by flag", nullptr, {"--db-ready=false", "--onboarding"}, false, false, false, false, "new"},
      {"first run complete", firstRunDone, {}, false, true, false, false, "new"},
      // Mode new owes the first run, which a pair without onboarding cannot give.
      {"new on a pair without onboarding", notOnboarded, {}, false, false, false, false, "new"},
      {"other word, onboarded", nullptr, {"--mode", " Other "}, false, true, false, true, "other"},
      {"other word, not onboarded", notOnboarded, {"--mode", "other"}, false, true, true, false, "other"},
      {"onboarding flag in mode new", nullptr, {"--onboarding"}, false, true, false, true, "new"},
      {"onboarding flag in another mode", nullptr, {"--onboarding", "--mode", "x"}, false, true, true, false, "x"},
      {"other word over a finished install.json", nullptr, {"--mode", "other"}, true, true, false, true, "other"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A root for each case keeps the install.json of one from being taken as the earlier record of
    // the next.
    const std::string root = "case" + std::to_string(n++);
    // Without a fill function the second argument is true and realPair supplies the ready,
    // onboarded pair. Otherwise the function fills it.
    realPair(root + "/data", c.pair == nullptr, c.pair);
    if (c.previousDone) setup::WriteFile(path(root + "/install.json"), fresh(root));
    Outcome r = writeManifest(root, c.flags);
    ASSERT_EQ(r.status, 0) << c.label << ": " << r.err;
    setup::Manifest m = written(root);
    EXPECT_EQ(m.DBReady, c.dbReady) << c.label;
    EXPECT_EQ(m.OnboardingPending, c.onboarding) << c.label;
    EXPECT_EQ(m.FirstRunPending, c.firstRun) << c.label;
    EXPECT_EQ(m.InstallMode, c.mode) << c.label;
    // The token goes with the debt: either kind needs one, and a record that owes nothing must not
    // hold one.
    if (c.onboarding || c.firstRun) {
      EXPECT_TRUE(urlSafeToken(m.OnboardingToken)) << c.label;
    } else {
      EXPECT_EQ(m.OnboardingToken, "") << c.label;
    }
  }
}

TEST_F(WriteManifest, UpgradeCarriesTheMachineChoicesAndNeverATokenPort) {
  // The file has to exist for its path to be carried over, see the upgrade over a gone pair below.
  // Plain text is enough for that, but such a pair is not ready, so the expected record leaves
  // DBReady at its default.
  write("R/custom/QORVANDB.FDB", "moved main");
  setup::Manifest previous = fresh("R");
  previous.ProductVersion = "0.9";
  // The spaces in the previous values are there to be trimmed. A blank value is treated by field:
  // the isqlPath falls back to the fresh default, the system folder is taken from the folder of
  // the main database, and the files database stays empty beside the carried main one.
  previous.MainDatabase = " " + path("R/custom/QORVANDB.FDB") + " ";
  previous.FilesDatabase = "";
  previous.SystemFolder = " ";
  previous.ConnectionType = " server ";
  previous.APIHost = "10.0.0.5";
  previous.APIPort = 9090;
  previous.FirebirdHost = "fb.local/3050";
  previous.IsqlPath = " ";
  previous.DeploymentRole = "main";
  previous.DeploymentRoleChosen = true;
  previous.DeploymentRoleChosenAt = " 2024-05-01T10:00:00+02:00 ";
  previous.PoolMaxOpenConns = 20;
  previous.PoolMaxIdleConns = 5;
  // Neither the pending onboarding nor its token may survive the upgrade, and the --onboarding
  // flag below must not bring them back.
  previous.OnboardingPending = true;
  previous.OnboardingToken = "earlier-token";
  setup::WriteFile(path("R/install.json"), previous);
  // As an older version left it: readable by every local user.
  ASSERT_EQ(::chmod(path("R/install.json").c_str(), 0644), 0);
  // Set to show the order of precedence: the previous 9090 wins over this port, and the --api-port
  // of the last run wins over both.
  setenv("SERVER_PORT", "7070");

  // The mode is compared and stored in lower case, so "UPGRADE" is written as "upgrade".
  ASSERT_EQ(writeManifest("R", {"--mode", "UPGRADE", "--onboarding"}).status, 0);
  struct stat st;
  ASSERT_EQ(::stat(path("R/install.json").c_str(), &st), 0);
  // The file was left at 0644, so rewriting it has to tighten the mode of an existing file and not
  // just create new ones with 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the onboarding token is for the server's account only";
  setup::Manifest want = fresh("R");
  want.InstallMode = "upgrade";
  want.MainDatabase = path("R/custom/QORVANDB.FDB");
  want.FilesDatabase = "";
  // Derived from the carried main database, R/custom/QORVANDB.FDB, since the previous system
  // folder was blank.
  want.SystemFolder = path("R/custom");
  want.ConnectionType = "server";
  want.APIHost = "10.0.0.5";
  want.APIPort = 9090;
  want.FirebirdHost = "fb.local/3050";
  want.DeploymentRole = "main";
  want.DeploymentRoleChosen = true;
  want.DeploymentRoleChosenAt = "2024-05-01T10:00:00+02:00";
  want.PoolMaxOpenConns = 20;
  want.PoolMaxIdleConns = 5;
  EXPECT_EQ(written("R"), want);

  ASSERT_EQ(writeManifest("R", {"--mode", "upgrade", "--api-port", "8181"}).status, 0);
  EXPECT_EQ(written("R").APIPort, 8181);
}

TEST_F(WriteManifest, UpgradeOverAGonePairOrAnUnreadableRecord) {
  // Nothing is created under "elsewhere", so the recorded main database does not exist. The
  // upgrade then goes back to the default data folder for the database and for the system folder
  // with it.
  setup::Manifest previous = fresh("gone");
  previous.MainDatabase = path("elsewhere/QORVANDB.FDB");
  previous.SystemFolder = path("elsewhere");
  setup::WriteFile(path("gone/install.json"), previous);
  ASSERT_EQ(writeManifest("gone", {"--mode", "upgrade"}).status, 0);
  EXPECT_EQ(written("gone").MainDatabase, path("gone/data/QORVANDB.FDB"));
  EXPECT_EQ(written("gone").SystemFolder, path("gone/data"));

  // Nothing to merge: the owed first run stands, but an upgrade issues no token.
  realPair("broken/data", true);
  // A record that cannot be parsed does not fail the command. It counts as no previous record, so
  // the values come from the defaults and the flags.
  write("broken/install.json", "{ not json");
  ASSERT_EQ(writeManifest("broken", {"--mode", "upgrade", "--api-port", "8181"}).status, 0);
  setup::Manifest want = fresh("broken");
  want.InstallMode = "upgrade";
  want.APIPort = 8181;
  want.DBReady = true;
  want.FirstRunPending = true;
  EXPECT_EQ(written("broken"), want);
}

TEST_F(WriteManifest, ApiPortFromTheFlagThenServerPortThen8080) {
  // A port counts when it lies from 1 to 65535. Flag 8181 wins over 7070; flag 0 gives way to "
  // 7070 ", which is trimmed; with flag -1 and "70000" both are out of range and 8080 is left.
  const struct {
    int64_t flag;
    std::string serverPort;
    int64_t want;
  } cases[] = {
      {8181, "7070", 8181}, {0, " 7070 ", 7070}, {70000, "abc", 8080}, {-1, "70000", 8080},
      {65535, "", 65535},   {0, "0", 8080},      {1, "", 1},
  };
  for (const auto& c : cases) {
    setenv("SERVER_PORT", c.serverPort);
    EXPECT_EQ(resolveManifestAPIPort(c.flag), c.want) << c.flag << " / " << c.serverPort;
  }
  // Through the command a number out of range is passed over quietly and the next source is tried,
  // while "80a" is no number at all and ends the command with status 2.
  setenv("SERVER_PORT", "abc");
  ASSERT_EQ(writeManifest("R", {"--api-port", "70000"}).status, 0);
  EXPECT_EQ(written("R").APIPort, 8080);
  EXPECT_EQ(writeManifest("R", {"--api-port", "80a"}).status, 2);
}

TEST_F(WriteManifest, InstallDBFlagsReadsThePairItPointsTheProcessAt) {
  realPair("R/data", false, firstRunDone);
  // The call also sets the two database variables of the process to the paths it was given, which
  // the checks below read back. For a pair that does not exist it throws and does not report both
  // flags as false.
  InstallDBState s = InstallDBFlags(opener_, path("R/data/QORVANDB.FDB"), path("R/data/QORVANDBFILES.FDB"));
  EXPECT_TRUE(s.onboardingComplete);
  EXPECT_TRUE(s.firstRunComplete);
  EXPECT_EQ(core::env::get("QORVAN_DATABASE"), path("R/data/QORVANDB.FDB"));
  EXPECT_EQ(core::env::get("QORVAN_FILES_DATABASE"), path("R/data/QORVANDBFILES.FDB"));
  EXPECT_ANY_THROW(InstallDBFlags(opener_, path("none/QORVANDB.FDB"), path("none/QORVANDBFILES.FDB")));
}

TEST(WriteManifestParts, MergeTakesOnlyTheMachineChoices) {
  setup::Manifest next;
  next.Version = 1;
  next.ProductVersion = "2.0";
  next.InstallDir = "/opt/qorvan";
  next.MainDatabase = "/opt/qorvan/data/QORVANDB.FDB";
  next.ConnectionType = "embedded";
  next.APIPort = 8080;
  next.SQLDir = "/opt/qorvan/sql";
  next.InstallMode = "upgrade";
  next.DBReady = true;
  next.FirstRunPending = true;
  next.OnboardingToken = "t";
  // Without a previous record the new one comes back unchanged.
  EXPECT_EQ(MergeUpgradeManifest(next, std::nullopt), next);

  // Each old value here must be passed over. The main database does not exist, the connection type
  // is blank, the port is negative, the pool size is 0 and the role's date has no chosen role. The
  // version, folders, mode and onboarding values are filled in properly but belong to the new
  // installation, so the result equals next.
  setup::Manifest old;
  old.Version = 7;
  old.ProductVersion = "1.0";
  old.InstallDir = "/old";
  old.MainDatabase = "/no/such/QORVANDB.FDB";
  old.ConnectionType = "  ";
  old.APIPort = -4;
  old.SQLDir = "/old/sql";
  old.ReportEngineRoot = "/old/re";
  old.InstallMode = "new";
  old.OnboardingPending = true;
  old.OnboardingToken = "old";
  old.DeploymentRoleChosen = false;
  old.DeploymentRoleChosenAt = "2020-01-01";
  old.PoolMaxOpenConns = 0;
  EXPECT_EQ(MergeUpgradeManifest(next, old), next);
}

TEST(WriteManifestParts, TokensAreFreshUrlSafeAndThirtyTwoLong) {
  // Two tokens from the same process must differ, which a fixed value would fail.
  std::string a = GenerateOnboardingToken(), b = GenerateOnboardingToken();
  EXPECT_TRUE(urlSafeToken(a)) << a;
  EXPECT_TRUE(urlSafeToken(b)) << b;
  EXPECT_NE(a, b);
  EXPECT_EQ(DefaultInstallDir(), "/opt/qorvan");
}

}  // namespace
}  // namespace qorvan::install
