#pragma once
// Ambulance trips: the list, a new trip ("Scheduled") and its status, which
// may take any value of its set.
#include "http/request.hpp"

namespace qorvan::hospital {

// GET /ambulance-trips
void ListAmbulanceTrips(http::Ctx& c);
// POST /ambulance-trips
void CreateAmbulanceTrip(http::Ctx& c);
// POST /ambulance-trips/:id/status
void PatchAmbulanceTripStatus(http::Ctx& c);

}  // namespace qorvan::hospital
