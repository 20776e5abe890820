/*
 * Builds the dashboard's summary reply inside one read, after the schema steps have run and the
 * caller's branch and permission are known. The request tally is read for everyone; a caller
 * without the reports permission gets the remaining keys as zeros and the read ends there. The
 * other counters share one argument list, which is cleared before each query and filled by the
 * branch helper while the query's text is put together. The number of tally rows read leaves the
 * read through a captured variable and decides, once the read is over, whether a fold is
 * scheduled.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "auth/permission_tokens.hpp"
#include "core/log.hpp"
#include "handler/app.hpp"
#include "handler/work.hpp"
#include "sales/till/branch_settings.hpp"
#include "session/handler_db.hpp"
#include "workshop/server/report_tallies.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/sla.hpp"
#include "workshop/server/workshop_reports.hpp"

namespace qorvan::workshop {
namespace {

using nlohmann::ordered_json;

// The kept counts as the reply shows them: keys in the order of their
// texts, an empty status as "Unknown", none at or below 0.
ordered_json countsByStatus(const StatusTallies& tallies) {
  std::vector<std::pair<std::string, int64_t>> found;
  for (const auto& t : tallies.keys)
    if (t.count > 0) found.emplace_back(t.key, t.count);
  // Sorting happens while each key still has its last character; the loop below then drops that
  // character, so a key of one character ends as "Unknown", like an empty one.
  std::sort(found.begin(), found.end());
  ordered_json out = ordered_json::object();
  for (auto& [status, n] : found) {
    if (!status.empty()) status.pop_back();
    out[status.empty() ? std::string("Unknown") : status] = n;
  }
  return out;
}

// A single counter that reads 0 when it fails.
int64_t countOrZero(const core::Context& ctx, db::Tx& tx, const char* what, const std::string& sql,
                    const std::vector<db::Value>& args) {
  // The catch keeps one failing counter from ending the whole read. The status tallies and the
  // overdue counts are called without this guard, so their errors do leave the read.
  try {
    auto row = tx.query_row(ctx, sql, args);
    return row ? row->opt_int64(0).value_or(0) : 0;
  } catch (const std::exception& e) {
    core::log_warn("workshop summary: the {} count reads 0: {}", what, e.what());
    return 0;
  }
}

// Returns the condition and pushes its value in one step, so the placeholder and the argument stay
// paired. A branch of 0 or less adds neither and counts over all branches. The column goes into
// the SQL as it stands, so it must be a fixed, quoted name.
std::string branchOf(const char* column, int64_t branch, std::vector<db::Value>& args) {
  if (branch <= 0) return "";
  args.emplace_back(branch);
  return std::string(" AND ") + column + " = ?";
}

}  // namespace

void GetMaintenanceReportsSummary(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(ensureMaintenanceWave3Schema);
  w.ensure(ensureMaintenanceWave10Schema);
  w.ensure(ensureMaintenanceWave8SlaSchema);
  // The read below loads the branch settings, so their table has to be ensured before it starts.
  w.ensure(pos::ensurePosBranchSettingSchema);
  w.ensure(ensureMaintenanceSlaIndexes);
  const int64_t branch = session::sessionBranchID(c);
  const bool reports = auth::OperationAllowed(w.user(), "maintenance.reports.read");
  int64_t tallyRows = 0;
  const ordered_json reply = w.read([&](db::Tx& tx) {
    const core::Context& ctx = w.ctx();
    const SlaTargets targets = maintenanceSlaTargetHours(pos::loadPosBranchSettingsMap(ctx, db::Querier(tx), branch));
    const StatusTallies requestTally = readStatusTallyTx(ctx, tx, kTallyRequests, branch);
    tallyRows = requestTally.rows;
    const ordered_json requests = countsByStatus(requestTally);
    std::vector<db::Value> args;
    ordered_json out{{"status", "ok"}, {"requestCountsByStatus", requests}};
    // The zeros stand under the same keys as in the full reply, so a client finds each of them
    // either way; only "reportsPartial", absent from the full reply, tells these zeros from
    // counted ones.
    if (!reports) {
      out["ticketCountsByStatus"] = ordered_json::object();
      for (const char* k :
           {"pendingInvoiceApprovals", "pendingMaterialRequests", "technicianStockLines", "damageEntries"})
        out[k] = 0;
      out["slaDispatchTargetHours"] = targets.dispatchHours;
      out["slaRepairTargetHours"] = targets.repairHours;
      out["slaOverdueDispatch"] = 0;
      out["slaOverdueRepair"] = 0;
      out["reportsPartial"] = true;
      return out;
    }
    const SlaOverdueCounts overdue = countMaintenanceSlaOverdue(ctx, tx, branch, targets);
    args.clear();
    // The request itself need not be live.
    const int64_t materials = countOrZero(
        ctx, tx, "pending material request",
        "SELECT COUNT(*) FROM \"maintenanceMaterialRequest\" m JOIN \"maintenanceRequest\" r ON "
        "r.\"maintenanceRequestId\" = m.\"maintenanceMaterialRequestMaintenanceRequestId\" WHERE "
        "m.\"maintenanceMaterialRequestIsDeleted\" IS DISTINCT FROM TRUE AND m.\"maintenanceMaterialRequestStatus\" = "
        "'Pending'" +
            branchOf("r.\"maintenanceRequestBranchId\"", branch, args),
        args);
    args.clear();
    // A NULL quantity reads as 0 and is left out, as is a remainder up to 1e-9; a line holding
    // 0.000001 still counts.
    const int64_t custody = countOrZero(
        ctx, tx, "custody line",
        "SELECT COUNT(*) FROM \"maintenanceTechnicianStock\" s WHERE s.\"maintenanceTechnicianStockIsDeleted\" IS "
        "DISTINCT FROM TRUE AND CAST(COALESCE(s.\"maintenanceTechnicianStockQty\", 0) AS DOUBLE PRECISION) > 1e-9" +
            branchOf("s.\"maintenanceTechnicianStockBranchId\"", branch, args),
        args);
    args.clear();
    const int64_t damages = countOrZero(ctx, tx, "damage",
                                        "SELECT COUNT(*) FROM \"maintenanceDamage\" d WHERE "
                                        "d.\"maintenanceDamageIsDeleted\" IS DISTINCT FROM TRUE" +
                                            branchOf("d.\"maintenanceDamageBranchId\"", branch, args),
                                        args);
    args.clear();
    const StatusTallies ticketTally = readStatusTallyTx(ctx, tx, kTallyTickets, branch);
    tallyRows += ticketTally.rows;
    const ordered_json tickets = countsByStatus(ticketTally);
    out["ticketCountsByStatus"] = tickets;
    // Taken from the request counts already read, without another query. A status with no positive
    // count has no key there, hence the default of 0.
    out["pendingInvoiceApprovals"] = requests.value("Submitted", int64_t{0});
    out["pendingMaterialRequests"] = materials;
    out["technicianStockLines"] = custody;
    out["damageEntries"] = damages;
    out["slaDispatchTargetHours"] = targets.dispatchHours;
    out["slaRepairTargetHours"] = targets.repairHours;
    out["slaOverdueDispatch"] = overdue.dispatch;
    out["slaOverdueRepair"] = overdue.repair;
    return out;
  });
  // For a caller without the reports permission the sum holds the request rows alone.
  if (tallyRows > kTallyFoldRows) foldMaintenanceReportTalliesLater(w.ctx(), w.app().background, w.db());
  c.json_text(200, reply.dump());
}

}  // namespace qorvan::workshop
