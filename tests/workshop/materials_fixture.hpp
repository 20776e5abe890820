/*
 * Builds the database state and the calls that material request tests share. SetUp creates the
 * tables, warehouses, units and user sessions first, since the helpers below use those ids and
 * tokens. Some helpers write rows straight into the database (part, stockOf, repair), so a test
 * can start from a chosen state without going through the router. Others send HTTP requests (ask,
 * transfer, post), usually in that order, each taking an id the one before it returned. onHand,
 * custody, mrStatus and mrLink then read the tables directly, so a test checks what was stored and
 * not only what a reply said.
 */
#pragma once
// Material requests on the workshop installation: a supply warehouse and a
// technician's van in the branch, parts in a unit and a box of 12 with
// stock, a technician who asks and fits parts, approvers of both kinds and
// a storekeeper who posts transfers.
#include <string>
#include <vector>

#include "catalog/item_schema.hpp"
#include "catalog/lookup_masters.hpp"
#include "ledger/journal_schema.hpp"
#include "org/taxes.hpp"
#include "sales/till/branch_settings.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "stock/stock_document_schema.hpp"
#include "tickets_fixture.hpp"

namespace qorvan::testsupport {

class WorkshopMaterials : public WorkshopTickets {
 protected:
  // The base SetUp runs first because inst and branch come from it. The tables must exist before
  // the first insert below, and the van before the update that assigns it to tariq.
  void SetUp() override {
    WorkshopTickets::SetUp();
    auto& c = inst.ctx();
    catalog::ensureItemSchema(c, inst.db());
    catalog::ensureIUnitSchema(c, inst.db());
    org::ensureTaxSchema(c, inst.db());
    pos::ensurePosBranchSettingSchema(c, inst.db());
    stock::ensureWarehouseSchema(c, inst.db());
    stock::ensureStockDocumentSchemas(c, inst.db());
    stock::ensureItemWarehouseQuantityDecimal(c, inst.db());
    ledger::ensureJournalSchema(c, inst.db());
    supply = warehouse("Main store", branch);
    van = warehouse("Van 1", branch);
    pcs = id("INSERT INTO \"iUnit\" (\"iUnitTxt\") VALUES ('pcs') RETURNING \"iUnitId\"");
    boxUnit = id("INSERT INTO \"iUnit\" (\"iUnitTxt\") VALUES ('box') RETURNING \"iUnitId\"");
    tariq = tech("tariq", "EMP-9", "Tariq", branch,
                 {"maintenance.materialRequest.create", "maintenance.ticket.work", "maintenance.damage.create",
                  "maintenance.damage.read"});
    // Ties the van to tariq through his user row; creating a warehouse alone links it to nobody.
    exec("UPDATE \"user\" SET \"userTechnicianWarehouseId\" = ? WHERE \"userId\" = ?", {van, tariq.id});
    // Also holds the create permission, unlike approveOnly, which can approve but not create.
    approverAny =
        user("approverany", branch, {"maintenance.materialRequest.approveAny", "maintenance.materialRequest.create"});
    approveOnly = user("approveonly", branch, {"maintenance.materialRequest.approve"});
    storekeeper = user("storekeeper", branch, {"*"});
  }

  // A branchID of 0 or less stores a NULL branch. This differs from setting(), where 0 falls back
  // to the fixture's own branch.
  int64_t warehouse(const std::string& name, int64_t branchID, bool active = true) {
    return id(
        "INSERT INTO \"warehouse\" (\"warehouseTxt\", \"warehouseBranchId\", \"warehouseIsActive\") VALUES (?, ?, ?) "
        "RETURNING \"warehouseId\"",
        {name, branchID > 0 ? db::Value(branchID) : db::Value(), active});
  }
  // A part with a unit of rate 1 (its default sale unit) priced at price;
  // its unit row id in *unit.
  int64_t part(const std::string& code, double price = 5, int64_t* unit = nullptr, double averageCost = 0) {
    const int64_t item =
        id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemUnitSalePrice1\", \"itemAverageCost\") "
           "VALUES (?, ?, ?, ?) RETURNING \"itemId\"",
           {code, code + " part", core::Decimal::from_double(price), core::Decimal::from_double(averageCost)});
    // The same price goes on the item row and on its unit row, so both agree whichever one is
    // read. No stock is added; call stockOf for that.
    const int64_t u = itemUnit(item, pcs, 1, true, price);
    if (unit) *unit = u;
    return item;
  }
  // The rate is how many base units one of this unit holds: a box of 12 is itemUnit(item, boxUnit,
  // 12, false, price) beside the pcs row of rate 1. Returns the id of the itemUnit row, not
  // unitID.
  int64_t itemUnit(int64_t item, int64_t unitID, double rate, bool defaultSale, double price) {
    return id(
        "INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", \"itemUnitConvertionRate\", "
        "\"itemUnitIsDefaultSale\", \"itemUnitSalePrice1\") VALUES (?, ?, ?, ?, ?) RETURNING \"itemUnitId\"",
        {item, unitID, core::Decimal::from_double(rate), defaultSale, core::Decimal::from_double(price)});
  }
  // Inserts a row and does not set a level: it leaves rows already there for the pair as they are,
  // and onHand adds them all up.
  void stockOf(int64_t item, int64_t warehouseID, double qty) {
    exec(
        "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
        "\"itemWarehouseQuantity\", \"itemWarehousePlace\") VALUES (?, ?, ?, '')",
        {item, warehouseID, core::Decimal::from_double(qty)});
  }
  // An aggregate without GROUP BY yields one row even when nothing matches, and COALESCE turns its
  // NULL into 0, so an item without stock reads as 0.
  double onHand(int64_t item, int64_t warehouseID) {
    auto r = inst.db()->query_row(inst.ctx(),
                                  "SELECT COALESCE(SUM(\"itemWarehouseQuantity\"), 0) FROM \"itemWarehouse\" WHERE "
                                  "\"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
                                  {item, warehouseID});
    return r->get_decimal(0).to_double();
  }
  // Sums over all branches and skips deleted rows; IS DISTINCT FROM TRUE keeps rows whose flag is
  // NULL. The technician comes first here while onHand takes the item first, and both are int64_t,
  // so swapped arguments still compile.
  double custody(int64_t techID, int64_t item) {
    auto r =
        inst.db()->query_row(inst.ctx(),
                             "SELECT COALESCE(SUM(\"maintenanceTechnicianStockQty\"), 0) FROM "
                             "\"maintenanceTechnicianStock\" WHERE \"maintenanceTechnicianStockTechnicianUserId\" = ? "
                             "AND \"maintenanceTechnicianStockItemId\" = ? AND \"maintenanceTechnicianStockIsDeleted\" "
                             "IS DISTINCT FROM TRUE",
                             {techID, item});
    return r->get_decimal(0).to_double();
  }
  void setting(const std::string& key, const std::string& value, int64_t branchID = 0) {
    exec(
        "INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
        "\"posBranchSettingValue\") VALUES (?, ?, ?)",
        {branchID > 0 ? branchID : branch, key, value});
  }
  // A repair request in the status with a ticket of the technician (none
  // for 0) in the ticket status; the ticket id in *ticket.
  int64_t repair(const std::string& status, int64_t seq, int64_t techID, const std::string& ticketStatus = "InWork",
                 int64_t* ticket = nullptr) {
    // The rows are written directly, so any pairing of request and ticket status can be set up.
    // The receipt number follows seq: 7 gives "R-7".
    const int64_t r = request(dev, status, seq);
    exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestReceiptNo\" = ? WHERE \"maintenanceRequestId\" = ?",
         {"R-" + std::to_string(seq), r});
    const int64_t t =
        id("INSERT INTO \"maintenanceTicket\" (\"maintenanceTicketMaintenanceRequestId\", "
           "\"maintenanceTicketTechnicianUserId\", \"maintenanceTicketStatus\") VALUES (?, ?, ?) RETURNING "
           "\"maintenanceTicketId\"",
           {r, techID > 0 ? db::Value(techID) : db::Value(), ticketStatus});
    if (ticket) *ticket = t;
    return r;
  }
  // mr(7) gives "/maintenance-material-requests/7" and mr(7, "stock-transfers") adds
  // "/stock-transfers".
  static std::string mr(int64_t id, const std::string& what = "") {
    return "/maintenance-material-requests/" + std::to_string(id) + (what.empty() ? "" : "/" + what);
  }
  static nlohmann::json line(int64_t item, double qty, int64_t unit = 0) {
    nlohmann::json l = {{"itemId", item}, {"qty", qty}};
    // Without a unit the key is left out altogether instead of being sent as 0.
    if (unit > 0) l["unitId"] = unit;
    return l;
  }
  // A pending request of the technician for the repair; its id.
  int64_t ask(const std::string& tok, int64_t repairID, const nlohmann::json& lines,
              const nlohmann::json& more = nlohmann::json::object()) {
    nlohmann::json b = {{"maintenanceRequestId", repairID}, {"lines", lines}};
    // Keys in more replace those set above, so a test can override the lines or the repair as well
    // as add fields.
    b.update(more);
    auto r = as(tok, "POST", "/maintenance-material-requests", b);
    // EXPECT, since ASSERT cannot be used in a function that returns a value. The test carries on
    // after a failure, and the id is 0 if the JSON object has none.
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("id", int64_t{0});
  }
  // Its Draft transfer; the transfer id.
  int64_t transfer(int64_t mrID, const std::string& tok = "") {
    // An empty token means approverAny; pass another to create the transfer as someone else.
    auto r = as(tok.empty() ? approverAny : tok, "POST", mr(mrID, "stock-transfers"), nlohmann::json::object());
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("stockTransferId", int64_t{0});
  }
  // Returns the whole reply unchecked, so a test can expect a refusal as well as a success.
  Reply post(int64_t transferID) {
    return as(storekeeper, "POST", "/stock-transfers/" + std::to_string(transferID) + "/post", nlohmann::json::object());
  }
  std::string mrStatus(int64_t id) {
    return text(
        "SELECT \"maintenanceMaterialRequestStatus\" FROM \"maintenanceMaterialRequest\" WHERE "
        "\"maintenanceMaterialRequestId\" = ?",
        {id});
  }
  // 0 stands for a request with no transfer linked.
  int64_t mrLink(int64_t id) {
    return count(
        "SELECT COALESCE(\"maintenanceMaterialRequestStockTransferId\", 0) FROM \"maintenanceMaterialRequest\" "
        "WHERE \"maintenanceMaterialRequestId\" = ?",
        {id});
  }

  // Ids stay 0 until SetUp fills them.
  int64_t supply = 0, van = 0, pcs = 0, boxUnit = 0;
  Tech tariq;
  // Session tokens, passed as the first argument of as().
  std::string approverAny, approveOnly, storekeeper;
};

}  // namespace qorvan::testsupport
