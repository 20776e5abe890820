// Taking posted sales invoices, returns and debit notes back to "Draft".
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/log.hpp"
#include "documents/server/module.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "sales/commercial_writes.hpp"
#include "sales/credit_docs.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_post.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/invoice_store.hpp"
#include "sales/invoice_wallets.hpp"
#include "sales/return_post.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/till/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::documents {
namespace {

using Json = nlohmann::ordered_json;

void replyItem(http::Ctx& c, const Json& item) {
  c.json_text(200,
              Json{{"status", "ok"}, {"item", item}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The document read again after the commit; what was loaded before, now a
// draft, when that read fails.
template <typename Row, typename Load>
Row reloadedDraft(handler::Work& w, Row loaded, Load&& load) {
  try {
    return load();
  } catch (const std::exception& e) {
    if (!w.ctx().err().empty()) throw;
    core::log_warn("unposted {}, but not read back: {}", loaded.id, e.what());
    loaded.status = states::document::kDraft;
    return loaded;
  }
}

// One lock time-out transaction with the wait of the document's post, run
// again when the wait ended because the holder committed (a wait that ran
// out is answered); a status no longer "Posted" under the lock is a change
// made since the document was loaded.
template <typename F>
void unpostUnderLock(handler::Work& w, F&& fn) {
  try {
    handler::writeRerunOnConflict(w, fn);
  } catch (const core::Error& e) {
    if (e.is("invalidStatus")) throw core::Error::refusal(codes::kConcurrentModification);
    throw;
  }
}

void refuseEInvoice(std::string_view status) {
  if (sales::salesInvoiceEInvoiceBlocksUnpost(status)) throw core::Error::refusal(codes::kEInvoiceBlocksUnpost);
}

// The checks made on the loaded invoice and again on the locked copy.
void checkInvoiceUnpostable(const sales::SalesInvoiceRow& inv) {
  refuseEInvoice(inv.eInvoiceStatus);
  if (sales::salesInvoiceHasIrreversibleWallet(inv)) throw core::Error::refusal(codes::kWalletBlocksUnpost);
}

void UnpostSalesInvoice(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c, handler::Timeout::Posting);
  // Everything the reversal writes exists before its transaction.
  w.ensure(sales::ensureSalesInvoiceSchema);
  w.ensure(sales::ensureSalesInvoiceDeliveryColumns);
  w.ensure(sales::ensureSalesInstallmentSchema);
  w.ensure(stock::ensureInventoryMovementSchema);
  w.ensure(stock::ensureItemWarehouseQuantityDecimal);
  const sales::SalesInvoiceRow inv = sales::loadSalesInvoice(w.ctx(), w.db(), id);
  if (inv.status == states::document::kDraft || inv.status == states::document::kHeld)
    return replyItem(c, inv.toJSON());
  if (inv.status != states::document::kPosted) throw core::Error::refusal(codes::kInvalidStatus);
  checkInvoiceUnpostable(inv);
  const int64_t user = w.user().ID;
  unpostUnderLock(w, [&](db::Tx& tx) {
    sales::unpostPostedSalesInvoiceTx(w.ctx(), w.db(), tx, id, user, checkInvoiceUnpostable);
  });
  replyItem(c, reloadedDraft(w, inv, [&] { return sales::loadSalesInvoice(w.ctx(), w.db(), id); }).toJSON());
}

using CreditUnpostTx = void (*)(const core::Context&, db::Tx&, int64_t, int64_t, const sales::CreditDocUnpostRecheck&);

void unpostCreditDoc(http::Ctx& c, const sales::CreditDocKind& k, CreditUnpostTx unpostTx) {
  const int64_t id = handler::pathID(c);
  // An id no column holds matches no row.
  if (!handler::fitsIntegerColumn(id)) throw core::Error::coded(codes::kNotFound);
  handler::Work w(c, handler::Timeout::Posting);
  w.ensure([&k](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    sales::ensureCreditDocSchema(ctx, db, k);
  });
  const sales::CreditDocRow doc = sales::loadCreditDoc(w.ctx(), w.db(), k, id);
  if (doc.status == states::document::kDraft) return replyItem(c, doc.toJSON());
  if (doc.status != states::document::kPosted) throw core::Error::refusal(codes::kInvalidStatus);
  refuseEInvoice(doc.eInvoiceStatus);
  const int64_t user = w.user().ID;
  unpostUnderLock(w, [&](db::Tx& tx) {
    unpostTx(w.ctx(), tx, id, user, [](const sales::CreditDocRow& locked) { refuseEInvoice(locked.eInvoiceStatus); });
  });
  replyItem(c, reloadedDraft(w, doc, [&] { return sales::loadCreditDoc(w.ctx(), w.db(), k, id); }).toJSON());
}

void UnpostSalesReturn(http::Ctx& c) { unpostCreditDoc(c, sales::salesReturnKind(), sales::unpostPostedSalesReturnTx); }
void UnpostSalesDebitNote(http::Ctx& c) {
  unpostCreditDoc(c, sales::salesDebitNoteKind(), sales::unpostPostedSalesDebitNoteTx);
}

}  // namespace

void addSalesUnpostRoutes(handler::Module& m) {
  using handler::InBranch;
  using handler::Layer;
  using handler::Menus;
  // Each stands in its document's area, between the post and the cancel.
  m.routes.push_back({.layer = Layer::Protected,
                      .method = "POST",
                      .path = "/sales-invoices/:id/unpost",
                      .handler = UnpostSalesInvoice,
                      .before = "POST /sales-invoices/:id/cancel"});
  m.routes.push_back({.layer = Layer::Protected,
                      .method = "POST",
                      .path = "/sales-returns/:id/unpost",
                      .handler = UnpostSalesReturn,
                      .before = "POST /sales-returns/:id/cancel"});
  m.routes.push_back({.layer = Layer::Protected,
                      .method = "POST",
                      .path = "/sales-debit-notes/:id/unpost",
                      .handler = UnpostSalesDebitNote,
                      .before = "POST /sales-debit-notes/:id/cancel"});
  // The rights of each document's other rows.
  m.rights.push_back(
      {"POST /sales-invoices/:id/unpost", InBranch(Menus({"sales-invoice-list", "sales-pos"}), "salesInvoice")});
  m.rights.push_back({"POST /sales-returns/:id/unpost", InBranch(Menus({"sales-returns"}), "salesReturn")});
  m.rights.push_back({"POST /sales-debit-notes/:id/unpost", InBranch(Menus({"sales-debit-notes"}), "salesDebitNote")});
}

}  // namespace qorvan::documents
