#pragma once
// The discharge summary of an admission: patient, doctor and room, the
// diagnoses, operations and medicines, and the episode's charges.
#include "http/request.hpp"

namespace qorvan::hospital {

void GetAdmissionDischargeReport(http::Ctx& c);

}  // namespace qorvan::hospital
