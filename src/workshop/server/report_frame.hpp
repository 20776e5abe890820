#pragma once
// What every workshop report shares: the tables it reads brought up once,
// the query filters as bound SQL fragments, the technician label, paging in
// the database or in memory, and the list reply. Reports only read, through
// one read-only transaction, and keep to the session's branch.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"
#include "http/request.hpp"

namespace qorvan::handler {
class Work;
}

namespace qorvan::workshop {

using ReportRow = nlohmann::ordered_json;
using ReportRows = std::vector<ReportRow>;

// The workshop chain, the sales invoices, the item companies and the branch
// settings, each once per database.
void maintenanceReportEnsure(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// A WHERE text that starts with the report's base condition and the values
// its "?" stand for, in order. Request input only ever goes into args.
struct ReportFilter {
  std::string where;
  std::vector<db::Value> args;
  void add(std::string_view fragment) { where += fragment; }
  void add(std::string_view fragment, db::Value v) {
    where += fragment;
    args.push_back(std::move(v));
  }
};

// The parsers; each throws its 400 refusal for an unusable value.
// "" or one of the four ticket statuses (exact case); "invalidTicketStatus".
std::string maintenanceReportParseTicketStatusQuery(const http::Ctx& c);
// "" or one of the nine request statuses (exact case); "invalidRequestStatus".
std::string maintenanceReportParseRequestStatusQuery(const http::Ctx& c);
// A decimal id above 0, else 0 (no filter); never fails.
int64_t maintenanceReportParseTechnicianUserIdQuery(const http::Ctx& c);
// "all" (also absent), "charges" or "materials"; "invalidCostComponent".
std::string maintenanceReportParseCostComponentQuery(const http::Ctx& c);

// "1" or "true" (any case): approved or evaluated and not delivered, over r.
void maintenanceReportApplyPendingHandoverFilter(const http::Ctx& c, ReportFilter& f);
// 1 to 5: the score of r at most it; "invalidEvaluationScore".
void maintenanceReportApplyMaxEvaluationScoreFilter(const http::Ctx& c, ReportFilter& f);
// dateFrom and dateTo on the column, both inclusive; "invalidDate".
void maintenanceReportApplyReceivedDateFilters(const http::Ctx& c, std::string_view column, ReportFilter& f);
// A non-empty search: one of the expressions CONTAINING it, bound once each.
void maintenanceReportSearchFilter(ReportFilter& f, const std::string& search, std::span<const std::string_view> exprs);
// The column equal to the branch when it is above 0.
void maintenanceReportBranchFilter(ReportFilter& f, std::string_view column, int64_t branchID);

// Without "maintenance.cost.view" the keys leave every row.
void maintenanceReportScrubCostMaps(const http::Ctx& c, ReportRows& rows, std::initializer_list<const char*> keys);
// One page of rows built whole in memory, as the list reply; "allTooLarge".
void maintenanceReportPaginateMaps(http::Ctx& c, const ReportRows& rows, const http::ListQuery& q);
// A page read in the database (q already made the page used) as the list
// reply.
void maintenanceReportListReply(http::Ctx& c, const ReportRows& rows, int64_t total, const http::ListQuery& q);

// The live employee party `empTech` of the user row under the alias.
std::string maintenanceTechnicianEmployeeJoinFor(std::string_view userAlias);
// The technician label over `empTech` and the user alias: code " — " name,
// either of them, else the stored user name; "" without a user.
std::string maintenanceTechnicianTxtSelectFor(std::string_view userAlias);

// The live device d of the request r, its live company comp, and the live
// technician user tech of the ticket under the alias with his employee
// party.
std::string maintenanceReportDeviceTechnicianJoins(std::string_view ticketAlias);

// Counts over countFrom (from when empty) and the filter, makes q the page
// used (with all, page 1 of the count; "allTooLarge" over 10000) and reads
// that page of "SELECT <select> <from> <where> ORDER BY <order>"; no page
// query when the page holds no row.
db::Rows maintenanceReportPage(const core::Context& ctx, db::Tx& tx, std::string_view select, std::string_view from,
                               const ReportFilter& f, std::string_view order, http::ListQuery& q, int64_t& total,
                               std::string_view countFrom = {});

// A report paged in the database: its columns, FROM text and ORDER BY
// term; countFrom, when given, is a leaner FROM the count needs.
struct PagedReport {
  std::string select;
  std::string_view from;
  std::string order;
  std::string_view countFrom = {};
  // The count rides on the page query (a window over the matching rows)
  // where counting costs as much as the page itself.
  bool countInPage = false;
  // A count kept elsewhere, read in the page's transaction instead of
  // counting the rows.
  std::function<int64_t(db::Tx&)> count = {};
};
using ReportRowOf = std::function<ReportRow(const db::Row&)>;
// Reads the page in one read-only transaction, builds its rows, drops the
// cost keys without cost view and answers the list reply.
void maintenanceReportPagedReply(http::Ctx& c, handler::Work& w, const PagedReport& p, const ReportFilter& f,
                                 http::ListQuery& q, const ReportRowOf& rowOf,
                                 std::initializer_list<const char*> costKeys = {});

// A stored time as the reply shows it; "" for NULL.
std::string reportTime(const db::Row& r, int col);
// The time under the key only when it is set.
void putReportTime(ReportRow& row, const char* key, const db::Row& r, int col);

// The two summaries of the frame.
void maintenanceReportExecutiveSummary(http::Ctx& c);
void maintenanceReportStatusSummary(http::Ctx& c);

}  // namespace qorvan::workshop
