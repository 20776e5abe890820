#include "vouchers/voucher_http.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "banking/bank_accounts.hpp"
#include "banking/card_types.hpp"
#include "banking/payment_method_schema.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/names.hpp"
#include "handler/app.hpp"
#include "handler/reference_checks.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "handler/request_input.hpp"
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

std::string listVouchers(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, const http::Ctx& c,
                         http::ListQuery lq) {
  auto pv = [&](const std::string& column) { return "pv." + q(column); };
  std::string where = " WHERE " + pv(k.col("IsDeleted")) + " IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  const std::string documentNo = pv(k.col("DocumentNo")), payeeName = pv(k.partyCol("Txt"));
  if (!lq.Search.empty()) {
    const std::string externalRef = pv(k.col("ExternalRef"));
    const std::string_view exprs[] = {documentNo, externalRef, payeeName};
    where += " AND " + handler::containingSQL(exprs, lq.Search, params);
  }
  if (const std::string status = queryText(c, "status"); !status.empty()) {
    // A status longer than the column matches nothing (the cast would fail).
    if (core::text::rune_count(status) > 222) {
      where += " AND 1 = 0";
    } else {
      where += " AND " + pv(k.col("Status")) + " = CAST(? AS VARCHAR(222))";
      params.emplace_back(status);
    }
  }
  const std::pair<std::string, std::string> headerFilters[] = {{k.partyJSON("Id"), k.partyCol("Id")},
                                                               {"branchId", k.col("BranchId")}};
  for (const auto& [key, column] : headerFilters) {
    if (auto id = queryID(c, key)) {
      where += " AND " + pv(column) + " = CAST(? AS BIGINT)";
      params.emplace_back(*id);
    }
  }
  const std::string line = k.payLineTable();
  const std::pair<const char*, std::string> lineFilters[] = {{"paymentMethodId", line + "PaymentMethodId"},
                                                             {"bankAccountId", line + "SourceBankAccountId"}};
  for (const auto& [key, column] : lineFilters) {
    if (auto id = queryID(c, key)) {
      where += fmt::format(
          " AND EXISTS (SELECT 1 FROM {} l WHERE l.{} = pv.{} AND l.{} IS DISTINCT FROM TRUE AND l.{} "
          "= CAST(? AS BIGINT))",
          q(line), q(k.idColumn()), q(k.idColumn()), q(line + "IsDeleted"), q(column));
      params.emplace_back(*id);
    }
  }
  if (auto from = purchases::readDate(queryText(c, "dateFrom"), "invalidDateFrom")) {
    where += " AND " + pv(k.col("Date")) + " >= ?";
    params.emplace_back(*from);
  }
  if (auto to = purchases::readDate(queryText(c, "dateTo"), "invalidDateTo")) {
    where += " AND " + pv(k.col("Date")) + " <= ?";
    params.emplace_back(*to);
  }

  const int64_t total =
      tx.query_row(ctx, fmt::format("SELECT COUNT(*) FROM {} pv{}", q(std::string(k.table)), where), params)->get_int64(0);
  http::applyListAll(lq, total);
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
  const std::string select = voucherHeaderSelect(k);
  db::Rows rows = tx.query(ctx, org::listPageSQL(lq, select.substr(std::string_view("SELECT ").size()), where, orderBy),
                           org::listPageParams(lq, params));
  http::ListReplyText out(rows.size());
  while (rows.next()) out.add(scanVoucherHeader(k, rows));
  lq.SortBy = sortBy;
  return out.finishWithoutSearch(lq.Page, lq.PageSize, total, lq);
}

}  // namespace

void ListVouchers(const VoucherKind& k, http::Ctx& c) {
  handler::Work w(c);
  w.ensure([&k](const core::Context& ctx, const std::shared_ptr<db::Database>& db) { ensureVoucherSchema(ctx, db, k); });
  const http::ListQuery lq = http::parseListQuery(c);
  c.json_text(200, w.read([&](db::Tx& tx) { return listVouchers(w.ctx(), tx, k, c, lq); }));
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
