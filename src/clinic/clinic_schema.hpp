#pragma once
// The clinic's tables: beds, admissions, surgical cases with their teams,
// the visit episodes with their charge lines, and the medical operations
// catalogue. Each ensure runs once per database: a success is remembered,
// a failure is not, and the next call makes what is still missing.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::clinic {

// bed, admission, surgicalCase, surgicalCaseTeam, the two late admission
// columns, the sterilisation order's case link when that table exists, then
// the operations, room and party schemas.
void ensureAdmissionORSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// visitEpisode and visitChargeLine, and the booking's episode column.
void ensureVisitEpisodeSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// What an admission's or a surgical case's write uses: both of the above,
// the visit episodes being where its charges go.
void ensureAdmissionWriteSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// medicalOperation, medicalOperationService, medicalOperationContractPrice
// (after the party and service schemas).
void ensureMedicalOperationSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::clinic
