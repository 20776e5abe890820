#pragma once
// Patient consents: a kind of consent a patient signed (optionally for one
// visit episode), signed at its creation; the kind and notes can be edited
// and the record withdrawn.
#include "http/request.hpp"

namespace qorvan::hospital {

// GET /patient-consents
void ListPatientConsents(http::Ctx& c);
// POST /patient-consents
void CreatePatientConsent(http::Ctx& c);
// PUT /patient-consents/:id
void UpdatePatientConsent(http::Ctx& c);
// DELETE /patient-consents/:id
void DeletePatientConsent(http::Ctx& c);

}  // namespace qorvan::hospital
