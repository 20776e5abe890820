#include "workshop/server/sla.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/dbtime.hpp"
#include "db/schema.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/work.hpp"
#include "sales/till/branch_settings.hpp"
#include "session/handler_db.hpp"
#include "workshop/server/report_frame.hpp"
#include "workshop/server/report_tallies.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/workshop_reports.hpp"
#include "http/lists/list_skip.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

struct Level {
  const char* kind;
  std::vector<const char*> statuses;
  const char* anchor;
  // The anchor of the level's live requests, a far date for one without
  // anchor, NULL for the others: an index of it reads a level in anchor
  // order (the same text in the query and the index).
  std::string ordered;
};

std::string levelOrdered(const char* statuses, const char* anchor) {
  return fmt::format(
      "(CASE WHEN r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE AND r.\"maintenanceRequestStatus\" IN ({}) "
      "THEN COALESCE({}, TIMESTAMP '9999-12-31 00:00:00') END)",
      statuses, anchor);
}

#define QORVAN_DISPATCH_ANCHOR "r.\"maintenanceRequestReceivedAt\", r.\"maintenanceRequestDateTime\""
#define QORVAN_REPAIR_ANCHOR \
  "r.\"maintenanceRequestInRepairAt\", r.\"maintenanceRequestReceivedAt\", r.\"maintenanceRequestDateTime\""
const Level kDispatch{"dispatch",
                      {"Received", "Dispatched"},
                      "COALESCE(" QORVAN_DISPATCH_ANCHOR ")",
                      levelOrdered("'Received', 'Dispatched'", QORVAN_DISPATCH_ANCHOR)};
const Level kRepair{"repair",
                    {"InRepair"},
                    "COALESCE(" QORVAN_REPAIR_ANCHOR ")",
                    levelOrdered("'InRepair'", QORVAN_REPAIR_ANCHOR)};
#undef QORVAN_DISPATCH_ANCHOR
#undef QORVAN_REPAIR_ANCHOR

// The index DDL of a level: its expression over the table itself.
std::string levelIndexDDL(const Level& l, std::string_view name, bool descending = false) {
  std::string expr = l.ordered;
  for (size_t at = expr.find("r.\""); at != std::string::npos; at = expr.find("r.\"", at)) expr.erase(at, 2);
  return fmt::format("CREATE {}INDEX \"{}\" ON \"maintenanceRequest\" COMPUTED BY {}", descending ? "DESCENDING " : "",
                     name, expr);
}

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

// The list's columns of the level, before any condition.
std::string levelColumns(const Level& l, int64_t target, std::vector<db::Value>& args) {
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
  return sql;
}

std::string levelSelect(const Level& l, int64_t target, int64_t branchID, std::vector<db::Value>& args) {
  const std::string columns = levelColumns(l, target, args);
  return columns + overdueWhere(l, target, branchID, args);
}

// Beside a level's index the branch is a plain test: an index of the
// branch would read every request of it.
std::string branchAnd(int64_t branchID, std::vector<db::Value>& args) {
  if (branchID <= 0) return "";
  args.emplace_back(branchID);
  return " AND r.\"maintenanceRequestBranchId\" + 0 = ?";
}

// The level's live requests are kept counted by status; the overdue ones are
// those less the few not yet overdue (or without anchor), which lie at the
// recent end of the level's index. Two hours of margin keep the range wider
// than the exact test it carries.
int64_t countLevel(const core::Context& ctx, db::Tx& tx, const Level& l, int64_t target, int64_t branchID) {
  const std::vector<std::string> statuses(l.statuses.begin(), l.statuses.end());
  const int64_t live = statusTallyCountTx(ctx, tx, kTallyRequests, branchID, statuses).value_or(0);
  std::vector<db::Value> args{-(target + 2), target};
  const std::string sql = fmt::format(
      "SELECT COUNT(*) FROM \"maintenanceRequest\" r WHERE {0} >= DATEADD(HOUR, CAST(? AS INTEGER), "
      "CURRENT_TIMESTAMP) AND ({1} IS NULL OR DATEDIFF(HOUR FROM {1} TO CURRENT_TIMESTAMP) <= CAST(? AS INTEGER))",
      l.ordered, l.anchor);
  const std::string branch = branchAnd(branchID, args);
  auto row = tx.query_row(ctx, sql + branch, args);
  return live - (row ? row->opt_int64(0).value_or(0) : 0);
}

// A row of the overdue list.
nlohmann::ordered_json overdueRow(const db::Row& rows) {
  const auto anchor = rows.opt_time(7);
  return {{"requestId", rows.get_int64(0)},
          {"receiptNo", rows.opt_string(1).value_or("")},
          {"customerTxt", rows.opt_string(2).value_or("")},
          {"status", rows.opt_string(3).value_or("")},
          {"slaKind", std::string(core::text::trim_space(rows.opt_string(4).value_or("")))},
          {"hoursElapsed", rows.opt_int64(5).value_or(0)},
          {"hoursOverdue", rows.opt_int64(6).value_or(0)},
          {"anchorAt", anchor ? core::formatDBTimeRFC3339(core::TimeFromLocal(*anchor)) : ""}};
}

// The first `want` rows of the level by hours overdue (most overdue first,
// or least), and every row tied with the last of them: read down the
// level's index from the oldest anchor, or up from the newest overdue one.
// The hours are whole and fall as the anchor rises, so the rows tied with
// or before the last one are all those up to (or from) its anchor; two
// hours of margin keep the range wider than the exact test it carries.
std::vector<nlohmann::ordered_json> topOfLevel(const core::Context& ctx, db::Tx& tx, const Level& l, int64_t target,
                                               int64_t branchID, int64_t want, bool mostFirst) {
  std::vector<nlohmann::ordered_json> out;
  if (want <= 0) return out;
  const std::string overdue = fmt::format(
      " WHERE {0} < DATEADD(HOUR, CAST(? AS INTEGER), CURRENT_TIMESTAMP) AND DATEDIFF(HOUR FROM {1} TO "
      "CURRENT_TIMESTAMP) > CAST(? AS INTEGER)",
      l.ordered, l.anchor);
  const std::string order = " ORDER BY " + l.ordered + (mostFirst ? " ASC" : " DESC");
  std::vector<db::Value> args{want - 1, -target, target};
  const std::string branch = branchAnd(branchID, args);
  auto last = tx.query_row(ctx,
                           fmt::format("SELECT FIRST 1 SKIP ? DATEDIFF(HOUR FROM {} TO CURRENT_TIMESTAMP) FROM "
                                       "\"maintenanceRequest\" r{}{}{}",
                                       l.anchor, overdue, branch, order),
                           args);
  // The level's index carries its statuses and the live flag.
  std::vector<db::Value> page;
  std::string sql = levelColumns(l, target, page) + overdue;
  page.emplace_back(-target);
  page.emplace_back(target);
  // Fewer rows than wanted: all of them.
  if (last) {
    const int64_t hours = last->opt_int64(0).value_or(target + 1);
    page.emplace_back(mostFirst ? -(hours - 2) : -(hours + 2));
    page.emplace_back(hours);
    sql += fmt::format(
        " AND {} {} DATEADD(HOUR, CAST(? AS INTEGER), CURRENT_TIMESTAMP) AND DATEDIFF(HOUR FROM {} TO "
        "CURRENT_TIMESTAMP) {} CAST(? AS INTEGER)",
        l.ordered, mostFirst ? "<=" : ">=", l.anchor, mostFirst ? ">=" : "<=");
  }
  sql += branchAnd(branchID, page) + order;
  db::Rows rows = tx.query(ctx, sql, page);
  while (rows.next()) out.push_back(overdueRow(rows));
  return out;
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
  const std::string search(core::text::trim_space(q.Search));
  // By hours overdue, unsearched: the count of each level and the top of
  // each read along its index, merged here.
  if (search.empty() && !q.All && maintenanceSlaOverdueSortColumn(q.SortBy) == "hours_overdue") {
    const bool mostFirst = core::text::ascii_lower(q.SortDir) != "asc";
    const int64_t offset = http::listSkip(q), want = offset + std::max<int64_t>(q.PageSize, 0);
    std::vector<nlohmann::ordered_json> rows;
    for (const Level* l : {&kDispatch, &kRepair}) {
      if (!kind.empty() && kind != l->kind) continue;
      const int64_t target = l == &kDispatch ? targets.dispatchHours : targets.repairHours;
      page.TotalCount += countLevel(ctx, tx, *l, target, branchID);
      auto top = topOfLevel(ctx, tx, *l, target, branchID, want, mostFirst);
      rows.insert(rows.end(), std::make_move_iterator(top.begin()), std::make_move_iterator(top.end()));
    }
    std::sort(rows.begin(), rows.end(), [mostFirst](const auto& a, const auto& b) {
      const int64_t ha = a["hoursOverdue"].template get<int64_t>(), hb = b["hoursOverdue"].template get<int64_t>();
      if (ha != hb) return mostFirst ? ha > hb : ha < hb;
      return a["requestId"].template get<int64_t>() < b["requestId"].template get<int64_t>();
    });
    for (int64_t i = offset; i < want && i < static_cast<int64_t>(rows.size()); ++i)
      page.Rows.push_back(std::move(rows[static_cast<size_t>(i)]));
    return page;
  }
  std::string from = " FROM (" + parts + ") o";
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
  while (rows.next()) page.Rows.push_back(overdueRow(rows));
  return page;
}

namespace {

// The list once its tables are in place.
void replySlaOverdue(http::Ctx& c, handler::Work& w) {
  const int64_t branch = session::sessionBranchID(c);
  http::ListQuery q = http::parseListQuery(c);
  const std::string kind = core::text::ascii_lower(core::text::trim_space(c.req().query_param("slaKind").value_or("")));
  const SlaOverduePage page = w.read([&](db::Tx& tx) {
    const SlaTargets t = maintenanceSlaTargetHours(pos::loadPosBranchSettingsMap(w.ctx(), db::Querier(tx), branch));
    // Checked after the settings, whose failure answers first.
    if (!kind.empty() && kind != "dispatch" && kind != "repair") throw core::Error::refusal(codes::kInvalidSlaKind);
    return queryMaintenanceSlaOverdueRows(w.ctx(), tx, branch, t, kind, q);
  });
  http::ListReplyText text(page.Rows.size());
  for (const auto& row : page.Rows) text.add(row);
  c.json_text(200, text.finish(q.Page, q.PageSize, page.TotalCount, q));
}

}  // namespace

void ensureMaintenanceSlaIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureMaintenanceReportTallies(ctx, db);
  db::ensureIndexOncePerDatabase(ctx, db, "", "maintenanceRequest",
                                 levelIndexDDL(kDispatch, "IX_maintenanceRequest_slaDispatch"));
  db::ensureIndexOncePerDatabase(ctx, db, "", "maintenanceRequest",
                                 levelIndexDDL(kRepair, "IX_maintenanceRequest_slaRepair"));
  // The least overdue first reads from the newest end.
  db::ensureIndexOncePerDatabase(ctx, db, "", "maintenanceRequest",
                                 levelIndexDDL(kDispatch, "IX_maintenanceRequest_slaDispatchDesc", true));
  db::ensureIndexOncePerDatabase(ctx, db, "", "maintenanceRequest",
                                 levelIndexDDL(kRepair, "IX_maintenanceRequest_slaRepairDesc", true));
}

void ListMaintenanceSlaOverdue(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(ensureMaintenanceWave8SlaSchema);
  w.ensure(pos::ensurePosBranchSettingSchema);
  w.ensure(ensureMaintenanceSlaIndexes);
  replySlaOverdue(c, w);
}

void maintenanceReportSlaOverdue(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(maintenanceReportEnsure);
  replySlaOverdue(c, w);
}

}  // namespace qorvan::workshop
