#include "reports/financial_statements.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace qorvan::reports {
namespace {

using core::Decimal;

bool creditSide(std::string_view section) {
  return section == "liabilities" || section == "equity" || section == "revenue";
}

}  // namespace

std::string_view accountCodeSection(std::string_view code) {
  const std::string_view c = core::text::trim_space(code);
  if (c.empty()) return {};
  switch (c.front()) {
    case '1': return "assets";
    case '2': return "liabilities";
    case '3': return "equity";
    case '4': return "revenue";
    case '5': return "expense";
    default: return {};
  }
}

GroupedReport listFinancialStatement(const core::Context& ctx, db::Tx& tx, StatementKind kind, const DateRange& range,
                                     const std::string& search) {
  const bool income = kind == StatementKind::Income;
  // Lines are summed per card first and the cards joined to the sums: a
  // join per line would read the card of every line. The entries join by
  // hash ("+ 0" keeps the key's index out), one pass over each table
  // instead of a look-up per line. The search names cards, so it narrows
  // the sums as it would narrow the lines.
  Sql q;
  q.add("SELECT g.\"card\", c.\"accountCardCode\", c.\"accountCardTxt\", g.\"balance\" FROM (SELECT "
        "l.\"journalEntryLineAccountCardId\" AS \"card\", SUM(COALESCE(l.\"journalEntryLineCredit\", 0)) - "
        "SUM(COALESCE(l.\"journalEntryLineDebit\", 0)) AS \"balance\" "
        "FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" + 0 = l.\"journalEntryId\" + 0 "
        "WHERE l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE AND e.\"journalEntryIsDeleted\" IS DISTINCT "
        "FROM TRUE AND l.\"journalEntryLineAccountCardId\" > 0");
  if (income) q.bind(" AND e.\"journalEntryDate\" >= ?", core::LocalCivil(range.Start));
  q.bind(" AND e.\"journalEntryDate\" <= ?", core::LocalCivil(range.End));
  q.add(" GROUP BY l.\"journalEntryLineAccountCardId\") g LEFT JOIN \"accountCard\" c ON c.\"accountCardId\" = g.\"card\" "
        "AND c.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE WHERE 1 = 1");
  static constexpr std::string_view kSearch[] = {"c.\"accountCardCode\"", "c.\"accountCardTxt\""};
  q.search(kSearch, search);
  db::Rows rows = tx.query(ctx, q.text, q.args);

  struct Listed {
    std::string_view section;
    std::string lowerCode;
    nlohmann::ordered_json row;
  };
  std::vector<Listed> listed;
  Decimal assets, liabilities, equity, revenue, expense;
  while (rows.next()) {
    const std::string code = textAt(rows, 1);
    const std::string_view section = accountCodeSection(code);
    if (section.empty()) continue;
    const bool profitAndLoss = section == "revenue" || section == "expense";
    if (income && !profitAndLoss) continue;
    const Decimal balance = decimalAt(rows, 3);
    const Decimal amount = creditSide(section) ? balance : -balance;
    if (amount.is_zero()) continue;
    Decimal& total = section == "assets"        ? assets
                     : section == "liabilities" ? liabilities
                     : section == "equity"      ? equity
                     : section == "revenue"     ? revenue
                                                : expense;
    total += amount;
    // The balance sheet's revenue and expense cards feed its net income only.
    if (!income && profitAndLoss) continue;
    listed.push_back({section,
                      core::text::to_lower(code),
                      {{"accountCardId", idAt(rows, 0)},
                       {"accountCardCode", code},
                       {"accountCardTxt", textAt(rows, 2)},
                       {"section", section},
                       {"amount", num(amount)}}});
  }
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.section != b.section) return a.section < b.section;
    return a.lowerCode < b.lowerCode;
  });
  const Decimal netIncome = revenue - expense;
  if (!income) equity += netIncome;

  GroupedReport r;
  r.Rows.reserve(listed.size());
  for (auto& l : listed) r.Rows.push_back(std::move(l.row));
  r.Summary = {{"revenueTotal", num(revenue)},
               {"expenseTotal", num(expense)},
               {"netIncome", num(netIncome)},
               {"assetsTotal", num(assets)},
               {"liabilitiesTotal", num(liabilities)},
               {"equityTotal", num(equity)},
               {"from", range.FromText},
               {"to", range.ToText},
               {"kind", income ? "income" : "balance"},
               {"note", "classifiedByAccountCardCodePrefix"}};
  return r;
}

}  // namespace qorvan::reports
