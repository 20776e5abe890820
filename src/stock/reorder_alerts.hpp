#pragma once
// Reorder alerts: the (item, warehouse) pairs whose on-hand quantity has
// fallen to or below the item's demand value, in live warehouses that take
// part in reorder alerts. Nothing is stored: every read computes them from
// "item", "itemWarehouse" and "warehouse", which the caller has ensured.
#include <nlohmann/json.hpp>

#include <cstdint>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::stock {

struct ReorderAlertPage {
  nlohmann::ordered_json Items = nlohmann::ordered_json::array();
  int64_t TotalCount = 0;
  // As applied: sortBy "code", "demand", "onHand", "warehouse" or "itemTxt";
  // all made page 1 of the count.
  http::ListQuery Query;
};

// The index the reads are driven by, once per database; after the item
// schema. DDL, before any transaction.
void ensureReorderAlertIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The count, then one page of rows (item, then warehouse, breaking ties); a
// search is looked for in the item's name, code and barcode and the
// warehouse's name. "allTooLarge" (400) for all over 10000 alerts.
ReorderAlertPage listReorderAlerts(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query);
// Every alert, without a search.
int64_t countReorderAlerts(const core::Context& ctx, db::Tx& tx);

}  // namespace qorvan::stock
