/*
 * Runs three reports: warehouse stock, use of payment methods and treasury postings. Stock and
 * treasury each build one FROM and WHERE and use it twice, for the count and sums and then for the
 * page, so the totals fit the rows. Payment methods come back whole: grouped in the database,
 * merged once more here by a normalised key and sorted by amount. Values are bound by position, so
 * the order of the add, between and search calls must follow the order of the placeholders.
 */
#include "reports/stock_money_reports.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "banking/bank_accounts.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace qorvan::reports {
namespace {

using core::Decimal;

// A cash box: the cash-box form type, or one of these words in any case.
constexpr std::string_view kCashBoxWords[] = {"treasury", "cash", "box", "صندوق", "خزينة"};

// Ends inside a WHERE, so pieces that begin with AND can follow. The inner joins leave out stock
// whose item or warehouse is deleted or gone, and <> 0 keeps negative quantities in the list and
// in the sum.
constexpr std::string_view kBalancesFrom =
    " FROM \"itemWarehouse\" iw JOIN \"item\" i ON i.\"itemId\" = iw.\"itemWarehouseItemId\" AND i.\"itemIsDeleted\" "
    "IS DISTINCT FROM TRUE JOIN \"warehouse\" w ON w.\"warehouseId\" = iw.\"itemWarehouseWarehouseId\" AND "
    "w.\"warehouseIsDeleted\" IS DISTINCT FROM TRUE WHERE COALESCE(iw.\"itemWarehouseQuantity\", 0) <> 0";

// The cash-box test of the joined account b, its words bound.
std::string cashBoxSQL(Sql& q) {
  // COALESCE matters to the bank side, which puts NOT before this test: for a NULL form type the
  // test would be unknown, NOT would leave it unknown, and the account would drop out of both
  // kinds.
  std::string sql =
      "(COALESCE(b.\"bankAccountFormType\", '') = ? OR LOWER(COALESCE(b.\"bankAccountFormType\", '')) IN (";
  // One value for the equality, then five for the IN list, in the order of the question marks.
  // They are appended to q.args at once, so the returned text must be the next piece with
  // placeholders added to q.
  q.args.emplace_back(banking::kFormCashBox);
  for (size_t i = 0; i < std::size(kCashBoxWords); ++i) {
    sql += i ? ", ?" : "?";
    q.args.emplace_back(kCashBoxWords[i]);
  }
  return sql + "))";
}

}  // namespace

// The same keys as the filled summary; 0.0 keeps qtyTotal a floating-point number in the JSON.
nlohmann::json emptyWarehouseBalancesSummary() { return {{"rowCount", 0}, {"qtyTotal", 0.0}}; }

PagedReport listWarehouseBalances(const core::Context& ctx, db::Tx& tx, const http::ListQuery& q) {
  static constexpr std::string_view kSearch[] = {"i.\"itemTxt\"", "i.\"itemCode\"", "w.\"warehouseTxt\""};
  Sql where;
  where.add(kBalancesFrom).search(kSearch, q.Search);
  PagedReport r;
  try {
    const auto row =
        tx.query_row(ctx, "SELECT COUNT(*), SUM(COALESCE(iw.\"itemWarehouseQuantity\", 0))" + where.text, where.args);
    // SUM over no rows is NULL, which decimalAt turns into 0.
    r.TotalCount = row ? idAt(*row, 0) : 0;
    r.Summary = {{"rowCount", r.TotalCount}, {"qtyTotal", num(row ? decimalAt(*row, 1) : Decimal())}};
  } catch (const std::exception& e) {
    // A missing table leaves TotalCount at 0, so fetchPage finds no rows to fetch and the page
    // statement is not sent. Other failures go on to the caller.
    if (!isMissingTable(e)) throw;
    r.Summary = emptyWarehouseBalancesSummary();
  }
  fetchPage(r, q, [&](int64_t offset, int64_t count) {
    // A copy, because rowsClause appends the page bounds and where.args must stay as the count
    // used it.
    std::vector<db::Value> args = where.args;
    // itemId closes the order, so different items with the same texts keep a fixed place from one
    // page to the next.
    const std::string sql =
        "SELECT i.\"itemId\", i.\"itemCode\", i.\"itemTxt\", w.\"warehouseId\", w.\"warehouseTxt\", "
        "COALESCE(iw.\"itemWarehouseQuantity\", 0)" +
        where.text + " ORDER BY i.\"itemTxt\", w.\"warehouseTxt\", i.\"itemId\"" + rowsClause(offset, count, args);
    db::Rows rows = tx.query(ctx, sql, args);
    std::vector<nlohmann::ordered_json> out;
    while (rows.next())
      out.push_back({{"itemId", idAt(rows, 0)},
                     {"itemCode", textAt(rows, 1)},
                     {"itemTxt", textAt(rows, 2)},
                     {"warehouseId", idAt(rows, 3)},
                     {"warehouseTxt", textAt(rows, 4)},
                     {"qty", num(decimalAt(rows, 5))}});
    return out;
  });
  return r;
}

// Sums the pay lines of posted, undeleted sales invoices per payment method. All methods are
// returned, and the caller cuts the page.
GroupedReport listPaymentMethodsUsage(const core::Context& ctx, db::Tx& tx, const DateRange& range,
                                      const std::string& search) {
  Sql q;
  q.add(
      " FROM \"salesInvoicePayLine\" p JOIN \"salesInvoice\" d ON d.\"salesInvoiceId\" = p.\"salesInvoiceId\" "
      "WHERE d.\"salesInvoiceStatus\" = 'Posted' AND d.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
      "AND p.\"salesInvoicePayLineIsDeleted\" IS DISTINCT FROM TRUE");
  q.between("d.\"salesInvoiceDate\"", range);
  static constexpr std::string_view kSearch[] = {"p.\"salesInvoicePayLinePaymentMethodTxt\"",
                                                 "p.\"salesInvoicePayLinePaymentMethodType\""};
  q.search(kSearch, search);
  GroupedReport r;
  // Set before the query, so the early return for a missing table still carries each key and the
  // range texts.
  r.Summary = {{"methodCount", 0}, {"lineCount", 0}, {"amount", 0.0}, {"from", range.FromText}, {"to", range.ToText}};
  // Equal spellings are summed in the database, spellings of one key here.
  db::Rows rows;
  try {
    // Column 6 is the lowest line id of a group. Ordering by it means that the first group met for
    // a key holds its earliest line, and that group's id and spelling are the ones shown.
    rows = tx.query(ctx,
                    "SELECT COALESCE(p.\"salesInvoicePayLinePaymentMethodId\", 0), "
                    "COALESCE(p.\"salesInvoicePayLinePaymentMethodTxt\", ''), "
                    "COALESCE(p.\"salesInvoicePayLinePaymentMethodType\", ''), COUNT(*), "
                    "SUM(COALESCE(p.\"salesInvoicePayLineAmount\", 0)), MIN(p.\"salesInvoicePayLineId\")" +
                        q.text + " GROUP BY 1, 2, 3 ORDER BY 6",
                    q.args);
  } catch (const std::exception& e) {
    if (!isMissingTable(e)) throw;
    return r;
  }
  struct Method {
    int64_t id = 0;
    std::string txt, type;
    int64_t lines = 0;
    Decimal amount;
  };
  // Holds positions in methods and not pointers, because the vector moves its elements when it
  // grows.
  std::map<std::string, size_t> byKey;
  std::vector<Method> methods;
  int64_t lines = 0;
  Decimal amount;
  while (rows.next()) {
    const int64_t id = idAt(rows, 0);
    const std::string txt = textAt(rows, 1), type = textAt(rows, 2);
    // "Visa " of type "Card" with id 3 gives "visa|card|3", the same key as "VISA" of type "card"
    // with id 3. Negative ids count as 0. The id is part of the key, so equal names under two ids
    // stay two methods.
    const std::string key = core::text::to_lower(core::text::trim_space(txt)) + "|" +
                            core::text::to_lower(core::text::trim_space(type)) + "|" +
                            std::to_string(std::max<int64_t>(id, 0));
    // methods.size() is the position the new element will take, so the push has to follow before
    // anything else is added.
    auto [it, fresh] = byKey.try_emplace(key, methods.size());
    if (fresh) methods.push_back({id, txt, type});
    Method& m = methods[it->second];
    const int64_t n = idAt(rows, 3);
    const Decimal a = decimalAt(rows, 4);
    // "Cash" with 3 lines and 100, then "cash " with 2 lines and 50, under the same type and id,
    // end as one method with 5 lines and 150.
    m.lines += n;
    m.amount += a;
    lines += n;
    amount += a;
  }
  // Largest amount first; methods with equal amounts stay in the order of their earliest line,
  // which takes a stable sort.
  std::stable_sort(methods.begin(), methods.end(), [](const Method& a, const Method& b) { return a.amount > b.amount; });
  for (const Method& m : methods)
    r.Rows.push_back({{"paymentMethodId", m.id},
                      {"paymentMethodTxt", m.txt},
                      {"paymentMethodType", m.type},
                      {"lineCount", m.lines},
                      {"amount", num(m.amount)}});
  r.Summary["methodCount"] = methods.size();
  r.Summary["lineCount"] = lines;
  // Summed as Decimal and turned into a double once, so rounding does not build up over the
  // groups.
  r.Summary["amount"] = num(amount);
  return r;
}

// " CASH " is Cash; "", "bank" and any other text are Bank.
TreasuryKind treasuryKindOf(std::string_view text) {
  return core::text::ascii_lower(core::text::trim_space(text)) == "cash" ? TreasuryKind::Cash : TreasuryKind::Bank;
}

// Lists journal lines, not entries: an entry with two matching lines gives two rows. A line is
// tied to a bank account through its ledger card, and which accounts count depends on kind.
PagedReport listTreasuryMovement(const core::Context& ctx, db::Tx& tx, TreasuryKind kind, const DateRange& range,
                                 const http::ListQuery& q) {
  // The entries of the range lead, by their date, to their lines ("+ 0"
  // keeps the planner from reading every line for the entry of each).
  Sql where;
  where.add(
      " FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" + 0 = l.\"journalEntryId\" "
      "LEFT JOIN \"accountCard\" c ON c.\"accountCardId\" = l.\"journalEntryLineAccountCardId\" AND "
      "c.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE "
      "LEFT JOIN \"bankAccount\" b ON b.\"bankAccountAccountCardGLId\" = l.\"journalEntryLineAccountCardId\" AND "
      "b.\"bankAccountIsDeleted\" IS DISTINCT FROM TRUE "
      "WHERE l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE AND e.\"journalEntryIsDeleted\" IS DISTINCT "
      "FROM TRUE AND l.\"journalEntryLineAccountCardId\" > 0");
  where.between("e.\"journalEntryDate\"", range);
  // Cash takes lines of the two point-of-sale source types even without a bank account, plus lines
  // on a cash box. Bank takes lines on an account that is not a cash box. The kinds are not strict
  // opposites: a 'poscashmovement' line on an ordinary bank account is in both. The outer brackets
  // keep the OR from reaching past the conditions around it.
  if (kind == TreasuryKind::Cash) {
    where.add(
        " AND (LOWER(COALESCE(e.\"journalEntrySourceType\", '')) IN ('poscashmovement', 'poscashsessionclose') "
        "OR (b.\"bankAccountId\" IS NOT NULL AND ");
    where.add(cashBoxSQL(where)).add("))");
  } else {
    where.add(" AND b.\"bankAccountId\" IS NOT NULL AND NOT ");
    where.add(cashBoxSQL(where));
  }
  // The search comes after the kind test, so its values are bound behind the two dates and the six
  // cash-box values.
  static constexpr std::string_view kSearch[] = {"e.\"journalEntryDocumentNo\"", "b.\"bankAccountName\"",
                                                 "c.\"accountCardTxt\"", "e.\"journalEntrySourceType\""};
  where.search(kSearch, q.Search);
  PagedReport r;
  // No missing-table fallback here, unlike the other two reports: a failure goes straight to the
  // caller.
  const auto row = tx.query_row(ctx,
                                "SELECT COUNT(*), SUM(COALESCE(l.\"journalEntryLineDebit\", 0)), "
                                "SUM(COALESCE(l.\"journalEntryLineCredit\", 0))" +
                                    where.text,
                                where.args);
  r.TotalCount = row ? idAt(*row, 0) : 0;
  r.Summary = {{"lineCount", r.TotalCount},
               {"debit", num(row ? decimalAt(*row, 1) : Decimal())},
               {"credit", num(row ? decimalAt(*row, 2) : Decimal())},
               {"from", range.FromText},
               {"to", range.ToText},
               {"kind", kind == TreasuryKind::Cash ? "cash" : "bank"}};
  fetchPage(r, q, [&](int64_t offset, int64_t count) {
    std::vector<db::Value> args = where.args;
    // A line's own notes win over those of its entry unless they are blank. bankAccountId closes
    // the order because two accounts on one ledger card give the same line twice, and the pages
    // need a fixed order for them.
    const std::string sql =
        "SELECT e.\"journalEntryId\", l.\"journalEntryLineId\", e.\"journalEntryDate\", e.\"journalEntryDocumentNo\", "
        "e.\"journalEntrySourceType\", l.\"journalEntryLineAccountCardId\", c.\"accountCardCode\", "
        "c.\"accountCardTxt\", b.\"bankAccountId\", b.\"bankAccountName\", "
        "CASE WHEN TRIM(COALESCE(l.\"journalEntryLineNotes\", '')) <> '' THEN TRIM(l.\"journalEntryLineNotes\") "
        "ELSE e.\"journalEntryNotes\" END, COALESCE(l.\"journalEntryLineDebit\", 0), "
        "COALESCE(l.\"journalEntryLineCredit\", 0)" +
        where.text +
        " ORDER BY e.\"journalEntryDate\", e.\"journalEntryId\", l.\"journalEntryLineId\", b.\"bankAccountId\"" +
        rowsClause(offset, count, args);
    db::Rows rows = tx.query(ctx, sql, args);
    std::vector<nlohmann::ordered_json> out;
    // Unmatched joins read as defaults: a point-of-sale line without a bank account has
    // bankAccountId 0 and an empty bankAccountTxt.
    while (rows.next())
      out.push_back({{"journalEntryId", idAt(rows, 0)},
                     {"lineId", idAt(rows, 1)},
                     {"docDate", timeAt(rows, 2)},
                     {"documentNo", textAt(rows, 3)},
                     {"sourceType", textAt(rows, 4)},
                     {"accountCardId", idAt(rows, 5)},
                     {"accountCardCode", textAt(rows, 6)},
                     {"accountCardTxt", textAt(rows, 7)},
                     {"bankAccountId", idAt(rows, 8)},
                     {"bankAccountTxt", textAt(rows, 9)},
                     {"notes", textAt(rows, 10)},
                     {"debit", num(decimalAt(rows, 11))},
                     {"credit", num(decimalAt(rows, 12))}});
    return out;
  });
  return r;
}

}  // namespace qorvan::reports
