#pragma once
// The hospital group's tables that other subsystems write into: the
// notification outbox whose queued rows the outbox sender delivers.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::hospital {

// Makes notifyOutbox when missing, once per database; the first failure is
// remembered and thrown again on every later call for that database.
void ensureHospitalWaveHSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::hospital
