#include "vouchers/voucher_http.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "banking/bank_accounts.hpp"
#include "banking/card_types.hpp"
#include "banking/payment_method_schema.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/text_search.hpp"
#include "handler/app.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/page_marks.hpp"
#include "handler/reference_checks.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/list_skip.hpp"
#include "handler/request_input.hpp"
#include "handler/search_fill.hpp"
#include "ledger/card_balances.hpp"
#include "masters/records.hpp"
#include "purchases/documents.hpp"
#include "vouchers/allocations.hpp"
#include "vouchers/payment_method_resolve.hpp"
#include "vouchers/voucher_records.hpp"
#include "vouchers/voucher_store.hpp"

namespace qorvan::vouchers {
namespace {

using handler::fail;

std::string q(const std::string& name) { return db::quote_ident(name); }

void reply(http::Ctx& c, int status, const Json& body) {
  c.json_text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string queryText(const http::Ctx& c, const std::string& key) {
  return std::string(core::text::trim_space(c.req().query_param(key).value_or("")));
}

// An id of the query: an integer above 0, else nothing.
std::optional<int64_t> queryID(const http::Ctx& c, const std::string& key) {
  auto v = core::text::parse_int64(queryText(c, key));
  return v && *v > 0 ? v : std::nullopt;
}

// The loader's result; a missing row answered 404 "notFound".
template <typename F>
auto found(F&& load) {
  try {
    return load();
  } catch (const core::Error& e) {
    if (e.text() == handler::ErrNoRows) fail(handler::ErrNotFound);
    throw;
  }
}

std::string listVouchers(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                         const VoucherKind& k, const http::Ctx& c, http::ListQuery lq, bool* due, bool* searchDue,
                         std::optional<std::string>* searchToKeep, handler::RunMarksAsk* marks) {
  auto pv = [&](const std::string& column) { return "pv." + q(column); };
  std::string where = " WHERE " + pv(k.col("IsDeleted")) + " IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  const std::string documentNo = pv(k.col("DocumentNo")), payeeName = pv(k.partyCol("Txt"));
  // Once the text index is filled, a search reads the vouchers it names;
  // the CONTAINING conditions still decide which of them match.
  const db::TextSearchIndex& texts = voucherSearchIndex(k);
  const bool byIndex =
      !lq.Search.empty() && db::textSearchNarrows(lq.Search) && db::textSearchIndexReady(ctx, db, texts);
  if (byIndex) params.push_back(db::textSearchKey(lq.Search));
  const size_t searchAt = where.size();
  if (!lq.Search.empty()) {
    const std::string externalRef = pv(k.col("ExternalRef"));
    const std::string_view exprs[] = {documentNo, externalRef, payeeName};
    where += " AND " + handler::containingSQL(exprs, lq.Search, params);
  }
  const size_t searchEnd = where.size(), searchParamsEnd = params.size();
  // The branch and the status alone read the kept count; any other
  // condition counts.
  handler::KeptCountKeys keptKeys;
  bool keyed = lq.Search.empty(), searchOnly = !lq.Search.empty();
  if (const std::string status = queryText(c, "status"); !status.empty()) {
    // A status longer than the column matches nothing (the cast would fail).
    if (core::text::rune_count(status) > 222) {
      where += " AND 1 = 0";
      keyed = searchOnly = false;
    } else {
      where += " AND " + pv(k.col("Status")) + " = CAST(? AS VARCHAR(222))";
      params.emplace_back(status);
      keptKeys.text = status;
      searchOnly = false;
    }
  }
  const std::pair<std::string, std::string> headerFilters[] = {{k.partyJSON("Id"), k.partyCol("Id")},
                                                               {"branchId", k.col("BranchId")}};
  for (const auto& [key, column] : headerFilters) {
    if (auto id = queryID(c, key)) {
      where += " AND " + pv(column) + " = CAST(? AS BIGINT)";
      params.emplace_back(*id);
      searchOnly = false;
      if (key == "branchId") {
        keptKeys.id = *id;
      } else {
        keyed = false;
      }
    }
  }
  const std::string line = k.payLineTable();
  const std::pair<const char*, std::string> lineFilters[] = {{"paymentMethodId", line + "PaymentMethodId"},
                                                             {"bankAccountId", line + "SourceBankAccountId"}};
  bool lineFiltered = false;  // a line's change moves no count of the header's
  for (const auto& [key, column] : lineFilters) {
    if (auto id = queryID(c, key)) {
      where += fmt::format(
          " AND EXISTS (SELECT 1 FROM {} l WHERE l.{} = pv.{} AND l.{} IS DISTINCT FROM TRUE AND l.{} "
          "= CAST(? AS BIGINT))",
          q(line), q(k.idColumn()), q(k.idColumn()), q(line + "IsDeleted"), q(column));
      params.emplace_back(*id);
      keyed = searchOnly = false;
      lineFiltered = true;
    }
  }
  if (auto from = purchases::readDate(queryText(c, "dateFrom"), "invalidDateFrom")) {
    where += " AND " + pv(k.col("Date")) + " >= ?";
    params.emplace_back(*from);
    keyed = searchOnly = false;
  }
  if (auto to = purchases::readDate(queryText(c, "dateTo"), "invalidDateTo")) {
    where += " AND " + pv(k.col("Date")) + " <= ?";
    params.emplace_back(*to);
    keyed = searchOnly = false;
  }

  const handler::KeptCount& counted = voucherKeptCount(k);
  std::optional<int64_t> kept;
  if (keyed) kept = handler::keptCountTx(ctx, db::Querier(tx), counted, keptKeys, due);
  const std::string table(k.table);
  const std::string plainFrom = " FROM " + q(table) + " pv";
  const std::string from = byIndex ? db::textSearchFrom(texts, table, "pv", k.idColumn()) : plainFrom;
  int64_t total = 0;
  if (kept) {
    total = *kept;
  } else if (byIndex && db::textSearchKeyIsExact(lq.Search)) {
    // A search most vouchers match keeps its count. Otherwise the index's
    // texts are the search's columns: its key names exactly the matching
    // vouchers, so the count tests none of their texts.
    std::optional<int64_t> keptSearch;
    if (searchOnly) keptSearch = handler::keptSearchCountTx(ctx, tx, voucherSearchKeptCount(k), lq.Search, searchDue);
    if (keptSearch) {
      total = *keptSearch;
    } else {
      std::vector<db::Value> args{params.front()};
      args.insert(args.end(), params.begin() + static_cast<std::ptrdiff_t>(searchParamsEnd), params.end());
      total = tx.query_row(ctx, "SELECT COUNT(*)" + from + where.substr(0, searchAt) + where.substr(searchEnd), args)
                  ->get_int64(0);
      if (searchOnly && handler::searchCountWorthKeeping(lq.Search, total)) *searchToKeep = lq.Search;
    }
  } else {
    total = tx.query_row(ctx, "SELECT COUNT(*)" + from + where, params)->get_int64(0);
  }
  http::applyListAll(lq, total);
  // A search that many vouchers match reads its page down the order's
  // index, each voucher tested in turn: the page comes after a few rows. A
  // search that few match reads and sorts those the index names.
  const bool indexedPage =
      byIndex && !handler::pageWalkStaysShort(http::listSkip(lq) + lq.PageSize, total,
                                              handler::keptCountTx(ctx, db::Querier(tx), counted, {}, due));
  const std::string pageFrom = indexedPage ? from : plainFrom;
  if (byIndex && !indexedPage) params.erase(params.begin());
  const std::string date = pv(k.col("Date")), amount = "COALESCE(" + pv(k.col("PaymentTotal")) + ", 0)",
                    status = pv(k.col("Status")), payeeKey(k.partyKey), payeeTxtKey = payeeKey + "txt";
  const org::SortKey keys[] = {{"date", "date", date},
                               {"docdate", "date", date},
                               {"total", "total", amount},
                               {"paymenttotal", "total", amount},
                               {"status", "status", status},
                               {payeeKey, payeeKey, payeeName},
                               {payeeTxtKey, payeeKey, payeeName},
                               {"documentno", "documentNo", documentNo},
                               {"document_no", "documentNo", documentNo}};
  const std::string sortBy = lq.SortBy.empty() ? std::string("id") : lq.SortBy;
  http::ListQuery sorted = lq;
  const std::string orderBy(org::applySortKey(sorted, keys, pv(k.idColumn())));
  // The page's ids first down the order's index, then the joins and the
  // line counts for the page's rows only. Tied rows go by id: the index
  // gives equal keys in the order of their records, either way; the rows
  // the text index names come in no set order, so their page says so.
  const std::string byID = orderBy == pv(k.idColumn()) ? "" : ", " + pv(k.idColumn());
  const std::string dir = lq.SortDir == "desc" ? "DESC" : "ASC";
  // Far down an unsearched list: the page's ids from the nearest page mark,
  // in one statement of their rows.
  if (marks && lq.Search.empty() && !lineFiltered && http::listSkip(lq) >= handler::kPageMarkEvery &&
      lq.PageSize <= 1500) {
    const handler::RunMarkedList list{.list = fmt::format("{}\x1f{}\x1f{}\x1f{}{}", table, orderBy, dir, where,
                                                          handler::pageMarkKeyText(params)),
                                      .changes = {&voucherOrderChanges(k)},
                                      .select = fmt::format("SELECT FIRST ? SKIP ? {}, {}{}{}", orderBy,
                                                            pv(k.idColumn()), plainFrom, where),
                                      .key = orderBy,
                                      .order = fmt::format(" ORDER BY {} {}", orderBy, dir),
                                      .desc = lq.SortDir == "desc",
                                      .params = params};
    if (auto ids = handler::runMarkedPageIds(ctx, tx, list, http::listSkip(lq), lq.PageSize, *marks)) {
      http::ListReplyText out(ids->size());
      if (!ids->empty()) {
        db::Rows rows = db::query_id_list(tx, ctx,
                                          voucherHeaderSelect(k) + " WHERE " + pv(k.idColumn()) + " IN ({ids})" +
                                              fmt::format(" ORDER BY {} {}{}", orderBy, dir, byID),
                                          *ids);
        while (rows.next()) out.add(scanVoucherHeader(k, rows));
      }
      lq.SortBy = sortBy;
      return out.finishWithoutSearch(lq.Page, lq.PageSize, total, lq);
    }
  }
  const std::string pageIDs =
      org::listPageSQL(lq, pv(k.idColumn()) + " AS \"pageId\"" + pageFrom, where, orderBy) + (indexedPage ? byID : "");
  std::string sql = voucherHeaderSelect(k);
  sql.replace(sql.find(plainFrom), plainFrom.size(),
              " FROM (" + pageIDs + ") pg JOIN " + q(table) + " pv ON " + pv(k.idColumn()) + " = pg.\"pageId\"");
  sql += fmt::format(" ORDER BY {} {}{}", orderBy, dir, byID);
  // The header select holds no parameter: the page's size and skip lead.
  db::Rows rows = tx.query(ctx, sql, org::listPageParams(lq, params));
  http::ListReplyText out(rows.size());
  while (rows.next()) out.add(scanVoucherHeader(k, rows));
  lq.SortBy = sortBy;
  return out.finishWithoutSearch(lq.Page, lq.PageSize, total, lq);
}

}  // namespace

void ListVouchers(const VoucherKind& k, http::Ctx& c) {
  handler::Work w(c);
  w.ensure([&k](const core::Context& ctx, const std::shared_ptr<db::Database>& db) { ensureVoucherSchema(ctx, db, k); });
  w.ensure([&k](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    ensureVoucherListIndexes(ctx, db, k);
  });
  const http::ListQuery lq = http::parseListQuery(c);
  // The server's own database fills the search's text index when it
  // starts; another one's first filling runs in the background, and the
  // list meanwhile searches without it (the same rows in the same order).
  handler::searchIndexServes(w, lq.Search, voucherSearchIndex(k), std::string(k.table) + " search index",
                             [&k](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                               ensureVoucherSearchIndex(ctx, db, k);
                             });
  bool due = false, searchDue = false;
  std::optional<std::string> searchToKeep;
  handler::RunMarksAsk marks;
  // One snapshot for the kept count and the page: a read-committed sum of
  // the count rows can meet a fold's rows both before and after it commits.
  std::string reply = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    return listVouchers(w.ctx(), w.db(), tx, k, c, lq, &due, &searchDue, &searchToKeep, &marks);
  });
  handler::runMarksAskedLater(w.ctx(), w.app().background, w.db(), marks);
  if (due) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), voucherKeptCount(k));
  if (searchDue || searchToKeep)
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), voucherSearchKeptCount(k), searchToKeep);
  c.json_text(200, std::move(reply));
}

void SuggestVoucherDocumentNo(const VoucherKind& k, http::Ctx& c) {
  handler::Work w(c);
  w.ensure([&k](const core::Context& ctx, const std::shared_ptr<db::Database>& db) { ensureVoucherSchema(ctx, db, k); });
  const std::string no = w.read([&](db::Tx& tx) { return suggestVoucherDocumentNo(w.ctx(), db::Querier(tx), k); });
  reply(c, 200, Json{{"status", "ok"}, {"documentNo", no}});
}

void ListVoucherOpenInvoices(const VoucherKind& k, http::Ctx& c) {
  const auto payee = queryID(c, k.partyJSON("Id"));
  if (!payee) fail(k.partyRequired);
  int64_t currency = 0;
  if (const std::string text = queryText(c, "currencyId"); !text.empty()) {
    auto v = core::text::parse_int64(text);
    if (!v || *v < 1) fail("invalidCurrency");
    currency = *v;
  }
  handler::Work w(c);
  w.ensure([&k](const core::Context& ctx, const std::shared_ptr<db::Database>& db) { ensureVoucherSchema(ctx, db, k); });
  Json items = w.read([&](db::Tx& tx) { return loadVoucherOpenInvoices(w.ctx(), tx, k, *payee, 0, currency); });
  reply(c, 200, Json{{"status", "ok"}, {"items", std::move(items)}});
}

void ResolveVoucherPaymentMethod(const VoucherKind&, http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(banking::ensurePaymentMethodSchema);
  for (const handler::EnsureFn& step :
       {handler::EnsureFn(banking::ensureBankAccountSchema), handler::EnsureFn(banking::ensureBankCardTypeSchema)}) {
    try {
      w.ensure(step);
    } catch (const std::exception& e) {
      if (!w.ctx().err().empty()) throw;
      core::log_warn("payment method resolve: a bank schema failed, the resolve goes on: {}", e.what());
    }
  }
  const int64_t branch = queryID(c, "branchId").value_or(0);
  Json item =
      found([&] { return w.read([&](db::Tx& tx) { return resolvePaymentMethodForVoucher(w.ctx(), tx, id, branch); }); });
  reply(c, 200, Json{{"status", "ok"}, {"item", std::move(item)}});
}

Json loadVoucherReply(const handler::Work& w, const VoucherKind& k, int64_t id) {
  std::vector<int64_t> due;
  Json v = loadVoucher(w.ctx(), w.db(), k, id, &due);
  ledger::refreshAccountCardBalancesLater(w.ctx(), w.app().background, w.db(), due);
  return v;
}

void GetVoucher(const VoucherKind& k, http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure([&k](const core::Context& ctx, const std::shared_ptr<db::Database>& db) { ensureVoucherSchema(ctx, db, k); });
  Json item = found([&] { return loadVoucherReply(w, k, id); });
  reply(c, 200, Json{{"status", "ok"}, {"item", std::move(item)}});
}

}  // namespace qorvan::vouchers
