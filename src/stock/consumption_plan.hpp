#pragma once
// The consumption planner: which items leave or enter which warehouse, and
// in what base quantities, when one line of a sold or consumed item posts.
// The item's consumption policy decides whether the item itself moves, the
// components of its bill of materials (recursively), or both. Then the plan
// is checked against stock and committed line by line.
//
// No SQL here: items and bills come through ItemDataSource, stock through
// StockStore (line_consumption.hpp puts both on the posting transaction).
// Quantities are fixed point of six places; errors are thrown as coded
// errors named below.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "stock/shared/consumption_policy.hpp"

namespace qorvan::stock {

// The planner's error codes.
inline constexpr std::string_view kInvalidInventoryConsumptionPolicy = "invalidInventoryConsumptionPolicy";
inline constexpr std::string_view kInvalidQty = "invalidQty";
inline constexpr std::string_view kWarehouseRequired = "warehouseRequired";
inline constexpr std::string_view kItemRequired = "itemRequired";
inline constexpr std::string_view kBomCycleDetected = "bomCycleDetected";
inline constexpr std::string_view kInsufficientStock = "insufficientStock";
inline constexpr std::string_view kInvalidItem = "invalidItem";
inline constexpr std::string_view kConsumptionSourceRequired = "consumptionSourceRequired";

struct ItemSnapshot {
  int64_t ItemID = 0;
  std::string Policy;
};

struct BOMComponent {
  int64_t SubItemID = 0;
  core::Decimal QtyBasePerParent;  // component base quantity per parent base unit
};

class ItemDataSource {
 public:
  virtual ~ItemDataSource() = default;
  virtual std::vector<BOMComponent> LoadBOM(const core::Context& ctx, int64_t itemID) = 0;
  // The item with its effective policy.
  virtual ItemSnapshot LoadItem(const core::Context& ctx, int64_t itemID) = 0;
};

// "In" or "Out" (kMovementIn, kMovementOut of inventory_movement.hpp).
using MovementDirection = std::string_view;

struct MovementMeta {
  std::string SourceType;
  int64_t SourceID = 0;
  std::string Notes;
  int64_t UserID = 0;
};

class StockStore {
 public:
  virtual ~StockStore() = default;
  virtual bool AcceptNegative(const core::Context& ctx, int64_t itemID) = 0;
  virtual void Add(const core::Context& ctx, int64_t itemID, int64_t warehouseID, core::Decimal qty) = 0;
  virtual void Deduct(const core::Context& ctx, int64_t itemID, int64_t warehouseID, core::Decimal qty,
                      bool acceptNegative) = 0;
  virtual void InsertMovement(const core::Context& ctx, int64_t itemID, int64_t warehouseID, core::Decimal qty,
                              MovementDirection dir, const MovementMeta& meta) = 0;
  virtual void SyncOpeningIfDefault(const core::Context& ctx, int64_t itemID, int64_t warehouseID) = 0;
};

struct WarehouseDecision {
  int64_t WarehouseID = 0;
};

struct BuildInput {
  ItemSnapshot SoldItem;
  core::Decimal QtyBase;
  WarehouseDecision Warehouse;
  std::set<int64_t> RemovedSubIDs;  // component items taken out of this line, at every depth
  ItemDataSource* Source = nullptr;
};

struct PlanLine {
  int64_t ItemID = 0;
  int64_t WarehouseID = 0;
  core::Decimal QtyBase;
};

// One line per (item, warehouse), in item id then warehouse id order.
struct ConsumptionPlan {
  std::vector<PlanLine> Lines;
};

ConsumptionPlan BuildConsumptionPlan(const core::Context& ctx, const BuildInput& in);
// "Out" plans only: each line's item accepts negative stock or has at least
// the line's quantity on hand. An early answer; Deduct is the guard.
void ValidatePlan(const core::Context& ctx, StockStore* store, const ConsumptionPlan& plan, MovementDirection dir);
// Writes each line: Add or Deduct, its movement, the opening-quantity sync.
// A failure leaves earlier lines to the caller's rollback.
void CommitPlan(const core::Context& ctx, StockStore* store, const ConsumptionPlan& plan, MovementDirection dir,
                const MovementMeta& meta);
void ApplyPlan(const core::Context& ctx, StockStore* store, const ConsumptionPlan& plan, MovementDirection dir,
               const MovementMeta& meta);

// The snapshot's policy when it names one, else
// "invalidInventoryConsumptionPolicy".
std::string_view ResolvePolicy(const ItemSnapshot& snap);

// The ids above 0 of {"removedComponents":[{"id":n},...]}; empty for a text
// that is not such JSON.
std::set<int64_t> ParseRemovedSubIDs(std::string_view posMetaJSON);

// A quantity as typed: the double's shortest decimal form, rounded to six
// places half away from zero.
inline core::Decimal QtyFromFloat(double v) { return core::Decimal::from_double(v); }
inline double QtyToFloat(core::Decimal v) { return v.to_double(); }

}  // namespace qorvan::stock
