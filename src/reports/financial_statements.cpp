/*
 * Builds the income statement or the balance sheet from one net sum per ledger card. The nets for
 * the dates are fetched first, then the live cards are read, and each card is matched to its net
 * by id, placed in a section by its code, given that section's sign and added to the section's
 * total. The same loop gathers the rows to show, which are then sorted and moved into the report
 * beside a summary of the totals.
 */
#include "reports/financial_statements.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "ledger/card_period_tallies.hpp"

namespace qorvan::reports {
namespace {

using core::Decimal;

// Tells which sections show a card's net as it stands; the others show it negated. A net of 250
// reads 250 on a revenue card and -250 on an expense card.
bool creditSide(std::string_view section) {
  return section == "liabilities" || section == "equity" || section == "revenue";
}

}  // namespace

// The views returned are of string literals, not of code, so they stay valid after the code's text
// is gone, as the listed rows need. " 41" is trimmed, starts with 4 and gives "revenue"; "" and
// "9" give an empty view.
std::string_view accountCodeSection(std::string_view code) {
  const std::string_view c = core::text::trim_space(code);
  if (c.empty()) return {};
  switch (c.front()) {
    case '1':
      return "assets";
    case '2':
      return "liabilities";
    case '3':
      return "equity";
    case '4':
      return "revenue";
    case '5':
      return "expense";
    default:
      return {};
  }
}

GroupedReport listFinancialStatement(const core::Context& ctx, db::Tx& tx, StatementKind kind, const DateRange& range,
                                     const std::string& search, bool* due) {
  const bool income = kind == StatementKind::Income;
  // The balance sheet sums everything up to its end.
  const core::CivilTime from = income ? core::LocalCivil(range.Start) : core::CivilTime{};
  const ledger::CardPeriodNets sums = ledger::accountCardPeriodNetsTx(ctx, tx, from, core::LocalCivil(range.End));
  if (due) *due = sums.due;
  // The cards are few beside their lines: the live ones are read once and
  // matched to the sums here. The search names cards.
  Sql q;
  q.add(
      "SELECT c.\"accountCardId\", c.\"accountCardCode\", c.\"accountCardTxt\" FROM \"accountCard\" c "
      "WHERE c.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE");
  static constexpr std::string_view kSearch[] = {"c.\"accountCardCode\"", "c.\"accountCardTxt\""};
  // The search narrows the cards before anything is summed, so the totals and the net income cover
  // only the cards it matched.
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
    const auto sum = sums.nets.find(idAt(rows, 0));
    if (sum == sums.nets.end()) continue;
    const Decimal balance = sum->second;
    const Decimal amount = creditSide(section) ? balance : -balance;
    if (amount.is_zero()) continue;
    // The last branch takes whatever is left, which can only be expense as the empty section was
    // skipped above. A new section needs its own branch here, or its amounts would land in
    // expense.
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
  // Sections sort by their names, so the balance sheet lists assets, equity, liabilities, and the
  // income statement expense before revenue. Within a section the code's case is ignored, and
  // equal codes keep the query's order.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.section != b.section) return a.section < b.section;
    return a.lowerCode < b.lowerCode;
  });
  const Decimal netIncome = revenue - expense;
  // With revenue 900 and expense 650, an equity of 1000 becomes 1250. No row is added for the 250,
  // so the equity total differs from the sum of the equity rows by the net income.
  if (!income) equity += netIncome;

  GroupedReport r;
  r.Rows.reserve(listed.size());
  for (auto& l : listed) r.Rows.push_back(std::move(l.row));
  // Both kinds carry the same keys. On the income statement the assets, liabilities and equity
  // totals stay zero, as their cards were skipped before the sums.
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
