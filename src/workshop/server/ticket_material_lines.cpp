/*
 * Adds, lists and removes the parts fitted on a maintenance ticket, moving the technician's
 * custody stock in step with them. A line and its stock movement share one transaction, so neither
 * is kept without the other. The HTTP handlers pass through openTicket, and those that write also
 * through requireInWork, before a transaction starts. The sync function instead works inside its
 * caller's transaction and copies a material request's lines, marking each with the request's id
 * so that a line still on the ticket is not copied twice. One read-only handler shows which
 * warehouses hold an item.
 */
#include "workshop/server/ticket_material_lines.hpp"

#include <nlohmann/json.hpp>

#include "auth/permission_tokens.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "workshop/server/damages.hpp"
#include "workshop/server/material_http.hpp"
#include "workshop/server/material_requests.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/tickets.hpp"
#include "workshop/server/workbench.hpp"
#include "workshop/server/workshop_warehouses.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"

namespace qorvan::workshop {
namespace {

using OJ = nlohmann::ordered_json;

// Does not return, so a caller can use an optional right after the check that refuses its empty
// case.
[[noreturn]] void refuse(int status, const char* code) { throw core::Error::refusal(status, code); }

// The opening every workbench route shares: the schema, the ticket, its
// branch.
MaintenanceTicketWorkbenchContext openTicket(handler::Work& w, int64_t id) {
  // The schema is ensured before the first read, because the loads and writes that follow rely on
  // its tables.
  w.ensure(ensureMaintenanceMaterialRequestSchemas);
  auto b = loadMaintenanceTicketWorkbenchCtx(w.ctx(), w.db(), id);
  if (!b) refuse(404, "notFound");
  // Both branches must be above 0 and differ before this refuses. A session on branch 3 opens a
  // ticket of branch 3 or of no branch, but not one of branch 5, and a session without a branch
  // passes.
  if (w.branch() > 0 && b->branchID > 0 && w.branch() != b->branchID) refuse(403, "forbiddenOperation");
  return std::move(*b);
}

// For the handlers that change lines; the list and the stock lookup take a ticket in whatever
// status. The status is compared trimmed and without regard to case, and a wrong status is
// reported before a wrong user.
void requireInWork(const handler::Work& w, const MaintenanceTicketWorkbenchContext& b) {
  if (!core::text::equal_fold(core::text::trimmed(b.ticketStatus), "InWork")) refuse(400, "ticketNotEditable");
  assertTicketTechnicianOrCoordinator(w.user(), b.technicianUserID);
}

// Writes the line alone and leaves stock untouched: both callers first pass the negated base to
// applyMaintenanceTechnicianStockDeltaTx in the same transaction, and a new caller must do the
// same. A tax, technician or transfer of 0 or less is stored as null. id may be null when the new
// key is not needed.
void insertLineTx(const core::Context& ctx, db::Tx& tx, int64_t ticket, const MaintenanceItemSaleSnapshot& s,
                  core::Decimal qty, core::Decimal base, core::Decimal price, core::Decimal cost,
                  core::Decimal discount, int64_t costWarehouse, int64_t technician, const std::string& notes,
                  const char* origin, int64_t transfer, int64_t userID, int64_t* id) {
  // Both quantities are kept: qty as entered and base after the unit's rate, so 2 at a rate of 12
  // is stored as 2 and 24. Removal gives back the stored base, so a later change of the rate does
  // not alter what returns to custody.
  auto r = tx.query_row(
      ctx,
      "INSERT INTO \"maintenanceTicketMaterialLine\" (\"maintenanceTicketMaterialLineMaintenanceTicketId\", "
      "\"maintenanceTicketMaterialLineItemId\", \"maintenanceTicketMaterialLineUnitId\", "
      "\"maintenanceTicketMaterialLineQty\", \"maintenanceTicketMaterialLineQtyBase\", "
      "\"maintenanceTicketMaterialLineUnitPrice\", \"maintenanceTicketMaterialLineUnitCost\", "
      "\"maintenanceTicketMaterialLineDiscountAmount\", \"maintenanceTicketMaterialLineTaxId\", "
      "\"maintenanceTicketMaterialLineCostWarehouseId\", \"maintenanceTicketMaterialLineTechnicianUserId\", "
      "\"maintenanceTicketMaterialLineNotes\", \"maintenanceTicketMaterialLineOrigin\", "
      "\"maintenanceTicketMaterialLineStockTransferId\", \"maintenanceTicketMaterialLineIsDeleted\", "
      "\"maintenanceTicketMaterialLineUserId\", \"maintenanceTicketMaterialLineDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"maintenanceTicketMaterialLineId\"",
      {ticket, s.itemID, s.unitID, qty, base, price, cost, discount, s.taxID > 0 ? db::Value(s.taxID) : db::Value(),
       costWarehouse, technician > 0 ? db::Value(technician) : db::Value(), notes, origin,
       transfer > 0 ? db::Value(transfer) : db::Value(), handler::writerID(userID)});
  if (!r) handler::failNoRows();
  if (id) *id = r->get_int64(0);
}

}  // namespace

// Takes each live request line through the duplicate test, the cost, the custody deduction and the
// insert. An error part way leaves the earlier lines written in the caller's transaction, so the
// caller must let it roll back and not commit. The ticket's status is not checked here; that is up
// to the caller.
void syncMaintenanceTicketMaterialLinesFromMaterialRequestTx(const core::Context& ctx, db::Tx& tx, int64_t ticketID,
                                                             int64_t materialRequestID, int64_t transferID,
                                                             int64_t userID) {
  auto b = loadMaintenanceTicketWorkbenchCtx(ctx, tx, ticketID);
  if (!b) throw core::Error::coded(codes::kNotFound);
  // The cost warehouse is looked for in three steps: the transfer's destination, the warehouse on
  // the request, then a lookup for each item in the loop below. Throughout, 0 means none found
  // yet.
  int64_t costWarehouse = 0;
  try {
    if (transferID > 0 && handler::fitsIntegerColumn(transferID)) {
      auto r = tx.query_row(ctx,
                            "SELECT COALESCE(\"stockTransferToWarehouseId\", 0) FROM \"stockTransfer\" WHERE "
                            "\"stockTransferId\" = ?",
                            {transferID});
      costWarehouse = r ? r->get_int64(0) : 0;
    }
    if (costWarehouse < 1) {
      auto r = tx.query_row(ctx,
                            "SELECT COALESCE(\"maintenanceMaterialRequestWarehouseId\", 0) FROM "
                            "\"maintenanceMaterialRequest\" WHERE \"maintenanceMaterialRequestId\" = ?",
                            {materialRequestID});
      costWarehouse = r ? r->get_int64(0) : 0;
    }
  } catch (const core::Error& e) {
    // A conflict has to reach the caller, whose whole transaction may need to run again. Another
    // database error here only loses the shortcut, and each line then finds its own warehouse.
    if (db::is_update_conflict(e)) throw;
    costWarehouse = 0;
  }
  // Stored in the notes of each copied line and matched there exactly, so request 57 gives
  // "MR#57". Changing this format would make lines already copied look new, and a repeated sync
  // would take their quantity out of custody again.
  const std::string marker = "MR#" + std::to_string(materialRequestID);
  struct Line {
    int64_t item, unit;
    core::Decimal qty;
  };
  // The rows are collected first, and the block below ends the cursor before the loop runs other
  // statements on the same transaction.
  std::vector<Line> lines;
  {
    db::Rows rs = tx.query(ctx,
                           "SELECT COALESCE(\"maintenanceMaterialRequestLineItemId\", 0), "
                           "COALESCE(\"maintenanceMaterialRequestLineUnitId\", 0), "
                           "COALESCE(\"maintenanceMaterialRequestLineQty\", 0) FROM \"maintenanceMaterialRequestLine\" "
                           "WHERE \"maintenanceMaterialRequestLineMaintenanceMaterialRequestId\" = ? AND "
                           "\"maintenanceMaterialRequestLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
                           "\"maintenanceMaterialRequestLineId\"",
                           {materialRequestID});
    while (rs.next()) lines.push_back({rs.get_int64(0), rs.get_int64(1), rs.get_decimal(2)});
  }
  for (const Line& l : lines) {
    // A line without an item or with no positive quantity has nothing to take from custody, so it
    // is passed over without an error.
    if (l.item < 1 || l.qty.micros() <= 0) continue;
    // The match is by item and marker, not by unit or quantity. If a request names one item on two
    // usable lines, the second finds the row just inserted for the first and is skipped. Deleted
    // ticket lines do not count, so a later sync would add such an item again.
    auto there = tx.query_row(ctx,
                              "SELECT FIRST 1 1 FROM \"maintenanceTicketMaterialLine\" WHERE "
                              "\"maintenanceTicketMaterialLineMaintenanceTicketId\" = ? AND "
                              "\"maintenanceTicketMaterialLineItemId\" = ? AND "
                              "\"maintenanceTicketMaterialLineIsDeleted\" IS DISTINCT FROM TRUE AND "
                              "COALESCE(\"maintenanceTicketMaterialLineOrigin\", '') = 'MaterialRequest' AND "
                              "COALESCE(\"maintenanceTicketMaterialLineNotes\", '') = ?",
                              {ticketID, l.item, marker});
    if (there) continue;
    const MaintenanceItemSaleSnapshot s = loadMaintenanceItemSaleSnapshot(ctx, tx, l.item, l.unit);
    const core::Decimal base = l.qty * s.conversionRate;
    // The average cost is copied onto the line as it stands now, so the line keeps it when the
    // item's average moves later.
    const core::Decimal cost = loadItemAverageCostTx(ctx, tx, l.item);
    // A copy for this line only: the fallback depends on the item, so its result must not carry
    // over to the next line through costWarehouse.
    int64_t wh = costWarehouse;
    if (wh < 1) wh = resolveMaintenanceCostWarehouseIDFromDB(ctx, tx, b->branchID, b->technicianUserID, l.item);
    if (wh < 1) throw core::Error::coded(codes::kWarehouseRequired);
    // The negative sign takes the quantity out of custody. A throw here stops before the ticket
    // line is written.
    applyMaintenanceTechnicianStockDeltaTx(ctx, tx, b->branchID, b->technicianUserID, l.item, -base, userID);
    insertLineTx(ctx, tx, ticketID, s, l.qty, base, s.salePrice, cost, core::Decimal(), wh, b->technicianUserID, marker,
                 "MaterialRequest", transferID, userID, nullptr);
  }
}

// Lists the ticket's live lines in the order they were added. The left joins keep a line whose
// item or unit no longer exists, with empty texts in place of the names.
void ListMaintenanceTicketMaterialLines(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  handler::Work w(c);
  openTicket(w, id);
  const bool costs = auth::OperationAllowed(w.user(), "maintenance.cost.view");
  OJ items = OJ::array();
  w.read([&](db::Tx& tx) {
    db::Rows rs = tx.query(
        w.ctx(),
        "SELECT l.\"maintenanceTicketMaterialLineId\", COALESCE(l.\"maintenanceTicketMaterialLineItemId\", 0), "
        "COALESCE(l.\"maintenanceTicketMaterialLineUnitId\", 0), COALESCE(l.\"maintenanceTicketMaterialLineQty\", 0), "
        "COALESCE(l.\"maintenanceTicketMaterialLineQtyBase\", 0), COALESCE(l.\"maintenanceTicketMaterialLineUnitPrice\", 0), "
        "COALESCE(l.\"maintenanceTicketMaterialLineUnitCost\", 0), COALESCE(l.\"maintenanceTicketMaterialLineDiscountAmount\", "
        "0), COALESCE(l.\"maintenanceTicketMaterialLineTaxId\", 0), COALESCE(l.\"maintenanceTicketMaterialLineCostWarehouseId\", "
        "0), COALESCE(l.\"maintenanceTicketMaterialLineTechnicianUserId\", 0), COALESCE(l.\"maintenanceTicketMaterialLineNotes\", "
        "''), COALESCE(l.\"maintenanceTicketMaterialLineOrigin\", ''), COALESCE(l.\"maintenanceTicketMaterialLineStockTransferId\", "
        "0), COALESCE(i.\"itemCode\", ''), COALESCE(i.\"itemTxt\", ''), COALESCE(m.\"iUnitTxt\", '') FROM "
        "\"maintenanceTicketMaterialLine\" l LEFT JOIN \"item\" i ON i.\"itemId\" = l.\"maintenanceTicketMaterialLineItemId\" "
        "LEFT JOIN \"itemUnit\" u ON u.\"itemUnitId\" = l.\"maintenanceTicketMaterialLineUnitId\" LEFT JOIN \"iUnit\" m ON "
        "m.\"iUnitId\" = u.\"itemUnitUnitId\" WHERE l.\"maintenanceTicketMaterialLineMaintenanceTicketId\" = ? AND "
        "l.\"maintenanceTicketMaterialLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY l.\"maintenanceTicketMaterialLineId\"",
        {id});
    while (rs.next()) {
      OJ row{{"id", rs.get_int64(0)},
             {"maintenanceTicketId", id},
             {"itemId", rs.get_int64(1)},
             {"unitId", rs.get_int64(2)},
             {"qty", rs.get_decimal(3).to_double()},
             {"qtyBase", rs.get_decimal(4).to_double()},
             {"unitPrice", rs.get_decimal(5).to_double()}};
      // Without the cost right the key is left out and not sent as 0, so the client can tell a
      // hidden cost from a cost of zero.
      if (costs) row["unitCost"] = rs.get_decimal(6).to_double();
      row["discountAmount"] = rs.get_decimal(7).to_double();
      row["taxId"] = rs.get_int64(8);
      row["costWarehouseId"] = rs.get_int64(9);
      row["technicianUserId"] = rs.get_int64(10);
      row["notes"] = rs.get_string(11);
      row["origin"] = rs.get_string(12);
      row["stockTransferId"] = rs.get_int64(13);
      row["itemCode"] = rs.get_string(14);
      row["itemTxt"] = rs.get_string(15);
      row["unitTxt"] = rs.get_string(16);
      items.push_back(std::move(row));
    }
  });
  c.json_text(200, OJ{{"status", "ok"}, {"items", std::move(items)}}.dump());
}

// Reads the whole body before touching the ticket, then checks ticket, item, price and warehouse,
// and only then opens the transaction for the custody deduction and the insert. The line's origin
// is "Custody" with no transfer, which keeps it out of the sync's duplicate test.
void CreateMaintenanceTicketMaterialLine(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  const nlohmann::json j = materialObjectBody(c, "dataError");
  std::optional<int64_t> item, unit;
  std::optional<core::WideDecimal> qtyIn;
  std::optional<double> priceIn, discountIn;
  std::string notes;
  if (!handler::readInteger(j, "itemId", item) || !handler::readInteger(j, "unitId", unit) ||
      !handler::readWideDecimal(j, "qty", qtyIn) || !handler::readNumber(j, "unitPrice", priceIn) ||
      !handler::readNumber(j, "discountAmount", discountIn) || !handler::readText(j, "notes", notes))
    refuse(400, "dataError");
  // qty is what the line stores, but the base quantity further down comes from qtyIn to avoid
  // rounding twice. With six decimals, 0.3333333 at a rate of 3 gives 0.9999999 and rounds to 1,
  // where a quantity first rounded to 0.333333 would give 0.999999.
  core::Decimal qty, price, discount;
  try {
    // The doubles above only test the values as sent; these are exact.
    qty = handler::decimalOr(j, "qty");
    price = handler::decimalOr(j, "unitPrice");
    discount = handler::decimalOr(j, "discountAmount");
  } catch (const std::exception&) {
    // A value can pass the readers above and still fail to convert to the exact type. That is bad
    // input, so it gets the same answer as a wrong type.
    refuse(400, "dataError");
  }
  // At or below 1e-9 a quantity is none.
  if (item.value_or(0) < 1 || qtyIn.value_or(core::WideDecimal()) <= core::WideDecimal::parse("0.000000001"))
    refuse(400, "invalidQty");
  handler::Work w(c);
  const auto b = openTicket(w, id);
  requireInWork(w, b);
  const MaintenanceItemSaleSnapshot s =
      asWorkshopRefusal([&] { return loadMaintenanceItemSaleSnapshot(w.ctx(), w.db(), *item, unit.value_or(0)); });
  if (s.blockSale || !s.acceptSale) refuse(400, "itemBlockedForSale");
  // Sending a price needs the price right even when it equals the item's own price. Leaving it out
  // takes the sale price and needs no such right.
  if (priceIn) {
    if (!sessionAllowsMaintenancePriceEdit(w.user())) refuse(403, "forbiddenOperation");
  } else {
    price = s.salePrice;
  }
  // Covers the item's own sale price as well as a typed one; 0 passes.
  if (price.micros() < 0) refuse(400, "invalidAmount");
  // The quantity as typed times the unit's rate, rounded once.
  const core::Decimal base = (*qtyIn * s.conversionRate).rounded();
  const int64_t costWarehouse = asWorkshopRefusal(
      [&] { return resolveMaintenanceCostWarehouseIDFromDB(w.ctx(), w.db(), b.branchID, b.technicianUserID, *item); });
  const int64_t uid = w.user().ID;
  int64_t line = 0;
  // The block can run more than once, so it only assigns to line and keeps no running totals. The
  // average cost is read inside so that each run takes the current one.
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    const core::Decimal cost = loadItemAverageCostTx(w.ctx(), tx, *item);
    asWorkshopRefusal([&] {
      applyMaintenanceTechnicianStockDeltaTx(w.ctx(), tx, b.branchID, b.technicianUserID, *item, -base, uid);
    });
    insertLineTx(w.ctx(), tx, id, s, qty, base, price, cost, discount, costWarehouse, b.technicianUserID,
                 core::text::trimToVarchar222(notes), "Custody", 0, uid, &line);
  });
  c.json(200, {{"status", "ok"}, {"id", line}});
}

// Flags the line as deleted and keeps the row, returning its quantity to custody in the same
// transaction. A second call no longer finds a live line and answers 404.
void DeleteMaintenanceTicketMaterialLine(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  const int64_t lineID = parsePositiveIDParam(c, "lineId");
  handler::Work w(c);
  const auto b = openTicket(w, id);
  requireInWork(w, b);
  const int64_t uid = w.user().ID;
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // An id the column cannot hold belongs to no line, so it is answered as not found without
    // asking the database.
    if (!handler::fitsIntegerColumn(lineID)) refuse(404, "notFound");
    // Locked, so a line gives its quantity back once.
    auto r = tx.query_row(w.ctx(),
                          "SELECT COALESCE(\"maintenanceTicketMaterialLineItemId\", 0), "
                          "COALESCE(\"maintenanceTicketMaterialLineQtyBase\", 0), "
                          "COALESCE(\"maintenanceTicketMaterialLineTechnicianUserId\", 0) FROM "
                          "\"maintenanceTicketMaterialLine\" WHERE \"maintenanceTicketMaterialLineId\" = ? AND "
                          "\"maintenanceTicketMaterialLineMaintenanceTicketId\" = ? AND "
                          "\"maintenanceTicketMaterialLineIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                          {lineID, id});
    if (!r) refuse(404, "notFound");
    // The quantity goes back to the technician named on the line, from whose custody it came. The
    // ticket's technician stands in only when the line names none.
    const int64_t tech = r->get_int64(2) > 0 ? r->get_int64(2) : b.technicianUserID;
    // A line with no positive base quantity has nothing to return and is only flagged.
    if (r->get_decimal(1).micros() > 0)
      asWorkshopRefusal([&] {
        applyMaintenanceTechnicianStockDeltaTx(w.ctx(), tx, b.branchID, tech, r->get_int64(0), r->get_decimal(1), uid);
      });
    tx.exec(w.ctx(),
            "UPDATE \"maintenanceTicketMaterialLine\" SET \"maintenanceTicketMaterialLineIsDeleted\" = TRUE, "
            "\"maintenanceTicketMaterialLineUserId\" = ?, \"maintenanceTicketMaterialLineDateTime\" = CURRENT_TIMESTAMP "
            "WHERE \"maintenanceTicketMaterialLineId\" = ?",
            {handler::writerID(uid), lineID});
  });
  c.json(200, {{"status", "ok"}});
}

// Shows where one item is in stock, among warehouses of the ticket's branch and those tied to no
// branch. A ticket without a branch searches all warehouses that are active and not deleted.
void GetMaintenanceTicketSupplyAvailability(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  const auto item = core::text::parse_int64(core::text::trimmed(c.req().query_param("itemId").value_or("")));
  if (!item || *item < 1) refuse(400, "invalidItem");
  handler::Work w(c);
  const auto b = openTicket(w, id);
  OJ items = OJ::array();
  // An id too large for the column cannot have stock, so the answer is an empty list and not an
  // error.
  if (!handler::fitsIntegerColumn(*item)) {
    c.json_text(200, OJ{{"status", "ok"}, {"items", std::move(items)}}.dump());
    return;
  }
  // Parameters go by position: the item's placeholder stands in the join and so comes before the
  // branch's in the where clause.
  std::vector<db::Value> params{*item};
  std::string scope;
  if (b.branchID > 0) {
    scope = " AND (w.\"warehouseBranchId\" = ? OR w.\"warehouseBranchId\" IS NULL)";
    params.emplace_back(b.branchID);
  }
  w.read([&](db::Tx& tx) {
    db::Rows rs =
        tx.query(w.ctx(),
                 "SELECT w.\"warehouseId\", COALESCE(w.\"warehouseTxt\", ''), COALESCE(iw.\"itemWarehouseQuantity\", "
                 "0) FROM \"warehouse\" w LEFT JOIN \"itemWarehouse\" iw ON iw.\"itemWarehouseWarehouseId\" = "
                 "w.\"warehouseId\" AND iw.\"itemWarehouseItemId\" = ? WHERE w.\"warehouseIsDeleted\" IS DISTINCT "
                 "FROM TRUE AND w.\"warehouseIsActive\" IS DISTINCT FROM FALSE" +
                     scope + " ORDER BY w.\"warehouseTxt\"",
                 params);
    while (rs.next()) {
      // The left join gives 0 for a warehouse with no stock row; it is dropped here together with
      // zero and negative stock.
      if (rs.get_decimal(2).micros() <= 0) continue;
      items.push_back({{"warehouseId", rs.get_int64(0)},
                       {"warehouseTxt", rs.get_string(1)},
                       {"qty", rs.get_decimal(2).to_double()}});
    }
  });
  c.json_text(200, OJ{{"status", "ok"}, {"items", std::move(items)}}.dump());
}

}  // namespace qorvan::workshop
