/*
 * Chooses and checks the warehouses of the workshop's material flow, on whatever querier or
 * transaction the caller passes in. Explicit or stored ids go through one shared branch check,
 * whose callers differ only in the code they throw; missing ones are filled from settings,
 * approved requests or the first warehouse in branch scope. Inside the lookups 0 means "none", and
 * the resolvers turn it into a coded error once their last fallback has failed. Some lookups log a
 * failed read and carry on as if nothing was found, while others let the error through, so check
 * which kind a method is before reusing it.
 */
#include "workshop/server/workshop_warehouses.hpp"

#include "auth/permission_tokens.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "handler/request_input.hpp"
#include "ledger/branch_settings.hpp"
#include "sales/till/branch_settings.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

// The attribute lets a method that returns a value end in this call, as the technician lookup
// does, without a return after it.
[[noreturn]] void failCode(std::string_view code) { throw core::Error::coded(std::string(code)); }

// Guards the id before it is bound: 0, a negative number or one too large for an INTEGER column
// names no row, so the caller can answer without a query.
bool fits(int64_t id) { return id > 0 && handler::fitsIntegerColumn(id); }

// A warehouse lookup in branch scope: its own branch when above 0, any else.
std::string branchScope(int64_t branchID, std::vector<db::Value>& params) {
  // The value is pushed at the end of the list, so the returned text has to follow the
  // placeholders whose values are already there. The test is plain equality: a warehouse whose
  // branch is 0 or NULL does not match a branch scope, although warehousePassesBranch accepts it.
  if (branchID < 1) return {};
  params.emplace_back(branchID);
  return " AND \"warehouseBranchId\" = ?";
}

bool warehousePassesBranch(const core::Context& ctx, const db::Querier& db, int64_t warehouseID, int64_t branchID) {
  if (!fits(warehouseID)) return false;
  auto r = db.query_row(ctx,
                        "SELECT COALESCE(\"warehouseBranchId\", 0), COALESCE(\"warehouseIsActive\", TRUE), "
                        "COALESCE(\"warehouseIsDeleted\", FALSE) FROM \"warehouse\" WHERE \"warehouseId\" = ?",
                        {warehouseID});
  // A NULL active flag counts as active and a NULL deleted flag as live, the same reading that the
  // IS DISTINCT FROM conditions give in the other warehouse queries.
  if (!r || r->get_bool(2) || !r->get_bool(1)) return false;
  const int64_t own = r->get_int64(0);
  // For branch 3, a warehouse of branch 3 passes, one without a branch (0) passes and one of
  // branch 4 fails. A branchID below 1 switches the comparison off.
  return branchID < 1 || own == 0 || own == branchID;
}

}  // namespace

int64_t pickDefaultWarehouseIDForBranch(const core::Context& ctx, const db::Querier& db, int64_t branchID) {
  std::vector<db::Value> params;
  const std::string scope = branchScope(branchID, params);
  // The order by id makes the choice repeatable: with warehouses 4 and 9 in scope it is 4 each
  // time, until 4 is deleted or made inactive.
  auto r = db.query_row(ctx,
                        "SELECT FIRST 1 \"warehouseId\" FROM \"warehouse\" WHERE \"warehouseIsDeleted\" IS DISTINCT "
                        "FROM TRUE AND \"warehouseIsActive\" IS DISTINCT FROM FALSE" +
                            scope + " ORDER BY \"warehouseId\"",
                        params);
  return r ? r->get_int64(0) : 0;
}

int64_t resolveMaintenanceMaterialSupplyFromWarehouseID(const core::Context& ctx, const db::Querier& db,
                                                        int64_t branchID) {
  const ledger::BranchSettings s = pos::loadPosBranchSettingsMap(ctx, db, branchID);
  if (const int64_t set = ledger::posBranchSettingInt(&s, "maintenance.repair.defaultCostWarehouseId"); set > 0)
    return set;
  int64_t picked = 0;
  try {
    picked = pickDefaultWarehouseIDForBranch(ctx, db, branchID);
  } catch (const std::exception& e) {
    core::log_warn("workshop: first warehouse of branch {} not read, taken as none: {}", branchID, e.what());
  }
  // A failed read and a branch without a warehouse both arrive here as 0 and end in the same code;
  // only the log tells them apart.
  if (picked < 1) failCode(codes::kWarehouseRequired);
  return picked;
}

int64_t resolveMaintenanceMaterialRequestSupplyWarehouseID(const core::Context& ctx, const db::Querier& db,
                                                           int64_t branchID, int64_t requested) {
  // A requested warehouse that fails the check throws; it is not replaced by the branch's default.
  // Only a request of 0 or less goes on to the default.
  if (requested > 0) {
    assertMaintenanceBranchWarehouseID(ctx, db, requested, branchID);
    return requested;
  }
  return resolveMaintenanceMaterialSupplyFromWarehouseID(ctx, db, branchID);
}

int64_t loadMaintenanceMaterialRequestStoredSupplyWarehouseID(const core::Context& ctx, const db::Querier& q,
                                                              int64_t materialRequestID) {
  if (!fits(materialRequestID)) failCode(codes::kNotFound);
  auto r = q.query_row(ctx,
                       "SELECT COALESCE(\"maintenanceMaterialRequestSupplyWarehouseId\", 0) FROM "
                       "\"maintenanceMaterialRequest\" WHERE \"maintenanceMaterialRequestId\" = ? AND "
                       "\"maintenanceMaterialRequestIsDeleted\" IS DISTINCT FROM TRUE",
                       {materialRequestID});
  // No row means the request is missing or deleted and throws, while a live request without a
  // stored warehouse returns 0. Callers can therefore read 0 as "not set yet".
  if (!r) failCode(codes::kNotFound);
  return r->get_int64(0);
}

void assertMaintenanceBranchWarehouseID(const core::Context& ctx, const db::Querier& db, int64_t warehouseID,
                                        int64_t branchID) {
  if (!warehousePassesBranch(ctx, db, warehouseID, branchID)) failCode(codes::kWarehouseRequired);
}

void assertTechnicianWarehouseValidForBranch(const core::Context& ctx, const db::Querier& db, int64_t warehouseID,
                                             int64_t branchID) {
  if (!warehousePassesBranch(ctx, db, warehouseID, branchID)) failCode(codes::kTechnicianWarehouseRequired);
}

int64_t resolveMaintenanceTechnicianWarehouseID(const core::Context& ctx, const db::Querier& db, int64_t branchID,
                                                int64_t technicianUserID) {
  if (!fits(technicianUserID)) failCode(codes::kTechnicianWarehouseRequired);
  auto u = db.query_row(ctx,
                        "SELECT COALESCE(\"userTechnicianWarehouseId\", 0), COALESCE(\"userEmployeeAccountId\", 0) FROM "
                        "\"user\" WHERE \"userId\" = ? AND \"userIsDeleted\" IS DISTINCT FROM TRUE AND "
                        "\"userIsActive\" IS DISTINCT FROM FALSE",
                        {technicianUserID});
  if (!u) failCode(codes::kTechnicianWarehouseRequired);
  // A stored warehouse settles the matter: if it fails the branch check, the throw ends the method
  // before the keeper lookup is tried.
  if (const int64_t stored = u->get_int64(0); stored > 0) {
    assertTechnicianWarehouseValidForBranch(ctx, db, stored, branchID);
    return stored;
  }
  const int64_t keeper = u->get_int64(1);
  if (keeper > 0) {
    try {
      // The keeper goes in first and branchScope adds the branch after it, matching the order of
      // the two placeholders in the query.
      std::vector<db::Value> params{keeper};
      const std::string scope = branchScope(branchID, params);
      auto w =
          db.query_row(ctx,
                       "SELECT FIRST 1 \"warehouseId\" FROM \"warehouse\" WHERE \"warehouseKeeperAccountID\" = ? AND "
                       "\"warehouseIsDeleted\" IS DISTINCT FROM TRUE AND \"warehouseIsActive\" IS DISTINCT FROM "
                       "FALSE" +
                           scope + " ORDER BY \"warehouseId\"",
                       params);
      if (w && w->get_int64(0) > 0) return w->get_int64(0);
    } catch (const std::exception& e) {
      core::log_warn("workshop: keeper warehouse of user {} not read, taken as none: {}", technicianUserID, e.what());
    }
  }
  failCode(codes::kTechnicianWarehouseRequired);
}

int64_t resolveMaintenanceCostWarehouseIDFromDB(const core::Context& ctx, const db::Querier& db, int64_t branchID,
                                                int64_t technicianUserID, int64_t itemID) {
  if (fits(technicianUserID) && fits(itemID)) {
    // The line is tested with EXISTS, so a request with several lines of the item still gives one
    // row. The newest approval wins, requests without an approval time come last, and the higher
    // id breaks a tie. The branch takes no part in this query; it matters only for the fallback.
    auto r = db.query_row(
        ctx,
        "SELECT FIRST 1 COALESCE(m.\"maintenanceMaterialRequestWarehouseId\", 0) FROM \"maintenanceMaterialRequest\" m "
        "WHERE m.\"maintenanceMaterialRequestTechnicianUserId\" = ? AND m.\"maintenanceMaterialRequestStatus\" = "
        "'Approved' AND m.\"maintenanceMaterialRequestIsDeleted\" IS DISTINCT FROM TRUE AND EXISTS (SELECT 1 FROM "
        "\"maintenanceMaterialRequestLine\" l WHERE l.\"maintenanceMaterialRequestLineMaintenanceMaterialRequestId\" = "
        "m.\"maintenanceMaterialRequestId\" AND l.\"maintenanceMaterialRequestLineItemId\" = ? AND "
        "l.\"maintenanceMaterialRequestLineIsDeleted\" IS DISTINCT FROM TRUE) ORDER BY "
        "m.\"maintenanceMaterialRequestApprovedAt\" DESC NULLS LAST, m.\"maintenanceMaterialRequestId\" DESC",
        {technicianUserID, itemID});
    // Only the one chosen request is looked at: if it has no warehouse, older approved requests
    // are not tried and the branch's supply default is used.
    if (r && r->get_int64(0) > 0) return r->get_int64(0);
  }
  return resolveMaintenanceMaterialSupplyFromWarehouseID(ctx, db, branchID);
}

bool maintenanceMaterialWarehouseAllowed(const core::Context& ctx, const session::UserInfo& user, const db::Querier& db,
                                         int64_t warehouseID, int64_t branchID) {
  if (user.ID < 1) return false;
  // The wider permission is tested first, as its holder needs no look at the branch at all.
  if (auth::OperationAllowed(user, "maintenance.materialRequest.approveAny")) return true;
  if (!auth::OperationAllowed(user, "maintenance.materialRequest.approve")) return false;
  if (warehouseID < 1 || !fits(branchID)) return true;
  try {
    auto b = db.query_row(ctx,
                          "SELECT COALESCE(\"branchDefaultWarehouseId\", 0) FROM \"branch\" WHERE \"branchId\" = ? AND "
                          "\"branchIsDeleted\" IS DISTINCT FROM TRUE",
                          {branchID});
    // With a default of 5, warehouse 5 is allowed and 7 is refused. A default of 0 means the
    // branch has none and sets no limit.
    if (b && b->get_int64(0) > 0) return warehouseID == b->get_int64(0);
  } catch (const std::exception& e) {
    core::log_warn("workshop: default warehouse of branch {} not read, any warehouse allowed: {}", branchID, e.what());
  }
  return true;
}

void ensureMaintenanceMaterialStockTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID,
                                      core::Decimal qtyBase) {
  bool negativeOK = false;
  try {
    if (fits(itemID)) {
      auto r = tx.query_row(ctx,
                            "SELECT COALESCE(\"itemIsAcceptNegativeSelling\", FALSE) FROM \"item\" WHERE \"itemId\" = ? "
                            "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                            {itemID});
      negativeOK = r && r->get_bool(0);
    }
  } catch (const core::Error& e) {
    // An update conflict has to reach whoever runs the transaction. Any other core::Error leaves
    // negativeOK false, so the stock check below still applies.
    if (db::is_update_conflict(e)) throw;
  }
  // Items that accept negative stock leave before the quantity is read. A missing or deleted item
  // does not get this exemption.
  if (negativeOK) return;
  core::Decimal onHand;
  if (fits(itemID) && fits(warehouseID)) {
    // The sum covers the case of several stock rows for one item and warehouse, and its outer
    // COALESCE gives 0 when there are none.
    auto r = tx.query_row(ctx,
                          "SELECT COALESCE(SUM(COALESCE(\"itemWarehouseQuantity\", 0)), 0) FROM \"itemWarehouse\" WHERE "
                          "\"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
                          {itemID, warehouseID});
    if (r) onHand = r->get_decimal(0);
  }
  // Stock equal to the need is enough: with 5 on hand, 5 passes and 6 is refused. The quantity
  // must already be in the base unit, as the stock is compared without conversion.
  if (qtyBase > onHand) failCode(codes::kInsufficientStock);
}

std::string warehouseTxtByID(const core::Context& ctx, const db::Querier& db, int64_t warehouseID) {
  if (!fits(warehouseID)) return {};
  try {
    auto r = db.query_row(ctx, "SELECT COALESCE(\"warehouseTxt\", '') FROM \"warehouse\" WHERE \"warehouseId\" = ?",
                          {warehouseID});
    // The name is only for showing, so a missing row and a failed read both give an empty text
    // instead of an error.
    return r ? std::string(core::text::trim_space(r->get_string(0))) : std::string();
  } catch (const std::exception& e) {
    core::log_warn("workshop: name of warehouse {} not read, shown empty: {}", warehouseID, e.what());
    return {};
  }
}

std::vector<MaintenanceOpenTicketRow> listOpenMaintenanceTicketsForTechnician(const core::Context& ctx,
                                                                              const db::Querier& db, int64_t branchID,
                                                                              int64_t technicianUserID) {
  if (technicianUserID < 1) failCode(codes::kTechnicianUserRequired);
  std::vector<MaintenanceOpenTicketRow> out;
  // An id above the INTEGER range can belong to no ticket, so the answer is an empty list and not
  // an error, unlike an id below 1.
  if (!handler::fitsIntegerColumn(technicianUserID)) return out;
  std::vector<db::Value> params{technicianUserID};
  std::string scope;
  if (branchID > 0) {
    // The technician's placeholder comes earlier in the query, so the branch has to be the second
    // value in params.
    scope = " AND r.\"maintenanceRequestBranchId\" = ?";
    params.emplace_back(branchID);
  }
  db::Rows rs =
      db.query(ctx,
               "SELECT t.\"maintenanceTicketId\", COALESCE(t.\"maintenanceTicketMaintenanceRequestId\", 0), "
               "COALESCE(r.\"maintenanceRequestReceiptNo\", ''), COALESCE(r.\"maintenanceRequestBranchId\", 0) "
               "FROM \"maintenanceTicket\" t JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
               "t.\"maintenanceTicketMaintenanceRequestId\" AND r.\"maintenanceRequestIsDeleted\" IS DISTINCT "
               "FROM TRUE WHERE t.\"maintenanceTicketTechnicianUserId\" = ? AND t.\"maintenanceTicketIsDeleted\" "
               "IS DISTINCT FROM TRUE AND t.\"maintenanceTicketStatus\" IN ('Assigned', 'InWork')" +
                   scope + " ORDER BY t.\"maintenanceTicketId\" DESC",
               params);
  while (rs.next()) {
    MaintenanceOpenTicketRow row{rs.get_int64(0), rs.get_int64(1), rs.get_string(2), rs.get_int64(3)};
    if (row.ticketID > 0 && row.requestID > 0) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace qorvan::workshop
