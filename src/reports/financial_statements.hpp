#pragma once
// The income statement of a period and the balance sheet as of a date,
// from the journal lines, each ledger card placed by its code's first
// character.
#include <string>
#include <string_view>

#include "reports/report_query.hpp"
#include "reports/trade_reports.hpp"

namespace qorvan::reports {

// "assets", "liabilities", "equity", "revenue", "expense" for a trimmed code
// beginning 1 to 5; "" for any other code: the card is in neither statement.
std::string_view accountCodeSection(std::string_view code);

enum class StatementKind { Income, Balance };
// Every live line of a live entry, whatever its status; the income
// statement reads the range, the balance sheet everything up to its end.
// tx is a snapshot transaction (the sums kept per card and month are read
// with the lines after them); due tells that a fold of the sums is due.
GroupedReport listFinancialStatement(const core::Context& ctx, db::Tx& tx, StatementKind kind, const DateRange& range,
                                     const std::string& search, bool* due = nullptr);

}  // namespace qorvan::reports
