// The protected request road in process: bearer check, epoch sync, route
// policy and a trivial handler, with the policy off and in enforce mode.
#include <benchmark/benchmark.h>

#include "api/app.hpp"
#include "auth/permission_epoch.hpp"
#include "core/env.hpp"
#include "support/route_table.hpp"
#include "session/session.hpp"

using namespace qorvan;

namespace {

// The settings are filled in before NewRouter is called with them, and the session is created in
// the same application the router was built from. Members are destroyed in reverse order, so the
// router goes before the application.
struct Road {
  api::App application;
  std::unique_ptr<http::Router> app;
  std::string token;
  Road() {
    application.settings.config.CORS.AllowOrigins = "*";
    app = api::NewRouter(application, false,
                         testsupport::serverModulesWith({
                             testsupport::protectedRow("GET", "/bench/items/:id",
                                                       [](http::Ctx& c) { c.json_text(200, R"({"status":"ok"})"); },
                                                       {handler::RequirePermission("ops.fire")}),
                         }));
    session::UserInfo u;
    u.ID = 1;
    u.Username = "bench";
    u.Tokens = {"ops.fire", "ops.kds"};
    // The session is created directly, without a sign-in request, and stamped with the current
    // permission epoch. Its user holds ops.fire, the permission the bench row requires.
    token = application.sessions
                .Create(u, std::chrono::nanoseconds(0), "sysdba:x@127.0.0.1:3050/tmp/none.fdb", "", "embedded", "web",
                        "", auth::permissionepoch::Current())
                ->Token;
  }
};

// Built on first use and then shared by both modes and all benchmark threads; the language makes
// that first construction happen once even when threads arrive together.
Road& road() {
  static Road r;
  return r;
}

void serveOnce(benchmark::State& state, const char* mode) {
  // Set before road() is reached, and held until the function returns, so the whole loop runs
  // under one mode.
  core::env::ScopedSet m("QORVAN_ROUTE_POLICY_MODE", std::string(mode));
  auto& r = road();
  for (auto _ : state) {
    // The request and response are built anew in each iteration, so their strings and the header
    // are part of the measured time.
    http::Request req;
    req.method = "GET";
    req.target = req.path = "/api/v1/bench/items/42";
    req.headers.push_back({"Authorization", "Bearer " + r.token});
    req.remote_ip = "127.0.0.1";
    http::Response res;
    r.app->serve(req, res, core::Context::background());
    benchmark::DoNotOptimize(res.body);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RoadPolicyOff(benchmark::State& s) { serveOnce(s, "off"); }
void BM_RoadPolicyEnforce(benchmark::State& s) { serveOnce(s, "enforce"); }

}  // namespace

BENCHMARK(BM_RoadPolicyOff);
BENCHMARK(BM_RoadPolicyEnforce);
// Eight threads send requests through the one shared router, so waiting on shared state shows up
// against the single-threaded runs.
BENCHMARK(BM_RoadPolicyOff)->Threads(8);
BENCHMARK(BM_RoadPolicyEnforce)->Threads(8);
BENCHMARK_MAIN();
