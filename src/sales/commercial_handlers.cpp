// The routes of sales quotes and orders: list, read, suggest a number,
// create, update, confirm, cancel, delete, and a quote turned into an order.
// The twins share every step; the kind record names the tables and the second date.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/branch_scope.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/document_writes.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "handler/request_input.hpp"
#include "sales/commercial_docs.hpp"
#include "sales/commercial_list.hpp"
#include "handler/search_fill.hpp"
#include "handler/app.hpp"
#include "sales/commercial_writes.hpp"
#include "sales/handlers.hpp"
#include "core/codes.hpp"
#include "sales/draft_delete/codes.hpp"
#include "handler/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"

namespace qorvan::sales {
namespace {

namespace text = core::text;
using Json = nlohmann::ordered_json;

// Stored statuses are trimmed and compared without case, so " draft" counts as Draft. The confirm
// and cancel routes pass kConfirmed and kCancelled on as the text to write.
constexpr const char* kDraft = "Draft";
constexpr const char* kConfirmed = "Confirmed";
constexpr const char* kCancelled = "Cancelled";

// Never returns, so callers may use the value they just tested without an else. Thrown inside a
// transaction's callback, it leaves before the writes that follow it.
[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

// The path id above 0, else 400 "invalidId" before anything else.
int64_t docID(const http::Ctx& c) {
  // Text that is no number and a number below 1 end alike: "abc", "0" and "-3" are all refused.
  // Callers may rely on 1 or more, which matters to the save, where 0 means create.
  auto id = text::parse_int64(c.param("id"));
  if (!id || *id < 1) fail(codes::kInvalidId);
  return *id;
}

void replyItem(http::Ctx& c, const Json& item) {
  // With the replace handler, bytes that are not valid UTF-8 go out as U+FFFD; the default handler
  // would throw on them, and one bad name would fail the whole reply. Other non-ASCII text is
  // written as it is, not escaped.
  c.json_text(200,
              Json{{"status", "ok"}, {"item", item}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The ensure of routes that go on without it: what needs the tables then
// fails on its own.
void ensureQuietly(handler::Work& w) {
  try {
    ensureSalesCommercialSchemas(w.ctx(), w.db());
  } catch (const std::exception& e) {
    // When the request's own context has ended, going on is pointless, so the error passes
    // through; any other failure is only logged.
    if (!w.ctx().err().empty()) throw;
    core::log_warn("sales quotes and orders: schema not ensured, the request goes on: {}", e.what());
  }
}

// Only proposes a number: no numbering turn is taken here, so two callers may be shown the same
// one. A save with a blank number picks its own inside its transaction.
std::string nextNumber(handler::Work& w, const SalesCommKind& s) {
  const std::string h(s.header);
  return handler::nextStockDocNo(w.ctx(), w.db(), h, h + "DocumentNo", h + "IsDeleted", s.prefix);
}

// Runs write under the typed number, or under the next free one when it is
// blank (handler::writeUnderNextStockDocNo), and keeps the number written.
template <typename Write>
void numbered(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s, const std::string& given,
              std::string& number, Write&& write) {
  // The column names come from the header name: "salesQuote" gives "salesQuoteDocumentNo" and
  // "salesQuoteIsDeleted". The caller's number is assigned only once the helper returns, so write
  // must use the number passed to it.
  const std::string h(s.header), col = h + "DocumentNo", deleted = h + "IsDeleted";
  number = handler::writeUnderNextStockDocNo(ctx, tx, {h, col, deleted, s.prefix}, given, write);
}

// The document as a write answers it; a failed read after the commit does
// not undo the write.
Json readBack(handler::Work& w, const SalesCommKind& s, int64_t id, const std::string& documentNo) {
  try {
    return loadSalesCommDoc(w.ctx(), w.db(), s, id).toJSON();
  } catch (const std::exception& e) {
    if (!w.ctx().err().empty()) throw;
    core::log_warn("{} {}: written, but not read back: {}", s.header, id, e.what());
    // The fallback still tells the client which document was written: id and number are real, the
    // other fields keep their defaults and the lines stay unset.
    SalesCommRow shortRow;
    shortRow.kind = &s;
    shortRow.id = id;
    shortRow.documentNo = documentNo;
    return shortRow.toJSON();
  }
}

void listDocs(http::Ctx& c, const SalesCommKind& s) {
  handler::Work w(c);
  // The list needs its indexes and kept counts as well as the tables; this ensure makes the
  // schemas first, then those.
  w.ensure(ensureSalesCommercialListIndexes);
  const http::ListQuery q = http::parseListQuery(c);
  const auto branch = handler::listBranchFilter(c);
  bool countDue = false;
  // The server's own database fills the text index when it starts.
  const bool indexed =
      handler::searchIndexServes(w, q.Search, salesCommSearchIndex(s), std::string(s.header) + " search index",
                                 ensureSalesCommercialSearchIndexes);
  // One snapshot for the kept counts and the page.
  SalesCommSearchDue searchDue;
  // The total and the page must come from the same state, because a page past the middle may be
  // read from the far end. With 1000 documents and rows 900 to 950 wanted, the list skips the 50
  // rows after the page, reads 50 upwards and reverses them; a total from another moment would
  // shift the page.
  http::ListReply reply = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    return listSalesCommDocs(w.ctx(), w.db(), tx, s, q, branch, &countDue, indexed, &searchDue);
  });
  // The list's transaction is read only, so the settling is left to the background after it ends.
  // The plain count and the per-customer count raise the same flag, so both are settled whichever
  // was due.
  if (countDue) {
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), salesCommKeptCount(s));
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), salesCommCustomerKeptCount(s));
  }
  // Either reason is enough: logged changes to fold in, or a fresh search count to keep. With only
  // a fold due, toKeep is empty.
  if (searchDue.fold || searchDue.toKeep)
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), salesCommSearchKeptCount(s),
                                        searchDue.toKeep, searchDue.branch);
  c.json_text(reply.status, std::move(reply.body));
}

void getDoc(http::Ctx& c, const SalesCommKind& s) {
  const int64_t id = docID(c);
  handler::Work w(c);
  ensureQuietly(w);
  replyItem(c, loadSalesCommDoc(w.ctx(), w.db(), s, id).toJSON());
}

void suggestCode(http::Ctx& c, const SalesCommKind& s) {
  handler::Work w(c);
  ensureQuietly(w);
  c.json(200, {{"status", "ok"}, {"code", nextNumber(w, s)}});
}

SalesCommSaveReq saveBody(const http::Ctx& c) {
  // Stays empty both for a body that is not JSON and for JSON of the wrong shape, so both get the
  // same refusal.
  std::optional<SalesCommSaveReq> req;
  if (auto j = core::parseJsonBody(c.req().body)) req = SalesCommSaveReq::fromJSON(*j);
  if (!req) throw core::Error::refusal(codes::kDataError);
  return std::move(*req);
}

// An id of 0 creates, any other updates that document. Body and customer are tested before any
// database work, the lines are prepared in a read transaction, header and lines are written
// together in a second one, and the answer is read after the commit.
void saveSalesCommDoc(http::Ctx& c, const SalesCommKind& s, int64_t id) {
  const SalesCommSaveReq req = saveBody(c);
  if (req.customerId < 1) fail(codes::kCustomerRequired);
  handler::Work w(c, handler::Timeout::Document);
  ensureQuietly(w);
  auto [lines, sum] = w.read([&](db::Tx& tx) { return prepareSalesCommLines(w.ctx(), tx, req.lines); });
  // Tested after preparation, since that drops lines: a body whose single line has quantity 0
  // arrives with one line and is refused here.
  if (lines.empty()) fail(codes::kLinesRequired);

  SalesCommHeaderWrite h;
  h.docDate = parseSalesCommDate(req.docDate);
  // Only the date of this kind is used: validUntil sent with an order is ignored, as is
  // expectedDate with a quote. Blank text leaves the date unset, while a blank docDate becomes
  // now.
  h.secondDate = parseSalesCommDatePtr(s.isOrder ? req.expectedDate : req.validUntil);
  const std::string given(text::trim_space(req.documentNo));
  h.customerId = req.customerId;
  h.branchId = req.branchId;
  h.warehouseId = req.warehouseId;
  if (s.isOrder) h.salesQuoteId = req.salesQuoteId;
  h.notes = core::text::trimToVarchar222(req.notes);
  // Both amounts are the sum of the lines; no discount or tax comes between them.
  h.subtotal = h.total = sum;
  const int64_t user = w.user().ID;

  // A blank number (new or edited) is made under the turn of its numbering.
  const db::NumberTurn turn(w.ctx(), w.db(), {s.header, 0, given.empty()});
  // The callback may run more than once, so each run starts again from id and given and sets docId
  // and the number anew. Keep anything that adds up across runs out of it.
  const int64_t saved = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    int64_t docId = id;
    if (id > 0) {
      const std::string status = lockSalesCommStatusTx(w.ctx(), tx, s, id);
      // The status is read in the transaction that writes, so an edit is judged by the state it
      // changes and not by an earlier read.
      if (!text::equal_fold(text::trim_space(status), kDraft)) fail(codes::kDocumentLocked);
    }
    numbered(w.ctx(), tx, s, given, h.documentNo, [&](const std::string& number) {
      h.documentNo = number;
      if (id == 0) {
        docId = insertSalesCommHeaderTx(w.ctx(), tx, s, h, user);
      } else {
        updateSalesCommHeaderTx(w.ctx(), tx, s, id, h, user);
      }
    });
    // Must follow the header write, which gives docId its value for a new document. The prepared
    // lines take the place of the stored set, so a client sends the full list on each save.
    replaceSalesCommLinesTx(w.ctx(), tx, s, docId, lines, user);
    return docId;
  });
  replyItem(c, readBack(w, s, saved, h.documentNo));
}

void setSalesCommStatus(http::Ctx& c, const SalesCommKind& s, std::string_view target) {
  const int64_t id = docID(c);
  handler::Work w(c);
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    const std::string status(text::trim_space(lockSalesCommStatusTx(w.ctx(), tx, s, id)));
    // Cancelled is final. A Draft may be confirmed or cancelled, a Confirmed document only
    // cancelled; confirming it again fails on the next test.
    if (text::equal_fold(status, kCancelled)) fail(codes::kDocumentLocked);
    if (target == kConfirmed && !text::equal_fold(status, kDraft)) fail(codes::kDocumentLocked);
    writeSalesCommStatusTx(w.ctx(), tx, s, id, target, w.user().ID);
    return id;
  });
  replyItem(c, loadSalesCommDoc(w.ctx(), w.db(), s, id).toJSON());
}

void deleteDoc(http::Ctx& c, const SalesCommKind& s) {
  const int64_t id = docID(c);
  handler::Work w(c);
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    const std::string status(text::trim_space(lockSalesCommStatusTx(w.ctx(), tx, s, id)));
    // Confirmed and cancelled documents cannot be deleted, and the code differs from the one for a
    // refused edit. A deleted row stays in its table, but lists skip it and reads answer
    // "notFound".
    if (!text::equal_fold(status, kDraft)) fail(codes::kCannotDeleteLocked);
    softDeleteSalesCommTx(w.ctx(), tx, s, id, w.user().ID);
    return id;
  });
  c.json(200, {{"status", "ok"}});
}

}  // namespace

void ListSalesQuotes(http::Ctx& c) { listDocs(c, salesQuoteKind()); }
void SuggestSalesQuoteCode(http::Ctx& c) { suggestCode(c, salesQuoteKind()); }
void GetSalesQuote(http::Ctx& c) { getDoc(c, salesQuoteKind()); }
void CreateSalesQuote(http::Ctx& c) { saveSalesQuote(c, 0); }
void UpdateSalesQuote(http::Ctx& c) { saveSalesQuote(c, docID(c)); }
void ConfirmSalesQuote(http::Ctx& c) { setSalesQuoteStatus(c, kConfirmed); }
void CancelSalesQuote(http::Ctx& c) { setSalesQuoteStatus(c, kCancelled); }
void DeleteSalesQuote(http::Ctx& c) { deleteDoc(c, salesQuoteKind()); }

void ListSalesOrders(http::Ctx& c) { listDocs(c, salesOrderKind()); }
void SuggestSalesOrderCode(http::Ctx& c) { suggestCode(c, salesOrderKind()); }
void GetSalesOrder(http::Ctx& c) { getDoc(c, salesOrderKind()); }
void CreateSalesOrder(http::Ctx& c) { saveSalesOrder(c, 0); }
void UpdateSalesOrder(http::Ctx& c) { saveSalesOrder(c, docID(c)); }
void ConfirmSalesOrder(http::Ctx& c) { setSalesOrderStatus(c, kConfirmed); }
void CancelSalesOrder(http::Ctx& c) { setSalesOrderStatus(c, kCancelled); }
void DeleteSalesOrder(http::Ctx& c) { deleteDoc(c, salesOrderKind()); }

void saveSalesQuote(http::Ctx& c, int64_t id) { saveSalesCommDoc(c, salesQuoteKind(), id); }
void saveSalesOrder(http::Ctx& c, int64_t id) { saveSalesCommDoc(c, salesOrderKind(), id); }
void setSalesQuoteStatus(http::Ctx& c, std::string_view target) { setSalesCommStatus(c, salesQuoteKind(), target); }
void setSalesOrderStatus(http::Ctx& c, std::string_view target) { setSalesCommStatus(c, salesOrderKind(), target); }

// Makes a new order from a quote that is not cancelled; a Draft will do. The quote itself is not
// written, so its status stays and the link is kept on the order alone.
void ConvertSalesQuoteToOrder(http::Ctx& c) {
  const int64_t id = docID(c);
  handler::Work w(c);
  ensureQuietly(w);
  const SalesCommRow quote = loadSalesQuote(w.ctx(), w.db(), id);
  if (text::equal_fold(text::trim_space(quote.status), kCancelled)) fail(codes::kDocumentLocked);
  if (!quote.lines || quote.lines->empty()) fail(codes::kLinesRequired);
  const SalesCommKind& o = salesOrderKind();

  SalesCommHeaderWrite h;
  // The order is dated now, not on the quote's day. The quote's valid-until date is not carried
  // over, so secondDate is left as it is by default.
  h.docDate = handler::wallNowTime().utc();
  h.customerId = quote.customerId;
  h.branchId = quote.branchId;
  h.warehouseId = quote.warehouseId;
  h.salesQuoteId = quote.id;
  h.notes = core::text::trimToVarchar222(quote.notes);
  h.subtotal = quote.subtotal;
  h.total = quote.total;
  std::vector<SalesCommCleanLine> lines;
  // Units, prices and totals are copied as stored, without going through prepareSalesCommLines
  // again, so the lines still add up to the subtotal copied above. The quote's line ids are left
  // behind.
  for (const auto& l : *quote.lines) {
    SalesCommCleanLine cl;
    cl.ItemID = l.itemId;
    cl.ItemUnitID = l.itemUnitId;
    cl.UnitID = l.unitId;
    cl.UnitTxt = l.unitTxt;
    cl.Qty = l.qty;
    cl.UnitPrice = l.unitPrice;
    cl.LineTotal = l.lineTotal;
    cl.Notes = l.notes;
    cl.SortOrder = l.sortOrder;
    lines.push_back(std::move(cl));
  }
  const int64_t user = w.user().ID;
  const db::NumberTurn turn(w.ctx(), w.db(), db::Numbering{o.header});
  const int64_t orderID = w.write([&](db::Tx& tx) {
    int64_t newID = 0;
    // The empty text stands for a blank number, so the order takes the next free one of the order
    // numbering. newID is set inside the callback and is needed by the lines after it.
    numbered(w.ctx(), tx, o, "", h.documentNo, [&](const std::string& number) {
      h.documentNo = number;
      newID = insertSalesCommHeaderTx(w.ctx(), tx, o, h, user);
    });
    insertSalesCommLinesTx(w.ctx(), tx, o, newID, lines, user);
    return newID;
  });
  replyItem(c, readBack(w, o, orderID, h.documentNo));
}

}  // namespace qorvan::sales
