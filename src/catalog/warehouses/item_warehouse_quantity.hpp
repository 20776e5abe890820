#pragma once
// The on-hand quantity column of table "itemWarehouse" holds decimals
// before anything posts to it: databases made by older versions kept it as
// a whole number.
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::stock {

// Whether "itemWarehouseQuantity" of the user table "itemWarehouse" has no
// decimal places (an integer type, or a scale of 0); false when the column
// is not found. Database errors are thrown.
bool itemWarehouseQuantityNeedsDecimalUpgrade(const core::Context& ctx, db::Tx& tx);

// Creates "itemWarehouse" when it is missing, else alters a whole-number
// quantity to DECIMAL(18,6) (a failed alteration is logged and tried again
// next time). A quantity seen decimal is remembered for the handle, like the
// schema probes, so later calls send nothing.
void ensureItemWarehouseQuantityDecimal(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Inside a posting transaction, which runs no DDL: fails "stockSchemaMissing"
// when the table or its quantity column is missing or holds no decimals
// (ensureItemWarehouseQuantityDecimal before the transaction mends that).
void ensureItemWarehouseQuantityDecimalTx(const core::Context& ctx, db::Tx& tx);

// The code of a table or column a posting needs that is missing.
inline constexpr std::string_view kStockSchemaMissing = "stockSchemaMissing";

}  // namespace qorvan::stock
