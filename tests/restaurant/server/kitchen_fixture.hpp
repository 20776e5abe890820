/*
 * Seeds the rows a kitchen test needs through SQL and wraps the production routes, so a test can
 * either fire over HTTP or place an order and its tasks in the state it wants. SetUp builds the
 * data in dependency order and leaves the ids in members, which later helpers fall back on. The
 * insert helpers return the id of the new row. The request helpers return the reply, except fired,
 * which checks the status and hands back the parsed batch.
 */
#pragma once
// A branch's kitchen for the fire and the kitchen display: a cook who
// fires, prepares and serves, centers with and without a printer, item
// departments that route to them, a table, and reads of the kitchen rows.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "catalog/item_schema.hpp"
#include "dining_fixture.hpp"
#include "printing/printer_schema.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "sales/invoice_schema.hpp"

namespace qorvan::testsupport {

class KitchenHttp : public DiningHttp {
 public:
  void SetUp() override {
    // The base comes first: inst, branch and the user and table helpers come from it, and the
    // schemas must exist before a row goes in.
    DiningHttp::SetUp();
    catalog::ensureItemSchema(inst.ctx(), inst.db());
    sales::ensureSalesInvoiceSchema(inst.ctx(), inst.db());
    printing::ensurePrinterSchema(inst.ctx(), inst.db());
    restaurant::ensureRestaurantOpsSchema(inst.ctx(), inst.db());
    // Neither user holds ops.print, which is why a print queue request made as the cook ends in
    // 403.
    cook = user("cook", branch, {"ops.fire", "ops.kds", "ops.service"}, &cookID);
    server = user("server", branch, {"ops.service"}, &serverID);
    // Each insert uses an id made before it: printer, center, department, item. By that chain a
    // fired soup reaches the kitchen and a cola the bar.
    printer = id("INSERT INTO \"printer\" (\"printerTxt\") VALUES ('Pass') RETURNING \"printerId\"");
    kitchen = center("Kitchen", branch, printer);
    bar = center("Bar", branch, printer);
    soupDept = dept("Soups", kitchen);
    drinkDept = dept("Drinks", bar);
    soup = item("Soup", soupDept);
    cola = item("Cola", drinkDept);
    diningTable = table({{"txt", "T1"}, {"seats", 6}});
  }
  int64_t center(const std::string& name, std::optional<int64_t> branchID, std::optional<int64_t> printerID,
                 bool canPrint = true, bool active = true, bool canReject = true) {
    return id(
        "INSERT INTO \"productionCenter\" (\"productionCenterTxt\", \"productionCenterBranchId\", "
        "\"productionCenterDefaultPrinterId\", \"productionCenterCanPrint\", \"productionCenterIsActive\", "
        "\"productionCenterCanReject\", \"productionCenterIsDeleted\") VALUES (?, ?, ?, ?, ?, ?, FALSE) "
        "RETURNING \"productionCenterId\"",
        {name, branchID, printerID, canPrint, active, canReject});
  }
  int64_t dept(const std::string& name, std::optional<int64_t> centerID) {
    return id(
        "INSERT INTO \"iDepartment\" (\"iDepartmentTxt\", \"iDepartmentProductionCenterId\") VALUES (?, ?) "
        "RETURNING \"iDepartmentId\"",
        {name, centerID});
  }
  // Both minutes are NULL by default. A fire then takes the branch's: 15 expected and 25 at most
  // when no setting is stored.
  int64_t item(const std::string& name, std::optional<int64_t> deptID, std::optional<int64_t> expected = {},
               std::optional<int64_t> max = {}) {
    return id(
        "INSERT INTO \"item\" (\"itemTxt\", \"itemDepartmentId\", \"itemExpectedPrepMinutes\", "
        "\"itemMaxPrepMinutes\", \"itemIsDeleted\") VALUES (?, ?, ?, ?, FALSE) RETURNING \"itemId\"",
        {name, deptID, expected, max});
  }
  static nlohmann::json line(std::optional<int64_t> itemID, const std::string& txt, double qty = 1) {
    // Without an id the itemId key is left out, not sent as null.
    nlohmann::json l = {{"itemTxt", txt}, {"qty", qty}};
    if (itemID) l["itemId"] = *itemID;
    return l;
  }
  // A dine-in fire at the table of the lines.
  nlohmann::json dineIn(const std::string& key, nlohmann::json lines) const {
    return {{"commandKey", key},      {"diningTableId", diningTable}, {"guests", 2},
            {"tableLabel", "Window"}, {"fulfillment", "DineIn"},      {"lines", std::move(lines)}};
  }
  Reply fire(const nlohmann::json& body, const std::string& tok = "") {
    // An empty token stands for the cook, so this helper cannot send a request without a login.
    return as(tok.empty() ? cook : tok, "POST", "/pos/production/fire", body);
  }
  // The fired batch; fails the test on another status.
  nlohmann::json fired(const nlohmann::json& body, int want = 201) {
    // EXPECT, because ASSERT needs a function that returns void. After a wrong status the code
    // goes on and reads item from whatever the reply holds.
    auto r = fire(body);
    EXPECT_EQ(r.status, want) << r.res.body;
    return r.json()["item"];
  }
  // A table name cannot be a bound parameter, so it is put into the text. Rows marked as deleted
  // are counted too.
  int64_t rows(const std::string& table) { return count("SELECT COUNT(*) FROM \"" + table + "\""); }
  Reply status(int64_t task, const nlohmann::json& body, const std::string& tok = "") {
    return as(tok.empty() ? cook : tok, "POST", "/pos/production/tasks/" + std::to_string(task) + "/status", body);
  }
  Reply handoff(int64_t order, const std::string& tok = "") {
    return as(tok.empty() ? cook : tok, "POST", "/pos/production/orders/" + std::to_string(order) + "/service-handoff");
  }
  // A task of the order set straight in the database.
  int64_t taskRow(std::optional<int64_t> order, const std::string& status, std::optional<int64_t> max = {},
                  int minutesAgo = 0, std::optional<int64_t> branchID = {}, std::optional<int64_t> centerID = {}) {
    // Sent time and row date are both set back: minutesAgo 25 is bound as -25 and taken from the
    // database's clock. An empty order is stored as NULL, but an empty branch or center falls back
    // to the fixture's own, so these two cannot be NULL here.
    return id(
        "INSERT INTO \"productionTask\" (\"productionTaskActiveOrderId\", \"productionTaskStatus\", "
        "\"productionTaskItemTxt\", \"productionTaskQty\", \"productionTaskMaxPrepMinutes\", "
        "\"productionTaskBranchId\", \"productionTaskCenterId\", \"productionTaskSentAt\", "
        "\"productionTaskDateTime\", \"productionTaskIsDeleted\") VALUES (?, ?, 'Soup', 1, ?, ?, ?, "
        "DATEADD(MINUTE, ?, CURRENT_TIMESTAMP), DATEADD(MINUTE, ?, CURRENT_TIMESTAMP), FALSE) "
        "RETURNING \"productionTaskId\"",
        {order, status, max, branchID.value_or(branch), centerID.value_or(kitchen), -minutesAgo, -minutesAgo});
  }
  int64_t orderRow(std::optional<int64_t> branchID = {}, std::string commercial = "Fired") {
    // The order belongs to the server, not the cook, so overdue notices of its tasks go to
    // serverID. The kitchen status starts as Sent whatever commercial status is passed.
    return id(
        "INSERT INTO \"posActiveOrder\" (\"posActiveOrderBranchId\", \"posActiveOrderUserId\", "
        "\"posActiveOrderKitchenStatus\", \"posActiveOrderCommercialStatus\", \"posActiveOrderIsDeleted\") "
        "VALUES (?, ?, 'Sent', ?, FALSE) RETURNING \"posActiveOrderId\"",
        {branchID.value_or(branch), serverID, commercial});
  }
  std::string orderStatus(int64_t order) {
    // Gives Fired/Sent for an untouched orderRow. A NULL in either column would make the whole
    // text NULL.
    return text(
        "SELECT \"posActiveOrderCommercialStatus\" || '/' || \"posActiveOrderKitchenStatus\" "
        "FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ?",
        {order});
  }
  int64_t notifications(const std::string& kind) {
    return count("SELECT COUNT(*) FROM \"opsNotification\" WHERE \"opsNotificationKind\" = ?", {kind});
  }

  // Login tokens for requests; the matching ids below are what rows and assignments refer to.
  std::string cook, server;
  int64_t cookID = 0, serverID = 0, printer = 0, kitchen = 0, bar = 0, soupDept = 0, drinkDept = 0, soup = 0, cola = 0,
          diningTable = 0;
};

}  // namespace qorvan::testsupport
