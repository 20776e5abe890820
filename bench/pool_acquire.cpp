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

// Compares a full database round trip with the pool lookup alone, on one thread and on eight. The
// benchmarks share one temporary database and one pool registry, created on first use by shared().
// BM_AcquireSelectRelease reopens the pool under the profile its argument selects, while
// BM_AcquireOnly runs with whichever profile is active at that point.
struct Shared {
  std::unique_ptr<testsupport::TempDb> t;
  std::string dsn;
  session::PoolRegistry pools;
};

// Eight threads can arrive here together; call_once holds them back until the database and the DSN
// are ready.
Shared& shared() {
  static Shared s;
  static std::once_flag once;
  std::call_once(once, [] {
    s.t = std::make_unique<testsupport::TempDb>("bench.fdb");
    s.dsn = core::firebird::CanonicalDSN("sysdba", s.t->password(), "127.0.0.1:3050", s.t->path());
  });
  return s;
}

std::mutex setupMu;

void BM_AcquireSelectRelease(benchmark::State& state) {
  Shared& s = shared();
  // Google Benchmark lets no thread into the timed loop until all have reached it, so thread 0 can
  // replace the pool here. The other threads must not touch the pools before the loop.
  if (state.thread_index() == 0) {
    std::lock_guard lk(setupMu);
    s.pools.ShutdownAllPools();
    s.pools.SetActiveProfile(state.range(0) == 0 ? "embedded" : "server");
    s.pools.SetDatabaseConnectionType("embedded");
    s.pools.AcquireMainDBByDSN(core::Context::background(), s.dsn);  // opened outside the timing
  }
  const core::Context bg = core::Context::background();
  for (auto _ : state) {
    std::shared_ptr<db::Database> d = s.pools.AcquireMainDBByDSN(bg, s.dsn);
    auto ctx = core::Context::with_timeout(bg, std::chrono::seconds(30));
    db::Tx tx = d->begin(ctx, db::TxOptions::read_only());
    auto row = tx.query_row(ctx, "SELECT 1 AS \"one\" FROM RDB$DATABASE");
    benchmark::DoNotOptimize(row);
    tx.commit();
    ctx.cancel();
    session::releaseSessionDB(d);
  }
  state.SetItemsProcessed(state.iterations());
  // Counters are summed over threads by default, so one thread sets them; otherwise a limit of 16
  // would print as 128 with eight threads.
  if (state.thread_index() == 0) {
    auto st = s.pools.AcquireMainDBByDSN(bg, s.dsn)->stats();
    state.counters["max_open"] = st.max_open;
    state.counters["idle_closed"] = static_cast<double>(st.max_idle_closed);
  }
}
BENCHMARK(BM_AcquireSelectRelease)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

// The shared pool lookup alone (no check due).
void BM_AcquireOnly(benchmark::State& state) {
  Shared& s = shared();
  const core::Context bg = core::Context::background();
  if (state.thread_index() == 0) s.pools.AcquireMainDBByDSN(bg, s.dsn);
  for (auto _ : state) benchmark::DoNotOptimize(s.pools.AcquireMainDBByDSN(bg, s.dsn));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AcquireOnly)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The pools must let go of the database before the temporary file's owner is destroyed.
  shared().pools.ShutdownAllPools();
  shared().t.reset();
  benchmark::Shutdown();
  return 0;
}
