/*
 * Answers the warehouse and reorder alert requests. Each handler builds a Work from the request,
 * ensures the tables it needs, runs the library call in a transaction and writes the JSON reply.
 * Create and update share warehouseWrite, told apart by an id of 0. The table work comes before
 * the transaction, so a new query on another table needs its ensure added ahead of it.
 */
#include "stock/handlers.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/apierr.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "handler/work.hpp"
#include "masters/tree_page.hpp"
#include "http/lists/list_query.hpp"
#include "org/countries.hpp"
#include "stock/reorder_alerts.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "catalog/warehouses/warehouses.hpp"

namespace qorvan::stock {
namespace {

using handler::Work;
using ojson = nlohmann::ordered_json;

// An absent id, 0 and a negative number all count as not named, so no table is ensured for them.
bool named(const std::optional<int64_t>& id) { return id && *id > 0; }

// The tables a write names are made before its transaction; the checks
// refuse an id while its table is missing.
void ensureWriteTables(const Work& w, int64_t id, const WarehouseWriteRequest& req) {
  w.ensure(ensureWarehouseSchema);
  if (named(req.CountryID)) w.ensure(org::ensureCountrySchema);
  // A new warehouse looks up the chart's cards it takes by default.
  if (id == 0 || named(req.AccountInventoryID) || named(req.SoldID) || named(req.DifferenceID)) {
    w.ensureReferences({"accountCard"});
  }
  if (named(req.CostCenterID)) w.ensureReferences({"costCenter"});
  if (named(req.KeeperAccountID)) w.ensureReferences({"account"});
}

// A database failure met while checking a write is the write's refusal
// (400) rather than a server error.
WarehouseWrite validated(const Work& w, db::Tx& tx, int64_t id, const WarehouseWriteRequest& req) {
  try {
    return normalizeWarehouseWrite(w.ctx(), tx, id, req);
  } catch (const core::Error& e) {
    // An error that carries a code or a status is already a deliberate answer and passes
    // unchanged; only a bare one is turned into the 400 below.
    if (!e.code().empty() || e.status()) throw;
    throw core::Error::refusal(400, core::apierr::ClientMessage(&e));
  }
}

void itemReply(http::Ctx& c, const ojson& item) {
  // The replace handler puts a substitute character where a stored text is not valid UTF-8; the
  // default one would throw after the write has been done.
  c.json_text(200, ojson{{"status", "ok"}, {"item", item}}.dump(-1, ' ', false, ojson::error_handler_t::replace));
}

// Create (id 0) or update.
void warehouseWrite(http::Ctx& c, int64_t id, const WarehouseWriteRequest& req) {
  Work w(c);
  ensureWriteTables(w, id, req);
  // Taken after the ensures, so that the tables they made are already there when it runs.
  const WarehouseJoins joins = warehouseJoinsOf(w.ctx(), w.db());
  itemReply(c, w.write([&](db::Tx& tx) {
    // Checked inside the transaction that writes, so the write uses values normalized in that same
    // transaction.
    const WarehouseWrite norm = validated(w, tx, id, req);
    return id == 0 ? createWarehouse(w.ctx(), tx, joins, w.user().ID, norm)
                   : updateWarehouse(w.ctx(), tx, joins, w.user().ID, id, norm);
  }));
}

// The item master and the on-hand quantities the alerts read, with the
// warehouses; the item tables are their owner's.
void ensureReorderAlertSchemas(const Work& w) {
  w.ensureReferences({"item"});
  w.ensure(ensureWarehouseSchema);
  w.ensure(ensureItemWarehouseQuantityDecimal);
  w.ensure(ensureReorderAlertIndex);
}

}  // namespace

void ListWarehouses(http::Ctx& c) {
  Work w(c);
  w.ensure(ensureWarehouseSchema);
  w.ensure(ensureWarehouseListIndexes);
  // Country names are optional for the list, so a failure here is logged and the listing goes on.
  // The two ensures above have no such catch, and their errors end the request.
  try {
    w.ensure(org::ensureCountrySchema);
  } catch (const core::Error& e) {
    core::log_warn("warehouses listed without country names, the country ensure failed: {}", e.text());
  }
  const WarehouseJoins joins = warehouseJoinsOf(w.ctx(), w.db());
  const http::ListQuery q = http::parseListQuery(c);
  // Kept optional so that the listing can tell an absent parentId from an empty one; an absent
  // branchId simply reads as empty.
  const std::optional<std::string> parent = c.req().query_param("parentId");
  const std::string branch = c.req().query_param("branchId").value_or("");
  // In one snapshot, for the kept count.
  WarehouseListPage page = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    return listWarehouses(w.ctx(), w.db(), tx, joins, q, parent, branch);
  });
  // The listing ran in a read-only transaction, so the upkeep it reports as due is passed to the
  // background worker after that transaction, not done within it.
  if (page.CountDue) org::settleTreeListLater(w.ctx(), w.app().background, w.db(), "warehouse");
  org::settleTreeSearchLater(w.ctx(), w.app().background, w.db(), "warehouse", page.SearchToKeep, page.SearchCountDue,
                             page.SearchIndexDue);
  http::ListReplyText text(page.Items.size());
  for (const auto& row : page.Items) text.add(row);
  // Page, size and query come from the page the listing returned, not from q as parsed.
  c.json_text(200, text.finishWithoutSearch(page.Query.Page, page.Query.PageSize, page.TotalCount, page.Query));
}

void CreateWarehouse(http::Ctx& c) { warehouseWrite(c, 0, handler::body<WarehouseWriteRequest>(c)); }

void UpdateWarehouse(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  // The path id and the body are both read before warehouseWrite ensures a table or opens a
  // transaction.
  warehouseWrite(c, id, handler::body<WarehouseWriteRequest>(c));
}

void DeleteWarehouse(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureWarehouseSchema);
  w.write([&](db::Tx& tx) { deleteWarehouse(w.ctx(), tx, w.user().ID, id); });
  c.json(200, {{"status", "ok"}});
}

void ListReorderAlerts(http::Ctx& c) {
  Work w(c);
  ensureReorderAlertSchemas(w);
  const http::ListQuery q = http::parseListQuery(c);
  ReorderAlertPage page = w.read([&](db::Tx& tx) { return listReorderAlerts(w.ctx(), tx, q); });
  http::ListReplyText text(page.Items.size());
  for (const auto& row : page.Items) text.add(row);
  c.json_text(200, text.finish(page.Query.Page, page.Query.PageSize, page.TotalCount, page.Query));
}

void CountReorderAlerts(http::Ctx& c) {
  Work w(c);
  ensureReorderAlertSchemas(w);
  // No list query is parsed here, so search or paging parameters on the request do not alter the
  // count.
  const int64_t n = w.read([&](db::Tx& tx) { return countReorderAlerts(w.ctx(), tx); });
  c.json(200, {{"status", "ok"}, {"totalCount", n}});
}

}  // namespace qorvan::stock
