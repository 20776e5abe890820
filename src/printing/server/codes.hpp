/*
 * Gives handlers constants to pass to core::Error::refusal in place of a status and a string;
 * printerParam, for one, throws kInvalidPrinterIdText and so answers 400 with "invalid printerId".
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kAgentIdRequired, "agentIdRequired", 400);
QORVAN_CODE(kConfigIsRequiredText, "config is required", 400);
QORVAN_CODE(kConfigTableRowsIsRequiredText, "config.table.rows is required", 400);
QORVAN_CODE(kDuplicatePrintType, "duplicatePrintType", 500);
QORVAN_CODE(kInvalidConfigJsonText, "invalid config json", 400);
QORVAN_CODE(kInvalidPrinterIdText, "invalid printerId", 400);
QORVAN_CODE(kInvalidCategory, "invalidCategory", 400);
QORVAN_CODE(kInvalidConnection, "invalidConnection", 500);
QORVAN_CODE(kInvalidCopies, "invalidCopies", 500);
QORVAN_CODE(kInvalidPrintType, "invalidPrintType", 500);
QORVAN_CODE(kLeaseLost, "leaseLost", 409);

}  // namespace qorvan::codes
