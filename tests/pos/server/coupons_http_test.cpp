/*
 * Validates and redeems coupons over HTTP against rows inserted straight into the coupon table.
 * Validating only reads, while redeeming marks the coupon used and ties it to an invoice, if one
 * is given. After that the same invoice may ask again without any write, and every other request
 * is refused. The tests read the redemption columns back as one line of text, so a comparison
 * before and after shows any write at all. The last test sends two redemptions at once and expects
 * exactly one to win.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/dbtime.hpp"

#include "concurrent_calls.hpp"
#include "sales/till/coupons.hpp"
#include "pos_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

class PosCouponsHttp : public testsupport::PosHttp {
 public:
  // The base set-up has to run first, because the schema call uses the instance and its database.
  void SetUp() override {
    PosHttp::SetUp();
    pos::ensurePosCouponSchema(inst.ctx(), inst.db());
  }
  // Stores the code exactly as given, blanks and case included, so tests can plant codes that
  // match only after trimming and folding.
  int64_t coupon(const std::string& code, const std::string& kind = "Discount", bool deleted = false) {
    return id(
        "INSERT INTO \"posCoupon\" (\"posCouponCode\", \"posCouponKind\", \"posCouponPercent\", "
        "\"posCouponAmount\", \"posCouponIsDeleted\") VALUES (?, ?, 10, 0, ?) RETURNING \"posCouponId\"",
        {code, kind, deleted});
  }
  testsupport::Reply validate(const std::string& code) {
    return as(cashier, "POST", "/pos/coupons/validate", {{"code", code}});
  }
  // Without an invoice the key is left out of the body, while 0 or a negative id is really sent.
  // An empty token stands for the cashier, since a default argument cannot name a non-static
  // member.
  testsupport::Reply redeem(const std::string& code, std::optional<int64_t> invoice = std::nullopt,
                            const std::string& tok = "") {
    json body{{"code", code}, {"amount", 5}};
    if (invoice) body["salesInvoiceId"] = *invoice;
    return as(tok.empty() ? cashier : tok, "POST", "/pos/coupons/redeem", body);
  }
  // Sums up the redemption as "used by invoice 7 user 3 at ...", with "-" for NULL. The
  // nanoseconds are appended so that a second write within the same second still shows. The coupon
  // must exist, as the row is read without a check.
  std::string redemption(int64_t id) {
    auto r =
        inst.db()->query_row(inst.ctx(),
                             "SELECT \"posCouponIsActive\", \"posCouponRedeemedSalesInvoiceId\", "
                             "\"posCouponUserId\", \"posCouponDateTime\" FROM \"posCoupon\" WHERE \"posCouponId\" = ?",
                             {id});
    auto opt = [&](int col) { return r->is_null(col) ? std::string("-") : std::to_string(r->get_int64(col)); };
    return std::string(r->get_bool(0) ? "active" : "used") + " by invoice " + opt(1) + " user " + opt(2) + " at " +
           (r->is_null(3) ? "-"
                          : core::formatDBTimeRFC3339(core::TimeFromLocal(r->get_time(3))) + "." +
                                std::to_string(r->get_time(3).nanos));
  }
};

TEST_F(PosCouponsHttp, CodesMatchTrimmedInAnyCaseAndKindsAreRead) {
  coupon("ABC");
  coupon("low ", "Voucher");
  coupon("GONE", "Discount", true);
  coupon("BLANK", " ");
  coupon("GIFT", "Gift");
  // Both sides are normalised: " abc " finds "ABC", and "LOW" finds the stored "low ". A blank
  // kind reads as "Discount", but an unknown one is refused, not defaulted.
  struct Case {
    const char* name;
    std::string code, want, kind;
  } cases[] = {
      {"upper-case stored, lower-case sent", " abc ", "200", "Discount"},
      {"lower-case stored with a blank", "LOW", "200", "Voucher"},
      {"a deleted coupon", "gone", "404 couponNotFound", ""},
      {"an unknown code", "nope", "404 couponNotFound", ""},
      {"a blank stored kind", "blank", "200", "Discount"},
      {"a kind of neither word", "gift", "409 invalidCouponKind", ""},
      {"no code", "   ", "400 codeRequired", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validate(c.code);
    ASSERT_EQ(testsupport::outcome(r), c.want) << r.res.body;
    if (r.status == 200) {
      EXPECT_EQ(r.json()["item"]["kind"], c.kind);
    }
  }
  // The reply gives the code as stored, not as sent. The coupon was validated before and is still
  // redeemable below, so validating does not use it up.
  EXPECT_EQ(validate("abc").json()["item"]["code"], "ABC");
  EXPECT_EQ(refusal(redeem("gone", 7)), "404 couponNotFound");
  auto r = redeem(" abc ");
  ASSERT_EQ(r.status, 200) << r.res.body;
  // Compares the whole body, so an added field fails the test too.
  EXPECT_EQ(r.json(), (json{{"status", "ok"}, {"redeemed", true}, {"code", "ABC"}}));
  EXPECT_EQ(refusal(validate("abc")), "409 couponInactive");
  EXPECT_EQ(refusal(as(cashier, "POST", "/pos/coupons/redeem", {{"code", 5}})), "400 invalidBody");
}

TEST_F(PosCouponsHttp, ARedemptionBelongsToItsInvoice) {
  const int64_t c = coupon("SEVEN");
  ASSERT_EQ(redeem("seven", 7).status, 200);
  const std::string first = redemption(c);
  // The time is cut off here because it differs from run to run; the full line is kept for the
  // comparisons below.
  EXPECT_EQ(first.substr(0, first.find(" at ")), "used by invoice 7 user " + std::to_string(cashierID));
  // The same invoice again: answered, nothing written (not even the time).
  auto again = redeem("SEVEN", 7, supervisor);
  ASSERT_EQ(again.status, 200) << again.res.body;
  EXPECT_EQ(redemption(c), first);
  // Another invoice gets a conflict, while a request with no invoice, or with 0, only learns that
  // the coupon is inactive.
  EXPECT_EQ(refusal(redeem("SEVEN", 8)), "500 couponConflict");
  EXPECT_EQ(refusal(redeem("SEVEN")), "409 couponInactive");
  EXPECT_EQ(refusal(redeem("SEVEN", 0)), "409 couponInactive");
  EXPECT_EQ(redemption(c), first);

  // Without an invoice the coupon is used up for every invoice.
  const int64_t loose = coupon("LOOSE");
  // A negative id is accepted and treated as no invoice, so NULL is stored; the 18 characters
  // compared next are exactly "used by invoice - ".
  ASSERT_EQ(redeem("LOOSE", -3).status, 200);
  EXPECT_EQ(redemption(loose).substr(0, 18), "used by invoice - ");
  EXPECT_NE(redemption(loose).find(" at 20"), std::string::npos);
  // No invoice owns this coupon, so the answer is couponInactive and not couponConflict.
  EXPECT_EQ(refusal(redeem("LOOSE", 7)), "409 couponInactive");
}

TEST_F(PosCouponsHttp, TwoInvoicesRedeemingOneCouponAtOnceUseItOnce) {
  // A single pair of threads may not overlap, so the race is repeated, each time with a fresh
  // coupon.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string code = "RACE" + std::to_string(round);
    const int64_t c = coupon(code);
    // Gives every round its own pair, 100 and 101 in round 0 and 106 and 107 in round 3, so a
    // leftover id cannot pass for the winner.
    const int64_t a = 100 + 2 * round, b = a + 1;
    auto [ra, rb] = testsupport::together([&] { return redeem(code, a); }, [&] { return redeem(code, b, supervisor); });
    // A multiset ignores which side won: one success and one failure give {0, 1} either way.
    const std::multiset<int> ok{ra.status == 200, rb.status == 200};
    ASSERT_EQ(ok, (std::multiset<int>{0, 1})) << ra.res.body << rb.res.body;
    const auto& lost = ra.status == 200 ? rb : ra;
    // Which refusal the loser sees depends on timing, so both codes are accepted.
    EXPECT_TRUE(testsupport::outcome(lost) == "500 couponConflict" || testsupport::outcome(lost) == "409 recordLocked")
        << lost.res.body;
    // The stored invoice must be the one whose request got 200, which rules out a loser that
    // overwrote the row.
    const int64_t winner = ra.status == 200 ? a : b;
    const std::string stored = redemption(c);
    EXPECT_EQ(stored.substr(0, stored.find(" user ")), "used by invoice " + std::to_string(winner));
  }
}

}  // namespace
