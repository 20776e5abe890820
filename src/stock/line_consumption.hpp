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

// The stock of the posting transaction; movements only when hasMovement.
class ConsumptionStockStore : public StockStore {
 public:
  // With a batch, movements are added to it for the caller to write.
  ConsumptionStockStore(db::Tx& tx, bool hasMovement, MovementBatch* batch = nullptr)
      : tx_(tx), hasMovement_(hasMovement), batch_(batch) {}
  bool AcceptNegative(const core::Context& ctx, int64_t itemID) override;
  void Add(const core::Context& ctx, int64_t itemID, int64_t warehouseID, core::Decimal qty) override;
  // Below zero only for an item that accepts it, else "insufficientStock".
  void Deduct(const core::Context& ctx, int64_t itemID, int64_t warehouseID, core::Decimal qty,
              bool acceptNegative) override;
  void InsertMovement(const core::Context& ctx, int64_t itemID, int64_t warehouseID, core::Decimal qty,
                      MovementDirection dir, const MovementMeta& meta) override;
  void SyncOpeningIfDefault(const core::Context& ctx, int64_t itemID, int64_t warehouseID) override;

 private:
  db::Tx& tx_;
  bool hasMovement_;
  MovementBatch* batch_;
};

// Plans the line through the item's bill of materials and applies the plan
// in dir ("Out" or "In") with the movement meta. Failures are thrown: the
// planner's as their message codes (mapConsumptionErr), the database's as
// they are; the caller rolls its transaction back. With a batch the
// movements are added to it, and the caller writes it in the same
// transaction once its lines have moved.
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
