// The real server binary on an existing database pair: normal mode, the
// pending restore, forced setup mode and the start-up time.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "db/database.hpp"
#include "http/raw_client.hpp"
#include "platform/process.hpp"
#include "support/server_process.hpp"
#include "support/temp_db.hpp"

namespace fs = std::filesystem;
using namespace qorvan;
using qorvan::http::testing::RawClient;
using qorvan::testsupport::freePort;
using qorvan::testsupport::ServerProcess;
using qorvan::testsupport::TempInstall;

namespace {

std::map<std::string, std::optional<std::string>> envFor(const TempInstall& inst, uint16_t port) {
  return {
      {"SERVER_PORT", std::to_string(port)}, {"SERVER_HOST", "127.0.0.1"},
      {"QORVAN_DATABASE", inst.main_path()}, {"QORVAN_FILES_DATABASE", inst.files_path()},
      {"QORVAN_INSTALL_DIR", inst.root()},   {"QORVAN_SETUP_MODE", std::nullopt},
      {"FIREBIRD_DSN", std::nullopt},        {"QORVAN_DB_PASSWORD", inst.password()},
  };
}

// Opens a new connection for each call and returns the body alone; the status code is not checked
// here.
std::string health(uint16_t port) {
  RawClient c(port);
  return c.request("GET", "/api/v1/health").body;
}

// Marks a database so a test can tell which file the server opened.
void markDatabase(const std::string& path, const std::string& dsn, const std::string& mark) {
  // Opened through the given DSN, since the marked file is a copy and not the install's own main
  // database. It is closed again before the server starts.
  auto db = db::Database::open({.dsn = dsn});
  auto ctx = core::Context::background();
  db->exec_ddl(ctx, R"(CREATE TABLE "restoreMark" ("restoreMarkTxt" VARCHAR(40)))");
  db->exec(ctx, R"(INSERT INTO "restoreMark" ("restoreMarkTxt") VALUES (?))", {mark});
  db->close();
  (void)path;
}

}  // namespace

TEST(NormalModeE2E, StartsOnThePairAndReportsStartupTime) {
  TempInstall inst;
  uint16_t port = freePort();
  ServerProcess p(inst.root(), envFor(inst, port));
  // Taken before start(), so the figure includes launching the process as well as opening the
  // databases.
  auto t0 = std::chrono::steady_clock::now();
  p.start();
  ASSERT_TRUE(p.waitHealthy(port)) << p.log();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  std::cout << "[ startup ] normal mode on a fresh pair: " << ms << " ms to a healthy answer\n";
  EXPECT_LT(ms, 10000);
  // Compared as text, so the order of the keys and the lack of blanks count too.
  EXPECT_EQ(health(port), R"({"dbReady":true,"setupMode":false,"status":"ok"})");

  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0);
  // The log is read after the exit, so messages written during shutdown are searched as well.
  std::string log = p.log();
  EXPECT_NE(log.find("backend listening on 127.0.0.1:" + std::to_string(port) + " (setupMode=false)"), std::string::npos)
      << log;
  // Searches for the words with a blank between them. The listening line says "setupMode=false"
  // and so does not trip this check.
  EXPECT_EQ(log.find("setup mode"), std::string::npos) << log;
  EXPECT_EQ(log.find("schema warmup:"), std::string::npos) << log;
  EXPECT_EQ(log.find("install settings: activity repair:"), std::string::npos) << log;
  EXPECT_EQ(log.find("database restore pending"), std::string::npos) << log;
}

TEST(NormalModeE2E, CurrencyTableAndCountriesAreThereBeforeTheServerListens) {
  TempInstall inst;
  uint16_t port = freePort();
  ServerProcess p(inst.root(), envFor(inst, port));
  p.start();
  ASSERT_TRUE(p.waitHealthy(port)) << p.log();
  // The diagnostic's first check looks before it repairs anything.
  RawClient c(port);
  // This has to be the first diagnostic call: a later one could find a table that an earlier one
  // had repaired, and would say nothing about the start-up.
  auto r = c.request("GET", "/api/v1/diag/currencies-health");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = nlohmann::json::parse(r.body);
  ASSERT_FALSE(j["checks"].empty()) << r.body;
  // Compared as parsed JSON, so key order is free, but an extra field in the first check would
  // fail.
  EXPECT_EQ(j["checks"][0], nlohmann::json::parse(R"({"id":"currencyTable","ok":true})")) << r.body;
  EXPECT_NE(j["summary"], "CURRENCY_TABLE_MISSING") << r.body;
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0);

  // And it holds the default currency.
  auto db = inst.open_main();
  auto row = db->query_row(core::Context::background(),
                           R"(SELECT COUNT(*) FROM "currency" WHERE "currencyTxt2" = 'EGP' AND "currencyValue" = 1)");
  ASSERT_TRUE(row);
  // Exactly one row: zero means the default currency was not written, two that it was written
  // twice.
  EXPECT_EQ(row->get_int64(0), 1);
  // The warm-up filled the country catalog; no request asked for it.
  row = db->query_row(core::Context::background(), R"(SELECT COUNT(*) FROM "country" WHERE "countryType" = 0)");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get_int64(0), 22);
}

TEST(NormalModeE2E, SetupModeSwitch) {
  struct Case {
    // Of these values "1" alone switches setup mode on, with blanks around it ignored; "true" and
    // "yes" do not count. Each row must hold a value, because the failure message reads *c.value.
    std::optional<std::string> value;
    bool setup;
  } cases[] = {{" 1 ", true}, {"true", false}, {"yes", false}, {"", false}};
  for (const auto& c : cases) {
    // A new install for each row, so nothing that one start leaves behind can affect the next.
    TempInstall inst;
    uint16_t port = freePort();
    auto env = envFor(inst, port);
    env["QORVAN_SETUP_MODE"] = c.value;
    ServerProcess p(inst.root(), env);
    p.start();
    ASSERT_TRUE(p.waitHealthy(port)) << p.log();
    // dbReady is expected to be true in both modes, so setupMode is the one field that tells them
    // apart.
    std::string want =
        std::string(R"({"dbReady":true,"setupMode":)") + (c.setup ? "true" : "false") + R"(,"status":"ok"})";
    EXPECT_EQ(health(port), want) << *c.value;
    p.signal(SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
    // Compares the presence of the line with the expected mode, so the normal rows also fail if
    // the message appears.
    EXPECT_EQ(p.log().find("backend: setup mode — starting API without database") != std::string::npos, c.setup)
        << p.log();
  }
}

TEST(NormalModeE2E, PendingRestoreReplacesTheMainDatabaseBeforeConnect) {
  TempInstall inst;
  // The backup: a copy of the main database carrying a mark.
  std::string backup = inst.root() + "/backup-main.fdb";
  // Copied before the mark is written, so the main database has no "restoreMark" table. Finding
  // that table in the main database later proves that the file was replaced.
  fs::copy_file(inst.main_path(), backup);
  std::string backupDsn = inst.main_dsn();
  // Swaps the path inside the DSN and keeps the rest. The DSN must contain the main path
  // literally; otherwise find gives npos and replace throws.
  backupDsn.replace(backupDsn.find(inst.main_path()), inst.main_path().size(), backup);
  markDatabase(backup, backupDsn, "from-backup");

  std::string marker = inst.root() + "/data/.pending-main-restore.json";
  {
    // The inner block closes the stream, so the marker is completely on disk before the server
    // starts.
    std::ofstream f(marker);
    f << "{\"backupPath\": \"" << backup << "\"}\n";
  }
  uint16_t port = freePort();
  ServerProcess p(inst.root(), envFor(inst, port));
  p.start();
  ASSERT_TRUE(p.waitHealthy(port)) << p.log();
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0);
  EXPECT_NE(p.log().find("database restore pending: applied before connect"), std::string::npos) << p.log();
  // A restore that succeeded removes its marker; otherwise the next start would find the request
  // again.
  EXPECT_FALSE(fs::exists(marker));

  auto db = inst.open_main();
  // Opened under the main path. Without the restore this query would fail, because the table
  // exists in the backup alone.
  auto row = db->query_row(core::Context::background(), R"(SELECT "restoreMarkTxt" FROM "restoreMark")");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->get_string("restoreMarkTxt"), "from-backup");
}

TEST(NormalModeE2E, PendingRestoreWithoutBackupPathKeepsTheDatabase) {
  TempInstall inst;
  std::string marker = inst.root() + "/data/.pending-main-restore.json";
  {
    std::ofstream f(marker);
    // The path is two blanks, not an empty text, so the server has to trim it before deciding that
    // it is missing.
    f << "{\"backupPath\": \"  \"}\n";
  }
  uint16_t port = freePort();
  ServerProcess p(inst.root(), envFor(inst, port));
  p.start();
  ASSERT_TRUE(p.waitHealthy(port)) << p.log();
  // A refused restore must not stop the start: the server comes up in normal mode on the database
  // it already had.
  EXPECT_EQ(health(port), R"({"dbReady":true,"setupMode":false,"status":"ok"})");
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0);
  std::string log = p.log();
  EXPECT_NE(log.find("database restore pending: "), std::string::npos) << log;
  EXPECT_NE(log.find("backupPathRequired"), std::string::npos) << log;
  // The marker stays after a refusal, unlike after a successful restore, so the request is not
  // lost.
  EXPECT_TRUE(fs::exists(marker));
}

// The start-up names the engine's folder and the node executable by its
// path, also when the engine runs the node found on PATH.
TEST(NormalModeE2E, TheReadyReportEngineIsLoggedWithThePathOfNode) {
  if (qorvan::platform::lookPath("node").empty()) GTEST_SKIP() << "no node on PATH";
  TempInstall inst;
  const std::string engine = inst.root() + "/report-engine";
  // An empty cli.js beside an empty node_modules folder is enough for the engine to be reported as
  // ready. The start-up looks at the layout and does not need a working script.
  fs::create_directories(engine + "/node_modules");
  std::ofstream(engine + "/cli.js") << "";
  uint16_t port = freePort();
  auto env = envFor(inst, port);
  env["QORVAN_REPORT_ENGINE_ROOT"] = engine;
  // With no node executable configured, the server has to find it on PATH, which is the case this
  // test is about.
  env["QORVAN_NODE_EXE"] = std::nullopt;
  ServerProcess p(inst.root(), env);
  p.start();
  ASSERT_TRUE(p.waitHealthy(port)) << p.log();
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0);
  const std::string log = p.log();
  // The expected path comes from the same lookup on the same PATH. The closing newline pins its
  // end, so a longer path that merely begins the same way does not match.
  const std::string want = "report-engine: ready root=" + engine + " node=" + qorvan::platform::lookPath("node") + "\n";
  EXPECT_NE(log.find(want), std::string::npos) << log;
}
