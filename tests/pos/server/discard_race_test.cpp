// A discard racing the post of its invoice: exactly one of them takes
// effect, never a cancelled invoice with its stock issued nor a posted one
// whose order was discarded.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sales/post_http_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

constexpr int kRounds = 20;

class PosDiscardRace : public testsupport::SalesPostHttp {
 public:
  void SetUp() override {
    SalesPostHttp::SetUp();
    inst.addUser({.username = "till",
                  .password = "till-pw-1",
                  .roleID = testsupport::addEveryMenuRole(inst, "Till"),
                  .branchID = branch});
    till = testsupport::signInThrough(*router, inst, "till", "till-pw-1");
  }
  testsupport::Reply discard(int64_t invoiceID) {
    return testsupport::serve(*router, "POST", "/api/v1/pos/discard-sale", till,
                              json{{"salesInvoiceId", invoiceID}}.dump());
  }
  std::string till;
};

TEST_F(PosDiscardRace, ADiscardRacingThePostLeavesOneOfThem) {
  int discarded = 0, posted = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int64_t id = draft(cashSale(1));
    testsupport::Reply d, p;
    // The post reads a while before it locks the invoice: the discard
    // starts later round by round, so it meets the post at each step.
    std::thread a([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
      d = discard(id);
    });
    std::thread b([&] { p = post(id); });
    a.join();
    b.join();
    const std::string st = status(id);
    if (d.status == 200) {
      ++discarded;
      EXPECT_EQ(st, "Cancelled");
      EXPECT_GE(p.status, 400) << p.res.body;
      EXPECT_EQ(m->movementCount(id), 0);
      EXPECT_EQ(m->journalCount(id), 0);
    } else {
      ++posted;
      EXPECT_EQ(refusal(d), "409 documentLocked") << d.res.body;
      ASSERT_EQ(p.status, 200) << p.res.body;
      EXPECT_EQ(st, "Posted");
      EXPECT_EQ(m->movementCount(id), 1);
    }
  }
  EXPECT_EQ(discarded + posted, kRounds);
}

}  // namespace
