// Cost of the route-policy step per request, in enforce mode with every wave
// armed, over a gate table the size of the server's.
#include <benchmark/benchmark.h>

#include <string>

#include "auth/explicit_gates.hpp"
#include "auth/policy_audit.hpp"
#include "auth/route_policy.hpp"
#include "core/env.hpp"

using namespace qorvan::auth;

namespace {

// Built once, on first use, and never freed, so no destructor runs at exit. The loops add 76 * 4 =
// 304 rows and the two single ones make 306.
const ExplicitGateTable& gates() {
  static ExplicitGateTable* t = [] {
    auto* g = new ExplicitGateTable;
    const char* areas[] = {"hospital",  "clinic",   "maintenance", "restaurant",
                           "reception", "pharmacy", "delivery",    "ops"};
    const char* methods[] = {"GET", "POST", "PUT", "DELETE"};
    // About 300 rows, as the route table registers.
    for (int i = 0; i < 76; ++i) {
      // The areas repeat every eight steps: i = 9 gives the path /api/v1/clinic-things9 and the
      // token clinic.thing9.
      std::string area = areas[i % 8];
      std::string base = "/api/v1/" + area + "-things" + std::to_string(i);
      for (const char* m : methods) {
        // GET and POST gate the collection path, PUT and DELETE the path with an id.
        g->add(m, std::string(m) == "GET" || std::string(m) == "POST" ? base : base + "/:id",
               GateKind::RequirePermission, {area + ".thing" + std::to_string(i)});
      }
    }
    // The row that the three BM_Gated benchmarks hit; its token decides between allowed and
    // denied.
    g->add("GET", "/api/v1/admissions", GateKind::RequirePermission, {"hospital.admit"});
    g->add("GET", "/api/v1/users", GateKind::RequireUsersView);
    return g;
  }();
  return *t;
}

// Passes nullopt instead of naming a mode, and must stay alive for as long as decisions are being
// timed.
struct Env {
  Env() : mode("QORVAN_ROUTE_POLICY_MODE", std::nullopt) {}
  qorvan::core::env::ScopedSet mode;
};

// The mode, table and counters are prepared before the loop, so an iteration times only
// DecideRoutePolicy. The counters are shared by all iterations of one run.
void run(benchmark::State& state, const char* method, const char* path, const AuthUser& user) {
  Env env;
  const auto& g = gates();
  PolicyAuditCounters counters;
  for (auto _ : state) {
    PolicyDecision d = DecideRoutePolicy(method, path, &user, g, counters);
    benchmark::DoNotOptimize(d);
  }
}

const AuthUser kNurse{"nurse", "", false, {"hospital.admit", "hospital.discharge", "clinic.doctor", "reception.pay"}};
// Holds no token that a row of gates() names: the generated ops tokens look like ops.thing7.
const AuthUser kClerk{"clerk", "", false, {"ops.fire"}};
// A catalog-sized token list with the needed token last.
const AuthUser kBusy = [] {
  // The fifty filler tokens match no gate, so a search from the front passes all of them before
  // reaching hospital.admit.
  AuthUser u{"supervisor", "", false, {}};
  for (int i = 0; i < 50; ++i) u.Tokens.push_back("maintenance.area" + std::to_string(i) + ".work");
  u.Tokens.push_back("hospital.admit");
  return u;
}();

void BM_GatedAllowed(benchmark::State& s) { run(s, "GET", "/api/v1/admissions", kNurse); }
void BM_GatedAllowedFiftyTokens(benchmark::State& s) { run(s, "GET", "/api/v1/admissions", kBusy); }
void BM_GatedDenied(benchmark::State& s) { run(s, "GET", "/api/v1/admissions", kClerk); }
// No row in gates() covers this path, so the decision has to come from outside the table.
void BM_UsersFallbackDenied(benchmark::State& s) { run(s, "PUT", "/api/v1/user-roles/5", kClerk); }
void BM_UngatedPath(benchmark::State& s) { run(s, "GET", "/api/v1/items/17", kClerk); }
void BM_PublicPath(benchmark::State& s) { run(s, "GET", "/api/v1/auth/me", kClerk); }

BENCHMARK(BM_GatedAllowed);
BENCHMARK(BM_GatedAllowedFiftyTokens);
BENCHMARK(BM_GatedDenied);
BENCHMARK(BM_UsersFallbackDenied);
BENCHMARK(BM_UngatedPath);
BENCHMARK(BM_PublicPath);

}  // namespace

BENCHMARK_MAIN();
