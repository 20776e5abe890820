/*
 * Set-up makes the currency, branch and cash-session tables and points the dashboard's clock at a
 * settable one. The insert helpers return ids that feed one another: a currency goes into a
 * branch, and all three kinds of id go into an invoice. The user helper then signs someone in and
 * returns a token, with which summaryAs reads the dashboard as that person.
 */
#pragma once
// The report fixture on a fixed local day (2025-03-10 12:00 of the test's
// zone), with branches, currencies, cash sessions and the users whose
// branch and tokens scope the dashboard.
#include <chrono>
#include <string>
#include <vector>

#include "auth/permission_store.hpp"
#include "db/querier.hpp"
#include "org/branches.hpp"
#include "org/currencies.hpp"
#include "sales/till/cash_sessions.hpp"
#include "reports/module.hpp"
#include "reports/report_fixture.hpp"

namespace qorvan::reports::testing {

// Pins wall time alone: the steady clock still runs, so measured durations stay real, and sleeping
// returns at once.
class FixedDayClock : public core::Clock {
 public:
  std::chrono::system_clock::time_point at;
  std::chrono::system_clock::time_point wallNow() const override { return at; }
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::milliseconds) override {}
};

inline std::chrono::system_clock::time_point localInstant(int y, int m, int d, int h = 12) {
  const core::Time t = core::TimeFromLocal(core::CivilTime{.year = y, .month = m, .day = d, .hour = h});
  // The cast from nanoseconds is explicit because the system clock's tick may be coarser on some
  // platforms.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds(core::dbTimeUnixNano(t))));
}

class DashboardHttp : public ReportHttp {
 protected:
  void SetUp() override {
    ReportHttp::SetUp();
    const auto& ctx = inst.ctx();
    const auto& db = inst.db();
    org::ensureCurrencySchema(ctx, db);
    org::ensureBranchSchema(ctx, db);
    pos::ensurePosCashSessionSchema(ctx, db);
    clock.at = localInstant(2025, 3, 10);
    // The hook keeps the address of the fixture's member, so a test can change the clock's instant
    // later and move the dashboard's day without setting the hook again.
    app.hooks.update<DashboardClock>([this](DashboardClock& c) { c.clock = &clock; });
  }

  int64_t currency(const std::string& txt, const std::string& txt2, bool deleted = false) {
    return id(
        "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyTxt2\", \"currencyIsDeleted\") VALUES (?, ?, ?) "
        "RETURNING \"currencyId\"",
        {txt, txt2, deleted});
  }
  // A default-constructed value binds null, which leaves the branch without a default currency.
  int64_t branch(const std::string& txt, db::Value defaultCurrency = {}) {
    return id(
        "INSERT INTO \"branch\" (\"branchTxt\", \"branchDefaultCurrencyId\") VALUES (?, ?) RETURNING "
        "\"branchId\"",
        {txt, std::move(defaultCurrency)});
  }
  int64_t cashSession(const std::string& profile) {
    return id("INSERT INTO \"posCashSession\" (\"posCashSessionProfile\") VALUES (?) RETURNING \"posCashSessionId\"",
              {profile});
  }
  // The defaults give a posted invoice three hours before the clock's noon, on the same day.
  struct Invoice {
    double net = 0;
    std::string when = "2025-03-10 09:00:00";
    int64_t branch = 0;
    int64_t currency = 0;
    int64_t session = 0;
    std::string status = "Posted";
    double credit = 0;
  };
  int64_t invoice(const Invoice& v) {
    return id(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDate\", \"salesInvoiceNetTotal\", "
        "\"salesInvoiceCreditTotal\", \"salesInvoiceStatus\", \"salesInvoiceBranchId\", "
        "\"salesInvoiceCurrencyId\", \"salesInvoicePosCashSessionId\") VALUES (TIMESTAMP '" +
            v.when + "', ?, ?, ?, ?, ?, ?) RETURNING \"salesInvoiceId\"",
        {v.net, v.credit, v.status, v.branch > 0 ? db::Value(v.branch) : db::Value(), v.currency,
         v.session > 0 ? db::Value(v.session) : db::Value()});
  }

  // A signed-in user of a role holding the tokens; returns the token.
  std::string user(const std::string& name, const std::vector<std::string>& tokens, std::optional<int64_t> branchID,
                   std::optional<int64_t> employeeID = std::nullopt) {
    // The role is named after the user, so each user gets a separate one. With no tokens given,
    // the role keeps just what this call grants.
    const int64_t role = ts::addEveryMenuRole(inst, "Role " + name);
    if (!tokens.empty())
      auth::syncRoleTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), role, tokens, std::nullopt);
    inst.addUser(
        {.username = name, .password = "pass-word-1", .roleID = role, .branchID = branchID, .employeeID = employeeID});
    return ts::signInThrough(*router, inst, name, "pass-word-1");
  }
  ts::Reply as(const std::string& who, const std::string& target) {
    ts::Call c;
    c.method = "GET";
    c.target = target;
    // The header carries the given token, so the request runs as that user and not as the
    // fixture's own.
    c.headers.push_back({"Authorization", "Bearer " + who});
    return ts::serve(*router, c);
  }
  json summaryAs(const std::string& who, const std::string& query = "") {
    auto r = as(who, "/api/v1/reports/dashboard-summary" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    // A refused request is recorded as a failure and yields an empty object, so its body is not
    // parsed for a summary.
    return r.status == 200 ? r.json()["summary"] : json::object();
  }
  json summary(const std::string& query = "") { return summaryAs(token, query); }

  FixedDayClock clock;
};

// (value, available) of a metric.
inline std::pair<json, bool> metric(const json& m) { return {m["value"], m["available"].get<bool>()}; }

}  // namespace qorvan::reports::testing
