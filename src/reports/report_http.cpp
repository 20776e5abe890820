/*
 * Answers report requests in one shape: open a work with the report timeout, ensure schema and
 * indexes where the report asks for them, read page, search and dates from the query, run the
 * report in a transaction and reply. Reports whose statement already cuts the page go through
 * reply; those that hand back all their rows are cut by http::pageReportItems. Some reports raise
 * a due flag while reading kept sums; the follow-up job then goes to the background once the
 * transaction is over, so the client does not wait for it.
 */
#include "reports/report_http.hpp"

#include "banking/bank_accounts.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/schema.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/work.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/card_period_tallies.hpp"
#include "ledger/journal_schema.hpp"
#include "purchases/purchase_invoices.hpp"
#include "reports/dashboard_tallies.hpp"
#include "reports/financial_statements.hpp"
#include "reports/item_movement.hpp"
#include "reports/report_indexes.hpp"
#include "reports/stock_money_reports.hpp"
#include "reports/trade_reports.hpp"
#include "sales/invoice_schema.hpp"
#include "stock/inventory_movement.hpp"
#include "stock/movement_tallies.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "stock/stock_ledger.hpp"

namespace qorvan::reports {
namespace {

// A missing key and a blank one both give "", which the id and kind parsers below take as not
// given.
std::string queryText(const http::Ctx& c, std::string_view key) {
  return std::string(core::text::trim_space(c.req().query_param(key).value_or("")));
}

// Without dates this covers all time, while dayRange covers today, so the choice between the two
// decides what a bare request returns.
DateRange allTimeRange(const http::Ctx& c) {
  return parseReportDateRangeBounds(queryText(c, "from"), queryText(c, "to"), handler::wallNowTime());
}
DateRange dayRange(const http::Ctx& c) {
  return singleDayRange(queryText(c, "from"), queryText(c, "to"), handler::wallNowTime());
}

// An ensure whose failure the report reads past: a missing table then shows
// in the statement.
void ensureOrGoOn(handler::Work& w, const handler::EnsureFn& fn, std::string_view what) {
  // Use this only for steps the report can do without. A plain w.ensure lets the exception leave
  // the handler, and nothing is read then.
  try {
    w.ensure(fn);
  } catch (const std::exception& e) {
    core::log_warn("reports: the {} ensure failed, the report reads what exists: {}", what, e.what());
  }
}

// The status is taken from pagedReply and not fixed at 200, since an "all" that is too large gets
// a different reply.
void reply(http::Ctx& c, const PagedReport& r, const http::ListQuery& q) {
  http::ListReply out = pagedReply(r, q);
  c.json_text(out.status, std::move(out.body));
}

// Both sides share the range and the period index and part at the transaction: purchases read
// plainly, while sales also ensure the dashboard sums and pass a flag that asks for them to be
// settled.
void listTradePeriod(http::Ctx& c, TradeSide side) {
  handler::Work w(c, handler::Timeout::Report);
  if (side == TradeSide::Sales) ensureOrGoOn(w, sales::ensureSalesInvoiceSchema, "sales invoice");
  else ensureOrGoOn(w, purchases::ensurePurchaseInvoiceSchema, "purchase invoice");
  ensureOrGoOn(w, ensureTradePeriodIndexes, "period index");
  const http::ListQuery q = http::parseListQuery(c);
  const DateRange range = allTimeRange(c);
  if (side == TradeSide::Purchases) {
    reply(c, w.read([&](db::Tx& tx) { return listTradeByPeriod(w.ctx(), tx, side, range, q); }), q);
    return;
  }
  // The kept days, the ends of the range and the page in one snapshot.
  ensureOrGoOn(w, ensureDashboardTallies, "dashboard sums");
  bool due = false;
  auto r = w.write(db::TxOptions::snapshot_read_only(),
                   [&](db::Tx& tx) { return listTradeByPeriod(w.ctx(), tx, side, range, q, &due); });
  // The job gets the database handle and not the tx, which is already finished at this point.
  if (due) settleDashboardTalliesLater(w.ctx(), w.app().background, w.db());
  reply(c, r, q);
}

// The journal schema is the one required step, so its failure ends the report. The card, the date
// index and the period sums are only tried.
void listStatement(http::Ctx& c, StatementKind kind) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(ledger::ensureJournalSchema);
  ensureOrGoOn(w, ledger::ensureAccountCardSchema, "ledger card");
  ensureOrGoOn(w, ensureJournalDateIndex, "journal date index");
  ensureOrGoOn(w, ledger::ensureAccountCardPeriodTallySchema, "card period sums");
  const http::ListQuery q = http::parseListQuery(c);
  const DateRange range = allTimeRange(c);
  bool due = false;
  // The call is w.write because it takes transaction options, but the transaction itself is
  // read-only. In a snapshot all statements of the report see one state of the data, so sums and
  // rows read one after the other agree.
  auto r = w.write(db::TxOptions::snapshot_read_only(),
                   [&](db::Tx& tx) { return listFinancialStatement(w.ctx(), tx, kind, range, q.Search, &due); });
  if (due) ledger::foldAccountCardPeriodTalliesLater(w.ctx(), w.app().background, w.db());
  // The report got only the search text, not the page, so the cut is made here over its full list
  // of rows.
  http::pageReportItems(c, r.Rows, r.Summary, q);
}

}  // namespace

void ListSalesByPeriod(http::Ctx& c) { listTradePeriod(c, TradeSide::Sales); }
void ListPurchasesByPeriod(http::Ctx& c) { listTradePeriod(c, TradeSide::Purchases); }

// The two party reports differ in their default: without dates this one covers all time,
// ListPurchasesByVendor only today.
void ListSalesByCustomer(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  ensureOrGoOn(w, sales::ensureSalesInvoiceSchema, "sales invoice");
  const http::ListQuery q = http::parseListQuery(c);
  const DateRange range = allTimeRange(c);
  auto r = w.read([&](db::Tx& tx) { return listTradeByParty(w.ctx(), tx, TradeSide::Sales, range, q.Search); });
  http::pageReportItems(c, r.Rows, r.Summary, q);
}

void ListPurchasesByVendor(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  const http::ListQuery q = http::parseListQuery(c);
  const DateRange range = dayRange(c);
  auto r = w.read([&](db::Tx& tx) { return listTradeByParty(w.ctx(), tx, TradeSide::Purchases, range, q.Search); });
  http::pageReportItems(c, r.Rows, r.Summary, q);
}

void ListSalesByItem(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  const http::ListQuery q = http::parseListQuery(c);
  const DateRange range = dayRange(c);
  auto r = w.read([&](db::Tx& tx) { return listSalesByItem(w.ctx(), tx, range, q.Search); });
  http::pageReportItems(c, r.Rows, r.Summary, q);
}

void ListWarehouseBalances(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  ensureOrGoOn(w, stock::ensureItemWarehouseQuantityDecimal, "on-hand quantity");
  const http::ListQuery q = http::parseListQuery(c);
  // Starts as false, so a failed probe and a missing table take the same way: an empty reply
  // without running the report.
  bool present = false;
  try {
    present = db::tableExists(w.ctx(), w.db(), "itemWarehouse");
  } catch (const std::exception& e) {
    core::log_warn("reports: the on-hand table probe failed, the balances answer empty: {}", e.what());
  }
  PagedReport r;
  if (present) {
    r = w.read([&](db::Tx& tx) { return listWarehouseBalances(w.ctx(), tx, q); });
  } else {
    // Summary and page are set by hand because pagedReply reads both; TotalCount keeps its default
    // of 0.
    r.Summary = emptyWarehouseBalancesSummary();
    r.Page = http::reportPage(0, q);
  }
  reply(c, r, q);
}

void ListPaymentMethodsUsage(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  const http::ListQuery q = http::parseListQuery(c);
  const DateRange range = dayRange(c);
  auto r = w.read([&](db::Tx& tx) { return listPaymentMethodsUsage(w.ctx(), tx, range, q.Search); });
  http::pageReportItems(c, r.Rows, r.Summary, q);
}

void ListTreasuryMovement(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(ledger::ensureJournalSchema);
  ensureOrGoOn(w, banking::ensureBankAccountSchema, "bank account");
  ensureOrGoOn(w, ledger::ensureAccountCardSchema, "ledger card");
  ensureOrGoOn(w, ensureJournalDateIndex, "journal date index");
  const http::ListQuery q = http::parseListQuery(c);
  const DateRange range = dayRange(c);
  // A missing or unknown kind becomes Bank, so a mistyped value is not refused.
  const TreasuryKind kind = treasuryKindOf(queryText(c, "kind"));
  reply(c, w.read([&](db::Tx& tx) { return listTreasuryMovement(w.ctx(), tx, kind, range, q); }), q);
}

void ListIncomeStatement(http::Ctx& c) { listStatement(c, StatementKind::Income); }
void ListBalanceSheet(http::Ctx& c) { listStatement(c, StatementKind::Balance); }

void ListItemMovement(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  ensureOrGoOn(w, stock::ensureInventoryMovementSchema, "movement");
  ensureOrGoOn(w, ensureInventoryMovementDateIndex, "movement date index");
  ensureOrGoOn(w, stock::ensureInventoryMovementTallySchema, "movement totals");
  const http::ListQuery q = http::parseListQuery(c);
  const DateRange range = allTimeRange(c);
  // itemId=abc and itemId=-4 both become 0 and so filter nothing, as if the parameter were
  // missing.
  const ItemMovementFilter f{positiveQueryID(queryText(c, "itemId")), positiveQueryID(queryText(c, "warehouseId"))};
  bool due = false;
  // Only the rows sent carry a number, read in the page's transaction.
  PagedReport r = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    PagedReport page = listItemMovement(w.ctx(), tx, f, range, q, &due);
    // The callback uses tx, so the numbers have to be filled in before this lambda returns. They
    // come from the same snapshot as the rows they are put on.
    fillSourceDocumentNumbers(page, [&](std::span<const std::pair<std::string, int64_t>> sources) {
      return stock::resolveInventorySourceDocumentNosTx(w.ctx(), tx, sources);
    });
    return page;
  });
  if (due) stock::foldInventoryMovementTalliesLater(w.ctx(), w.app().background, w.db());
  reply(c, r, q);
}

}  // namespace qorvan::reports
