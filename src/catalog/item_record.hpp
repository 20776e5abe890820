#pragma once
// The item record: the reply form of an item in every item route and list,
// read from "item" with the names of its live masters.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::catalog {

inline constexpr std::string_view ErrInvalidDrugLookup = "invalidDrugLookup";

// Its keys, in order; "warehouseQuantity" is added only by a list asked for
// one warehouse.
using ItemRecord = nlohmann::ordered_json;

// The select list and joins of the record's 76 values over "item" i, for
// "SELECT " + itemRowProjection() + " WHERE ...". Every master is joined
// among its live rows, so a missing or deleted one keeps its id and shows
// an empty name.
const std::string& itemRowProjection();
// The same over another FROM clause that names the item "i".
std::string itemRowProjectionFrom(std::string_view from);

// A row of that projection (a single row or the current row of a result).
ItemRecord scanItemRow(const db::Row& row);

// "#RRGGBB" of the low 24 bits of a department colour; "" for none or 0.
std::string departmentColorText(std::optional<int64_t> value);

// The live item with the id (1 or more), or else the newest live item whose
// name is exactly name; nothing when none matches.
std::optional<ItemRecord> loadItemRow(const core::Context& ctx, db::Tx& tx, int64_t id, std::string_view name = {});
bool itemRowExists(const core::Context& ctx, db::Tx& tx, int64_t id);

// A drug lookup of an item (slug of a text master): nothing for no id or one
// not above 0; the id when a live row of the master has it; otherwise
// "invalidDrugLookup", also for a slug that is not registered or a table not
// made yet (ensureItemSchema makes the three drug masters).
std::optional<int64_t> validateDrugTxtMasterRef(const core::Context& ctx, db::Tx& tx, std::string_view slug,
                                                std::optional<int64_t> id);

}  // namespace qorvan::catalog
