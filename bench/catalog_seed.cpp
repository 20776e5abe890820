// The permission catalog upkeep on an embedded database: the first
// ensureOpsPermissionCatalog on a fresh database (61 profiles seeded, the
// upgrades, the stored texts rewritten), a later call in the same process,
// and the first call of a new process on the seeded database, with the
// statements each sends.
//
//   catalog_seed [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "auth/permission_catalog.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

struct Timing {
  double ms = 0;
  uint64_t statements = 0;
};

template <typename F>
Timing timed(F&& fn) {
  const uint64_t s0 = db::statementsRun();
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
          db::statementsRun() - s0};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const core::Context ctx = core::Context::background();
  Timing fresh, later, restarted;
  for (int i = 0; i < rounds; ++i) {
    testsupport::TempDb t;
    auth::testing::resetOpsPermissionCatalogMarks();
    const Timing a = timed([&] { auth::ensureOpsPermissionCatalog(ctx, t.db()); });
    const Timing b = timed([&] { auth::ensureOpsPermissionCatalog(ctx, t.db()); });
    auth::testing::resetOpsPermissionCatalogMarks();
    const Timing c = timed([&] { auth::ensureOpsPermissionCatalog(ctx, t.db()); });
    fresh.ms += a.ms / rounds;
    later.ms += b.ms / rounds;
    restarted.ms += c.ms / rounds;
    fresh.statements = a.statements;
    later.statements = b.statements;
    restarted.statements = c.statements;
  }
  std::printf("ensureOpsPermissionCatalog, mean of %d fresh embedded databases\n", rounds);
  std::printf("  first call, fresh database: %9.3f ms  %5llu statements\n", fresh.ms,
              static_cast<unsigned long long>(fresh.statements));
  std::printf("  later call, same process:   %9.3f ms  %5llu statements\n", later.ms,
              static_cast<unsigned long long>(later.statements));
  std::printf("  first call, new process:    %9.3f ms  %5llu statements\n", restarted.ms,
              static_cast<unsigned long long>(restarted.statements));
  return 0;
}
