// A branch's base currency and the default branch, on branch columns as
// the branch owner makes them.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "org/branch_currency.hpp"
#include "org/currencies.hpp"
#include "org/org_fixture.hpp"

namespace qorvan::org {
namespace {

class BranchCurrency : public testsupport::OrgSuite {
 protected:
  // The tables are made once for the suite and emptied before each test. The branch table has just
  // the columns needed here, while the currency table comes from its own schema function.
  static void SetUpTestSuite() {
    OrgSuite::SetUpTestSuite();
    handle()->exec(ctx,
                   "CREATE TABLE \"branch\" (\"branchId\" INTEGER NOT NULL PRIMARY KEY, \"branchIsDeleted\" BOOLEAN, "
                   "\"branchIsActive\" BOOLEAN, \"branchDefaultCurrencyId\" INTEGER)");
    ensureCurrencySchema(ctx, handle());
  }
  void SetUp() override {
    handle()->exec(ctx, "DELETE FROM \"branch\"");
    handle()->exec(ctx, "DELETE FROM \"currency\"");
  }
  // The rate travels as text and is cast by the database, so 0.1234565 is stored exactly, without
  // the rounding of a double.
  static void currency(int64_t id, const char* value, bool deleted = false) {
    handle()->exec(ctx,
                   "INSERT INTO \"currency\" (\"currencyId\", \"currencyTxt\", \"currencyValue\", \"currencyIsDeleted\", "
                   "\"currencyType\") VALUES (?, ?, CAST(? AS DECIMAL(18,7)), ?, 0)",
                   {id, "C" + std::to_string(id), std::string(value), deleted});
  }
  static void branch(int64_t id, std::optional<int64_t> currencyID, bool deleted = false, bool active = true) {
    handle()->exec(ctx,
                   "INSERT INTO \"branch\" (\"branchId\", \"branchIsDeleted\", \"branchIsActive\", "
                   "\"branchDefaultCurrencyId\") VALUES (?, ?, ?, ?)",
                   {id, deleted, active, currencyID ? db::Value(*currencyID) : db::Value()});
  }
};

// An id not above 0 is refused as missing input, a deleted or unknown branch as not found, and a
// live branch with a NULL or zero currency id as lacking a currency. A rate not above 0 counts as
// 1. A deleted or missing currency row is no error: the id is kept, the name is empty and the rate
// is 1, which explains the two blanks in "4  1".
TEST_F(BranchCurrency, BaseCurrencyOfABranch) {
  currency(1, "3.75");
  currency(2, "0");
  currency(3, "-2");
  currency(4, "5", true);
  currency(5, "0.1234565");
  branch(10, 1);
  branch(11, 2);
  branch(12, 3);
  branch(13, 4);
  branch(14, 5, false, false);  // inactive but live
  branch(15, std::nullopt);
  branch(16, 0);
  branch(17, 1, true);
  branch(18, 99);  // no such currency row
  struct Case {
    const char* name;
    int64_t branch;
    std::string want;  // "id name rate" or the error code
  } cases[] = {
      {"rate 3.75", 10, "1 C1 3.75"},
      {"rate 0", 11, "2 C2 1"},
      {"negative rate", 12, "3 C3 1"},
      {"deleted currency row", 13, "4  1"},
      {"sixth decimal half away from zero, inactive branch", 14, "5 C5 0.123457"},
      {"no currency", 15, "branchCurrencyRequired"},
      {"currency id 0", 16, "branchCurrencyRequired"},
      {"deleted branch", 17, "branchNotFound"},
      {"missing currency row", 18, "99  1"},
      {"no such branch", 404, "branchNotFound"},
      {"id 0", 0, "branchRequired"},
      {"negative id", -3, "branchRequired"},
      {"id beyond INTEGER", 1LL << 40, "branchNotFound"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      // Result and error code end up in one string, so a case that throws where a rate is expected
      // shows the code it got.
      BranchBaseCurrency b = inTx([&](db::Tx& tx) { return resolveBranchBaseCurrency(ctx, tx, c.branch); });
      got = fmt::format("{} {} {}", b.ID, b.Name, b.Rate);
    } catch (const core::Error& e) {
      got = std::string(e.code());
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Without a live branch the answer is 0. Then 4 is deleted, leaving 9 and 7; the lower id is
// expected although that branch is inactive. The branches name currency 1, which has no row, and
// that does not matter here.
TEST_F(BranchCurrency, DefaultBranch) {
  EXPECT_EQ(inTx([&](db::Tx& tx) { return resolveDefaultBranchID(ctx, tx); }), 0);
  branch(4, 1, true);
  branch(9, 1);
  branch(7, 1, false, false);
  EXPECT_EQ(inTx([&](db::Tx& tx) { return resolveDefaultBranchID(ctx, tx); }), 7);
  handle()->exec(ctx, "UPDATE \"branch\" SET \"branchIsDeleted\" = TRUE");
  EXPECT_EQ(inTx([&](db::Tx& tx) { return resolveDefaultBranchID(ctx, tx); }), 0);
}

TEST_F(BranchCurrency, DefaultBranchWithoutTheTableIsZero) {
  // A second, empty database is needed because the suite's own already has the branch table. The
  // lookup has to answer 0 where a plain query would fail on the missing table.
  testsupport::TempDb bare("bare.fdb");
  db::Tx tx = bare.db()->begin(ctx);
  EXPECT_EQ(resolveDefaultBranchID(ctx, tx), 0);
}

}  // namespace
}  // namespace qorvan::org
