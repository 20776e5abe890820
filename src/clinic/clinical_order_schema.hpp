#pragma once
// The pharmacy and laboratory order tables: pharmacyOrder with its lines
// (drugs dispensed from stock) and labOrder with its lines (tests sampled,
// resulted and approved). Made once per database; a failure is not
// remembered and the next call makes what is still missing.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::clinic {

// The four tables, then the line columns older tables lack: the dispensed
// quantity (DEFAULT 0), the dose text and body, the dose interval; and the
// indexes by order (lines) and by exam (orders).
void ensurePharmacyLabOrderSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::clinic
