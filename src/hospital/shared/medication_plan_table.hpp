#pragma once
// marMedicationPlan: which drug an admitted patient is to receive, how
// often and over which period, and the pharmacy order line that supplies
// it. Pharmacy dispensing (below the hospital) links plans to the lines it
// dispenses, so the table lives here.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::hospital {

// Makes the table when missing. Runs its probe on every call; the probe's
// positive answer is cached per database, so a steady call costs no query.
void ensureMARMedicationPlanSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::hospital
