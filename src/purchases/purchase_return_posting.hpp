#pragma once
// Posting a purchase return, the mirror of an invoice's posting: in one
// transaction the goods leave the line warehouses (never beyond the stock,
// each on-hand row locked at its check), the one entry debits the vendor
// against inventory and input tax, the returned cost leaves the average,
// the order's invoiced quantities may open again, and the return keeps the
// cards it used. The transaction is one of db::TxOptions::with_lock_timeout
// (handler::writeRerunOnConflict): it locks the return's row first, so a second
// post or an edit of it waits, and posts the return as it stands under that
// lock; then the source invoice's lines (ascending id), so two returns of
// one line queue and the later one counts what the earlier took; then the
// items as an invoice's posting does.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "purchases/documents.hpp"
#include "purchases/purchase_posting.hpp"

namespace qorvan::purchases {

// What a return line adds to the fields it shares with an invoice line.
struct PostingReturnLine {
  int64_t id = 0, purchaseInvoiceLineID = 0;
  PostingLineCards stored;  // the card snapshots
};

struct PostingReturn {
  // The fields the return shares with an invoice, its lines included.
  PostingInvoice doc;
  int64_t purchaseInvoiceID = 0, vendorCard = 0;
  std::string creditNoteDate, creditNoteReason;
  bool reopenPurchaseOrderQty = false;
  std::vector<PostingReturnLine> lines;  // one per line of doc
};

// The live return's posting record, read as loadPurchaseReturn reads it.
PostingReturn loadPostingReturn(const core::Context& ctx, const db::Querier& q, int64_t id);

// The rules a post checks, in its transaction once the source lines are
// locked; the first failure is thrown as its code.
void validatePurchaseReturnForPost(const core::Context& ctx, db::Tx& tx, const PostingReturn& ret);

// The average after q leaves qty at avg at unit cost c: avg when nothing
// is returned or nothing would remain (0 for an average not above 0),
// else (avg x qty - c x q) / (qty - q) rounded once, negative kept.
core::Decimal reverseAverageCost(core::Decimal qty, core::Decimal avg, core::Decimal q, core::Decimal c);

// Each item's stock and average from prior, moved by step(run, q, c) for
// each line of the document in order (q its base quantity, c the unit cost
// its post uses), then each item's average written once.
void moveItemAverages(const core::Context& ctx, db::Tx& tx, const std::map<int64_t, purchaseInvoicePriorCost>& prior,
                      const PostingInvoice& doc,
                      const std::function<void(purchaseInvoicePriorCost&, core::Decimal, core::Decimal)>& step);
// The order's invoiced quantities lowered by the document's lines (not
// below 0), the order's row and then each line locked, and a "Closed" order
// with a line open again back to "Confirmed". No order, no change.
void lowerPurchaseOrderInvoicedTx(const core::Context& ctx, db::Tx& tx, int64_t userID, const PostingInvoice& doc);

// The steps of the posting transaction, in this order. The claim locks the
// return's row and reads the return again under it (409
// "concurrentModification" when it is no longer a draft, "linesRequired"
// without lines); the source lines are locked next.
PostingReturn claimPurchaseReturnDraft(const core::Context& ctx, db::Tx& tx, int64_t id);
void lockPurchaseReturnSourceLines(const core::Context& ctx, db::Tx& tx, const PostingReturn& ret);
std::map<int64_t, purchaseInvoicePriorCost> capturePurchaseReturnPriorCosts(const core::Context& ctx, db::Tx& tx,
                                                                            const PostingReturn& ret);
void applyPurchaseReturnInventory(const core::Context& ctx, db::Tx& tx, int64_t userID, const PostingReturn& ret);
PurchaseJournalCards applyPurchaseReturnAccounting(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                                   const PostingReturn& ret);
void applyPurchaseReturnItemCost(const core::Context& ctx, db::Tx& tx,
                                 const std::map<int64_t, purchaseInvoicePriorCost>& prior, const PostingReturn& ret);
void applyPurchaseReturnPurchaseOrderQty(const core::Context& ctx, db::Tx& tx, int64_t userID, const PostingReturn& ret);
void savePurchaseReturnGLSnapshots(const core::Context& ctx, db::Tx& tx, const PurchaseJournalCards& cards,
                                   int64_t userID, const PostingReturn& ret);
// Draft to Posted with the approval; 409 "concurrentModification" when it
// is no longer a draft.
void markPurchaseReturnPosted(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);

// All of the above in tx, validation included.
void postPurchaseReturnTx(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t returnID);

}  // namespace qorvan::purchases
