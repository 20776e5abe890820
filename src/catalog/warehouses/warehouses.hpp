#pragma once
// The warehouse master: table "warehouse", a tree of stock locations with
// names, address, three ledger cards, a cost centre, a keeper and the
// reorder-alert switch; its write rules, list and writes; and the three
// reference validators that writers of other masters and documents call
// for a keeper, a ledger card and a cost centre.
//
// A write goes: WarehouseWriteRequest::fromJSON; on the handle
// ensureWarehouseSchema and the tables the body names; then, in one
// transaction, normalizeWarehouseWrite and the one INSERT or UPDATE.
//
// The validators read in the caller's transaction and do not create the
// tables they read: while a table does not exist (its owner has not
// ensured it) every id is refused with the validator's code. No id, or one
// of 0 or less, gives nothing without a query. Failures are thrown as coded
// core::Error, or the database's error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "handler/live_unique.hpp"
#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::stock {

inline constexpr std::string_view ErrInvalidKeeper = "invalidKeeper";
inline constexpr std::string_view ErrInvalidAccountCard = "invalidAccountCard";
inline constexpr std::string_view ErrInvalidCostCenter = "invalidCostCenter";

// Creates table "warehouse" when it is missing, adds warehouseBranchId to
// an older one, and indexes the parent column for the lists' child counts.
void ensureWarehouseSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The list's kept counts and sort indexes: where the list is read and at
// start, not in every step that makes the table (a kept count waits for
// older writers). DDL; the table must exist.
void ensureWarehouseListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// A live party ("account").
std::optional<int64_t> validateWarehouseKeeper(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
// A live ledger card ("accountCard").
std::optional<int64_t> validateWarehouseAccountCard(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
// A live cost centre ("costCenter").
std::optional<int64_t> validateWarehouseCostCenter(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// The body of create and update as sent.
struct WarehouseWriteRequest {
  std::string Code, Txt, Txt2, Type, Phone1, Phone2, Address, Latitude, Longitude, Notes, Date;
  std::optional<bool> IsActive, IsActiveReorderPoint;
  std::optional<int64_t> ImageID, ParentID, CountryID, AccountInventoryID, SoldID, DifferenceID, CostCenterID,
      KeeperAccountID, BranchID;
  bool BranchGiven = false;  // an update without the key keeps the stored branch

  // Nothing for a body that is not an object or has a key of the wrong type.
  static std::optional<WarehouseWriteRequest> fromJSON(const nlohmann::json& body);
};

// The values a write stores (a full replacement on update).
struct WarehouseWrite {
  WarehouseWriteRequest Texts;  // every text trimmed
  bool IsActive = true, IsActiveReorderPoint = true;
  std::optional<int64_t> ImageID, ParentID, CountryID, AccountInventoryID, SoldID, DifferenceID, CostCenterID,
      KeeperAccountID, BranchID;
  bool BranchGiven = false;
  std::optional<core::Time> Date;
};

// The parent to store: nothing for none (absent, 0 or less); "invalidParent"
// for the row itself, a parent that is not live, or (on update, within 64
// nodes up) one of the row's descendants. id 0 on create.
std::optional<int64_t> normalizeWarehouseParent(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> parentID,
                                                int64_t id);

// The checks in order, the first failing one thrown: "nameRequired",
// "nameExists" (409), "codeExists" (409), "invalidParent", "invalidCountry",
// "invalidAccountCard" (inventory, revenue, cost of sales),
// "invalidCostCenter", "invalidKeeper", "invalidBranch", "invalidDate". id 0
// on create. The
// tables of named references are ensured by the caller beforehand.
WarehouseWrite normalizeWarehouseWrite(const core::Context& ctx, db::Tx& tx, int64_t id,
                                       const WarehouseWriteRequest& req);

// Which of the tables the rows show names from exist; read on the handle
// (through the schema cache) before the transaction.
struct WarehouseJoins {
  bool Country = false, AccountCard = false, CostCenter = false, Account = false, Branch = false;
};
WarehouseJoins warehouseJoinsOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The live warehouse by id as replies show it; nothing when there is none.
std::optional<nlohmann::ordered_json> loadWarehouseRow(const core::Context& ctx, db::Tx& tx,
                                                       const WarehouseJoins& joins, int64_t id);

struct WarehouseListPage {
  nlohmann::ordered_json Items = nlohmann::ordered_json::array();
  int64_t TotalCount = 0;
  http::ListQuery Query;                    // as applied: sortBy "id", "txt", "code" or "parent"; all made page 1
  bool CountDue = false;                    // org::settleTreeListLater
  std::optional<std::string> SearchToKeep;  // org::settleTreeSearchLater
  bool SearchCountDue = false;
  bool SearchIndexDue = false;
};
// parentFilter: the query's parentId when present ("", "root", "0": the
// roots; an id: its children; else 400 "invalidParent"). branchFilter: the
// query's branchId, trimmed; when not empty a positive integer (else 400
// "invalidBranch") keeping the branch's warehouses, those without a branch
// and the branch's default one (read only when table "branch" exists).
WarehouseListPage listWarehouses(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                 const WarehouseJoins& joins, const http::ListQuery& query,
                                 const std::optional<std::string>& parentFilter, std::string_view branchFilter);

nlohmann::ordered_json createWarehouse(const core::Context& ctx, db::Tx& tx, const WarehouseJoins& joins,
                                       int64_t userID, const WarehouseWrite& w);
// "notFound" when no live warehouse has the id.
nlohmann::ordered_json updateWarehouse(const core::Context& ctx, db::Tx& tx, const WarehouseJoins& joins,
                                       int64_t userID, int64_t id, const WarehouseWrite& w);
// "hasChildren" (409) while a live child exists; "notFound".
void deleteWarehouse(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

const handler::LiveUnique& warehouseNameRule();

const handler::LiveUnique& warehouseCodeRule();

}  // namespace qorvan::stock
