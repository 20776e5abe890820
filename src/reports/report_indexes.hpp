#pragma once
// Indexes only the reports' date ranges read, made once per database (a
// steady request runs no DDL); without them the same replies come from a
// scan.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::reports {

// The movement ledger by time, then id: a page of the whole ledger reads
// its own rows from the index instead of sorting every movement; and by
// item, for one item's movements.
void ensureInventoryMovementDateIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The dashboard's whole-table figures: invoices by status (the drafts) and
// the sales invoices with a credit part (the receivables).
void ensureDashboardIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The journal entries of a date range.
void ensureJournalDateIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The sales and purchase invoices by date, then id: a page of the period
// lists read down it instead of sorting the range.
void ensureTradePeriodIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// Each document kind of the recent activity newest first (its write time,
// then id): the latest few read down the index instead of sorting them all.
void ensureRecentActivityIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::reports
