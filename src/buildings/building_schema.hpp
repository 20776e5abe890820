#pragma once
// The building register's tables: a building tree and its employee,
// document and investor rows. Every document that may name a building
// ensures them first, so the reference always has a table to be checked in.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/context.hpp"

namespace qorvan::db {
class Database;
class Tx;
}  // namespace qorvan::db

namespace qorvan::buildings {

// building (with buildingIsActive on an older table), then the three child
// tables in order; the first failure is thrown and stops the later ones.
void ensureBuildingSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureBuildingEmployeeSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureBuildingDocumentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureBuildingInvestorSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The department a building or a document names: none for no id or one
// not above 0, the id when a live department has it, else
// "invalidDepartment". The caller has ensured the department table.
std::optional<int64_t> validateBuildingDepartment(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// A live building of that id; the caller has ensured the schema.
bool buildingRowExists(const core::Context& ctx, db::Tx& tx, int64_t id);

}  // namespace qorvan::buildings
