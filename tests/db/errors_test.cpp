// What a DbError carries and the helpers that classify it.
#include <gtest/gtest.h>
#include <ibase.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "core/apierr.hpp"
#include "db/error.hpp"
#include "db/names.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

// Provokes real failures of the engine in a throwaway database and checks how they are classified
// and answered. Each test builds its own tables, runs statements that must fail and catches what
// they throw. The errors then go through the helpers of db, which read codes, chained causes or
// plain words, and through core::apierr, which turns them into a status and a reply. Open
// transactions are part of the setup in two tests: they must still be open when the competing
// statement runs.
const core::Context bg = core::Context::background();

// Returns a copy of the DbError that fn throws, so that one error can be checked several times. An
// exception of another type passes through and ends the test. When nothing is thrown, the failure
// is recorded and an empty error returned, so the caller's checks still run.
db::DbError db_error(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const db::DbError& e) {
    return e;
  }
  ADD_FAILURE() << "no DbError";
  return db::DbError("", {}, 0);
}

}  // namespace

TEST(DbErrors, CodesSqlcodeTextAndHelpers) {
  testsupport::TempDb t;
  auto& db = *t.db();
  db.exec_ddl(bg, R"(CREATE TABLE "party" ("id" INTEGER NOT NULL PRIMARY KEY))");
  db.exec(bg, R"(INSERT INTO "party" ("id") VALUES (1))");

  auto dup = db_error([&] { db.exec(bg, R"(INSERT INTO "party" ("id") VALUES (1))"); });
  EXPECT_TRUE(dup.has_code(isc_unique_key_violation)) << dup.text();
  EXPECT_EQ(dup.sqlcode(), -803);
  EXPECT_NE(dup.text().find("violation of PRIMARY or UNIQUE KEY"), std::string::npos) << dup.text();
  EXPECT_NE(dup.text().find('\n'), std::string::npos) << "all lines joined";
  EXPECT_TRUE(db::is_unique_violation(dup));
  EXPECT_FALSE(db::is_lock_conflict(dup));
  EXPECT_FALSE(db::is_connection_broken(dup));

  // This error and the next are opposites, a table that is there and one that is not, so each is
  // also put to the other's helper, which must refuse it.
  auto exists = db_error([&] { db.exec_ddl(bg, R"(CREATE TABLE "party" ("id" INTEGER))"); });
  EXPECT_TRUE(db::is_already_exists(exists)) << exists.text();
  EXPECT_FALSE(db::is_table_unknown(exists));

  auto unknown = db_error([&] { db.query(bg, R"(SELECT * FROM "nope")"); });
  EXPECT_TRUE(db::is_table_unknown(unknown)) << unknown.text();
  EXPECT_EQ(unknown.sqlcode(), -204);
  EXPECT_FALSE(db::is_already_exists(unknown));

  // Wrapped errors still answer, through the chain.
  core::Error wrapped = core::wrapf(dup, "save party {}: ", 1);
  EXPECT_TRUE(db::is_unique_violation(wrapped));
  EXPECT_EQ(db::find_db_error(wrapped)->sqlcode(), -803);
  // An exception with no DbError in its chain gives null, so a caller must check the pointer
  // before using it.
  EXPECT_EQ(db::find_db_error(std::runtime_error("x")), nullptr);
  // Plain texts are recognised by their words.
  EXPECT_TRUE(db::is_lock_conflict(core::Error("x: lock conflict on no wait transaction")));
  EXPECT_TRUE(db::is_already_exists(core::Error("Index X already exists")));
}

// The reply each error of the engine gets: values the columns cannot hold are
// the request's 400, a row another transaction holds is 409, anything else a
// 500; none carries the engine's text, and a wrapping keeps the answer.
TEST(DbErrors, RepliesNeverCarryTheEnginesText) {
  testsupport::TempDb t;
  auto& db = *t.db();
  // Each column is narrow enough for one case to overflow it: six characters against VARCHAR(5),
  // 70000 against the SMALLINT maximum of 32767, 1e30 against the 12 digits that DECIMAL(18,6)
  // leaves before the point.
  db.exec_ddl(bg, R"(CREATE TABLE "shelf" ("id" INTEGER NOT NULL PRIMARY KEY, "txt" VARCHAR(5), )"
                  R"("qty" DECIMAL(18,6), "n" SMALLINT))");
  db.exec(bg, R"(INSERT INTO "shelf" ("id") VALUES (1))");
  // Left uncommitted through the whole loop, so that row 1 stays held when the recordLocked case
  // updates it. Ending it earlier would let that update succeed.
  db::Tx holder = db.begin(bg);
  holder.exec(bg, R"(UPDATE "shelf" SET "n" = 1 WHERE "id" = 1)");

  const std::string huge(40000, 'x');
  struct Case {
    const char* name;
    std::function<void()> fn;
    int status;
    const char* message;
  } cases[] = {
      {"text over its column", [&] { db.exec(bg, R"(INSERT INTO "shelf" ("id", "txt") VALUES (2, ?))", {"abcdef"}); },
       400, "dataError"},
      {"number over SMALLINT",
       [&] { db.exec(bg, R"(INSERT INTO "shelf" ("id", "n") VALUES (3, ?))", {int64_t{70000}}); }, 400, "dataError"},
      {"number over DECIMAL(18,6)", [&] { db.exec(bg, R"(INSERT INTO "shelf" ("id", "qty") VALUES (4, ?))", {1e30}); },
       400, "dataError"},
      {"number past 18 digits the engine would keep",
       [&] {
         // With six decimals this is stored as 5 * 10^18, which has 19 digits but still fits a
         // 64-bit integer, whose maximum is about 9.22 * 10^18. The range of the storage type
         // alone would not refuse it; the declared precision has to.
         db.exec(bg, R"(INSERT INTO "shelf" ("id", "qty") VALUES (5, ?))", {core::Decimal::from_int(5'000'000'000'000)});
       },
       400, "dataError"},
      {"bytes that are not UTF-8",
       [&] { db.query(bg, R"(SELECT 1 FROM "shelf" WHERE "txt" = ?)", {std::string("\xff\xfe")}); }, 400, "dataError"},
      {"a text parameter over 32765 bytes", [&] { db.query(bg, R"(SELECT 1 FROM "shelf" WHERE "txt" = ?)", {huge}); },
       400, "dataError"},
      {"a row another transaction holds", [&] { db.exec(bg, R"(UPDATE "shelf" SET "n" = 2 WHERE "id" = 1)"); }, 409,
       "recordLocked"},
      {"a unique key", [&] { db.exec(bg, R"(INSERT INTO "shelf" ("id") VALUES (1))"); }, 500, "dataError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.fn();
      ADD_FAILURE() << "no error";
    } catch (const core::Error& e) {
      const core::Error wrapped = core::wrapf(e, "save shelf {}: ", 1);
      // Both forms must give the same status and message, since callers add context to an error
      // before it is answered.
      for (const core::Error* one : {&e, &wrapped}) {
        const core::Error& err = *one;
        EXPECT_EQ(core::apierr::StatusOf(err), c.status) << err.text();
        nlohmann::json reply = core::apierr::ReplyOf(err);
        EXPECT_EQ(reply["message"], c.message) << err.text();
        // Searching backwards from position 0 can match only at the very start, so the detail has
        // to begin with this text.
        if (c.status == 500) {
          // The engine's error number only.
          EXPECT_EQ(reply.value("technicalDetail", "").rfind("database error 3355", 0), 0u) << reply;
        } else {
          EXPECT_FALSE(reply.contains("technicalDetail")) << reply;
        }
      }
    }
  }
  holder.rollback();
}

// A unique violation names its index among the arguments, in the short form
// a long name takes, whether the other row is committed or still in a
// transaction of its own; the test matches either form and nothing else.
TEST(DbErrors, AUniqueViolationNamesItsIndex) {
  testsupport::TempDb t;
  auto& db = *t.db();
  // At 38 characters the name is over the 31 that Firebird 3 allows, so the index exists under its
  // short form only.
  const std::string longName = "IX_aVeryLongTableNameOfShelves_liveTxt";
  db.exec_ddl(bg, R"(CREATE TABLE "shelf" ("id" INTEGER NOT NULL PRIMARY KEY, "txt" VARCHAR(20), "code" VARCHAR(20)))");
  // 'Top' and 'TOP' both become 'top' here. The second row below has a new id and a new code, so
  // this index is the only one it can violate.
  db.exec_ddl(bg, R"(CREATE UNIQUE INDEX ")" + longName + R"(" ON "shelf" COMPUTED BY (LOWER("txt")))");
  db.exec_ddl(bg, R"(CREATE UNIQUE INDEX "IX_shelf_code" ON "shelf" ("code"))");
  db.exec(bg, R"(INSERT INTO "shelf" ("id", "txt", "code") VALUES (1, 'Top', 'A'))");

  auto committed = db_error([&] { db.exec(bg, R"(INSERT INTO "shelf" ("id", "txt", "code") VALUES (2, 'TOP', 'B'))"); });
  EXPECT_TRUE(db::is_unique_violation_of(committed, longName)) << committed.text();
  EXPECT_TRUE(db::is_unique_violation_of(committed, db::shortName(longName)));
  EXPECT_FALSE(db::is_unique_violation_of(committed, "IX_shelf_code"));
  // An empty name must match nothing, although a plain text search would find it in every message.
  EXPECT_FALSE(db::is_unique_violation_of(committed, ""));

  // Holds code 'C' without committing. The competing row has a free id and a free text, so only
  // IX_shelf_code can refuse it, and the rollback has to wait until that error is caught.
  db::Tx other = db.begin(bg);
  other.exec(bg, R"(INSERT INTO "shelf" ("id", "txt", "code") VALUES (3, 'Middle', 'C'))");
  auto pendingCode =
      db_error([&] { db.exec(bg, R"(INSERT INTO "shelf" ("id", "txt", "code") VALUES (5, 'Low', 'C'))"); });
  other.rollback();
  EXPECT_TRUE(db::is_unique_violation_of(pendingCode, "IX_shelf_code")) << pendingCode.text();
  EXPECT_FALSE(db::is_unique_violation_of(pendingCode, longName));
  // Another error names no index.
  EXPECT_FALSE(db::is_unique_violation_of(core::Error("attempt to store duplicate value"), "IX_shelf_code"));
}
