#include "catalog/warehouses/on_hand.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/error.hpp"

namespace qorvan::stock {
namespace {

constexpr std::string_view kRecordLocked = "recordLocked";
constexpr std::string_view kInsufficientStock = "insufficientStock";

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

struct OnHandRow {
  int64_t id = 0;
  core::Decimal quantity;  // NULL as 0
};

// Insert turns of pairs without a row, held by one transaction each.
class InsertTurns {
 public:
  // False when the turn was not had before the deadline.
  bool take(const std::string& key, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(mu_);
    while (held_.count(key)) {
      if (cv_.wait_until(lk, deadline) == std::cv_status::timeout && held_.count(key)) return false;
    }
    held_.insert(key);
    return true;
  }
  void give(const std::string& key) {
    {
      std::lock_guard lk(mu_);
      held_.erase(key);
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> held_;
};

InsertTurns& insertTurns() {
  static InsertTurns t;
  return t;
}

// As long as the transaction's own lock time-out, and never past the
// request's deadline; a NO WAIT transaction does not wait.
std::chrono::steady_clock::time_point turnDeadline(const core::Context& ctx, const db::Tx& tx) {
  auto d = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(0, tx.lock_timeout_seconds()));
  if (auto cd = ctx.deadline(); cd && *cd < d) d = *cd;
  return d;
}

std::optional<OnHandRow> readLocked(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID) {
  auto row = tx.query_row(ctx,
                          "SELECT FIRST 1 \"itemWarehouseId\", \"itemWarehouseQuantity\" FROM \"itemWarehouse\" "
                          "WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ? WITH LOCK",
                          {itemID, warehouseID});
  if (!row) return std::nullopt;
  return OnHandRow{row->get_int64(0), row->opt_decimal(1).value_or(core::Decimal())};
}

}  // namespace

void asRecordLocked(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const core::Error& e) {
    if (!e.is(kRecordLocked) && db::is_lock_conflict(e)) throw core::Error::coded(std::string(kRecordLocked));
    throw;
  }
}

bool readOrTakeInsertTurnTx(const core::Context& ctx, db::Tx& tx, std::string_view kind, std::string_view key,
                            const std::function<bool()>& read) {
  bool found = false;
  asRecordLocked([&] {
    found = read();
    if (found) return;
    auto row = tx.query_row(ctx, "SELECT RDB$GET_CONTEXT('SYSTEM', 'DB_NAME') FROM RDB$DATABASE");
    std::string name = row && !row->is_null(0) ? row->get_string(0) : std::string();
    const std::string turn = fmt::format("{}|{}|{}", core::text::to_lower(core::text::trim_space(name)), kind, key);
    if (!insertTurns().take(turn, turnDeadline(ctx, tx))) throw core::Error::coded(std::string(kRecordLocked));
    try {
      // Whoever held the turn may have inserted the row and committed.
      found = read();
      if (!found) {
        tx.on_end([turn] { insertTurns().give(turn); });
        return;
      }
    } catch (...) {
      insertTurns().give(turn);
      throw;
    }
    insertTurns().give(turn);
  });
  return found;
}

namespace {

// The pair's first row, locked. Nothing when the pair has none: the caller
// then holds the pair's insert turn until the transaction ends.
std::optional<OnHandRow> lockOnHandRowTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID) {
  std::optional<OnHandRow> found;
  readOrTakeInsertTurnTx(ctx, tx, "", fmt::format("{}|{}", itemID, warehouseID), [&] {
    found = readLocked(ctx, tx, itemID, warehouseID);
    return found.has_value();
  });
  return found;
}

// Stored quantity (NULL as 0) plus delta, computed by the database.
void addToOnHandRowTx(const core::Context& ctx, db::Tx& tx, int64_t rowID, core::Decimal delta) {
  asRecordLocked([&] {
    tx.exec(ctx,
            "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = COALESCE(\"itemWarehouseQuantity\", 0) + "
            "CAST(? AS DECIMAL(18,6)) WHERE \"itemWarehouseId\" = ?",
            {delta, rowID});
  });
}

// Stored quantity minus qty, only while that leaves it at 0 or above.
bool deductFromOnHandRowTx(const core::Context& ctx, db::Tx& tx, int64_t rowID, core::Decimal qty) {
  int64_t changed = 0;
  asRecordLocked([&] {
    changed = tx.exec(ctx,
                      "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = COALESCE(\"itemWarehouseQuantity\", 0) "
                      "- CAST(? AS DECIMAL(18,6)) WHERE \"itemWarehouseId\" = ? "
                      "AND COALESCE(\"itemWarehouseQuantity\", 0) >= CAST(? AS DECIMAL(18,6))",
                      {qty, rowID, qty});
  });
  return changed > 0;
}

// The pair's row changed by delta in one statement, which takes its lock;
// with atLeast, only while its stored quantity is at least that. Nothing
// when another posting changed the row while this one waited for it
// (Firebird 3 refuses the update then, where the locked read reads the new
// version).
std::optional<bool> changeOnHandOfPairTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID,
                                         core::Decimal delta, std::optional<core::Decimal> atLeast) {
  const std::string sql =
      "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = COALESCE(\"itemWarehouseQuantity\", 0) + "
      "CAST(? AS DECIMAL(18,6)) WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?" +
      std::string(atLeast ? " AND COALESCE(\"itemWarehouseQuantity\", 0) >= CAST(? AS DECIMAL(18,6))" : "") + " ROWS 1";
  try {
    return (atLeast ? tx.exec(ctx, sql, {delta, itemID, warehouseID, *atLeast})
                    : tx.exec(ctx, sql, {delta, itemID, warehouseID})) > 0;
  } catch (const core::Error& e) {
    if (db::is_update_conflict(e)) return std::nullopt;
    if (!e.is(kRecordLocked) && db::is_lock_conflict(e)) throw core::Error::coded(std::string(kRecordLocked));
    throw;
  }
}

// A new row of the pair with an empty place.
void insertOnHandRowTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID,
                       core::Decimal quantity) {
  asRecordLocked([&] {
    tx.exec(ctx,
            "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
            "\"itemWarehouseQuantity\", \"itemWarehousePlace\") VALUES (?, ?, CAST(? AS DECIMAL(18,6)), '')",
            {itemID, warehouseID, quantity});
  });
}

void changeOne(const core::Context& ctx, db::Tx& tx, const OnHandChange& c) {
  const bool refuse = c.withinStock && c.delta < core::Decimal();
  const core::Decimal qty = c.delta.abs();
  const std::optional<bool> changed = changeOnHandOfPairTx(ctx, tx, c.itemID, c.warehouseID, c.delta,
                                                           refuse ? std::optional<core::Decimal>(qty) : std::nullopt);
  if (changed == true) return;
  // No row or too little: a refused take-out has nothing to lock or insert.
  if (changed == false && refuse) fail(kInsufficientStock);
  auto row = lockOnHandRowTx(ctx, tx, c.itemID, c.warehouseID);
  if (row && refuse) {
    if (!deductFromOnHandRowTx(ctx, tx, row->id, qty)) fail(kInsufficientStock);
  } else if (row) {
    addToOnHandRowTx(ctx, tx, row->id, c.delta);
  } else if (refuse) {
    fail(kInsufficientStock);
  } else {
    insertOnHandRowTx(ctx, tx, c.itemID, c.warehouseID, c.delta);
  }
}

// The changes' indices by item id, then warehouse id, then position.
std::vector<size_t> onHandOrder(std::span<const OnHandChange> changes) {
  std::vector<size_t> order(changes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    const OnHandChange& a = changes[x];
    const OnHandChange& b = changes[y];
    return std::pair(a.itemID, a.warehouseID) < std::pair(b.itemID, b.warehouseID);
  });
  return order;
}

}  // namespace

core::Decimal readOnHandTx(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID) {
  auto row = tx.query_row(ctx,
                          "SELECT FIRST 1 \"itemWarehouseQuantity\" FROM \"itemWarehouse\" "
                          "WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
                          {itemID, warehouseID});
  return row ? row->opt_decimal(0).value_or(core::Decimal()) : core::Decimal();
}

void changeOnHandTx(const core::Context& ctx, db::Tx& tx, std::span<const OnHandChange> changes,
                    const std::function<void(size_t)>& afterEach) {
  for (size_t i : onHandOrder(changes)) {
    const OnHandChange& c = changes[i];
    if (c.delta.is_zero() || c.itemID <= 0 || c.warehouseID <= 0) continue;
    changeOne(ctx, tx, c);
    if (afterEach) afterEach(i);
  }
}

}  // namespace qorvan::stock
