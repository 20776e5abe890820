// Long IN lists and the per-attachment statement cache.
#include <gtest/gtest.h>

#include <numeric>

#include "db/error.hpp"
#include "db/id_list.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {
const core::Context bg = core::Context::background();
}

TEST(IdList, ListsLongerThanFirebirdTakesRunInChunks) {
  testsupport::TempDb t;
  auto& db = *t.db();
  db.exec_ddl(bg, R"(CREATE TABLE "item" ("id" BIGINT NOT NULL PRIMARY KEY, "grp" INTEGER))");
  {
    db::Tx tx = db.begin(bg);
    for (int64_t i = 1; i <= 3200; ++i) tx.exec(bg, R"(INSERT INTO "item" ("id", "grp") VALUES (?, ?))", {i, i % 2});
    tx.commit();
  }
  std::vector<int64_t> ids(3200);
  std::iota(ids.begin(), ids.end(), 1);
  ids.push_back(99999);  // not there

  db::Tx tx = db.begin(bg);
  // One list of 1501 values is more than Firebird 3 takes.
  std::vector<db::Value> too_many(ids.begin(), ids.begin() + 1501);
  EXPECT_THROW(tx.query(bg, R"(SELECT "id" FROM "item" WHERE "id" IN ()" + db::placeholders(1501) + ")", too_many),
               db::DbError);

  db::Rows rows =
      db::query_id_list(tx, bg, R"(SELECT "id", "grp" FROM "item" WHERE "grp" = ? AND "id" IN ({ids}) ORDER BY "id")",
                        ids, {1});
  EXPECT_EQ(rows.size(), 1600u);
  int64_t sum = 0, last = 0;
  bool ordered = true;
  while (rows.next()) {
    int64_t id = rows.get_int64("id");
    EXPECT_EQ(rows.get_int64("grp"), 1);
    ordered = ordered && id > last;
    last = id;
    sum += id;
  }
  EXPECT_TRUE(ordered);         // chunks come in list order and each is ordered
  EXPECT_EQ(sum, 1600 * 1600);  // 1 + 3 + ... + 3199

  EXPECT_EQ(db::exec_id_list(tx, bg, R"(DELETE FROM "item" WHERE "id" IN ({ids}))",
                             std::span<const int64_t>(ids).subspan(0, 3100)),
            3100);
  EXPECT_EQ(tx.query_row(bg, R"(SELECT COUNT(*) FROM "item")")->get_int64(0), 100);
  EXPECT_TRUE(db::query_id_list(tx, bg, R"(SELECT "id" FROM "item" WHERE "id" IN ({ids}))", {}).empty());
  EXPECT_THROW(db::query_id_list(tx, bg, R"(SELECT "id" FROM "item")", ids), core::Error);
  tx.commit();
}

TEST(IdList, ANotInListHoldsAllItsChunksInOneStatement) {
  EXPECT_EQ(db::not_in_clause("\"id\"", 0), "");
  EXPECT_EQ(db::not_in_clause("\"id\"", 2), "(\"id\" NOT IN (?, ?))");
  testsupport::TempDb t;
  auto& db = *t.db();
  db.exec_ddl(bg, R"(CREATE TABLE "item" ("id" BIGINT NOT NULL PRIMARY KEY))");
  db::Tx tx = db.begin(bg);
  for (int64_t i = 1; i <= 3100; ++i) tx.exec(bg, R"(INSERT INTO "item" ("id") VALUES (?))", {i});
  // Keep every id but the last: per chunk, each NOT IN would match the
  // ids of the other chunks.
  std::vector<db::Value> kept;
  for (int64_t i = 1; i < 3100; ++i) kept.emplace_back(i);
  EXPECT_EQ(tx.exec(bg, R"(DELETE FROM "item" WHERE )" + db::not_in_clause("\"id\"", kept.size()), kept), 1);
  EXPECT_EQ(tx.query_row(bg, R"(SELECT COUNT(*) FROM "item")")->get_int64(0), 3099);
}

TEST(StatementCache, EachTextIsPreparedOncePerAttachment) {
  testsupport::TempDb t;
  auto& db = *t.db();
  db.set_max_open_conns(1);
  const std::string sql = R"(SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_ID > ?)";
  auto prepared = [&] {
    return db
        .query_row(bg,
                   "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION "
                   "AND CAST(MON$SQL_TEXT AS VARCHAR(200)) = ?",
                   {sql})
        ->get_int64(0);
  };
  for (int i = 0; i < 20; ++i) db.query(bg, sql, {i});
  // Mixed parameter types rebuild the message, not the statement.
  db.query(bg, sql, {int64_t{3}});
  db.query(bg, sql, {"4"});
  db.query(bg, sql, {nullptr});
  EXPECT_EQ(prepared(), 1);
  // A DDL releases it; the next use prepares it again.
  db.exec_ddl(bg, R"(CREATE TABLE "x" ("a" INTEGER))");
  EXPECT_EQ(prepared(), 0);
  db.query(bg, sql, {1});
  EXPECT_EQ(prepared(), 1);

  // A small cache lets its least recently used statement go.
  testsupport::TempDb t2;
  auto small = db::Database::open({.dsn = t2.dsn(), .statement_cache_size = 2});
  small->set_max_open_conns(1);
  small->query(bg, "SELECT 1 FROM RDB$DATABASE");
  small->query(bg, "SELECT 2 FROM RDB$DATABASE");
  small->query(bg, "SELECT 3 FROM RDB$DATABASE");
  auto n = small->query_row(bg,
                            "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION "
                            "AND CAST(MON$SQL_TEXT AS VARCHAR(200)) LIKE 'SELECT _ FROM RDB$DATABASE'");
  EXPECT_EQ(n->get_int64(0), 1);  // "SELECT 3" only: the probe itself took the second place
  small->close();
}

TEST(StatementCache, IsBoundedByBytesAsWellAsByCount) {
  // Statements whose texts differ per request (a literal in each) and are
  // long: the count bound alone keeps them all.
  const std::string pad(1000, 'x');
  auto longSelect = [&](int i) {
    return "SELECT " + std::to_string(i) + " FROM RDB$DATABASE WHERE '" + pad + "' <> ''";
  };
  auto keptLong = [&](db::Database& d) {
    return d
        .query_row(bg,
                   "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION "
                   "AND CAST(MON$SQL_TEXT AS VARCHAR(1200)) LIKE 'SELECT _ FROM RDB$DATABASE WHERE %'")
        ->get_int64(0);
  };
  const std::size_t weight = db::statementWeight(longSelect(1).size(), 0);
  struct Case {
    const char* name;
    std::size_t bytes;
    int64_t atMost, atLeast;
  };
  for (const Case& c : {Case{"by count alone", 64u << 20, 6, 6}, Case{"by bytes", weight * 5 / 2, 2, 1}}) {
    testsupport::TempDb t;
    auto d = db::Database::open({.dsn = t.dsn(), .statement_cache_bytes = c.bytes});
    d->set_max_open_conns(1);
    for (int i = 1; i <= 6; ++i) d->query(bg, longSelect(i));
    const int64_t kept = keptLong(*d);
    EXPECT_LE(kept, c.atMost) << c.name;
    EXPECT_GE(kept, c.atLeast) << c.name;
    d->close();
  }
}
