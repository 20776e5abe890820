#pragma once
// The workshop's side of a stock transfer that carries a material request:
// the check before its post moves stock, the finalisation after it is
// "Posted" (both inside the post's transaction), and a ticket's transfers.
#include <cstdint>
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/app.hpp"

namespace qorvan::workshop {

// The request still as the transfer was built from it: "Pending", the same
// revision, warehouses and per-item base quantities.
void validateLinkedMRStockTransferPostTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                         int64_t transferID, int64_t fromWarehouseID, int64_t toWarehouseID,
                                         int64_t revision);
// Custody up, the request "Approved", the ticket's supply wait, and on a
// ticket in work its material lines.
void finalizeMaintenanceMaterialRequestAfterLinkedStockTransferPostTx(const core::Context& ctx, db::Tx& tx,
                                                                      int64_t transferID, int64_t userID);

// Replaces the stand-in the stock transfers call.
void plugWorkshopIntoStockTransfers(handler::App& app);

}  // namespace qorvan::workshop
