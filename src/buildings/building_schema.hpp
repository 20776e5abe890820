#pragma once
// The building register's tables: a building tree and its employee,
// document and investor rows. Every document that may name a building
// ensures them first, so the reference always has a table to be checked in.
// Rooms (made in rooms.cpp): the room table, the tables it links to, and
// the table of its attachments, made as the room table's last step.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/context.hpp"

namespace qorvan::db {
class Database;
class Tx;
}  // namespace qorvan::db

namespace qorvan::org {
struct TxtMaster;
}

namespace qorvan::buildings {

// building (with buildingIsActive on an older table), then the three child
// tables in order; the first failure is thrown and stops the later ones.
void ensureBuildingSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureBuildingEmployeeSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureBuildingDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureBuildingInvestorSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The nine classification masters of a building, in the order they are
// ensured and checked: the master, the building column, the reply key
// prefix and the code a write answers for a row that is no valid choice.
struct BuildingMaster {
  std::string_view slug, column, key, code;
  const org::TxtMaster& master() const;
};
const std::array<BuildingMaster, 9>& buildingMasters();

// ensureBuildingSchema, the country master, then the nine masters.
void ensureBuildingLookupSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// A reference to a text master: none for no id or one not above 0, the id
// when a live row of type 0 has it, else the caller's code. The caller has
// ensured the master's table.
std::optional<int64_t> validateBuildingTxtMaster(const core::Context& ctx, db::Tx& tx, const org::TxtMaster& m,
                                                 std::optional<int64_t> id, std::string_view code);

// The department a building or a document names: none for no id or one
// not above 0, the id when a live department has it, else
// "invalidDepartment". The caller has ensured the department table.
std::optional<int64_t> validateBuildingDepartment(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// A live building of that id; the caller has ensured the schema.
bool buildingRowExists(const core::Context& ctx, db::Tx& tx, int64_t id);

// room, created or completed column by column in table order (a failure
// other than a column already there stops the walk), its lookups, its name
// index, then roomDocument; the first failure is thrown and stops the rest.
void ensureRoomSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureRoomDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// A live room of that id; the caller has ensured the schema. Query errors
// are thrown.
bool roomRowExists(const core::Context& ctx, db::Tx& tx, int64_t id);

}  // namespace qorvan::buildings
