/*
 * Serves the HTTP routes of purchase orders, invoices and returns: a handler takes its path id,
 * query or body from the request, builds a handler::Work, ensures its tables and leaves rules and
 * storage to the purchase modules. Edits check the status twice, on a plain load for an early
 * refusal and again under the document's lock inside the transaction, since the first reading may
 * be stale by then. Creates and draft edits normalise first, then write the header, then the
 * lines. Their reply is read back after the commit, and the lists queue their count upkeep once
 * the page is made.
 */
#include "purchases/handlers.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "db/text_search.hpp"
#include "handler/app.hpp"
#include "handler/document_writes.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/page_marks.hpp"
#include "handler/reference_checks.hpp"
#include "handler/work.hpp"
#include "handler/request_input.hpp"
#include "handler/search_fill.hpp"
#include "purchases/purchase_invoices.hpp"
#include "purchases/purchase_orders.hpp"
#include "purchases/purchase_posting.hpp"
#include "purchases/purchase_return_posting.hpp"
#include "purchases/purchase_returns.hpp"
#include "stock/inventory_movement.hpp"
#include "handler/states.hpp"

namespace qorvan::purchases {
namespace {

// The settle of a list's kept search counts a request asked for: the key it
// counted (searched, else the list's first), and on a fold of the list's
// search log every other key of the list too, as the log's touches fold into
// each of them.
void settleListSearchCountsLater(handler::Work& w, std::initializer_list<const handler::KeptSearchCount*> keys,
                                 const handler::KeptSearchCount* searched, bool fold,
                                 const std::optional<std::string>& toKeep, std::optional<int64_t> group) {
  // Falls back on the first key, so the list must not be empty and its order matters: callers put
  // the plain search count first.
  const handler::KeptSearchCount* asked = searched ? searched : *keys.begin();
  // Only the asked key is given toKeep and the group. With neither a fold nor something to keep,
  // nothing is queued at all.
  if (fold || toKeep) handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), *asked, toKeep, group);
  if (!fold) return;
  for (const handler::KeptSearchCount* k : keys) {
    // Compared by address: the asked key is already queued above and would be settled twice if
    // searched pointed at a copy.
    if (k != asked) handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), *k);
  }
}

using handler::fail;

// Every purchase route reads the tables an invoice refers to, so each
// ensures the whole purchase schema first.
void ensureSchema(handler::Work& w) { w.ensure(ensurePurchaseInvoiceSchema); }

// Dumps without indentation and leaves UTF-8 unescaped. Bytes that are not valid UTF-8 are
// replaced, as the library's default strict handler would throw and one bad string would cost the
// whole reply.
void reply(http::Ctx& c, int status, Json body) {
  c.json_text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
void replyItem(http::Ctx& c, int status, Json item) {
  reply(c, status, Json{{"status", "ok"}, {"item", std::move(item)}});
}

// The loader's result, a missing row answered 404 "notFound".
template <typename F>
Json loaded(F&& load) {
  try {
    return load();
  } catch (const core::Error& e) {
    // Only the no-rows error is translated. The bare throw passes another core::Error on
    // unchanged, and other exception types are not caught here.
    if (e.text() == handler::ErrNoRows) fail(ErrNotFound);
    throw;
  }
}

// What a write reads back once committed; a failed read does not turn the
// committed write into an error.
template <typename F>
std::optional<Json> readBack(std::string_view what, int64_t id, F&& load) {
  // Meant for after the commit. On nullopt the callers answer from what they already hold: a stub,
  // or the document loaded before the write.
  try {
    return load();
  } catch (const std::exception& e) {
    core::log_warn("{} {}: written, but not read back: {}", what, id, e.what());
    return std::nullopt;
  }
}

// The least a create can answer when its read-back failed: the id and number the insert returned,
// enough for the client to fetch the document later.
Json stub(int64_t id, const std::string& documentNo) { return Json{{"id", id}, {"documentNo", documentNo}}; }

// An absent parameter and an empty one both come out as "", so the filters cannot tell them apart.
std::string queryText(const http::Ctx& c, const char* key) { return c.req().query_param(key).value_or(""); }

// The fields that orders and invoices filter by in common, kept as raw text: nothing is parsed or
// checked at this point.
DocumentListFilter listFilter(const http::Ctx& c) {
  DocumentListFilter f;
  f.status = queryText(c, "status");
  f.vendorId = queryText(c, "vendorId");
  f.branchId = queryText(c, "branchId");
  f.warehouseId = queryText(c, "warehouseId");
  f.currencyId = queryText(c, "currencyId");
  f.dateFrom = queryText(c, "dateFrom");
  f.dateTo = queryText(c, "dateTo");
  return f;
}

// Trimmed so that a status of blanks counts as none given, in which case the updates keep the
// current one.
std::string trimmedStatus(const std::string& s) { return core::text::trimmed(s); }

}  // namespace

// --- purchase orders ---------------------------------------------------------

void ListPurchaseOrders(http::Ctx& c) {
  handler::Work w(c);
  ensureSchema(w);
  const PurchaseOrderListFilter f = listFilter(c);
  const http::ListQuery q = http::parseListQuery(c);
  w.ensure(ensurePurchaseOrderListIndexes);
  handler::searchIndexServes(w, q.Search, purchaseOrderSearchIndex(), "purchase order search index",
                             ensurePurchaseOrderSearchIndex);
  // Read once, before the snapshot opens, and handed to the list as a plain flag.
  const bool indexed = db::textSearchIndexReady(w.ctx(), w.db(), purchaseOrderSearchIndex());
  // This flag, the marks and searchDue are filled in by the list inside the transaction and acted
  // on only after it has ended, so the upkeep does not run within the read-only snapshot.
  bool due = false;
  handler::RunMarksAsk marks;
  PurchaseOrderSearchDue searchDue;
  // One snapshot for the kept counts and the page.
  std::string text = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    return listPurchaseOrders(w.ctx(), tx, q, f, &due, indexed, &marks, &searchDue);
  });
  handler::runMarksAskedLater(w.ctx(), w.app().background, w.db(), marks);
  // A new key is made once the writers older than it have ended, later.
  settleListSearchCountsLater(w,
                              {&purchaseOrderSearchKeptCount(), &purchaseOrderStatusSearchKeptCount(),
                               &purchaseOrderBranchStatusSearchKeptCount()},
                              searchDue.count, searchDue.fold, searchDue.toKeep, searchDue.branch);
  // One flag covers the three counts kept without a search, so they are settled together or not at
  // all.
  if (due) {
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), purchaseOrderKeptCount());
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), purchaseOrderVendorKeptCount());
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), purchaseOrderVendorStatusKeptCount());
  }
  // The list has already serialised its page, so the text is sent as it stands instead of going
  // through reply.
  c.json_text(200, std::move(text));
}

// Runs as a read and takes no db::NumberTurn, unlike the writes: the answer is a proposal, and the
// create that follows decides on its number from its own request.
void SuggestPurchaseOrderDocumentNo(http::Ctx& c) {
  handler::Work w(c);
  ensureSchema(w);
  const std::string no = w.read([&](db::Tx& tx) { return suggestPurchaseOrderDocumentNo(w.ctx(), db::Querier(tx)); });
  reply(c, 200, Json{{"status", "ok"}, {"documentNo", no}});
}

void GetPurchaseOrder(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  ensureSchema(w);
  replyItem(c, 200, loaded([&] { return loadPurchaseOrder(w.ctx(), w.db(), id); }));
}

void CreatePurchaseOrder(http::Ctx& c) {
  const auto req = handler::body<PurchaseOrderWriteRequest>(c);
  handler::Work w(c);
  ensureSchema(w);
  const int64_t user = w.user().ID;
  // The flag is true when the request leaves the number out, and blanks count as leaving it out: "
  // " trims to "" and asks for a generated number, while " A1 " does not.
  const db::Numbering numbering{"purchaseOrder", 0, core::text::trimmed(req.documentNo).empty()};
  const auto [id, number] = handler::writeNumbered(w, numbering, [&](db::Tx& tx) {
    // Normalised inside the transaction, so the checks and the insert work through the same tx.
    // The true marks a new order; the update passes false.
    const PurchaseOrderNorm n = normalizePurchaseOrderWrite(w.ctx(), tx, true, req);
    // The header goes first because the lines are saved under the id it returns.
    auto saved = insertPurchaseOrderHeader(w.ctx(), tx, user, n);
    // A failure while saving lines is answered as 400, the request's error. It still leaves the
    // lambda, so the header is not committed without its lines.
    handler::answeringFailuresWith(400, [&] { savePurchaseOrderLines(w.ctx(), tx, saved.first, n.lines, user, true); });
    return saved;
  });
  auto item = readBack("purchase order", id, [&] { return loadPurchaseOrder(w.ctx(), w.db(), id); });
  replyItem(c, 201, item ? std::move(*item) : stub(id, number));
}

void UpdatePurchaseOrder(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<PurchaseOrderWriteRequest>(c);
  handler::Work w(c);
  ensureSchema(w);
  // Serves three ends: a missing order gives 404, its status is the one the lock check compares
  // with, and it is the reply if the read-back fails.
  Json before = loaded([&] { return loadPurchaseOrder(w.ctx(), w.db(), id); });
  const std::string current = before.value("status", "Draft");
  std::string next = trimmedStatus(req.status);
  // A request without a status is a plain edit and keeps the present one. This must come before
  // the transition check, which would otherwise be given an empty target.
  if (next.empty()) next = current;
  // Also called when next equals current, so an edit that leaves the status alone has to pass it
  // too.
  checkPurchaseOrderTransition(current, next);
  const int64_t user = w.user().ID;
  // A draft's edit that blanks the number takes the next one, under the turn.
  const db::NumberTurn turn(w.ctx(), w.db(),
                            {"purchaseOrder", 0,
                             current == states::document::kDraft && core::text::trimmed(req.documentNo).empty()});
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // The status again under the order's lock, which a conversion into an
    // invoice and an invoice's post take too.
    if (handler::lockDocumentStatusTx(w.ctx(), tx, "purchaseOrder", id) != current) fail(ErrConcurrentModification);
    // Past Draft only the status is written. The header fields and lines in the request are
    // ignored, so a Confirmed order sent with changed lines keeps its old ones.
    if (current != states::document::kDraft) return setPurchaseOrderStatus(w.ctx(), tx, id, user, next, current);
    // A fresh copy for each run, since req is const and the lambda may run again. It carries the
    // resolved status, so normalising does not meet the blank one a client may have sent.
    PurchaseOrderWriteRequest edit = req;
    edit.status = next;
    const PurchaseOrderNorm n = normalizePurchaseOrderWrite(w.ctx(), tx, false, edit);
    updatePurchaseOrderHeader(w.ctx(), tx, id, user, n, current);
    handler::answeringFailuresWith(400, [&] { savePurchaseOrderLines(w.ctx(), tx, id, n.lines, user, false); });
  });
  auto item = readBack("purchase order", id, [&] { return loadPurchaseOrder(w.ctx(), w.db(), id); });
  replyItem(c, 200, item ? std::move(*item) : std::move(before));
}

void DeletePurchaseOrder(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  ensureSchema(w);
  const Json order = loaded([&] { return loadPurchaseOrder(w.ctx(), w.db(), id); });
  // Refuses early, before a transaction is opened. The default is "", not "Draft", so an order
  // without a status is treated as locked and is not deleted.
  if (order.value("status", "") != states::document::kDraft) fail(ErrDocumentLocked);
  // Given the same error code as the check above, so a client sees one answer whether the order
  // left Draft before or after the load.
  handler::deleteUnderDocumentLock(w, "purchaseOrder", id, ErrDocumentLocked,
                                   [&](db::Tx& tx) { deletePurchaseOrder(w.ctx(), tx, id, w.user().ID); });
  c.json(200, {{"status", "ok"}});
}

// --- purchase invoices -------------------------------------------------------

void ListPurchaseInvoices(http::Ctx& c) {
  handler::Work w(c);
  ensureSchema(w);
  PurchaseInvoiceListFilter f;
  // Assigns only the base part of the filter. The invoice's own field, source, is not in the
  // shared filter and is read separately below.
  static_cast<DocumentListFilter&>(f) = listFilter(c);
  f.source = queryText(c, "source");
  const http::ListQuery q = http::parseListQuery(c);
  w.ensure(ensurePurchaseInvoiceListIndexes);
  handler::searchIndexServes(w, q.Search, purchaseInvoiceSearchIndex(), "purchase invoice search index",
                             ensurePurchaseInvoiceSearchIndex);
  // Gathers what the list finds due while it reads. It is used only after the transaction, when
  // the background work is queued.
  PurchaseInvoiceListDue due;
  // One snapshot for the kept counts and the page: a read-committed sum of
  // the count rows can meet a fold's rows both before and after it commits.
  std::string text = w.write(db::TxOptions::snapshot_read_only(),
                             [&](db::Tx& tx) { return listPurchaseInvoices(w.ctx(), w.db(), tx, q, f, &due); });
  if (due.count) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), purchaseInvoiceKeptCount());
  handler::runMarksAskedLater(w.ctx(), w.app().background, w.db(), due.marks);
  // A new key is made once the writers older than it have ended, later.
  settleListSearchCountsLater(w,
                              {&purchaseInvoiceSearchKeptCount(), &purchaseInvoiceStatusSearchKeptCount(),
                               &purchaseInvoiceBranchStatusSearchKeptCount()},
                              due.searchCount, due.search, due.searchToKeep, due.searchBranch);
  c.json_text(200, std::move(text));
}

void SuggestPurchaseInvoiceDocumentNo(http::Ctx& c) {
  handler::Work w(c);
  ensureSchema(w);
  const std::string no = w.read([&](db::Tx& tx) { return suggestPurchaseInvoiceDocumentNo(w.ctx(), db::Querier(tx)); });
  reply(c, 200, Json{{"status", "ok"}, {"documentNo", no}});
}

void SuggestPurchaseInvoiceLotNo(http::Ctx& c) {
  handler::Work w(c);
  ensureSchema(w);
  // The lot number suggestion wants the list's indexes in place as well, which the document number
  // suggestion does without.
  w.ensure(ensurePurchaseInvoiceListIndexes);
  const std::string no = w.read([&](db::Tx& tx) { return suggestPurchaseInvoiceLotNo(w.ctx(), db::Querier(tx)); });
  reply(c, 200, Json{{"status", "ok"}, {"lotNo", no}});
}

void GetPurchaseInvoice(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  ensureSchema(w);
  replyItem(c, 200, loaded([&] { return loadPurchaseInvoice(w.ctx(), w.db(), id); }));
}

namespace {

// A new draft from a normalised request: the numbered insert and the lines.
std::pair<int64_t, std::string> insertDraft(handler::Work& w, const PurchaseInvoiceWriteRequest& req) {
  const int64_t user = w.user().ID;
  const db::Numbering numbering{"purchaseInvoice", 0, core::text::trimmed(req.documentNo).empty()};
  return handler::writeNumbered(w, numbering, [&](db::Tx& tx) {
    // No invoice exists yet, hence true and the id 0; the update passes false and the invoice's
    // own id to the same function.
    const PurchaseInvoiceNorm n = normalizePurchaseInvoiceWrite(w.ctx(), tx, true, 0, req);
    // Returns the new id and its number. The lines need the id, and the reply falls back on both
    // if the read-back fails.
    auto saved = insertPurchaseInvoice(w.ctx(), tx, user, n);
    handler::answeringFailuresWith(400,
                                   [&] { savePurchaseInvoiceLines(w.ctx(), tx, saved.first, n.lines, user, true); });
    return saved;
  });
}

// Shared by the plain create and the conversion from an order, so both answer a new draft with 201
// and the same body.
void replyNewDraft(http::Ctx& c, handler::Work& w, const std::pair<int64_t, std::string>& saved) {
  auto item =
      readBack("purchase invoice", saved.first, [&] { return loadPurchaseInvoice(w.ctx(), w.db(), saved.first); });
  replyItem(c, 201, item ? std::move(*item) : stub(saved.first, saved.second));
}

}  // namespace

void CreatePurchaseInvoice(http::Ctx& c) {
  const auto req = handler::body<PurchaseInvoiceWriteRequest>(c);
  handler::Work w(c, handler::Timeout::Document);
  ensureSchema(w);
  replyNewDraft(c, w, insertDraft(w, req));
}

void UpdatePurchaseInvoice(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<PurchaseInvoiceWriteRequest>(c);
  handler::Work w(c, handler::Timeout::Document);
  ensureSchema(w);
  Json before = loaded([&] { return loadPurchaseInvoice(w.ctx(), w.db(), id); });
  const std::string current = before.value("status", "Draft");
  std::string next = trimmedStatus(req.status);
  if (next.empty()) next = current;
  // The change is judged before the lock on purpose of a clearer error. Draft to Posted gives
  // usePostEndpoint; Posted to Draft gives ErrInvalidStatusTransition; Posted with a blank or
  // equal status skips this block and meets ErrDocumentLocked below.
  if (next != current) {
    if (current == states::document::kDraft && next == states::document::kPosted) fail("usePostEndpoint");
    if (!(current == states::document::kDraft && next == "Cancelled")) fail(ErrInvalidStatusTransition);
  }
  // From here on current is Draft, and next is either Draft or Cancelled.
  if (current != states::document::kDraft) fail(ErrDocumentLocked);
  const int64_t user = w.user().ID;
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // Under the lock a post takes: one posted meanwhile is not edited.
    if (handler::lockDocumentStatusTx(w.ctx(), tx, "purchaseInvoice", id) != states::document::kDraft)
      fail(ErrDocumentLocked);
    // A cancel drops the rest of the request: the header and lines sent along with it are not
    // saved.
    if (next == "Cancelled") return cancelPurchaseInvoiceDraft(w.ctx(), tx, id, user);
    PurchaseInvoiceWriteRequest edit = req;
    // With Cancelled handled above, this is Draft in each remaining case; it also fills in a
    // status the client left blank.
    edit.status = current;
    const PurchaseInvoiceNorm n = normalizePurchaseInvoiceWrite(w.ctx(), tx, false, id, edit);
    updatePurchaseInvoiceHeader(w.ctx(), tx, id, user, n);
    handler::answeringFailuresWith(400, [&] { savePurchaseInvoiceLines(w.ctx(), tx, id, n.lines, user, false); });
  });
  auto item = readBack("purchase invoice", id, [&] { return loadPurchaseInvoice(w.ctx(), w.db(), id); });
  replyItem(c, 200, item ? std::move(*item) : std::move(before));
}

void DeletePurchaseInvoice(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  ensureSchema(w);
  const Json inv = loaded([&] { return loadPurchaseInvoice(w.ctx(), w.db(), id); });
  if (inv.value("status", "") != states::document::kDraft) fail(ErrDocumentLocked);
  handler::deleteUnderDocumentLock(w, "purchaseInvoice", id, ErrDocumentLocked,
                                   [&](db::Tx& tx) { deletePurchaseInvoice(w.ctx(), tx, id, w.user().ID); });
  c.json(200, {{"status", "ok"}});
}

namespace {

// The document after a status change; when it cannot be read back, the one
// loaded before with its new status.
template <typename Load>
void replyChanged(http::Ctx& c, std::string_view what, int64_t id, Json before, const char* status, Load&& load) {
  // A null result means the change is committed but could not be loaded again, so the answer is
  // still 200.
  auto item = readBack(what, id, load);
  // Only the status is patched. The other fields stay as loaded before the change, so whatever
  // else the change wrote does not show in this reply.
  if (!item) before["status"] = status;
  replyItem(c, 200, item ? std::move(*item) : std::move(before));
}
// The invoice form, used by post and cancel. Returns call the template above with their own
// loader.
void replyChanged(http::Ctx& c, handler::Work& w, int64_t id, Json before, const char* status) {
  replyChanged(c, "purchase invoice", id, std::move(before), status,
               [&] { return loadPurchaseInvoice(w.ctx(), w.db(), id); });
}

}  // namespace

void PostPurchaseInvoice(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c, handler::Timeout::Posting);
  ensureSchema(w);
  // Ensured up front, on top of the invoice tables, so that the schema work is done before the
  // posting transaction begins.
  w.ensure(stock::ensureInventoryMovementSchema);
  Json before = loaded([&] { return loadPurchaseInvoice(w.ctx(), w.db(), id); });
  const std::string status = before.value("status", "Draft");
  // Makes a repeated post harmless to the client: an invoice already Posted is answered 200 as it
  // stands, and nothing is posted again.
  if (status == states::document::kPosted) return replyItem(c, 200, std::move(before));
  // Posted has been answered above, so this catches the others, such as a Cancelled invoice.
  if (status != states::document::kDraft) fail(ErrInvalidStatus);
  // A non-const Json adds a null for a missing key, and a null counts as empty, so an invoice with
  // no lines entry is refused just like one with an empty array.
  if (before["lines"].empty()) fail("linesRequired");
  const int64_t user = w.user().ID;
  // The lambda may run more than once, so keep effects that a rollback cannot undo out of it.
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) { postPurchaseInvoiceTx(w.ctx(), tx, user, id); });
  replyChanged(c, w, id, std::move(before), "Posted");
}

void CancelPurchaseInvoice(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  ensureSchema(w);
  Json before = loaded([&] { return loadPurchaseInvoice(w.ctx(), w.db(), id); });
  const std::string status = before.value("status", "Draft");
  // Comes before the Draft check, which would otherwise answer a repeated cancel with
  // ErrDocumentLocked.
  if (status == "Cancelled") return replyItem(c, 200, std::move(before));
  if (status != states::document::kDraft) fail(ErrDocumentLocked);
  w.write([&](db::Tx& tx) { cancelPurchaseInvoiceDraft(w.ctx(), tx, id, w.user().ID); });
  replyChanged(c, w, id, std::move(before), "Cancelled");
}

void CreatePurchaseInvoiceFromPurchaseOrder(http::Ctx& c) {
  const int64_t orderID = handler::pathID(c, "purchaseOrderId");
  handler::Work w(c, handler::Timeout::Document);
  ensureSchema(w);
  const int64_t user = w.user().ID;
  // Holds one of two outcomes: reused is set and saved is empty, or reused is nullopt and saved
  // names the new invoice.
  struct Made {
    std::optional<int64_t> reused;
    std::pair<int64_t, std::string> saved;
  };
  // Taken before the transaction and thus before the order's lock, and in scope until the reply is
  // made. It is taken even when a draft turns out to be reusable, as that is not known yet.
  const db::NumberTurn turn(w.ctx(), w.db(), {"purchaseInvoice"});
  const Made made = handler::writeRerunOnConflict(w, [&](db::Tx& tx) -> Made {
    // A first look without the order's lock, so that a repeated conversion need not wait for it.
    if (auto draft = reusableDraftOf(w.ctx(), tx, orderID)) return {draft, {}};
    // The order's lock, which an edit of it takes too: the invoice holds
    // the order as it stands under it, and a second conversion waits for
    // the first and reuses its draft.
    handler::lockDocumentStatusTx(w.ctx(), tx, "purchaseOrder", orderID);
    // Looked up again because another conversion may have made its draft between the first look
    // and the lock. Without this, two requests for one order could each insert an invoice.
    if (auto draft = reusableDraftOf(w.ctx(), tx, orderID)) return {draft, {}};
    PurchaseOrderAmounts amounts;
    // Read through tx, after the lock, so that the status check and the copied lines come from the
    // same state of the order. The amounts are filled in along with it for the builder below.
    const Json order = loadPurchaseOrder(w.ctx(), db::Querier(tx), orderID, &amounts);
    if (order.value("status", "") != "Confirmed") fail("purchaseOrderNotConfirmed");
    const PurchaseInvoiceWriteRequest req = buildPurchaseInvoiceFromPurchaseOrder(order, amounts);
    const PurchaseInvoiceNorm n = normalizePurchaseInvoiceWrite(w.ctx(), tx, true, 0, req);
    // From here the steps match insertDraft, but run in this transaction, because the insert has
    // to happen while the order is still locked.
    auto saved = insertPurchaseInvoice(w.ctx(), tx, user, n);
    handler::answeringFailuresWith(400,
                                   [&] { savePurchaseInvoiceLines(w.ctx(), tx, saved.first, n.lines, user, true); });
    return {std::nullopt, saved};
  });
  if (made.reused) {
    // Loaded without readBack: this request wrote nothing, so a failed load can be reported as an
    // ordinary error.
    Json item = loadPurchaseInvoice(w.ctx(), w.db(), *made.reused);
    // Told apart from a new draft by the status 200 instead of 201 and by the reused flag.
    return reply(c, 200, Json{{"status", "ok"}, {"item", std::move(item)}, {"reused", true}});
  }
  replyNewDraft(c, w, made.saved);
}

// --- purchase returns --------------------------------------------------------

namespace {

void ensureReturnSchema(handler::Work& w) { w.ensure(ensurePurchaseReturnSchema); }

// Gives the return handlers the same 404 for a missing row. Their read-backs call
// loadPurchaseReturn directly, since there a failure must not become an error reply.
Json loadReturn(handler::Work& w, int64_t id) {
  return loaded([&] { return loadPurchaseReturn(w.ctx(), w.db(), id); });
}

}  // namespace

void ListPurchaseReturns(http::Ctx& c) {
  handler::Work w(c);
  ensureReturnSchema(w);
  // Returns filter by vendor and source invoice but not by branch, warehouse or currency, so the
  // fields are read here and not through listFilter.
  PurchaseReturnListFilter f;
  f.status = queryText(c, "status");
  f.vendorId = queryText(c, "vendorId");
  f.purchaseInvoiceId = queryText(c, "purchaseInvoiceId");
  f.dateFrom = queryText(c, "dateFrom");
  f.dateTo = queryText(c, "dateTo");
  const http::ListQuery q = http::parseListQuery(c);
  w.ensure(ensurePurchaseReturnListIndexes);
  handler::searchIndexServes(w, q.Search, purchaseReturnSearchIndex(), "purchase return search index",
                             ensurePurchaseReturnSearchIndex);
  PurchaseReturnListDue due;
  // One snapshot for the kept counts and the page.
  std::string text = w.write(db::TxOptions::snapshot_read_only(),
                             [&](db::Tx& tx) { return listPurchaseReturns(w.ctx(), w.db(), tx, q, f, &due); });
  if (due.count) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), purchaseReturnKeptCount());
  handler::runMarksAskedLater(w.ctx(), w.app().background, w.db(), due.marks);
  // Returns keep two search counts where orders and invoices keep three; the plain one is again
  // first, as the fallback.
  settleListSearchCountsLater(w, {&purchaseReturnSearchKeptCount(), &purchaseReturnStatusSearchKeptCount()},
                              due.searchCount, due.search, due.searchToKeep, due.searchGroup);
  c.json_text(200, std::move(text));
}

void SuggestPurchaseReturnDocumentNo(http::Ctx& c) {
  handler::Work w(c);
  ensureReturnSchema(w);
  const std::string no = w.read([&](db::Tx& tx) { return suggestPurchaseReturnDocumentNo(w.ctx(), db::Querier(tx)); });
  reply(c, 200, Json{{"status", "ok"}, {"documentNo", no}});
}

// Takes the id of an invoice, not of a return. It only reads, so asking for a preview creates no
// return.
void GetPurchaseReturnSourcePreview(http::Ctx& c) {
  const int64_t invoiceID = handler::pathID(c, "purchaseInvoiceId");
  handler::Work w(c);
  ensureReturnSchema(w);
  replyItem(c, 200,
            w.read([&](db::Tx& tx) { return purchaseReturnSourcePreview(w.ctx(), db::Querier(tx), invoiceID); }));
}

void GetPurchaseReturn(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  ensureReturnSchema(w);
  replyItem(c, 200, loadReturn(w, id));
}

void CreatePurchaseReturn(http::Ctx& c) {
  const auto req = handler::body<PurchaseReturnWriteRequest>(c);
  handler::Work w(c, handler::Timeout::Document);
  ensureReturnSchema(w);
  const int64_t user = w.user().ID;
  const db::Numbering numbering{"purchaseReturn", 0, core::text::trimmed(req.documentNo).empty()};
  const auto [id, number] = handler::writeNumbered(w, numbering, [&](db::Tx& tx) {
    // Normalising is wrapped as well, so a failure in it is answered as 400 like one in the lines.
    // Orders and invoices wrap only the lines.
    const PurchaseReturnNorm n =
        handler::answeringFailuresWith(400, [&] { return normalizePurchaseReturnWrite(w.ctx(), tx, true, 0, req); });
    auto saved = insertPurchaseReturn(w.ctx(), tx, user, n);
    handler::answeringFailuresWith(400, [&] { savePurchaseReturnLines(w.ctx(), tx, saved.first, n.lines, user, true); });
    return saved;
  });
  auto item = readBack("purchase return", id, [&] { return loadPurchaseReturn(w.ctx(), w.db(), id); });
  replyItem(c, 201, item ? std::move(*item) : stub(id, number));
}

void UpdatePurchaseReturn(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<PurchaseReturnWriteRequest>(c);
  handler::Work w(c, handler::Timeout::Document);
  ensureReturnSchema(w);
  Json before = loadReturn(w, id);
  // Saves a transaction for a return that is plainly locked. The check that decides is the one
  // under the lock.
  if (before.value("status", "") != states::document::kDraft) fail(ErrDocumentLocked);
  const int64_t user = w.user().ID;
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // Under the lock a post takes: one posted meanwhile is not edited.
    if (handler::lockDocumentStatusTx(w.ctx(), tx, "purchaseReturn", id) != states::document::kDraft)
      fail(ErrDocumentLocked);
    PurchaseReturnNorm n =
        handler::answeringFailuresWith(400, [&] { return normalizePurchaseReturnWrite(w.ctx(), tx, false, id, req); });
    // Overrides whatever status the request carried, so this route cannot post or cancel a return;
    // those changes go through their own handlers.
    n.status = states::document::kDraft;
    updatePurchaseReturnHeader(w.ctx(), tx, id, user, n);
    handler::answeringFailuresWith(400, [&] { savePurchaseReturnLines(w.ctx(), tx, id, n.lines, user, false); });
  });
  auto item = readBack("purchase return", id, [&] { return loadPurchaseReturn(w.ctx(), w.db(), id); });
  replyItem(c, 200, item ? std::move(*item) : std::move(before));
}

void DeletePurchaseReturn(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  ensureReturnSchema(w);
  // A missing return ends in 404 inside loadReturn, so ErrDocumentLocked is kept for one that
  // exists but is no longer Draft.
  if (loadReturn(w, id).value("status", "") != states::document::kDraft) fail(ErrDocumentLocked);
  handler::deleteUnderDocumentLock(w, "purchaseReturn", id, ErrDocumentLocked,
                                   [&](db::Tx& tx) { deletePurchaseReturn(w.ctx(), tx, id, w.user().ID); });
  c.json(200, {{"status", "ok"}});
}

void PostPurchaseReturn(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c, handler::Timeout::Posting);
  ensureReturnSchema(w);
  w.ensure(stock::ensureInventoryMovementSchema);
  Json before = loadReturn(w, id);
  const std::string status = before.value("status", "Draft");
  // The order of these checks gives each state its answer: Posted returns 200 unchanged, a status
  // other than Draft gives ErrInvalidStatus, and a Draft without lines gives linesRequired.
  if (status == states::document::kPosted) return replyItem(c, 200, std::move(before));
  if (status != states::document::kDraft) fail(ErrInvalidStatus);
  if (before["lines"].empty()) fail("linesRequired");
  const int64_t user = w.user().ID;
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) { postPurchaseReturnTx(w.ctx(), tx, user, id); });
  // If the read-back fails, the reply is the return loaded above with its status set to Posted.
  replyChanged(c, "purchase return", id, std::move(before), "Posted",
               [&] { return loadPurchaseReturn(w.ctx(), w.db(), id); });
}

void CancelPurchaseReturn(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  ensureReturnSchema(w);
  Json before = loadReturn(w, id);
  const std::string status = before.value("status", "Draft");
  // A second cancel succeeds with the document as it is, while a Posted return falls through to
  // ErrDocumentLocked.
  if (status == "Cancelled") return replyItem(c, 200, std::move(before));
  if (status != states::document::kDraft) fail(ErrDocumentLocked);
  w.write([&](db::Tx& tx) { cancelPurchaseReturnDraft(w.ctx(), tx, id, w.user().ID); });
  replyChanged(c, "purchase return", id, std::move(before), "Cancelled",
               [&] { return loadPurchaseReturn(w.ctx(), w.db(), id); });
}

}  // namespace qorvan::purchases
