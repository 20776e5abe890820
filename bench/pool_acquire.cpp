// One request's database round trip on a shared embedded pool: the shared
// pool lookup, a pooled attachment, a one-row SELECT, the release.
//
//   pool_acquire --benchmark_filter=Acquire
//
// Arg 0 runs with the embedded profile (8 open, 4 idle), arg 1 with the
// default profile (16 open, 6 idle).
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/context.hpp"
#include "core/dsn.hpp"
#include "db/database.hpp"
#include "session/handler_db.hpp"
#include "session/pool_profile.hpp"
#include "session/pools.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

struct Shared {
  std::unique_ptr<testsupport::TempDb> t;
  std::string dsn;
};

Shared& shared() {
  static Shared s = [] {
    Shared x;
    x.t = std::make_unique<testsupport::TempDb>("bench.fdb");
    x.dsn = core::firebird::CanonicalDSN("sysdba", x.t->password(), "127.0.0.1:3050", x.t->path());
    return x;
  }();
  return s;
}

std::mutex setupMu;

void BM_AcquireSelectRelease(benchmark::State& state) {
  Shared& s = shared();
  if (state.thread_index() == 0) {
    std::lock_guard lk(setupMu);
    session::ShutdownAllPools();
    session::SetActiveProfile(state.range(0) == 0 ? "embedded" : "server");
    session::SetDatabaseConnectionType("embedded");
    session::AcquireMainDBByDSN(core::Context::background(), s.dsn);  // opened outside the timing
  }
  const core::Context bg = core::Context::background();
  for (auto _ : state) {
    std::shared_ptr<db::Database> d = session::AcquireMainDBByDSN(bg, s.dsn);
    auto ctx = core::Context::with_timeout(bg, std::chrono::seconds(30));
    db::Tx tx = d->begin(ctx, db::TxOptions::read_only());
    auto row = tx.query_row(ctx, "SELECT 1 AS \"one\" FROM RDB$DATABASE");
    benchmark::DoNotOptimize(row);
    tx.commit();
    ctx.cancel();
    session::releaseSessionDB(d);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    auto st = session::AcquireMainDBByDSN(bg, s.dsn)->stats();
    state.counters["max_open"] = st.max_open;
    state.counters["idle_closed"] = static_cast<double>(st.max_idle_closed);
  }
}
BENCHMARK(BM_AcquireSelectRelease)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

// The shared pool lookup alone (no check due).
void BM_AcquireOnly(benchmark::State& state) {
  Shared& s = shared();
  const core::Context bg = core::Context::background();
  if (state.thread_index() == 0) session::AcquireMainDBByDSN(bg, s.dsn);
  for (auto _ : state) benchmark::DoNotOptimize(session::AcquireMainDBByDSN(bg, s.dsn));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AcquireOnly)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  session::ShutdownAllPools();
  shared().t.reset();
  benchmark::Shutdown();
  return 0;
}
