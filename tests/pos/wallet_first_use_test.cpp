// What a wallet write does while another one holds what it is about to make:
// a party's first balance row, and a gift-card code made in the same second.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/context.hpp"
#include "sales/till/gift_cards.hpp"
#include "sales/till/party_balances.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

class PosWalletFirstUse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tdb = new testsupport::TempDb("wallet_first_use.fdb");
    pos::ensurePosLoyaltySchema(ctx, tdb->db());
    pos::ensurePosStoreCreditSchema(ctx, tdb->db());
    pos::ensurePosGiftCardSchema(ctx, tdb->db());
  }
  static void TearDownTestSuite() {
    delete tdb;
    tdb = nullptr;
  }
  static db::Tx waiting() { return tdb->db()->begin(ctx, db::TxOptions::with_lock_timeout(10)); }

  // first(holder) runs in a transaction left open while second(waiter)
  // starts in another and meets what the first made; the holder then
  // commits. Returns what the waiter gave.
  template <typename A, typename B>
  static auto whileHeld(A&& first, B&& second) {
    db::Tx holder = waiting();
    first(holder);
    decltype(second(holder)) got{};
    std::exception_ptr failed;
    std::thread t([&] {
      try {
        db::Tx tx = waiting();
        got = second(tx);
        tx.commit();
      } catch (...) {
        failed = std::current_exception();
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.commit();
    t.join();
    if (failed) std::rethrow_exception(failed);
    return got;
  }

  static inline testsupport::TempDb* tdb = nullptr;
  static inline const core::Context ctx = core::Context::background();
};

TEST_F(PosWalletFirstUse, ASecondFirstUseGoesOnWithTheRowTheOtherMade) {
  int64_t made = 0;
  const core::Decimal amount = core::Decimal::from_int(300);
  const auto got = whileHeld([&](db::Tx& tx) { made = pos::getOrCreatePosLoyaltyTx(ctx, tx, 41, 1).first; },
                             [&](db::Tx& tx) { return pos::earnLoyaltyTx(ctx, tx, 41, amount, 0, 2); });
  EXPECT_EQ(got.balanceValue.to_string(), "3");
  auto row = tdb->db()->query_row(ctx,
                                  "SELECT COUNT(*), MIN(\"loyaltyAccountId\") FROM \"loyaltyAccount\" "
                                  "WHERE \"loyaltyAccountAccountId\" = 41");
  EXPECT_EQ(row->get_int64(0), 1);
  EXPECT_EQ(row->get_int64(1), made);

  const auto credit = whileHeld([&](db::Tx& tx) { pos::getOrCreatePosStoreCreditTx(ctx, tx, 42, 1); },
                                [&](db::Tx& tx) { return pos::getOrCreatePosStoreCreditTx(ctx, tx, 42, 2).second; });
  EXPECT_EQ(credit.accountId, 42);
  EXPECT_EQ(
      tdb->db()->query_row(ctx, "SELECT COUNT(*) FROM \"storeCredit\" WHERE \"storeCreditAccountId\" = 42")->get_int64(0),
      1);
}

TEST_F(PosWalletFirstUse, AMadeCodeTakenMeanwhileStepsOn) {
  const core::Decimal ten = core::Decimal::from_int(10);
  std::string firstCode;
  const auto second = whileHeld([&](db::Tx& tx) { firstCode = pos::writeGiftCardIssueTx(ctx, tx, "", ten, 0, 7).code; },
                                [&](db::Tx& tx) { return pos::writeGiftCardIssueTx(ctx, tx, "", ten, 0, 7).code; });
  // Both were made in one second unless the clock turned between them.
  if (second.rfind(firstCode, 0) == 0) {
    EXPECT_EQ(second, firstCode + "-2");
  } else {
    EXPECT_NE(second, firstCode);
  }
  EXPECT_EQ(tdb->db()->query_row(ctx, "SELECT COUNT(*) FROM \"giftCard\"")->get_int64(0), 2);
}

}  // namespace
