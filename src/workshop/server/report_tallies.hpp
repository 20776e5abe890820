#pragma once
// What the workshop reports keep beside the workshop's own tables so that a
// report over a year of requests reads a handful of rows, not every request.
//
// maintenanceStatusTally: live requests per branch and status (kind 0) and
// live tickets of live requests per branch of the request and ticket status
// (kind 1), as signed rows that triggers on the request and ticket tables
// add in the writer's own transaction. Nothing is ever updated by a write,
// so writes never queue on it; a count is the sum of its rows. A fold adds
// up the rows of each key into one and deletes exactly the rows it added
// (the rows of transactions still running are left for the next fold).
//
// maintenanceUsageTally: the quantity and number of live material lines of
// live requests per branch and item, signed rows folded the same way.
//
// maintenanceRequestCostTally: live requests per branch and the flags of
// which of their kept values are above 0 (1 total, 2 materials, 4 charges),
// signed rows moved by triggers on the kept values and the requests, folded
// the same way.
//
// maintenanceMaterialRequestTally: live material requests of live requests
// per branch, status, and their live transfer (whether there is one, its
// status), signed rows moved by triggers on the material requests, the
// requests and the transfers, folded the same way.
//
// maintenanceChargeTally: live charge lines of live requests per branch
// (kind 0, their ticket live or not), and live tickets on a request row
// (live or not) per branch of the request and technician, with the value
// of their live charge lines (kind 1); signed rows moved by triggers on the
// charge lines, the tickets and the requests, folded the same way.
//
// maintenanceRequestCost: the value of each request's live lines on its live
// tickets, materials and charges apart, kept by triggers on the line and
// ticket tables (one row per request: writes of one request's lines take it
// in turn, as they take the ticket).
//
// A line's value is quantity times unit price, rounded to 6 places, less
// its discount. Both are made once per database, with the rows already
// there counted when the triggers are first put in place.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::handler {
class BackgroundTasks;
}

namespace qorvan::workshop {

// The tables, their indexes and triggers, the first count; DDL, before any
// transaction. Safe to run again; later calls do nothing.
void ensureMaintenanceReportTallies(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

inline constexpr int kTallyRequests = 0;
inline constexpr int kTallyTickets = 1;

// One key of a tally: the stored status with a "." after it ("." alone for
// none), so that texts that differ only by trailing blanks stay apart.
struct StatusTally {
  std::string key;
  int64_t count = 0;
};
struct StatusTallies {
  std::vector<StatusTally> keys;  // those with a count other than 0
  int64_t rows = 0;               // the rows read, folded or not
};
// The counts of the kind in the branch (all branches for 0).
StatusTallies readStatusTallyTx(const core::Context& ctx, db::Tx& tx, int kind, int64_t branchID);
// The count of the kind in the branch whose status equals one of the texts
// as the database compares them (trailing blanks aside); of every status
// when none is given. Nothing for an empty text: none and empty share a key.
// rows, when given, gets the rows read.
std::optional<int64_t> statusTallyCountTx(const core::Context& ctx, db::Tx& tx, int kind, int64_t branchID,
                                          std::span<const std::string> statuses, int64_t* rows = nullptr);
// The same counted from the requests and tickets themselves, for comparison.
StatusTallies countStatusesFullTx(const core::Context& ctx, db::Tx& tx, int kind, int64_t branchID);

// Rows past which a read asks for a fold.
inline constexpr int64_t kTallyFoldRows = 512;

// Folds every key of the status and usage tallies in one transaction of its
// own; returns the rows folded (0 when another fold held a row).
int64_t foldMaintenanceReportTallies(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// Queues a fold on the task pool; one runs per database at a time.
void foldMaintenanceReportTalliesLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                       const std::shared_ptr<db::Database>& db);

// The quantity of the live material lines of live requests per item (0 for
// lines without one) and how many lines: kept, and summed from the lines.
struct ItemUsage {
  int64_t itemID = 0;
  core::Decimal qty;
  int64_t lines = 0;
};
struct ItemUsages {
  std::vector<ItemUsage> items;  // by item id, those with a line
  int64_t rows = 0;              // the rows read, folded or not
};
ItemUsages readItemUsageTx(const core::Context& ctx, db::Tx& tx, int64_t branchID);
ItemUsages countItemUsageFullTx(const core::Context& ctx, db::Tx& tx, int64_t branchID);

// Live requests whose kept value of the component ("materials", "charges",
// else the total) is above 0, in the branch (every branch for 0): kept
// (rows gets the rows read), and counted from the kept values.
int64_t positiveCostCountTx(const core::Context& ctx, db::Tx& tx, std::string_view component, int64_t branchID,
                            int64_t* rows = nullptr);
int64_t countPositiveCostFullTx(const core::Context& ctx, db::Tx& tx, std::string_view component, int64_t branchID);

// The sum of the material request tally under the condition over its
// columns (" WHERE ..." with the alias k, or empty); rows gets the rows read.
int64_t materialRequestTallyCountTx(const core::Context& ctx, db::Tx& tx, const std::string& where,
                                    const std::vector<db::Value>& params, int64_t* rows = nullptr);

// Live charge lines of live requests in the branch (every branch for 0):
// kept (rows gets the rows read), and counted from the lines.
int64_t chargeLineCountTx(const core::Context& ctx, db::Tx& tx, int64_t branchID, int64_t* rows = nullptr);
int64_t countChargeLinesFullTx(const core::Context& ctx, db::Tx& tx, int64_t branchID);

// Per technician (0 for none) the live tickets on a request and the value
// of their live charge lines, in the branch of the request (every branch
// for 0): kept and summed from the tickets and lines.
struct TechnicianCharges {
  int64_t technicianID = 0;
  int64_t tickets = 0;
  core::Decimal value;
};
struct TechnicianChargeTallies {
  std::vector<TechnicianCharges> technicians;  // by id, those with a ticket
  int64_t rows = 0;                            // the rows read, folded or not
};
TechnicianChargeTallies readTechnicianChargesTx(const core::Context& ctx, db::Tx& tx, int64_t branchID);
TechnicianChargeTallies countTechnicianChargesFullTx(const core::Context& ctx, db::Tx& tx, int64_t branchID);
// The kept figures as a derived table (uid, n, v, k: technician, tickets,
// value, rows read) of the technicians with a ticket, for a report that
// joins their labels; one "?" for the branch when branchFilter.
std::string technicianChargeTallySelect(bool branchFilter);

struct RequestCost {
  core::Decimal materials;
  core::Decimal charges;
};
// The kept values of the request (0 and 0 without a row).
RequestCost keptRequestCostTx(const core::Context& ctx, db::Tx& tx, int64_t requestID);
// The same summed over the lines themselves.
RequestCost fullRequestCostTx(const core::Context& ctx, db::Tx& tx, int64_t requestID);

}  // namespace qorvan::workshop
