#pragma once
// The two warehouses of a material request: the branch's supply warehouse
// that gives the parts and the technician's own that receives them; the
// approver's warehouse rule and the supply warehouse's stock check.
//
// Reads on the handle unless they take a querier or a transaction. The
// branch settings table is ensured by the caller, before any transaction.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "session/user_info.hpp"

namespace qorvan::workshop {

// The requested warehouse (above 0) when it passes the branch check; else
// the branch's setting "maintenance.repair.defaultCostWarehouseId" (not
// checked); else the branch's lowest live active warehouse; else
// "warehouseRequired".
int64_t resolveMaintenanceMaterialRequestSupplyWarehouseID(const core::Context& ctx, const db::Querier& db,
                                                           int64_t branchID, int64_t requested);
// The stored supply warehouse (NULL as 0); "notFound" for no live request.
int64_t loadMaintenanceMaterialRequestStoredSupplyWarehouseID(const core::Context& ctx, const db::Querier& q,
                                                              int64_t materialRequestID);
// The setting, else the lowest live active warehouse; "warehouseRequired".
int64_t resolveMaintenanceMaterialSupplyFromWarehouseID(const core::Context& ctx, const db::Querier& db,
                                                        int64_t branchID);
// The live active warehouse of the lowest id in branch scope; 0 for none.
int64_t pickDefaultWarehouseIDForBranch(const core::Context& ctx, const db::Querier& db, int64_t branchID);
// A live active warehouse of the branch or of none: else "warehouseRequired"
// and "technicianWarehouseRequired" respectively.
void assertMaintenanceBranchWarehouseID(const core::Context& ctx, const db::Querier& db, int64_t warehouseID,
                                        int64_t branchID);
void assertTechnicianWarehouseValidForBranch(const core::Context& ctx, const db::Querier& db, int64_t warehouseID,
                                             int64_t branchID);
// The user's stored warehouse (checked, never replaced), else the lowest
// live active warehouse of the branch kept by the user's employee party;
// "technicianWarehouseRequired".
int64_t resolveMaintenanceTechnicianWarehouseID(const core::Context& ctx, const db::Querier& db, int64_t branchID,
                                                int64_t technicianUserID);
// The warehouse of the technician's latest approved request of the item,
// else the branch's supply default; "warehouseRequired".
int64_t resolveMaintenanceCostWarehouseIDFromDB(const core::Context& ctx, const db::Querier& db, int64_t branchID,
                                                int64_t technicianUserID, int64_t itemID);
// approveAny: any warehouse; approve: the branch's default warehouse when it
// has one; neither: none.
bool maintenanceMaterialWarehouseAllowed(const core::Context& ctx, const session::UserInfo& user, const db::Querier& db,
                                         int64_t warehouseID, int64_t branchID);
// "insufficientStock" when the item (not accepting negative stock) holds
// less than the base quantity in the warehouse, within 1e-9.
void ensureMaintenanceMaterialStockTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID,
                                      core::Decimal qtyBase);
// The warehouse's name, deleted or not; empty for none.
std::string warehouseTxtByID(const core::Context& ctx, const db::Querier& db, int64_t warehouseID);

struct MaintenanceOpenTicketRow {
  int64_t ticketID = 0, requestID = 0;
  std::string requestReceiptNo;
  int64_t branchID = 0;
};
// The technician's live "Assigned" and "InWork" tickets of live requests in
// branch scope, newest first; "technicianUserRequired" for no technician.
std::vector<MaintenanceOpenTicketRow> listOpenMaintenanceTicketsForTechnician(const core::Context& ctx,
                                                                              const db::Querier& db, int64_t branchID,
                                                                              int64_t technicianUserID);

}  // namespace qorvan::workshop
