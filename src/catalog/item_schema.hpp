#pragma once
// The six item tables ("item", "itemUnit", "itemBarcode", "itemWarehouse",
// "itemMaterial", "itemDrugIngredient"), made after every master they refer
// to, the columns older databases lack, and two data repairs.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::catalog {

// Makes and extends the item tables and their masters (departments, groups,
// companies, cost centres, taxes, warehouses, units of measure and the drug
// text masters), then runs the two repairs when they are due. On a ready
// database with nothing due it sends no statement.
void ensureItemSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The average and last cost of "item", when the table exists.
void ensureItemCostColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The pharmacy columns of "item", when the table exists.
void ensureItemPharmacyColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Sets the scale flag of every unit row whose unit name (of the unit of
// measure, or the item's copy of it for its own unit) holds a weight word;
// never clears it. Nothing without "itemUnit".
void migrateItemUnitRequiresScaleFromUnitNames(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// Gives live assembled items without a policy "ComponentsOnly".
void repairItemConsumptionPolicies(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The repairs are due at a database's first ensure in this process and
// again after this process writes what they read: unit rows, unit names,
// item types, policies or an item's unit copy. Every such writer calls this
// after its write.
void markItemRepairsDue(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::catalog
