#pragma once
// A bed's edit (room, code, kind, active) and its retirement, refused while
// a patient occupies it.
#include "http/request.hpp"

namespace qorvan::hospital {

void UpdateBed(http::Ctx& c);
void SoftDeleteBed(http::Ctx& c);

}  // namespace qorvan::hospital
