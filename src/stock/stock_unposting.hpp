#pragma once
// Taking a posted stock document back to "Draft" in the caller's
// transaction: its live movements are undone on the on-hand rows and marked
// deleted (reverseInventoryMovementsBySourceTx), then its status changes;
// its lines and other columns stay, ready to edit and post again. The
// caller begins the transaction with the documents' lock time-out
// (writeStockDocLocked) after ensureItemWarehouseQuantityDecimal and
// ensureInventoryMovementSchema, and rolls it back on any throw.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::stock {

inline constexpr std::string_view ErrNotPosted = "notPosted";
inline constexpr std::string_view ErrFreightJournalBlocksUnpost = "freightJournalBlocksUnpost";
inline constexpr std::string_view ErrMaterialRequestBlocksUnpost = "materialRequestBlocksUnpost";
inline constexpr std::string_view ErrConcurrentModification = "concurrentModification";

// The live document's stored status (NULL as ""), its row locked to the end
// of tx. No row, no table or an id no INTEGER holds is "notFound"; a lock
// not had in time stays the database's lock error; other failures throw.
std::string lockStockDocStatusTx(const core::Context& ctx, db::Tx& tx, std::string_view header, int64_t id);

// An adjustment, issue or receipt, or stock take (header "stockAdjustment",
// "stockIssueReceipt", "stockTake", also its movements' source type):
// "notFound", "notPosted" unless "Posted" in any letter case, then the
// reversal and the status "Draft" with the user (NULL when not above 0).
void unpostPostedStockDocTx(const core::Context& ctx, db::Tx& tx, std::string_view header, int64_t id, int64_t userID);

// A transfer, both of its sides: "notFound", "notPosted", then
// "freightJournalBlocksUnpost" when its post wrote a freight entry and
// "materialRequestBlocksUnpost" when its linked request keeps it posted (the
// workshop of the context's application decides, StockTransferWorkshop);
// nothing is written before these. The status goes back only while
// "Posted" ("concurrentModification" otherwise). Needs
// ensureStockTransferLinkColumns before the transaction.
void unpostPostedStockTransferTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);

}  // namespace qorvan::stock
