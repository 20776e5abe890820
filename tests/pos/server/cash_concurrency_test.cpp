/*
 * Runs pairs of cash session requests at the same moment and checks that the outcome is one that
 * some order of the two could give. The together helper runs both calls and hands back both
 * replies; as either may win, the tests compare unordered sets of outcomes or branch on the status
 * they got. The database is then read to see that the losing call left nothing behind. Each test
 * repeats its race and has to bring the register back to a known state for every round.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "concurrent_calls.hpp"
#include "pos_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// In a single round one call may simply finish before the other starts; repeating the race gives
// it more chances to overlap.
constexpr int kRounds = 20;

using testsupport::outcome;
using testsupport::together;

class PosCashConcurrency : public testsupport::PosHttp {
 public:
  void SetUp() override {
    // The base sets up the branch and the database that the settings below need, so it runs first.
    PosHttp::SetUp();
    setting(branch, "pos.cash.depositClearingAccountCardId", "900");
    setting(branch, "pos.cash.varianceAccountCardId", "950");
    // Lets the cashier's transfer in the last test go through without a supervisor.
    setting(branch, "cash.transfer.needsSupervisor", "false");
  }
  int64_t openSessions(int64_t account) {
    return count(
        "SELECT COUNT(*) FROM \"posCashSession\" WHERE \"posCashSessionBankAccountId\" = ? "
        "AND \"posCashSessionStatus\" = 'Open'",
        {account});
  }
  testsupport::Reply closeAt(int64_t id, double counted) {
    return as(cashier, "POST", session(id, "close"), {{"countedBalance", counted}});
  }
  testsupport::Reply deposit(int64_t id, double amount) {
    return as(cashier, "POST", session(id, "movement"), {{"type", "Deposit"}, {"amount", amount}});
  }
};

TEST_F(PosCashConcurrency, TwoOpensOfOneRegisterMakeOneSession) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // A new register for each round, because the session opened in it is not closed.
    const int64_t till = bankAccount("Till " + std::to_string(round), 100);
    auto [a, b] = together([&] { return as(cashier, "POST", "/pos/cash-sessions/open", openBody(till)); },
                           [&] { return as(supervisor, "POST", "/pos/cash-sessions/open", openBody(till)); });
    // Either call may be the one that creates. The other is not refused: it answers 200 with the
    // session that is already open, hence the equal ids below.
    std::multiset<int> statuses{a.status, b.status};
    ASSERT_EQ(statuses, (std::multiset<int>{200, 201})) << a.res.body << b.res.body;
    EXPECT_EQ(a.json()["item"]["id"], b.json()["item"]["id"]);
    EXPECT_EQ(openSessions(till), 1);
  }
}

TEST_F(PosCashConcurrency, TwoEntersOfAFreeSessionLeaveOneHolder) {
  const int64_t id = open(bankAccount("Till", 100), cashier);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Frees the session for the next round. There is no WHERE because this test has only the one
    // session.
    exec("UPDATE \"posCashSession\" SET \"posCashSessionLockUserId\" = NULL, \"posCashSessionLockDeviceKey\" = NULL");
    auto [a, b] = together(
        [&] {
          return as(cashier, "POST", session(id, "enter"), {{"deviceKey", "a"}});
        },
        [&] {
          return as(supervisor, "POST", session(id, "enter"), {{"deviceKey", "b"}});
        });
    std::multiset<std::string> outcomes{outcome(a), outcome(b)};
    ASSERT_EQ(outcomes, (std::multiset<std::string>{"200", "409 registerInUse"})) << a.res.body << b.res.body;
    const auto& won = a.status == 200 ? a : b;
    // The stored key must be the winner's, so a refused enter has not overwritten the lock.
    EXPECT_EQ(text("SELECT \"posCashSessionLockDeviceKey\" FROM \"posCashSession\""),
              won.json()["item"]["lockDeviceKey"].get<std::string>());
  }
}

TEST_F(PosCashConcurrency, TwoClosesCloseOnceWithOneEntry) {
  const int64_t till = bankAccount("Till", 100);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int64_t id = open(till, cashier);
    // Counting 99.5 against an opening of 100 leaves a variance of -0.5, so the close has an entry
    // to post; a count without variance would give the check below nothing to find.
    auto [a, b] = together([&] { return closeAt(id, 99.5); }, [&] { return closeAt(id, 99.5); });
    std::multiset<std::string> outcomes{outcome(a), outcome(b)};
    ASSERT_EQ(outcomes, (std::multiset<std::string>{"200", "409 registerAlreadyClosed"})) << a.res.body << b.res.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = 'posCashSessionClose' "
                    "AND \"journalEntrySourceId\" = ?",
                    {id}),
              1);
  }
}

TEST_F(PosCashConcurrency, ADepositRacingACloseIsInItsExpectedCashOrRefused) {
  const int64_t till = bankAccount("Till", 100);
  int counted = 0, refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int64_t id = open(till, cashier);
    // The signed-in supervisor closes: a variance of 5 needs no typed name.
    auto [dep, cl] = together([&] { return deposit(id, 5); },
                              [&] {
                                return as(supervisor, "POST", session(id, "close"), {{"countedBalance", 105}});
                              });
    ASSERT_EQ(cl.status, 200) << cl.res.body;
    // Read as text to compare the stored decimal exactly, with its six places, and not through a
    // double.
    const std::string expected = text(
        "SELECT CAST(\"posCashSessionExpectedBalance\" AS VARCHAR(40)) FROM "
        "\"posCashSession\" WHERE \"posCashSessionId\" = ?",
        {id});
    if (dep.status == 201) {
      // The deposit came first, so the close expected 100 + 5 = 105 and its count of 105 left no
      // variance.
      ++counted;
      EXPECT_EQ(expected, "105.000000");
    } else {
      ++refused;
      // The close came first: it expected the opening 100 alone, and the late deposit must leave
      // no movement in the closed session.
      EXPECT_EQ(outcome(dep), "409 registerNotOpen") << dep.res.body;
      EXPECT_EQ(expected, "100.000000");
      EXPECT_EQ(count("SELECT COUNT(*) FROM \"posCashMovement\" WHERE \"posCashMovementSessionId\" = ?", {id}), 0);
    }
  }
  EXPECT_EQ(counted + refused, kRounds);
}

TEST_F(PosCashConcurrency, ATransferRacingItsTargetsCloseLandsWholeOrNotAtAll) {
  const int64_t source = bankAccount("Till A", 100), target = bankAccount("Till B", 101);
  // Stays open for the whole test. At 1 a round the transfers take at most 20 of its 1000, while
  // the target gets a new session every round.
  const int64_t from = open(source, cashier, 1000);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int64_t into = open(target, supervisor, 0);
    // Movements of earlier rounds stay in the table, so only the difference tells what this round
    // added.
    const int64_t before = count("SELECT COUNT(*) FROM \"posCashMovement\"");
    auto [tr, cl] = together(
        [&] {
          return as(cashier, "POST", session(from, "movement"),
                    {{"type", "Transfer"}, {"amount", 1}, {"note", "float"}, {"targetBankAccountId", target}});
        },
        [&] {
          return as(supervisor, "POST", session(into, "close"), {{"countedBalance", 0}});
        });
    const int64_t added = count("SELECT COUNT(*) FROM \"posCashMovement\"") - before;
    if (tr.status == 201) {
      // A transfer is two movements, one out of the source and one into the target; a single one
      // would mean cash lost or made up between the registers.
      EXPECT_EQ(added, 2);
      EXPECT_EQ(count("SELECT COUNT(*) FROM \"posCashMovement\" WHERE \"posCashMovementSessionId\" = ?", {into}), 1);
    } else {
      EXPECT_EQ(outcome(tr), "409 transferTargetSessionRequired") << tr.res.body;
      EXPECT_EQ(added, 0);
    }
    // The close counts the transfer when it landed first.
    ASSERT_EQ(cl.status, 200) << cl.res.body;
    // The target opened with 0 and is counted as 0: with the transfer in, 1 was expected and the
    // variance is 0 - 1 = -1.
    EXPECT_EQ(cl.json()["item"]["variance"], tr.status == 201 ? -1.0 : 0.0);
  }
}

}  // namespace
