/*
 * Names the refusals as constants that handlers pass to core::Error::refusal, so a throw site
 * picks a constant and never spells a word or a status itself. The names given to QORVAN_CODE_AT
 * end in their status. A client matches on the wire word, so changing one changes the interface.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kCommandKeyRequired, "commandKeyRequired", 400);
QORVAN_CODE(kDiningTableRequired, "diningTableRequired", 400);
QORVAN_CODE(kFireInProgress, "fireInProgress", 409);
QORVAN_CODE_AT(kFulfillmentVisitConflictAt400, "fulfillmentVisitConflict", 400);
QORVAN_CODE(kInvalidProductionCenter, "invalidProductionCenter", 400);
QORVAN_CODE(kInvalidSplit, "invalidSplit", 500);
QORVAN_CODE(kInvalidSplitLine, "invalidSplitLine", 500);
QORVAN_CODE(kInvalidTransition, "invalidTransition", 409);
QORVAN_CODE(kNoServiceTasks, "noServiceTasks", 409);
QORVAN_CODE(kOneInvoicePerTable, "oneInvoicePerTable", 500);
QORVAN_CODE(kPrepareNotAllowed, "prepareNotAllowed", 403);
QORVAN_CODE(kProductionCenterBranchMismatch, "productionCenterBranchMismatch", 400);
QORVAN_CODE(kProductionCenterInactive, "productionCenterInactive", 400);
QORVAN_CODE(kProductionCenterRequired, "productionCenterRequired", 400);
QORVAN_CODE(kRejectNotAllowed, "rejectNotAllowed", 403);
QORVAN_CODE(kRetryNotAllowed, "retryNotAllowed", 409);
QORVAN_CODE_AT(kSessionBranchRequiredAt400, "sessionBranchRequired", 400);
QORVAN_CODE(kSplitNeedsEmptyTable, "splitNeedsEmptyTable", 500);
QORVAN_CODE(kSplitQtyExceeded, "splitQtyExceeded", 500);
QORVAN_CODE(kStaleTaskStatus, "staleTaskStatus", 409);
QORVAN_CODE(kTableInactive, "tableInactive", 500);
QORVAN_CODE_AT(kTableNotFoundAt404, "tableNotFound", 404);
// One wire word, two constants: the next line answers "tableOccupied" with 500 and this one with
// 409. The choice of constant decides the status, so swapping them changes what the client gets
// while the word stays the same.
QORVAN_CODE_AT(kTableOccupiedAt409, "tableOccupied", 409);
QORVAN_CODE(kTableOccupied, "tableOccupied", 500);
QORVAN_CODE(kVisitClosed, "visitClosed", 500);
QORVAN_CODE(kVisitNotFound, "visitNotFound", 404);

}  // namespace qorvan::codes
