#pragma once
// Material requests: spare parts a repair asks of the branch's stores,
// carried out by a Draft stock transfer from the supply warehouse to the
// technician's, linked both ways; its post (stock's) approves the request
// and hands the parts to the technician's custody.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "session/user_info.hpp"

namespace qorvan::workshop {

// "forbiddenOperation" when the session's branch and the request's are both
// set and differ.
void assertMaintenanceMaterialRequestBranch(int64_t sessionBranchID, int64_t requestBranchID);

// One live line of a request, as its transfer is built from it.
struct MaintenanceMRTransferLine {
  int64_t itemID = 0, itemUnitID = 0;
  core::Decimal qty;
  std::string itemCode;
};
// Lines with an item and a quantity above 1e-9, in the database's order.
std::vector<MaintenanceMRTransferLine> loadMaintenanceMRTransferLines(const core::Context& ctx, const db::Querier& q,
                                                                      int64_t materialRequestID);
// Per-item base totals of the lines against the supply warehouse's stock:
// "invalidItem" or "insufficientStock".
void validateAggregatedMRStockTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                 int64_t supplyWarehouseID, const std::vector<MaintenanceMRTransferLine>& lines);
void insertStockTransferLinesFromMRLines(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                         int64_t transferID, const std::vector<MaintenanceMRTransferLine>& lines,
                                         int64_t userID);
void softDeleteStockTransferLinesTx(const core::Context& ctx, db::Tx& tx, int64_t transferID, int64_t userID);
// The linked Draft's lines and warehouses rebuilt from the request, with
// its new revision.
void resyncStockTransferLinesFromMaterialRequestTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                   db::Tx& tx, int64_t materialRequestID, int64_t transferID,
                                                   int64_t technicianWarehouseID, int64_t branchID, int64_t userID,
                                                   int64_t revision);
// "MR#7 · R-15 · ticket#3", or "MR#7 · R-15" without a ticket; cut to 222.
std::string stockTransferNotesForMR(int64_t materialRequestID, std::string_view receiptNo, int64_t ticketID);

// Item id to base quantity.
using MaintenanceItemQtyMap = std::map<int64_t, core::Decimal>;
MaintenanceItemQtyMap itemQtyBaseMapFromMR(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                           const db::Querier& q, int64_t materialRequestID);
MaintenanceItemQtyMap itemQtyBaseMapFromStockTransfer(const core::Context& ctx, const db::Querier& q,
                                                      int64_t transferID);
bool mrLinesMatchStockTransferLines(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                    const db::Querier& q, int64_t materialRequestID, int64_t transferID);

struct MaintenanceMRLinkedTransferState {
  std::string status;
  bool gone = true;  // id 0 or less, no row, or deleted
};
MaintenanceMRLinkedTransferState maintenanceMRLinkedTransferState(const core::Context& ctx, const db::Querier& q,
                                                                  int64_t transferID);
// The live transfer row locked; the no-rows error when it is missing or
// deleted.
void lockStockTransferRowTx(const core::Context& ctx, db::Tx& tx, int64_t transferID);
// Cancel and reject: a linked Draft is deleted, a Posted one refused
// ("materialRequestAlreadyExecuted"), and the link cleared.
void releasePendingMRLinkedDraftStockTransferTx(const core::Context& ctx, db::Tx& tx, int64_t materialRequestID,
                                                int64_t transferID, int64_t userID);

// The warehouse check of a transfer creation, for (warehouse, branch).
using MaintenanceMRWarehouseCheck = std::function<void(int64_t warehouseID, int64_t branchID)>;
struct MaintenanceMRStockTransferCreated {
  int64_t id = 0;
  std::string documentNo;
};
MaintenanceMRStockTransferCreated createMaintenanceMaterialRequestStockTransferTx(
    const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx, int64_t materialRequestID,
    int64_t toWarehouseID, int64_t userID, const MaintenanceMRWarehouseCheck& check);

// The minutes since the request's creation added to its ticket's supply
// wait; nothing when either cannot be read.
void addMaintenanceMaterialRequestSupplyWaitMinutesTx(const core::Context& ctx, db::Tx& tx, int64_t materialRequestID,
                                                      int64_t userID);

// The rule of an edit and of a cancel: any request with an approve token,
// the technician's own with the create token.
bool maintenanceMaterialRequestEditAllowed(const session::UserInfo& user, int64_t technicianUserID);

// The schema steps every material request route runs (and the stock
// transfer's post before its transaction).
void ensureMaintenanceMaterialRequestSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::workshop
