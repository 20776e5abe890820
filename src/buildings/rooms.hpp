#pragma once
// Rooms: the register of spaces reception, the clinic and sales name, its
// write rules and its five routes. The table's ensure is declared with the
// building tables (building_schema.hpp), roomRowExists below them
// (shared/room_tables.hpp).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/fwd.hpp"
#include "handler/live_unique.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/value.hpp"

namespace qorvan::http {
class Ctx;
}

namespace qorvan::buildings {

// Every table a room links to and the list joins, in order: building, room
// type, the two text masters, account card, cost centre, tax, item group,
// party.
void ensureRoomListLookups(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// One request value per writable column, in table order.
struct RoomFieldValue {
  std::string text;
  std::optional<int64_t> integer;
  std::optional<core::Decimal> number;
  std::optional<bool> flag;
};
struct RoomWriteRequest {
  std::vector<RoomFieldValue> fields;
  static std::optional<RoomWriteRequest> fromJSON(const nlohmann::json& body);
};

// The 32 values to store, in table order; the first failing rule throws its
// code ("nameRequired", "nameExists", "invalidStatus", ...). ownID 0 on create.
struct RoomWrite {
  std::string txt, number;
  bool isActive = true;
  std::vector<db::Value> values;
};
RoomWrite normalizeRoomWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID, const RoomWriteRequest& req);

// References: none for no id or one not above 0, the id of a live row,
// else the code.
std::optional<int64_t> validateRoomBuilding(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
std::optional<int64_t> validateRoomTypeRef(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
std::optional<int64_t> validateRoomTaxID(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
// Only an employee party (type 0) may be linked.
std::optional<int64_t> validateRoomAccount(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// Another live room (not excludeID; 0 excludes none) of that name, letter
// case ignored.
bool roomNameExists(const core::Context& ctx, db::Tx& tx, const std::string& name, int64_t excludeID);

nlohmann::ordered_json scanRoomRow(const db::Row& r);
// By an id above 0 the row, live or deleted; by id 0 the newest live row of
// exactly that name. Nothing when none matches.
std::optional<nlohmann::ordered_json> loadRoomRow(const core::Context& ctx, db::Tx& tx, int64_t id,
                                                  const std::string& name);

void ListRooms(http::Ctx& c);
void GetRoom(http::Ctx& c);
void CreateRoom(http::Ctx& c);
void UpdateRoom(http::Ctx& c);
void DeleteRoom(http::Ctx& c);

const handler::LiveUnique& roomNameRule();

}  // namespace qorvan::buildings
