// Schema routines run by two processes at once on one fresh database through
// the Firebird server (a main and a sub server's first requests): both
// succeed and every object is made once. The processes are this program
// started twice with the child's test alone; they start their routines at
// the same moment, and each routine pauses between its probe and its DDL,
// so without a turn in the database both would find everything missing.
// Then, again at one moment, both make columns and indexes through the
// helpers alone, outside any routine, as requests do on demand.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/dsn.hpp"
#include "core/env.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "platform/process.hpp"
#include "support/firebird_server.hpp"

using namespace qorvan;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const core::Context bg = core::Context::background();

constexpr const char* kDsnVar = "QORVAN_ENSURE_RACE_DSN";
constexpr const char* kStartVar = "QORVAN_ENSURE_RACE_AT";  // milliseconds since the epoch
constexpr auto kPause = 300ms;
constexpr auto kExtrasLater = 8s;  // after the start, when the routines are done

int64_t count(const std::shared_ptr<db::Database>& db, const std::string& sql, db::Params p = {}) {
  return db->query_row(bg, sql, std::move(p))->get_int64(0);
}

void createTolerated(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const std::string& ddl) {
  try {
    db->exec_ddl(ctx, ddl);
  } catch (const std::exception& e) {
    if (!db::is_already_exists(e)) throw;
  }
}

// A routine in the shape of the system's: a table with a later column, its
// seed row, an index over a table with rows, a trigger and a view, each made
// when a probe finds it missing.
void ensureRaceThing(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  if (!db::tableExists(ctx, db, "raceThing")) {
    std::this_thread::sleep_for(kPause);
    createTolerated(ctx, db, R"(CREATE TABLE "raceThing" ("raceThingTxt" VARCHAR(40)))");
  }
  db::ensureColumn(ctx, db, "raceThing", "raceThingNote", "VARCHAR(40)");
  db->exec(ctx, R"(INSERT INTO "raceThing" ("raceThingTxt") SELECT 'seed' FROM RDB$DATABASE WHERE NOT EXISTS )"
                R"((SELECT 1 FROM "raceThing"))");
  db::ensureCreateIndexFromDDL(ctx, db, R"(CREATE INDEX "raceThingByTxt" ON "raceThing" ("raceThingTxt"))");
  if (count(db, "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'raceThingStamp'") == 0) {
    std::this_thread::sleep_for(kPause);
    createTolerated(ctx, db,
                    R"(CREATE TRIGGER "raceThingStamp" FOR "raceThing" BEFORE INSERT AS BEGIN )"
                    R"(NEW."raceThingNote" = COALESCE(NEW."raceThingNote", 'stamped'); END)");
  }
  if (!db::tableExists(ctx, db, "raceThingView"))
    createTolerated(ctx, db, R"(CREATE VIEW "raceThingView" AS SELECT "raceThingTxt" FROM "raceThing")");
}

// A routine built on the first, as most are.
void ensureRaceLedger(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  ensureRaceThing(ctx, db);
  if (!db::tableExists(ctx, db, "raceLedger")) {
    std::this_thread::sleep_for(kPause);
    createTolerated(ctx, db, R"(CREATE TABLE "raceLedger" ("raceLedgerId" INTEGER NOT NULL PRIMARY KEY))");
  }
  db::ensureColumn(ctx, db, "raceLedger", "raceLedgerAmount", "DECIMAL(18,6)");
}

// Columns and indexes made by the helpers alone, outside any routine, as a
// request makes them on demand: many of them, so that the two processes,
// going through them in step, meet on some.
constexpr int kExtras = 12;
std::string extraColumn(int i) { return "raceLedgerExtra" + std::to_string(i); }
std::string extraIndex(int i) { return "raceLedgerByExtra" + std::to_string(i); }

void ensureRaceExtras(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  for (int i = 0; i < kExtras; ++i) {
    db::ensureColumn(ctx, db, "raceLedger", extraColumn(i), "INTEGER");
    db::ensureIndexOncePerDatabase(ctx, db, extraIndex(i), "raceLedger",
                                   "CREATE INDEX \"" + extraIndex(i) + "\" ON \"raceLedger\" (\"" + extraColumn(i) +
                                       "\")");
  }
}

}  // namespace

// One process's part: three threads run the routines from the given moment.
TEST(EnsureOnceProcessesChild, RunsTheRoutines) {
  const std::string dsn = core::env::trimmed(kDsnVar);
  if (dsn.empty()) GTEST_SKIP() << "run by EnsureOnceProcesses only";
  auto db = db::Database::open({.dsn = dsn, .connection_type = "server"});
  db->ping(bg);
  const auto at =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(std::stoll(core::env::get(kStartVar))));
  std::this_thread::sleep_until(at);
  std::vector<std::string> errors(3);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] {
      try {
        if (i % 2 == 0) ensureRaceLedger(bg, db);
        ensureRaceThing(bg, db);
        ensureRaceLedger(bg, db);
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  for (auto& t : threads) t.join();
  // The helpers start together again, once both have their routines done.
  std::this_thread::sleep_until(at + kExtrasLater);
  threads.clear();
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] {
      try {
        ensureRaceExtras(bg, db);
      } catch (const std::exception& e) {
        errors[i] += e.what();
      }
    });
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  db->close();
}

TEST(EnsureOnceProcesses, TwoProcessesOnAFreshDatabaseMakeEachObjectOnce) {
  char tmpl[] = "/tmp/qorvan-ensure-race-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // Gone on every way out, after the server (declared below) has stopped.
  struct Removed {
    std::string dir;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } removed{dir};
  if (passwd* fb = ::getpwnam("firebird")) {
    ASSERT_EQ(::chown(dir.c_str(), fb->pw_uid, fb->pw_gid), 0);
  }
  ::chmod(dir.c_str(), 0770);
  std::string pw = core::env::trimmed("QORVAN_DB_PASSWORD");
  if (pw.empty()) pw = testsupport::randomFirebirdPassword();
  testsupport::FirebirdServer server;
  if (std::string why = server.start(pw, dir); !why.empty()) {
    GTEST_SKIP() << "no Firebird server for two processes: " << why;
  }
  const std::string dsn = core::firebird::CanonicalDSN("SYSDBA", pw, "127.0.0.1:3050", dir + "/race.fdb");
  ASSERT_NO_THROW(testsupport::createDatabaseViaServer(dsn));

  const auto at = std::chrono::system_clock::now() + 2s;
  const std::string atMs =
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
  platform::ProcessInput in;
  in.extraEnv = {fmt::format("{}={}", kDsnVar, dsn), fmt::format("{}={}", kStartVar, atMs)};
  const std::string self = fs::read_symlink("/proc/self/exe");
  std::vector<platform::ProcessResult> runs(2);
  std::vector<std::thread> children;
  for (int i = 0; i < 2; ++i)
    children.emplace_back([&, i] {
      runs[i] = platform::runProcess({self, "--gtest_filter=EnsureOnceProcessesChild.*"}, 120s, in);
    });
  for (auto& t : children) t.join();
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(platform::processFailure(runs[i]), "") << "process " << i << ":\n" << runs[i].output;

  {
    auto db = db::Database::open({.dsn = dsn, .connection_type = "server"});
    EXPECT_EQ(count(db, R"(SELECT COUNT(*) FROM "raceThing")"), 1) << "the seed row";
    EXPECT_TRUE(db::columnExists(bg, db, "raceThing", "raceThingNote"));
    EXPECT_TRUE(db::indexExists(bg, db, "raceThingByTxt"));
    EXPECT_TRUE(db::tableExists(bg, db, "raceThingView"));
    EXPECT_TRUE(db::columnExists(bg, db, "raceLedger", "raceLedgerAmount"));
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'raceThingStamp'"), 1);
    for (int i = 0; i < kExtras; ++i) {
      EXPECT_TRUE(db::columnExists(bg, db, "raceLedger", extraColumn(i))) << i;
      EXPECT_TRUE(db::indexExists(bg, db, extraIndex(i))) << i;
    }
    db->exec(bg, R"(INSERT INTO "raceThing" ("raceThingTxt") VALUES ('later'))");
    auto r = db->query_row(bg, R"(SELECT "raceThingNote" FROM "raceThing" WHERE "raceThingTxt" = 'later')");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_string(0), "stamped");
    // The turns leave no rows behind.
    EXPECT_EQ(count(db, R"(SELECT COUNT(*) FROM "databaseLock")"), 0);
    db->close();
  }
}
