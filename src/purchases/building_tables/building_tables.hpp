#pragma once
// The building register's tables: a building tree and its employee,
// document and investor rows. Every document that may name a building
// ensures them first, so the reference always has a table to be checked in;
// on their own, below the documents that name a building.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"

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

// A live building of that id; the caller has ensured the schema.
bool buildingRowExists(const core::Context& ctx, db::Tx& tx, int64_t id);

}  // namespace qorvan::buildings
