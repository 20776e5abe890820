// The template commands on real embedded pairs: the warm-up of a
// development pair, a template made in place, and a template rebuilt from a
// development pair's metadata. gbak runs for real on the local files: the
// recording runner drops the server address the commands give it, as the
// local Firebird server would reach the same files.
#include "install/template_commands.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "auth/user_identity.hpp"
#include "core/env.hpp"
#include "db/database.hpp"
#include "install/default_bootstrap.hpp"
#include "install/tool_fixture.hpp"
#include "install/warmup_all.hpp"
#include "installation/install_settings.hpp"
#include "installation/operational_db_probe.hpp"

namespace qorvan::install {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;

// Drives the template commands in process against real Firebird files and checks the databases,
// the printed output and the leftovers. SetUp replaces the fake runner's answer, so a recorded
// gbak call really runs while another program just gets an ok result. devPair builds the source
// pair, run executes a command on it, then open and count look into the result. A database handle
// is closed before the next step that works on the same file. Both the environment and TMPDIR are
// set before a command starts, because the tests rely on them for the administrator and for the
// empty temporary folder.
class TemplateCommands : public testing::ToolFixture {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the rest
    // would run on a half-prepared fixture.
    if (IsSkipped()) return;
    auth::ResetUserIdentityForTest();
    setenv("QORVAN_USER_IDENTITY_KEY", "template-commands-test-key");
    setenv("QORVAN_DEFAULT_ADMIN_USERNAME", "owner");
    setenv("QORVAN_DEFAULT_ADMIN_PASSWORD", "Own3r-pass");
    // Temporary files land in a folder of the test's own, which lets the tests demand that it is
    // empty after success and after failure.
    setenv("TMPDIR", path("tmp"));
    setenv("PATH", "/usr/bin:/bin");
    fs::create_directories(path("tmp"));
    // gbak for real on the local files.
    fake_.runner.respond = [](const setup::testing::RecordedRun& r) {
      // Only the last part of the program path is compared, so gbak is recognised whatever folder
      // it was found in.
      if (fs::path(r.argv[0]).filename() != "gbak") return setup::testing::FakeRunner::ok();
      // The address is cut from a copy; the recorded run keeps it, and the rebuild test looks for
      // it there.
      std::vector<std::string> argv = r.argv;
      for (auto& a : argv) {
        if (a.rfind("127.0.0.1/3050:", 0) == 0) a = a.substr(std::string("127.0.0.1/3050:").size());
      }
      platform::ProcessInput in;
      in.extraEnv = r.env;
      return platform::runProcess(argv, std::chrono::minutes(5), in);
    };
  }
  void TearDown() override {
    auth::ResetUserIdentityForTest();
    ToolFixture::TearDown();
  }
  std::shared_ptr<db::Database> open(const std::string& folder) {
    return setup::connectDatabaseFile(opener_, path(folder + "/QORVANDB.FDB"));
  }
  // Dereferences the row unchecked, so the statement must return one; COUNT(*) does so even on an
  // empty table.
  int64_t count(const std::shared_ptr<db::Database>& db, const std::string& sql) {
    return db->query_row(core::Context::background(), sql)->get_int64(0);
  }
  bool anyRecordedArgHolds(const std::string& text) {
    for (const auto& run : fake_.runner.runs) {
      for (const auto& a : run.argv) {
        if (a.find(text) != std::string::npos) return true;
      }
    }
    return false;
  }
  // An onboarded development pair (warmed up, bootstrapped) with three more
  // users and a table with a row of its own.
  void devPair(const std::string& folder) {
    // The warm-up has to precede the bootstrap and the inserts, which need its tables. With the
    // default administrator the three names make four users, the number the seed test starts from.
    realPair(folder, false, [](const std::shared_ptr<db::Database>& db) {
      auto ctx = core::Context::background();
      WarmupAllSchemas(ctx, db, serverWarmupParts());
      ApplyDefaultBootstrap(ctx, db, serverBootstrapSteps());
      for (const char* name : {"a", "b", "c"}) {
        db->exec(ctx, "INSERT INTO \"user\" (\"userName\", \"userPassword\") VALUES (?, 'x')", {std::string(name)});
      }
      db->exec(ctx, "CREATE TABLE \"devOnly\" (\"devOnlyId\" INTEGER NOT NULL PRIMARY KEY, \"devOnlyTxt\" VARCHAR(20))");
      db->exec(ctx, "INSERT INTO \"devOnly\" VALUES (1, 'row')");
    });
  }
};

TEST_F(TemplateCommands, WarmupOfADevelopmentPairAndItsRefusals) {
  realPair("dev", false);
  Outcome r = run({"warmup-dev-schemas", "--folder", path("dev")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "warmupDevSchemasOk\n");
  // A main file without its partner, and not even a database: the expected refusals must come from
  // the check for files, before anything is opened.
  write("main-only/QORVANDB.FDB", "x");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"warmup-dev-schemas", "--folder", "  "}, "error: folderRequired\n"},
      {{"warmup-dev-schemas", "--folder", path("main-only")}, "error: devDatabaseMissing\n"},
      {{"seed-template-db"}, "error: folderRequired\n"},
      {{"seed-template-db", "--folder", path("main-only")}, "error: databasePairMissing\n"},
      {{"sync-template-from-dev", "--dev-folder", path("dev")}, "error: folderRequired\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.args).err, c.err) << c.args[0];
}

TEST_F(TemplateCommands, SeedInPlaceKeepsOnlyTheDefaultAdministrator) {
  devPair("dev");
  // A password of one blank counts as none. The refusal has to come before any deletion, so all
  // four users are still counted below.
  setenv("QORVAN_DEFAULT_ADMIN_PASSWORD", " ");
  EXPECT_EQ(run({"seed-template-db", "--folder", path("dev")}).err, "error: defaultAdminRequired\n");
  {
    auto db = open("dev");
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM \"user\""), 4);
    db->close();
  }
  setenv("QORVAN_DEFAULT_ADMIN_PASSWORD", "Own3r-pass");
  Outcome r = run({"seed-template-db", "--folder", path("dev")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  auto db = open("dev");
  auto ctx = core::Context::background();
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM \"user\""), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM \"user\" WHERE \"userId\" = 1"), 1);
  // A seeded template counts as onboarded, yet its first run is still to come; the two flags are
  // separate and must not be set together.
  EXPECT_FALSE(setup::installsettings::IsFirstRunComplete(ctx, db));
  EXPECT_TRUE(setup::installsettings::IsOnboardingComplete(ctx, db));
  db->close();
  EXPECT_NO_THROW(
      setup::ValidateOperationalDatabase(ctx, opener_, path("dev/QORVANDB.FDB"), path("dev/QORVANDBFILES.FDB")));
}

TEST_F(TemplateCommands, RebuildFromDevelopmentCopiesTheSchemaWithoutRows) {
  devPair("dev");
  Outcome r = run({"sync-template-from-dev", "--dev-folder", path("dev"), "--out-folder", path("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto probe = nlohmann::json::parse(r.out);
  EXPECT_EQ(probe["mode"], "legacy");
  EXPECT_EQ(r.out.substr(0, 2), "{\n");

  auto db = open("out");
  // The table exists solely in the development pair, so finding it here proves that the schema was
  // copied, not just warmed up; its one row must stay behind.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE TRIM(RDB$RELATION_NAME) = 'devOnly'"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM \"devOnly\""), 0);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM \"user\""), 1);
  db->close();

  const std::string sourcePath = path("out/.template-schema-source.json");
  const std::string text = read(sourcePath);
  EXPECT_NE(text.back(), '\n');
  // ordered_json keeps the order of the file. Plain json sorts its keys, and as the expected order
  // is also alphabetical, it would hide a change of order.
  const auto source = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto it = source.begin(); it != source.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"devMainPath", "devModifiedUtc", "devSizeBytes", "syncedAtUtc"}));
  EXPECT_EQ(source["devMainPath"], path("dev/QORVANDB.FDB"));
  EXPECT_EQ(source["devSizeBytes"], static_cast<int64_t>(fs::file_size(path("dev/QORVANDB.FDB"))));
  struct stat st {};
  ASSERT_EQ(::stat(sourcePath.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may write, everyone
  // may read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  EXPECT_FALSE(anyRecordedArgHolds(FakeFirebirdFixture::kConfigured));
  EXPECT_TRUE(anyRecordedArgHolds("127.0.0.1/3050:" + path("dev/QORVANDB.FDB")));
  EXPECT_TRUE(fs::is_empty(path("tmp")));

  // Into a folder that already holds a template: both files made again.
  r = run({"sync-template-from-dev", "--dev-folder", path("dev"), "--out-folder", path("out")});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(TemplateCommands, AnExplicitGbakThatIsMissingIsNotReplacedByTheOneOnThePath) {
  devPair("dev");
  Outcome r = run(
      {"sync-template-from-dev", "--dev-folder", path("dev"), "--out-folder", path("out"), "--gbak", path("no/gbak")});
  // The prefixes show the path of the failure outwards, from the lookup of gbak through the main
  // database to the whole clone.
  EXPECT_EQ(r.err, "error: cloneSchema: cloneMainFailed: gbakNotFound\n");
  EXPECT_TRUE(fs::is_empty(path("tmp")));
}

TEST_F(TemplateCommands, ASchemaSourceOfAWholeSecondHasNoFraction) {
  write("d/QORVANDB.FDB", "main");
  // The first entry is the access time and the second the modification time. The function needs
  // just a file with a size and a time, so plain text serves as the database.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("d/QORVANDB.FDB").c_str(), times, 0), 0);
  fs::create_directories(path("o"));
  writeTemplateSchemaSource(path("o"), path("d/QORVANDB.FDB"));
  const auto j = nlohmann::json::parse(read(path("o/.template-schema-source.json")));
  EXPECT_EQ(j["devModifiedUtc"], "2023-11-14T22:13:20Z");
  // 120000000 nanoseconds are 0.12 seconds; the trailing zeros are dropped, giving ".12Z". The
  // second call also has to overwrite the file of the first.
  times[0].tv_nsec = times[1].tv_nsec = 120000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path("d/QORVANDB.FDB").c_str(), times, 0), 0);
  writeTemplateSchemaSource(path("o"), path("d/QORVANDB.FDB"));
  EXPECT_EQ(nlohmann::json::parse(read(path("o/.template-schema-source.json")))["devModifiedUtc"],
            "2023-11-14T22:13:20.12Z");
}

}  // namespace
}  // namespace qorvan::install
