// Two server processes on one database through the machine's Firebird
// server (the main and sub machines of one installation): a booking
// collected from both at once bills once, a plan made from both is made
// once, a part paid from both takes one receipt, and a collection racing a
// delete leaves the booking billed or deleted, never both.
#include <gtest/gtest.h>

#include "money_fixture.hpp"
#include "support/two_servers.hpp"

namespace qorvan::testsupport {
namespace {

class TwoServers : public MoneyHttp {
 protected:
  void TearDown() override {
    pair.stop();
    MoneyHttp::TearDown();
  }
  // Eight requests at once, split over both servers; their statuses.
  std::vector<int> raceOnBoth(const std::string& target, const nlohmann::json& body) {
    return TwoServerPair::statuses(pair.raceOnBoth(target, body));
  }
  int64_t servedCount(const std::string& sql, db::Params params = {}) { return pair.count(sql, std::move(params)); }

  TwoServerPair pair{inst};
};

TEST_F(TwoServers, ABookingCollectedFromBothBillsOnceAndAPartOrAPlanTakesOneReceipt) {
  constexpr int kRounds = 5;
  // One collection of each kind in process first, so every table and index
  // they use is made before the servers start.
  ASSERT_EQ(pay(priced(100), {{"mode", "full"}}).status, 200);
  const nlohmann::json plan{{"mode", "installmentRemain"}, {"paidAmount", 0},
                            {"installmentCount", 2},       {"installmentPeriodDays", 30},
                            {"paymentMethodId", cash},     {"installmentFirstDue", dayFromToday(0)}};
  const int64_t warmPlan = priced(100);
  ASSERT_EQ(pay(warmPlan, plan).status, 200);
  ASSERT_EQ(payPart(partIDs(warmPlan)[0], 50).status, 200);

  std::vector<int64_t> bookings, planned, partsToPay, toPlan, toDelete;
  for (int i = 0; i < kRounds; ++i) {
    bookings.push_back(priced(100));
    toPlan.push_back(priced(100));
    toDelete.push_back(priced(100, 1));
    planned.push_back(priced(100));
    ASSERT_EQ(pay(planned.back(), plan).status, 200);
    partsToPay.push_back(partIDs(planned.back())[0]);
  }
  if (!pair.start("desk", "desk-pw-1")) {
    if (!pair.skipWhy().empty()) GTEST_SKIP() << "no Firebird server for two processes: " << pair.skipWhy();
    return;
  }

  for (int round = 0; round < kRounds; ++round) {
    const int64_t b = bookings[round];
    const auto collected = raceOnBoth("/api/v1/reception-bookings/" + std::to_string(b) + "/pay",
                                      {{"mode", "full"}, {"paymentMethodId", cash}});
    EXPECT_EQ(std::count(collected.begin(), collected.end(), 200), 1) << "round " << round;
    // The others are refused: already collected (400), or still waiting for
    // the collecting server when their time ran out (409, nothing written).
    for (int s : collected) EXPECT_TRUE(s == 200 || s == 400 || s == 409) << "round " << round << ": " << s;
    EXPECT_EQ(servedCount("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceNotes\" = ?",
                          {"Reception booking #" + std::to_string(b)}),
              1)
        << "round " << round;
    EXPECT_EQ(servedCount("SELECT COUNT(*) FROM \"receiptVoucher\" WHERE \"receiptVoucherNotes\" STARTING WITH ?",
                          {"Reception collect booking #" + std::to_string(b)}),
              1)
        << "round " << round;

    const auto paid = raceOnBoth("/api/v1/reception-installments/" + std::to_string(partsToPay[round]) + "/pay",
                                 {{"paidAmount", 50}, {"paymentMethodId", cash}});
    EXPECT_EQ(std::count(paid.begin(), paid.end(), 200), 1) << "round " << round;
    // The plan's first collection took none; the part's payment one.
    EXPECT_EQ(servedCount("SELECT COUNT(*) FROM \"receiptVoucher\" WHERE \"receiptVoucherNotes\" STARTING WITH ?",
                          {"Reception collect booking #" + std::to_string(planned[round])}),
              1)
        << "round " << round;

    // A plan made from both: one invoice and one plan of two parts.
    const int64_t p = toPlan[round];
    const auto planning = pair.raceOnBoth("/api/v1/reception-bookings/" + std::to_string(p) + "/pay", plan);
    EXPECT_EQ(TwoServerPair::successes(planning), 1) << "round " << round << "\n" << TwoServerPair::shown(planning);
    EXPECT_EQ(servedCount("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceNotes\" = ?",
                          {"Reception booking #" + std::to_string(p)}),
              1)
        << "round " << round;
    EXPECT_EQ(servedCount("SELECT COUNT(*) FROM \"receptionInstallment\" WHERE \"receptionInstallmentBookingId\" = ? "
                          "AND \"receptionInstallmentIsDeleted\" IS DISTINCT FROM TRUE",
                          {p}),
              2)
        << "round " << round;

    // Collections racing deletes: billed once and kept, or deleted and
    // unbilled.
    const int64_t d = toDelete[round];
    const std::string target = "/api/v1/reception-bookings/" + std::to_string(d);
    std::vector<TwoServerPair::Request> mixed;
    for (int k = 0; k < 8; ++k)
      mixed.push_back(
          k % 4 < 2 ? TwoServerPair::Request{"POST", target + "/pay", {{"mode", "full"}, {"paymentMethodId", cash}}}
                    : TwoServerPair::Request{"DELETE", target, nullptr});
    const auto settled = pair.race(mixed);
    const bool deleted = servedCount(
                             "SELECT COUNT(*) FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ? AND "
                             "\"receptionBookingIsDeleted\" IS TRUE",
                             {d}) == 1;
    const int64_t billed = servedCount(
        "SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceNotes\" = ? AND "
        "\"salesInvoiceStatus\" = 'Posted'",
        {"Reception booking #" + std::to_string(d)});
    EXPECT_EQ(billed, deleted ? 0 : 1) << "round " << round << "\n" << TwoServerPair::shown(settled);
    EXPECT_EQ(TwoServerPair::successes(settled), 1) << "round " << round << "\n" << TwoServerPair::shown(settled);
  }
  // No posted invoice that no booking names.
  EXPECT_EQ(servedCount(
                "SELECT COUNT(*) FROM \"salesInvoice\" s WHERE s.\"salesInvoiceNotes\" STARTING WITH "
                "'Reception booking #' AND s.\"salesInvoiceStatus\" = 'Posted' AND NOT EXISTS (SELECT 1 "
                "FROM \"receptionBooking\" b WHERE b.\"receptionBookingSalesInvoiceId\" = s.\"salesInvoiceId\")"),
            0);
}

}  // namespace
}  // namespace qorvan::testsupport
