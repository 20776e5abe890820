/*
 * Posts consumed document lines on the caller's transaction. LineConsumptions::add loads the item,
 * has the planner expand it and keeps the resulting lines; apply then changes the on-hand stock
 * for all of them and records the movements. ConsumptionItemSource feeds the planner from the same
 * transaction, so it sees what the posting has already written. Errors from add and apply pass
 * through mapConsumptionErr on the way out.
 */
#include "stock/line_consumption.hpp"

#include <array>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "db/row_memo.hpp"
#include "db/schema.hpp"
#include "masters/records.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_opening_quantity.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "catalog/warehouses/on_hand.hpp"

namespace qorvan::stock {
namespace {

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

// The live item row's columns, or nothing (an id no column holds included).
std::optional<db::Row> liveItem(const core::Context& ctx, db::Tx& tx, int64_t itemID, std::string_view columns) {
  // An id the key column cannot hold matches no row, so it is answered without a query.
  if (itemID <= 0 || !org::fitsIntegerKey(itemID)) return std::nullopt;
  return db::liveRowOf(ctx, tx, "item", columns, itemID);
}

// Besides the typed test, the message text is searched, so a missing table is also recognized when
// the error is known only by its wording.
bool missingTable(const core::Error& e) {
  const std::string lower = core::text::to_lower(e.text());
  return db::is_table_unknown(e) || lower.find("does not exist") != std::string::npos ||
         lower.find("table unknown") != std::string::npos || e.text().find("-204") != std::string::npos;
}

// The item's rule for an "Out" line; "invalidItem" without a live item.
bool acceptsNegative(const core::Context& ctx, db::Tx& tx, int64_t itemID) {
  auto row = liveItem(ctx, tx, itemID, "\"itemIsAcceptNegativeSelling\"");
  if (!row) fail(kInvalidItem);
  // A NULL flag counts as false, so stock may go negative only where the item says so.
  return row->opt_bool("itemIsAcceptNegativeSelling").value_or(false);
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
    // Only a missing table reads as an empty bill; other failures must go on, or a posting would
    // silently leave the components unmoved.
    if (missingTable(e)) return out;  // a database without bills of materials
    throw;
  }
  while (rows.next()) {
    const int64_t sub = rows.get_int64(0);
    if (sub <= 0) continue;
    // A NULL rate becomes zero, and the planner drops a component whose quantity is not above
    // zero.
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

void LineConsumptions::add(const core::Context& ctx, int64_t itemID, int64_t warehouseID, core::Decimal qtyBase,
                           std::string_view posMeta, MovementDirection dir, const MovementMeta& meta) {
  try {
    ConsumptionItemSource source(tx_);
    BuildInput in;
    in.SoldItem = source.LoadItem(ctx, itemID);
    in.QtyBase = qtyBase;
    in.Warehouse.WarehouseID = warehouseID;
    in.RemovedSubIDs = ParseRemovedSubIDs(posMeta);
    in.Source = &source;
    const ConsumptionPlan plan = BuildConsumptionPlan(ctx, in);
    // Checked after planning, so a bad item or quantity is reported ahead of a bad direction.
    if (dir != kMovementIn && dir != kMovementOut) fail(kInvalidQty);
    const bool out = dir == kMovementOut;
    // Stored once per add and shared by all its plan lines through an index, which stays valid
    // when the vector grows; a pointer would not.
    metas_.push_back(meta);
    for (const PlanLine& l : plan.Lines) {
      if (out && (l.ItemID <= 0 || l.WarehouseID <= 0)) fail(kItemRequired);
      if (l.QtyBase <= core::Decimal()) fail(kInvalidQty);
      // The item is asked about negative stock only for an "Out" line; for "In" the && stops
      // before the query.
      planned_.push_back({l, out, out && acceptsNegative(ctx, tx_, l.ItemID), metas_.size() - 1});
    }
  } catch (...) {
    std::rethrow_exception(mapConsumptionErr(std::current_exception()));
  }
}

void LineConsumptions::apply(const core::Context& ctx) {
  try {
    std::vector<OnHandChange> changes;
    changes.reserve(planned_.size());
    for (const Planned& p : planned_) {
      // The direction becomes the sign: 3 out is -3, 3 in is +3. The last value is true only for
      // an "Out" line whose item does not accept negative stock.
      changes.push_back(
          {p.line.ItemID, p.line.WarehouseID, p.out ? -p.line.QtyBase : p.line.QtyBase, p.out && !p.acceptNegative});
    }
    // The index handed back is used on planned_, so changes must keep exactly one entry per
    // planned line, in the same order.
    changeOnHandTx(ctx, tx_, changes, [&](size_t i) {
      syncItemOpeningQuantityIfDefaultWarehouse(ctx, tx_, planned_[i].line.ItemID, planned_[i].line.WarehouseID);
    });
    if (hasMovement_) {
      MovementBatch own;
      MovementBatch& into = batch_ ? *batch_ : own;
      for (const Planned& p : planned_) {
        const MovementMeta& m = metas_[p.meta];
        // The quantity stays positive here, unlike in the stock change, because the ledger keeps
        // the direction in its own column.
        into.add({p.line.ItemID, p.line.WarehouseID, p.line.QtyBase, std::string(p.out ? kMovementOut : kMovementIn),
                  m.SourceType, m.SourceID, m.Notes, m.UserID});
      }
      // With a caller's batch the rows are only queued, and they reach the ledger when the caller
      // writes it.
      if (!batch_) own.write(ctx, tx_);
    }
    // Reached only when nothing above threw. Clearing keeps a second apply from moving the same
    // stock again; both lists go together because the planned lines index into metas_.
    planned_.clear();
    metas_.clear();
  } catch (...) {
    std::rethrow_exception(mapConsumptionErr(std::current_exception()));
  }
}

void applyLineConsumption(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID,
                          core::Decimal qtyBase, std::string_view posMeta, MovementDirection dir,
                          const MovementMeta& meta, bool hasMovement, MovementBatch* batch) {
  LineConsumptions lines(tx, hasMovement, batch);
  lines.add(ctx, itemID, warehouseID, qtyBase, posMeta, dir, meta);
  lines.apply(ctx);
}

std::exception_ptr mapConsumptionErr(std::exception_ptr err) {
  if (!err) return nullptr;
  try {
    std::rethrow_exception(err);
  } catch (const core::Error& e) {
    struct Mapping {
      std::string_view from, to;
    };
    // Only the itemRequired pair changes its code; the others map to themselves. A line with item
    // id 0 and one with an unknown id thus both read invalidItem.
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
  // Codes outside the table, such as consumptionSourceRequired, and exceptions of other types come
  // back as the same pointer.
  return err;
}

void ensureItemInventoryConsumptionPolicyTx(const core::Context& ctx, db::Tx& tx) {
  const int64_t n =
      db::rememberedTxAnswer(ctx, tx, "ensureItemInventoryConsumptionPolicyTx", [&]() -> std::optional<int64_t> {
        // Names in the system tables are padded with blanks, hence the TRIM. Both spellings are
        // accepted because an unquoted name is stored in upper case.
        auto row = tx.query_row(ctx,
                                "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE TRIM(BOTH FROM RDB$RELATION_NAME) "
                                "IN ('item', 'ITEM') AND TRIM(BOTH FROM RDB$FIELD_NAME) IN (?, UPPER(?))",
                                {"itemInventoryConsumptionPolicy", "itemInventoryConsumptionPolicy"});
        return row ? row->get_int64(0) : 0;
      });
  // A count of 0 covers a missing table as well as a missing column, so both give the same code.
  if (n == 0) fail(kStockSchemaMissing);
}

}  // namespace qorvan::stock
