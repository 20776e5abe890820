#pragma once
// Who is in each room: its admitted patients, then its staying reception
// patients, each in ascending id.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::clinic {

struct RoomOccupant {
  std::string kind;  // "admission" or "receptionStay"
  std::string patientTxt;
  int64_t admissionID = 0, receptionBookingID = 0;
};

std::map<int64_t, std::vector<RoomOccupant>> loadRoomOccupantsByRoom(const core::Context& ctx, db::Tx& tx);
// The trimmed names, blanks left out, joined by " · ".
std::string joinOccupantPatientTxt(const std::vector<RoomOccupant>& occupants);

}  // namespace qorvan::clinic
