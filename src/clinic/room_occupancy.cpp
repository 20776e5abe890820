// The room occupancy board: every active room with its admitted patients,
// its staying reception patients and its beds, in seven queries whatever
// the number of rooms (the two occupant lists; the buildings, room types,
// categories and the beds counted per room; then the rooms). All are read
// in one transaction, so a room's counts are its occupants'.
#include <fmt/format.h>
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
#include "masters/txt_master.hpp"
#include "reception/server/booking_schema.hpp"

namespace qorvan::clinic {
namespace {

// Expects the room id, the occupant's id and the patient name as the first three columns, in that
// order. It appends to the room's list, so the order of the calls and each query's ORDER BY decide
// the order of the occupants.
void addOccupants(const core::Context& ctx, db::Tx& tx, std::string_view sql, std::string_view kind,
                  std::map<int64_t, std::vector<RoomOccupant>>& out) {
  auto rows = tx.query(ctx, sql);
  while (rows.next()) {
    const int64_t room = rows.get_int64(0), id = rows.get_int64(1);
    if (room < 1 || id < 1) continue;
    // The kind selects which of the two ids is filled and the other stays 0; the board's search
    // for the highest id of each sort depends on that 0.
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
// The COALESCE keeps bookings without a status: NULL NOT IN (...) is not true in SQL and would
// drop them.
constexpr std::string_view kStaying =
    "b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE AND b.\"receptionBookingStayEnabled\" IS TRUE "
    "AND b.\"receptionBookingStayRoomId\" IS NOT NULL AND b.\"receptionBookingStayCheckOut\" IS NULL "
    "AND COALESCE(b.\"receptionBookingStatus\", '') NOT IN ('Done', 'Cancelled', 'NoShow')";

}  // namespace

// Both queries run in the caller's transaction, so they belong to the same read as whatever else
// the caller loads there. A room without occupants has no entry in the map, and callers have to
// look it up with find.
std::map<int64_t, std::vector<RoomOccupant>> loadRoomOccupantsByRoom(const core::Context& ctx, db::Tx& tx) {
  std::map<int64_t, std::vector<RoomOccupant>> out;
  addOccupants(ctx, tx,
               "SELECT a.\"admissionRoomId\", a.\"admissionId\", COALESCE(p.\"accountTxt\", '') FROM \"admission\" a "
               "LEFT JOIN \"account\" p ON p.\"accountId\" = a.\"admissionPatientAccountId\" WHERE " +
                   std::string(kAdmitted) + " ORDER BY a.\"admissionRoomId\", a.\"admissionId\"",
               "admission", out);
  // Runs second so that reception stays follow the admissions within each room.
  addOccupants(ctx, tx,
               "SELECT b.\"receptionBookingStayRoomId\", b.\"receptionBookingId\", COALESCE(p.\"accountTxt\", '') "
               "FROM \"receptionBooking\" b LEFT JOIN \"account\" p ON p.\"accountId\" = "
               "b.\"receptionBookingPatientAccountId\" WHERE " +
                   std::string(kStaying) + " ORDER BY b.\"receptionBookingStayRoomId\", b.\"receptionBookingId\"",
               "receptionStay", out);
  return out;
}

// The names "A ", "" and " B" give "A · B".
std::string joinOccupantPatientTxt(const std::vector<RoomOccupant>& occupants) {
  std::string out;
  for (const RoomOccupant& o : occupants) {
    const std::string name = core::text::trimmed(o.patientTxt);
    if (name.empty()) continue;
    // Tests the text built so far and not the position in the list, so a blank first name leaves
    // no leading separator.
    if (!out.empty()) out += " · ";
    out += name;
  }
  return out;
}

// Ensures the schemas, then does everything else inside one read: the occupants, the name look-ups
// and the bed counts go into maps keyed by id, the rooms are sorted in memory, and each room is
// completed from the maps and appended to the reply text. The building summary is counted along
// the way.
void ListRoomOccupancy(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(buildings::ensureRoomSchema);
  for (const auto fn :
       {buildings::ensureBuildingSchema, ensureAdmissionORSchema, reception::ensureReceptionBookingSchema}) {
    try {
      w.ensure(fn);
    } catch (const std::exception&) {
      // A failed check of these three schemas is tolerated, and the board goes on to its queries.
      // Once the request's context has ended there is no point in going on, so the error is passed
      // up.
      if (!w.ctx().err().empty()) throw;
    }
  }
  w.ensure(buildings::ensureRoomTypeSchema);
  const org::TxtMaster& category = org::txtMasterBySlug("room-categories");
  w.ensure([&](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    org::ensureTxtMasterSchema(ctx, db, category);
  });

  // The rooms' reply is written as text: built as JSON objects, 10,000
  // rooms took longer than reading them.
  std::string items;
  nlohmann::json buildings = nlohmann::json::array();
  // Gives the text quoted and escaped as a JSON string. The replace handler substitutes invalid
  // UTF-8, where the default handler would throw and lose the whole board over one bad name.
  const auto str = [](const std::string& v) {
    return nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  w.read([&](db::Tx& tx) {
    const auto occupants = loadRoomOccupantsByRoom(w.ctx(), tx);
    // The rooms alone, then their buildings, types, categories and bed
    // counts once each: joined per room, the look-ups and the two bed counts
    // were most of the board's time over many rooms.
    const auto texts = [&](const std::string& sql) {
      // Holds id to text, from a query whose first column is the id and second the text.
      std::map<int64_t, std::string> out;
      db::Rows rs = tx.query(w.ctx(), sql);
      while (rs.next()) out.emplace(rs.get_int64(0), rs.get_string(1));
      return out;
    };
    const auto buildingTxt = texts(
        "SELECT \"buildingId\", COALESCE(\"buildingTxt\", '') FROM \"building\" WHERE \"buildingIsDeleted\" IS "
        "DISTINCT FROM TRUE");
    // Read without a deleted filter, unlike the buildings and categories. A room that refers to a
    // deleted building or category gets an empty text from textOf.
    const auto typeTxt = texts("SELECT \"roomTypeId\", COALESCE(\"roomTypeTxt\", '') FROM \"roomType\"");
    const auto categoryTxt = texts(
        "SELECT \"roomCategoryId\", COALESCE(\"roomCategoryTxt\", '') FROM \"roomCategory\" WHERE "
        "\"roomCategoryIsDeleted\" IS DISTINCT FROM TRUE");
    // A bed counts as taken when it is marked so or an Admitted admission
    // names it.
    std::map<int64_t, std::pair<int64_t, int64_t>> beds;
    {
      // Holds total and taken beds per room. EXISTS inside IIF counts a bed once, even if it is
      // both marked and named by an admission: three beds, one marked and admitted, one only
      // admitted, give {3, 2}. The subquery must keep the alias a, because kAdmitted refers to it.
      db::Rows rs = tx.query(
          w.ctx(),
          "SELECT d.\"bedRoomId\", COUNT(*), SUM(IIF(COALESCE(d.\"bedStatus\", '') IN ('مشغولة', 'Occupied', "
          "'occupied') OR EXISTS (SELECT 1 FROM \"admission\" a WHERE a.\"admissionBedId\" = d.\"bedId\" AND " +
              std::string(kAdmitted) +
              "), 1, 0)) FROM \"bed\" d WHERE d.\"bedIsDeleted\" IS DISTINCT FROM TRUE AND d.\"bedRoomId\" IS NOT NULL "
              "GROUP BY 1");
      while (rs.next()) beds[rs.get_int64(0)] = {rs.get_int64(1), rs.opt_int64(2).value_or(0)};
    }
    const auto textOf = [](const std::map<int64_t, std::string>& m, int64_t id) {
      const auto it = m.find(id);
      return it == m.end() ? std::string() : it->second;
    };
    // The columns are read by position below, so a new one belongs at the end. A room whose active
    // flag is NULL counts as active both in the filter and in the reply.
    db::Rows result = tx.query(
        w.ctx(),
        "SELECT r.\"roomId\", COALESCE(r.\"roomNumber\", ''), COALESCE(r.\"roomTxt\", ''), "
        "COALESCE(r.\"roomStatus\", ''), COALESCE(r.\"roomBuildingId\", 0), COALESCE(r.\"roomTypeId\", 0), "
        "COALESCE(r.\"roomCategoryId\", 0), COALESCE(r.\"roomFloorNumber\", 0), "
        "COALESCE(r.\"roomCapacityNumber\", 0), COALESCE(r.\"roomDailyPrice\", 0), COALESCE(r.\"roomHourlyPrice\", 0), "
        "COALESCE(r.\"roomIsActive\", TRUE) FROM \"room\" r "
        "WHERE r.\"roomIsDeleted\" IS DISTINCT FROM TRUE AND r.\"roomIsActive\" IS DISTINCT FROM FALSE");
    // Ordered here by building name, room number and id: Firebird sorted
    // every room's whole row with its long texts.
    struct Keyed {
      // The building's name is the first sort key and is used again as buildingTxt in the reply,
      // which saves a second look-up.
      std::string building, number;
      int64_t id;
      db::Row row;
    };
    std::vector<Keyed> sorted;
    sorted.reserve(result.size());
    while (result.next())
      sorted.push_back(
          {textOf(buildingTxt, result.get_int64(4)), result.get_string(1), result.get_int64(0), result.row()});
    // Room numbers compare as text, so "10" comes before "2", and rooms without a building name
    // come first. The id settles ties and keeps the order the same from one request to the next.
    std::sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) {
      return std::tie(a.building, a.number, a.id) < std::tie(b.building, b.number, b.id);
    });
    // Maps a building's id to its index in the buildings array. The indexes stay valid because
    // that array is only appended to.
    std::map<int64_t, size_t> summaryOf;
    // Gives the reference below something to bind to for a room without occupants, with no copy of
    // any list.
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
        // The room reports the highest id of each kind: admissions 12 and 15 with booking 4 give
        // 15 and 4. A kind that is absent stays 0.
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
      // A room marked occupied by its status but without a listed occupant still counts as 1, with
      // no patient name and both ids 0.
      if (occupancy == 0 && core::text::trimmed(status) == "مشغولة") occupancy = 1;
      const std::string& roomBuildingTxt = k.building;
      const auto bed = beds.find(id);
      items += items.empty() ? "{" : ",{";
      // The arguments must follow the order of the placeholders. Doubled braces are fmt's escape,
      // so the closing "}}}" ends the last placeholder and then writes the object's own brace; the
      // opening brace was appended just before. Texts go through str, and prices through a JSON
      // dump for a valid number form.
      items += fmt::format(
          "\"id\":{},\"number\":{},\"txt\":{},\"status\":{},\"buildingId\":{},\"buildingTxt\":{},\"typeTxt\":{},"
          "\"categoryTxt\":{},\"floorNumber\":{},\"capacityNumber\":{},\"dailyPrice\":{},\"hourlyPrice\":{},"
          "\"isActive\":{},\"currentOccupancy\":{},\"admissionId\":{},\"receptionBookingId\":{},\"patientTxt\":{},"
          "\"occupants\":{},\"bedsTotal\":{},\"bedsOccupied\":{}}}",
          id, str(rows.get_string(1)), str(rows.get_string(2)), str(status), building, str(roomBuildingTxt),
          str(textOf(typeTxt, rows.get_int64(5))), str(textOf(categoryTxt, rows.get_int64(6))), rows.get_int64(7),
          rows.get_int64(8), nlohmann::json(rows.get_decimal(9).to_double()).dump(),
          nlohmann::json(rows.get_decimal(10).to_double()).dump(), rows.get_bool(11) ? "true" : "false", occupancy,
          admissionID, bookingID, str(patient), list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
          bed == beds.end() ? 0 : bed->second.first, bed == beds.end() ? 0 : bed->second.second);
      // Such a room is already in the items and is only left out of the building summary.
      if (building < 1) continue;
      if (auto s = summaryOf.find(building); s != summaryOf.end()) {
        // The rooms arrive sorted by building name, so the buildings are listed in that order too.
        // One without an active room does not appear.
        buildings[s->second]["roomCount"] = buildings[s->second]["roomCount"].get<int64_t>() + 1;
      } else {
        summaryOf[building] = buildings.size();
        buildings.push_back({{"id", building}, {"txt", roomBuildingTxt}, {"roomCount", 1}});
      }
    }
  });
  c.json_text(200, "{\"buildings\":" + buildings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                       ",\"items\":[" + items + "],\"status\":\"ok\"}");
}

}  // namespace qorvan::clinic
