/*
 * Turns posted invoices into report rows: one per invoice of a period, or sums per party or sold
 * item. Sales and purchases share the code for periods and parties, because a constant set of
 * names per side supplies the table, the columns and the reply keys. The period report settles its
 * count and sums first, from kept day totals or an aggregate query, and then reads only the rows
 * of the page. The grouped reports read each group, add up the summary in the loop and sort in
 * memory. SQL text and arguments grow side by side, so conditions must be added in the order of
 * their placeholders.
 */
#include "reports/trade_reports.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/text.hpp"
#include "reports/dashboard_tallies.hpp"

namespace qorvan::reports {
namespace {

using core::Decimal;

// The names of one side's invoice table and columns.
struct Side {
  const char* table;      // "salesInvoice"
  const char* partyCol;   // the invoice's party
  const char* totalCol;   // the net total
  const char* paidCol;    // nullptr: no paid part, all is credit
  const char* creditCol;  // nullptr: credit equals the total
  const char* idKey;      // reply keys
  const char* partyKey;
};

constexpr Side kSales{"salesInvoice",
                      "salesInvoiceCustomerId",
                      "salesInvoiceNetTotal",
                      "salesInvoicePaidTotal",
                      "salesInvoiceCreditTotal",
                      "salesInvoiceId",
                      "customer"};
// With neither a paid nor a credit column, a purchase invoice of 500 reports net 500, paid 0 and
// credit 500.
constexpr Side kPurchases{
    "purchaseInvoice", "purchaseInvoiceVendorId", "purchaseInvoiceTotal", nullptr, nullptr, "purchaseInvoiceId",
    "vendor"};

const Side& sideOf(TradeSide s) { return s == TradeSide::Sales ? kSales : kPurchases; }

// For the sales side, "Date" gives d."salesInvoiceDate". The alias is fixed, so a query using this
// must name its invoice table d.
std::string col(const Side& s, std::string_view field) { return fmt::format("d.\"{}{}\"", s.table, field); }

// The party join: a soft-deleted party only empties its columns.
std::string partyJoin(const Side& s) {
  // The deleted test belongs in ON. In WHERE it would drop the invoices of a deleted party, and
  // the sums would shrink with them.
  return fmt::format(
      " LEFT JOIN \"account\" a ON a.\"accountId\" = d.\"{}\" AND a.\"accountIsDeleted\" IS DISTINCT "
      "FROM TRUE",
      s.partyCol);
}

// The three amounts as SQL expressions (NULL as 0).
struct Amounts {
  std::string net, paid, credit;
};
Amounts amounts(const Side& s) {
  const std::string net = fmt::format("COALESCE(d.\"{}\", 0)", s.totalCol);
  // The typed zero stands where a side has no paid column, so queries select three amounts for
  // both sides and the column positions read later stay the same.
  return {net, s.paidCol ? fmt::format("COALESCE(d.\"{}\", 0)", s.paidCol) : "CAST(0 AS DECIMAL(18,6))",
          s.creditCol ? fmt::format("COALESCE(d.\"{}\", 0)", s.creditCol) : net};
}

// FROM, joins and the filters of posted, live invoices of the range.
Sql postedInvoices(const Side& s, const DateRange& range, bool withParty) {
  // withParty must be true when the caller selects, groups by or searches a column of a; without
  // the join that alias does not exist.
  Sql q;
  q.add(fmt::format(" FROM \"{}\" d", s.table));
  if (withParty) q.add(partyJoin(s));
  // A NULL deleted flag counts as live here, which a comparison with FALSE would not do.
  q.add(fmt::format(" WHERE d.\"{0}Status\" = 'Posted' AND d.\"{0}IsDeleted\" IS DISTINCT FROM TRUE", s.table));
  q.between(col(s, "Date"), range);
  return q;
}

nlohmann::json moneySummary(int64_t count, const char* countKey, Decimal net, Decimal paid, Decimal credit,
                            const DateRange& range) {
  return {{countKey, count},        {"netTotal", num(net)}, {"paidTotal", num(paid)}, {"creditTotal", num(credit)},
          {"from", range.FromText}, {"to", range.ToText}};
}

core::CivilTime midnightOf(const core::CivilTime& c) { return {.year = c.year, .month = c.month, .day = c.day}; }

core::CivilTime nextDay(const core::CivilTime& c) {
  using namespace std::chrono;
  // Adding the day through sys_days carries over month and year ends: 28 February 2024 gives 29
  // February, and 31 December gives 1 January of the next year.
  const year_month_day ymd{sys_days(year_month_day{year(c.year), month(unsigned(c.month)), day(unsigned(c.day))}) +
                           days(1)};
  return {.year = int(ymd.year()), .month = int(unsigned(ymd.month())), .day = int(unsigned(ymd.day()))};
}

bool before(const core::CivilTime& a, const core::CivilTime& b) {
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.nanos) <
         std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.nanos);
}

struct Totals {
  int64_t count = 0;
  Decimal net, paid, credit;
};

// The count and sums of the posted sales of [from, to] from the kept whole
// days between the first midnight at or after from and the last before to,
// and the invoices of the parts outside them; nullopt while the days are
// not kept.
std::optional<Totals> keptSalesTotals(const core::Context& ctx, db::Tx& tx, const DateRange& range, bool* due) {
  const core::CivilTime from = core::LocalCivil(range.Start), to = core::LocalCivil(range.End);
  // For 1 March 10:00 to 5 March 15:00, first is 2 March 00:00 and last is 5 March 00:00. The kept
  // rows then cover 2 to 4 March, and the query below reads the ten o'clock start up to midnight
  // and the last fifteen hours.
  const core::CivilTime first = from == midnightOf(from) ? from : nextDay(from);
  const core::CivilTime last = midnightOf(to);
  // A range without a whole day inside leaves nothing to take from the kept rows. From 10:00 to
  // 18:00 of one day, first is the next midnight and last the one before, so the caller falls back
  // to its aggregate query.
  if (!before(first, last)) return std::nullopt;
  const std::optional<KeptSalesTotals> kept = keptSalesTotalsTx(ctx, tx, first, last, due);
  if (!kept) return std::nullopt;
  Totals t{kept->count, kept->net, kept->paid, kept->credit};
  const Amounts a = amounts(kSales);
  Sql ends;
  ends.add(fmt::format("SELECT COUNT(*), SUM({}), SUM({}), SUM({})", a.net, a.paid, a.credit));
  // The status tested on the rows: its index would be read whole.
  ends.add(
      " FROM \"salesInvoice\" d WHERE d.\"salesInvoiceStatus\" || '' = 'Posted' AND d.\"salesInvoiceIsDeleted\" IS "
      "DISTINCT FROM TRUE AND ((d.\"salesInvoiceDate\" >= ? AND d.\"salesInvoiceDate\" < ?) OR "
      "(d.\"salesInvoiceDate\" >= ? AND d.\"salesInvoiceDate\" <= ?))");
  // The bounds must meet the kept days without overlap: an invoice exactly at first belongs to the
  // kept days, one exactly at last to the second part. When the range starts at midnight, from
  // equals first and the first part is empty.
  ends.args = {from, first, last, to};
  if (const auto row = tx.query_row(ctx, ends.text, ends.args)) {
    t.count += idAt(*row, 0);
    t.net += decimalAt(*row, 1);
    t.paid += decimalAt(*row, 2);
    t.credit += decimalAt(*row, 3);
  }
  return t;
}

}  // namespace

// Lowers each text once and sorts pairs of text and old index, then moves the rows into that
// order. Rows with equal text keep the order they came in. Each row must hold a string under key,
// as get throws on another type.
void sortByLowerText(std::vector<nlohmann::ordered_json>& rows, const char* key) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keys.emplace_back(core::text::to_lower(rows[i][key].get<std::string>()), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<nlohmann::ordered_json> sorted;
  sorted.reserve(rows.size());
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
  rows = std::move(sorted);
}

PagedReport listTradeByPeriod(const core::Context& ctx, db::Tx& tx, TradeSide which, const DateRange& range,
                              const http::ListQuery& q, bool* due) {
  const Side& s = sideOf(which);
  const Amounts a = amounts(s);
  const std::string docNo = col(s, "DocumentNo");
  const std::string_view search[] = {docNo, "a.\"accountTxt\"", "a.\"accountCode\""};
  const bool searching = !q.Search.empty();

  PagedReport r;
  // The kept totals know nothing of a search text and exist for sales only, so a search, a
  // purchase list or a missing result goes through the aggregate query instead.
  if (const std::optional<Totals> kept =
          which == TradeSide::Sales && !searching ? keptSalesTotals(ctx, tx, range, due) : std::nullopt) {
    r.TotalCount = kept->count;
    r.Summary = moneySummary(kept->count, "invoiceCount", kept->net, kept->paid, kept->credit, range);
  } else {
    // The party is joined only for a search, whose conditions name its columns; the count and sums
    // alone do not need it.
    Sql agg = postedInvoices(s, range, searching);
    agg.search(search, q.Search);
    const std::string sql =
        fmt::format("SELECT COUNT(*), SUM({}), SUM({}), SUM({})", a.net, a.paid, a.credit) + agg.text;
    const auto row = tx.query_row(ctx, sql, agg.args);
    r.TotalCount = row ? idAt(*row, 0) : 0;
    const Decimal net = row ? decimalAt(*row, 1) : Decimal();
    const Decimal paid = row && s.paidCol ? decimalAt(*row, 2) : Decimal();
    const Decimal credit = s.creditCol ? (row ? decimalAt(*row, 3) : Decimal()) : net;
    r.Summary = moneySummary(r.TotalCount, "invoiceCount", net, paid, credit, range);
  }
  fetchPage(r, q, [&](int64_t offset, int64_t count) {
    const std::string columns = fmt::format(
        "SELECT d.\"{0}Id\", d.\"{0}DocumentNo\", d.\"{0}Date\", d.\"{1}\", a.\"accountCode\", "
        "a.\"accountTxt\", {2}, {3}, {4}",
        s.table, s.partyCol, a.net, a.paid, a.credit);
    // The id settles the order among invoices of the same date. Without it, a row could appear on
    // two pages or on none.
    const std::string order = fmt::format(" ORDER BY d.\"{0}Date\", d.\"{0}Id\"", s.table);
    std::string sql;
    Sql page;
    if (searching) {
      page = postedInvoices(s, range, true);
      page.search(search, q.Search);
      sql = columns + page.text + order + rowsClause(offset, count, page.args);
    } else {
      // The page's ids alone, down the index of date and id (the status
      // tested on the rows: its index would be read whole), then their rows
      // and parties; a join beside the ids makes Firebird sort the range.
      Sql ids;
      ids.add(
          fmt::format(" FROM \"{0}\" p WHERE p.\"{0}Status\" || '' = 'Posted' AND p.\"{0}IsDeleted\" IS "
                      "DISTINCT FROM TRUE",
                      s.table));
      ids.between(fmt::format("p.\"{}Date\"", s.table), range);
      page.args = std::move(ids.args);
      // The row limit belongs to the inner query, so its arguments follow those of the filters.
      // The joins and the outer order add no placeholder, which makes this the full argument list.
      const std::string rows = rowsClause(offset, count, page.args);
      // The order is given twice: inside it picks the page's ids, outside it orders the joined
      // rows, since a join need not keep the order of its input.
      sql = columns + fmt::format(" FROM (SELECT p.\"{0}Id\" AS \"pageId\"", s.table) + ids.text +
            fmt::format(" ORDER BY p.\"{0}Date\", p.\"{0}Id\"", s.table) + rows +
            fmt::format(") k JOIN \"{0}\" d ON d.\"{0}Id\" = k.\"pageId\"", s.table) + partyJoin(s) + order;
    }
    db::Rows rows = tx.query(ctx, sql, page.args);
    std::vector<nlohmann::ordered_json> out;
    out.reserve(rows.size());
    const std::string p = s.partyKey;
    while (rows.next()) {
      out.push_back({{s.idKey, idAt(rows, 0)},
                     {"documentNo", textAt(rows, 1)},
                     {"docDate", timeAt(rows, 2)},
                     {p + "Id", idAt(rows, 3)},
                     {p + "Code", textAt(rows, 4)},
                     {p + "Txt", textAt(rows, 5)},
                     {"netTotal", num(decimalAt(rows, 6))},
                     {"paidTotal", num(decimalAt(rows, 7))},
                     {"creditTotal", num(decimalAt(rows, 8))}});
    }
    return out;
  });
  return r;
}

GroupedReport listTradeByParty(const core::Context& ctx, db::Tx& tx, TradeSide which, const DateRange& range,
                               const std::string& search) {
  const Side& s = sideOf(which);
  const Amounts a = amounts(s);
  Sql q = postedInvoices(s, range, true);
  // Invoices with a NULL, zero or negative party fail this test, so the summary can be lower than
  // that of the period list for the same range.
  q.add(fmt::format(" AND d.\"{}\" >= 1", s.partyCol));
  static constexpr std::string_view kSearch[] = {"a.\"accountTxt\"", "a.\"accountCode\""};
  q.search(kSearch, search);
  // Code and name are grouped along with the id because SQL wants each plain selected column in
  // GROUP BY. A deleted party still forms one group, with both NULL.
  const std::string sql = fmt::format(
                              "SELECT d.\"{0}\", a.\"accountCode\", a.\"accountTxt\", COUNT(*), SUM({1}), "
                              "SUM({2}), SUM({3})",
                              s.partyCol, a.net, a.paid, a.credit) +
                          q.text + fmt::format(" GROUP BY d.\"{}\", a.\"accountCode\", a.\"accountTxt\"", s.partyCol);
  db::Rows rows = tx.query(ctx, sql, q.args);
  GroupedReport r;
  r.Rows.reserve(rows.size());
  int64_t invoices = 0;
  Decimal net, paid, credit;
  while (rows.next()) {
    const int64_t count = idAt(rows, 3);
    const Decimal n = decimalAt(rows, 4), p = decimalAt(rows, 5), c = decimalAt(rows, 6);
    // An invoice has one party and so falls into one group, which lets the group counts add up to
    // the number of invoices.
    invoices += count;
    net += n;
    paid += p;
    credit += c;
    r.Rows.push_back({{"partyId", idAt(rows, 0)},
                      {"partyCode", textAt(rows, 1)},
                      {"partyTxt", textAt(rows, 2)},
                      {"invoiceCount", count},
                      {"netTotal", num(n)},
                      {"paidTotal", num(p)},
                      {"creditTotal", num(c)}});
  }
  sortByLowerText(r.Rows, "partyTxt");
  r.Summary = moneySummary(invoices, "invoiceCount", net, paid, credit, range);
  r.Summary["partyCount"] = r.Rows.size();
  return r;
}

GroupedReport listSalesByItem(const core::Context& ctx, db::Tx& tx, const DateRange& range, const std::string& search) {
  Sql q;
  // A line without a kind compares as empty text and is left out, as is one whose source id is
  // NULL or below 1.
  q.add(
      " FROM \"salesInvoiceLine\" l JOIN \"salesInvoice\" d ON d.\"salesInvoiceId\" = l.\"salesInvoiceId\" "
      "WHERE d.\"salesInvoiceStatus\" = 'Posted' AND d.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
      "AND l.\"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE "
      "AND LOWER(COALESCE(l.\"salesInvoiceLineKind\", '')) = 'item' AND l.\"salesInvoiceLineSourceId\" >= 1");
  q.between("d.\"salesInvoiceDate\"", range);
  static constexpr std::string_view kSearch[] = {"l.\"salesInvoiceLineTxt\"", "l.\"salesInvoiceLineCode\""};
  q.search(kSearch, search);
  // A later line's code or name fills one an earlier line left empty.
  const std::string sql =
      "SELECT l.\"salesInvoiceLineSourceId\", MAX(COALESCE(l.\"salesInvoiceLineCode\", '')), "
      "MAX(COALESCE(l.\"salesInvoiceLineTxt\", '')), SUM(COALESCE(l.\"salesInvoiceLineQty\", 0)), "
      "SUM(COALESCE(l.\"salesInvoiceLineTotal\", 0)), COUNT(DISTINCT d.\"salesInvoiceId\")" +
      q.text + " GROUP BY l.\"salesInvoiceLineSourceId\"";
  // An invoice that has the same item on two lines counts once: lines of 2 and 3 pieces give qty 5
  // and invoiceCount 1.
  db::Rows rows = tx.query(ctx, sql, q.args);
  GroupedReport r;
  r.Rows.reserve(rows.size());
  // Only quantity and total are summed over the items. Adding up the invoice counts would count an
  // invoice with two different items twice.
  Decimal qty, total;
  while (rows.next()) {
    const Decimal lq = decimalAt(rows, 3), lt = decimalAt(rows, 4);
    qty += lq;
    total += lt;
    r.Rows.push_back({{"itemId", idAt(rows, 0)},
                      {"itemCode", textAt(rows, 1)},
                      {"itemTxt", textAt(rows, 2)},
                      {"qty", num(lq)},
                      {"lineTotal", num(lt)},
                      {"invoiceCount", idAt(rows, 5)}});
  }
  sortByLowerText(r.Rows, "itemTxt");
  r.Summary = {{"itemCount", r.Rows.size()},
               {"qty", num(qty)},
               {"lineTotal", num(total)},
               {"from", range.FromText},
               {"to", range.ToText}};
  return r;
}

}  // namespace qorvan::reports
