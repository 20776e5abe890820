#pragma once
// Withdrawing the documents of a collection that a later step refused: a
// posted invoice and the receipts that pay it are cancelled and deleted with
// their journal entries, so nothing half-done stays posted.
#include <cstdint>
#include <vector>

#include "core/context.hpp"
#include "core/dbtime.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::vouchers {

// In the caller's transaction: the live receipts allocated to each invoice
// and the receipts named, then the invoices, "Cancelled" and deleted, with
// the journal entries they posted. Ids of 0 or less are passed over.
void withdrawCollectedDocumentsTx(const core::Context& ctx, db::Tx& tx, const std::vector<int64_t>& salesInvoiceIDs,
                                  const std::vector<int64_t>& receiptIDs, int64_t userID, const core::CivilTime& at);

}  // namespace qorvan::vouchers
