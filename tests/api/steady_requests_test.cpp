// A steady request does no schema work: after one call of each GET row on
// a database, the second call of every GET row reads no system table, runs
// no DDL and begins no write transaction.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/schema_cache.hpp"
#include "session/pools.hpp"
#include "support/signed_in_http.hpp"

using namespace qorvan;

namespace {

std::mutex g_mu;
std::vector<std::string> g_seen;

void observe(std::string_view sql) {
  std::lock_guard lk(g_mu);
  g_seen.emplace_back(sql);
}

// RDB$DATABASE is the one-row table a computed select reads from, no
// metadata.
bool systemOrDDL(const std::string& sql) {
  static const std::regex re(R"((RDB\$(?!DATABASE\b)|MON\$)|^\s*(CREATE|ALTER|DROP|RECREATE)\s)", std::regex::icase);
  return std::regex_search(sql, re);
}

class SteadyRequests : public testsupport::SignedInHttp {
 protected:
  void SetUp() override {
    db::setSchemaCachePoolCheck([](const std::shared_ptr<db::Database>& h) {
      return session::IsPooledMainDB(h) || session::IsPooledFilesDB(h);
    });
    SignedInHttp::SetUp();
  }
  void TearDown() override {
    db::setStatementObserver(nullptr);
    db::setSchemaCachePoolCheck(nullptr);
    app.background.drain();
  }
  // The GET rows of the table, each path parameter given the id 1.
  std::vector<std::string> getTargets() const {
    std::vector<std::string> out;
    static const std::regex param(":[A-Za-z_]+");
    for (const auto& r : router->routes()) {
      if (r.method != "GET") continue;
      if (r.pattern.find("/auth/logout") != std::string::npos) continue;
      // Not the session's database: the set-up rows open the installation's
      // database afresh on each call (naming it takes one read of MON$), and
      // the currency health report is about the schema itself.
      if (r.pattern.starts_with("/api/v1/setup/") || r.pattern == "/api/v1/diag/currencies-health") continue;
      out.push_back(std::regex_replace(r.pattern, param, "1"));
    }
    return out;
  }
};

}  // namespace

TEST_F(SteadyRequests, SecondCallsOfEveryGetRowDoNoSchemaWork) {
  const auto targets = getTargets();
  ASSERT_GT(targets.size(), 100u);
  // Twice as warm-up: a first call that made tables runs its ensures once
  // more before they are remembered.
  for (int round = 0; round < 2; ++round) {
    for (const auto& t : targets) get(t);
  }
  app.background.drain();
  std::map<std::string, std::vector<std::string>> offenders;
  std::map<std::string, uint64_t> writes;
  for (const auto& t : targets) {
    {
      std::lock_guard lk(g_mu);
      g_seen.clear();
    }
    const uint64_t w = db::writeTransactionsBegun();
    db::setStatementObserver(observe);
    get(t);
    db::setStatementObserver(nullptr);
    if (const uint64_t n = db::writeTransactionsBegun() - w; n > 0) writes[t] = n;
    std::lock_guard lk(g_mu);
    for (const auto& s : g_seen) {
      if (systemOrDDL(s)) offenders[t].push_back(s.substr(0, 160));
    }
  }
  for (const auto& [t, list] : offenders) {
    ADD_FAILURE() << "GET " << t << " read the system tables or ran DDL: " << list.size()
                  << " statements, first: " << list.front();
  }
  for (const auto& [t, n] : writes) ADD_FAILURE() << "GET " << t << " began " << n << " write transactions";
}

// Every list binds its page's size and skip as parameters: two pages of
// other sizes run the same statement texts, so paging at random prepares
// no new statement.
TEST_F(SteadyRequests, EveryListBindsItsPaging) {
  const auto targets = getTargets();
  for (int round = 0; round < 2; ++round) {
    for (const auto& t : targets) get(t);
  }
  app.background.drain();
  const auto statementsOf = [&](const std::string& target) {
    {
      std::lock_guard lk(g_mu);
      g_seen.clear();
    }
    db::setStatementObserver(observe);
    get(target);
    db::setStatementObserver(nullptr);
    std::lock_guard lk(g_mu);
    return std::set<std::string>(g_seen.begin(), g_seen.end());
  };
  for (const auto& t : targets) {
    const std::string sep = t.find('?') == std::string::npos ? "?" : "&";
    const auto a = statementsOf(t + sep + "page=2&pageSize=3");
    const auto b = statementsOf(t + sep + "page=3&pageSize=4");
    // A statement of the one page that the other ran with other numbers
    // in its text (a page of other rows may read other look-ups).
    static const std::regex numbers("[0-9]+");
    std::set<std::string> shapes;
    for (const auto& s : a) shapes.insert(std::regex_replace(s, numbers, "#"));
    for (const auto& s : b) {
      if (!a.contains(s) && shapes.contains(std::regex_replace(s, numbers, "#")))
        ADD_FAILURE() << "GET " << t << " wrote its paging into: " << s.substr(0, 200);
    }
  }
}
