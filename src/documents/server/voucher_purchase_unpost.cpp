#include "documents/server/voucher_purchase_unpost.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "documents/server/module.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "ledger/journal_writer.hpp"
#include "masters/records.hpp"
#include "purchases/documents.hpp"
#include "purchases/purchase_invoices.hpp"
#include "purchases/purchase_returns.hpp"
#include "purchases/purchase_unposting.hpp"
#include "sales/installments.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "ledger/open_items/invoice_open_parts.hpp"
#include "vouchers/voucher_http.hpp"
#include "vouchers/voucher_records.hpp"
#include "vouchers/voucher_unposting.hpp"
#include "documents/server/codes.hpp"
#include "handler/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::documents {

using purchases::Json;

void unpostPurchaseInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID) {
  purchases::lockPostedDocumentTx(ctx, tx, "purchaseInvoice", id);
  // The invoice as it stands under the lock: its lines are what its last
  // post moved and counted.
  const purchases::PostingInvoice inv = purchases::loadPostingInvoice(ctx, db::Querier(tx), id);
  if (vouchers::countPostedPaymentAllocForPurchaseInvoiceTx(ctx, tx, id) > 0) {
    throw core::Error::refusal(codes::kHasPaymentAllocations);
  }
  if (vouchers::countLinkedPurchaseReturnsTx(ctx, tx, id) > 0) throw core::Error::refusal(codes::kHasPurchaseReturns);
  // Before the goods leave: the stock the average was taken over.
  const auto prior = purchases::capturePurchaseInvoicePriorCosts(ctx, tx, inv);
  handler::answeringFailuresWith(400, [&] { purchases::reversePurchaseInvoiceInventoryTx(ctx, tx, id, userID, inv); });
  handler::answeringFailuresWith(400,
                                 [&] { purchases::reversePurchaseInvoicePurchaseOrderQtyTx(ctx, tx, userID, inv); });
  ledger::softDeleteJournalsBySourceTx(ctx, tx, purchases::kPurchaseInvoiceSource, id, userID);
  purchases::reversePurchaseInvoiceItemCostTx(ctx, tx, prior, inv);
  purchases::movePostedToDraft(ctx, tx, "purchaseInvoice", id, userID);
}

void unpostPurchaseReturnTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID) {
  purchases::lockPostedDocumentTx(ctx, tx, "purchaseReturn", id);
  const purchases::PostingReturn ret = purchases::loadPostingReturn(ctx, db::Querier(tx), id);
  const auto prior = purchases::capturePurchaseReturnPriorCosts(ctx, tx, ret);
  handler::answeringFailuresWith(400, [&] { purchases::reversePurchaseReturnInventoryTx(ctx, tx, id, userID, ret); });
  ledger::softDeleteJournalsBySourceTx(ctx, tx, purchases::kPurchaseReturnSource, id, userID);
  purchases::restorePurchaseReturnItemCostTx(ctx, tx, prior, ret);
  purchases::movePostedToDraft(ctx, tx, "purchaseReturn", id, userID);
}

namespace {

using handler::fail;

void replyItem(http::Ctx& c, Json item) {
  c.json_text(200, Json{{"status", "ok"}, {"item", std::move(item)}}.dump(-1, ' ', false,
                                                                          nlohmann::json::error_handler_t::replace));
}

// The shape the four unpostings share. The document is loaded first: a
// draft answers as it is, a status other than "Posted" is refused. Then one
// lock time-out transaction, run again after a lock handover, in which
// unpost locks the row, finds it still posted (else the load is stale: 409
// "concurrentModification") and takes back what the post wrote from the
// document as read under the lock. The reply is the document read again,
// or the loaded one shown as "Draft" when that read fails.
template <typename Load, typename Unpost>
void unpostLoadedPosted(http::Ctx& c, handler::Work& w, int64_t id, std::string_view what, Load&& load,
                        Unpost&& unpost) {
  Json before;
  try {
    before = load();
  } catch (const core::Error& e) {
    if (e.text() == handler::ErrNoRows) fail(handler::ErrNotFound);
    throw;
  }
  const std::string status = purchases::jsonText(before, "status");
  if (status == states::document::kDraft) return replyItem(c, std::move(before));
  if (status != states::document::kPosted) fail(purchases::ErrInvalidStatus);
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    try {
      unpost(tx);
    } catch (const core::Error& e) {
      if (e.code() == purchases::ErrInvalidStatus) {
        throw core::Error::refusal(codes::kConcurrentModification);
      }
      throw;
    }
  });
  std::optional<Json> item;
  try {
    item = load();
  } catch (const std::exception& e) {
    core::log_warn("{} {}: unposted, but not read back: {}", what, id, e.what());
  }
  if (!item) before["status"] = "Draft";
  replyItem(c, item ? std::move(*item) : std::move(before));
}

// The path's id: 400 "invalid id" below 1; one no INTEGER column holds
// matches no document.
int64_t documentID(const http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  if (!org::fitsIntegerKey(id)) fail(handler::ErrNotFound);
  return id;
}

// Stock and movements before the transaction, which runs no DDL.
void ensureStock(const handler::Work& w) {
  w.ensure(stock::ensureItemWarehouseQuantityDecimal);
  w.ensure(stock::ensureInventoryMovementSchema);
}

void UnpostPurchaseInvoice(http::Ctx& c) {
  const int64_t id = documentID(c);
  handler::Work w(c, handler::Timeout::Posting);
  w.ensure(purchases::ensurePurchaseInvoiceSchema);
  ensureStock(w);
  const int64_t user = w.user().ID;
  unpostLoadedPosted(
      c, w, id, "purchase invoice", [&] { return purchases::loadPurchaseInvoice(w.ctx(), w.db(), id); },
      [&](db::Tx& tx) { unpostPurchaseInvoiceTx(w.ctx(), tx, id, user); });
}

void UnpostPurchaseReturn(http::Ctx& c) {
  const int64_t id = documentID(c);
  handler::Work w(c, handler::Timeout::Posting);
  w.ensure(purchases::ensurePurchaseReturnSchema);
  ensureStock(w);
  const int64_t user = w.user().ID;
  unpostLoadedPosted(
      c, w, id, "purchase return", [&] { return purchases::loadPurchaseReturn(w.ctx(), w.db(), id); },
      [&](db::Tx& tx) { unpostPurchaseReturnTx(w.ctx(), tx, id, user); });
}

void UnpostReceiptVoucher(http::Ctx& c) {
  const int64_t id = documentID(c);
  handler::Work w(c, handler::Timeout::Posting);
  w.ensure(vouchers::ensureReceiptVoucherSchema);
  // As the post does: without the installment table nothing was paid on
  // installments, so nothing is given back.
  bool installments = false;
  try {
    w.ensure(sales::ensureSalesInstallmentSchema);
    installments = true;
  } catch (const std::exception& e) {
    if (!w.ctx().err().empty()) throw;
    core::log_warn("receiptVoucher {}: unposted without installments, their schema failed: {}", id, e.what());
  }
  const int64_t user = w.user().ID;
  unpostLoadedPosted(
      c, w, id, "receipt voucher", [&] { return vouchers::loadVoucherReply(w, vouchers::kReceiptVoucher, id); },
      [&](db::Tx& tx) { vouchers::unpostPostedReceiptVoucherTx(w.ctx(), tx, id, user, installments); });
}

void UnpostPaymentVoucher(http::Ctx& c) {
  const int64_t id = documentID(c);
  handler::Work w(c, handler::Timeout::Posting);
  w.ensure(vouchers::ensurePaymentVoucherSchema);
  const int64_t user = w.user().ID;
  unpostLoadedPosted(
      c, w, id, "payment voucher", [&] { return vouchers::loadVoucherReply(w, vouchers::kPaymentVoucher, id); },
      [&](db::Tx& tx) { vouchers::unpostPostedPaymentVoucherTx(w.ctx(), tx, id, user); });
}

}  // namespace

void addVoucherPurchaseUnpostRoutes(handler::Module& m) {
  // Each row in its document's area, after the document's post.
  const struct {
    const char* base;
    void (*run)(http::Ctx&);
    handler::Rights rights;
  } rows[] = {
      {"/purchase-invoices", UnpostPurchaseInvoice,
       handler::InBranch(handler::Menus({"purchase-invoice-list"}), "purchaseInvoice")},
      {"/purchase-returns", UnpostPurchaseReturn,
       handler::InBranch(handler::Menus({"purchase-returns"}), "purchaseReturn")},
      {"/payment-vouchers", UnpostPaymentVoucher,
       handler::InBranch(handler::Menus({"payment-voucher"}), "paymentVoucher")},
      {"/receipt-vouchers", UnpostReceiptVoucher,
       handler::InBranch(handler::Menus({"receipt-voucher"}), "receiptVoucher")},
  };
  for (const auto& r : rows) {
    const std::string base(r.base);
    m.routes.push_back({.layer = handler::Layer::Protected,
                        .method = "POST",
                        .path = base + "/:id/unpost",
                        .handler = r.run,
                        .before = "POST " + base + "/:id/cancel"});
    m.rights.push_back({"POST " + base + "/:id/unpost", r.rights});
  }
}

}  // namespace qorvan::documents
