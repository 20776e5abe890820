// Pickup orders fired at once by two tills: each gets a number of its own,
// counted on from the day's counter, the first of a day included.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "active_orders_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

constexpr int kRounds = 20;

class PosPickupRace : public testsupport::ActiveOrdersHttp {};

TEST_F(PosPickupRace, TwoFiringsAtOnceNeverShareANumber) {
  const std::string second = user("till2", branch, {"ops.service", "ops.fire"});
  std::set<int64_t> seen;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // The first round meets no counter row of the day.
    const int64_t a = order({.kitchen = "Open", .fulfillment = "Pickup"});
    const int64_t b = order({.kitchen = "Open", .fulfillment = "Pickup"});
    testsupport::Reply ra, rb;
    std::thread ta([&] { ra = setStatus(a, "Sent"); });
    std::thread tb([&] { rb = setStatus(b, "Sent", second); });
    ta.join();
    tb.join();
    ASSERT_EQ(ra.status, 200) << ra.res.body;
    ASSERT_EQ(rb.status, 200) << rb.res.body;
    const int64_t na = ra.json()["item"]["pickupNo"], nb = rb.json()["item"]["pickupNo"];
    EXPECT_EQ(std::set<int64_t>({na, nb}), std::set<int64_t>({2 * round + 1, 2 * round + 2}));
    seen.insert({na, nb});
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kRounds));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posPickupCounter\""), 1);
}

}  // namespace
