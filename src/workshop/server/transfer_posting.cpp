/*
 * Ties stock transfers to the material requests that workshop technicians raise. A posting passes
 * through two hooks: validation refuses a transfer that no longer fits its request, and
 * finalization issues the parts to the technician's custody, approves the request and brings an
 * in-work ticket's material lines up to date. Both work on the transaction they are handed, and
 * both let a transfer without a request through untouched. The plug function at the end installs
 * these hooks for the stock code to call. Two routes sit beside them: one lists a ticket's
 * transfers, the other only answers that creating them this way is retired.
 */
#include "workshop/server/transfer_posting.hpp"

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "db/schema.hpp"
#include "handler/work.hpp"
#include "workshop/server/custody.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/ticket_material_lines.hpp"
#include "workshop/server/tickets.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "stock/stock_transfer_links.hpp"
#include "workshop/server/material_requests.hpp"
#include "workshop/server/workshop_warehouses.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "stock/codes.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

// Being noreturn, it lets callers test an optional, fail, and then dereference it with no else
// branch.
[[noreturn]] void failCode(std::string_view code) { throw core::Error::coded(std::string(code)); }

// 0 means the transfer carries no request, as a null link is read as 0. A missing transfer row
// fails instead, so it can't pass for an unlinked one.
int64_t transferRequestID(const core::Context& ctx, db::Tx& tx, int64_t transferID) {
  auto r = tx.query_row(ctx,
                        "SELECT COALESCE(\"stockTransferMaintenanceMaterialRequestId\", 0) FROM \"stockTransfer\" WHERE "
                        "\"stockTransferId\" = ?",
                        {transferID});
  if (!r) handler::failNoRows();
  return r->get_int64(0);
}

// The branch is kept on the maintenance request, hence the join; a null branch gives 0, while a
// missing row on either side fails. Taking a Querier lets it serve the posting transaction as well
// as a plain database handle.
int64_t materialRequestBranch(const core::Context& ctx, const db::Querier& q, int64_t materialRequestID) {
  auto r =
      q.query_row(ctx,
                  "SELECT COALESCE(r.\"maintenanceRequestBranchId\", 0) FROM \"maintenanceMaterialRequest\" m JOIN "
                  "\"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
                  "m.\"maintenanceMaterialRequestMaintenanceRequestId\" WHERE m.\"maintenanceMaterialRequestId\" = ?",
                  {materialRequestID});
  if (!r) handler::failNoRows();
  return r->get_int64(0);
}

}  // namespace

// Checks run from the request's own state to its warehouses and then its lines, so the first
// mismatch decides which code the caller sees. Returning normally is the only sign of approval;
// nothing is written here.
void validateLinkedMRStockTransferPostTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                         int64_t transferID, int64_t fromWarehouseID, int64_t toWarehouseID,
                                         int64_t revision) {
  const int64_t mr = transferRequestID(ctx, tx, transferID);
  if (mr < 1) return;
  // A request the workshop never made (no table for it) is missing.
  if (!handler::fitsIntegerColumn(mr) || !db::tableExistsQuick(ctx, tx, "maintenanceMaterialRequest"))
    failCode(codes::kMaterialRequestNotPending);
  // WITH LOCK holds the row until the transaction ends, so the status and revision checked below
  // can't be changed by another transaction before the post finishes. IS DISTINCT FROM TRUE counts
  // a null deleted flag as live.
  auto m =
      tx.query_row(ctx,
                   "SELECT COALESCE(\"maintenanceMaterialRequestStatus\", ''), "
                   "COALESCE(\"maintenanceMaterialRequestRevision\", 0), "
                   "COALESCE(\"maintenanceMaterialRequestWarehouseId\", 0) FROM \"maintenanceMaterialRequest\" WHERE "
                   "\"maintenanceMaterialRequestId\" = ? AND \"maintenanceMaterialRequestIsDeleted\" IS DISTINCT FROM "
                   "TRUE WITH LOCK",
                   {mr});
  if (!m) failCode(codes::kMaterialRequestNotPending);
  // Any status but Pending, in whatever letter case, counts as executed, and so does a null one,
  // read as an empty string.
  if (!core::text::equal_fold(m->get_string(0), "Pending")) failCode(codes::kMaterialRequestAlreadyExecuted);
  // The caller's revision must equal the stored one: a post made with 3 fails once the request
  // stands at 4.
  if (m->get_int64(1) != revision) failCode(codes::kMaterialRequestChangedSinceTransfer);
  if (toWarehouseID != m->get_int64(2)) failCode(codes::kMaterialRequestWarehouseMismatch);
  const int64_t branch = materialRequestBranch(ctx, tx, mr);
  const int64_t supply = resolveMaintenanceMaterialRequestSupplyWarehouseID(
      ctx, tx, branch, loadMaintenanceMaterialRequestStoredSupplyWarehouseID(ctx, tx, mr));
  // A supply of 0 names no warehouse, so any source is accepted. With supply 7, a transfer out of
  // 9 is refused.
  if (supply > 0 && fromWarehouseID != supply) failCode(codes::kMaterialRequestWarehouseMismatch);
  if (!mrLinesMatchStockTransferLines(ctx, db, tx, mr, transferID)) failCode(codes::kStockTransferLinesOutOfSync);
}

// Returns quietly when there is no request table, no link or no live pending request, but throws
// when the warehouses disagree. The writes belong to the caller's transaction, so a throw must end
// in its rollback.
void finalizeMaintenanceMaterialRequestAfterLinkedStockTransferPostTx(const core::Context& ctx, db::Tx& tx,
                                                                      int64_t transferID, int64_t userID) {
  // The schema steps ran before the post's transaction (the workshop's
  // ensure); a probe only here.
  if (!db::tableExistsQuick(ctx, tx, "maintenanceMaterialRequest")) return;
  const int64_t mr = transferRequestID(ctx, tx, transferID);
  if (mr < 1 || !handler::fitsIntegerColumn(mr)) return;
  auto m =
      tx.query_row(ctx,
                   "SELECT COALESCE(m.\"maintenanceMaterialRequestStatus\", ''), "
                   "COALESCE(m.\"maintenanceMaterialRequestWarehouseId\", 0), "
                   "COALESCE(m.\"maintenanceMaterialRequestTechnicianUserId\", 0), "
                   "COALESCE(r.\"maintenanceRequestBranchId\", 0), "
                   "COALESCE(m.\"maintenanceMaterialRequestMaintenanceTicketId\", 0) FROM "
                   "\"maintenanceMaterialRequest\" m JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
                   "m.\"maintenanceMaterialRequestMaintenanceRequestId\" WHERE m.\"maintenanceMaterialRequestId\" = ? "
                   "AND m.\"maintenanceMaterialRequestIsDeleted\" IS DISTINCT FROM TRUE",
                   {mr});
  // Guards against issuing twice: the first run leaves the request Approved, so a second one stops
  // here before any stock moves.
  if (!m || !core::text::equal_fold(m->get_string(0), "Pending")) return;
  const int64_t warehouse = m->get_int64(1), technician = m->get_int64(2), branch = m->get_int64(3),
                ticket = m->get_int64(4);
  // The hook receives only the transfer's id, so both warehouses are read from its row.
  auto t =
      tx.query_row(ctx,
                   "SELECT COALESCE(\"stockTransferToWarehouseId\", 0), COALESCE(\"stockTransferFromWarehouseId\", 0) "
                   "FROM \"stockTransfer\" WHERE \"stockTransferId\" = ?",
                   {transferID});
  if (!t) handler::failNoRows();
  if (warehouse != t->get_int64(0)) failCode(codes::kMaterialRequestWarehouseMismatch);
  const int64_t supply = resolveMaintenanceMaterialRequestSupplyWarehouseID(
      ctx, tx, branch, loadMaintenanceMaterialRequestStoredSupplyWarehouseID(ctx, tx, mr));
  // Compared only when both sides are set: supply 7 against source 9 fails, while a source of 0
  // passes.
  if (supply > 0 && t->get_int64(1) > 0 && supply != t->get_int64(1))
    failCode(codes::kMaterialRequestWarehouseMismatch);
  issueMaintenanceMaterialRequestToTechnicianStockTx(ctx, tx, mr, technician, branch, userID);
  // Leaving Pending is what closes the request: validation refuses a later transfer linked to it,
  // and finalization skips it.
  tx.exec(ctx,
          "UPDATE \"maintenanceMaterialRequest\" SET \"maintenanceMaterialRequestStatus\" = 'Approved', "
          "\"maintenanceMaterialRequestApprovedAt\" = CURRENT_TIMESTAMP, \"maintenanceMaterialRequestApprovedByUserId\" = ?, "
          "\"maintenanceMaterialRequestUserId\" = ? WHERE \"maintenanceMaterialRequestId\" = ?",
          {handler::writerID(userID), handler::writerID(userID), mr});
  addMaintenanceMaterialRequestSupplyWaitMinutesTx(ctx, tx, mr, userID);
  // A request without a ticket is finished here. For one with a ticket, a failed load throws after
  // the custody and status writes, which must then be undone together. Material lines are synced
  // only while the ticket is InWork; in another status they are left alone.
  if (ticket > 0) {
    auto b = loadMaintenanceTicketWorkbenchCtx(ctx, tx, ticket);
    if (!b) failCode(codes::kNotFound);
    if (core::text::equal_fold(core::text::trimmed(b->ticketStatus), "InWork"))
      syncMaintenanceTicketMaterialLinesFromMaterialRequestTx(ctx, tx, ticket, mr, transferID, userID);
  }
}

void ListMaintenanceTicketStockTransfers(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  handler::Work w(c);
  w.ensure(ensureMaintenanceMaterialRequestSchemas);
  auto b = loadMaintenanceTicketWorkbenchCtx(w.ctx(), w.db(), id);
  if (!b) throw core::Error::refusal(codes::kNotFound);
  // Branches are compared only when both are set: a session in branch 2 is refused a ticket of
  // branch 3, but a 0 on either side skips the check.
  if (w.branch() > 0 && b->branchID > 0 && w.branch() != b->branchID)
    throw core::Error::refusal(codes::kForbiddenOperation);
  // Made an array up front, so a ticket without transfers answers [] and not null.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  w.read([&](db::Tx& tx) {
    db::Rows rs = tx.query(w.ctx(),
                           "SELECT \"stockTransferId\", COALESCE(\"stockTransferDocumentNo\", ''), "
                           "COALESCE(\"stockTransferStatus\", ''), COALESCE(\"stockTransferFromWarehouseId\", 0), "
                           "COALESCE(\"stockTransferToWarehouseId\", 0), "
                           "COALESCE(\"stockTransferMaintenanceMaterialRequestId\", 0) FROM \"stockTransfer\" WHERE "
                           "\"stockTransferIsDeleted\" IS DISTINCT FROM TRUE AND "
                           "COALESCE(\"stockTransferMaintenanceTicketId\", 0) = ? ORDER BY \"stockTransferId\" DESC",
                           {id});
    while (rs.next()) {
      items.push_back({{"id", rs.get_int64(0)},
                       {"documentNo", rs.get_string(1)},
                       {"status", rs.get_string(2)},
                       {"fromWarehouseId", rs.get_int64(3)},
                       {"toWarehouseId", rs.get_int64(4)},
                       {"maintenanceMaterialRequestId", rs.get_int64(5)}});
    }
  });
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"items", std::move(items)}}.dump());
}

void CreateMaintenanceTicketStockTransfer(http::Ctx& c) {
  // Retired: the reply carries its deprecation with it.
  c.res().set_header("Deprecation", "true");
  c.json(400, {{"status", "error"}, {"message", "materialRequestApproveViaStockTransferOnly"}});
}

// Works on a local copy of the app's current hooks, so those not assigned here keep their values,
// and nothing takes effect until the copy is put back at the end.
void plugWorkshopIntoStockTransfers(handler::App& app) {
  stock::StockTransferWorkshop w = stock::stockTransferWorkshop(app);
  // A transfer carries a request only where the workshop made its tables;
  // a database without them posts its transfers untouched.
  w.ensure = [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    if (db::tableExists(ctx, db, "maintenanceMaterialRequest")) ensureMaintenanceMaterialRequestSchemas(ctx, db);
  };
  w.requestBranch = [](const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t requestID) -> int64_t {
    // An unusable id or a core error while reading gives 0, the same answer as a request with no
    // branch; other exceptions still reach the caller.
    if (!db || requestID < 1 || !handler::fitsIntegerColumn(requestID)) return 0;
    try {
      return materialRequestBranch(ctx, db::Querier(db), requestID);
    } catch (const core::Error&) {
      return 0;
    }
  };
  // The ids are all int64_t, so a swapped pair would still compile; keep the order in step with
  // the hook's signature. The unnamed one is not used.
  w.validate = [](const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx, int64_t transferID,
                  int64_t fromID, int64_t toID, int64_t, int64_t revision) {
    validateLinkedMRStockTransferPostTx(ctx, db, tx, transferID, fromID, toID, revision);
  };
  w.finalize = [](const core::Context& ctx, const std::shared_ptr<db::Database>&, db::Tx& tx, int64_t transferID,
                  int64_t, int64_t userID, int64_t) {
    finalizeMaintenanceMaterialRequestAfterLinkedStockTransferPostTx(ctx, tx, transferID, userID);
  };
  stock::replaceStockTransferWorkshop(app, std::move(w));
}

}  // namespace qorvan::workshop
