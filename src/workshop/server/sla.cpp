#include "workshop/server/sla.hpp"

#include <fmt/format.h>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/work.hpp"
#include "pos/branch_settings.hpp"
#include "session/handler_db.hpp"
#include "workshop/server/report_frame.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/workshop_reports.hpp"
#include "http/lists/list_skip.hpp"

namespace qorvan::workshop {
namespace {

struct Level {
  const char* kind;
  std::vector<const char*> statuses;
  const char* anchor;
};

const Level kDispatch{"dispatch", {"Received", "Dispatched"},
                      "COALESCE(r.\"maintenanceRequestReceivedAt\", r.\"maintenanceRequestDateTime\")"};
const Level kRepair{"repair", {"InRepair"},
                    "COALESCE(r.\"maintenanceRequestInRepairAt\", r.\"maintenanceRequestReceivedAt\", "
                    "r.\"maintenanceRequestDateTime\")"};

// The overdue rule of a level: live, in one of its statuses, more hours than
// the target since the anchor; a request without anchor is never overdue.
std::string overdueWhere(const Level& l, int64_t target, int64_t branchID, std::vector<db::Value>& args) {
  std::string marks;
  for (const char* s : l.statuses) {
    marks += marks.empty() ? "?" : ", ?";
    args.emplace_back(s);
  }
  args.emplace_back(target);
  std::string sql = fmt::format(
      " WHERE r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE AND r.\"maintenanceRequestStatus\" IN ({})"
      " AND {} IS NOT NULL AND DATEDIFF(HOUR FROM {} TO CURRENT_TIMESTAMP) > CAST(? AS INTEGER)",
      marks, l.anchor, l.anchor);
  if (branchID > 0) {
    sql += " AND r.\"maintenanceRequestBranchId\" = ?";
    args.emplace_back(branchID);
  }
  return sql;
}

std::string levelSelect(const Level& l, int64_t target, int64_t branchID, std::vector<db::Value>& args) {
  args.emplace_back(target);
  // The kind as VARCHAR: a union of CHAR constants pads the shorter one.
  std::string sql = fmt::format(
      "SELECT r.\"maintenanceRequestId\" AS request_id, COALESCE(r.\"maintenanceRequestReceiptNo\", '') AS "
      "receipt_no, COALESCE(a.\"accountTxt\", '') AS customer_txt, COALESCE(r.\"maintenanceRequestStatus\", '') AS "
      "status_txt, CAST('{0}' AS VARCHAR(8)) AS sla_kind, DATEDIFF(HOUR FROM {1} TO CURRENT_TIMESTAMP) AS "
      "hours_elapsed, DATEDIFF(HOUR FROM {1} TO CURRENT_TIMESTAMP) - CAST(? AS INTEGER) AS hours_overdue, {1} AS "
      "anchor_at FROM \"maintenanceRequest\" r LEFT JOIN \"account\" a ON a.\"accountId\" = "
      "r.\"maintenanceRequestCustomerId\"",
      l.kind, l.anchor);
  return sql + overdueWhere(l, target, branchID, args);
}

int64_t countLevel(const core::Context& ctx, db::Tx& tx, const Level& l, int64_t target, int64_t branchID) {
  std::vector<db::Value> args;
  const std::string where = overdueWhere(l, target, branchID, args);
  auto row = tx.query_row(ctx, "SELECT COUNT(*) FROM \"maintenanceRequest\" r" + where, args);
  return row ? row->opt_int64(0).value_or(0) : 0;
}

}  // namespace

SlaTargets maintenanceSlaTargetHours(const ledger::BranchSettings& settings) {
  SlaTargets t;
  if (const int64_t d = ledger::posBranchSettingInt(&settings, "maintenance.sla.dispatchTargetHours"); d > 0)
    t.dispatchHours = d;
  if (const int64_t r = ledger::posBranchSettingInt(&settings, "maintenance.sla.repairTargetHours"); r > 0)
    t.repairHours = r;
  return t;
}

SlaOverdueCounts countMaintenanceSlaOverdue(const core::Context& ctx, db::Tx& tx, int64_t branchID,
                                            const SlaTargets& targets) {
  SlaOverdueCounts c;
  c.dispatch = countLevel(ctx, tx, kDispatch, targets.dispatchHours, branchID);
  c.repair = countLevel(ctx, tx, kRepair, targets.repairHours, branchID);
  return c;
}

std::string maintenanceSlaOverdueSortColumn(std::string_view sortBy) {
  const std::string s = core::text::ascii_lower(core::text::trim_space(sortBy));
  if (s == "id" || s == "requestid") return "request_id";
  if (s == "receipt" || s == "receiptno") return "receipt_no";
  if (s == "customer" || s == "customertxt" || s == "name") return "customer_txt";
  if (s == "status") return "status_txt";
  if (s == "kind" || s == "slakind") return "sla_kind";
  if (s == "elapsed" || s == "hourselapsed") return "hours_elapsed";
  if (s == "anchor" || s == "anchorat") return "anchor_at";
  return "hours_overdue";
}

SlaOverduePage queryMaintenanceSlaOverdueRows(const core::Context& ctx, db::Tx& tx, int64_t branchID,
                                              const SlaTargets& targets, std::string_view kind, http::ListQuery& q) {
  SlaOverduePage page;
  std::vector<db::Value> args;
  std::string parts;
  if (kind.empty() || kind == "dispatch") parts = levelSelect(kDispatch, targets.dispatchHours, branchID, args);
  if (kind.empty() || kind == "repair") {
    if (!parts.empty()) parts += " UNION ALL ";
    parts += levelSelect(kRepair, targets.repairHours, branchID, args);
  }
  if (parts.empty()) return page;
  std::string from = " FROM (" + parts + ") o";
  const std::string search(core::text::trim_space(q.Search));
  if (!search.empty()) {
    // Bound, so "%" and "_" of the text act as wildcards and nothing else.
    from += " WHERE LOWER(o.receipt_no) LIKE LOWER(?) OR LOWER(o.customer_txt) LIKE LOWER(?)";
    args.emplace_back("%" + search + "%");
    args.emplace_back("%" + search + "%");
  }
  auto total = tx.query_row(ctx, "SELECT COUNT(*)" + from, args);
  page.TotalCount = total ? total->opt_int64(0).value_or(0) : 0;
  http::applyListAll(q, page.TotalCount);
  const std::string order = fmt::format(" ORDER BY o.{} {}, o.request_id ASC", maintenanceSlaOverdueSortColumn(q.SortBy),
                                        core::text::ascii_lower(q.SortDir) == "asc" ? "ASC" : "DESC");
  std::vector<db::Value> pageArgs{std::max<int64_t>(q.PageSize, 0), http::listSkip(q)};
  pageArgs.insert(pageArgs.end(), args.begin(), args.end());
  auto rows = tx.query(ctx,
                       "SELECT FIRST ? SKIP ? o.request_id, o.receipt_no, o.customer_txt, o.status_txt, o.sla_kind, "
                       "o.hours_elapsed, o.hours_overdue, o.anchor_at" +
                           from + order,
                       pageArgs);
  while (rows.next()) {
    const auto anchor = rows.opt_time(7);
    page.Rows.push_back({{"requestId", rows.get_int64(0)},
                         {"receiptNo", rows.opt_string(1).value_or("")},
                         {"customerTxt", rows.opt_string(2).value_or("")},
                         {"status", rows.opt_string(3).value_or("")},
                         {"slaKind", std::string(core::text::trim_space(rows.opt_string(4).value_or("")))},
                         {"hoursElapsed", rows.opt_int64(5).value_or(0)},
                         {"hoursOverdue", rows.opt_int64(6).value_or(0)},
                         {"anchorAt", anchor ? core::formatDBTimeRFC3339(core::TimeFromLocal(*anchor)) : ""}});
  }
  return page;
}

namespace {

// The list once its tables are in place.
void replySlaOverdue(http::Ctx& c, handler::Work& w) {
  const int64_t branch = session::sessionBranchID(c);
  http::ListQuery q = http::parseListQuery(c);
  const std::string kind =
      core::text::ascii_lower(core::text::trim_space(c.req().query_param("slaKind").value_or("")));
  const SlaOverduePage page = w.read([&](db::Tx& tx) {
    const SlaTargets t = maintenanceSlaTargetHours(pos::loadPosBranchSettingsMap(w.ctx(), db::Querier(tx), branch));
    // Checked after the settings, whose failure answers first.
    if (!kind.empty() && kind != "dispatch" && kind != "repair") throw core::Error::refusal(400, "invalidSlaKind");
    return queryMaintenanceSlaOverdueRows(w.ctx(), tx, branch, t, kind, q);
  });
  http::ListReplyText text(page.Rows.size());
  for (const auto& row : page.Rows) text.add(row);
  c.json_text(200, text.finish(q.Page, q.PageSize, page.TotalCount, q));
}

}  // namespace

void ListMaintenanceSlaOverdue(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(ensureMaintenanceWave8SlaSchema);
  w.ensure(pos::ensurePosBranchSettingSchema);
  replySlaOverdue(c, w);
}

void maintenanceReportSlaOverdue(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(maintenanceReportEnsure);
  replySlaOverdue(c, w);
}

}  // namespace qorvan::workshop
