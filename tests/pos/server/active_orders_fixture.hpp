#pragma once
// The till's open orders over the real routes: a waiter who may fire and
// serve, a runner who may only serve, a waiter of another branch, and rows
// of orders and invoices written straight into the tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "concurrent_calls.hpp"
#include "sales/till/active_orders.hpp"
#include "pos_fixture.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_schema.hpp"

namespace qorvan::testsupport {

class ActiveOrdersHttp : public PosHttp {
 public:
  void SetUp() override {
    PosHttp::SetUp();
    waiter = user("waiter", branch, {"ops.service", "ops.fire"}, &waiterID);
    runner = user("runner", branch, {"ops.service"});
    farWaiter = user("far", otherBranch, {"ops.service", "ops.fire"});
    restaurant::ensureRestaurantOpsSchema(inst.ctx(), inst.db());
    sales::ensureSalesInvoiceSchema(inst.ctx(), inst.db());
    sales::ensureSalesInstallmentSchema(inst.ctx(), inst.db());
  }

  struct OrderRow {
    std::string kitchen = "Open";
    std::optional<int64_t> table;
    int64_t session = 5;
    std::optional<int64_t> invoice;
    std::optional<int64_t> visit;
    std::string fulfillment;
    int64_t branchID = 0;  // 0: the fixture's branch
    bool deleted = false;
  };
  // An order row as another writer left it; an empty kitchen status is NULL.
  int64_t order(const OrderRow& o) {
    auto opt = [](const std::optional<int64_t>& v) { return v ? db::Value(*v) : db::Value(); };
    return id(
        "INSERT INTO \"posActiveOrder\" (\"posActiveOrderBranchId\", \"posActiveOrderSessionId\", "
        "\"posActiveOrderDiningTableId\", \"posActiveOrderTableLabel\", \"posActiveOrderGuests\", "
        "\"posActiveOrderSalesInvoiceId\", \"posActiveOrderKitchenStatus\", \"posActiveOrderVisitId\", "
        "\"posActiveOrderFulfillment\", \"posActiveOrderIsDeleted\") VALUES (?, ?, ?, 'T', 3, ?, ?, ?, ?, ?) "
        "RETURNING \"posActiveOrderId\"",
        {o.branchID ? o.branchID : branch, o.session, opt(o.table), opt(o.invoice),
         o.kitchen.empty() ? db::Value() : db::Value(o.kitchen), opt(o.visit), o.fulfillment, o.deleted});
  }
  pos::PosActiveOrderRow load(int64_t orderID) {
    auto o = pos::loadPosActiveOrderByID(inst.ctx(), inst.db(), orderID);
    EXPECT_TRUE(o) << orderID;
    return o.value_or(pos::PosActiveOrderRow{});
  }

  // An open visit of the branch at a table.
  int64_t visit() {
    return id(
        "INSERT INTO \"diningTableVisit\" (\"diningTableVisitBranchId\", \"diningTableVisitDiningTableId\", "
        "\"diningTableVisitStatus\", \"diningTableVisitOpenedAt\", \"diningTableVisitIsDeleted\") "
        "VALUES (?, 3, 'Open', DATEADD(-5 MINUTE TO CURRENT_TIMESTAMP), FALSE) RETURNING \"diningTableVisitId\"",
        {branch});
  }
  std::string visitStatus(int64_t visitID) {
    return text("SELECT \"diningTableVisitStatus\" FROM \"diningTableVisit\" WHERE \"diningTableVisitId\" = ?",
                {visitID});
  }
  // A kitchen task of the order; an empty status is NULL.
  int64_t task(int64_t orderID, const std::string& status) {
    return id(
        "INSERT INTO \"productionTask\" (\"productionTaskActiveOrderId\", \"productionTaskStatus\", "
        "\"productionTaskIsDeleted\") VALUES (?, ?, FALSE) RETURNING \"productionTaskId\"",
        {orderID, status.empty() ? db::Value() : db::Value(status)});
  }
  std::string taskStatus(int64_t taskID) {
    return text("SELECT \"productionTaskStatus\" FROM \"productionTask\" WHERE \"productionTaskId\" = ?", {taskID});
  }

  // A sales invoice of the branch in that status, claimed by a till.
  int64_t invoice(const std::string& status, int64_t branchID = 0) {
    return id(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceStatus\", \"salesInvoiceBranchId\", "
        "\"salesInvoicePosLockUserId\", \"salesInvoicePosLockDeviceKey\", \"salesInvoicePosLockAt\", "
        "\"salesInvoiceIsDeleted\") VALUES (?, ?, ?, 'till-1', CURRENT_TIMESTAMP, FALSE) "
        "RETURNING \"salesInvoiceId\"",
        {status, branchID ? branchID : branch, waiterID});
  }
  std::string invoiceStatus(int64_t invoiceID) {
    return text("SELECT \"salesInvoiceStatus\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?", {invoiceID});
  }

  Reply create(const nlohmann::json& body, const std::string& tok = "") {
    return as(tok.empty() ? waiter : tok, "POST", "/pos/active-orders", body);
  }
  Reply setStatus(int64_t orderID, const std::string& status, const std::string& tok = "") {
    return as(tok.empty() ? waiter : tok, "POST", "/pos/active-orders/" + std::to_string(orderID) + "/status",
              {{"status", status}});
  }
  Reply discard(const nlohmann::json& body, const std::string& tok = "") {
    return as(tok.empty() ? waiter : tok, "POST", "/pos/discard-sale", body);
  }
  std::string waiter, runner, farWaiter;
  int64_t waiterID = 0;
};

}  // namespace qorvan::testsupport
