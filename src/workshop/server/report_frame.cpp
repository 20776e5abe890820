/*
 * Holds what the workshop reports share, and two of the reports themselves. Query parameters are
 * parsed and turned into conditions on a ReportFilter, whose SQL text and argument list must grow
 * in the same order. The filter then goes to maintenanceReportPagedReply, which reads one page in
 * the database, or a report builds its full row list and lets maintenanceReportPaginateMaps cut
 * it. Helpers that append conditions expect a WHERE to be there already. The executive and status
 * summaries at the end put these pieces together.
 */
#include "workshop/server/report_frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "catalog/lookup_masters.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "handler/app.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "http/lists/report_pager.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/invoice_schema.hpp"
#include "workshop/server/requests.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/report_tallies.hpp"
#include "workshop/server/sla.hpp"
#include "http/lists/list_skip.hpp"
#include "core/codes.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

// A missing parameter and one of blanks both come back empty, which the parsers below treat as not
// given.
std::string queryValue(const http::Ctx& c, std::string_view name) {
  return std::string(core::text::trim_space(c.req().query_param(name).value_or("")));
}

// A whole decimal number, nothing else around it.
std::optional<int64_t> decimalInt(std::string_view s) {
  int64_t v = 0;
  if (s.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Refuses text that stops parsing early or does not fit in 64 bits: "12" gives 12, while "12x",
  // "+5" and "1.5" give nothing. A leading minus is accepted, so callers check the range
  // themselves.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Returns empty for no filter, or exactly one of the allowed texts; anything else is answered with
// status 400 and the given code. The comparison is case-sensitive, so "inwork" is refused.
template <size_t N>
std::string oneOf(const http::Ctx& c, std::string_view param, const std::array<std::string_view, N>& allowed,
                  std::string_view refusal) {
  std::string v = queryValue(c, param);
  if (v.empty()) return v;
  if (std::find(allowed.begin(), allowed.end(), v) == allowed.end())
    throw core::Error::refusal(400, std::string(refusal));
  return v;
}

constexpr std::array<std::string_view, 4> kTicketStatuses = {"Assigned", "InWork", "Submitted", "ReturnedUnrepaired"};
constexpr std::array<std::string_view, 9> kRequestStatuses = {"Received",  "Dispatched", "InRepair",
                                                              "Submitted", "Approved",   "Evaluated",
                                                              "Delivered", "Cancelled",  "ReturnedUnrepaired"};

// A dashed date reads as the local day; otherwise the other timestamp forms
// (in practice the slash form, at midnight UTC).
std::optional<core::Time> reportBound(std::string_view text, bool endOfDay) {
  if (text.empty()) return std::nullopt;
  // Only this form uses endOfDay, which makes a dashed upper bound reach the end of its day. The
  // forms tried next stand for the instant they name.
  if (auto day = core::parseReportDateQuery(text, endOfDay)) return day;
  // A parser that throws and one that returns nothing end alike, in the refusal below. That throw
  // stands outside the try, so it is not swallowed with the parser's error.
  try {
    if (auto t = core::parseOptionalTimestamp(text)) return t;
  } catch (const std::exception&) {
  }
  throw core::Error::refusal(codes::kInvalidDate);
}

}  // namespace

void maintenanceReportEnsure(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureMaintenanceWave11Schema(ctx, db);
  // The rest goes through the workshop's chain again, whose steady checks
  // the line above has just run.
  QORVAN_ENSURE_ONCE(ctx, db);
  // Tables of other modules that the reports also read, such as the branch settings behind the SLA
  // targets and the companies joined to devices.
  sales::ensureSalesInvoiceSchema(ctx, db);
  catalog::ensureICompanySchema(ctx, db);
  pos::ensurePosBranchSettingSchema(ctx, db);
  ensureMaintenanceSlaIndexes(ctx, db);
}

std::string maintenanceReportParseTicketStatusQuery(const http::Ctx& c) {
  return oneOf(c, "ticketStatus", kTicketStatuses, "invalidTicketStatus");
}

std::string maintenanceReportParseRequestStatusQuery(const http::Ctx& c) {
  return oneOf(c, "requestStatus", kRequestStatuses, "invalidRequestStatus");
}

int64_t maintenanceReportParseTechnicianUserIdQuery(const http::Ctx& c) {
  // Unlike the status filters this one never refuses: empty, "abc", "0" and "-5" all give 0,
  // meaning no technician was chosen.
  const auto v = decimalInt(queryValue(c, "technicianUserId"));
  return v && *v > 0 ? *v : 0;
}

std::string maintenanceReportParseCostComponentQuery(const http::Ctx& c) {
  const std::string v = queryValue(c, "costComponent");
  // No value and "all" mean the same, so callers get one of three texts and never an empty one.
  if (v.empty() || v == "all") return "all";
  if (v == "charges" || v == "materials") return v;
  throw core::Error::refusal(codes::kInvalidCostComponent);
}

void maintenanceReportApplyPendingHandoverFilter(const http::Ctx& c, ReportFilter& f) {
  const std::string v = queryValue(c, "pendingHandover");
  // Only "1" or "true" in any letter case switches the filter on; another value is ignored, not
  // refused.
  if (v != "1" && !core::text::equal_fold(v, "true")) return;
  f.add(
      " AND r.\"maintenanceRequestStatus\" IN ('Approved', 'Evaluated') AND r.\"maintenanceRequestDeliveredAt\" IS "
      "NULL");
}

void maintenanceReportApplyMaxEvaluationScoreFilter(const http::Ctx& c, ReportFilter& f) {
  const std::string v = queryValue(c, "maxEvaluationScore");
  if (v.empty()) return;
  const auto score = decimalInt(v);
  // Scores run from 1 to 5, and unreadable text is refused like a number outside that range.
  if (!score || *score < 1 || *score > 5) throw core::Error::refusal(codes::kInvalidEvaluationScore);
  // The bound is inclusive. A request without a score drops out, because comparing null with a
  // number is not true in SQL.
  f.add(" AND r.\"maintenanceRequestEvaluationScore\" <= ?", *score);
}

// The column is pasted into the SQL, so callers must pass fixed text and no request input; the
// dates themselves travel as arguments. Both bounds are inclusive, so the same dashed day in both
// covers that whole day.
void maintenanceReportApplyReceivedDateFilters(const http::Ctx& c, std::string_view column, ReportFilter& f) {
  // Stored times are the server's local clock readings.
  if (auto from = reportBound(queryValue(c, "dateFrom"), false))
    f.add(fmt::format(" AND {} >= ?", column), core::LocalCivil(*from));
  if (auto to = reportBound(queryValue(c, "dateTo"), true))
    f.add(fmt::format(" AND {} <= ?", column), core::LocalCivil(*to));
}

void maintenanceReportSearchFilter(ReportFilter& f, const std::string& search, std::span<const std::string_view> exprs) {
  // The helper is handed f.args to put its arguments there while its text is built. That happens
  // before add appends the text, so the placeholders and the arguments stay in step.
  if (!search.empty()) f.add(" AND (" + handler::containingSQL(exprs, search, f.args) + ")");
}

void maintenanceReportBranchFilter(ReportFilter& f, std::string_view column, int64_t branchID) {
  // A branch of 0 or less adds no condition, and the report then covers every branch.
  if (branchID > 0) f.add(fmt::format(" AND {} = ?", column), branchID);
}

// Removes the keys instead of zeroing them, so a hidden cost does not look like a real 0.
void maintenanceReportScrubCostMaps(const http::Ctx& c, ReportRows& rows, std::initializer_list<const char*> keys) {
  if (maintenanceCostViewAllowed(c)) return;
  for (auto& row : rows)
    for (const char* k : keys) row.erase(k);
}

// For reports whose rows are already complete in memory. The range is half open: begin 40 and end
// 45 write five rows, while the total still names the whole list.
void maintenanceReportPaginateMaps(http::Ctx& c, const ReportRows& rows, const http::ListQuery& q) {
  const http::ReportPage p = http::reportPage(rows.size(), q);
  // The full list was asked for and is too long; a ready-made reply goes out in place of the rows.
  if (p.tooLarge) {
    http::ListReply r = http::allTooLargeReply();
    c.json_text(r.status, std::move(r.body));
    return;
  }
  http::ListReplyText text(p.end - p.begin);
  for (size_t i = p.begin; i < p.end; ++i) text.add(rows[i]);
  c.json_text(200, text.finish(p.page, p.pageSize, static_cast<int64_t>(rows.size()), q));
}

// For rows that are already one page: the total comes from the caller, since the size of rows says
// nothing about it.
void maintenanceReportListReply(http::Ctx& c, const ReportRows& rows, int64_t total, const http::ListQuery& q) {
  http::ListReplyText text(rows.size());
  for (const auto& row : rows) text.add(row);
  c.json_text(200, text.finish(q.Page, q.PageSize, total, q));
}

// The alias empTech is fixed, so a statement can hold this join only once. Its conditions stand in
// the ON part, which keeps users without a live employee account in the result.
std::string maintenanceTechnicianEmployeeJoinFor(std::string_view userAlias) {
  return fmt::format(
      " LEFT JOIN \"account\" empTech ON empTech.\"accountId\" = {}.\"userEmployeeAccountId\" AND "
      "empTech.\"accountType\" = 0 AND empTech.\"accountIsDeleted\" IS DISTINCT FROM TRUE",
      userAlias);
}

// Code "T7" and text "Bench" give the two joined by a dash; if one is blank the other stands
// alone. With neither, the user name is used, then its lookup form, but COALESCE passes over nulls
// only, so an empty user name stays empty.
std::string maintenanceTechnicianTxtSelectFor(std::string_view userAlias) {
  return fmt::format(
      "(CASE WHEN TRIM(COALESCE(empTech.\"accountCode\", '')) <> '' AND TRIM(COALESCE(empTech.\"accountTxt\", '')) "
      "<> '' THEN TRIM(empTech.\"accountCode\") || ' \u2014 ' || TRIM(empTech.\"accountTxt\") "
      "WHEN TRIM(COALESCE(empTech.\"accountCode\", '')) <> '' THEN TRIM(empTech.\"accountCode\") "
      "WHEN TRIM(COALESCE(empTech.\"accountTxt\", '')) <> '' THEN TRIM(empTech.\"accountTxt\") "
      "ELSE TRIM(COALESCE({0}.\"userName\", {0}.\"userNameLookup\", '')) END)",
      userAlias);
}

// Expects the request as r in the FROM before it, and adds the aliases d, comp, tech and empTech.
// The deletion tests stand in the joins, so a deleted device or technician blanks its columns
// without losing the row.
std::string maintenanceReportDeviceTechnicianJoins(std::string_view ticketAlias) {
  return fmt::format(
             " LEFT JOIN \"customerDevice\" d ON d.\"customerDeviceId\" = r.\"maintenanceRequestCustomerDeviceId\" AND "
             "d.\"customerDeviceIsDeleted\" IS DISTINCT FROM TRUE LEFT JOIN \"iCompany\" comp ON comp.\"iCompanyId\" = "
             "d.\"customerDeviceCompanyId\" AND comp.\"iCompanyIsDeleted\" IS DISTINCT FROM TRUE LEFT JOIN \"user\" tech ON "
             "tech.\"userId\" = {}.\"maintenanceTicketTechnicianUserId\" AND tech.\"userIsDeleted\" IS DISTINCT FROM TRUE",
             ticketAlias) +
         maintenanceTechnicianEmployeeJoinFor("tech");
}

namespace {

db::Rows pageAfterCount(const core::Context& ctx, db::Tx& tx, std::string_view select, std::string_view from,
                        const ReportFilter& f, std::string_view order, http::ListQuery& q, int64_t total) {
  // Comes before the offset is worked out, because it may change the page in q when the whole list
  // is asked for.
  http::applyListAll(q, total);
  const int64_t offset = http::listSkip(q);
  // Saves a query that could find nothing: with a total of 45, an offset of 60 is past the end.
  if (total == 0 || offset >= total) return db::Rows();
  // FIRST and SKIP stand at the front of the statement, so their two arguments must come before
  // those of the filter.
  std::vector<db::Value> args{std::max<int64_t>(q.PageSize, 0), offset};
  args.insert(args.end(), f.args.begin(), f.args.end());
  return tx.query(ctx, fmt::format("SELECT FIRST ? SKIP ? {}{}{} ORDER BY {}", select, from, f.where, order), args);
}

}  // namespace

db::Rows maintenanceReportPage(const core::Context& ctx, db::Tx& tx, std::string_view select, std::string_view from,
                               const ReportFilter& f, std::string_view order, http::ListQuery& q, int64_t& total,
                               std::string_view countFrom) {
  // A separate countFrom can leave out joins the count does not need. It must still define each
  // alias the filter uses and must not change the number of rows.
  auto n = tx.query_row(ctx, fmt::format("SELECT COUNT(*){}{}", countFrom.empty() ? from : countFrom, f.where), f.args);
  total = n ? n->opt_int64(0).value_or(0) : 0;
  return pageAfterCount(ctx, tx, select, from, f, order, q, total);
}

void maintenanceReportPagedReply(http::Ctx& c, handler::Work& w, const PagedReport& p, const ReportFilter& f,
                                 http::ListQuery& q, const ReportRowOf& rowOf,
                                 std::initializer_list<const char*> costKeys) {
  int64_t total = 0;
  ReportRows rows = w.read([&](db::Tx& tx) {
    ReportRows out;
    // One statement brings both page and total. A request for the whole list goes the other way,
    // since its page size is settled from a total counted first.
    if (p.countInPage && !q.All) {
      std::vector<db::Value> args{std::max<int64_t>(q.PageSize, 0), http::listSkip(q)};
      args.insert(args.end(), f.args.begin(), f.args.end());
      db::Rows rs = tx.query(w.ctx(),
                             fmt::format("SELECT FIRST ? SKIP ? {}, COUNT(*) OVER (){}{} ORDER BY {}", p.select, p.from,
                                         f.where, p.order),
                             args);
      out.reserve(rs.size());
      while (rs.next()) {
        // The window count covers every row that passes the filter, not just the page, and is the
        // same on each row. As the last column it leaves the indexes used by rowOf unchanged.
        if (out.empty()) total = rs.get_int64(static_cast<int>(rs.column_count()) - 1);
        out.push_back(rowOf(rs));
      }
      // A page past the end carries no count of its own.
      if (!out.empty()) return out;
    }
    db::Rows rs;
    if (p.count) {
      // The report's own count runs in the same transaction as the page query that relies on it.
      total = p.count(tx);
      rs = pageAfterCount(w.ctx(), tx, p.select, p.from, f, p.order, q, total);
    } else {
      rs = maintenanceReportPage(w.ctx(), tx, p.select, p.from, f, p.order, q, total, p.countFrom);
    }
    out.reserve(rs.size());
    while (rs.next()) out.push_back(rowOf(rs));
    return out;
  });
  // Done once the rows are built, so rowOf can fill the cost keys without knowing the permission.
  if (costKeys.size() > 0) maintenanceReportScrubCostMaps(c, rows, costKeys);
  maintenanceReportListReply(c, rows, total, q);
}

// Stored times are local clock readings; they are turned back into an instant before formatting,
// the reverse of what the date filters do. A null gives empty text.
std::string reportTime(const db::Row& r, int col) {
  const auto t = r.opt_time(col);
  return t ? core::formatDBTimeRFC3339(core::TimeFromLocal(*t)) : std::string();
}

void putReportTime(ReportRow& row, const char* key, const db::Row& r, int col) {
  // A null time leaves the key out, where reportTime alone would give an empty text.
  if (!r.is_null(col)) row[key] = reportTime(r, col);
}

void maintenanceReportExecutiveSummary(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(maintenanceReportEnsure);
  const int64_t branch = w.branch();
  const http::ListQuery q = http::parseListQuery(c);
  const ReportRows rows = w.read([&](db::Tx& tx) {
    const core::Context& ctx = w.ctx();
    // Loaded first, because the overdue counts are measured against these hours and the reply also
    // shows them.
    const SlaTargets targets = maintenanceSlaTargetHours(pos::loadPosBranchSettingsMap(ctx, db::Querier(tx), branch));
    const SlaOverdueCounts overdue = countMaintenanceSlaOverdue(ctx, tx, branch, targets);
    ReportFilter byStatus;
    byStatus.add(
        " WHERE r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE AND "
        "r.\"maintenanceRequestStatus\" = 'Submitted'");
    maintenanceReportBranchFilter(byStatus, "r.\"maintenanceRequestBranchId\"", branch);
    // Outside the best-effort helper, so a failure here ends the whole report.
    auto submitted = tx.query_row(ctx, "SELECT COUNT(*) FROM \"maintenanceRequest\" r" + byStatus.where, byStatus.args);
    // The three single counts are best effort: a failed one reads 0.
    const auto bestEffort = [&](const char* what, const std::string& sql, std::string_view branchColumn) -> int64_t {
      // Here the filter holds the entire statement, not just its conditions. The SQL passed in
      // must end inside its WHERE, so that the branch condition can follow.
      ReportFilter f;
      f.add(sql);
      maintenanceReportBranchFilter(f, branchColumn, branch);
      try {
        auto row = tx.query_row(ctx, f.where, f.args);
        return row ? row->opt_int64(0).value_or(0) : 0;
      } catch (const std::exception& e) {
        core::log_warn("workshop executive summary: the {} count reads 0: {}", what, e.what());
        return 0;
      }
    };
    const int64_t materials = bestEffort(
        "pending material request",
        "SELECT COUNT(*) FROM \"maintenanceMaterialRequest\" m JOIN \"maintenanceRequest\" r ON "
        "r.\"maintenanceRequestId\" = m.\"maintenanceMaterialRequestMaintenanceRequestId\" WHERE "
        "m.\"maintenanceMaterialRequestIsDeleted\" IS DISTINCT FROM TRUE AND m.\"maintenanceMaterialRequestStatus\" = "
        "'Pending'",
        "r.\"maintenanceRequestBranchId\"");
    const int64_t custody = bestEffort(
        "custody line",
        "SELECT COUNT(*) FROM \"maintenanceTechnicianStock\" s WHERE s.\"maintenanceTechnicianStockIsDeleted\" IS "
        "DISTINCT FROM TRUE AND CAST(COALESCE(s.\"maintenanceTechnicianStockQty\", 0) AS DOUBLE PRECISION) > 1e-9",
        "s.\"maintenanceTechnicianStockBranchId\"");
    const int64_t damages = bestEffort(
        "damage",
        "SELECT COUNT(*) FROM \"maintenanceDamage\" d WHERE d.\"maintenanceDamageIsDeleted\" IS DISTINCT FROM TRUE",
        "d.\"maintenanceDamageBranchId\"");
    const std::pair<const char*, int64_t> metrics[] = {
        {"pendingInvoiceApprovals", submitted ? submitted->opt_int64(0).value_or(0) : 0},
        {"pendingMaterialRequests", materials},
        {"technicianStockLines", custody},
        {"damageEntries", damages},
        {"slaOverdueDispatch", overdue.dispatch},
        {"slaOverdueRepair", overdue.repair},
        {"slaDispatchTargetHours", targets.dispatchHours},
        {"slaRepairTargetHours", targets.repairHours},
    };
    ReportRows out;
    for (const auto& [key, value] : metrics) out.push_back({{"metricKey", key}, {"value", value}});
    return out;
  });
  // Always the eight rows, whatever the page asked.
  http::ListReplyText text(rows.size());
  for (const auto& row : rows) text.add(row);
  const auto n = static_cast<int64_t>(rows.size());
  // A request for everything is answered as page 1 with the row count as its size; otherwise the
  // page asked for is echoed, though the rows are not cut to it.
  c.json_text(200, text.finish(q.All ? 1 : q.Page, q.All ? n : q.PageSize, n, q));
}

void maintenanceReportStatusSummary(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(maintenanceReportEnsure);
  ReportFilter f;
  f.add(" WHERE r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE");
  maintenanceReportBranchFilter(f, "r.\"maintenanceRequestBranchId\"", w.branch());
  const http::ListQuery q = http::parseListQuery(c);
  maintenanceReportApplyReceivedDateFilters(c, "r.\"maintenanceRequestReceivedAt\"", f);
  const auto param = [&](const char* name) { return core::text::trimmed(c.req().query_param(name).value_or("")); };
  const bool undated = param("dateFrom").empty() && param("dateTo").empty();
  int64_t tallyRows = 0;
  const ReportRows rows = w.read([&](db::Tx& tx) {
    ReportRows out;
    // Without dates the counts are the kept tally's, unless it holds
    // requests without a status: it keeps none and empty under one key,
    // which the report tells apart.
    if (undated) {
      const StatusTallies kept = readStatusTallyTx(w.ctx(), tx, kTallyRequests, w.branch());
      // Kept even when the live query below takes over, so the folding can still be asked for.
      tallyRows = kept.rows;
      if (std::none_of(kept.keys.begin(), kept.keys.end(), [](const StatusTally& t) { return t.key == "."; })) {
        // Kept keys carry a closing "." that is cut off here: "Received." becomes "Received". The
        // key "." alone would be a request without a status, which sends the report to the live
        // query instead.
        for (const auto& t : kept.keys)
          out.push_back({{"status", t.key.substr(0, t.key.size() - 1)}, {"count", t.count}});
        // Gives the same largest-first order as the live query's ORDER BY.
        std::stable_sort(out.begin(), out.end(), [](const ReportRow& a, const ReportRow& b) {
          return a["count"].get<int64_t>() > b["count"].get<int64_t>();
        });
        return out;
      }
    }
    // The "." keeps a status of spaces apart from the empty one: Firebird
    // compares texts padded with blanks.
    auto rs = tx.query(w.ctx(),
                       "SELECT COALESCE(r.\"maintenanceRequestStatus\" || '.', 'Unknown'), COUNT(*) FROM "
                       "\"maintenanceRequest\" r" +
                           f.where + " GROUP BY 1 ORDER BY 2 DESC",
                       f.args);
    while (rs.next()) {
      std::string status = rs.opt_string(0).value_or("");
      // A null status arrives as "Unknown" without a dot and stays whole. An empty one arrives as
      // "." and becomes empty, and a stored "Unknown" arrives as "Unknown." and loses only its
      // dot.
      if (status != "Unknown" && !status.empty()) status.pop_back();
      out.push_back({{"status", status}, {"count", rs.opt_int64(1).value_or(0)}});
    }
    return out;
  });
  if (tallyRows > kTallyFoldRows) foldMaintenanceReportTalliesLater(w.ctx(), w.app().background, w.db());
  maintenanceReportPaginateMaps(c, rows, q);
}

}  // namespace qorvan::workshop
