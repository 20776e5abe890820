/*
 * Gathers the dashboard's figures inside one transaction and turns them into JSON, pairing each
 * metric with a flag that tells a true zero from a figure that could not be read. The scope
 * (branch, currency and local day) is resolved first, and the sales and debt reads filter by it.
 * When the request carries a tallyDue pointer, kept sums are tried first and the live statements
 * are the fallback; without it the live statements run directly. Plain counts are queued in a
 * DashboardBatch as pointers into the summary and stay unfilled until its run at the very end.
 * Failures are caught figure by figure, so one missing table costs its own numbers and not the
 * whole answer.
 */
#include "reports/dashboard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "core/log.hpp"
#include "db/id_list.hpp"
#include "db/schema.hpp"
#include "core/text.hpp"
#include "handler/reference_checks.hpp"
#include "sales/till/cash_sessions.hpp"
#include "purchases/purchase_invoices.hpp"
#include "reports/dashboard_tallies.hpp"
#include "reports/report_indexes.hpp"
#include "reports/report_query.hpp"
#include "sales/invoice_schema.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::reports {
namespace {

using core::Decimal;
using nlohmann::ordered_json;

// Zero-padded, so 5 March 2024 gives "2024-03-05". The same text is the key of the per-day maps,
// so both sides of a lookup have to be formatted this way.
std::string dayText(const core::CivilTime& c) { return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day); }

core::CivilTime midnightOf(int y, int m, int d) { return core::CivilTime{.year = y, .month = m, .day = d}; }

// Used for aggregates, which answer with one row even over an empty table. No row at all is
// therefore thrown as a failure, and the caller's figure becomes unavailable instead of 0.
db::Row oneRow(const core::Context& ctx, db::Tx& tx, const std::string& sql, db::Params args) {
  auto row = tx.query_row(ctx, sql, std::move(args));
  if (!row) throw std::runtime_error("no row");
  return *row;
}

ordered_json j(const IntMetric& m) { return {{"value", m.value}, {"available", m.available}}; }
// The exact Decimal becomes a double only here, at the JSON edge; sums and differences are done in
// Decimal before.
ordered_json j(const FloatMetric& m) { return {{"value", m.value.to_double()}, {"available", m.available}}; }
ordered_json j(const WeekMetric& m) {
  ordered_json items = ordered_json::array();
  for (const DaySales& d : m.items)
    items.push_back({{"date", d.date}, {"amount", d.amount.to_double()}, {"count", d.count}});
  return {{"items", std::move(items)}, {"available", m.available}};
}

bool figure(const char* name, const std::function<void()>& fn) { return dashboardFigure(name, fn); }

}  // namespace

// Turns an exception into false, so the result can go straight into a metric's available flag.
// Whatever fn had stored before it threw stays stored, which is why callers put the value back to
// zero when the answer is false.
bool dashboardFigure(const char* name, const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    // A vertical this installation never made tables for is no news on
    // every poll.
    if (!isMissingTable(e)) core::log_warn("dashboard: {} is not available: {}", name, e.what());
    return false;
  }
}

// A failed ensure is logged and swallowed so the next ones still run. The reads that depend on it
// then find a table or not, and mark their own figures accordingly.
void ensureDashboardSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                           const handler::EnsureFn& fn, const char* what) {
  try {
    fn(ctx, db);
  } catch (const std::exception& e) {
    core::log_warn("dashboard: the {} ensure failed, its figures read what exists: {}", what, e.what());
  }
}

// The day runs from local midnight up to, but not including, the next local midnight. All three
// fields come from the one instant passed in, so they cannot straddle midnight between two clock
// reads.
DayBounds serverLocalDayBounds(std::chrono::system_clock::time_point now) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const core::CivilTime local = core::LocalCivil(core::Time::from_unix_nano(ns));
  DayBounds b;
  b.dayStart = core::TimeFromLocal(midnightOf(local.year, local.month, local.day));
  b.dayEnd = shiftLocalDays(b.dayStart, 1);
  b.day = dayText(local);
  return b;
}

// Moves by calendar date and converts back to an instant, rather than adding 24 hours a day, so
// the result is still local midnight when a clock change makes a day 23 or 25 hours long. Any time
// of day in the argument is dropped.
core::Time shiftLocalDays(const core::Time& midnight, int days) {
  const core::CivilTime c = core::LocalCivil(midnight);
  using namespace std::chrono;
  // Going through sys_days carries over month and year ends: 2024-03-03 shifted by -6 gives
  // 2024-02-26.
  const year_month_day ymd{
      sys_days(year_month_day{year(c.year), month(static_cast<unsigned>(c.month)), day(static_cast<unsigned>(c.day))}) +
      std::chrono::days(days)};
  return core::TimeFromLocal(midnightOf(static_cast<int>(ymd.year()),
                                        static_cast<int>(static_cast<unsigned>(ymd.month())),
                                        static_cast<int>(static_cast<unsigned>(ymd.day()))));
}

// A blank code borrows the symbol, but a blank symbol stays blank: ("", " $ ") gives ("$", "$")
// while ("USD", "") gives ("USD", "").
std::pair<std::string, std::string> mapDashboardCurrencyFields(std::string_view first, std::string_view second) {
  std::string code(core::text::trim_space(first));
  std::string symbol(core::text::trim_space(second));
  if (code.empty()) code = symbol;
  return {code, symbol};
}

// Reads the first column of the single row, with NULL taken as 0. It throws on failure, so callers
// that must survive one wrap it in a figure.
int64_t countWhere(const core::Context& ctx, db::Tx& tx, const std::string& sql, db::Params args) {
  return oneRow(ctx, tx, sql, std::move(args)).opt_int64(0).value_or(0);
}

Decimal sumWhere(const core::Context& ctx, db::Tx& tx, const std::string& sql, db::Params args) {
  return oneRow(ctx, tx, sql, std::move(args)).opt_decimal(0).value_or(Decimal());
}

// For a count that is read at once, on its own statement. Counts that can wait go through
// DashboardBatch instead, which reads many together.
IntMetric dashboardCountMetric(const core::Context& ctx, db::Tx& tx, const std::string& sql, db::Params args) {
  IntMetric m;
  m.available = figure("a count", [&] { m.value = countWhere(ctx, tx, sql, std::move(args)); });
  if (!m.available) m.value = 0;
  return m;
}

FloatMetric dashboardSumMetric(const core::Context& ctx, db::Tx& tx, const std::string& sql, db::Params args) {
  FloatMetric m;
  m.available = figure("a sum", [&] { m.value = sumWhere(ctx, tx, sql, std::move(args)); });
  if (!m.available) m.value = Decimal();
  return m;
}

// Nothing is read yet. The metric pointers are kept until run, so what they point at must neither
// move nor die before then. The statement must return one row with one column per pointer, in the
// same order, and take its arguments in the order of its placeholders.
void DashboardBatch::add(std::vector<std::string> tables, std::string sql, std::vector<db::Value> args,
                         std::vector<IntMetric*> metrics) {
  entries_.push_back({std::move(tables), std::move(sql), std::move(args), std::move(metrics)});
}

// Works in three steps: find which tables exist, read the entries whose tables are all there as
// one statement, and fall back to one statement per entry if that fails.
void DashboardBatch::run(const core::Context& ctx, db::Tx& tx) {
  std::vector<std::string> names;
  for (const Entry& e : entries_) names.insert(names.end(), e.tables.begin(), e.tables.end());
  // Sorted and without duplicates, for two reasons: the position of a name is its bit in the mask,
  // and the remembered key must come out the same whatever order the entries were added in.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // Which tables exist, remembered for the handle until this process next
  // runs DDL: a steady poll reads no system table. Bit i for names[i]; a
  // failed probe is not remembered and reads every table as there.
  constexpr int64_t kProbed = int64_t{1} << 62;
  int64_t found = 0;
  // Bit 62 marks a finished probe, which leaves bits 0 to 61 for tables. With more names than that
  // the probe is skipped, found stays 0 and the tables are taken as present.
  if (!names.empty() && names.size() < 62) {
    std::string key = "dashboard tables";
    for (const std::string& n : names) key += " " + n;
    found = db::rememberedTxAnswer(ctx, tx, key, [&]() -> std::optional<int64_t> {
      std::optional<int64_t> mask;
      figure("the dashboard's tables", [&] {
        std::vector<db::Value> args(names.begin(), names.end());
        // The marker bit is set before any table is found, so "probed, none exist" differs from
        // "not probed", which is 0.
        int64_t m = kProbed;
        for (auto r = tx.query(ctx,
                               "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN (" +
                                   db::placeholders(names.size()) + ")",
                               db::Params(std::span<const db::Value>(args)));
             r.next();) {
          // The binary search relies on the sort above. The equality test is needed because
          // lower_bound gives the nearest place even for a name that is not in the list.
          const auto at = std::lower_bound(names.begin(), names.end(), r.get_string(0));
          if (at != names.end() && *at == r.get_string(0)) m |= int64_t{1} << (at - names.begin());
        }
        mask = m;
      });
      return mask;
    });
  }
  // With names "account" and "item" and only the second existing, the mask is bit 62 plus bit 1:
  // bit 0 is clear, so "account" is left out and "item" goes in.
  std::set<std::string> present;
  for (size_t i = 0; i < names.size(); ++i)
    if (!(found & kProbed) || (found >> i) & 1) present.insert(names[i]);
  std::vector<const Entry*> ready;
  for (const Entry& e : entries_) {
    const bool there =
        std::all_of(e.tables.begin(), e.tables.end(), [&](const std::string& t) { return present.count(t) > 0; });
    // Reset before anything is read, so an entry whose table is missing ends as 0 and unavailable
    // without any further step.
    for (IntMetric* m : e.metrics) *m = IntMetric{0, false};
    if (there) ready.push_back(&e);
  }
  if (ready.empty()) return;
  // first is the column where this entry's results begin in the row: its running offset in the
  // joined row, or 0 when the entry was read alone. A NULL counts as 0 and is still available.
  const auto take = [](const Entry& e, const db::Row& r, int first) {
    for (size_t i = 0; i < e.metrics.size(); ++i) *e.metrics[i] = {r.opt_int64(first + int(i)).value_or(0), true};
  };
  // Aggregates of one row each, side by side: one row of every column.
  std::string sql = "SELECT * FROM ";
  std::vector<db::Value> args;
  for (size_t i = 0; i < ready.size(); ++i) {
    const Entry& e = *ready[i];
    // Two entries with one and two metrics become "SELECT * FROM (...) q0 (c0), (...) q1 (c0,
    // c1)". As each part gives one row, the cross join gives one row too, here with the offsets 0
    // and 1.
    sql += fmt::format("{}({}) q{} (", i ? ", " : "", e.sql, i);
    for (size_t c = 0; c < e.metrics.size(); ++c) sql += fmt::format("{}c{}", c ? ", " : "", c);
    sql += ")";
    // Appended in the order the statements are joined, so the arguments line up with the
    // placeholders across the whole text.
    args.insert(args.end(), e.args.begin(), e.args.end());
  }
  std::optional<db::Row> row;
  try {
    row = tx.query_row(ctx, sql, db::Params(std::span<const db::Value>(args)));
  } catch (const std::exception& e) {
    // Once the context has ended, reading the entries one by one would be pointless, so the error
    // goes up to the caller. Otherwise a single bad statement has spoiled the joint read, and the
    // loop at the end finds which one.
    if (!ctx.err().empty()) throw;
    core::log_warn("dashboard: the counts read one by one: {}", e.what());
  }
  if (row) {
    int first = 0;
    for (const Entry* e : ready) {
      take(*e, *row, first);
      first += int(e->metrics.size());
    }
    return;
  }
  // Reached when the joint read threw or gave no row. Each entry now fails alone, and only its own
  // metrics go back to unavailable.
  for (const Entry* e : ready) {
    const bool ok = figure("a count", [&] {
      take(*e, oneRow(ctx, tx, e->sql, db::Params(std::span<const db::Value>(e->args))), 0);
    });
    if (!ok)
      for (IntMetric* m : e->metrics) *m = IntMetric{0, false};
  }
}

// Returns the text that follows WHERE, with a leading space, for a statement that aliases the
// invoice table as d. It appends to args in placeholder order (status, branch, currency, day
// start, day end), so any placeholder placed earlier in the statement must already be in args.
std::string postedSalesFilter(const DashboardScope& scope, bool ofTheDay, std::vector<db::Value>& args) {
  std::string sql = " d.\"salesInvoiceStatus\" = ? AND d.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE";
  args.emplace_back("Posted");
  if (scope.hasBranch) {
    // Currency 0 included: it then matches only invoices stored with it.
    sql += " AND d.\"salesInvoiceBranchId\" = ? AND d.\"salesInvoiceCurrencyId\" = ?";
    args.emplace_back(scope.branchID);
    args.emplace_back(scope.currencyID);
  }
  if (ofTheDay) {
    // Half open: an invoice stamped exactly at the next midnight belongs to the next day, so
    // neighbouring days neither overlap nor leave a gap. The bounds are bound as local civil
    // times.
    sql += " AND d.\"salesInvoiceDate\" >= ? AND d.\"salesInvoiceDate\" < ?";
    args.emplace_back(core::LocalCivil(scope.dayStart));
    args.emplace_back(core::LocalCivil(scope.dayEnd));
  }
  return sql;
}

void ensureDashboardSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                            const DashboardRequest& req) {
  ensureDashboardSchema(ctx, db, sales::ensureSalesInvoiceSchema, "sales invoice");
  ensureDashboardSchema(ctx, db, purchases::ensurePurchaseInvoiceSchema, "purchase invoice");
  ensureDashboardSchema(ctx, db, pos::ensurePosCashSessionSchema, "cash session");
  ensureDashboardSchema(ctx, db, ensureDashboardIndexes, "dashboard index");
  // The receipts and returns that settle the receivables, before their
  // tally's triggers.
  ensureDashboardSchema(ctx, db, vouchers::ensureReceiptVoucherSchema, "receipt voucher");
  ensureDashboardSchema(ctx, db, ensureDashboardTallies, "dashboard tallies");
  ensureDashboardSections(ctx, db, req);
}

// A branch id of 0 or less means no branch: hasBranch is not set and the sales filter then drops
// both the branch and the currency condition, adding up invoices of all currencies.
DashboardScope resolveDashboardScope(const core::Context& ctx, db::Tx& tx, const DashboardRequest& req) {
  const DayBounds day = serverLocalDayBounds(req.now);
  DashboardScope s{.dayStart = day.dayStart, .dayEnd = day.dayEnd, .day = day.day};
  if (req.branchID > 0) {
    s.branchID = req.branchID;
    s.hasBranch = true;
  }
  figure("the document currency",
         [&] { s.currencyID = handler::pickDocumentCurrencyID(ctx, tx, {.branchID = s.branchID}); });
  // Later code tests for a currency above 0 before naming one, and a negative id is folded into
  // the same "none" value.
  if (s.currencyID < 0) s.currencyID = 0;
  return s;
}

DashboardContext loadDashboardContext(const core::Context& ctx, db::Tx& tx, const DashboardRequest& req,
                                      const DashboardScope& scope) {
  DashboardContext c;
  c.day = scope.day;
  if (req.user) c.branchName = std::string(core::text::trim_space(req.user->Branch));
  if (scope.hasBranch) {
    c.branchId = scope.branchID;
    // The user's own branch text wins; the table is asked only when that text is blank. A failed
    // or empty lookup leaves the name blank and the rest of the context intact.
    if (c.branchName.empty())
      figure("the branch name", [&] {
        auto row = tx.query_row(ctx,
                                "SELECT COALESCE(\"branchTxt\", '') FROM \"branch\" WHERE \"branchId\" = ? AND "
                                "\"branchIsDeleted\" IS DISTINCT FROM TRUE",
                                {scope.branchID});
        if (row) c.branchName = row->opt_string(0).value_or("");
      });
  }
  if (scope.currencyID > 0) {
    c.currencyId = scope.currencyID;
    figure("the currency", [&] {
      auto row = tx.query_row(ctx,
                              "SELECT COALESCE(\"currencyTxt\", ''), COALESCE(\"currencyTxt2\", '') FROM \"currency\" "
                              "WHERE \"currencyId\" = ? AND \"currencyIsDeleted\" IS DISTINCT FROM TRUE",
                              {scope.currencyID});
      if (row)
        std::tie(c.currencyCode, c.currencySymbol) =
            mapDashboardCurrencyFields(row->opt_string(0).value_or(""), row->opt_string(1).value_or(""));
    });
  }
  return c;
}

namespace {

// The week's seven days from the first, each from the map or empty.
template <typename Of>
std::vector<DaySales> sevenDays(const core::Time& first, const Of& of) {
  // Oldest day first and always seven entries, so a day without sales still has its place in the
  // list. The callback gets the date text and supplies the zeros itself.
  std::vector<DaySales> out;
  for (int i = 0; i < 7; ++i) {
    const std::string date = dayText(core::LocalCivil(shiftLocalDays(first, i)));
    out.push_back(of(date));
  }
  return out;
}

}  // namespace

void buildDashboardGeneral(const core::Context& ctx, db::Tx& tx, DashboardGeneral& g, const DashboardScope& scope,
                           DashboardBatch& batch, const std::map<std::string, KeptDaySales>* keptDays) {
  // The kept map holds one entry per day that has sums. A day it lacks had no sales to report, so
  // it reads as zero and available, not as a failure.
  if (keptDays) {
    // Adds all four slots of the day. Slots 1 to 3 are the point-of-sale profiles read by
    // keptDashboardPosSections; slot 0 counts only towards this total.
    const auto dayOf = [&](const std::string& date) {
      DaySales d{date, Decimal(), 0};
      if (const auto it = keptDays->find(date); it != keptDays->end())
        for (size_t p = 0; p < 4; ++p) d.amount += it->second.amount[p], d.count += it->second.count[p];
      return d;
    };
    const DaySales today = dayOf(scope.day);
    g.salesToday = {today.amount, true};
    g.salesInvoices = {today.count, true};
    // Starts six days before today, so today is the seventh and last entry.
    g.salesWeek = {sevenDays(shiftLocalDays(scope.dayStart, -6), dayOf), true};
  } else {
    std::vector<db::Value> args;
    const std::string where = postedSalesFilter(scope, true, args);
    // One statement feeds both metrics, so they share one flag and cannot disagree about the set
    // of invoices.
    g.salesToday.available = g.salesInvoices.available = figure("sales of the day", [&] {
      const db::Row r = oneRow(ctx, tx,
                               "SELECT COALESCE(SUM(COALESCE(d.\"salesInvoiceNetTotal\", 0)), 0), COUNT(*) FROM "
                               "\"salesInvoice\" d WHERE" +
                                   where,
                               std::move(args));
      g.salesToday.value = r.opt_decimal(0).value_or(Decimal());
      g.salesInvoices.value = r.opt_int64(1).value_or(0);
    });
  }
  // What the customers still owe: the credit parts less the posted
  // receipts and returns that settled them, as the aging and the ledger
  // read it.
  std::optional<Decimal> keptReceivables;
  if (scope.tallyDue) {
    figure("kept receivables", [&] {
      const auto credit =
          dashboardTallyTx(ctx, tx, DashboardTally::Receivables, scope.branchID, scope.currencyID, scope.tallyDue);
      const auto settled = dashboardTallyTx(ctx, tx, DashboardTally::ReceivablesSettled, scope.branchID,
                                            scope.currencyID, scope.tallyDue);
      // Both halves are needed: credit 1000 with 300 settled gives 700, but without the settled
      // part 1000 would overstate the debt. If either is absent the live statement below is used.
      if (credit && settled) keptReceivables = *credit - *settled;
    });
  }
  if (keptReceivables) {
    g.openReceivables = {*keptReceivables, true};
  } else {
    std::vector<db::Value> args;
    const std::string where = postedSalesFilter(scope, false, args);
    // Grows into the open amount of one invoice: credit 500 less receipts of 200 and returns of 50
    // leaves 250. The added parts contain no placeholders, so args still matches the filter alone.
    std::string open = "d.\"salesInvoiceCreditTotal\"";
    // Naming a table that does not exist would fail the whole statement, so each settling part is
    // added only after its tables are found. Without them nothing is deducted.
    if (handler::referenceTableExists(ctx, tx, "receiptVoucherAllocLine") &&
        handler::referenceTableExists(ctx, tx, "receiptVoucher"))
      open +=
          " - COALESCE((SELECT SUM(a.\"receiptVoucherAllocLineAmount\") FROM \"receiptVoucherAllocLine\" a JOIN "
          "\"receiptVoucher\" v ON v.\"receiptVoucherId\" = a.\"receiptVoucherId\" WHERE "
          "a.\"receiptVoucherAllocLineSalesInvoiceId\" = d.\"salesInvoiceId\" AND "
          "a.\"receiptVoucherAllocLineIsDeleted\" IS DISTINCT FROM TRUE AND v.\"receiptVoucherIsDeleted\" IS "
          "DISTINCT FROM TRUE AND COALESCE(v.\"receiptVoucherStatus\", '') = 'Posted'), 0)";
    if (handler::referenceTableExists(ctx, tx, "salesReturn"))
      open +=
          " - COALESCE((SELECT SUM(r.\"salesReturnNetTotal\") FROM \"salesReturn\" r WHERE "
          "r.\"salesReturnOriginalSalesInvoiceId\" = d.\"salesInvoiceId\" AND r.\"salesReturnStatus\" = 'Posted' "
          "AND r.\"salesReturnIsDeleted\" IS DISTINCT FROM TRUE), 0)";
    g.openReceivables =
        dashboardSumMetric(ctx, tx,
                           "SELECT COALESCE(SUM(" + open + "), 0) FROM \"salesInvoice\" d WHERE" + where +
                               // Above 1e-9 is above 0 for six places; so
                               // the credit index reads only those rows.
                               " AND d.\"salesInvoiceCreditTotal\" > 0",
                           std::move(args));
  }
  // IS DISTINCT FROM makes NULL count as not deleted and as active. The metric belongs to g, so g
  // has to outlive the batch's run.
  batch.add({"item"},
            "SELECT COUNT(*) FROM \"item\" WHERE \"itemIsDeleted\" IS DISTINCT FROM TRUE AND \"itemIsActive\" IS "
            "DISTINCT FROM FALSE",
            {}, {&g.itemsActive});
  // Customers are exactly type 2, vendors exactly type 1.
  batch.add({"account"},
            "SELECT COALESCE(SUM(CASE WHEN \"accountType\" = 2 THEN 1 ELSE 0 END), 0), "
            "COALESCE(SUM(CASE WHEN \"accountType\" = 1 THEN 1 ELSE 0 END), 0) FROM \"account\" "
            "WHERE \"accountIsDeleted\" IS DISTINCT FROM TRUE AND \"accountIsActive\" IS DISTINCT "
            "FROM FALSE AND \"accountType\" IN (1, 2)",
            {}, {&g.customersActive, &g.vendorsActive});
  {
    // Drafts are counted whatever their date; only the branch and its currency narrow them.
    std::vector<db::Value> args{"Draft"};
    std::string sql =
        "SELECT COUNT(*) FROM \"salesInvoice\" d WHERE d.\"salesInvoiceStatus\" = ? AND "
        "d.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE";
    if (scope.hasBranch) {
      sql += " AND d.\"salesInvoiceBranchId\" = ? AND d.\"salesInvoiceCurrencyId\" = ?";
      args.emplace_back(scope.branchID);
      args.emplace_back(scope.currencyID);
    }
    batch.add({"salesInvoice"}, std::move(sql), std::move(args), {&g.draftSalesCount});
  }
  {
    // Unlike the sales drafts, these are narrowed by branch alone, with no currency condition.
    std::vector<db::Value> args{"Draft"};
    std::string sql =
        "SELECT COUNT(*) FROM \"purchaseInvoice\" WHERE \"purchaseInvoiceStatus\" = ? AND "
        "\"purchaseInvoiceIsDeleted\" IS DISTINCT FROM TRUE";
    if (scope.hasBranch) {
      sql += " AND \"purchaseInvoiceBranchId\" = ?";
      args.emplace_back(scope.branchID);
    }
    batch.add({"purchaseInvoice"}, std::move(sql), std::move(args), {&g.draftPurchaseCount});
  }
  // The week was already filled from the kept days at the top, so the grouped query is needed only
  // on the live path.
  if (keptDays) return;
  g.salesWeek.available = figure("the sales week", [&] { g.salesWeek.items = queryDashboardSalesWeek(ctx, tx, scope); });
  if (!g.salesWeek.available) g.salesWeek.items.clear();
}

namespace {

// Each posted invoice's total less its posted returns and posted payment
// allocations, summed: the totals less what settled them, in one
// statement whose settling documents reach their invoice by its key (a
// per-invoice lookup reads every allocation once per invoice).
// withReturns false for a database without the returns table, whose
// returns then count 0.
std::string openPayablesSQL(bool withReturns, bool inBranch, std::vector<db::Value>& args, int64_t branchID) {
  // Bound in text order: the settling sums first, the invoices' own filter last.
  auto posted = [&] {
    // Each call writes the condition and binds its own copy of the branch id. With returns and a
    // branch there are three calls, hence three placeholders and three arguments. It names alias
    // p, which inside a settling subquery is that subquery's own join and not the outer invoice.
    std::string w =
        " AND p.\"purchaseInvoiceStatus\" = 'Posted' AND p.\"purchaseInvoiceIsDeleted\" IS DISTINCT FROM TRUE";
    if (inBranch) {
      w += " AND p.\"purchaseInvoiceBranchId\" = ?";
      args.emplace_back(branchID);
    }
    return w;
  };
  // Invoices of 1000 with 400 paid and 100 returned give 500. Each settling sum is wrapped in
  // COALESCE because a sum over no rows is NULL, which would turn the whole difference into NULL.
  std::string sql =
      "SELECT COALESCE(SUM(COALESCE(p.\"purchaseInvoiceTotal\", 0)), 0) - COALESCE((SELECT "
      "SUM(a.\"paymentVoucherAllocLineAmount\") FROM \"paymentVoucherAllocLine\" a JOIN "
      "\"paymentVoucher\" v ON v.\"paymentVoucherId\" = a.\"paymentVoucherId\" JOIN \"purchaseInvoice\" p "
      "ON p.\"purchaseInvoiceId\" = a.\"paymentVoucherAllocLinePurchaseInvoiceId\" WHERE "
      "a.\"paymentVoucherAllocLineIsDeleted\" IS DISTINCT FROM TRUE AND v.\"paymentVoucherIsDeleted\" IS "
      "DISTINCT FROM TRUE AND COALESCE(v.\"paymentVoucherStatus\", '') = 'Posted'" +
      posted() + "), 0)";
  if (withReturns)
    sql +=
        " - COALESCE((SELECT SUM(r.\"purchaseReturnTotal\") FROM \"purchaseReturn\" r JOIN \"purchaseInvoice\" p "
        "ON p.\"purchaseInvoiceId\" = r.\"purchaseReturnPurchaseInvoiceId\" WHERE r.\"purchaseReturnStatus\" = "
        "'Posted' AND r.\"purchaseReturnIsDeleted\" IS DISTINCT FROM TRUE" +
        posted() + "), 0)";
  // The always-true condition is there because the text from posted starts with AND.
  return sql + " FROM \"purchaseInvoice\" p WHERE 1 = 1" + posted();
}

// Tells which table a failure concerns from its message. It is a plain substring match, so
// "paymentVoucher" also matches a message about "paymentVoucherAllocLine".
bool namesTable(const std::exception& e, std::string_view table) {
  const std::string_view what = e.what();
  return what.find(table) != std::string_view::npos;
}

}  // namespace

FloatMetric buildDashboardOpenPayables(const core::Context& ctx, db::Tx& tx, const DashboardScope& scope) {
  // The kept sum is taken by branch, with 0 in place of a currency, since the live statement does
  // not filter payables by currency either. An absent or failed kept sum falls through to that
  // statement.
  if (scope.tallyDue) {
    std::optional<Decimal> kept;
    figure("kept payables",
           [&] { kept = dashboardTallyTx(ctx, tx, DashboardTally::Payables, scope.branchID, 0, scope.tallyDue); });
    if (kept) return {*kept, true};
  }
  // Builds text and arguments afresh on each call, because the number of bound branch ids changes
  // with withReturns.
  auto run = [&](bool withReturns) {
    std::vector<db::Value> args;
    const std::string sql = openPayablesSQL(withReturns, scope.hasBranch, args, scope.branchID);
    return sumWhere(ctx, tx, sql, args);
  };
  // Without the voucher tables only an empty scope has a figure: 0.
  auto orWithoutVouchers = [&](bool withReturns) {
    try {
      return run(withReturns);
    } catch (const std::exception& e) {
      if (!namesTable(e, "paymentVoucher")) throw;
      std::string sql =
          "SELECT COUNT(*) FROM \"purchaseInvoice\" p WHERE p.\"purchaseInvoiceStatus\" = 'Posted' "
          "AND p.\"purchaseInvoiceIsDeleted\" IS DISTINCT FROM TRUE";
      std::vector<db::Value> args;
      if (scope.hasBranch) {
        sql += " AND p.\"purchaseInvoiceBranchId\" = ?";
        args.emplace_back(scope.branchID);
      }
      // With posted invoices in scope and no voucher tables, the amount paid is unknown, so the
      // original error is thrown on and the figure becomes unavailable. With no posted invoices
      // there is nothing to owe, and 0 is exact.
      if (countWhere(ctx, tx, sql, args) > 0) throw;
      return Decimal();
    }
  };
  FloatMetric m;
  m.available = figure("open payables", [&] {
    try {
      m.value = orWithoutVouchers(true);
    } catch (const std::exception& e) {
      // A missing returns table leads to a second try without returns. That try goes through the
      // voucher fallback again, so a database lacking both tables still gets 0 when it has no
      // posted purchase invoices.
      if (!namesTable(e, "purchaseReturn")) throw;
      m.value = orWithoutVouchers(false);
    }
  });
  if (!m.available) m.value = Decimal();
  return m;
}

std::vector<DaySales> queryDashboardSalesWeek(const core::Context& ctx, db::Tx& tx, const DashboardScope& scope) {
  // One statement grouped by the local date over the seven days.
  DashboardScope week = scope;
  // Only the start moves; dayEnd stays at the end of today, so the filter covers today and the six
  // days before it. The caller's scope is copied, not changed.
  week.dayStart = shiftLocalDays(scope.dayStart, -6);
  std::vector<db::Value> args;
  const std::string where = postedSalesFilter(week, true, args);
  auto rows = tx.query(ctx,
                       "SELECT CAST(d.\"salesInvoiceDate\" AS DATE), COALESCE(SUM(COALESCE(d.\"salesInvoiceNetTotal\", "
                       "0)), 0), COUNT(*) FROM \"salesInvoice\" d WHERE" +
                           where + " GROUP BY 1",
                       std::move(args));
  // Grouping returns only days that have invoices. The map lets sevenDays put zeros in the others.
  std::map<std::string, std::pair<Decimal, int64_t>> byDay;
  while (rows.next()) {
    const auto date = rows.opt_time(0);
    if (!date) throw std::runtime_error("a sales day without a date");
    byDay[dayText(*date)] = {rows.opt_decimal(1).value_or(Decimal()), rows.opt_int64(2).value_or(0)};
  }
  // Must start from the shifted dayStart, the same one the filter used, or the list and the rows
  // would cover different days.
  return sevenDays(week.dayStart, [&](const std::string& date) {
    const auto it = byDay.find(date);
    return it == byDay.end() ? DaySales{date, Decimal(), 0} : DaySales{date, it->second.first, it->second.second};
  });
}

PosProfileFigures keptDashboardPosSections(const std::map<std::string, KeptDaySales>& days,
                                           const DashboardScope& scope) {
  PosProfileFigures p;
  // Only today is read out of the map. Slot i + 1 is used because slot 0 lies outside the three
  // profiles; a missing day gives zeros that are still available.
  const auto it = days.find(scope.day);
  for (size_t i = 0; i < 3; ++i) {
    p.sum[i] = {it == days.end() ? Decimal() : it->second.amount[i + 1], true};
    p.count[i] = {it == days.end() ? 0 : it->second.count[i + 1], true};
  }
  return p;
}

PosProfileFigures buildDashboardPosSections(const core::Context& ctx, db::Tx& tx, const DashboardScope& scope) {
  PosProfileFigures p;
  std::vector<db::Value> args;
  const std::string where = postedSalesFilter(scope, true, args);
  std::string cols;
  // The order of this list fixes the index everywhere else: 0 supermarket, 1 restaurant, 2
  // pharmacy. Profile i has its sum in column 2i and its count in column 2i + 1, so the pharmacy
  // is in columns 4 and 5.
  for (const char* profile : {kSupermarketProfile, kRestaurantProfile, kPharmacyProfile}) {
    // The profile constants are written into the text instead of bound, so the select list adds no
    // placeholders ahead of those in the filter. An invoice without a session reads as '' through
    // the left join and falls under none of the three.
    const std::string match = fmt::format("COALESCE(s.\"posCashSessionProfile\", '') = '{}'", profile);
    cols += fmt::format(
        "{}COALESCE(SUM(CASE WHEN {} THEN COALESCE(d.\"salesInvoiceNetTotal\", 0) END), 0), "
        "COALESCE(SUM(CASE WHEN {} THEN 1 ELSE 0 END), 0)",
        cols.empty() ? "" : ", ", match, match);
  }
  const bool ok = figure("point-of-sale sales", [&] {
    const db::Row r = oneRow(ctx, tx,
                             "SELECT " + cols +
                                 " FROM \"salesInvoice\" d LEFT JOIN \"posCashSession\" s ON s.\"posCashSessionId\" = "
                                 "d.\"salesInvoicePosCashSessionId\" WHERE" +
                                 where,
                             std::move(args));
    for (int i = 0; i < 3; ++i) {
      p.sum[i].value = r.opt_decimal(2 * i).value_or(Decimal());
      p.count[i].value = r.opt_int64(2 * i + 1).value_or(0);
    }
  });
  // All six figures come from one row, so they stand or fall together. buildDashboardSummary
  // relies on this when it tests only the first.
  for (int i = 0; i < 3; ++i) {
    p.sum[i].available = p.count[i].available = ok;
    if (!ok) p.sum[i].value = Decimal(), p.count[i].value = 0;
  }
  return p;
}

// The scope comes first because the context and the figures are built from it, and the batch runs
// last because the builders in between only queue their counts. A null tallyDue means live
// statements throughout.
DashboardSummary buildDashboardSummary(const core::Context& ctx, db::Tx& tx, const DashboardRequest& req,
                                       bool* tallyDue) {
  DashboardSummary s;
  DashboardScope scope = resolveDashboardScope(ctx, tx, req);
  scope.tallyDue = tallyDue;
  s.context = loadDashboardContext(ctx, tx, req, scope);
  DashboardGeneral& g = s.general;
  // The day's and the week's sales from their kept sums when a snapshot
  // reads them.
  std::optional<std::map<std::string, KeptDaySales>> days;
  if (scope.tallyDue)
    figure("kept day sales", [&] {
      // Reads the whole week in one go, from six days back to the end of today; the general and
      // point-of-sale sections then share the map. If it fails, days stays empty and both take
      // their live paths.
      days = dashboardDaySalesTx(ctx, tx, core::LocalCivil(shiftLocalDays(scope.dayStart, -6)),
                                 core::LocalCivil(scope.dayEnd), scope.branchID, scope.currencyID, scope.tallyDue);
    });
  DashboardBatch batch;
  buildDashboardGeneral(ctx, tx, g, scope, batch, days ? &*days : nullptr);
  g.openPayables = buildDashboardOpenPayables(ctx, tx, scope);

  const PosProfileFigures pos =
      days ? keptDashboardPosSections(*days, scope) : buildDashboardPosSections(ctx, tx, scope);
  // The first sum stands for all three. Without both the total and the point-of-sale sums the
  // split cannot be worked out, so both parts are marked unavailable.
  const bool split = g.salesToday.available && pos.sum[0].available;
  if (split) {
    g.salesPosToday.value = pos.sum[0].value + pos.sum[1].value + pos.sum[2].value;
    const Decimal other = g.salesToday.value - g.salesPosToday.value;
    // Sales of 1000 with 600, 250 and 0 at the tills leave 150. A negative remainder, such as 100
    // less 120, is shown as 0.
    g.salesOtherToday.value = other < Decimal() ? Decimal() : other;
  }
  g.salesPosToday.available = g.salesOtherToday.available = split;

  buildDashboardSupermarket(ctx, tx, s.supermarket, pos);
  buildDashboardRestaurant(batch, req, s.restaurant, scope, pos);
  buildDashboardPharmacy(batch, req, s.pharmacy, pos);
  buildDashboardClinics(batch, req, s.clinics, scope);
  buildDashboardHospital(batch, req, s.hospital, scope);
  // Has to come after the last builder that takes the batch, and before the return, while the
  // metric pointers into s still hold.
  batch.run(ctx, tx);
  return s;
}

// The ordered type keeps the keys in the order written here. branchId and currencyId are left out
// when unset, while the name, code, symbol and day are always present, blank if unknown.
nlohmann::ordered_json toJSON(const DashboardSummary& s) {
  ordered_json c = ordered_json::object();
  if (s.context.branchId) c["branchId"] = *s.context.branchId;
  c["branchName"] = s.context.branchName;
  if (s.context.currencyId) c["currencyId"] = *s.context.currencyId;
  c["currencyCode"] = s.context.currencyCode;
  c["currencySymbol"] = s.context.currencySymbol;
  c["day"] = s.context.day;

  const DashboardGeneral& g = s.general;
  const DashboardSupermarket& sm = s.supermarket;
  const DashboardRestaurant& r = s.restaurant;
  const DashboardPharmacy& ph = s.pharmacy;
  const DashboardClinics& cl = s.clinics;
  const DashboardHospital& h = s.hospital;
  return {
      {"context", std::move(c)},
      {"general",
       {{"salesToday", j(g.salesToday)},
        {"salesInvoices", j(g.salesInvoices)},
        {"salesPosToday", j(g.salesPosToday)},
        {"salesOtherToday", j(g.salesOtherToday)},
        {"openReceivables", j(g.openReceivables)},
        {"openPayables", j(g.openPayables)},
        {"itemsActive", j(g.itemsActive)},
        {"customersActive", j(g.customersActive)},
        {"vendorsActive", j(g.vendorsActive)},
        {"draftSalesCount", j(g.draftSalesCount)},
        {"draftPurchaseCount", j(g.draftPurchaseCount)},
        {"salesWeek", j(g.salesWeek)}}},
      {"supermarket",
       {{"salesToday", j(sm.salesToday)},
        {"salesInvoices", j(sm.salesInvoices)},
        {"reorderAlertCount", j(sm.reorderAlertCount)}}},
      {"restaurant",
       {{"salesToday", j(r.salesToday)},
        {"salesInvoices", j(r.salesInvoices)},
        {"tablesActive", j(r.tablesActive)},
        {"tablesOccupied", j(r.tablesOccupied)},
        {"reservationsToday", j(r.reservationsToday)}}},
      {"pharmacy",
       {{"salesToday", j(ph.salesToday)},
        {"salesInvoices", j(ph.salesInvoices)},
        {"openOrdersCount", j(ph.openOrdersCount)}}},
      {"clinics",
       {{"bookingsTotal", j(cl.bookingsTotal)},
        {"bookingsWaiting", j(cl.bookingsWaiting)},
        {"bookingsDone", j(cl.bookingsDone)},
        {"bookingsNoShow", j(cl.bookingsNoShow)},
        {"servicesToday", j(cl.servicesToday)},
        {"examsCompletedToday", j(cl.examsCompletedToday)},
        {"installmentsDueCount", j(cl.installmentsDueCount)}}},
      {"hospital",
       {{"roomsOccupied", j(h.roomsOccupied)},
        {"roomsTotal", j(h.roomsTotal)},
        {"admittedCount", j(h.admittedCount)},
        {"stayCheckoutDueCount", j(h.stayCheckoutDueCount)},
        {"labOrdersOpenCount", j(h.labOrdersOpenCount)},
        {"radiologyOrdersOpenCount", j(h.radiologyOrdersOpenCount)},
        {"marDueDosesCount", j(h.marDueDosesCount)}}},
  };
}

}  // namespace qorvan::reports
