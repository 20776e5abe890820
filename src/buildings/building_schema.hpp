#pragma once
// The building register's tables (purchases/building_tables/building_tables.hpp),
// and the rooms (made in rooms.cpp): the room table, the tables it links to,
// and the table of its attachments, made as the room table's last step.
#include <cstdint>
#include <memory>

#include "purchases/building_tables/building_tables.hpp"
#include "purchases/building_tables/room_tables.hpp"
#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::handler {
struct KeptSearchCount;
}  // namespace qorvan::handler

namespace qorvan::buildings {

// room, created or completed column by column in table order (a failure
// other than a column already there stops the walk), its lookups, its name
// index, then roomDocument; the first failure is thrown and stops the rest.
// The attachment table and the live-room read are with the building tables
// (purchases/building_tables/room_tables.hpp).
void ensureRoomSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The text index of the room list's searches and the indexes of its sorts,
// once per database, after ensureRoomSchema (nothing while there is no room
// table).
void ensureRoomListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The kept totals of searches many rooms match, for all buildings or one.
const handler::KeptSearchCount& roomSearchKeptCount();

}  // namespace qorvan::buildings
