// Master rows read once for all the lines of a document: what the memo
// answers, what it leaves to a read of its own, and that it lives no longer
// than its transaction.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/row_memo.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

const core::Context bg = core::Context::background();
std::atomic<int> g_statements{0};

class RowMemo : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& db = tmp_.db();
    db->exec_ddl(bg, R"(CREATE TABLE "gadget" ("gadgetId" INTEGER NOT NULL PRIMARY KEY, "gadgetTxt" VARCHAR(20), )"
                     R"("gadgetCode" VARCHAR(20), "gadgetIsDeleted" BOOLEAN))");
    db->exec(bg, R"(INSERT INTO "gadget" VALUES (1, 'one', 'G1', NULL))");
    db->exec(bg, R"(INSERT INTO "gadget" VALUES (2, 'two', 'G2', FALSE))");
    db->exec(bg, R"(INSERT INTO "gadget" VALUES (3, 'gone', 'G3', TRUE))");
    db::setStatementObserver([](std::string_view) { ++g_statements; });
  }
  void TearDown() override { db::setStatementObserver(nullptr); }

  testsupport::TempDb tmp_;
  std::atomic<int>& statements_ = g_statements;
};

TEST_F(RowMemo, LinesReadTheirRowsFromOneStatement) {
  db::Tx tx = tmp_.db()->begin(bg);
  const std::vector<int64_t> ids{2, 1, 2, 3, 9, 0, -4, 99999999999};
  statements_ = 0;
  db::memoLiveRows(bg, tx, "gadget", "\"gadgetTxt\", \"gadgetCode\"", ids);
  EXPECT_EQ(statements_.load(), 1);

  statements_ = 0;
  struct Case {
    int64_t id;
    const char* txt;  // nullptr: no live row
  };
  for (const Case& c : {Case{1, "one"}, Case{2, "two"}, Case{3, nullptr}, Case{9, nullptr}}) {
    auto row = db::liveRowOf(bg, tx, "gadget", "\"gadgetTxt\"", c.id);
    ASSERT_EQ(row.has_value(), c.txt != nullptr) << c.id;
    if (c.txt) {
      EXPECT_EQ(row->get_string("gadgetTxt"), c.txt);
    }
  }
  EXPECT_EQ(statements_.load(), 0) << "memoised ids, live or not, are answered without a statement";

  // Ids no INTEGER key holds name no row, with no statement either.
  EXPECT_FALSE(db::liveRowOf(bg, tx, "gadget", "\"gadgetTxt\"", 99999999999).has_value());
  EXPECT_FALSE(db::liveRowOf(bg, tx, "gadget", "\"gadgetTxt\"", 0).has_value());
  EXPECT_EQ(statements_.load(), 0);
}

TEST_F(RowMemo, WhatTheMemoDoesNotHoldIsReadOnItsOwn) {
  db::Tx tx = tmp_.db()->begin(bg);
  db::memoLiveRows(bg, tx, "gadget", "\"gadgetTxt\"", std::vector<int64_t>{1});
  tmp_.db()->exec(bg, R"(INSERT INTO "gadget" VALUES (4, 'four', 'G4', NULL))");

  statements_ = 0;
  auto code = db::liveRowOf(bg, tx, "gadget", "\"gadgetCode\"", 1);  // a column not memoised
  ASSERT_TRUE(code);
  EXPECT_EQ(code->get_string("gadgetCode"), "G1");
  auto other = db::liveRowOf(bg, tx, "gadget", "\"gadgetTxt\"", 4);  // an id not memoised
  ASSERT_TRUE(other);
  EXPECT_EQ(other->get_string("gadgetTxt"), "four");
  EXPECT_EQ(statements_.load(), 2);

  // Whether the memo answers a check over several ids and columns by itself.
  struct Held {
    const char* columns;
    std::vector<int64_t> ids;
    bool holds;
  };
  for (const Held& h :
       {Held{"\"gadgetTxt\"", {1}, true}, Held{"\"gadgetTxt\"", {1, 4}, false}, Held{"\"gadgetCode\"", {1}, false},
        Held{"\"gadgetTxt\"", {0}, false}, Held{"\"gadgetTxt\"", {}, true}}) {
    EXPECT_EQ(db::memoHolds(tx, "gadget", h.columns, h.ids), h.holds) << h.columns << " " << h.ids.size();
  }
  EXPECT_FALSE(db::memoHolds(tx, "other", "\"gadgetTxt\"", std::vector<int64_t>{1})) << "no memo of that table";
  tx.rollback();

  // A later transaction starts with no memo: it sees a change made since.
  tmp_.db()->exec(bg, R"(UPDATE "gadget" SET "gadgetTxt" = 'uno' WHERE "gadgetId" = 1)");
  db::Tx next = tmp_.db()->begin(bg);
  auto row = db::liveRowOf(bg, next, "gadget", "\"gadgetTxt\"", 1);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get_string("gadgetTxt"), "uno");
}

}  // namespace
