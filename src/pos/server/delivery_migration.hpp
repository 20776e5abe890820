#pragma once
// Older installations kept the counter's delivery queue in a table of its
// own. Its rows become sales deliveries once per database, and the table is
// dropped after a run that met no failure.
#include <cstdint>
#include <memory>
#include <utility>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::pos {

struct PosDeliveryQueueBackfillReport {
  int64_t scanned = 0, migrated = 0, reused = 0, isolated = 0;
};

// The migration, then the drop of the old table. A run that stopped on a
// failure keeps the table and answers no error: a later call goes on.
// Migration and drop of one database take turns in this process.
void ensurePosDeliveryQueueSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The report of this database's finished migration (remembered until the
// process ends), else a new run's; whether the migration has finished.
std::pair<PosDeliveryQueueBackfillReport, bool> ensurePosDeliveryQueueBackfilled(const core::Context& ctx,
                                                                                 const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::pos
