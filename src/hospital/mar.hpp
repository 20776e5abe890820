#pragma once
// The medication administration record: plans (which drug, dose, interval
// and period), the doses given, and the doses due now for an admission.
#include "http/request.hpp"

namespace qorvan::hospital {

void ListMARMedicationPlans(http::Ctx& c);
void CreateMARMedicationPlan(http::Ctx& c);
void UpdateMARMedicationPlan(http::Ctx& c);
void DeleteMARMedicationPlan(http::Ctx& c);
void CreateMARAdministration(http::Ctx& c);
void ListMARAdministrations(http::Ctx& c);
void ListMARDueDoses(http::Ctx& c);

}  // namespace qorvan::hospital
