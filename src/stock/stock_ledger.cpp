#include "stock/stock_ledger.hpp"

#include <array>

#include "core/dbtime.hpp"
#include "core/text.hpp"
#include "db/names.hpp"
#include "org/records.hpp"
#include "stock/inventory_movement.hpp"
#include "stock/on_hand.hpp"

namespace qorvan::stock {
namespace {

core::Decimal effectiveRate(core::Decimal rate) { return rate > core::Decimal() ? rate : core::Decimal::from_int(1); }

// The documents whose tables are named after their movement source type.
constexpr std::array<std::string_view, 8> kNumberedSources = {
    "stockTake",      "salesReturn",     "salesInvoice",    "stockTransfer",
    "purchaseReturn", "purchaseInvoice", "stockAdjustment", "stockIssueReceipt"};

}  // namespace

void applyStockQtyDeltaTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID,
                          core::Decimal delta, std::string_view sourceType, int64_t sourceID, int64_t userID,
                          std::string_view notes) {
  if (delta.is_zero() || itemID <= 0 || warehouseID <= 0) return;
  if (auto row = lockOnHandRowTx(ctx, tx, itemID, warehouseID)) {
    addToOnHandRowTx(ctx, tx, row->id, delta);
  } else {
    insertOnHandRowTx(ctx, tx, itemID, warehouseID, delta);
  }
  const bool out = delta < core::Decimal();
  insertInventoryMovementTx(ctx, tx, itemID, warehouseID, delta.abs(), out ? kMovementOut : kMovementIn, sourceType,
                            sourceID, core::trim222(notes), userID);
}

core::Decimal stockLineQtyBase(core::Decimal qty, core::Decimal rate, core::Decimal storedBase) {
  if (storedBase > core::Decimal()) return storedBase;
  return qty * effectiveRate(rate);
}

core::Decimal stockLineDeltaBase(core::Decimal delta, core::Decimal rate, core::Decimal storedBase) {
  if (!storedBase.is_zero()) return storedBase;
  return delta * effectiveRate(rate);
}

std::string resolveInventorySourceDocumentNo(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             std::string_view sourceType, int64_t sourceID) {
  if (sourceID <= 0 || !org::fitsIntegerKey(sourceID)) return {};
  const std::string_view type = core::text::trim_space(sourceType);
  bool known = false;
  for (std::string_view t : kNumberedSources) known = known || t == type;
  if (!known) return {};
  const std::string table(type);
  try {
    auto row = db->query_row(ctx,
                             "SELECT " + db::quote_ident(table + "DocumentNo") + " FROM " + db::quote_ident(table) +
                                 " WHERE " + db::quote_ident(table + "Id") + " = ?",
                             {sourceID});
    if (!row || row->is_null(0)) return {};
    return std::string(core::text::trim_space(row->get_string(0)));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qorvan::stock
