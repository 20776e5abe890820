#pragma once
// The posting of one consumed document line (sales invoices and returns,
// pharmacy orders and returns, reception service phases, surgical cases):
// the consumption planner decides which items move, and its item source and
// stock store work on the caller's posting transaction over "item",
// "itemMaterial", "itemWarehouse" and "inventoryMovement".
//
// Before the posting transaction: ensureItemWarehouseQuantityDecimal and the
// item schema; inside it, ensureItemWarehouseQuantityDecimalTx and
// ensureItemInventoryConsumptionPolicyTx probe and fail
// "stockSchemaMissing". Postings run in a transaction of
// db::TxOptions::with_lock_timeout, so that postings of one pair queue.
#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "stock/consumption_plan.hpp"
#include "stock/inventory_movement.hpp"

namespace qorvan::stock {

// The items and bills of materials as the posting transaction sees them.
class ConsumptionItemSource : public ItemDataSource {
 public:
  explicit ConsumptionItemSource(db::Tx& tx) : tx_(tx) {}
  // Components of the item in bill order; none without an "itemMaterial" table.
  std::vector<BOMComponent> LoadBOM(const core::Context& ctx, int64_t itemID) override;
  // The live item with its effective policy; "invalidItem" when there is none.
  ItemSnapshot LoadItem(const core::Context& ctx, int64_t itemID) override;

 private:
  db::Tx& tx_;
};

// The consumed lines of one posting, planned as they are added and moved
// together: every line's stock in one call of the on-hand writer
// (on_hand.hpp: the rows are taken by item, then warehouse, whatever the
// order of the lines and their bills), each pair's change followed by the
// item's opening quantity when the pair is its default warehouse; then the
// movements, in the order the lines were added, written at once or, with a
// batch, added to it for the caller to write. Movements only when
// hasMovement. Failures are thrown as applyLineConsumption's.
class LineConsumptions {
 public:
  LineConsumptions(db::Tx& tx, bool hasMovement, MovementBatch* batch = nullptr)
      : tx_(tx), hasMovement_(hasMovement), batch_(batch) {}
  // Plans the line through the item's bill of materials in dir ("Out" or
  // "In"); nothing moves yet.
  void add(const core::Context& ctx, int64_t itemID, int64_t warehouseID, core::Decimal qtyBase,
           std::string_view posMeta, MovementDirection dir, const MovementMeta& meta);
  // Moves what was added and empties the list.
  void apply(const core::Context& ctx);

 private:
  struct Planned {
    PlanLine line;
    bool out = false;
    bool acceptNegative = false;  // read for an "Out" line
    size_t meta = 0;              // index into metas_
  };
  db::Tx& tx_;
  bool hasMovement_;
  MovementBatch* batch_;
  std::vector<Planned> planned_;
  std::vector<MovementMeta> metas_;  // one per add, kept for the movements
};

// One line alone (LineConsumptions with that line).
void applyLineConsumption(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID,
                          core::Decimal qtyBase, std::string_view posMeta, MovementDirection dir,
                          const MovementMeta& meta, bool hasMovement, MovementBatch* batch = nullptr);

// The planner's error as the API's message code ("itemRequired" reads
// "invalidItem"); any other error unchanged; none for none.
std::exception_ptr mapConsumptionErr(std::exception_ptr err);

// Fails "stockSchemaMissing" when "item" has no "itemInventoryConsumptionPolicy"
// column (the item schema adds it before the transaction).
void ensureItemInventoryConsumptionPolicyTx(const core::Context& ctx, db::Tx& tx);

}  // namespace qorvan::stock
