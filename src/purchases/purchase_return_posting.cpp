/*
 * Takes a draft purchase return through its checks, stock, journal, cost and order steps to
 * Posted, inside a transaction the caller supplies. postPurchaseReturnTx drives the sequence: the
 * record read under the lock goes unchanged to every later step, so none of them reloads the
 * return. Two results travel between steps: the prior costs, taken before stock moves, feed the
 * average calculation, and the cards chosen for the journal are stored on the return. ret.lines
 * and ret.doc.lines are two views of the same lines, matched by index. The average and
 * order-quantity helpers take the plain invoice record, so they do not depend on return-only
 * fields.
 */
#include "purchases/purchase_return_posting.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/document_writes.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journal_writer.hpp"
#include "purchases/purchase_invoices.hpp"
#include "purchases/purchase_returns.hpp"
#include "catalog/warehouses/item_opening_quantity.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "catalog/warehouses/on_hand.hpp"
#include "stock/stock_ledger.hpp"
#include "handler/states.hpp"

namespace qorvan::purchases {

using core::Decimal;
using handler::fail;
using core::text::trimmed;

namespace {

// An id not above 0 is bound as an empty value, so a line without tax does not store 0 as if it
// were a card id.
db::Value cardValue(int64_t card) { return card > 0 ? db::Value(card) : db::Value(); }

}  // namespace

PostingReturn loadPostingReturn(const core::Context& ctx, const db::Querier& q, int64_t id) {
  PostingReturn r;
  loadPurchaseReturn(ctx, q, id, &r);
  return r;
}

// Header fields are tested before anything is read, then the source invoice, then the lines. The
// source lines must already be locked, or another return could post between the count of what
// remains and this one's commit.
void validatePurchaseReturnForPost(const core::Context& ctx, db::Tx& tx, const PostingReturn& ret) {
  const PostingInvoice& h = ret.doc;
  if (trimmed(h.externalRef).empty()) fail("creditNoteNoRequired");
  if (trimmed(ret.creditNoteDate).empty()) fail("creditNoteDateRequired");
  if (trimmed(ret.creditNoteReason).empty()) fail("creditNoteReasonRequired");
  if (h.vendorID <= 0) fail("vendorRequired");
  if (h.currencyID <= 0) fail("currencyRequired");
  if (h.exchangeRate <= Decimal()) fail("invalidExchangeRate");
  if (ret.purchaseInvoiceID <= 0) fail("purchaseInvoiceRequired");
  const db::Querier q(tx);
  if (purchaseReturnCreditNoteExists(ctx, q, h.vendorID, h.externalRef, h.id)) fail("creditNoteNoExists");
  PostingInvoice inv;
  try {
    inv = loadPostingInvoice(ctx, q, ret.purchaseInvoiceID);
  } catch (const core::Error& e) {
    // Only the missing row becomes a code about the invoice; other errors pass through unchanged.
    if (e.text() == handler::ErrNoRows) fail("invalidPurchaseInvoice");
    throw;
  }
  if (inv.status != states::document::kPosted) fail("sourceInvoiceNotPosted");
  if (inv.vendorID != h.vendorID) fail("vendorMismatch");
  if (inv.currencyID != h.currencyID) fail("currencyMismatch");
  // Sums over returns already posted against the invoice, keyed by invoice line id.
  const auto taken = loadPostedReturnSumsByInvoiceLine(ctx, q, ret.purchaseInvoiceID, h.id);
  std::map<int64_t, Decimal> invoiceQty;
  for (const auto& il : inv.lines) invoiceQty[il.id] = il.qty;
  for (size_t i = 0; i < ret.lines.size(); ++i) {
    // The same index reads both lists: the shared fields come from h.lines, the invoice line id
    // from ret.lines. The loop is bounded by ret.lines, so h.lines must be at least as long.
    const PostingLine& l = h.lines[i];
    const auto found = invoiceQty.find(ret.lines[i].purchaseInvoiceLineID);
    if (found == invoiceQty.end()) fail("invalidPurchaseInvoiceLine");
    const auto t = taken.find(found->first);
    // An invoice line without posted returns is absent from taken and counts as 0. With 10
    // invoiced and 4 returned, 6 remain, so a line of 7 is refused and one of 6 passes.
    const Decimal remaining = found->second - (t != taken.end() ? t->second.qty : Decimal());
    if (l.qty > remaining) fail("qtyExceedsRemaining");
    if (l.warehouseID < 1) fail("warehouseRequired");
    const Decimal qBase = l.baseQty();
    if (qBase <= Decimal()) fail(ErrInvalidQty);
    stock::checkStockOutTx(ctx, tx, l.itemID, l.warehouseID, qBase);
  }
}

// Undoes weightedAverageCost. Stock of 10 at 5 returning 4 at 6 leaves (50 - 24) / 6 = 4.3333;
// joining 4 at 6 to that gives about 5 again. The early exits also keep the divisor above 0.
Decimal reverseAverageCost(Decimal qty, Decimal avg, Decimal q, Decimal c) {
  if (q <= Decimal()) return avg;
  const Decimal rest = qty - q;
  if (rest <= Decimal()) return avg <= Decimal() ? Decimal() : avg;
  // The result can fall below 0 when the returned cost exceeds the stock's value: 10 at 5
  // returning 8 at 7 gives (50 - 56) / 2 = -3.
  return Decimal::sum_of_products_over(avg, qty, -c, q, rest);
}

PostingReturn claimPurchaseReturnDraft(const core::Context& ctx, db::Tx& tx, int64_t id) {
  // The status comes from the locked row, so a second post that waited here finds the return no
  // longer a draft and stops.
  if (handler::lockDocumentStatusTx(ctx, tx, "purchaseReturn", id) != states::document::kDraft)
    fail(ErrConcurrentModification);
  // The return as it stands under the lock: an edit committed since the
  // caller's read is what gets posted.
  PostingReturn ret = loadPostingReturn(ctx, db::Querier(tx), id);
  if (ret.lines.empty()) fail("linesRequired");
  return ret;
}

// Ids are collected in document order, repeats included, and handed over in one call, so the whole
// set is known before the first lock.
void lockPurchaseReturnSourceLines(const core::Context& ctx, db::Tx& tx, const PostingReturn& ret) {
  std::vector<int64_t> lines;
  for (const auto& l : ret.lines) lines.push_back(l.purchaseInvoiceLineID);
  handler::lockLiveRowsTx(ctx, tx, "purchaseInvoiceLine", std::move(lines));
}

std::map<int64_t, purchaseInvoicePriorCost> capturePurchaseReturnPriorCosts(const core::Context& ctx, db::Tx& tx,
                                                                            const PostingReturn& ret) {
  return capturePurchaseInvoicePriorCosts(ctx, tx, ret.doc);
}

// Each line leaves as a negative move in base units: 3 at a conversion rate of 12 moves -36.
void applyPurchaseReturnInventory(const core::Context& ctx, db::Tx& tx, int64_t userID, const PostingReturn& ret) {
  stock::ensureItemWarehouseQuantityDecimalTx(ctx, tx);
  const std::string note = fmt::format("PR {}", ret.doc.documentNo);
  for (const auto& l : ret.doc.lines) {
    if (l.warehouseID < 1) fail("warehouseRequired");
    if (l.itemID < 1) fail("invalidItem");
    const Decimal q = l.baseQty();
    if (q <= Decimal()) fail(ErrInvalidQty);
    // The item's rule for taking stock out, under the on-hand row's lock.
    const stock::StockMove out[] = {{l.itemID, l.warehouseID, -q, note}};
    stock::postStockMovesTx(ctx, tx, out, kPurchaseReturnSource, ret.doc.id, userID);
    // Runs after the line's move, so that it works from the stock the move left.
    stock::syncItemOpeningQuantityIfDefaultWarehouse(ctx, tx, l.itemID, l.warehouseID);
  }
}

PurchaseJournalCards applyPurchaseReturnAccounting(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                                   const PostingReturn& ret) {
  ledger::ensureJournalSchemaTx(ctx, tx);
  // With a live entry for this return no second one is written. The stored cards are returned
  // instead, so the snapshot step writes the same values back.
  if (ledger::liveJournalOfSource(ctx, tx, kPurchaseReturnSource, ret.doc.id)) {
    // Written once: the cards the return already holds.
    PurchaseJournalCards cards{.vendor = ret.vendorCard};
    for (const auto& rl : ret.lines) cards.lines.push_back(rl.stored);
    return cards;
  }
  // The closing true is vendorDebit, which puts the vendor on the debit side and inventory and
  // input tax on the credit side.
  return writePurchaseJournal(ctx, tx, userID, ret.doc, {"JE-PR-", kPurchaseReturnSource, "Purchase return ", true});
}

// Wraps step for runItemCosts, passing on just the stock and average. The run's last cost is not
// used, so the item's last cost stays as it was.
void moveItemAverages(const core::Context& ctx, db::Tx& tx, const std::map<int64_t, purchaseInvoicePriorCost>& prior,
                      const PostingInvoice& doc,
                      const std::function<void(purchaseInvoicePriorCost&, Decimal, Decimal)>& step) {
  const auto items = runItemCosts(prior, doc, [&](ItemCostRun& r, Decimal q, Decimal c) { step(r.cost, q, c); });
  for (const auto& [item, run] : items) {
    tx.exec(ctx,
            "UPDATE \"item\" SET \"itemAverageCost\" = ? WHERE \"itemId\" = ? "
            "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
            {run.cost.avg, item});
  }
}

void applyPurchaseReturnItemCost(const core::Context& ctx, db::Tx& tx,
                                 const std::map<int64_t, purchaseInvoicePriorCost>& prior, const PostingReturn& ret) {
  moveItemAverages(ctx, tx, prior, ret.doc, [](purchaseInvoicePriorCost& run, Decimal q, Decimal c) {
    // The average needs the quantity before this line, so it is set first. Stock of 10 at 5 with
    // lines of 4 at 6 and 2 at 4 goes to 6 at 4.3333, then to 4 at about 4.5.
    run.avg = reverseAverageCost(run.qty, run.avg, q, c);
    run.qty = std::max(Decimal(), run.qty - q);
  });
}

void lowerPurchaseOrderInvoicedTx(const core::Context& ctx, db::Tx& tx, int64_t userID, const PostingInvoice& doc) {
  const int64_t orderID = doc.purchaseOrderID;
  if (orderID < 1) return;
  handler::lockLiveRowsTx(ctx, tx, "purchaseOrder", {orderID});
  const db::Value user = handler::writerID(userID);
  for (const auto& l : doc.lines) {
    if (l.purchaseOrderLineID < 1) continue;
    // Read again for each document line, so two lines on one order line add up: 10 invoiced less 4
    // is 6, and less 2 is then 4.
    const PurchaseOrderLineQty ol = lockPurchaseOrderLine(ctx, tx, l.purchaseOrderLineID, orderID);
    tx.exec(ctx,
            "UPDATE \"purchaseOrderLine\" SET \"purchaseOrderLineQtyInvoiced\" = ?, \"purchaseOrderLineUserId\" = ?, "
            "\"purchaseOrderLineDateTime\" = CURRENT_TIMESTAMP WHERE \"purchaseOrderLineId\" = ?",
            {std::max(Decimal(), ol.invoiced - l.qty), user, l.purchaseOrderLineID});
  }
  // Tested once all lines are lowered, since any of them may have opened the order again.
  if (purchaseOrderHasOpenLines(ctx, tx, orderID))
    movePurchaseOrderStatus(ctx, tx, orderID, userID, "Closed", "Confirmed");
}

void applyPurchaseReturnPurchaseOrderQty(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                         const PostingReturn& ret) {
  // Without the flag the returned goods still count as invoiced on the order.
  if (ret.reopenPurchaseOrderQty) lowerPurchaseOrderInvoicedTx(ctx, tx, userID, ret.doc);
}

void savePurchaseReturnGLSnapshots(const core::Context& ctx, db::Tx& tx, const PurchaseJournalCards& cards,
                                   int64_t userID, const PostingReturn& ret) {
  const db::Value user = handler::writerID(userID);
  // Without a vendor card the stored one is left alone, whereas the line cards below are
  // overwritten even with empty values.
  if (cards.vendor > 0) {
    tx.exec(ctx,
            "UPDATE \"purchaseReturn\" SET \"purchaseReturnVendorAccountCardId\" = ?, \"purchaseReturnUserId\" = ?, "
            "\"purchaseReturnDateTime\" = CURRENT_TIMESTAMP WHERE \"purchaseReturnId\" = ?",
            {cards.vendor, user, ret.doc.id});
  }
  for (size_t i = 0; i < ret.lines.size(); ++i) {
    // Cards are matched by position; a line beyond the list gets both cards cleared.
    const PostingLineCards used = i < cards.lines.size() ? cards.lines[i] : PostingLineCards{};
    tx.exec(ctx,
            "UPDATE \"purchaseReturnLine\" SET \"purchaseReturnLineInventoryAccountCardId\" = ?, "
            "\"purchaseReturnLineTaxAccountCardId\" = ?, \"purchaseReturnLineUserId\" = ?, "
            "\"purchaseReturnLineDateTime\" = CURRENT_TIMESTAMP WHERE \"purchaseReturnLineId\" = ? "
            "AND \"purchaseReturnId\" = ?",
            {cardValue(used.inventory), cardValue(used.tax), user, ret.lines[i].id, ret.doc.id});
  }
}

void markPurchaseReturnPosted(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID) {
  moveDraftTo(ctx, tx, "purchaseReturn", id, userID, "Posted", true);
}

void postPurchaseReturnTx(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t returnID) {
  const PostingReturn ret = claimPurchaseReturnDraft(ctx, tx, returnID);
  lockPurchaseReturnSourceLines(ctx, tx, ret);
  // What remains of each source line is counted now that no other return
  // of it can post before this one commits.
  handler::answeringFailuresWith(400, [&] { validatePurchaseReturnForPost(ctx, tx, ret); });
  // Must come before the inventory step: read afterwards, the stock would already lack the
  // returned goods and the average would take them off twice.
  const auto prior = capturePurchaseReturnPriorCosts(ctx, tx, ret);
  handler::answeringFailuresWith(400, [&] { applyPurchaseReturnInventory(ctx, tx, userID, ret); });
  const PurchaseJournalCards cards =
      handler::answeringFailuresWith(400, [&] { return applyPurchaseReturnAccounting(ctx, tx, userID, ret); });
  applyPurchaseReturnItemCost(ctx, tx, prior, ret);
  handler::answeringFailuresWith(400, [&] { applyPurchaseReturnPurchaseOrderQty(ctx, tx, userID, ret); });
  // Follows the accounting step, which decides the cards.
  savePurchaseReturnGLSnapshots(ctx, tx, cards, userID, ret);
  markPurchaseReturnPosted(ctx, tx, ret.doc.id, userID);
}

}  // namespace qorvan::purchases
