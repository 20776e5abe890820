#pragma once
// Taking a posted purchase invoice or return back to "Draft", the mirror of
// their posts, in the caller's transaction: the stock they moved, the order
// quantities an invoice counted and the average cost they moved. The
// caller holds the document's row lock (lockPostedDocumentTx) and passes
// the document as read under it, so a document unposted, edited and posted
// again meanwhile is taken back as it stands now.
//
// Locks follow the posts' order: the document, the items
// (capturePriorCosts, ascending id), the on-hand rows, then the order's row
// and lines.
#include <cstdint>
#include <map>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "purchases/purchase_posting.hpp"
#include "purchases/purchase_return_posting.hpp"

namespace qorvan::purchases {

// The live document's row of table ("<table>Id", "<table>Status",
// "<table>IsDeleted") locked to the end of tx, as its holder left it: no
// row, an id no column holds or no table is "notFound"; a status other than
// exactly "Posted" is "invalidStatus"; a lock not had in time stays the
// database's lock error. Names come from code.
void lockPostedDocumentTx(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id);

// The live posted document back to "Draft" with its approval cleared, the
// user (NULL for 0 or less) and the time stamped; 409
// "concurrentModification" when no posted row changed. Names come from code.
void movePostedToDraft(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id, int64_t userID);

// The invoice's goods out of stock again: its live movements reversed and
// soft-deleted (a warehouse may go negative); an invoice without movements
// line by line off the on-hand rows, only while each holds the line's base
// quantity, else "insufficientStock".
void reversePurchaseInvoiceInventoryTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID,
                                       const PostingInvoice& inv);
// The order lines' invoiced quantities lowered by the lines' quantities (not
// below 0) under their locks, and a "Closed" order with a line open again
// back to "Confirmed". An invoice without an order touches none.
void reversePurchaseInvoicePurchaseOrderQtyTx(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                              const PostingInvoice& inv);
// The return's goods back into stock: its live movements reversed and
// soft-deleted; without movements each line's base quantity added back,
// the on-hand row made when missing.
void reversePurchaseReturnInventoryTx(const core::Context& ctx, db::Tx& tx, int64_t returnID, int64_t userID,
                                      const PostingReturn& ret);

// The invoice's goods out of the items' averages at the unit costs its post
// used, from the prior costs captured before its stock goes back (last
// cost stays), so that posting it again counts them once.
void reversePurchaseInvoiceItemCostTx(const core::Context& ctx, db::Tx& tx,
                                      const std::map<int64_t, purchaseInvoicePriorCost>& prior,
                                      const PostingInvoice& inv);
// The return's goods back into the items' averages at the unit costs its
// post took them out with.
void restorePurchaseReturnItemCostTx(const core::Context& ctx, db::Tx& tx,
                                     const std::map<int64_t, purchaseInvoicePriorCost>& prior, const PostingReturn& ret);

}  // namespace qorvan::purchases
