#pragma once
// A newborn's growth readings per admission: weight, length and head
// circumference, added and listed.
#include "http/request.hpp"

namespace qorvan::hospital {

void ListNicuGrowthReadings(http::Ctx& c);
void CreateNicuGrowthReading(http::Ctx& c);

}  // namespace qorvan::hospital
