#pragma once
// Technician custody: the parts a posted material request put in the
// technician's hands (the delta itself is applyMaintenanceTechnicianStockDeltaTx).
#include <cstdint>
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::workshop {

// Every live line of the request, in base units, into the technician's
// custody; "technicianRequired" or "branchRequired" without either.
void issueMaintenanceMaterialRequestToTechnicianStockTx(const core::Context& ctx, db::Tx& tx, int64_t materialRequestID,
                                                        int64_t technicianUserID, int64_t branchID, int64_t userID);

}  // namespace qorvan::workshop
