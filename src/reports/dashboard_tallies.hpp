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
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::handler {
class BackgroundTasks;
}

namespace qorvan::reports {

// DaySalesMoney: the base of the day rows' paid and credit parts (kept
// later than their net and count). ReceivablesSettled: what posted receipts
// and returns settled of the invoices Receivables counts; the open
// receivables are the one less the other.
enum class DashboardTally : int {
  Receivables = 1,
  Payables = 2,
  DaySales = 3,
  DaySalesMoney = 4,
  ReceivablesSettled = 5
};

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

// The posted sales of one local day (the invoice date's) by the profile of
// their register session: 0 none of the three, then the supermarket, the
// restaurant and the pharmacy. Kept the same way, one row per change by a
// trigger on the sales invoices; a session's profile is written when it
// opens and never changes.
struct KeptDaySales {
  std::array<core::Decimal, 4> amount{};
  std::array<int64_t, 4> count{};
};

// The kept days from the local midnight from to the one before to, by their
// date (YYYY-MM-DD); scope as for the receivables. nullopt before the base
// was written (the caller sums the documents).
std::optional<std::map<std::string, KeptDaySales>> dashboardDaySalesTx(const core::Context& ctx, db::Tx& tx,
                                                                       const core::CivilTime& from,
                                                                       const core::CivilTime& to, int64_t branchID,
                                                                       int64_t currencyID, bool* due);

// The posted, live sales invoices of the local days from the midnight from
// to the one before to, every branch: their count and their net, paid and
// credit totals, from the same kept day rows. nullopt before both bases are
// written. tx is a snapshot transaction.
struct KeptSalesTotals {
  int64_t count = 0;
  core::Decimal net, paid, credit;
};
std::optional<KeptSalesTotals> keptSalesTotalsTx(const core::Context& ctx, db::Tx& tx, const core::CivilTime& from,
                                                 const core::CivilTime& to, bool* due);

inline constexpr int64_t kDashboardTallyRowsLimit = 500;

// Writes the missing bases and folds the settled rows of the figures with
// more rows than foldAbove; the number of bases and folds done.
int settleDashboardTallies(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                           int64_t foldAbove = kDashboardTallyRowsLimit / 2);
void settleDashboardTalliesLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                 const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::reports
