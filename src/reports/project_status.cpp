/*
 * Builds a fixed board of figures from two sources: the dashboard summary of the same request and
 * four counts run here in the same transaction. The figures are laid into one array in the order
 * of a constant table of rows, so the two are joined by position alone. One loop then grades each
 * figure, adds its row and gathers the counts for the summary. A hook behind a mutex lets a test
 * make one of the four counts fail before its statement runs.
 */
#include "reports/project_status.hpp"

#include <mutex>
#include <set>
#include <string>

#include "handler/doc_numbers.hpp"

namespace qorvan::reports {
namespace {

std::mutex faultMutex;
std::function<void(std::string_view)> countFault;

// The callback is copied under the lock and called after it is released, so one that itself calls
// setProjectCountFault does not deadlock on the non-recursive mutex.
void checkFault(std::string_view table) {
  std::function<void(std::string_view)> f;
  {
    const std::lock_guard lock(faultMutex);
    f = countFault;
  }
  if (f) f(table);
}

struct Template {
  const char* area;
  const char* key;
  bool currency;
  int64_t sortOrder;
  double threshold;
};

// In reply order.
constexpr Template kRows[] = {
    {"sales", "salesToday", true, 10, 0},          {"sales", "postedInvoicesToday", false, 11, 0},
    {"sales", "draftSalesInvoices", false, 12, 5}, {"sales", "openReceivables", true, 13, 1000},
    {"sales", "confirmedOrders", false, 14, 0},    {"purchases", "draftPurchaseInvoices", false, 20, 5},
    {"purchases", "openPayables", true, 21, 1000}, {"inventory", "activeItems", false, 30, 0},
    {"accounting", "draftJournals", false, 40, 3}, {"parties", "activeCustomers", false, 50, 0},
    {"parties", "activeVendors", false, 51, 0},    {"system", "activeUsers", false, 60, 0},
    {"system", "activeBranches", false, 61, 0},
};

// A metric that is not available reads as 0 and is then graded like a real 0.
double valueOf(const IntMetric& m) { return m.available ? static_cast<double>(m.value) : 0; }
double valueOf(const FloatMetric& m) { return m.available ? m.value.to_double() : 0; }

int64_t ownCount(const core::Context& ctx, db::Tx& tx, std::string_view table, const std::string& sql) {
  checkFault(table);
  return countWhere(ctx, tx, sql, {});
}

}  // namespace

namespace testing {
void setProjectCountFault(std::function<void(std::string_view)> fault) {
  const std::lock_guard lock(faultMutex);
  countFault = std::move(fault);
}
}  // namespace testing

// For draftSalesInvoices, with threshold 5, a count of 5 is "warn", 4 is "info" and 0 is "ok". The
// 1e-9 margin keeps rounding dust in a currency from counting as an amount.
const char* projectStatusOf(bool currency, double value, double threshold) {
  if (value >= threshold) return "warn";
  if (currency) return value > 1e-9 ? "info" : "ok";
  return value < 1 ? "ok" : "info";
}

ProjectStatusReport buildProjectStatusReport(const core::Context& ctx, db::Tx& tx, const DashboardRequest& req) {
  const std::string generatedAt = core::formatDBTimeRFC3339(handler::wallNowTime());
  const DashboardSummary dash = buildDashboardSummary(ctx, tx, req);
  const DashboardGeneral& g = dash.general;

  // IS DISTINCT FROM TRUE also takes rows whose flag is NULL, so an unset deleted flag counts as
  // not deleted; in the later counts an unset active flag counts as active. 'Draft' must match in
  // case, 'confirmed' need not.
  const double draftJournals = static_cast<double>(
      ownCount(ctx, tx, "journalEntry",
               "SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE AND "
               "COALESCE(\"journalEntryStatus\", '') = 'Draft'"));
  const double confirmedOrders = static_cast<double>(
      ownCount(ctx, tx, "salesOrder",
               "SELECT COUNT(*) FROM \"salesOrder\" WHERE \"salesOrderIsDeleted\" IS DISTINCT FROM TRUE AND "
               "LOWER(COALESCE(\"salesOrderStatus\", '')) = 'confirmed'"));
  const double activeUsers = static_cast<double>(
      ownCount(ctx, tx, "user",
               "SELECT COUNT(*) FROM \"user\" WHERE \"userIsDeleted\" IS DISTINCT FROM TRUE AND \"userIsActive\" IS "
               "DISTINCT FROM FALSE"));
  const double activeBranches = static_cast<double>(
      ownCount(ctx, tx, "branch",
               "SELECT COUNT(*) FROM \"branch\" WHERE \"branchIsDeleted\" IS DISTINCT FROM TRUE AND \"branchIsActive\" "
               "IS DISTINCT FROM FALSE"));

  // Position i here belongs to kRows[i]: a metric added, dropped or moved there needs the same
  // change here. Nothing compares the two lengths, and a shorter list would be read past its end.
  const double values[] = {
      valueOf(g.salesToday), valueOf(g.salesInvoices),      valueOf(g.draftSalesCount), valueOf(g.openReceivables),
      confirmedOrders,       valueOf(g.draftPurchaseCount), valueOf(g.openPayables),    valueOf(g.itemsActive),
      draftJournals,         valueOf(g.customersActive),    valueOf(g.vendorsActive),   activeUsers,
      activeBranches};
  ProjectStatusReport r;
  // A set, since rows share areas: the thirteen rows give an areaCount of six.
  std::set<std::string> areas;
  int64_t warn = 0;
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const Template& t = kRows[i];
    const char* status = projectStatusOf(t.currency, values[i], t.threshold);
    // Compared as text; == on two const char* would compare addresses.
    if (std::string_view(status) == "warn") ++warn;
    areas.insert(t.area);
    r.Rows.push_back({{"area", t.area},
                      {"metricKey", t.key},
                      {"value", values[i]},
                      {"valueKind", t.currency ? "currency" : "count"},
                      {"status", status},
                      {"sortOrder", t.sortOrder}});
  }
  r.Summary = {{"generatedAt", generatedAt},
               {"areaCount", static_cast<int64_t>(areas.size())},
               {"metricCount", static_cast<int64_t>(r.Rows.size())},
               {"warnCount", warn},
               {"note", "operationalSnapshot"}};
  return r;
}

}  // namespace qorvan::reports
