// Integers a client sends that no INTEGER or SMALLINT column can hold: they
// compare (and match no row) instead of failing the statement.
#include <gtest/gtest.h>

#include <limits>

#include "core/error.hpp"
#include "db/names.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

const core::Context bg = core::Context::background();

}  // namespace

// Positions in params count from zero and number only real placeholders. The second case has six
// question marks, but those in the string literal, the block comment, the quoted identifier and
// the line comment are skipped, which leaves placeholders 0 and 1.
TEST(WidenIntegerParams, OnlyTheListedPlaceholdersOutsideTextsAndComments) {
  struct Case {
    std::string sql;
    std::vector<std::size_t> params;
    // Empty when no listed position exists in the statement, as with position 3 where there is one
    // placeholder.
    std::string want;
  } cases[] = {
      {"SELECT 1 FROM t WHERE a = ? AND b <> ?", {1}, "SELECT 1 FROM t WHERE a = ? AND b <> (CAST(? AS BIGINT))"},
      {"SELECT '?' FROM t /* ? */ WHERE \"c?\" = ? -- ?\n AND d = ?",
       {0, 1},
       "SELECT '?' FROM t /* ? */ WHERE \"c?\" = (CAST(? AS BIGINT)) -- ?\n AND d = (CAST(? AS BIGINT))"},
      {"SELECT 1 FROM t WHERE a = ?", {3}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(db::widen_integer_params(c.sql, c.params), c.want) << c.sql;
}

TEST(IdRange, ValuesBeyondTheColumnMatchNoRow) {
  testsupport::TempDb t;
  t->exec_ddl(bg, "CREATE TABLE \"r\" (\"id\" INTEGER NOT NULL PRIMARY KEY, \"s\" SMALLINT)");
  // The two rows sit on the columns' limits, so a value one past a limit is told apart from a
  // stored one.
  t->exec(bg, "INSERT INTO \"r\" (\"id\", \"s\") VALUES (2147483647, 32767)");
  t->exec(bg, "INSERT INTO \"r\" (\"id\", \"s\") VALUES (1, -32768)");
  const int64_t max64 = std::numeric_limits<int64_t>::max(), min64 = std::numeric_limits<int64_t>::min();
  struct Case {
    // Holds one placeholder, bound to value. In the IN case the literal 1 still matches its row
    // although the bound value cannot.
    std::string where;
    int64_t value;
    int64_t want;  // rows counted
  } cases[] = {
      {"\"id\" = ?", 2147483648LL, 0}, {"\"id\" <> ?", 2147483648LL, 2}, {"\"id\" = ?", max64, 0},
      {"\"id\" <> ?", min64, 2},       {"\"id\" < ?", 2147483648LL, 2},  {"\"id\" IN (?, 1)", -2147483649LL, 1},
      {"\"s\" = ?", 32768, 0},         {"\"s\" > ?", -40000, 2},         {"\"id\" = ?", 2147483647, 1},
  };
  for (const auto& c : cases) {
    // COUNT(*) gives a row even when nothing matches, so a count of 0 means the comparison ran.
    auto row = t->query_row(bg, "SELECT COUNT(*) FROM \"r\" WHERE " + c.where, {c.value});
    EXPECT_EQ(row->get_int64(0), c.want) << c.where << " " << c.value;
  }
  // Written into the column it still fails.
  EXPECT_THROW(t->exec(bg, "INSERT INTO \"r\" (\"id\") VALUES (?)", {2147483648LL}), core::Error);
}
