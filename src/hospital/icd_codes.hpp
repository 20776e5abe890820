#pragma once
// The hospital's catalogue of ICD diagnosis codes: every live code, newest
// first, and a new active code (the same code may be stored twice).
#include "http/request.hpp"

namespace qorvan::hospital {

// GET /icd-codes
void ListIcdCodes(http::Ctx& c);
// POST /icd-codes
void CreateIcdCode(http::Ctx& c);

}  // namespace qorvan::hospital
