// The kept count of a list equals the rows its filter counts: after
// concurrent writers that insert, delete (softly and for good), restore,
// move rows between branches and statuses and roll back, while folds run;
// and for rows written before the count was kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "handler/kept_counts.hpp"
#include "support/record_reads.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

const core::Context bg = core::Context::background();

const handler::KeptCount kThing{.list = "thing",
                                .table = "thing",
                                .counted = "{0}.\"thingIsDeleted\" IS DISTINCT FROM TRUE",
                                .idKey = "thingBranchId",
                                .textKey = "thingStatus"};

const char* const kStatuses[] = {"Draft", "Posted", "Cancelled", "Posted "};

class KeptCounts : public ::testing::Test {
 protected:
  void SetUp() override {
    t_->exec_ddl(bg, R"(CREATE TABLE "thing" ("thingId" INTEGER NOT NULL PRIMARY KEY, "thingBranchId" INTEGER, )"
                     R"("thingStatus" VARCHAR(20), "thingIsDeleted" BOOLEAN))");
  }
  void insert(db::Tx& tx, int id, std::mt19937& rng) {
    const int branch = int(rng() % 4);  // 0: no branch
    tx.exec(bg, R"(INSERT INTO "thing" VALUES (?, ?, ?, ?))",
            {int64_t(id), branch ? db::Value(int64_t(branch)) : db::Value(), std::string(kStatuses[rng() % 4]),
             rng() % 5 == 0 ? db::Value(true) : db::Value()});
  }
  void insertCommitted(int from, int to, std::mt19937& rng) {
    db::Tx tx = t_->begin(bg);
    for (int id = from; id <= to; ++id) insert(tx, id, rng);
    tx.commit();
  }
  // Every filter the keys cover, kept against counted.
  void expectKeptEqualsCounted(const std::string& when) {
    struct Case {
      std::optional<int64_t> branch;
      std::optional<std::string> status;
    };
    const Case cases[] = {{},
                          {1, {}},
                          {2, {}},
                          {3, {}},
                          {9, {}},
                          {{}, "Posted"},
                          {{}, "Draft"},
                          {{}, "posted"},
                          {1, "Posted"},
                          {3, "Cancelled"},
                          {2, "None"}};
    db::Tx tx = t_->begin(bg, db::TxOptions::snapshot_read_only());
    for (const auto& c : cases) {
      SCOPED_TRACE(when + ": branch " + (c.branch ? std::to_string(*c.branch) : "any") + ", status " +
                   c.status.value_or("any"));
      std::string sql = R"(SELECT COUNT(*) FROM "thing" WHERE "thingIsDeleted" IS DISTINCT FROM TRUE)";
      std::vector<db::Value> args;
      if (c.branch) {
        sql += R"( AND "thingBranchId" = ?)";
        args.emplace_back(*c.branch);
      }
      if (c.status) {
        sql += R"( AND "thingStatus" = CAST(? AS VARCHAR(222)))";
        args.emplace_back(*c.status);
      }
      const int64_t counted = tx.query_row(bg, sql, args)->get_int64(0);
      const auto kept = handler::keptCountTx(bg, db::Querier(tx), kThing, {c.branch, c.status}, nullptr);
      ASSERT_TRUE(kept.has_value());
      EXPECT_EQ(*kept, counted);
    }
    tx.commit();
  }
  testsupport::TempDb t_;
};

}  // namespace

TEST_F(KeptCounts, EqualTheCountedRowsAfterConcurrentWritersAndFolds) {
  // Rows from before the count was kept: the base counts them.
  std::mt19937 seed(7);
  {
    db::Tx tx = t_->begin(bg);
    for (int id = 1; id <= 200; ++id) insert(tx, id, seed);
    tx.commit();
  }
  handler::ensureKeptCount(bg, t_.db(), kThing);
  expectKeptEqualsCounted("upgraded");

  constexpr int kWriters = 6, kRounds = 60;
  std::atomic<int> nextID{1000};
  std::atomic<bool> writing{true};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::mt19937 rng(100 + w);
      auto db = t_.db();
      for (int round = 0; round < kRounds; ++round) {
        db::Tx tx = db->begin(bg);
        try {
          for (int step = 0; step < 4; ++step) {
            const int64_t id = 1 + int64_t(rng() % 200);
            switch (rng() % 7) {
              case 0:
                insert(tx, nextID++, rng);
                break;
              case 1:
                tx.exec(bg, R"(UPDATE "thing" SET "thingIsDeleted" = TRUE WHERE "thingId" = ?)", {id});
                break;
              case 2:
                tx.exec(bg, R"(UPDATE "thing" SET "thingIsDeleted" = NULL WHERE "thingId" = ?)", {id});
                break;
              case 3:
                tx.exec(bg, R"(UPDATE "thing" SET "thingStatus" = ? WHERE "thingId" = ?)",
                        {std::string(kStatuses[rng() % 4]), id});
                break;
              case 4:
                tx.exec(bg, R"(UPDATE "thing" SET "thingBranchId" = ? WHERE "thingId" = ?)",
                        {int64_t(1 + rng() % 3), id});
                break;
              case 5:
                tx.exec(bg, R"(DELETE FROM "thing" WHERE "thingId" = ?)", {id});
                break;
              default:
                tx.exec(bg, R"(UPDATE "thing" SET "thingBranchId" = NULL WHERE "thingId" = ?)", {id});
                break;
            }
          }
          if (rng() % 4 == 0) tx.rollback();
          else tx.commit();
        } catch (const core::Error&) {
          tx.rollback();  // a row another writer holds
        }
      }
    });
  }
  std::thread folder([&] {
    while (writing) {
      try {
        handler::settleKeptCount(bg, t_.db(), kThing, 0);
      } catch (const core::Error&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (auto& t : writers) t.join();
  writing = false;
  folder.join();
  expectKeptEqualsCounted("after the writers");
  // A last fold keeps one row per key and the same counts.
  ASSERT_TRUE(handler::settleKeptCount(bg, t_.db(), kThing, 0));
  expectKeptEqualsCounted("folded");
  EXPECT_LE(t_->query_row(bg, R"(SELECT COUNT(*) FROM "keptCount")")->get_int64(0), 4 * 5);
}

TEST_F(KeptCounts, AWriterOlderThanTheTriggerDelaysTheBaseUntilItEnds) {
  std::mt19937 rng(3);
  insertCommitted(1, 20, rng);
  // A writer that began before the trigger and writes after it.
  auto other = t_.open_handle();
  db::Tx older = other->begin(bg);
  older.exec(bg, R"(SELECT COUNT(*) FROM "thing")");
  handler::ensureKeptCount(bg, t_.db(), kThing);
  {
    db::Tx tx = t_->begin(bg, db::TxOptions::read_only());
    bool due = false;
    EXPECT_FALSE(handler::keptCountTx(bg, db::Querier(tx), kThing, {}, &due).has_value());
    EXPECT_TRUE(due);
    tx.commit();
  }
  insert(older, 500, rng);
  older.exec(bg, R"(UPDATE "thing" SET "thingIsDeleted" = TRUE WHERE "thingId" = 1)");
  older.commit();
  ASSERT_TRUE(handler::settleKeptCount(bg, t_.db(), kThing));
  expectKeptEqualsCounted("based after the older writer");
}

// Only the writers older than the trigger hold the base back: one begun
// after it is counted by it, so the base is written beside it at once, and
// a call that may not wait (a request holding such a writer) returns.
TEST_F(KeptCounts, AWriterNewerThanTheTriggerDoesNotHoldTheBaseBack) {
  std::mt19937 rng(5);
  insertCommitted(1, 20, rng);
  auto other = t_.open_handle();
  db::Tx older = other->begin(bg);
  older.exec(bg, R"(SELECT COUNT(*) FROM "thing")");
  const auto began = std::chrono::steady_clock::now();
  handler::ensureKeptCount(bg, t_.db(), kThing, std::chrono::seconds(0));
  EXPECT_FALSE(handler::settleKeptCount(bg, t_.db(), kThing, 64, std::chrono::milliseconds(0)));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
  auto third = t_.open_handle();
  db::Tx newer = third->begin(bg);
  for (int id = 100; id < 105; ++id) insert(newer, id, rng);
  newer.exec(bg, R"(UPDATE "thing" SET "thingIsDeleted" = TRUE WHERE "thingId" = 3)");
  insert(older, 500, rng);
  older.commit();
  ASSERT_TRUE(handler::settleKeptCount(bg, t_.db(), kThing, 64, std::chrono::milliseconds(0)));
  expectKeptEqualsCounted("based beside the newer writer");
  newer.commit();
  expectKeptEqualsCounted("the newer writer committed");
}

TEST_F(KeptCounts, AFoldEndsBesideAnOpenOlderTransactionAndLeavesItsRows) {
  std::mt19937 rng(11);
  handler::ensureKeptCount(bg, t_.db(), kThing);
  {
    db::Tx tx = t_->begin(bg);
    for (int id = 1; id <= 300; ++id) insert(tx, id, rng);
    tx.commit();
  }
  // Open through the fold: a writer with counted rows not yet committed,
  // and a long reader (another list's first fold, say).
  auto other = t_.open_handle();
  db::Tx writer = other->begin(bg);
  for (int id = 1000; id < 1010; ++id) insert(writer, id, rng);
  writer.exec(bg, R"(UPDATE "thing" SET "thingIsDeleted" = TRUE WHERE "thingId" = 2)");
  auto third = t_.open_handle();
  db::Tx reader = third->begin(bg, db::TxOptions::snapshot_read_only());
  reader.exec(bg, R"(SELECT COUNT(*) FROM "thing")");

  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(handler::settleKeptCount(bg, t_.db(), kThing, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  expectKeptEqualsCounted("folded beside the open writer");
  // The committed rows are folded; the writer's, unseen, stay as they are.
  EXPECT_LE(t_->query_row(bg, R"(SELECT COUNT(*) FROM "keptCount")")->get_int64(0), 4 * 5);
  writer.commit();
  expectKeptEqualsCounted("the writer committed");
  reader.commit();
  ASSERT_TRUE(handler::settleKeptCount(bg, t_.db(), kThing, 0));
  expectKeptEqualsCounted("folded again");
  EXPECT_LE(t_->query_row(bg, R"(SELECT COUNT(*) FROM "keptCount")")->get_int64(0), 4 * 5);
}

// A count of changes grows by one for each insert, delete and update of a
// watched column (to the byte), by nothing for other writes or a rollback,
// keeps its sum through a fold, and takes writers open side by side.
// A count whose rows keep no id reads its own rows only, not those of a
// list whose name starts with its own.
TEST_F(KeptCounts, ACountOfNoKeyReadsItsOwnRowsBesideAListNamedLonger) {
  const handler::KeptCount all{.list = "thingAll", .table = "thing", .counted = kThing.counted};
  const handler::KeptCount byBranch{.list = "thingAllByBranch",
                                    .table = "thing",
                                    .counted = kThing.counted,
                                    .idKey = "thingBranchId"};
  handler::ensureKeptCount(bg, t_.db(), all);
  handler::ensureKeptCount(bg, t_.db(), byBranch);
  std::mt19937 rng(7);
  insertCommitted(1, 2000, rng);
  // Its own rows folded to one; the longer list's left as written.
  handler::settleKeptCount(bg, t_.db(), all, 0);
  db::Tx tx = t_->begin(bg, db::TxOptions::snapshot_read_only());
  const int64_t before = testsupport::recordReads(t_.db(), "keptCount");
  const auto n = handler::keptCountTx(bg, db::Querier(tx), all, {}, nullptr);
  EXPECT_LT(testsupport::recordReads(t_.db(), "keptCount") - before, 100);
  EXPECT_EQ(
      n, tx.query_row(bg, R"(SELECT COUNT(*) FROM "thing" WHERE "thingIsDeleted" IS DISTINCT FROM TRUE)")->get_int64(0));
  tx.commit();
}

TEST_F(KeptCounts, AChangeCountGrowsByTheWritesOfItsColumns) {
  const handler::KeptCount changes{.list = "thingChanges",
                                   .table = "thing",
                                   .changedBy = {"thingStatus", "thingIsDeleted"}};
  t_->exec(bg, R"(INSERT INTO "thing" VALUES (1, 1, 'Draft', NULL))");
  handler::ensureKeptCount(bg, t_.db(), changes);
  const auto count = [&] {
    db::Tx tx = t_->begin(bg, db::TxOptions::snapshot_read_only());
    const auto n = handler::keptCountTx(bg, db::Querier(tx), changes, {}, nullptr);
    tx.commit();
    return n;
  };
  ASSERT_EQ(count(), 0);
  struct Case {
    const char* sql;
    int64_t grows;
  };
  const Case cases[] = {
      {R"(INSERT INTO "thing" VALUES (2, 1, 'Draft', NULL))", 1},
      {R"(INSERT INTO "thing" VALUES (3, 2, 'Draft', FALSE))", 1},
      {R"(UPDATE "thing" SET "thingStatus" = 'Posted' WHERE "thingId" = 1)", 1},
      {R"(UPDATE "thing" SET "thingStatus" = 'Posted' WHERE "thingId" = 1)", 0},
      {R"(UPDATE "thing" SET "thingStatus" = 'Posted ' WHERE "thingId" = 1)", 1},
      {R"(UPDATE "thing" SET "thingBranchId" = 7)", 0},
      {R"(UPDATE "thing" SET "thingIsDeleted" = TRUE WHERE "thingId" = 2)", 1},
      {R"(UPDATE "thing" SET "thingIsDeleted" = NULL WHERE "thingId" = 3)", 1},
      {R"(UPDATE "thing" SET "thingStatus" = 'Cancelled')", 3},
      {R"(DELETE FROM "thing" WHERE "thingId" = 2)", 1},
  };
  int64_t want = 0;
  for (const Case& c : cases) {
    t_->exec(bg, c.sql);
    want += c.grows;
    EXPECT_EQ(count(), want) << c.sql;
  }
  {
    db::Tx tx = t_->begin(bg);
    tx.exec(bg, R"(UPDATE "thing" SET "thingStatus" = 'Gone')");
    tx.rollback();
  }
  EXPECT_EQ(count(), want);
  // Two writers at once, each on its own row: neither conflicts.
  auto other = t_.open_handle();
  db::Tx first = t_->begin(bg);
  db::Tx second = other->begin(bg);
  first.exec(bg, R"(UPDATE "thing" SET "thingStatus" = 'A' WHERE "thingId" = 1)");
  second.exec(bg, R"(UPDATE "thing" SET "thingStatus" = 'B' WHERE "thingId" = 3)");
  second.commit();
  first.commit();
  EXPECT_EQ(count(), want + 2);
  ASSERT_TRUE(handler::settleKeptCount(bg, t_.db(), changes, 0));
  EXPECT_EQ(count(), want + 2);
  EXPECT_EQ(t_->query_row(bg, R"(SELECT COUNT(*) FROM "keptCount")")->get_int64(0), 1);
}

// A list's reads walk its own rows: a count of changes whose name starts
// with the list's holds a row per write until a deep page folds it, and
// reading past those rows cost every first page (the index's keys of a name
// four, eight... bytes long are a prefix of the longer name's).
TEST_F(KeptCounts, AReadWalksItsOwnRowsNotThoseOfAListNamedAfterIt) {
  handler::KeptCount named = kThing;
  named.list = "thingRow";
  const handler::KeptCount& rows = named;
  const handler::KeptCount changes{.list = "thingRowOrder", .table = "thing", .changedBy = {"thingStatus"}};
  for (const auto* k : {&kThing, &rows, &changes}) handler::ensureKeptCount(bg, t_.db(), *k);
  std::mt19937 rng(13);
  for (int from = 1; from <= 2000; from += 500) insertCommitted(from, from + 499, rng);
  ASSERT_TRUE(handler::settleKeptCount(bg, t_.db(), rows, 0));
  expectKeptEqualsCounted("written");
  ASSERT_EQ(
      t_->query_row(bg, R"(SELECT COUNT(*) FROM "keptCount" WHERE "keptCountList" = 'thingRowOrder')")->get_int64(0),
      2000);
  using Read = std::function<std::string(const handler::KeptCount&, const db::Querier&)>;
  const auto number = [](std::optional<int64_t> n) { return n ? std::to_string(*n) : "none"; };
  const std::pair<const char*, Read> reads[] = {
      {"the whole list",
       [&](const auto& k, const auto& q) { return number(handler::keptCountTx(bg, q, k, {}, nullptr)); }},
      {"a status",
       [&](const auto& k, const auto& q) {
         return number(handler::keptCountTx(bg, q, k, {{}, "Posted"}, nullptr));
       }},
      {"per branch",
       [](const auto& k, const auto& q) {
         const auto counts = handler::keptCountsByIdTx(bg, q, k, nullptr);
         std::string out = counts ? "" : "none";
         if (counts)
           for (const auto& [id, n] : *counts) out += std::to_string(id.value_or(0)) + "=" + std::to_string(n) + ",";
         return out;
       }},
      {"per status",
       [](const auto& k, const auto& q) {
         const auto counts = handler::keptCountsByTextTx(bg, q, k, nullptr);
         std::string out = counts ? "" : "none";
         if (counts)
           for (const auto& [text, n] : *counts) {
             // "Posted" and "Posted " are one key, either spelling.
             std::string t = text.value_or("-");
             while (!t.empty() && t.back() == ' ') t.pop_back();
             out += t + "=" + std::to_string(n) + ",";
           }
         return out;
       }},
      {"branches over 2",
       [](const auto& k, const auto& q) { return std::string(handler::keptCountKeysExceed(bg, q, k, 2) ? "y" : "n"); }},
  };
  // Each read walks few rows and answers as kThing, the same count under a
  // name of its own, does.
  const auto check = [&](const std::string& when) {
    for (const auto& [name, read] : reads) {
      SCOPED_TRACE(when + ": " + name);
      const int64_t before = testsupport::recordReads(t_.db(), "keptCount");
      db::Tx tx = t_->begin(bg, db::TxOptions::snapshot_read_only());
      const std::string got = read(rows, db::Querier(tx));
      EXPECT_LT(testsupport::recordReads(t_.db(), "keptCount") - before, 100);
      EXPECT_EQ(got, read(kThing, db::Querier(tx)));
      tx.commit();
    }
  };
  check("beside the changes");
  // A fold of the list leaves the other's rows as they are.
  insertCommitted(3000, 3009, rng);
  ASSERT_TRUE(handler::settleKeptCount(bg, t_.db(), rows, 0));
  check("folded again");
  db::Tx tx = t_->begin(bg, db::TxOptions::snapshot_read_only());
  EXPECT_EQ(handler::keptCountTx(bg, db::Querier(tx), changes, {}, nullptr), 2010);
  tx.commit();
}
