/*
 * Answers the HTTP routes of sales returns and debit notes through one set of handlers, each given
 * a CreditDocKind that names the table and its rules; the public functions at the end bind a kind,
 * and for posting also a transaction function and a remote submit. Create, update, cancel and post
 * write first and then read the document back for the reply. Status tests made before a write give
 * an early answer; for update, cancel and delete the test inside the write decides, as another
 * request may change the document in between.
 */
#include "sales/credit_doc_http.hpp"

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/app.hpp"
#include "handler/branch_scope.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/document_writes.hpp"
#include "handler/work.hpp"
#include "handler/request_input.hpp"
#include "org/branches.hpp"
#include "purchases/purchase_invoices.hpp"
#include "sales/credit_doc_write.hpp"
#include "sales/credit_docs.hpp"
#include "sales/remote_submit.hpp"
#include "handler/search_fill.hpp"
#include "sales/return_post.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "sales/draft_delete/codes.hpp"
#include "handler/codes.hpp"
#include "sales/till/codes.hpp"
#include "stock/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::sales {
namespace {

using Json = nlohmann::ordered_json;

// Text that is not valid UTF-8 is sent with replacement characters; the default handler of dump
// would throw and lose the whole reply.
void replyJSON(http::Ctx& c, int status, const Json& j) {
  c.json_text(status, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
void replyItem(http::Ctx& c, int status, const Json& item) {
  replyJSON(c, status, Json{{"status", "ok"}, {"item", item}});
}

// Text that is no whole number, zero and negative numbers are refused alike, so the handlers work
// with ids of 1 or more.
int64_t docID(const http::Ctx& c, std::string_view name = "id") {
  auto id = core::text::parse_int64(c.param(name));
  if (!id || *id < 1) throw core::Error::coded(codes::kInvalidId);
  return *id;
}

void ensureSchema(handler::Work& w, const CreditDocKind& k) {
  w.ensure(
      [&k](const core::Context& ctx, const std::shared_ptr<db::Database>& db) { ensureCreditDocSchema(ctx, db, k); });
}

// A failure of the normalisation answers 400 with its own text.
template <typename F>
decltype(auto) asBadRequest(F&& fn) {
  return handler::answeringFailuresWith(400, std::forward<F>(fn));
}

// The document read back after a write; fallback when that read fails.
CreditDocRow readBack(handler::Work& w, const CreditDocKind& k, int64_t id, CreditDocRow fallback) {
  // The write has already been committed here, so a failed read must not look like a failed write:
  // a client that tried again could create a second document. When the request's own context has
  // ended, the error is passed on instead.
  try {
    return loadCreditDoc(w.ctx(), w.db(), k, id);
  } catch (const std::exception& e) {
    if (!w.ctx().err().empty()) throw;
    core::log_warn("{} {}: written, but not read back: {}", k.table, id, e.what());
    return fallback;
  }
}

// The page and its total are read in the transaction; what they find due for the kept counts is
// noted in countDue and searchDue and handed to the background work once that transaction is over,
// so the reader does not wait for it.
void list(http::Ctx& c, const CreditDocKind& k) {
  handler::Work w(c);
  w.ensure([&k](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    ensureCreditDocListIndexes(ctx, db, k);
  });
  const http::ListQuery q = http::parseListQuery(c.req());
  const std::string status = c.req().query_param("status").value_or("");
  const auto branch = handler::listBranchFilter(c);
  bool countDue = false;
  // The server's own database fills the text index when it starts.
  const bool indexed =
      handler::searchIndexServes(w, q.Search, creditDocSearchIndex(k), std::string(k.table) + " search index",
                                 k.hasConversionRate ? ensureSalesReturnSearchIndex : ensureSalesDebitNoteSearchIndex);
  // One snapshot for the kept count and the page.
  CreditDocSearchDue searchDue;
  std::string reply = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    return listCreditDocs(w.ctx(), tx, k, q, status, branch, &countDue, indexed, &searchDue);
  });
  if (countDue) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), creditDocKeptCount(k));
  if (searchDue.fold || searchDue.toKeep)
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), creditDocSearchKeptCount(k),
                                        searchDue.toKeep, searchDue.branch);
  c.json_text(200, std::move(reply));
}

// The number is a proposal and is not reserved: a create with a blank number looks for the next
// one again in its own transaction. The reply gives the same text under both keys.
void suggest(http::Ctx& c, const CreditDocKind& k) {
  handler::Work w(c);
  ensureSchema(w, k);
  const std::string code = w.read([&](db::Tx& tx) { return suggestCreditDocCodeTx(w.ctx(), tx, k); });
  replyJSON(c, 200, Json{{"status", "ok"}, {"code", code}, {"documentNo", code}});
}

void get(http::Ctx& c, const CreditDocKind& k) {
  const int64_t id = docID(c);
  handler::Work w(c);
  ensureSchema(w, k);
  replyItem(c, 200, loadCreditDoc(w.ctx(), w.db(), k, id).toJSON());
}

// Returns and debit notes name an unreadable body "invalidBody".
CreditDocWriteRequest readBody(const http::Ctx& c) {
  // Two failures end in the same refusal: text that is not JSON, and JSON whose shape or values
  // fromJSON does not accept.
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  std::optional<CreditDocWriteRequest> v;
  if (j) v = CreditDocWriteRequest::fromJSON(*j);
  if (!v) throw core::Error::refusal(codes::kInvalidBody);
  return std::move(*v);
}

// The body is read before any database work, and the normalisation runs before the write
// transaction opens, so a request refused there has written nothing.
void create(http::Ctx& c, const CreditDocKind& k) {
  const auto req = readBody(c);
  handler::Work w(c, handler::Timeout::Document);
  ensureSchema(w, k);
  const CreditDocNorm n = asBadRequest([&] { return normalizeCreditDocWrite(w.ctx(), w.db(), k, req); });
  const int64_t user = w.user().ID;
  CreditDocRow fallback;
  fallback.hasConversionRate = k.hasConversionRate;
  // Declared ahead of the write, so the turn is still held when the transaction ends. Its last
  // value is true for a blank number, the case where insertCreditDoc picks one.
  const db::NumberTurn turn(w.ctx(), w.db(), {k.table, 0, n.documentNo.empty()});
  w.write([&](db::Tx& tx) {
    fallback.id = insertCreditDoc(w.ctx(), tx, k, n, user);
    fallback.documentNo = n.documentNo;
  });
  replyItem(c, 201, readBack(w, k, fallback.id, fallback).toJSON());
}

// The draft test here answers the plain case with documentLocked. A document that leaves Draft
// after it is caught by updateCreditDoc, whose WHERE asks for a live draft and fails with a
// concurrent modification.
void update(http::Ctx& c, const CreditDocKind& k) {
  const int64_t id = docID(c);
  const auto req = readBody(c);
  handler::Work w(c, handler::Timeout::Document);
  ensureSchema(w, k);
  const CreditDocRow stored = loadCreditDoc(w.ctx(), w.db(), k, id);
  if (stored.status != states::document::kDraft) throw core::Error::coded(codes::kDocumentLocked);
  const CreditDocNorm n = asBadRequest([&] { return normalizeCreditDocWrite(w.ctx(), w.db(), k, req); });
  const int64_t user = w.user().ID;
  w.write([&](db::Tx& tx) { updateCreditDoc(w.ctx(), tx, k, id, n, user); });
  replyItem(c, 200, readBack(w, k, id, stored).toJSON());
}

void remove(http::Ctx& c, const CreditDocKind& k) {
  const int64_t id = docID(c);
  handler::Work w(c);
  ensureSchema(w, k);
  if (loadCreditDoc(w.ctx(), w.db(), k, id).status != states::document::kDraft)
    throw core::Error::coded(codes::kDocumentLocked);
  const int64_t user = w.user().ID;
  // Under the lock a post takes, the status read again: a posted document
  // is not deleted.
  handler::deleteUnderDocumentLock(w, k.table, id, "documentLocked", [&](db::Tx& tx) {
    // The throw is needed, not just the answer: deleteCreditDocTx has retired the lines by the
    // time it returns false, and the error keeps that from being committed.
    if (!deleteCreditDocTx(w.ctx(), tx, k, id, user)) throw core::Error::coded(codes::kDocumentLocked);
  });
  c.json(200, {{"status", "ok"}});
}

void cancel(http::Ctx& c, const CreditDocKind& k) {
  const int64_t id = docID(c);
  handler::Work w(c);
  ensureSchema(w, k);
  CreditDocRow stored = loadCreditDoc(w.ctx(), w.db(), k, id);
  // Cancelling twice is no error: the second request gets the stored document and writes nothing.
  // A posted document goes on to the refusal below.
  if (stored.status == "Cancelled") return replyItem(c, 200, stored.toJSON());
  if (stored.status != states::document::kDraft) throw core::Error::coded(codes::kDocumentLocked);
  const int64_t user = w.user().ID;
  w.write([&](db::Tx& tx) {
    if (!cancelCreditDocTx(w.ctx(), tx, k, id, user)) throw core::Error::coded(codes::kConcurrentModification);
  });
  // Set for the case that the read back fails, so the fallback shows the status just written.
  stored.status = "Cancelled";
  replyItem(c, 200, readBack(w, k, id, stored).toJSON());
}

using PostTx = CreditDocRow (*)(const core::Context&, db::Tx&, int64_t, int64_t);

// A document that is no draft answers invalidStatus here, where update, delete and cancel answer
// documentLocked. The lines are tested as well, since a draft may be stored without live ones.
void post(http::Ctx& c, const CreditDocKind& k, PostTx postTx, RemoteSubmit submit) {
  const int64_t id = docID(c);
  handler::Work w(c, handler::Timeout::Posting);
  ensureSchema(w, k);
  // What the post reads and writes is made before its transaction.
  w.ensure(purchases::ensurePurchaseInvoiceSchema);
  w.ensure(stock::ensureItemWarehouseQuantityDecimal);
  w.ensure(org::ensureBranchSchema);
  CreditDocRow loaded = loadCreditDoc(w.ctx(), w.db(), k, id);
  if (loaded.status != states::document::kDraft) throw core::Error::coded(codes::kInvalidStatus);
  if (loaded.lines.empty()) throw core::Error::coded(codes::kLinesRequired);
  const int64_t user = w.user().ID;
  // A delete that held the document and committed runs the post again: it
  // then finds no document.
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) { postTx(w.ctx(), tx, id, user); });
  // Reached after the write has returned without an error, so a post that failed is not submitted.
  startRemoteEInvoiceSubmit(c, id, std::move(submit));
  loaded.status = states::document::kPosted;
  replyItem(c, 200, readBack(w, k, id, loaded).toJSON());
}

}  // namespace

void ListSalesReturns(http::Ctx& c) { list(c, salesReturnKind()); }
void SuggestSalesReturnDocumentNo(http::Ctx& c) { suggest(c, salesReturnKind()); }
void GetSalesReturn(http::Ctx& c) { get(c, salesReturnKind()); }
void CreateSalesReturn(http::Ctx& c) { create(c, salesReturnKind()); }
void UpdateSalesReturn(http::Ctx& c) { update(c, salesReturnKind()); }
void DeleteSalesReturn(http::Ctx& c) { remove(c, salesReturnKind()); }
void CancelSalesReturn(http::Ctx& c) { cancel(c, salesReturnKind()); }
void PostSalesReturn(http::Ctx& c) { post(c, salesReturnKind(), postSalesReturnTx, remoteSubmitSalesReturnEInvoice); }

// Takes an invoice id, not a return's, and stores no return: the reply is a proposal that the
// client can send to create.
void PreviewSalesReturnFromInvoice(http::Ctx& c) {
  const int64_t invoice = docID(c, "invoiceId");
  handler::Work w(c);
  ensureSchema(w, salesReturnKind());
  replyItem(c, 200, buildSalesReturnSourcePreview(w.ctx(), w.db(), invoice));
}

void ListSalesDebitNotes(http::Ctx& c) { list(c, salesDebitNoteKind()); }
void SuggestSalesDebitNoteDocumentNo(http::Ctx& c) { suggest(c, salesDebitNoteKind()); }
void GetSalesDebitNote(http::Ctx& c) { get(c, salesDebitNoteKind()); }
void CreateSalesDebitNote(http::Ctx& c) { create(c, salesDebitNoteKind()); }
void UpdateSalesDebitNote(http::Ctx& c) { update(c, salesDebitNoteKind()); }
void DeleteSalesDebitNote(http::Ctx& c) { remove(c, salesDebitNoteKind()); }
void CancelSalesDebitNote(http::Ctx& c) { cancel(c, salesDebitNoteKind()); }
void PostSalesDebitNote(http::Ctx& c) {
  post(c, salesDebitNoteKind(), postSalesDebitNoteTx, remoteSubmitSalesDebitNoteEInvoice);
}

}  // namespace qorvan::sales
