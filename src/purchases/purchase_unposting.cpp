/*
 * Undoes what posting a purchase invoice or return did to stock, order quantities and average
 * costs, in steps the caller runs in one transaction. Locking the document proves it is still
 * posted, and a guarded update turns it back to a draft. Both stock reversals first try the
 * document's own movements and fall back to changing on-hand rows line by line. The two cost steps
 * share one walk over the items and differ only in the arithmetic they hand it.
 */
#include "purchases/purchase_unposting.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "core/error.hpp"
#include "core/log.hpp"
#include "db/error.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "purchases/purchase_returns.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_opening_quantity.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "catalog/warehouses/on_hand.hpp"
#include "stock/stock_ledger.hpp"
#include "handler/states.hpp"

namespace qorvan::purchases {

using core::Decimal;
using handler::fail;

namespace {

// The opening quantity follows the default warehouse; a failure there does
// not stop the unposting.
void syncOpeningQuantity(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID) {
  try {
    stock::syncItemOpeningQuantityIfDefaultWarehouse(ctx, tx, itemID, warehouseID);
  } catch (const std::exception& e) {
    // A cancelled or expired context is rethrown, since the whole unposting has to stop then.
    // Other failures are only logged.
    if (!ctx.err().empty()) throw;
    core::log_warn("item {} warehouse {}: opening quantity not refreshed after an unposting: {}", itemID, warehouseID,
                   e.what());
  }
}

// Lines without a warehouse or an item, or with a base quantity of zero or less, are left out, so
// the sign given to changeLinesOnHand alone decides the direction.
bool movesStock(const PostingLine& l) { return l.warehouseID >= 1 && l.itemID >= 1 && l.baseQty() > Decimal(); }

// The lines that move stock, sign times their base quantity, in one call of
// the on-hand writer, each pair's opening quantity refreshed after it.
void changeLinesOnHand(const core::Context& ctx, db::Tx& tx, const std::vector<PostingLine>& lines, int sign,
                       bool withinStock) {
  std::vector<stock::OnHandChange> changes;
  for (const auto& l : lines) {
    if (!movesStock(l)) continue;
    changes.push_back({l.itemID, l.warehouseID, sign < 0 ? -l.baseQty() : l.baseQty(), withinStock});
  }
  // The index handed back counts in changes, not in lines, because skipped lines shift the places:
  // with the second of three lines skipped, index 1 is the third line.
  stock::changeOnHandTx(ctx, tx, changes,
                        [&](size_t i) { syncOpeningQuantity(ctx, tx, changes[i].itemID, changes[i].warehouseID); });
}

// A document with live movements is taken back by them, with no stock
// check; false for one posted before the stock ledger.
bool reversedByItsMovements(const core::Context& ctx, db::Tx& tx, std::string_view source, int64_t id, int64_t userID) {
  // Runs ahead of the movement check, so the line by line fallback finds the quantity column
  // prepared as well.
  stock::ensureItemWarehouseQuantityDecimalTx(ctx, tx);
  if (!stock::inventoryMovementsExistBySourceTx(ctx, tx, source, id)) return false;
  stock::reverseInventoryMovementsBySourceTx(ctx, tx, source, id, userID);
  return true;
}

}  // namespace

void lockPostedDocumentTx(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id) {
  std::string status;
  try {
    status = handler::lockDocumentStatusTx(ctx, tx, table, id);
  } catch (const std::exception& e) {
    // A missing table reads as a missing document, but only while the context is live; lock errors
    // and the rest pass on unchanged.
    if (ctx.err().empty() && db::is_table_unknown(e)) fail(handler::ErrNotFound);
    throw;
  }
  if (status != states::document::kPosted) fail(ErrInvalidStatus);
}

void movePostedToDraft(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id, int64_t userID) {
  // Only the table name is put into the text, so "purchaseReturn" gives "purchaseReturnStatus";
  // the user and id are bound. The status is tested again in the WHERE, so a row no longer posted
  // is not changed.
  guardedExec(ctx, tx,
              fmt::format("UPDATE \"{0}\" SET \"{0}Status\" = 'Draft', \"{0}ApprovedByUserId\" = NULL, "
                          "\"{0}ApprovedAt\" = NULL, \"{0}UserId\" = ?, \"{0}DateTime\" = CURRENT_TIMESTAMP "
                          "WHERE \"{0}Id\" = ? AND \"{0}IsDeleted\" IS DISTINCT FROM TRUE AND \"{0}Status\" = 'Posted'",
                          table),
              {handler::writerID(userID), id});
}

void reversePurchaseInvoiceInventoryTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID,
                                       const PostingInvoice& inv) {
  // Just one of the two ways may run, or the goods would leave stock twice.
  if (reversedByItsMovements(ctx, tx, kPurchaseInvoiceSource, invoiceID, userID)) return;
  // Posted before the stock ledger: each line comes off what the pair still
  // holds, never below zero.
  changeLinesOnHand(ctx, tx, inv.lines, -1, true);
}

void reversePurchaseInvoicePurchaseOrderQtyTx(const core::Context& ctx, db::Tx& tx, int64_t userID,
                                              const PostingInvoice& inv) {
  lowerPurchaseOrderInvoicedTx(ctx, tx, userID, inv);
}

void reversePurchaseReturnInventoryTx(const core::Context& ctx, db::Tx& tx, int64_t returnID, int64_t userID,
                                      const PostingReturn& ret) {
  if (reversedByItsMovements(ctx, tx, kPurchaseReturnSource, returnID, userID)) return;
  // Goods are added here, so no stock check is asked for.
  changeLinesOnHand(ctx, tx, ret.doc.lines, 1, false);
}

void reversePurchaseInvoiceItemCostTx(const core::Context& ctx, db::Tx& tx,
                                      const std::map<int64_t, purchaseInvoicePriorCost>& prior,
                                      const PostingInvoice& inv) {
  moveItemAverages(ctx, tx, prior, inv, [](purchaseInvoicePriorCost& run, Decimal q, Decimal c) {
    // The average is worked out while run.qty still includes the goods, so these two lines must
    // keep their order. The quantity stops at zero: 10 less 4 leaves 6, while 3 less 4 leaves 0.
    run.avg = reverseAverageCost(run.qty, run.avg, q, c);
    run.qty = std::max(Decimal(), run.qty - q);
  });
}

void restorePurchaseReturnItemCostTx(const core::Context& ctx, db::Tx& tx,
                                     const std::map<int64_t, purchaseInvoicePriorCost>& prior,
                                     const PostingReturn& ret) {
  moveItemAverages(ctx, tx, prior, ret.doc, [](purchaseInvoicePriorCost& run, Decimal q, Decimal c) {
    // The quantity grows only after the average is weighed. With 10 held and 5 coming back the
    // weights are 10 and 5; the other order would weigh 15 and 5.
    run.avg = weightedAverageCost(run.qty, run.avg, q, c);
    run.qty += q;
  });
}

}  // namespace qorvan::purchases
