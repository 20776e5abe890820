// The home dashboard, the status board and the activity feed: each ensures
// its tables on the handle, then reads everything in one read-only
// transaction.
#include "auth/permission_tokens.hpp"
#include "core/dbtime.hpp"
#include "core/text.hpp"
#include "hospital/mar_due.hpp"
#include "ledger/journal_schema.hpp"
#include "reports/dashboard.hpp"
#include "reports/dashboard_tallies.hpp"
#include "reports/module.hpp"
#include "reports/project_status.hpp"
#include "reports/recent_activity.hpp"
#include "reports/report_indexes.hpp"
#include "reports/report_http.hpp"
#include "sales/commercial_docs.hpp"
#include "sales/invoice_schema.hpp"
#include "purchases/purchase_invoices.hpp"
#include "session/handler_db.hpp"
#include "handler/work.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::reports {
namespace {

// The user pointer is borrowed from w, so the request must not be used after w is gone. The
// instant is taken here once, so the ensures, the transaction and the due doses that follow agree
// on what "now" and "today" mean. A missing doctorId key becomes an empty text.
DashboardRequest dashboardRequest(handler::Work& w) {
  const http::Ctx& c = w.http();
  return {.user = &w.user(),
          .branchID = session::sessionBranchID(c),
          .doctorIdText = c.req().query_param("doctorId").value_or(""),
          .now = dashboardNow(c)};
}

}  // namespace

void GetDashboardSummary(http::Ctx& c) {
  handler::Work w(c);
  const DashboardRequest req = dashboardRequest(w);
  // Table creation has to come before the transaction below, which is read-only and could not do
  // it.
  w.ensure(
      [&](const core::Context& ctx, const std::shared_ptr<db::Database>& db) { ensureDashboardSchemas(ctx, db, req); });
  bool tallyDue = false;
  // Goes through write only to pass its own options: the snapshot is still read-only. The builder
  // sets tallyDue through the pointer while it reads.
  DashboardSummary s = w.write(db::TxOptions::snapshot_read_only(),
                               [&](db::Tx& tx) { return buildDashboardSummary(w.ctx(), tx, req, &tallyDue); });
  // Queued only once the read has returned, so the response does not wait for the settling.
  if (tallyDue) settleDashboardTalliesLater(w.ctx(), w.app().background, w.db());
  // The due doses read the inpatient tables on the handle, for the ward only.
  if (auth::OperationAllowed(w.user(), "hospital.admit")) {
    // The same instant as the rest of the summary, as local wall time cut to the whole second:
    // 14:05:09.730 becomes 14:05:09.
    core::CivilTime now = core::LocalCivil(core::Time::from_unix_nano(
        std::chrono::duration_cast<std::chrono::nanoseconds>(req.now.time_since_epoch()).count()));
    now.nanos = 0;
    // Replaces the empty figure the hospital section leaves behind. Without the permission that
    // figure stays 0 and not available; a failed count is sent the same way.
    const auto [count, ok] = hospital::countMARDueDosesAdmitted(w.ctx(), w.db(), now);
    s.hospital.marDueDosesCount = {ok ? count : 0, ok};
  }
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"summary", toJSON(s)}}.dump());
}

// Takes the same request as the dashboard, doctorId included, and adds the journal and sales order
// tables to the dashboard's ensures. Those two go through ensureDashboardSchema, so a failure
// there is logged and the report is still read.
void GetProjectStatusReport(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  const DashboardRequest req = dashboardRequest(w);
  w.ensure([&](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    ensureDashboardSchemas(ctx, db, req);
    ensureDashboardSchema(ctx, db, ledger::ensureJournalSchema, "journal");
    ensureDashboardSchema(ctx, db, sales::ensureSalesCommercialSchemas, "sales order");
  });
  const ProjectStatusReport r = w.read([&](db::Tx& tx) { return buildProjectStatusReport(w.ctx(), tx, req); });
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"items", r.Rows}, {"summary", r.Summary}}.dump());
}

void GetRecentUserActivity(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  // A missing limit is passed on as an empty text, leaving the choice of a default to
  // recentActivityLimit.
  const int64_t limit = recentActivityLimit(c.req().query_param("limit").value_or(""));
  w.ensure([&](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    ensureDashboardSchema(ctx, db, sales::ensureSalesInvoiceSchema, "sales invoice");
    ensureDashboardSchema(ctx, db, purchases::ensurePurchaseInvoiceSchema, "purchase invoice");
    ensureDashboardSchema(ctx, db, ledger::ensureJournalSchema, "journal");
    ensureDashboardSchema(ctx, db, vouchers::ensureReceiptVoucherSchema, "receipt voucher");
    ensureDashboardSchema(ctx, db, vouchers::ensurePaymentVoucherSchema, "payment voucher");
    // Last on purpose: an index can only be built on a table that already exists.
    ensureRecentActivityIndexes(ctx, db);
  });
  const RecentActivity r = w.read([&](db::Tx& tx) { return buildRecentUserActivity(w.ctx(), tx, limit); });
  // rowCount is the number of items in this response, not of the activity on record.
  const nlohmann::ordered_json summary{{"rowCount", static_cast<int64_t>(r.Rows.size())},
                                       {"generatedAt", r.GeneratedAt}};
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"items", r.Rows}, {"summary", summary}}.dump());
}

}  // namespace qorvan::reports
