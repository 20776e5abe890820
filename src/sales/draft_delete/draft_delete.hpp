#pragma once
// Removing a document that was never posted.
#include <cstdint>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::documents {

// In the caller's transaction: soft-deletes the invoice's live lines,
// tenders and installments, then the header only while it is "Draft" or
// "Held" (NULL as "Draft"), stamping user and time. The header unchanged:
// "documentLocked". The installment table must exist.
void softDeleteDraftSalesInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID);

}  // namespace qorvan::documents
