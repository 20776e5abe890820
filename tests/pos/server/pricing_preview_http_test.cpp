/*
 * Prices carts through the preview route under a table of campaigns, coupons and loyalty settings,
 * and compares amounts, percents and applied flags with expected strings. Each case replaces the
 * stored campaigns, sets the hour on a fake clock and sends one body as the cashier. The coupons
 * are stored once and shared by all cases, which works because a preview leaves them usable.
 * Refusals run through the same table, with status and message in place of the lines.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "core/clock.hpp"
#include "pos/server/campaigns.hpp"
#include "pos/server/module.hpp"
#include "sales/till/coupons.hpp"
#include "pos_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Half past the hour set, today, on the machine's local clock.
class HourClock : public core::Clock {
 public:
  // Only the time of day is replaced, and hour is read at each call, so a test can move the clock
  // between two requests.
  std::chrono::system_clock::time_point wallNow() const override {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_hour = hour;
    tm.tm_min = 30;
    tm.tm_sec = 0;
    // A negative value lets mktime work out whether daylight saving applies at the new hour,
    // instead of keeping the state of the present moment.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  }
  // Steady time stays real, and sleepFor returns at once, so nothing waits on this clock.
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::milliseconds) override {}
  int hour = 12;
};

json line(int64_t item, double qty, double price, double discount = 0) {
  return {{"itemId", item}, {"qty", qty}, {"unitPrice", price}, {"discountPercent", discount}};
}
// Builds the body for the campaign route. The counter gives every built campaign a code of its
// own, and a campaign not narrowed to items, groups or a branch is opened to the whole catalogue.
// The argument is a copy, so the caller's object stays as it was.
json campaign(const std::string& kind, json more) {
  static int n = 0;
  more["code"] = "C" + std::to_string(++n);
  more["kind"] = kind;
  if (!more.contains("itemIds") && !more.contains("groupIds") && !more.contains("branchId")) {
    more["appliesToAllCatalog"] = true;
  }
  return more;
}

class PosPricingPreviewHttp : public testsupport::PosHttp {
 public:
  void SetUp() override {
    PosHttp::SetUp();
    // The hook receives the address of the member clock, so a later change of clock.hour reaches
    // the route without another update.
    app.hooks.update<pos::PosCashClock>([this](pos::PosCashClock& c) { c.clock = &clock; });
    pos::ensurePosCouponSchema(inst.ctx(), inst.db());
    pos::ensurePosCampaignSchema(inst.ctx(), inst.db());
  }
  // Clears the table first so that no campaign of the case before takes part, which also lets a
  // shared one such as happy10 be posted again under the same code. The ASSERT leaves only this
  // helper, and the calling test goes on.
  void campaigns(const std::vector<json>& list) {
    exec("DELETE FROM \"posCampaign\"");
    for (const auto& c : list) {
      auto r = as(supervisor, "POST", "/pos/campaigns", c);
      ASSERT_EQ(r.status, 201) << r.res.body;
    }
  }
  // The side not in use is passed as 0: "ONE" is an amount of 1 with 0 percent, "GC10" 10 percent
  // with amount 0.
  void coupon(const std::string& code, double percent, double amount, bool exclusive, bool active = true) {
    exec(
        "INSERT INTO \"posCoupon\" (\"posCouponCode\", \"posCouponPercent\", \"posCouponAmount\", "
        "\"posCouponExclusive\", \"posCouponIsActive\") VALUES (?, ?, ?, ?, ?)",
        {code, core::Decimal::from_double(percent), core::Decimal::from_double(amount), exclusive, active});
  }
  testsupport::Reply preview(const json& body) { return as(cashier, "POST", "/pos/pricing/preview", body); }
  HourClock clock;
};

// Each line as "amount/percent".
std::vector<std::string> linesOf(const json& reply) {
  // Dumping the JSON values fixes their type as well: a double prints as "5.0", an integer would
  // print as "5" and fail the comparison.
  std::vector<std::string> out;
  for (const auto& l : reply["lines"]) {
    out.push_back(json(l["discountAmount"]).dump() + "/" + json(l["discountPercent"]).dump());
  }
  return out;
}
// The applied flags that are true, in reply order.
std::string appliedOf(const json& reply) {
  // The JSON object iterates its keys in alphabetical order, hence "coupon exclusive" in that
  // order.
  std::string out;
  for (const auto& [k, v] : reply["applied"].items()) {
    if (v.get<bool>()) out += (out.empty() ? "" : " ") + k;
  }
  return out;
}

// Mix and match at 50 % over 2 x 10 and 1 x 4 halves one ten and the four: 5 of 20 is 25 %, 2 of 4
// is 50 %. Buy 2 get 1 on 7 x 3 holds two full threes, so two pieces are free: 6 of 21 is
// 28.571429 %, rounded to six decimals.
TEST_F(PosPricingPreviewHttp, CampaignsCouponsAndLoyaltyPriceTheCart) {
  coupon("ONE", 0, 1, false);
  coupon("GC10", 10, 0, true);
  coupon("USED", 10, 0, false, false);
  coupon("V1", 50, 0, false);
  // The helper sets no kind, so the voucher is stored as a coupon and changed afterwards.
  exec("UPDATE \"posCoupon\" SET \"posCouponKind\" = 'Voucher' WHERE \"posCouponCode\" = 'V1'");
  const json mix = campaign("MixMatch", {{"percent", 50}, {"buyQty", 2}});
  const json happy10 = campaign("HappyHour", {{"percent", 10}});
  // An exclusive coupon works on what the manual discount leaves: 2 x 10 at 50 % leaves 10, the
  // coupon takes 10 % of it, and 10 + 1 = 11 of 20 is 55 %. Happy hour and loyalty then stay off
  // silently, whereas a chosen mix and match is refused with 409.
  struct Case {
    const char* name;
    std::vector<json> campaigns;
    json body;
    // A manual discount of 150 % is held at 100 %, so 2 x 10 loses 20 and no more. A line of
    // quantity 0 reads "0.0/0.0", although its gross is zero.
    std::vector<std::string> lines;  // "amount/percent" per line, or {"<status> <message>"}
    // Flags are reported even for an empty cart: the case without lines still expects "happy".
    std::string applied = "";
    // The clock adds half an hour, so 23 and 1 mean 23:30 and 1:30, both inside the window from 22
    // to 2. At 2 it is 2:30 and the window is over: the end hour itself is excluded.
    int hour = 12;
  } cases[] = {
      {"mix and match 2 at 50 %",
       {mix},
       {{"lines", {line(1, 2, 10), line(2, 1, 4)}}, {"applyMixMatch", true}},
       {"5.0/25.0", "2.0/50.0"},
       "mixMatch"},
      {"mix and match switched off", {mix}, {{"lines", {line(1, 2, 10), line(2, 1, 4)}}}, {"0.0/0.0", "0.0/0.0"}},
      {"500 pieces take part", {mix}, {{"lines", {line(1, 500, 1)}}, {"applyMixMatch", true}}, {"250.0/50.0"}, "mixMatch"},
      {"501 are one unit that does not", {mix}, {{"lines", {line(1, 501, 1)}}, {"applyMixMatch", true}}, {"0.0/0.0"}},
      {"of two equal percents the larger amount",
       {happy10, campaign("HappyHour", {{"percent", 10}, {"amount", 5}})},
       {{"lines", {line(1, 1, 100)}}, {"applyHappy", true}},
       {"10.0/10.0"},
       "happy"},
      {"buy 2 get 1 at 100 %",
       {campaign("BXGY", {{"percent", 100}, {"buyQty", 2}, {"getQty", 1}})},
       {{"lines", {line(1, 7, 3)}}, {"applyBxgy", true}},
       {"6.0/28.571429"},
       "bxgy"},
      {"a coupon of amount 1 on 3 x 1",
       {},
       {{"lines", {line(1, 3, 1)}}, {"couponCode", "ONE"}},
       {"1.0/33.333333"},
       "coupon"},
      {"happy 10 % on 2.5 x 4", {happy10}, {{"lines", {line(1, 2.5, 4)}}, {"applyHappy", true}}, {"1.0/10.0"}, "happy"},
      {"a window 22 to 2 at 23",
       {campaign("Promo", {{"percent", 10}, {"startHour", 22}, {"endHour", 2}})},
       {{"lines", {line(1, 1, 10)}}, {"applyHappy", true}},
       {"1.0/10.0"},
       "happy",
       23},
      {"the same window at 1",
       {campaign("Promo", {{"percent", 10}, {"startHour", 22}, {"endHour", 2}})},
       {{"lines", {line(1, 1, 10)}}, {"applyHappy", true}},
       {"1.0/10.0"},
       "happy",
       1},
      {"the same window at 2",
       {campaign("Promo", {{"percent", 10}, {"startHour", 22}, {"endHour", 2}})},
       {{"lines", {line(1, 1, 10)}}, {"applyHappy", true}},
       {"0.0/0.0"},
       "",
       2},
      {"an exclusive coupon beside a chosen mix and match",
       {mix},
       {{"lines", {line(1, 2, 10)}}, {"applyMixMatch", true}, {"couponCode", "GC10"}},
       {"409 couponExclusiveConflict"}},
      {"an exclusive coupon beside happy hour and loyalty",
       {happy10, campaign("Loyalty", {{"amount", 50}})},
       {{"lines", {line(1, 2, 10, 50)}}, {"applyHappy", true}, {"applyLoyalty", true}, {"couponCode", "GC10"}},
       {"11.0/55.0"},
       "coupon exclusive"},
      {"a code sent in lower case with blanks",
       {},
       {{"lines", {line(1, 1, 10)}}, {"couponCode", " gc10 "}},
       {"1.0/10.0"},
       "coupon exclusive"},
      {"a redeemed coupon", {}, {{"lines", {line(1, 1, 10)}}, {"couponCode", "used"}}, {"409 couponInactive"}},
      {"an unknown coupon", {}, {{"lines", {line(1, 1, 10)}}, {"couponCode", "nope"}}, {"404 couponNotFound"}},
      {"a voucher prices nothing", {}, {{"lines", {line(1, 1, 10)}}, {"couponCode", "v1"}}, {"0.0/0.0"}},
      {"loyalty 50 zeroes the cheapest unit",
       {campaign("Loyalty", {{"amount", 50}})},
       {{"lines", {line(1, 1, 10), line(2, 1, 4)}}, {"applyLoyalty", true}},
       {"0.0/0.0", "4.0/100.0"},
       "loyalty"},
      {"a branch-3 campaign on branch 4",
       {campaign("Promo", {{"percent", 10}, {"branchId", 3}, {"groupIds", "9"}})},
       {{"lines", {line(1, 1, 10)}}, {"applyHappy", true}, {"branchId", 4}},
       {"0.0/0.0"}},
      {"the same on branch 3",
       {campaign("Promo", {{"percent", 10}, {"branchId", 3}, {"groupIds", "9"}})},
       {{"lines", {line(1, 1, 10)}}, {"applyHappy", true}, {"branchId", 3}},
       {"1.0/10.0"},
       "happy"},
      {"a campaign of item 7 without item 7",
       {campaign("Promo", {{"percent", 10}, {"itemIds", "7, x"}})},
       {{"lines", {line(1, 1, 10)}}, {"applyHappy", true}},
       {"0.0/0.0"}},
      {"a line discount of 150 %", {}, {{"lines", {line(1, 2, 10, 150), line(2, 0, 5)}}}, {"20.0/100.0", "0.0/0.0"}},
      {"no lines", {happy10}, {{"lines", json::array()}, {"applyHappy", true}}, {}, "happy"},
      {"lines null", {}, {{"lines", nullptr}}, {"400 linesRequired"}},
      {"a negative quantity", {}, {{"lines", {line(1, -1, 10)}}}, {"400 invalidLineAmount"}},
      {"a line that is not an object", {}, {{"lines", {5}}}, {"400 invalidBody"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    campaigns(c.campaigns);
    clock.hour = c.hour;
    auto r = preview(c.body);
    // A refusal becomes a one-element list in the same form as c.lines. A case that expected
    // prices therefore fails here, and one that expected a refusal but got 200 fails on the lines
    // below.
    if (r.status != 200) {
      EXPECT_EQ(std::vector<std::string>{refusal(r)}, c.lines) << r.res.body;
      continue;
    }
    const json reply = r.json();
    EXPECT_EQ(linesOf(reply), c.lines) << r.res.body;
    EXPECT_EQ(appliedOf(reply), c.applied) << r.res.body;
    // The reply carries the exclusive flag twice, and both places must agree.
    EXPECT_EQ(reply["exclusive"], reply["applied"]["exclusive"]);
  }
}

}  // namespace
