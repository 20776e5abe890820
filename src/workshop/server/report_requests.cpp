// The request reports: registers of one status, the quote pipeline, deposits
// and refunds, repair invoices and evaluations, one row per request, paged
// in the database.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "db/schema.hpp"
#include "core/json_ids.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "workshop/server/devices.hpp"
#include "workshop/server/guarantee.hpp"
#include "workshop/server/report_frame.hpp"
#include "workshop/server/report_tallies.hpp"
#include "workshop/server/requests.hpp"
#include "workshop/server/workshop_reports.hpp"

namespace qorvan::workshop {
namespace {

// The request's live customer (c), device (d), its maker (co) and the live
// repair invoice (repSi); each meets one row at most.
const std::string kRequestFrom =
    " FROM \"maintenanceRequest\" r " + std::string(kMaintenanceRequestPartyJoinsSQL) +
    "LEFT JOIN \"salesInvoice\" repSi ON repSi.\"salesInvoiceId\" = r.\"maintenanceRequestRepairSalesInvoiceId\" AND "
    "repSi.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE";
// Without a search every condition reads the request alone.
constexpr std::string_view kLeanFrom = " FROM \"maintenanceRequest\" r";

constexpr std::string_view kRequestColumns =
    "r.\"maintenanceRequestId\", r.\"maintenanceRequestSeq\", r.\"maintenanceRequestReceiptNo\", "
    "r.\"maintenanceRequestCustomerId\", c.\"accountTxt\", r.\"maintenanceRequestCustomerDeviceId\", "
    "d.\"customerDeviceSerial\", COALESCE(co.\"iCompanyTxt\", d.\"customerDeviceBrand\"), d.\"customerDeviceModel\", "
    "r.\"maintenanceRequestReceivedAt\", r.\"maintenanceRequestDeliveredAt\", r.\"maintenanceRequestStatus\", "
    "r.\"maintenanceRequestBranchId\", r.\"maintenanceRequestDepositAmount\", "
    "r.\"maintenanceRequestDepositSalesInvoiceId\", r.\"maintenanceRequestEstimatedCost\", "
    "r.\"maintenanceRequestDepositAppliedAmount\", r.\"maintenanceRequestDepositRefundedAmount\", "
    "r.\"maintenanceRequestRepairSalesInvoiceId\", repSi.\"salesInvoiceDocumentNo\"";
// The repair invoice row's: amounts, the latest live ticket's warranty
// source (the request's few tickets sorted: ordered by the bare id, the
// tickets' newest-first index was walked from the top) and the device's
// agent party.
constexpr std::string_view kRepairInvoiceColumns =
    ", r.\"maintenanceRequestRepairAmount\", r.\"maintenanceRequestWarrantyCostAmount\", (SELECT FIRST 1 "
    "lt.\"maintenanceTicketWarrantySource\" FROM \"maintenanceTicket\" lt WHERE "
    "lt.\"maintenanceTicketMaintenanceRequestId\" = r.\"maintenanceRequestId\" AND lt.\"maintenanceTicketIsDeleted\" "
    "IS "
    "DISTINCT FROM TRUE ORDER BY lt.\"maintenanceTicketId\" + 0 DESC), d.\"customerDeviceAgentPartyAccountId\"";

std::string text(const db::Row& r, int i) { return r.opt_string(i).value_or(""); }
double amount(const db::Row& r, int i) { return r.is_null(i) ? 0.0 : r.get_decimal(i).to_double(); }

ReportRow requestRow(const db::Row& r) {
  return {{"id", r.get_int64(0)},
          {"seq", r.opt_int64(1).value_or(0)},
          {"receiptNo", text(r, 2)},
          {"requestId", r.get_int64(0)},
          {"customerId", r.opt_int64(3).value_or(0)},
          {"customerTxt", text(r, 4)},
          {"customerDeviceId", r.opt_int64(5).value_or(0)},
          {"customerDeviceLabel", formatCustomerDeviceLabel(text(r, 6), text(r, 7), text(r, 8))},
          {"receivedAt", reportTime(r, 9)},
          {"deliveredAt", reportTime(r, 10)},
          {"status", text(r, 11)},
          {"branchId", r.opt_int64(12).value_or(0)},
          {"depositAmount", amount(r, 13)},
          {"depositSalesInvoiceId", core::idOrNull(r.opt_int64(14))},
          {"estimatedCost", amount(r, 15)},
          {"depositAppliedAmount", amount(r, 16)},
          {"depositRefundedAmount", amount(r, 17)},
          {"repairSalesInvoiceId", core::idOrNull(r.opt_int64(18))},
          {"repairSalesInvoiceDocumentNo", text(r, 19)}};
}

// The frame's opening: the base condition and the session branch.
ReportFilter requestFilter(std::string_view base, std::initializer_list<db::Value> args, int64_t branch) {
  ReportFilter f;
  f.add(" WHERE r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE");
  f.add(base);
  f.args.insert(f.args.end(), args.begin(), args.end());
  maintenanceReportBranchFilter(f, "r.\"maintenanceRequestBranchId\"", branch);
  return f;
}

// A fixed report's rows as an index of their own: the request's id when it
// is live and meets the condition, else NULL. The count and the page read
// the matching requests alone (a page by id comes down the index) instead
// of testing every request.
struct IndexedCondition {
  const char* index;
  const char* condition;  // over r, constants only
  std::string expr() const {
    return fmt::format(
        "(CASE WHEN r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE AND {} THEN "
        "r.\"maintenanceRequestId\" END)",
        condition);
  }
  std::string ddl() const {
    std::string e = expr();
    for (size_t at = e.find("r.\""); at != std::string::npos; at = e.find("r.\"", at)) e.erase(at, 2);
    return fmt::format("CREATE INDEX \"{}\" ON \"maintenanceRequest\" COMPUTED BY {}", index, e);
  }
};
const IndexedCondition kQuotePipeline{
    "IX_maintenanceRequest_quoteOpen",
    "r.\"maintenanceRequestStatus\" = 'Received' AND r.\"maintenanceRequestQuoteConfirmedAt\" IS NULL AND "
    "COALESCE(r.\"maintenanceRequestEstimatedCost\", 0) > 0"};
const IndexedCondition kDepositsRefunds{"IX_maintenanceRequest_deposits",
                                        "(COALESCE(r.\"maintenanceRequestDepositAmount\", 0) > 0 OR "
                                        "COALESCE(r.\"maintenanceRequestDepositRefundedAmount\", 0) > 0)"};
const IndexedCondition kRepairInvoices{"IX_maintenanceRequest_repairInvoice",
                                       "COALESCE(r.\"maintenanceRequestRepairSalesInvoiceId\", 0) > 0"};
const IndexedCondition kEvaluations{"IX_maintenanceRequest_evaluated",
                                    "r.\"maintenanceRequestEvaluationScore\" IS NOT NULL"};

void ensureIndexedConditions(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  maintenanceReportEnsure(ctx, db);
  for (const IndexedCondition* i : {&kQuotePipeline, &kDepositsRefunds, &kRepairInvoices, &kEvaluations})
    db::ensureIndexOncePerDatabase(ctx, db, i->index, "maintenanceRequest", i->ddl());
}

// The filter of an indexed report: its index's range, the branch as a plain
// test beside it (an index of the branch would read every request of it).
ReportFilter indexedFilter(const IndexedCondition& i, int64_t branch) {
  ReportFilter f;
  f.add(" WHERE " + i.expr() + " > 0");
  if (branch > 0) f.add(" AND r.\"maintenanceRequestBranchId\" + 0 = ?", branch);
  return f;
}

// By id (the default) the page follows the index, whose value is the id.
std::string indexedOrder(const IndexedCondition& i, const http::ListQuery& q) {
  const std::string order = maintenanceRequestListOrder(q);
  const std::string dir = q.SortDir == "desc" ? " DESC" : " ASC";
  return order == "r.\"maintenanceRequestId\"" + dir ? i.expr() + dir : order;
}

// The shared row query of the request and repair invoice rows; keptStatus,
// when set, says that the filter holds every live request of the branch of
// that status (of any for ""), which the kept tally counts.
void queryRequestRows(http::Ctx& c, handler::Work& w, ReportFilter f, bool repairInvoices,
                      std::optional<std::string> keptStatus = std::nullopt, const IndexedCondition* indexed = nullptr) {
  http::ListQuery q = http::parseListQuery(c);
  static constexpr std::string_view exprs[] = {"COALESCE(r.\"maintenanceRequestReceiptNo\", '')",
                                               "COALESCE(c.\"accountTxt\", '')",
                                               "COALESCE(d.\"customerDeviceSerial\", '')",
                                               "COALESCE(co.\"iCompanyTxt\", d.\"customerDeviceBrand\", '')",
                                               "COALESCE(d.\"customerDeviceModel\", '')"};
  maintenanceReportSearchFilter(f, q.Search, exprs);
  PagedReport page{std::string(kRequestColumns) + (repairInvoices ? std::string(kRepairInvoiceColumns) : ""),
                   kRequestFrom, indexed ? indexedOrder(*indexed, q) : maintenanceRequestListOrder(q),
                   q.Search.empty() ? kLeanFrom : std::string_view()};
  if (keptStatus && q.Search.empty()) {
    page.count = [&w, status = *keptStatus](db::Tx& tx) -> int64_t {
      const std::vector<std::string> wanted = status.empty() ? std::vector<std::string>{} : std::vector{status};
      // Never blank here: a blank status is not kept apart from none.
      return statusTallyCountTx(w.ctx(), tx, kTallyRequests, w.branch(), wanted).value_or(0);
    };
  }
  if (!repairInvoices) {
    maintenanceReportPagedReply(c, w, page, f, q, requestRow,
                                {"estimatedCost", "depositAmount", "depositAppliedAmount", "depositRefundedAmount"});
    return;
  }
  maintenanceReportPagedReply(c, w, page, f, q,
                              [](const db::Row& r) {
                                ReportRow row = requestRow(r);
                                row["repairAmount"] = amount(r, 20);
                                row["warrantyCostAmount"] = amount(r, 21);
                                row["warrantyChargeTarget"] =
                                    maintenanceWarrantyChargeTarget(text(r, 22), r.opt_int64(23).value_or(0));
                                return row;
                              },
                              {"estimatedCost", "depositAmount", "depositAppliedAmount", "depositRefundedAmount",
                               "repairAmount", "warrantyCostAmount"});
}

// A report of the fixed condition over the received time.
void fixedRequestReport(http::Ctx& c, const IndexedCondition& condition, bool repairInvoices) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(ensureIndexedConditions);
  ReportFilter f = indexedFilter(condition, w.branch());
  maintenanceReportApplyReceivedDateFilters(c, "r.\"maintenanceRequestReceivedAt\"", f);
  queryRequestRows(c, w, std::move(f), repairInvoices, std::nullopt, &condition);
}

}  // namespace

void maintenanceReportRequestRegister(http::Ctx& c) {
  const std::string status = maintenanceReportParseRequestStatusQuery(c);
  maintenanceReportRequestList(c, status, "r.\"maintenanceRequestReceivedAt\"");
}

void maintenanceReportRequestList(http::Ctx& c, std::string_view status, std::string_view dateColumn) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(maintenanceReportEnsure);
  ReportFilter f = requestFilter("", {}, w.branch());
  if (!status.empty()) f.add(" AND r.\"maintenanceRequestStatus\" = ?", std::string(status));
  const size_t bare = f.where.size();
  maintenanceReportApplyReceivedDateFilters(c, dateColumn, f);
  maintenanceReportApplyPendingHandoverFilter(c, f);
  // Of a status (or every one) and nothing else: the kept tally counts.
  const bool kept = f.where.size() == bare && (status.empty() || !core::text::trimmed(status).empty());
  queryRequestRows(c, w, std::move(f), false, kept ? std::optional<std::string>(status) : std::nullopt);
}

void maintenanceReportQuotePipeline(http::Ctx& c) { fixedRequestReport(c, kQuotePipeline, false); }

void maintenanceReportDepositsRefunds(http::Ctx& c) { fixedRequestReport(c, kDepositsRefunds, false); }

void maintenanceReportRepairInvoices(http::Ctx& c) { fixedRequestReport(c, kRepairInvoices, true); }

void maintenanceReportEvaluations(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  w.ensure(ensureIndexedConditions);
  ReportFilter f = indexedFilter(kEvaluations, w.branch());
  http::ListQuery q = http::parseListQuery(c);
  maintenanceReportApplyReceivedDateFilters(c, "r.\"maintenanceRequestReceivedAt\"", f);
  maintenanceReportApplyMaxEvaluationScoreFilter(c, f);
  static constexpr std::string_view exprs[] = {"COALESCE(r.\"maintenanceRequestReceiptNo\", '')",
                                               "COALESCE(c.\"accountTxt\", '')"};
  maintenanceReportSearchFilter(f, q.Search, exprs);
  const PagedReport page{
      "r.\"maintenanceRequestId\", r.\"maintenanceRequestReceiptNo\", c.\"accountTxt\", "
      "r.\"maintenanceRequestStatus\", r.\"maintenanceRequestEvaluationScore\", "
      "r.\"maintenanceRequestEvaluationNotes\"",
      kRequestFrom, indexedOrder(kEvaluations, q), q.Search.empty() ? kLeanFrom : std::string_view()};
  maintenanceReportPagedReply(c, w, page, f, q, [](const db::Row& r) {
    return ReportRow{{"requestId", r.get_int64(0)},
                     {"receiptNo", text(r, 1)},
                     {"customerTxt", text(r, 2)},
                     {"status", text(r, 3)},
                     {"evaluationScore", r.opt_int64(4).value_or(0)},
                     {"evaluationNotes", text(r, 5)}};
  });
}

}  // namespace qorvan::workshop
