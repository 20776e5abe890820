/*
 * Gives each refusal a constant in qorvan::codes. All of them answer 400, so a client has to tell
 * them apart by wire name, not by status.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kAlreadyPosted, "alreadyPosted", 400);
// The planner spells this wire name again as qorvan::stock::kBomCycleDetected in
// consumption_plan.hpp, so a rename has to change both.
QORVAN_CODE(kBomCycleDetected, "bomCycleDetected", 400);
QORVAN_CODE(kCannotDeletePosted, "cannotDeletePosted", 400);
QORVAN_CODE(kFreightAccountsRequired, "freightAccountsRequired", 400);
QORVAN_CODE(kFreightJournalBlocksUnpost, "freightJournalBlocksUnpost", 400);
QORVAN_CODE(kInvalidAmount, "invalidAmount", 400);
QORVAN_CODE(kInvalidDateFrom, "invalidDateFrom", 400);
QORVAN_CODE(kInvalidDateTo, "invalidDateTo", 400);
// Also spelled a second time in consumption_plan.hpp, where ResolvePolicy throws it; keep the two
// texts equal.
QORVAN_CODE(kInvalidInventoryConsumptionPolicy, "invalidInventoryConsumptionPolicy", 400);
QORVAN_CODE(kInvalidVendor, "invalidVendor", 400);
QORVAN_CODE(kKindRequired, "kindRequired", 400);
QORVAN_CODE(kLinesRequired, "linesRequired", 400);
QORVAN_CODE(kMaterialRequestBlocksUnpost, "materialRequestBlocksUnpost", 400);
QORVAN_CODE(kMaterialRequestNotPending, "materialRequestNotPending", 400);
QORVAN_CODE(kNotPosted, "notPosted", 400);
QORVAN_CODE(kPaymentAllocationMismatch, "paymentAllocationMismatch", 400);
QORVAN_CODE(kSourceGlRequired, "sourceGlRequired", 400);
QORVAN_CODE(kVendorAccountRequired, "vendorAccountRequired", 400);
QORVAN_CODE(kWarehousesMustDiffer, "warehousesMustDiffer", 400);

}  // namespace qorvan::codes
