// The room occupancy board: every active room with its admitted patients,
// its staying reception patients and its beds, in three queries whatever
// the number of rooms (the two occupant lists, then the rooms with their
// beds summed in the database). The occupant lists and the rooms are read
// in one transaction, so a room's counts are its occupants'.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "buildings/building_schema.hpp"
#include "buildings/room_types.hpp"
#include "clinic/clinic_schema.hpp"
#include "clinic/module.hpp"
#include "clinic/room_occupancy.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "org/txt_master.hpp"
#include "reception/server/booking_schema.hpp"

namespace qorvan::clinic {
namespace {

void addOccupants(const core::Context& ctx, db::Tx& tx, std::string_view sql, std::string_view kind,
                  std::map<int64_t, std::vector<RoomOccupant>>& out) {
  auto rows = tx.query(ctx, sql);
  while (rows.next()) {
    const int64_t room = rows.get_int64(0), id = rows.get_int64(1);
    if (room < 1 || id < 1) continue;
    RoomOccupant o{.kind = std::string(kind), .patientTxt = rows.get_string(2)};
    (kind == "admission" ? o.admissionID : o.receptionBookingID) = id;
    out[room].push_back(std::move(o));
  }
}

// Who occupies: a live admission exactly "Admitted" with a room; a live
// booking whose enabled stay names a room, not checked out, of no closed
// status.
constexpr std::string_view kAdmitted =
    "a.\"admissionIsDeleted\" IS DISTINCT FROM TRUE AND a.\"admissionStatus\" = 'Admitted' "
    "AND a.\"admissionRoomId\" IS NOT NULL";
constexpr std::string_view kStaying =
    "b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE AND b.\"receptionBookingStayEnabled\" IS TRUE "
    "AND b.\"receptionBookingStayRoomId\" IS NOT NULL AND b.\"receptionBookingStayCheckOut\" IS NULL "
    "AND COALESCE(b.\"receptionBookingStatus\", '') NOT IN ('Done', 'Cancelled', 'NoShow')";

}  // namespace

std::map<int64_t, std::vector<RoomOccupant>> loadRoomOccupantsByRoom(const core::Context& ctx, db::Tx& tx) {
  std::map<int64_t, std::vector<RoomOccupant>> out;
  addOccupants(ctx, tx,
               "SELECT a.\"admissionRoomId\", a.\"admissionId\", COALESCE(p.\"accountTxt\", '') FROM \"admission\" a "
               "LEFT JOIN \"account\" p ON p.\"accountId\" = a.\"admissionPatientAccountId\" WHERE " +
                   std::string(kAdmitted) + " ORDER BY a.\"admissionRoomId\", a.\"admissionId\"",
               "admission", out);
  addOccupants(ctx, tx,
               "SELECT b.\"receptionBookingStayRoomId\", b.\"receptionBookingId\", COALESCE(p.\"accountTxt\", '') "
               "FROM \"receptionBooking\" b LEFT JOIN \"account\" p ON p.\"accountId\" = "
               "b.\"receptionBookingPatientAccountId\" WHERE " +
                   std::string(kStaying) + " ORDER BY b.\"receptionBookingStayRoomId\", b.\"receptionBookingId\"",
               "receptionStay", out);
  return out;
}

std::string joinOccupantPatientTxt(const std::vector<RoomOccupant>& occupants) {
  std::string out;
  for (const RoomOccupant& o : occupants) {
    const std::string name = handler::trimmed(o.patientTxt);
    if (name.empty()) continue;
    if (!out.empty()) out += " · ";
    out += name;
  }
  return out;
}

void ListRoomOccupancy(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(buildings::ensureRoomSchema);
  for (const auto fn : {buildings::ensureBuildingSchema, ensureAdmissionORSchema,
                        reception::ensureReceptionBookingSchema}) {
    try {
      w.ensure(fn);
    } catch (const std::exception&) {
      if (!w.ctx().err().empty()) throw;
    }
  }
  w.ensure(buildings::ensureRoomTypeSchema);
  const org::TxtMaster& category = org::txtMasterBySlug("room-categories");
  w.ensure([&](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    org::ensureTxtMasterSchema(ctx, db, category);
  });

  nlohmann::json items = nlohmann::json::array(), buildings = nlohmann::json::array();
  w.read([&](db::Tx& tx) {
    const auto occupants = loadRoomOccupantsByRoom(w.ctx(), tx);
    // The beds are counted per room in the same statement, through the
    // bed's room index: a bed counts as taken when it is marked so or an
    // Admitted admission names it. Grouping the joined rows instead sorts
    // every room's long texts once per bed.
    const std::string liveBed = "d.\"bedRoomId\" = r.\"roomId\" AND d.\"bedIsDeleted\" IS DISTINCT FROM TRUE";
    const std::string sql =
        "SELECT r.\"roomId\", COALESCE(r.\"roomNumber\", ''), COALESCE(r.\"roomTxt\", ''), "
        "COALESCE(r.\"roomStatus\", ''), COALESCE(r.\"roomBuildingId\", 0), COALESCE(bl.\"buildingTxt\", ''), "
        "COALESCE(rt.\"roomTypeTxt\", ''), COALESCE(rc.\"roomCategoryTxt\", ''), COALESCE(r.\"roomFloorNumber\", 0), "
        "COALESCE(r.\"roomCapacityNumber\", 0), COALESCE(r.\"roomDailyPrice\", 0), COALESCE(r.\"roomHourlyPrice\", 0), "
        "COALESCE(r.\"roomIsActive\", TRUE), (SELECT COUNT(*) FROM \"bed\" d WHERE " + liveBed + "), "
        "(SELECT COUNT(*) FROM \"bed\" d WHERE " + liveBed +
        " AND (COALESCE(d.\"bedStatus\", '') IN ('مشغولة', 'Occupied', 'occupied') OR EXISTS (SELECT 1 FROM "
        "\"admission\" a WHERE a.\"admissionBedId\" = d.\"bedId\" AND " + std::string(kAdmitted) + "))) "
        "FROM \"room\" r "
        "LEFT JOIN \"building\" bl ON bl.\"buildingId\" = r.\"roomBuildingId\" "
        "AND bl.\"buildingIsDeleted\" IS DISTINCT FROM TRUE "
        "LEFT JOIN \"roomType\" rt ON rt.\"roomTypeId\" = r.\"roomTypeId\" "
        "LEFT JOIN \"roomCategory\" rc ON rc.\"roomCategoryId\" = r.\"roomCategoryId\" "
        "AND rc.\"roomCategoryIsDeleted\" IS DISTINCT FROM TRUE "
        "WHERE r.\"roomIsDeleted\" IS DISTINCT FROM TRUE AND r.\"roomIsActive\" IS DISTINCT FROM FALSE";
    // Ordered here by building name, room number and id: Firebird sorted
    // every room's whole row with its long texts.
    db::Rows result = tx.query(w.ctx(), sql);
    struct Keyed {
      std::string building, number;
      int64_t id;
      db::Row row;
    };
    std::vector<Keyed> sorted;
    sorted.reserve(result.size());
    while (result.next()) sorted.push_back({result.get_string(5), result.get_string(1), result.get_int64(0), result.row()});
    std::sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) {
      return std::tie(a.building, a.number, a.id) < std::tie(b.building, b.number, b.id);
    });
    std::map<int64_t, size_t> summaryOf;
    static const std::vector<RoomOccupant> none;
    for (const Keyed& k : sorted) {
      const db::Row& rows = k.row;
      const int64_t id = rows.get_int64(0), building = rows.get_int64(4);
      const auto found = occupants.find(id);
      const std::vector<RoomOccupant>& here = found == occupants.end() ? none : found->second;
      // Who holds the room comes from the occupant lists read just before.
      int64_t admissionID = 0, bookingID = 0;
      nlohmann::json list = nlohmann::json::array();
      for (const RoomOccupant& o : here) {
        admissionID = std::max(admissionID, o.admissionID);
        bookingID = std::max(bookingID, o.receptionBookingID);
        list.push_back({{"kind", o.kind},
                        {"patientTxt", o.patientTxt},
                        {"admissionId", o.admissionID},
                        {"receptionBookingId", o.receptionBookingID}});
      }
      const std::string patient = joinOccupantPatientTxt(here);
      const std::string status = rows.get_string(3);
      int64_t occupancy = static_cast<int64_t>(here.size());
      if (occupancy == 0 && handler::trimmed(status) == "مشغولة") occupancy = 1;
      const std::string buildingTxt = rows.get_string(5);
      items.push_back({{"id", id},
                       {"number", rows.get_string(1)},
                       {"txt", rows.get_string(2)},
                       {"status", status},
                       {"buildingId", building},
                       {"buildingTxt", buildingTxt},
                       {"typeTxt", rows.get_string(6)},
                       {"categoryTxt", rows.get_string(7)},
                       {"floorNumber", rows.get_int64(8)},
                       {"capacityNumber", rows.get_int64(9)},
                       {"dailyPrice", rows.get_decimal(10).to_double()},
                       {"hourlyPrice", rows.get_decimal(11).to_double()},
                       {"isActive", rows.get_bool(12)},
                       {"currentOccupancy", occupancy},
                       {"admissionId", admissionID},
                       {"receptionBookingId", bookingID},
                       {"patientTxt", patient},
                       {"occupants", std::move(list)},
                       {"bedsTotal", rows.get_int64(13)},
                       {"bedsOccupied", rows.get_int64(14)}});
      if (building < 1) continue;
      if (auto s = summaryOf.find(building); s != summaryOf.end()) {
        buildings[s->second]["roomCount"] = buildings[s->second]["roomCount"].get<int64_t>() + 1;
      } else {
        summaryOf[building] = buildings.size();
        buildings.push_back({{"id", building}, {"txt", buildingTxt}, {"roomCount", 1}});
      }
    }
  });
  c.json(200, {{"status", "ok"}, {"buildings", buildings}, {"items", items}});
}

}  // namespace qorvan::clinic
