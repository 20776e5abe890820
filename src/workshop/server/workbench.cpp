/*
 * Reads what is needed to sell an item on a workshop ticket, namely its texts, tax, price, flags
 * and one unit with its conversion rate, and turns a line quantity into base units with that rate.
 * An item or unit that cannot be resolved ends in the same coded error.
 */
#include "workshop/server/workbench.hpp"

#include "core/error.hpp"
#include "handler/request_input.hpp"
#include "sales/codes.hpp"

namespace qorvan::workshop {
namespace {

[[noreturn]] void invalidItem() { throw core::Error::coded(codes::kInvalidItem); }

}  // namespace

MaintenanceItemSaleSnapshot loadMaintenanceItemSaleSnapshot(const core::Context& ctx, const db::Querier& q,
                                                            int64_t itemID, int64_t itemUnitID) {
  // Ids outside the column's integer range are refused before they reach the query.
  if (itemID < 1 || !handler::fitsIntegerColumn(itemID)) invalidItem();
  auto r =
      q.query_row(ctx,
                  "SELECT COALESCE(i.\"itemCode\", ''), COALESCE(i.\"itemTxt\", ''), COALESCE(i.\"itemTaxId\", 0), "
                  "COALESCE(tx.\"taxPercent\", i.\"itemTaxPercent\", 0), COALESCE(i.\"itemUnitSalePrice1\", 0), "
                  "COALESCE(i.\"itemIsBlockSale\", FALSE), COALESCE(i.\"itemIsAcceptSale\", TRUE) FROM \"item\" i "
                  "LEFT JOIN \"tax\" tx ON tx.\"taxId\" = i.\"itemTaxId\" AND tx.\"taxIsDeleted\" IS DISTINCT FROM "
                  "TRUE WHERE i.\"itemId\" = ? AND i.\"itemIsDeleted\" IS DISTINCT FROM TRUE",
                  {itemID});
  // The tax percent comes from a live tax row, else from the item itself, else 0. The two sale
  // flags are only passed on; callers have to act on them.
  if (!r) invalidItem();
  MaintenanceItemSaleSnapshot s;
  s.itemID = itemID;
  s.code = r->get_string(0);
  s.txt = r->get_string(1);
  s.taxID = r->get_int64(2);
  s.taxPercent = r->get_double(3);
  s.salePrice = r->get_decimal(4);
  s.blockSale = r->get_bool(5);
  s.acceptSale = r->get_bool(6);
  static const std::string unitSQL =
      "SELECT FIRST 1 u.\"itemUnitId\", COALESCE(u.\"itemUnitConvertionRate\", 1), COALESCE(m.\"iUnitTxt\", ''), "
      "COALESCE(u.\"itemUnitSalePrice1\", 0) FROM \"itemUnit\" u LEFT JOIN \"iUnit\" m ON m.\"iUnitId\" = "
      "u.\"itemUnitUnitId\" WHERE u.\"itemUnitItemId\" = ? ";
  // A requested unit must belong to the item, and its price replaces the item's, even when it is
  // 0. Without a requested unit the default sale unit is taken, else the lowest id, and the item's
  // own price stays.
  if (itemUnitID > 0) {
    if (!handler::fitsIntegerColumn(itemUnitID)) invalidItem();
    auto u = q.query_row(ctx, unitSQL + "AND u.\"itemUnitId\" = ?", {itemID, itemUnitID});
    if (!u) invalidItem();
    s.unitID = u->get_int64(0);
    s.conversionRate = u->get_decimal(1);
    s.unitTxt = u->get_string(2);
    s.salePrice = u->get_decimal(3);
  } else {
    try {
      auto u =
          q.query_row(ctx,
                      unitSQL + "ORDER BY CASE WHEN u.\"itemUnitIsDefaultSale\" THEN 0 ELSE 1 END, u.\"itemUnitId\"",
                      {itemID});
      if (u) {
        s.unitID = u->get_int64(0);
        s.conversionRate = u->get_decimal(1);
        s.unitTxt = u->get_string(2);
      }
    } catch (const core::Error&) {
      // An unread default unit leaves the unit unresolved: "invalidItem" below.
    }
  }
  if (s.unitID < 1) invalidItem();
  // A rate of 0 or less would wipe out or reverse quantities, so it counts as 1.
  if (s.conversionRate.micros() <= 0) s.conversionRate = core::Decimal::from_int(1);
  return s;
}

// Three boxes at a rate of 12 give 36. A missing item or a quantity of 0 or less gives zero
// without a query, while an unknown item still throws.
core::Decimal maintenanceMaterialRequestLineQtyBase(const core::Context& ctx, const db::Querier& q, int64_t itemID,
                                                    int64_t itemUnitID, core::Decimal qty) {
  if (itemID < 1 || qty.micros() <= 0) return {};
  return qty * loadMaintenanceItemSaleSnapshot(ctx, q, itemID, itemUnitID).conversionRate;
}

}  // namespace qorvan::workshop
