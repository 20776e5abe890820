#include "stock/line_consumption.hpp"

#include <array>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "db/row_memo.hpp"
#include "db/schema.hpp"
#include "org/shared/records.hpp"
#include "stock/inventory_movement.hpp"
#include "stock/shared/item_opening_quantity.hpp"
#include "stock/shared/item_warehouse_quantity.hpp"
#include "stock/shared/on_hand.hpp"

namespace qorvan::stock {
namespace {

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

// The live item row's columns, or nothing (an id no column holds included).
std::optional<db::Row> liveItem(const core::Context& ctx, db::Tx& tx, int64_t itemID, std::string_view columns) {
  if (itemID <= 0 || !org::fitsIntegerKey(itemID)) return std::nullopt;
  return db::liveRowOf(ctx, tx, "item", columns, itemID);
}

bool missingTable(const core::Error& e) {
  const std::string lower = core::text::to_lower(e.text());
  return db::is_table_unknown(e) || lower.find("does not exist") != std::string::npos ||
         lower.find("table unknown") != std::string::npos || e.text().find("-204") != std::string::npos;
}

}  // namespace

std::vector<BOMComponent> ConsumptionItemSource::LoadBOM(const core::Context& ctx, int64_t itemID) {
  std::vector<BOMComponent> out;
  if (!org::fitsIntegerKey(itemID)) return out;
  db::Rows rows;
  try {
    rows = tx_.query(ctx,
                     "SELECT \"itemMaterialSubItemId\", \"itemMaterialQuantityConvertionRate\" FROM \"itemMaterial\" "
                     "WHERE \"itemMaterialItemId\" = ? AND \"itemMaterialSubItemId\" IS NOT NULL "
                     "ORDER BY \"itemMaterialId\"",
                     {itemID});
  } catch (const core::Error& e) {
    if (missingTable(e)) return out;  // a database without bills of materials
    throw;
  }
  while (rows.next()) {
    const int64_t sub = rows.get_int64(0);
    if (sub <= 0) continue;
    out.push_back({sub, rows.opt_decimal(1).value_or(core::Decimal())});
  }
  return out;
}

ItemSnapshot ConsumptionItemSource::LoadItem(const core::Context& ctx, int64_t itemID) {
  auto row = liveItem(ctx, tx_, itemID, "\"itemInventoryConsumptionPolicy\", \"itemType\"");
  if (!row) fail(kInvalidItem);
  const std::string stored = row->opt_string("itemInventoryConsumptionPolicy").value_or("");
  const std::string type = row->opt_string("itemType").value_or("");
  return {itemID, std::string(EffectivePolicy(stored, type))};
}

bool ConsumptionStockStore::AcceptNegative(const core::Context& ctx, int64_t itemID) {
  auto row = liveItem(ctx, tx_, itemID, "\"itemIsAcceptNegativeSelling\"");
  if (!row) fail(kInvalidItem);
  return row->opt_bool("itemIsAcceptNegativeSelling").value_or(false);
}

// The pair's row changes in one statement; the locked read (and the insert
// turn) only when it has none or another posting changed it meanwhile.
void ConsumptionStockStore::Add(const core::Context& ctx, int64_t itemID, int64_t warehouseID, core::Decimal qty) {
  if (changeOnHandOfPairTx(ctx, tx_, itemID, warehouseID, qty) == true) return;
  if (auto row = lockOnHandRowTx(ctx, tx_, itemID, warehouseID)) {
    addToOnHandRowTx(ctx, tx_, row->id, qty);
  } else {
    insertOnHandRowTx(ctx, tx_, itemID, warehouseID, qty);
  }
}

void ConsumptionStockStore::Deduct(const core::Context& ctx, int64_t itemID, int64_t warehouseID, core::Decimal qty,
                                   bool acceptNegative) {
  const std::optional<bool> changed = changeOnHandOfPairTx(
      ctx, tx_, itemID, warehouseID, -qty, acceptNegative ? std::nullopt : std::optional<core::Decimal>(qty));
  if (changed == true) return;
  // No row or too little: an item that refuses negative stock has nothing
  // to lock or insert.
  if (changed == false && !acceptNegative) fail(kInsufficientStock);
  auto row = lockOnHandRowTx(ctx, tx_, itemID, warehouseID);
  if (row && acceptNegative) {
    addToOnHandRowTx(ctx, tx_, row->id, -qty);
  } else if (row) {
    if (!deductFromOnHandRowTx(ctx, tx_, row->id, qty)) fail(kInsufficientStock);
  } else if (acceptNegative) {
    insertOnHandRowTx(ctx, tx_, itemID, warehouseID, -qty);
  } else {
    fail(kInsufficientStock);
  }
}

void ConsumptionStockStore::InsertMovement(const core::Context& ctx, int64_t itemID, int64_t warehouseID,
                                           core::Decimal qty, MovementDirection dir, const MovementMeta& meta) {
  if (!hasMovement_) return;
  if (batch_) {
    batch_->add({itemID, warehouseID, qty, std::string(dir), meta.SourceType, meta.SourceID, meta.Notes, meta.UserID});
    return;
  }
  insertInventoryMovementTx(ctx, tx_, itemID, warehouseID, qty, dir, meta.SourceType, meta.SourceID, meta.Notes,
                            meta.UserID);
}

void ConsumptionStockStore::SyncOpeningIfDefault(const core::Context& ctx, int64_t itemID, int64_t warehouseID) {
  syncItemOpeningQuantityIfDefaultWarehouse(ctx, tx_, itemID, warehouseID);
}

void applyLineConsumption(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID,
                          core::Decimal qtyBase, std::string_view posMeta, MovementDirection dir,
                          const MovementMeta& meta, bool hasMovement, MovementBatch* batch) {
  try {
    ConsumptionItemSource source(tx);
    BuildInput in;
    in.SoldItem = source.LoadItem(ctx, itemID);
    in.QtyBase = qtyBase;
    in.Warehouse.WarehouseID = warehouseID;
    in.RemovedSubIDs = ParseRemovedSubIDs(posMeta);
    in.Source = &source;
    const ConsumptionPlan plan = BuildConsumptionPlan(ctx, in);
    ConsumptionStockStore store(tx, hasMovement, batch);
    ApplyPlan(ctx, &store, plan, dir, meta);
  } catch (...) {
    std::rethrow_exception(mapConsumptionErr(std::current_exception()));
  }
}

std::exception_ptr mapConsumptionErr(std::exception_ptr err) {
  if (!err) return nullptr;
  try {
    std::rethrow_exception(err);
  } catch (const core::Error& e) {
    struct Mapping {
      std::string_view from, to;
    };
    static constexpr std::array<Mapping, 7> kMapped = {{
        {kInsufficientStock, kInsufficientStock},
        {kInvalidQty, kInvalidQty},
        {kWarehouseRequired, kWarehouseRequired},
        {kItemRequired, kInvalidItem},
        {kInvalidItem, kInvalidItem},
        {kBomCycleDetected, kBomCycleDetected},
        {kInvalidInventoryConsumptionPolicy, kInvalidInventoryConsumptionPolicy},
    }};
    for (const auto& m : kMapped) {
      if (e.is(m.from)) return std::make_exception_ptr(core::Error::coded(std::string(m.to)));
    }
  } catch (...) {
  }
  return err;
}

void ensureItemInventoryConsumptionPolicyTx(const core::Context& ctx, db::Tx& tx) {
  const int64_t n =
      db::rememberedTxAnswer(ctx, tx, "ensureItemInventoryConsumptionPolicyTx", [&]() -> std::optional<int64_t> {
        auto row = tx.query_row(ctx,
                                "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE TRIM(BOTH FROM RDB$RELATION_NAME) "
                                "IN ('item', 'ITEM') AND TRIM(BOTH FROM RDB$FIELD_NAME) IN (?, UPPER(?))",
                                {"itemInventoryConsumptionPolicy", "itemInventoryConsumptionPolicy"});
        return row ? row->get_int64(0) : 0;
      });
  if (n == 0) fail(kStockSchemaMissing);
}

}  // namespace qorvan::stock
