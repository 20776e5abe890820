#pragma once
// The dashboard's figures over all history (open receivables, open
// payables) kept as insert-only rows: triggers on the invoices, the payment
// vouchers, their allocations and the purchase returns add one row per
// change of a figure (a post, an unposting, a deletion), so no row is
// updated by every post; a base row per figure, written once in the
// background, holds what the history summed to before the triggers less the
// rows they had written by then. A read sums the rows of its scope in the
// dashboard's snapshot transaction; a background fold replaces settled rows
// by their sums per scope.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::handler {
class BackgroundTasks;
}

namespace qorvan::reports {

enum class DashboardTally : int { Receivables = 1, Payables = 2 };

// The tally table and the triggers, where the documents' tables exist (the
// payables' where the voucher and return tables exist too). Once per
// database.
void ensureDashboardTallies(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The kept figure of the scope (receivables: branch and currency; payables:
// branch; branchID 0 for every branch); nullopt before its base was written
// (the caller sums the documents). tx is a snapshot transaction. due tells
// that a base or a fold is due.
std::optional<core::Decimal> dashboardTallyTx(const core::Context& ctx, db::Tx& tx, DashboardTally kind,
                                              int64_t branchID, int64_t currencyID, bool* due);

inline constexpr int64_t kDashboardTallyRowsLimit = 500;

// Writes the missing bases and folds the settled rows of the figures with
// more rows than foldAbove; the number of bases and folds done.
int settleDashboardTallies(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                           int64_t foldAbove = kDashboardTallyRowsLimit / 2);
void settleDashboardTalliesLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                 const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::reports
