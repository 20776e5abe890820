#pragma once
// Cost centres: one tree of named nodes that cards, parties, items and
// documents point to. The table is created on first use; nodes are never
// removed, only marked deleted.
//
// The cores below take the caller's transaction; ensureCostCenterSchema runs
// on the handle before it. Failures are thrown as coded errors of
// ledger/errors.hpp, its refusals, or the database's error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/text_search.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/live_unique.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::ledger {

// Creates the table when it is missing; an existing table is left alone.
void ensureCostCenterSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The body of create and update as sent; texts untrimmed.
struct CostCenterWriteRequest {
  std::string Txt;
  std::optional<int64_t> ParentID;
  std::optional<bool> IsActive;
  std::string Type;
  std::string Description;

  // A JSON object whose known keys have their types; else nothing.
  static std::optional<CostCenterWriteRequest> fromJSON(const nlohmann::json& body);
};

// The parent to store for node ownID (0 on create): nothing for no parent or
// one of 0 or less; the id when it is another live node and, on update, not
// the node itself nor one of the 64 nodes above the candidate. Throws
// "invalidParent".
std::optional<int64_t> normalizeCostCenterParent(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> parentID,
                                                 int64_t ownID);
// Whether a live node other than excludeID (0: none) has the name, ignoring
// letter case.
bool costCenterNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID);
// The reply row of node id (deleted or not), or, for an id below 1, of the
// newest live node named exactly name. Throws ErrNoRows when there is none.
nlohmann::ordered_json loadCostCenterRow(const core::Context& ctx, db::Tx& tx, int64_t id, std::string_view name);

// One page of nodes and the list query as applied (sortBy echoed "txt",
// "type", "parent" or "id").
struct CostCenterListPage {
  nlohmann::ordered_json Items = nlohmann::ordered_json::array();
  int64_t TotalCount = 0;
  http::ListQuery Query;
  bool CountDue = false;  // settleKeptCountLater of costCenterKeptCount
  // settleKeptSearchCountLater of costCenterSearchKeptCount.
  bool SearchCountDue = false;
  std::optional<std::string> SearchToKeep;
};
// The text index over the names, and the kept counts of the searches most
// centres match (the log's triggers made by ensureCostCenterSearch, before
// writers: at the start, or a list's first request).
const db::TextSearchIndex& costCenterSearchIndex();
const handler::KeptSearchCount& costCenterSearchKeptCount();
void ensureCostCenterSearch(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureCostCenterSearchTouches(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The live cost centres, kept per parent (made by ensureCostCenterSchema).
const handler::KeptCount& costCenterKeptCount();
// Run it in a snapshot, for the kept count.
// parentParam is the query's parentId when the key is present: "", "root"
// in any case or "0" lists the roots, an integer of 1 or more that node's
// children, anything else throws "invalidParent". Throws "allTooLarge".
// bySearchIndex: costCenterSearchIndex is filled (the same rows).
CostCenterListPage listCostCenters(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                   const std::optional<std::string>& parentParam, bool bySearchIndex = false);

// Each answers the stored row. Create and update throw "nameRequired",
// "invalidParent", "nameExists"; update and delete "invalid id" and
// "notFound"; delete "hasChildren". userID is stored when above 0.
nlohmann::ordered_json insertCostCenter(const core::Context& ctx, db::Tx& tx, const CostCenterWriteRequest& req,
                                        int64_t userID);
nlohmann::ordered_json updateCostCenter(const core::Context& ctx, db::Tx& tx, int64_t id,
                                        const CostCenterWriteRequest& req, int64_t userID);
void deleteCostCenter(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);

const handler::LiveUnique& costCenterNameRule();

}  // namespace qorvan::ledger
