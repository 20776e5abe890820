// The readers posters use for their cards and limits: they never fail.
#include "ledger/branch_settings.hpp"

#include <gtest/gtest.h>

#include "ledger/ledger_fixture.hpp"

namespace qorvan::ledger::testing {
namespace {

// Checks both readers against one map of raw strings: the integer reader turns whatever it can't
// use into 0, while the number reader returns the caller's fallback, so a stored 0 stays distinct
// from a missing value.
TEST(BranchSettingReaders, IntegersAndNumbers) {
  const BranchSettings settings = {{"card", " 12 "},   {"word", "abc"}, {"zero", "0"},
                                   {"negative", "-5"}, {"minus", "-1"}, {"empty", ""},
                                   {"half", "2.5"},    {"inf", "inf"},  {"big", "99999999999999999999"}};
  struct IntCase {
    const char* key;
    // Blanks around " 12 " are ignored; "2.5" gives 0 rather than 2, and twenty digits overflow
    // int64_t and give 0 too.
    int64_t want;
  } ints[] = {{"card", 12}, {"word", 0}, {"zero", 0}, {"negative", 0}, {"half", 0}, {"missing", 0}, {"big", 0}};
  for (const auto& c : ints) EXPECT_EQ(posBranchSettingInt(&settings, c.key), c.want) << c.key;
  EXPECT_EQ(posBranchSettingInt(nullptr, "card"), 0);

  struct FloatCase {
    const char* key;
    // No stored value is 10, so a 10 here can only be the fallback; "inf" parses as a double yet
    // must still yield it.
    double want;
  } floats[] = {{"minus", 10}, {"empty", 10}, {"zero", 0}, {"half", 2.5},
                {"card", 12},  {"word", 10},  {"inf", 10}, {"missing", 10}};
  for (const auto& c : floats) EXPECT_EQ(posBranchSettingFloat(&settings, c.key, 10), c.want) << c.key;
  EXPECT_EQ(posBranchSettingFloat(nullptr, "half", 100), 100);
}

TEST_F(LedgerDb, BankAccountLedgerCard) {
  // Account 1 reads 112 further down, so this miss must not be remembered once the table exists.
  EXPECT_EQ(loadBankAccountGLAccountCardID(ctx, db, 1), 0);  // no table yet
  db->exec_ddl(ctx,
               "CREATE TABLE \"bankAccount\" (\"bankAccountId\" INTEGER NOT NULL PRIMARY KEY, "
               "\"bankAccountAccountCardGLId\" INTEGER, \"bankAccountIsDeleted\" BOOLEAN)");
  // A NULL deleted flag counts as live: row 1 yields 112, while TRUE hides row 2's 113.
  for (const char* row : {"1, 112, NULL", "2, 113, TRUE", "3, NULL, FALSE", "4, 0, FALSE"}) {
    db->exec(ctx, std::string("INSERT INTO \"bankAccount\" VALUES (") + row + ")");
  }
  struct Case {
    // Account 5 has no row, and 1 << 40 exceeds the INTEGER key's 32-bit range, which must give 0,
    // not an error.
    int64_t account, want;
  } cases[] = {{1, 112}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {0, 0}, {-1, 0}, {int64_t{1} << 40, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(loadBankAccountGLAccountCardID(ctx, db, c.account), c.want) << c.account;
    EXPECT_EQ(inTx([&](db::Tx& tx) { return loadBankAccountGLAccountCardID(ctx, tx, c.account); }), c.want) << c.account;
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing
