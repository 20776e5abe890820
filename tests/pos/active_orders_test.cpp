// Active orders as every route reads them: the row's read rules, the live
// look-ups and the status words.
#include <gtest/gtest.h>

#include "core/context.hpp"
#include "db/schema.hpp"
#include "sales/till/active_orders.hpp"
#include "support/committed_tx.hpp"
#include "support/error_text.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

// Writes order rows straight into the table and reads them back through the loaders, so stored
// values that are untidy or missing can be tried. The database is made once for the suite and its
// rows stay between tests, which is why each test uses a dining table number of its own. Each
// insert is committed before a loader runs, since the loaders read outside that transaction. The
// test of the status words needs no database and stands apart from the fixture.
class PosActiveOrders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tdb = new testsupport::TempDb("active_orders.fdb");
    // The table has to exist before the two columns below can be added to it.
    pos::ensurePosPickupSchema(ctx, tdb->db());
    // The restaurant step's columns, as the loaders read them.
    db::ensureColumn(ctx, tdb->db(), "posActiveOrder", "posActiveOrderVisitId", "INTEGER");
    db::ensureColumn(ctx, tdb->db(), "posActiveOrder", "posActiveOrderCheckNo", "INTEGER");
  }
  static void TearDownTestSuite() {
    delete tdb;
    tdb = nullptr;
  }
  // Branch 2 and session 9 are fixed, and look-ups must name them. An empty kitchen status or an
  // absent table or visit is stored as NULL, whereas a visit of 0 is stored as 0, so both forms of
  // "no visit" can be tested.
  static int64_t order(const std::string &kitchen, std::optional<int64_t> table, const std::string &fulfillment,
                       bool deleted = false, std::optional<int64_t> visit = {}) {
    return testsupport::inCommittedTx(ctx, tdb->db(), [&](db::Tx &tx) {
      return tx
          .query_row(ctx,
                     "INSERT INTO \"posActiveOrder\" (\"posActiveOrderBranchId\", "
                     "\"posActiveOrderSessionId\", "
                     "\"posActiveOrderDiningTableId\", "
                     "\"posActiveOrderKitchenStatus\", \"posActiveOrderFulfillment\", "
                     "\"posActiveOrderIsDeleted\", \"posActiveOrderVisitId\") VALUES "
                     "(2, 9, ?, ?, ?, ?, ?) "
                     "RETURNING \"posActiveOrderId\"",
                     {table ? db::Value(*table) : db::Value(), kitchen.empty() ? db::Value() : db::Value(kitchen),
                      fulfillment, deleted, visit ? db::Value(*visit) : db::Value()})
          ->get_int64(0);
    });
  }
  static inline testsupport::TempDb *tdb = nullptr;
  static inline const core::Context ctx = core::Context::background();
};

TEST_F(PosActiveOrders, RowsReadBackUnderTheirRules) {
  const int64_t id = order("Sent", 4, " takeaway ", false, 0);
  auto o = pos::loadPosActiveOrderByID(ctx, tdb->db(), id);
  ASSERT_TRUE(o);
  // The stored " takeaway " is trimmed and read as Pickup. The handoff status and pickup number
  // were never written and read as Pending and 0.
  EXPECT_EQ(o->fulfillment, "Pickup");
  EXPECT_EQ(o->handoffStatus, "Pending");
  EXPECT_FALSE(o->visitId);  // 0 is no visit
  EXPECT_EQ(o->sessionId, 9);
  EXPECT_EQ(o->pickupNo, 0);
  EXPECT_FALSE(o->awaitingPay);
  const auto j = pos::toJSON(*o);
  // The stored visit 0 leaves as null, not as 0, so clients see one form of "no visit".
  EXPECT_TRUE(j["visitId"].is_null());
  EXPECT_TRUE(j["salesInvoiceId"].is_null());
  EXPECT_EQ(j["diningTableId"], 4);

  EXPECT_FALSE(pos::loadPosActiveOrderByID(ctx, tdb->db(), order("Open", {}, "", true)));
  // An id of 2^40, far above those stored here, finds nothing instead of failing.
  EXPECT_FALSE(pos::loadPosActiveOrderByID(ctx, tdb->db(), int64_t{1} << 40));
}

TEST_F(PosActiveOrders, TheOpenOrderOfATableIsTheNewestNotServedNorCancelled) {
  // The order of these inserts matters. The open order lies between a served one and two newer
  // ones that do not count, so taking simply the newest or the oldest row would give the wrong id.
  order("Served", 31, "DineIn");
  const int64_t open = order("Ready", 31, "DineIn");
  order("Cancelled", 31, "DineIn");
  order("", 31, "DineIn");  // NULL kitchen status is not found as open
  auto o = pos::findOpenPosActiveOrderForTable(ctx, tdb->db(), 2, 9, 31);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->id, open);
  // The same table under session 8 has no open order: the session is part of the look-up.
  EXPECT_FALSE(pos::findOpenPosActiveOrderForTable(ctx, tdb->db(), 2, 8, 31));
}

TEST(PosActiveOrderWords, StatusAndHandoffWords) {
  struct Case {
    const char *in;
    const char *want;
  };
  for (const Case &c : {Case{" sent ", "Sent"}, Case{"PREPARING", "Preparing"}, Case{"cancelled", "Cancelled"},
                        Case{"Shipped", ""}, Case{"", ""}}) {
    // A refused word throws before the inner comparison is made, so an empty wanted word marks the
    // cases that must end in invalidStatus.
    const std::string got = testsupport::errorOf([&] { EXPECT_EQ(pos::normalizePosActiveOrderStatus(c.in), c.want); });
    EXPECT_EQ(got, *c.want ? "" : "invalidStatus") << c.in;
  }
  EXPECT_EQ(pos::normalizePickupHandoffStatus(" collected "), "Collected");
  EXPECT_EQ(pos::normalizePickupHandoffStatus("CLOSED"), "Closed");
  // Unlike the order status, an unknown handoff word is no error and becomes Pending, even
  // "Served", which is a valid status of an order.
  EXPECT_EQ(pos::normalizePickupHandoffStatus("Served"), "Pending");
  EXPECT_EQ(pos::normalizePickupHandoffStatus(""), "Pending");
}

}  // namespace
