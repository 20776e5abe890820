#pragma once
// The kitchen's routes: the fire, the kitchen display's feeds and task
// changes, the service hand-off and the service levels.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/module.hpp"
#include "http/request.hpp"
#include "pos/restaurant_ops/production_tasks.hpp"

namespace qorvan::restaurant {

// Adds " AND <column> = ?" and the canonical mode for a non-blank mode;
// throws 400 "invalidFulfillment" for a word outside the four modes.
void appendFulfillmentFilter(std::string& where, std::vector<db::Value>& args, std::string_view raw,
                             std::string_view column);

// Flags the branch's "Sent" and "Preparing" tasks that have waited their
// maximum minutes and tells the order's staff; only the sweep whose guarded
// update changed a row counts and tells it, a row another writer holds is
// left to the next sweep. The number flagged by this sweep, in the
// request's transaction.
int64_t sweepOverdueProductionTasks(const core::Context& ctx, db::Tx& tx, int64_t branchID);

// The feeds and the sweep read open tasks and a branch's newest tickets
// through these indexes, never the closed history.
void ensureKitchenFeedIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The branch of a live task that is not final, NULL otherwise: the
// open-task index's expression, which a query repeats to use the index.
extern const char* const kOpenTaskBranch;

// The status all the tasks share, "Mixed" when they differ, "" for none.
std::string ticketRollupStatus(std::span<const ProductionTaskRow> tasks);

void FireProduction(http::Ctx& c);
void ListProductionTasks(http::Ctx& c);
void UpdateProductionTaskStatus(http::Ctx& c);
void BulkServiceHandoff(http::Ctx& c);
void ListProductionTickets(http::Ctx& c);
void SweepProductionSla(http::Ctx& c);
void GetProductionSlaSummary(http::Ctx& c);

}  // namespace qorvan::restaurant
