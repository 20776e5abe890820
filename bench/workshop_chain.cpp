// The workshop's schema chain once it is warm: the head step on a database
// whose tables are all made, as every workshop request runs it first. Reports
// the statements and the schema DDL per call (the steady reads of the
// back-fills and default masters; no DDL).
//
//   build/bench/workshop_chain (bench/workshop_chain.sh runs it)
#include <benchmark/benchmark.h>

#include "db/database.hpp"
#include "db/schema.hpp"
#include "support/temp_db.hpp"
#include "workshop/server/schema.hpp"

using namespace qorvan;

static void BM_WarmHeadStep(benchmark::State& state) {
  const core::Context ctx = core::Context::background();
  testsupport::TempDb d;
  workshop::ensureMaintenanceWave11Schema(ctx, d.db());
  const uint64_t statements = db::statementsRun(), ddl = db::schemaDDLCount(), probes = db::schemaProbeCount();
  for (auto _ : state) workshop::ensureMaintenanceWave11Schema(ctx, d.db());
  const double n = static_cast<double>(state.iterations());
  state.counters["statements"] = static_cast<double>(db::statementsRun() - statements) / n;
  state.counters["ddl"] = static_cast<double>(db::schemaDDLCount() - ddl) / n;
  state.counters["probes"] = static_cast<double>(db::schemaProbeCount() - probes) / n;
}
BENCHMARK(BM_WarmHeadStep)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
