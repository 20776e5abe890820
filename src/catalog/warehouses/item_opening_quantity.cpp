/*
 * Recomputes an item's opening quantity as the rounded sum of its rows in one warehouse, and only
 * when that warehouse is the item's default. A first read before the lock turns away the other
 * cases; the check is then repeated, and the sum and update run, inside asRecordLocked and the
 * caller's transaction.
 */
#include "catalog/warehouses/item_opening_quantity.hpp"

#include "core/decimal.hpp"
#include "db/row_memo.hpp"
#include "masters/records.hpp"
#include "catalog/warehouses/on_hand.hpp"

namespace qorvan::stock {

void syncItemOpeningQuantityIfDefaultWarehouse(const core::Context& ctx, db::Tx& tx, int64_t itemID,
                                               int64_t warehouseID) {
  if (itemID <= 0 || warehouseID <= 0 || !org::fitsIntegerKey(itemID) || !org::fitsIntegerKey(warehouseID)) return;
  constexpr std::string_view kDefaultWarehouse =
      "SELECT \"itemDefaultWarehouseId\" FROM \"item\" WHERE \"itemId\" = ? "
      "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE";
  auto item = db::liveRowOf(ctx, tx, "item", "\"itemDefaultWarehouseId\"", itemID);
  // An item with no default warehouse stops here too, since an empty optional never equals an id.
  if (!item || item->opt_int64("itemDefaultWarehouseId") != warehouseID) return;
  asRecordLocked([&] {
    // Checked again under the lock: the default may have moved meanwhile.
    auto locked = tx.query_row(ctx, std::string(kDefaultWarehouse) + " WITH LOCK", {itemID});
    if (!locked || locked->opt_int64(0) != warehouseID) return;
    db::Rows rows = tx.query(ctx,
                             "SELECT \"itemWarehouseQuantity\" FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ? "
                             "AND \"itemWarehouseWarehouseId\" = ?",
                             {itemID, warehouseID});
    // Null quantities count as zero, and with no rows at all the item gets 0.
    core::Decimal sum;
    while (rows.next()) sum += rows.opt_decimal(0).value_or(core::Decimal());
    // Whole units, halves away from zero, in millionths.
    const int64_t micros = sum.micros();
    const int64_t half = core::Decimal::kScale / 2;
    // Integer division cuts toward zero, so half a unit is added to the magnitude and the sign put
    // back: 2,500,000 gives 3, -2,500,000 gives -3 and -2,400,000 gives -2.
    const int64_t whole =
        micros >= 0 ? (micros + half) / core::Decimal::kScale : -((-micros + half) / core::Decimal::kScale);
    tx.exec(ctx, "UPDATE \"item\" SET \"itemOpeningQuantity\" = ? WHERE \"itemId\" = ?", {whole, itemID});
  });
}

}  // namespace qorvan::stock
