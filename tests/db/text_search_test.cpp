// The text index on a real embedded database: what CONTAINING finds is
// always among the rows the index names, for rows there before the index and
// rows written after it, and the index mends itself when its triggers go.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

const core::Context bg = core::Context::background();

// A text column of more than 31 bytes: the triggers reach it by its short form.
constexpr const char* kLongText = "shelfNoteLongDescriptionOfTheShelf";

const db::TextSearchIndex kIndex{
    .table = "shelfSearchText",
    .sources = {
        {.table = "shelf", .idColumn = "shelfId", .ownerColumn = "shelfId", .columns = {"shelfTxt", kLongText}},
        {.table = "shelfTag", .idColumn = "shelfTagId", .ownerColumn = "shelfTagShelfId", .columns = {"shelfTagTxt"}}}};

const char* const kSearches[] = {"tea", "TEA", "e", "شاي", "ربي", "a very long description of", "ag-7", "x y", "zzz"};

class TextSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d()->exec_ddl(bg, std::string("CREATE TABLE \"shelf\" (\"shelfId\" INTEGER NOT NULL PRIMARY KEY, "
                                  "\"shelfTxt\" VARCHAR(222), \"") +
                          kLongText + "\" VARCHAR(222))");
    d()->exec_ddl(bg,
                  "CREATE TABLE \"shelfTag\" (\"shelfTagId\" INTEGER NOT NULL PRIMARY KEY, "
                  "\"shelfTagShelfId\" INTEGER, \"shelfTagTxt\" VARCHAR(222))");
  }
  const std::shared_ptr<db::Database>& d() const { return t_.db(); }
  void exec(const std::string& sql, db::Params p = {}) { d()->exec(bg, sql, p); }
  void shelf(int id, const std::string& txt, const std::string& long_text = "") {
    exec(std::string("INSERT INTO \"shelf\" (\"shelfId\", \"shelfTxt\", \"") + kLongText + "\") VALUES (?, ?, ?)",
         {id, txt, long_text});
  }

  std::vector<int64_t> ids(const std::string& sql, std::vector<db::Value> params) {
    std::vector<int64_t> out;
    db::Rows r = d()->query(bg, sql, params);
    while (r.next()) out.push_back(r.get_int64(0));
    return out;
  }
  // The rows CONTAINING finds, over all rows and over those the index names.
  void expectIndexFindsAll(const std::string& when) {
    const std::string match = std::string("(s.\"shelfTxt\" CONTAINING ? OR s.\"") + kLongText +
                              "\" CONTAINING ? OR EXISTS (SELECT 1 FROM \"shelfTag\" t WHERE "
                              "t.\"shelfTagShelfId\" = s.\"shelfId\" AND t.\"shelfTagTxt\" CONTAINING ?))";
    for (const std::string s : kSearches) {
      const auto all = ids("SELECT s.\"shelfId\" FROM \"shelf\" s WHERE " + match + " ORDER BY 1", {s, s, s});
      const auto indexed = ids("SELECT s.\"shelfId\"" + db::textSearchFrom(kIndex, "shelf", "s", "shelfId") +
                                   " WHERE " + match + " ORDER BY 1",
                               {db::textSearchKey(s), s, s, s});
      EXPECT_EQ(indexed, all) << when << ": " << s;
    }
  }

  testsupport::TempDb t_;
};

}  // namespace

TEST_F(TextSearchTest, FindsWhatContainingFindsBeforeAndAfterWrites) {
  shelf(1, "Green Tea", "A very long description of the shelf that holds tea");
  shelf(2, "شاي الربيع");
  shelf(3, "x y z");
  shelf(4, "Steam");
  exec("INSERT INTO \"shelfTag\" VALUES (1, 4, 'TAG-7')");
  db::ensureTextSearchIndex(bg, d(), kIndex);
  expectIndexFindsAll("rows there before");

  shelf(5, "Teapot", "");
  exec("UPDATE \"shelf\" SET \"shelfTxt\" = 'Black coffee' WHERE \"shelfId\" = 1");
  exec("UPDATE \"shelfTag\" SET \"shelfTagShelfId\" = 5 WHERE \"shelfTagId\" = 1");
  exec("INSERT INTO \"shelfTag\" VALUES (2, NULL, 'tea without shelf')");
  exec("DELETE FROM \"shelf\" WHERE \"shelfId\" = 2");
  exec("UPDATE \"shelf\" SET \"shelfTxt\" = 'STEAM' WHERE \"shelfId\" = 4");
  expectIndexFindsAll("rows written after");
  // The whole kept row is gone with its source row, and an unchanged text keeps its rows.
  EXPECT_EQ(ids("SELECT COUNT(*) FROM \"shelfSearchText\" WHERE \"shelfSearchTextOwnerId\" = 2", {}),
            std::vector<int64_t>{0});
}

TEST_F(TextSearchTest, ALaterEnsureChangesNothingAndAMissingTriggerIsMended) {
  shelf(1, "Green Tea");
  db::ensureTextSearchIndex(bg, d(), kIndex);
  // In place, the index is not filled again: a kept row taken away stays away.
  const std::string kept = "SELECT COUNT(*) FROM \"shelfSearchText\" WHERE \"shelfSearchTextKind\" = 0";
  const auto before = ids(kept, {});
  exec("DELETE FROM \"shelfSearchText\" WHERE \"shelfSearchTextText\" = 'TEA'");
  db::ensureTextSearchIndex(bg, d(), kIndex);
  EXPECT_EQ(ids(kept, {}), std::vector<int64_t>{before[0] - 1});

  // A trigger dropped behind the index's back: the rows written meanwhile
  // are found once the next ensure has made it again.
  d()->exec_ddl(bg, "DROP TRIGGER \"shelfSearchText_0\"");
  shelf(2, "Teapot");
  db::ensureTextSearchIndex(bg, d(), kIndex);
  expectIndexFindsAll("after the mend");
  EXPECT_EQ(ids(kept, {}), std::vector<int64_t>{before[0] + 6});  // refilled: "Teapot" adds six
  EXPECT_EQ(ids("SELECT COUNT(*) FROM \"shelfSearchText\" WHERE \"shelfSearchTextKind\" = -1", {}),
            std::vector<int64_t>{1});
}

// A writer whose row went in before the triggers stood and that commits
// while the index is first filled: the filling waits for it, so the row is
// indexed by the filling (its own insert fired no trigger).
TEST_F(TextSearchTest, ARowWrittenBeforeTheTriggersAndCommittedDuringTheFirstFillingIsFound) {
  shelf(1, "Green Tea");
  db::Tx writer = d()->begin(bg);
  writer.exec(bg,
              std::string("INSERT INTO \"shelf\" (\"shelfId\", \"shelfTxt\", \"") + kLongText + "\") VALUES (?, ?, ?)",
              {2, "Open Tea", ""});
  std::jthread ensure([&] { db::ensureTextSearchIndex(bg, d(), kIndex); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  writer.commit();
  ensure.join();
  expectIndexFindsAll("after a writer older than the triggers");
}
