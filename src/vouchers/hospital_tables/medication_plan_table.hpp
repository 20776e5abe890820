#pragma once
// marMedicationPlan: which drug an admitted patient is to receive, how
// often and over which period, and the pharmacy order line that supplies
// it. Pharmacy dispensing (below the hospital) links plans to the lines it
// dispenses, so the table lives here.
#include <cstdint>
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::hospital {

// Makes the table when missing. Runs its probe on every call; the probe's
// positive answer is cached per database, so a steady call costs no query.
void ensureMARMedicationPlanSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// On a dispensing's transaction: every live plan of the item and episode
// (NULL read as 0) that no order line supplies yet is linked to the line;
// a line without a dose interval takes that of its first linked plan (NULL
// when none). Failures are logged, not reported.
void linkMedicationPlansToLine(const core::Context& ctx, db::Tx& tx, int64_t lineID, int64_t itemID, int64_t episodeID);

}  // namespace qorvan::hospital
