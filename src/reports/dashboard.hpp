#pragma once
// The home dashboard: the session's business day (its branch and currency),
// the general figures and one section per business vertical. Every figure
// carries whether it could be computed; a failing statement empties its own
// figure and nothing else. All figures are read in the caller's one
// read-only transaction; the schema ensures run before it.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "handler/module.hpp"
#include "reports/dashboard_tallies.hpp"
#include "session/user_info.hpp"

namespace qorvan::reports {

struct DashboardScope {
  core::Time dayStart, dayEnd;  // local midnights, one calendar day apart
  std::string day;              // YYYY-MM-DD of dayStart
  int64_t branchID = 0;
  int64_t currencyID = 0;
  bool hasBranch = false;
  // Set when the read runs in a snapshot transaction: the figures over all
  // history then come from their kept rows, and this tells that those want
  // settling in the background.
  bool* tallyDue = nullptr;
};

// The local calendar day of the instant: its midnight, the next one (23 or
// 25 hours later across a clock change) and its date text.
struct DayBounds {
  core::Time dayStart, dayEnd;
  std::string day;
};
DayBounds serverLocalDayBounds(std::chrono::system_clock::time_point now);
// The local midnight days after (or before) the one given.
core::Time shiftLocalDays(const core::Time& midnight, int days);

// (code, symbol): the trimmed first text, or the second when it is blank;
// the trimmed second.
std::pair<std::string, std::string> mapDashboardCurrencyFields(std::string_view first, std::string_view second);

struct IntMetric {
  int64_t value = 0;
  bool available = false;
};
struct FloatMetric {
  core::Decimal value;
  bool available = false;
};
struct DaySales {
  std::string date;
  core::Decimal amount;
  int64_t count = 0;
};
struct WeekMetric {
  std::vector<DaySales> items;
  bool available = false;
};

struct DashboardContext {
  std::optional<int64_t> branchId;
  std::string branchName;
  std::optional<int64_t> currencyId;
  std::string currencyCode, currencySymbol;
  std::string day;
};

struct DashboardGeneral {
  FloatMetric salesToday;
  IntMetric salesInvoices;
  FloatMetric salesPosToday, salesOtherToday, openReceivables, openPayables;
  IntMetric itemsActive, customersActive, vendorsActive, draftSalesCount, draftPurchaseCount;
  WeekMetric salesWeek;
};
struct DashboardSupermarket {
  FloatMetric salesToday;
  IntMetric salesInvoices, reorderAlertCount;
};
struct DashboardRestaurant {
  FloatMetric salesToday;
  IntMetric salesInvoices, tablesActive, tablesOccupied, reservationsToday;
};
struct DashboardPharmacy {
  FloatMetric salesToday;
  IntMetric salesInvoices, openOrdersCount;
};
struct DashboardClinics {
  IntMetric bookingsTotal, bookingsWaiting, bookingsDone, bookingsNoShow, servicesToday, examsCompletedToday,
      installmentsDueCount;
};
struct DashboardHospital {
  IntMetric roomsOccupied, roomsTotal, admittedCount, stayCheckoutDueCount, labOrdersOpenCount,
      radiologyOrdersOpenCount, marDueDosesCount;
};

struct DashboardSummary {
  DashboardContext context;
  DashboardGeneral general;
  DashboardSupermarket supermarket;
  DashboardRestaurant restaurant;
  DashboardPharmacy pharmacy;
  DashboardClinics clinics;
  DashboardHospital hospital;
};
nlohmann::ordered_json toJSON(const DashboardSummary& s);

// What a dashboard read needs of its request.
struct DashboardRequest {
  const session::UserInfo* user = nullptr;  // nullptr: no session user
  int64_t branchID = 0;                     // the session user's branch
  std::string doctorIdText;                 // the "doctorId" query key
  std::chrono::system_clock::time_point now;
};

// The schema work a dashboard read relies on, run on the handle before the
// read (each once per database); failures are logged and read past.
void ensureDashboardSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                            const DashboardRequest& req);

// The ensures of the vertical sections (those whose gates the request passes).
void ensureDashboardSections(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                             const DashboardRequest& req);
// Runs an ensure, logging its failure instead of throwing.
void ensureDashboardSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                           const handler::EnsureFn& fn, const char* what);
// Runs one figure's reading; false (logged) when it throws.
bool dashboardFigure(const char* name, const std::function<void()>& fn);

// The one read and its pieces. None of them fails: a failing figure is sent
// as 0 and not available.
// tallyDue: see DashboardScope (tx is then a snapshot transaction).
DashboardSummary buildDashboardSummary(const core::Context& ctx, db::Tx& tx, const DashboardRequest& req,
                                       bool* tallyDue = nullptr);
DashboardScope resolveDashboardScope(const core::Context& ctx, db::Tx& tx, const DashboardRequest& req);
DashboardContext loadDashboardContext(const core::Context& ctx, db::Tx& tx, const DashboardRequest& req,
                                      const DashboardScope& scope);
class DashboardBatch;
// Its counts go to batch; keptDays: the kept sums of the scope's week (see
// dashboardDaySalesTx), read instead of the invoices when given.
void buildDashboardGeneral(const core::Context& ctx, db::Tx& tx, DashboardGeneral& g, const DashboardScope& scope,
                           DashboardBatch& batch, const std::map<std::string, KeptDaySales>* keptDays = nullptr);
FloatMetric buildDashboardOpenPayables(const core::Context& ctx, db::Tx& tx, const DashboardScope& scope);
// Seven days ending with the scope's day; throws when a day cannot be read.
std::vector<DaySales> queryDashboardSalesWeek(const core::Context& ctx, db::Tx& tx, const DashboardScope& scope);

// One statement, one row, one column: a count or an exact sum. Throws on a
// failure or when no row comes back.
int64_t countWhere(const core::Context& ctx, db::Tx& tx, const std::string& sql, db::Params args);
core::Decimal sumWhere(const core::Context& ctx, db::Tx& tx, const std::string& sql, db::Params args);
// The same with any failure turned into (0, not available).
IntMetric dashboardCountMetric(const core::Context& ctx, db::Tx& tx, const std::string& sql, db::Params args);
FloatMetric dashboardSumMetric(const core::Context& ctx, db::Tx& tx, const std::string& sql, db::Params args);

// Counts read together: each an aggregate query of one row whose columns
// are counts, with the tables it reads. Which tables exist is probed once
// per connection (until this process next runs DDL); one statement reads
// every count whose tables do (a count whose table is missing is not
// available, as its failing statement would make it); should that one
// fail, each count runs alone.
class DashboardBatch {
 public:
  void add(std::vector<std::string> tables, std::string sql, std::vector<db::Value> args,
           std::vector<IntMetric*> metrics);
  void run(const core::Context& ctx, db::Tx& tx);

 private:
  struct Entry {
    std::vector<std::string> tables;
    std::string sql;
    std::vector<db::Value> args;
    std::vector<IntMetric*> metrics;
  };
  std::vector<Entry> entries_;
};

// The posted-sales filter of the scope, with "d" the invoice alias; with a
// day the local day's window too. Bound values go to args.
std::string postedSalesFilter(const DashboardScope& scope, bool ofTheDay, std::vector<db::Value>& args);

// The point-of-sale profiles whose day sums split the sales.
inline constexpr const char* kSupermarketProfile = "Supermarket";
inline constexpr const char* kRestaurantProfile = "RestaurantCafe";
inline constexpr const char* kPharmacyProfile = "Pharmacy";

// The day's sum and count of each profile, read in one statement.
struct PosProfileFigures {
  FloatMetric sum[3];
  IntMetric count[3];
};
PosProfileFigures buildDashboardPosSections(const core::Context& ctx, db::Tx& tx, const DashboardScope& scope);
// The same from the kept sums of the scope's day.
PosProfileFigures keptDashboardPosSections(const std::map<std::string, KeptDaySales>& days, const DashboardScope& scope);

void buildDashboardSupermarket(const core::Context& ctx, db::Tx& tx, DashboardSupermarket& s,
                               const PosProfileFigures& pos);
// The sections' counts go to batch, read once all are added.
void buildDashboardRestaurant(DashboardBatch& batch, const DashboardRequest& req, DashboardRestaurant& s,
                              const DashboardScope& scope, const PosProfileFigures& pos);
void buildDashboardPharmacy(DashboardBatch& batch, const DashboardRequest& req, DashboardPharmacy& s,
                            const PosProfileFigures& pos);
void buildDashboardClinics(DashboardBatch& batch, const DashboardRequest& req, DashboardClinics& s,
                           const DashboardScope& scope);
void buildDashboardHospital(DashboardBatch& batch, const DashboardRequest& req, DashboardHospital& s,
                            const DashboardScope& scope);

// The doctor the clinics figures are narrowed to (0: every doctor), or
// blocked: a confined doctor without a party of his own sees nothing.
struct DashboardDoctorScope {
  int64_t doctorID = 0;
  bool blocked = false;
};
DashboardDoctorScope dashboardDoctorScope(const session::UserInfo* user, std::string_view doctorIdText);

}  // namespace qorvan::reports
