/*
 * Checks the item id of a route and answers questions about an item's unit rows straight from the
 * itemUnit table. The primary row is not stored: each call ranks the default flags anew, so a
 * caller that changes those flags must ask beforehand if it needs the old answer.
 */
#include "catalog/item_children.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "masters/records.hpp"
#include "catalog/codes.hpp"

namespace qorvan::catalog {

int64_t parseItemChildItemID(std::string_view raw) {
  const auto id = core::text::parse_int64(raw);
  // Unparsable text, 0 and -5 all end in the same coded error.
  if (!id || *id <= 0) throw core::Error::coded(codes::kInvalidItemIdText);
  return *id;
}

int64_t parseItemChildItemID(const http::Ctx& c) { return parseItemChildItemID(c.param("itemId")); }

std::optional<int64_t> loadDefaultItemUnitID(const core::Context& ctx, db::Tx& tx, int64_t itemID) {
  if (!org::fitsIntegerKey(itemID)) return std::nullopt;
  // Rows 4 (sale), 7 (both) and 9 (buy) rank 1, 0 and 2, so 7 wins. IS TRUE counts a null flag as
  // unset; the id settles equal ranks.
  auto row = tx.query_row(ctx,
                          "SELECT FIRST 1 \"itemUnitId\" FROM \"itemUnit\" WHERE \"itemUnitItemId\" = ? ORDER BY "
                          "CASE WHEN \"itemUnitIsDefaultBuy\" IS TRUE AND \"itemUnitIsDefaultSale\" IS TRUE THEN 0 "
                          "WHEN \"itemUnitIsDefaultSale\" IS TRUE THEN 1 "
                          "WHEN \"itemUnitIsDefaultBuy\" IS TRUE THEN 2 ELSE 3 END, \"itemUnitId\"",
                          {itemID});
  if (!row) return std::nullopt;
  return row->get_int64(0);
}

bool isPrimaryItemUnit(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t itemUnitID) {
  const auto primary = loadDefaultItemUnitID(ctx, tx, itemID);
  return primary && *primary == itemUnitID;
}

bool itemUnitBelongsToItem(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t itemUnitID) {
  if (!org::fitsIntegerKey(itemID) || !org::fitsIntegerKey(itemUnitID)) return false;
  // Matching both ids makes another item's row count as 0.
  auto row = tx.query_row(ctx, "SELECT COUNT(*) FROM \"itemUnit\" WHERE \"itemUnitId\" = ? AND \"itemUnitItemId\" = ?",
                          {itemUnitID, itemID});
  return row && row->get_int64(0) > 0;
}

}  // namespace qorvan::catalog
