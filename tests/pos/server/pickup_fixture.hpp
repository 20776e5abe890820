#pragma once
// The pickup counter over the real routes: pickup orders of the branch as
// the kitchen fire leaves them, their kitchen tasks and invoices written
// straight into the tables, and the two counter calls.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "active_orders_fixture.hpp"

namespace qorvan::testsupport {

class PickupHttp : public ActiveOrdersHttp {
 public:
  void SetUp() override {
    ActiveOrdersHttp::SetUp();
    // The pickup board belongs to the restaurant activity.
    auto r = as(owner, "PUT", "/install/system-activity", {{"systemActivity", "restaurant"}});
    ASSERT_EQ(r.status, 200) << r.res.body;
  }

  struct Pickup {
    std::string kitchen = "Sent";
    std::string handoff = "Pending";  // empty: NULL
    std::string fulfillment = "Pickup";
    std::optional<int64_t> invoice;
    int64_t pickupNo = 1;
    int64_t session = 5;
    int64_t branchID = 0;  // 0: the fixture's branch
  };
  int64_t pickup(const Pickup& p) {
    const int64_t o = order({.kitchen = p.kitchen,
                             .session = p.session,
                             .invoice = p.invoice,
                             .fulfillment = p.fulfillment,
                             .branchID = p.branchID});
    exec(
        "UPDATE \"posActiveOrder\" SET \"posActiveOrderPickupNo\" = ?, \"posActiveOrderHandoffStatus\" = ?, "
        "\"posActiveOrderPickupBusinessDate\" = CURRENT_DATE, \"posActiveOrderFiredAt\" = CURRENT_TIMESTAMP "
        "WHERE \"posActiveOrderId\" = ?",
        {p.pickupNo, p.handoff.empty() ? db::Value() : db::Value(p.handoff), o});
    return o;
  }
  // A live kitchen task of the order in the branch.
  int64_t pickupTask(int64_t orderID, const std::string& status, int64_t branchID = 0) {
    return id(
        "INSERT INTO \"productionTask\" (\"productionTaskActiveOrderId\", \"productionTaskBranchId\", "
        "\"productionTaskStatus\", \"productionTaskIsDeleted\") VALUES (?, ?, ?, FALSE) RETURNING \"productionTaskId\"",
        {orderID, branchID ? branchID : branch, status});
  }
  std::string handoffStatus(int64_t orderID) {
    return text("SELECT \"posActiveOrderHandoffStatus\" FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ?",
                {orderID});
  }
  int64_t historyRows(int64_t orderID) {
    return count("SELECT COUNT(*) FROM \"posPickupHandoffHistory\" WHERE \"posPickupHandoffHistoryActiveOrderId\" = ?",
                 {orderID});
  }

  Reply handoff(int64_t orderID, const nlohmann::json& body, const std::string& tok = "") {
    return as(tok.empty() ? runner : tok, "POST", "/pos/pickup-orders/" + std::to_string(orderID) + "/handoff", body);
  }
  Reply board(const std::string& query = "", const std::string& tok = "") {
    return as(tok.empty() ? runner : tok, "GET", "/pos/pickup-orders" + query);
  }
  // The ids of the board's items, in its order.
  std::vector<int64_t> boardIDs(const std::string& query = "") {
    const Reply r = board(query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    std::vector<int64_t> ids;
    const nlohmann::json body = r.json();
    if (r.status == 200)
      for (const auto& it : body["items"]) ids.push_back(it["activeOrderId"]);
    return ids;
  }
};

}  // namespace qorvan::testsupport
