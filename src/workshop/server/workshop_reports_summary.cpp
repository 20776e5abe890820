#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "auth/permission_tokens.hpp"
#include "core/log.hpp"
#include "handler/work.hpp"
#include "pos/branch_settings.hpp"
#include "session/handler_db.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/sla.hpp"
#include "workshop/server/workshop_reports.hpp"

namespace qorvan::workshop {
namespace {

using nlohmann::ordered_json;

// Status to count over the rows of fromWhere, without sorting the table:
// the statuses the flow writes are counted in one pass by exact comparison
// (a trailing space makes another status, as "=" would not tell), and only
// the other rows are grouped, with a "." after the status so that a status
// of spaces does not fall in with the empty one. Those are few, so the
// grouping sorts a handful of rows rather than the whole table on a wide
// text key. An empty status is "Unknown"; keys come in the order of the text.
ordered_json countsByStatus(const core::Context& ctx, db::Tx& tx, std::span<const std::string_view> known,
                            const std::string& column, const std::string& fromWhere,
                            const std::vector<db::Value>& args) {
  std::string exact, sums;
  for (const auto k : known) {
    exact += fmt::format("{}'{}'", exact.empty() ? "" : ", ", k);
    sums += fmt::format("SUM(CASE WHEN {0} = '{1}' AND OCTET_LENGTH({0}) = {2} THEN 1 ELSE 0 END), ", column, k,
                        k.size());
  }
  std::vector<std::pair<std::string, int64_t>> found;
  auto row = tx.query_row(ctx, "SELECT " + sums + "COUNT(*)" + fromWhere, args);
  int64_t others = row ? row->opt_int64(static_cast<int>(known.size())).value_or(0) : 0;
  for (size_t i = 0; i < known.size(); ++i) {
    const int64_t n = row ? row->opt_int64(static_cast<int>(i)).value_or(0) : 0;
    others -= n;
    if (n > 0) found.emplace_back(std::string(known[i]) + ".", n);
  }
  if (others > 0) {
    auto rows = tx.query(ctx,
                         fmt::format("SELECT COALESCE({0}, '') || '.', COUNT(*){1} AND ({0} IS NULL OR {0} NOT IN ({2}) "
                                     "OR OCTET_LENGTH({0}) <> OCTET_LENGTH(TRIM(TRAILING FROM {0}))) GROUP BY 1",
                                     column, fromWhere, exact),
                         args);
    while (rows.next()) found.emplace_back(rows.opt_string(0).value_or(""), rows.opt_int64(1).value_or(0));
  }
  std::sort(found.begin(), found.end());
  ordered_json out = ordered_json::object();
  for (auto& [status, n] : found) {
    if (!status.empty()) status.pop_back();
    out[status.empty() ? std::string("Unknown") : status] = n;
  }
  return out;
}

constexpr std::string_view kRequestStatuses[] = {"Received", "Dispatched", "InRepair", "Submitted", "Approved",
                                                 "Evaluated", "Delivered", "Cancelled", "ReturnedUnrepaired"};
constexpr std::string_view kTicketStatuses[] = {"Assigned", "InWork", "Submitted", "ReturnedUnrepaired"};

// A single counter that reads 0 when it fails.
int64_t countOrZero(const core::Context& ctx, db::Tx& tx, const char* what, const std::string& sql,
                    const std::vector<db::Value>& args) {
  try {
    auto row = tx.query_row(ctx, sql, args);
    return row ? row->opt_int64(0).value_or(0) : 0;
  } catch (const std::exception& e) {
    core::logf("workshop summary: the {} count reads 0: {}", what, e.what());
    return 0;
  }
}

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
  w.ensure(pos::ensurePosBranchSettingSchema);
  const int64_t branch = session::sessionBranchID(c);
  const bool reports = auth::OperationAllowed(w.user(), "maintenance.reports.read");
  const ordered_json reply = w.read([&](db::Tx& tx) {
    const core::Context& ctx = w.ctx();
    const SlaTargets targets = maintenanceSlaTargetHours(pos::loadPosBranchSettingsMap(ctx, db::Querier(tx), branch));
    std::vector<db::Value> args;
    const ordered_json requests = countsByStatus(
        ctx, tx, kRequestStatuses, "r.\"maintenanceRequestStatus\"",
        " FROM \"maintenanceRequest\" r WHERE r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE" +
            branchOf("r.\"maintenanceRequestBranchId\"", branch, args),
        args);
    ordered_json out{{"status", "ok"}, {"requestCountsByStatus", requests}};
    if (!reports) {
      out["ticketCountsByStatus"] = ordered_json::object();
      for (const char* k : {"pendingInvoiceApprovals", "pendingMaterialRequests", "technicianStockLines", "damageEntries"})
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
    const ordered_json tickets = countsByStatus(
        ctx, tx, kTicketStatuses, "t.\"maintenanceTicketStatus\"",
        " FROM \"maintenanceTicket\" t JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
        "t.\"maintenanceTicketMaintenanceRequestId\" WHERE r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE AND "
        "t.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE" +
            branchOf("r.\"maintenanceRequestBranchId\"", branch, args),
        args);
    out["ticketCountsByStatus"] = tickets;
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
  c.json_text(200, reply.dump());
}

}  // namespace qorvan::workshop
