#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kDocumentNotPosted, "documentNotPosted", 409);
QORVAN_CODE(kEInvoiceNotRetryable, "eInvoiceNotRetryable", 409);
QORVAN_CODE(kEinvoiceStageRejected, "einvoiceStageRejected", 400);
QORVAN_CODE(kInvoiceNotPosted, "invoiceNotPosted", 409);
QORVAN_CODE(kZatcaQrFailed, "zatcaQrFailed", 500);

}  // namespace qorvan::codes
