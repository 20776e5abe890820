/*
 * Turns a Draft return or debit note into a Posted one inside the caller's transaction. Both kinds
 * share the path of lockAndReload, the journal entry, markPosted and the e-invoice stage; a return
 * also has its quantities checked and its stock booked before the entry. Each step works on the
 * row loaded under the locks, never on one the caller read earlier. The e-invoice hooks live in
 * the application's hook store and are looked up at each call, so the post itself knows no
 * provider.
 */
#include "sales/return_post.hpp"

#include <fmt/format.h>

#include <mutex>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/names.hpp"
#include "handler/app.hpp"
#include "handler/request_input.hpp"
#include "sales/credit_doc_write.hpp"
#include "sales/credit_journal.hpp"
#include "sales/invoice_post.hpp"
#include "sales/invoice_store.hpp"
#include "sales/return_qty.hpp"
#include "stock/line_consumption.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/till/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::sales {
namespace {

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }
db::Value positiveOrNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }

// The quantity, stock and journal steps refuse the post: their database
// failures too answer 400 with their text; the status update and the
// e-invoice stage fail as the server's.
template <typename F>
void refusedAs400(F&& fn) {
  handler::answeringFailuresWith(400, std::forward<F>(fn));
}

// The document as the transaction holds it under its locks.
CreditDocRow lockAndReload(const core::Context& ctx, db::Tx& tx, const CreditDocKind& k, int64_t id) {
  const std::string table = db::quote_ident(std::string(k.table));
  const std::string idCol = db::quote_ident(k.col("Id"));
  // This first read takes no lock and serves only to learn the original invoice, whose row has to
  // be locked before the document's. Keeping that order in each post lets two posts on one invoice
  // wait for each other instead of deadlocking. Status and lines come from the load after both
  // locks.
  auto head = tx.query_row(ctx,
                           fmt::format("SELECT {} FROM {} WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                                       db::quote_ident(k.col("OriginalSalesInvoiceId")), table, idCol,
                                       db::quote_ident(k.col("IsDeleted"))),
                           {id});
  if (!head) fail(codes::kNotFound);
  // A document without an original invoice has no invoice row to lock and queues on its own row
  // alone.
  if (const int64_t invoice = head->opt_int64(0).value_or(0); invoice > 0) {
    tx.query_row(ctx, "SELECT \"salesInvoiceId\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? WITH LOCK",
                 {invoice});
  }
  tx.query_row(ctx, fmt::format("SELECT {0} FROM {1} WHERE {0} = ? WITH LOCK", idCol, table), {id});
  CreditDocRow doc = loadCreditDocTx(ctx, tx, k, id);
  if (doc.status != states::document::kDraft) fail(codes::kInvalidStatus);
  if (doc.lines.empty()) fail(codes::kLinesRequired);
  return doc;
}

// Besides the approval, the post overwrites the document's own user and date with the poster and
// the current time. The WHERE clause asks for Draft once more, so a row that changed or was
// deleted is not posted.
void markPosted(const core::Context& ctx, db::Tx& tx, const CreditDocKind& k, CreditDocRow& doc, int64_t userID) {
  auto c = [&](std::string_view s) { return db::quote_ident(k.col(s)); };
  const int64_t changed =
      tx.exec(ctx,
              fmt::format("UPDATE {} SET {} = 'Posted', {} = ?, {} = CURRENT_TIMESTAMP, {} = ?, {} = CURRENT_TIMESTAMP "
                          "WHERE {} = ? AND {} = 'Draft' AND {} IS DISTINCT FROM TRUE",
                          db::quote_ident(std::string(k.table)), c("Status"), c("ApprovedByUserId"), c("ApprovedAt"),
                          c("UserId"), c("DateTime"), c("Id"), c("Status"), c("IsDeleted")),
              {positiveOrNull(userID), positiveOrNull(userID), doc.id});
  if (changed != 1) fail(codes::kConcurrentModification);
  // Keeps the copy in memory in step, so the e-invoice stage and the caller see Posted.
  doc.status = states::document::kPosted;
}

// The e-invoice hooks of the application the work runs for.
struct EInvoiceHooks {
  SalesReturnEInvoiceStage returnStage;
  SalesReturnEInvoiceSubmit returnSubmit;
  SalesDebitNoteEInvoiceStage debitNoteStage;
  SalesDebitNoteEInvoiceSubmit debitNoteSubmit;
};

// Gives an empty function when the context has no application, no hooks were stored or this one
// was not plugged. Callers test it first, since calling an empty std::function throws. The hook is
// returned by value, so the call runs on its own copy.
template <typename F>
F hook(const core::Context& ctx, F EInvoiceHooks::*member) {
  const handler::App* app = handler::appOf(ctx);
  if (!app) return {};
  auto h = app->hooks.get<EInvoiceHooks>();
  return h ? (*h).*member : F{};
}
// Sets one member of the stored set and leaves the others, so the hooks can be plugged in any
// order.
template <typename F>
void plug(handler::App& app, F EInvoiceHooks::*member, F fn) {
  app.hooks.update<EInvoiceHooks>([&](EInvoiceHooks& h) { h.*member = std::move(fn); });
}

}  // namespace

void setSalesReturnEInvoiceStage(handler::App& app, SalesReturnEInvoiceStage stage) {
  plug(app, &EInvoiceHooks::returnStage, std::move(stage));
}
void setSalesReturnEInvoiceSubmit(handler::App& app, SalesReturnEInvoiceSubmit submit) {
  plug(app, &EInvoiceHooks::returnSubmit, std::move(submit));
}
void setSalesDebitNoteEInvoiceStage(handler::App& app, SalesDebitNoteEInvoiceStage stage) {
  plug(app, &EInvoiceHooks::debitNoteStage, std::move(stage));
}
void setSalesDebitNoteEInvoiceSubmit(handler::App& app, SalesDebitNoteEInvoiceSubmit submit) {
  plug(app, &EInvoiceHooks::debitNoteSubmit, std::move(submit));
}

// Runs within the posting transaction: an exception from the stage reaches the caller and fails
// the whole post.
void applySalesReturnEInvoiceOnPost(const core::Context& ctx, db::Tx& tx, const SalesReturnRow& doc) {
  if (auto stage = hook(ctx, &EInvoiceHooks::returnStage)) stage(ctx, tx, doc);
}
void applySalesDebitNoteEInvoiceOnPost(const core::Context& ctx, db::Tx& tx, const SalesDebitNoteRow& doc) {
  if (auto stage = hook(ctx, &EInvoiceHooks::debitNoteStage)) stage(ctx, tx, doc);
}
void remoteSubmitSalesReturnEInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                     int64_t returnID) {
  if (auto submit = hook(ctx, &EInvoiceHooks::returnSubmit)) submit(ctx, db, returnID);
}
void remoteSubmitSalesDebitNoteEInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                        int64_t debitNoteID) {
  if (auto submit = hook(ctx, &EInvoiceHooks::debitNoteSubmit)) submit(ctx, db, debitNoteID);
}

// The warehouse is asked for only once a line names an item, so a return made of text lines alone,
// such as the one from postAmountReturnTx, posts without a warehouse and moves no stock.
void applySalesReturnInventory(const core::Context& ctx, db::Tx& tx, int64_t userID, const SalesReturnRow& doc) {
  stock::ensureItemWarehouseQuantityDecimalTx(ctx, tx);
  stock::ensureItemInventoryConsumptionPolicyTx(ctx, tx);
  const bool hasMovement = inventoryMovementTableExistsTx(ctx, tx);
  const stock::MovementMeta meta{.SourceType = std::string(salesReturnKind().table),
                                 .SourceID = doc.id,
                                 .Notes = "SR " + doc.documentNo,
                                 .UserID = userID};
  // Lines are gathered here and applied together after the loop; a line refused on the way throws
  // before apply is reached.
  stock::LineConsumptions consumed(tx, hasMovement);
  for (const auto& l : doc.lines) {
    const int64_t item = l.itemId.value_or(0);
    if (item <= 0) continue;
    const int64_t warehouse = doc.warehouseId.value_or(0);
    if (warehouse <= 0) fail(codes::kWarehouseRequired);
    // The check is on the quantity after conversion to the base unit, the one that is booked, not
    // on the quantity as entered.
    const core::Decimal base = salesReturnLineQtyBase(l.qty, l.conversionRate);
    if (base.micros() <= 0) fail(codes::kInvalidQty);
    consumed.add(ctx, item, warehouse, base, "", "In", meta);
  }
  consumed.apply(ctx);
}

// The quantity check comes before stock and journal are written, and the status changes only after
// both succeeded. The stage runs last, so it sees a posted document.
SalesReturnRow postSalesReturnTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID) {
  SalesReturnRow doc = lockAndReload(ctx, tx, salesReturnKind(), id);
  refusedAs400([&] {
    validateSalesReturnAgainstOriginal(ctx, tx, doc);
    applySalesReturnInventory(ctx, tx, userID, doc);
    applySalesReturnAccounting(ctx, tx, userID, doc);
  });
  markPosted(ctx, tx, salesReturnKind(), doc, userID);
  applySalesReturnEInvoiceOnPost(ctx, tx, doc);
  return doc;
}

// A debit note moves no goods here: it has neither quantity check nor stock step, only the entry.
SalesDebitNoteRow postSalesDebitNoteTx(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID) {
  SalesDebitNoteRow doc = lockAndReload(ctx, tx, salesDebitNoteKind(), id);
  refusedAs400([&] { applySalesDebitNoteAccounting(ctx, tx, userID, doc); });
  markPosted(ctx, tx, salesDebitNoteKind(), doc, userID);
  applySalesDebitNoteEInvoiceOnPost(ctx, tx, doc);
  return doc;
}

// The return is written as an ordinary document and then posted by the same path as the others,
// which loads it again by id in the same transaction. The remote submission is not started here.
int64_t postAmountReturnTx(const core::Context& ctx, db::Tx& tx, const AmountReturn& r) {
  CreditDocWriteRequest req;
  req.originalSalesInvoiceId = r.invoiceID;
  req.customerId = r.customerID;
  // A branch id of 0 or below stays unset in the request instead of being passed on as a number.
  if (r.branchID > 0) req.branchId = r.branchID;
  req.notes = r.text;
  // The amount is carried as quantity 1 at that unit price, so 250 becomes 1 x 250. No item is
  // set, which is what makes the stock step skip the line.
  req.lines.push_back({.itemTxt = r.text, .qty = core::Decimal::from_int(1), .unitPrice = r.amount, .reason = r.text});
  const CreditDocNorm n = normalizeCreditDocWrite(ctx, tx, salesReturnKind(), req);
  const int64_t id = insertCreditDoc(ctx, tx, salesReturnKind(), n, r.userID);
  postSalesReturnTx(ctx, tx, id, r.userID);
  return id;
}

}  // namespace qorvan::sales
