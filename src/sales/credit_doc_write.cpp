/*
 * Parses, checks, stores and lists sales returns and debit notes, one code path serving both by
 * the CreditDocKind. A write goes from fromJSON to normalizeCreditDocWrite, which settles
 * customer, totals and tax, and then to insertCreditDoc or updateCreditDoc in the caller's
 * transaction. Update, delete and cancel share the liveDraft condition, so a document posted,
 * cancelled or deleted meanwhile is not changed. The list reads its total from a kept count where
 * it can, picks the page's ids, and then loads those rows. The preview turns a posted invoice into
 * the lines still open for return.
 */
#include "sales/credit_doc_write.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/id_list.hpp"
#include "db/querier.hpp"
#include "db/names.hpp"
#include "db/refused_insert.hpp"
#include "db/text_search.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/request_input.hpp"
#include "http/lists/list_skip.hpp"
#include "masters/records.hpp"
#include "sales/credit_docs.hpp"
#include "sales/invoice_store.hpp"
#include "sales/return_qty.hpp"
#include "handler/codes.hpp"
#include "sales/till/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::sales {
namespace {

using core::Decimal;
using Json = nlohmann::ordered_json;

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }
std::string q(const std::string& name) { return db::quote_ident(name); }
// Zero, negative and missing ids all become empty, so the code after it asks just whether an id is
// present.
OptID positive(const OptID& v) { return v && *v > 0 ? v : std::nullopt; }
using core::text::trimmed;

// An id key: whole, and one an INTEGER column can hold.
bool readID(const nlohmann::json& j, const char* key, OptID& out) {
  // Zero and negative ids pass, as they may stand for no id. One such as 3000000000 is refused
  // here, where the request can still be named invalid, since a 32-bit column cannot hold it.
  if (!handler::readInt(j, key, out)) return false;
  return !out || *out <= 0 || handler::fitsIntegerColumn(*out);
}
// A value left out becomes zero. The line check then refuses a zero quantity but accepts a zero
// price, so a price may be omitted and a quantity may not.
bool readTyped(const nlohmann::json& j, const char* key, core::WideDecimal& out) {
  std::optional<core::WideDecimal> v;
  if (!handler::readWideDecimal(j, key, v)) return false;
  out = v.value_or(core::WideDecimal());
  return true;
}

// Reading stops at the first key that has the wrong form, and an empty result makes fromJSON
// refuse the whole request, not just this line.
std::optional<CreditDocLineWrite> lineOf(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  CreditDocLineWrite l;
  bool ok = readID(j, "itemId", l.itemId) && handler::readText(j, "itemTxt", l.itemTxt) && readTyped(j, "qty", l.qty) &&
            handler::readDecimal(j, "conversionRate", l.conversionRate) && readTyped(j, "unitPrice", l.unitPrice) &&
            handler::readDecimal(j, "lineTotal", l.lineTotal) && handler::readText(j, "reason", l.reason);
  return ok ? std::optional(std::move(l)) : std::nullopt;
}

// A value typed, rounded once to 6 places; one beyond the column is invalid.
Decimal round6(core::WideDecimal v, std::string_view code) {
  try {
    return v.rounded();
  } catch (const std::exception&) {
    fail(code);
  }
}

// The product of two values typed, rounded once: 2 x 3.3333333 is 6.666667.
Decimal roundedProduct(core::WideDecimal a, core::WideDecimal b, std::string_view code) {
  try {
    return (a * b).rounded();
  } catch (const std::exception&) {
    fail(code);
  }
}

// The invoice's customer (0 when it has none).
int64_t checkOriginalInvoice(const core::Context& ctx, db::Tx& tx, const CreditDocNorm& n) {
  // Needs originalSalesInvoiceId to be set, as it is read without a test. A deleted invoice is
  // answered like one that does not exist; a draft or cancelled one has its own code.
  auto row = tx.query_row(ctx,
                          "SELECT COALESCE(\"salesInvoiceStatus\", '') AS \"status\", \"salesInvoiceCustomerId\" "
                          "AS \"customer\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
                          "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                          {*n.originalSalesInvoiceId});
  if (!row) fail(codes::kInvalidSalesInvoice);
  if (row->get_string("status") != states::document::kPosted) fail(codes::kSourceInvoiceNotPosted);
  // A correction of A's invoice never credits or charges B; a cash sale
  // without a customer leaves the choice open.
  const int64_t customer = row->opt_int64("customer").value_or(0);
  // Both sides must be known for a mismatch: an invoice without a customer accepts the customer
  // given, and a request without one gets it filled in by normalizeCreditDocWrite.
  if (customer > 0 && n.customerId && *n.customerId != customer) fail(codes::kCustomerMismatch);
  return customer > 0 ? customer : 0;
}

// The installation's cash customer, whom a till's cash sale without a
// customer was sold to (0 when there is none).
int64_t cashCustomer(const core::Context& ctx, db::Tx& tx) {
  // The code is compared trimmed and without regard to case. Should several accounts match, the
  // lowest id wins, so the answer stays the same from one call to the next.
  auto r = tx.query_row(ctx,
                        "SELECT FIRST 1 \"accountId\" FROM \"account\" WHERE \"accountType\" = 2 "
                        "AND UPPER(TRIM(\"accountCode\")) = 'CASH-CUST' AND \"accountIsDeleted\" IS DISTINCT FROM TRUE "
                        "ORDER BY \"accountId\"",
                        {});
  return r ? r->get_int64(0) : 0;
}

void insertLines(const core::Context& ctx, db::Tx& tx, const CreditDocKind& k, int64_t id,
                 const std::vector<CreditDocLineRow>& lines, int64_t userID) {
  auto c = [&](std::string_view s) { return q(k.lineCol(s)); };
  const std::string rateCol = k.hasConversionRate ? c("ConversionRate") + ", " : std::string();
  const std::string rateMark = k.hasConversionRate ? "?, " : "";
  const std::string sql = fmt::format(
      "INSERT INTO {} ({}, {}, {}, {}, {}{}, {}, {}, {}, {}, {}) VALUES (?, ?, ?, ?, {}?, ?, ?, FALSE, ?, "
      "CURRENT_TIMESTAMP)",
      q(std::string(k.lineTable)), q(k.col("Id")), c("ItemId"), c("ItemTxt"), c("Qty"), rateCol, c("UnitPrice"),
      c("LineTotal"), c("Reason"), c("IsDeleted"), c("UserId"), c("DateTime"), rateMark);
  for (const auto& l : lines) {
    std::vector<db::Value> p{id, db::nullableId(l.itemId), l.itemTxt, l.qty};
    // A rate of zero or less is stored as 1, so one unit of the line counts as one base unit and
    // later divisions by the rate stay possible.
    if (k.hasConversionRate) p.push_back(l.conversionRate.micros() > 0 ? l.conversionRate : Decimal::from_int(1));
    p.push_back(l.unitPrice);
    p.push_back(l.lineTotal);
    p.push_back(l.reason);
    p.push_back(handler::writerID(userID));
    tx.exec(ctx, sql, p);
  }
}

// Lines already retired are not touched again, so the user and time of an earlier update remain on
// them.
void softDeleteLines(const core::Context& ctx, db::Tx& tx, const CreditDocKind& k, int64_t id, int64_t userID) {
  auto c = [&](std::string_view s) { return q(k.lineCol(s)); };
  tx.exec(ctx,
          fmt::format("UPDATE {} SET {} = TRUE, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                      q(std::string(k.lineTable)), c("IsDeleted"), c("UserId"), c("DateTime"), q(k.col("Id")),
                      c("IsDeleted")),
          {handler::writerID(userID), id});
}

// " WHERE id = ? AND live AND Draft" of the header.
std::string liveDraft(const CreditDocKind& k) {
  // Appended to an UPDATE, so its one mark comes after those of the SET list and the id must be
  // bound last. Callers compare the changed row count with 1 to learn whether the document was
  // still a live draft.
  return fmt::format(" WHERE {} = ? AND {} IS DISTINCT FROM TRUE AND {} = 'Draft'", q(k.col("Id")),
                     q(k.col("IsDeleted")), q(k.col("Status")));
}

// fn(tx) in the caller's transaction, else in a read-only one on the handle.
void readIn(const core::Context& ctx, const db::Querier& in, const std::function<void(db::Tx&)>& fn) {
  // A caller's transaction is used as it is and left open for the caller to commit. With a plain
  // handle, each call opens its own, so two calls may see different states of the data.
  if (in.tx()) return fn(*in.tx());
  db::Tx tx = in.db()->begin(ctx, db::TxOptions::read_only());
  fn(tx);
  tx.commit();
}

}  // namespace

std::optional<CreditDocWriteRequest> CreditDocWriteRequest::fromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  CreditDocWriteRequest r;
  bool ok = handler::readText(j, "documentNo", r.documentNo) &&
            readID(j, "originalSalesInvoiceId", r.originalSalesInvoiceId) && readID(j, "customerId", r.customerId) &&
            readID(j, "branchId", r.branchId) && readID(j, "warehouseId", r.warehouseId) &&
            handler::readText(j, "status", r.status) && handler::readText(j, "notes", r.notes) &&
            handler::readDecimal(j, "discountTotal", r.discountTotal) &&
            handler::readDecimal(j, "taxTotal", r.taxTotal);
  if (!ok) return std::nullopt;
  // An explicit 0 counts as sent and is kept; null or a missing key does not, which lets a return
  // of an invoice have its tax worked out.
  if (auto it = j.find("taxTotal"); it != j.end() && !it->is_null()) r.taxTotalSent = true;
  // Missing or null lines are accepted here as an empty list; normalizeCreditDocWrite then refuses
  // them with the clearer linesRequired.
  if (auto it = j.find("lines"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& e : *it) {
      auto l = lineOf(e);
      if (!l) return std::nullopt;
      r.lines.push_back(std::move(*l));
    }
  }
  return r;
}

CreditDocNorm normalizeCreditDocWrite(const core::Context& ctx, const db::Querier& in, const CreditDocKind& kind,
                                      const CreditDocWriteRequest& req) {
  // A document is written as a draft. Other statuses are reached through posting and cancelling,
  // so a request that names one is refused, not ignored.
  if (!req.status.empty() && req.status != states::document::kDraft) fail(codes::kInvalidStatus);
  if (req.lines.empty()) fail(codes::kLinesRequired);
  CreditDocNorm n;
  n.documentNo = trimmed(req.documentNo);
  n.notes = trimmed(req.notes);
  n.originalSalesInvoiceId = positive(req.originalSalesInvoiceId);
  n.customerId = positive(req.customerId);
  n.branchId = positive(req.branchId);
  n.warehouseId = positive(req.warehouseId);
  // A correction of an invoice is the invoice customer's, a till's cash
  // sale's the cash customer's.
  if (n.originalSalesInvoiceId) {
    readIn(ctx, in, [&](db::Tx& tx) {
      const int64_t customer = checkOriginalInvoice(ctx, tx, n);
      // The return leaves the lambda, not the function: a customer given in the request has just
      // passed the invoice check and stands. Otherwise the invoice's customer is taken, then the
      // cash customer, and with neither the field stays empty.
      if (n.customerId) return;
      if (const int64_t c = customer > 0 ? customer : cashCustomer(ctx, tx); c > 0) n.customerId = c;
    });
  }

  n.discountTotal = req.discountTotal;
  n.taxTotal = req.taxTotal;
  if (n.discountTotal.micros() < 0 || n.taxTotal.micros() < 0) fail(codes::kInvalidTotal);
  for (const auto& w : req.lines) {
    // Quantities must be above zero and the item text must not be blank, but a price of 0 is
    // allowed, for goods given free. The test uses the values as typed, before rounding.
    if (w.qty <= core::WideDecimal() || w.unitPrice < core::WideDecimal() || trimmed(w.itemTxt).empty())
      fail(codes::kInvalidLine);
    CreditDocLineRow l;
    l.itemId = w.itemId;
    l.itemTxt = trimmed(w.itemTxt);
    l.qty = round6(w.qty, ErrInvalidLine);
    l.unitPrice = round6(w.unitPrice, ErrInvalidLine);
    if (w.conversionRate && *w.conversionRate > Decimal()) l.conversionRate = *w.conversionRate;
    // A line total sent as zero or more is taken as given, even where it differs from quantity
    // times price; a missing or negative one is computed. The product uses the typed values, not
    // the rounded ones: 3 x 0.3333333 is 0.9999999 and rounds to 1, while a price rounded first
    // would give 0.999999.
    l.lineTotal =
        w.lineTotal && *w.lineTotal >= Decimal() ? *w.lineTotal : roundedProduct(w.qty, w.unitPrice, ErrInvalidLine);
    l.reason = trimmed(w.reason);
    n.subtotal += l.lineTotal;
    n.lines.push_back(std::move(l));
  }
  // Runs after the line loop because the tax is worked out from the finished lines. Debit notes,
  // and returns without an invoice, keep the tax as it was read from the request.
  if (kind.hasConversionRate && n.originalSalesInvoiceId && !req.taxTotalSent) {
    QtyByItem taxPercent;
    readIn(ctx, in,
           [&](db::Tx& tx) { taxPercent = loadSalesInvoiceTaxPercentByItem(ctx, tx, *n.originalSalesInvoiceId); });
    n.taxTotal = salesReturnLinesTax(n.lines, taxPercent);
  }
  // With a subtotal of 100, a discount of 10 and a tax of 5 the net is 95. A discount of 120 would
  // give -15, which is refused; a net of exactly 0 passes.
  n.netTotal = n.subtotal - n.discountTotal + n.taxTotal;
  if (n.netTotal.micros() < 0) fail(codes::kInvalidTotal);
  // The kind's rate flag also tells returns from debit notes: the warehouse and the comparison
  // with the original invoice below apply to returns.
  if (!kind.hasConversionRate) return n;

  const bool namesItem =
      std::any_of(n.lines.begin(), n.lines.end(), [](const auto& l) { return l.itemId && *l.itemId > 0; });
  // Goods that come back need a place to go; a return whose lines are all free text needs no
  // warehouse.
  if (namesItem && !n.warehouseId) fail(codes::kWarehouseRequired);
  if (n.originalSalesInvoiceId) {
    // The check takes a whole return row, so one is filled with the two things known at this
    // point, the invoice and the lines.
    SalesReturnRow probe;
    probe.originalSalesInvoiceId = n.originalSalesInvoiceId;
    probe.lines = n.lines;
    readIn(ctx, in, [&](db::Tx& tx) { validateSalesReturnAgainstOriginal(ctx, tx, probe); });
  }
  return n;
}

int64_t insertCreditDoc(const core::Context& ctx, db::Tx& tx, const CreditDocKind& k, const CreditDocNorm& n,
                        int64_t userID) {
  auto c = [&](std::string_view s) { return q(k.col(s)); };
  int64_t id = 0;
  // A lambda because the numbering below may run it more than once with different numbers; id is
  // set by the insert that succeeds.
  auto write = [&](const std::string& number) {
    id = tx.query_row(ctx,
                      fmt::format("INSERT INTO {} ({}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}) "
                                  "VALUES (?, ?, ?, ?, ?, 'Draft', ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP) "
                                  "RETURNING {}",
                                  q(std::string(k.table)), c("DocumentNo"), c("OriginalSalesInvoiceId"),
                                  c("CustomerId"), c("BranchId"), c("WarehouseId"), c("Status"), c("Notes"),
                                  c("Subtotal"), c("DiscountTotal"), c("TaxTotal"), c("NetTotal"), c("IsDeleted"),
                                  c("UserId"), c("DateTime"), c("Id")),
                      {number, db::nullableId(n.originalSalesInvoiceId), db::nullableId(n.customerId),
                       db::nullableId(n.branchId), db::nullableId(n.warehouseId), n.notes, n.subtotal, n.discountTotal,
                       n.taxTotal, n.netTotal, handler::writerID(userID)})
             ->get_int64(0);
  };
  // A typed number is written as given; a blank one steps past the numbers
  // concurrent creates take.
  if (!n.documentNo.empty()) {
    write(n.documentNo);
  } else {
    // The four functions are the greatest number in use, the text of the next one, the insert
    // itself, and the clearing up after an insert that was refused for its number.
    handler::writeStepPastClashes(
        db::Numbering{k.table}, [&] { return greatestCreditDocNumberTx(ctx, tx, k); },
        [&](int64_t next) { return creditDocNumberText(k, next); }, write,
        [&](const std::string& number) { db::dropRefusedInsert(ctx, tx, k.table, k.col("DocumentNo"), number); });
  }
  // The lines come after the header because they store its id; both are in the caller's
  // transaction and stand or fall together.
  insertLines(ctx, tx, k, id, n.lines, userID);
  return id;
}

void updateCreditDoc(const core::Context& ctx, db::Tx& tx, const CreditDocKind& k, int64_t id, const CreditDocNorm& n,
                     int64_t userID) {
  // A blank number is bound as NULL, and COALESCE then keeps the stored one, so an update cannot
  // erase it. The CAST gives the parameter a type, which the database cannot infer from a bare
  // mark there.
  auto c = [&](std::string_view s) { return q(k.col(s)); };
  const int64_t changed = tx.exec(
      ctx,
      fmt::format("UPDATE {} SET {} = COALESCE(CAST(? AS VARCHAR(222)), {}), {} = ?, {} = ?, {} = ?, {} = ?, {} = ?, "
                  "{} = ?, {} = ?, {} = ?, {} = ?, {} = ?, {} = CURRENT_TIMESTAMP",
                  q(std::string(k.table)), c("DocumentNo"), c("DocumentNo"), c("OriginalSalesInvoiceId"),
                  c("CustomerId"), c("BranchId"), c("WarehouseId"), c("Notes"), c("Subtotal"), c("DiscountTotal"),
                  c("TaxTotal"), c("NetTotal"), c("UserId"), c("DateTime")) +
          liveDraft(k),
      {n.documentNo.empty() ? db::Value() : db::Value(n.documentNo), db::nullableId(n.originalSalesInvoiceId),
       db::nullableId(n.customerId), db::nullableId(n.branchId), db::nullableId(n.warehouseId), n.notes, n.subtotal,
       n.discountTotal, n.taxTotal, n.netTotal, handler::writerID(userID), id});
  // Tested before the lines are touched: a document that is no longer a live draft keeps its lines
  // as they are. On success the old lines are retired and the full new set is inserted, with no
  // matching of one to the other.
  if (changed != 1) fail(codes::kConcurrentModification);
  softDeleteLines(ctx, tx, k, id, userID);
  insertLines(ctx, tx, k, id, n.lines, userID);
}

// The lines are retired before the header is tested, so a false result comes with lines already
// marked in tx. The caller must then let the transaction fail, not commit it.
bool deleteCreditDocTx(const core::Context& ctx, db::Tx& tx, const CreditDocKind& k, int64_t id, int64_t userID) {
  softDeleteLines(ctx, tx, k, id, userID);
  return tx.exec(ctx,
                 fmt::format("UPDATE {} SET {} = TRUE, {} = ?, {} = CURRENT_TIMESTAMP", q(std::string(k.table)),
                             q(k.col("IsDeleted")), q(k.col("UserId")), q(k.col("DateTime"))) +
                     liveDraft(k),
                 {handler::writerID(userID), id}) == 1;
}

// The lines stay live, so a cancelled document can still be shown in full. False means it was not
// a live draft, and then nothing was changed.
bool cancelCreditDocTx(const core::Context& ctx, db::Tx& tx, const CreditDocKind& k, int64_t id, int64_t userID) {
  return tx.exec(ctx,
                 fmt::format("UPDATE {} SET {} = 'Cancelled', {} = ?, {} = CURRENT_TIMESTAMP", q(std::string(k.table)),
                             q(k.col("Status")), q(k.col("UserId")), q(k.col("DateTime"))) +
                     liveDraft(k),
                 {handler::writerID(userID), id}) == 1;
}

std::string listCreditDocs(const core::Context& ctx, db::Tx& tx, const CreditDocKind& k, http::ListQuery lq,
                           const std::string& statusParam, std::optional<int64_t> branchID, bool* countDue,
                           bool searchIndexReady, CreditDocSearchDue* searchDue) {
  // Stands in when the caller passes no searchDue, so the code below writes to later without a
  // null test.
  CreditDocSearchDue ignored;
  CreditDocSearchDue& later = searchDue ? *searchDue : ignored;
  auto c = [&](std::string_view s) { return "d." + q(k.col(s)); };
  std::string where = " WHERE " + c("IsDeleted") + " IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  // The keys must name the same narrowing as the WHERE text: a filter added to one and not the
  // other would make the total disagree with the page.
  handler::KeptCountKeys keptKeys{.id = branchID};
  // A blank status means no filter; a status other than the three known ones is an error, not an
  // empty list.
  if (const std::string status = trimmed(statusParam); !status.empty()) {
    if (status != states::document::kDraft && status != states::document::kPosted && status != "Cancelled")
      fail(codes::kInvalidStatus);
    where += " AND " + c("Status") + " = ?";
    params.emplace_back(status);
    keptKeys.text = status;
  }
  if (branchID) {
    where += " AND " + c("BranchId") + " = ?";
    params.emplace_back(*branchID);
  }
  std::string search;
  std::vector<db::Value> searchParams;
  // The search condition and its values are kept apart from the filters, because the count through
  // an exact index key is run without them.
  if (!lq.Search.empty()) {
    const std::string number = c("DocumentNo"), notes = c("Notes");
    const std::string_view exprs[] = {number, notes};
    search = " AND (" + handler::containingSQL(exprs, lq.Search, searchParams) + ")";
  }
  // Once the text index is filled, a search reads the documents it names;
  // the CONTAINING conditions still decide which of them match.
  const bool byIndex = searchIndexReady && !lq.Search.empty() && db::textSearchNarrows(lq.Search);
  const std::string table = q(std::string(k.table)) + " d", plainFrom = " FROM " + table;
  const std::string indexFrom =
      byIndex ? db::textSearchFrom(creditDocSearchIndex(k), k.table, "d", k.col("Id")) : std::string();
  std::vector<db::Value> indexed;
  // The key goes first because its mark is in the FROM part, ahead of those of the WHERE. The
  // filter values follow in the order their conditions were added: status, then branch.
  if (byIndex) indexed.push_back(db::textSearchKey(lq.Search));
  indexed.insert(indexed.end(), params.begin(), params.end());
  std::vector<db::Value> plain = params;
  plain.insert(plain.end(), searchParams.begin(), searchParams.end());

  std::optional<int64_t> total;
  if (lq.Search.empty()) total = handler::keptCountTx(ctx, db::Querier(tx), creditDocKeptCount(k), keptKeys, countDue);
  // The index's texts are the search's columns: an exact key names exactly
  // the matching documents, so the count tests none of their texts; another
  // tests only those the key names.
  // A search most documents match, in a branch or all, keeps its count.
  const bool searchKeyed =
      !lq.Search.empty() && !keptKeys.text && db::textSearchNarrows(lq.Search) && db::textSearchKeyIsExact(lq.Search);
  const handler::KeptSearchCount& ks = creditDocSearchKeptCount(k);
  // Search counts are kept by text and branch, not by status, so a list filtered by status skips
  // this and counts its matches itself.
  if (!total && searchKeyed) {
    total = handler::keptSearchCountTx(ctx, tx, ks, lq.Search, &later.fold, branchID);
    if (!total) total = handler::countedSearchTx(ctx, tx, ks, lq.Search, &later.fold, branchID);
  }
  // True when the total must be counted below; a total that came from a kept count is not offered
  // for keeping again.
  const bool counted = !total;
  if (!total && byIndex) {
    const bool exact = db::textSearchKeyIsExact(lq.Search);
    std::vector<db::Value> args = indexed;
    if (!exact) args.insert(args.end(), searchParams.begin(), searchParams.end());
    total = tx.query_row(ctx, "SELECT COUNT(*)" + indexFrom + where + (exact ? "" : search), args)->get_int64(0);
  }
  // The last resort, for a search the index cannot serve or a kept count that gave no total: the
  // documents are tested directly.
  if (!total) total = tx.query_row(ctx, "SELECT COUNT(*)" + plainFrom + where + search, plain)->get_int64(0);
  if (counted && searchKeyed && handler::searchCountWorthKeeping(ks, lq.Search, *total)) {
    // The key is made through the index: not before its rows stand.
    if (byIndex || db::textSearchIndexStands(ctx, tx, creditDocSearchIndex(k))) {
      later.toKeep = lq.Search;
      later.branch = branchID;
    }
    handler::keepCountedSearchTx(ctx, tx, ks, lq.Search, *total, branchID);
  }
  // Needs the total, so it cannot run before the counting; the page size used below is read after
  // it.
  http::applyListAll(lq, *total);

  const std::string net = c("NetTotal"), status = c("Status"), customer = c("CustomerId"), number = c("DocumentNo");
  // Several spellings lead to one column: total and nettotal sort alike, as do customer and
  // customerid. Customers are sorted by id, not by name.
  const org::SortKey keys[] = {{"total", "", net},         {"nettotal", "", net},        {"status", "", status},
                               {"customer", "", customer}, {"customerid", "", customer}, {"documentno", "", number},
                               {"document_no", "", number}};
  const std::string typed = lq.SortBy;
  const std::string idOrder = c("Id");
  const std::string orderBy(org::applySortKey(lq, keys, idOrder));
  // When the order is not the plain id order, the sort name goes back to what the caller typed,
  // for the page query and the reply that take lq.
  if (orderBy != idOrder) lq.SortBy = typed;
  // A search that many documents match reads its page down the order's
  // index, each document tested in turn; one that few match reads and
  // sorts those the text index names, ties by id.
  const bool indexedPage =
      byIndex &&
      !handler::pageWalkStaysShort(http::listSkip(lq) + lq.PageSize, *total,
                                   handler::keptCountTx(ctx, db::Querier(tx), creditDocKeptCount(k), {}, countDue));
  // The search values join the indexed list here and not earlier, as the count above may have run
  // without them; the page always carries the search condition, so its marks need them.
  if (indexedPage) indexed.insert(indexed.end(), searchParams.begin(), searchParams.end());
  // The page's ids down the order's index, then the columns and line counts
  // of those rows only.
  std::vector<int64_t> ids;
  for (db::Rows r =
           tx.query(ctx,
                    org::listPageSQL(lq, c("Id") + (indexedPage ? indexFrom : plainFrom), where + search, orderBy) +
                        (indexedPage && orderBy != idOrder ? ", " + idOrder : std::string()),
                    org::listPageParams(lq, indexedPage ? indexed : plain));
       r.next();)
    ids.push_back(r.get_int64(0));
  // An IN list returns its rows in no promised order. They are gathered by id, and the loop over
  // ids below puts them back in the order of the page.
  std::unordered_map<int64_t, CreditDocRow> read;
  db::Rows rows =
      db::query_id_list(tx, ctx,
                        "SELECT " + creditDocHeaderColumns(k) + plainFrom + " WHERE " + c("Id") + " IN ({ids})", ids);
  while (rows.next()) {
    CreditDocRow row = scanCreditDoc(k, rows);
    const int64_t id = row.id;
    read.emplace(id, std::move(row));
  }
  http::ListReplyText out(ids.size());
  for (const int64_t id : ids) {
    // An id whose row was not read is passed over, so the reply holds fewer rows instead of an
    // empty one.
    if (auto it = read.find(id); it != read.end()) out.add(it->second.toJSON(false));
  }
  return out.finishWithoutSearch(lq.Page, lq.PageSize, *total, lq);
}

Json buildSalesReturnSourcePreview(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                   int64_t invoiceID) {
  const SalesInvoiceRow inv = loadSalesInvoice(ctx, db, invoiceID);
  if (inv.status != states::document::kPosted) fail(codes::kSourceInvoiceNotPosted);
  QtyByItem sold, returned, taxPercent;
  {
    // The three maps are read in one transaction that ends with this block, before the proposal is
    // worked out in memory.
    db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
    sold = loadSalesInvoiceSoldQtyBaseByItem(ctx, tx, invoiceID);
    returned = loadPostedSalesReturnQtyBaseByItem(ctx, tx, invoiceID, 0);
    taxPercent = loadSalesInvoiceTaxPercentByItem(ctx, tx, invoiceID);
  }
  struct Proposal {
    int64_t item;
    std::string txt;
    Decimal rate, price;
  };
  std::vector<Proposal> items;
  for (const auto& l : inv.lines) {
    const std::string kind = trimmed(l.lineKind);
    const int64_t item = l.sourceId.value_or(0);
    // A blank line kind counts as an item. Lines of other kinds, without an item id or with no
    // positive quantity have no goods to return.
    if (!(kind.empty() || core::text::equal_fold(kind, "Item")) || item <= 0 || l.qty.micros() <= 0) continue;
    auto it = std::find_if(items.begin(), items.end(), [&](const Proposal& p) { return p.item == item; });
    if (it == items.end()) {
      items.push_back(
          {item, l.txt, l.conversionRate.micros() > 0 ? l.conversionRate : Decimal::from_int(1), l.unitPrice});
      continue;
    }
    // An item sold on several lines becomes one proposal, as the quantities are known per item and
    // not per line. The first line sets text, rate and price; later ones fill in just a blank text
    // or a price that is not above zero.
    if (it->txt.empty()) it->txt = l.txt;
    if (it->price.micros() <= 0 && l.unitPrice.micros() > 0) it->price = l.unitPrice;
  }
  // An item missing from a map counts as zero, so one never returned has its whole sold quantity
  // left.
  auto at = [](const QtyByItem& m, int64_t item) {
    auto it = m.find(item);
    return it == m.end() ? Decimal{} : it->second;
  };
  Json lines = Json::array();
  Decimal taxTotal;
  for (const auto& p : items) {
    // Quantities are in base units until divided by the rate. With 24 sold, 6 returned and a rate
    // of 12, 18 remain and the line proposes 1.5; soldQty shows 2 and returnedQty 0.5, and at a
    // price of 10 the line total is 15. An item returned in full is left out.
    Decimal remaining = at(sold, p.item) - at(returned, p.item);
    if (remaining.micros() <= 0) continue;
    const Decimal qty = remaining / p.rate;
    // A tiny remainder divided by a large rate can come out as zero, and a line without quantity
    // is not proposed.
    if (qty.micros() <= 0) continue;
    const Decimal pct = at(taxPercent, p.item);
    const Decimal lineTax = salesReturnLineTax(p.price * qty, pct);
    taxTotal += lineTax;
    lines.push_back(Json{{"itemId", p.item},
                         {"itemTxt", p.txt},
                         {"qty", qty.to_double()},
                         {"conversionRate", p.rate.to_double()},
                         {"unitPrice", p.price.to_double()},
                         {"lineTotal", (p.price * qty).to_double()},
                         {"soldQty", (at(sold, p.item) / p.rate).to_double()},
                         {"returnedQty", (at(returned, p.item) / p.rate).to_double()},
                         {"remainingQty", qty.to_double()},
                         {"reason", ""},
                         {"taxPercent", pct.to_double()},
                         {"lineTax", lineTax.to_double()}});
  }
  auto id = [](const OptID& v) { return v ? Json(*v) : Json(nullptr); };
  // Taken before the reply is built: the braces are evaluated in order, and lines has been moved
  // from by the time linesCount is reached.
  const size_t count = lines.size();
  return Json{{"originalSalesInvoiceId", inv.id},
              {"documentNo", inv.documentNo},
              {"customerId", id(inv.customerId)},
              {"customerTxt", inv.customerTxt},
              {"branchId", id(inv.branchId)},
              {"branchTxt", inv.branchTxt},
              {"warehouseId", id(inv.warehouseId)},
              {"warehouseTxt", inv.warehouseTxt},
              {"status", inv.status},
              {"lines", std::move(lines)},
              {"linesCount", count},
              {"taxTotal", taxTotal.to_double()}};
}

}  // namespace qorvan::sales
