#pragma once
// The delivery fixture of the sales tests, with what the counter's board
// reads besides: the till's orders, the branch settings and the board's
// routes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "sales/till/active_orders.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/delivery_fixture.hpp"

namespace qorvan::testsupport {

class DeliveryBoardHttp : public DeliveryHttp {
 public:
  void SetUp() override {
    DeliveryHttp::SetUp();
    pos::ensurePosActiveOrderSchema(inst.ctx(), inst.db());
    pos::ensurePosBranchSettingSchema(inst.ctx(), inst.db());
  }
  // A live order of the branch carrying the invoice (0: none).
  int64_t order(int64_t invoiceID, int64_t branchID = 0, int64_t sessionID = 0, const std::string& label = "T1") {
    return id(
        "INSERT INTO \"posActiveOrder\" (\"posActiveOrderBranchId\", \"posActiveOrderSessionId\", "
        "\"posActiveOrderSalesInvoiceId\", \"posActiveOrderTableLabel\", \"posActiveOrderIsDeleted\") "
        "VALUES (?, ?, ?, ?, FALSE) RETURNING \"posActiveOrderId\"",
        {branchID > 0 ? branchID : branch, sessionID > 0 ? db::Value(sessionID) : db::Value(),
         invoiceID > 0 ? db::Value(invoiceID) : db::Value(), label});
  }
  // The branch's one value of the setting.
  void setting(const std::string& key, const std::string& value) {
    exec("DELETE FROM \"posBranchSetting\" WHERE \"posBranchSettingKey\" = ?", {key});
    exec(
        "INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
        "\"posBranchSettingValue\", \"posBranchSettingIsDeleted\") VALUES (?, ?, ?, FALSE)",
        {branch, key, value});
  }
  Reply board(const std::string& query = "") { return as(dispatcher, "GET", "/pos/delivery-queue" + query); }
  // The listed items' delivery ids, in list order.
  std::vector<int64_t> listed(const std::string& query = "") {
    auto r = board(query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    std::vector<int64_t> out;
    const nlohmann::json reply = r.json();
    for (const auto& i : reply["items"]) out.push_back(i["id"]);
    return out;
  }
  Reply move(int64_t deliveryID, const nlohmann::json& body, const std::string* tok = nullptr) {
    return as(tok ? *tok : dispatcher, "POST", "/pos/delivery-queue/" + std::to_string(deliveryID) + "/status", body);
  }
  Reply upsert(const nlohmann::json& body, const std::string* tok = nullptr) {
    return as(tok ? *tok : dispatcher, "POST", "/pos/delivery-queue", body);
  }
  int64_t deliveriesOf(int64_t invoiceID) {
    return count(
        "SELECT COUNT(*) FROM \"salesDelivery\" WHERE \"salesDeliverySalesInvoiceId\" = ? "
        "AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE",
        {invoiceID});
  }
};

}  // namespace qorvan::testsupport
