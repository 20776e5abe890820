#pragma once
// What the item write and every child resource of an item share: the
// ":itemId" path rule, the item's primary unit row, and whether a unit row
// belongs to an item.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::catalog {

// Answered 400 with message "dataError" and this text as technical detail.
inline constexpr std::string_view ErrInvalidItemID = "invalid itemId";

// The item id of a child route: an integer above 0, else ErrInvalidItemID.
int64_t parseItemChildItemID(std::string_view raw);
int64_t parseItemChildItemID(const http::Ctx& c);

// The item's primary unit row: the one default for buying and selling, else
// the default for selling, else the default for buying, else the lowest id.
// Nothing when the item has no unit row.
std::optional<int64_t> loadDefaultItemUnitID(const core::Context& ctx, db::Tx& tx, int64_t itemID);
// Whether that unit row is the item's primary one; false without unit rows.
bool isPrimaryItemUnit(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t itemUnitID);
// Whether a unit row with that id belongs to the item (live or not).
bool itemUnitBelongsToItem(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t itemUnitID);

}  // namespace qorvan::catalog
