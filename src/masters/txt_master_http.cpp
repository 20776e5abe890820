/*
 * Turns the entries of two registries, text masters and typed trees, into HTTP routes whose
 * handlers are each bound to one table. A write checks its path id, body and name first, then
 * opens a Work, ensures the table on the database handle, and only then runs the row functions in
 * a transaction. Lists read in a read-only snapshot and leave due count upkeep to background tasks
 * once it has ended. Refusals are thrown, so a success reply is built only after the transaction
 * call has returned.
 */
#include "masters/txt_master_http.hpp"

#include <nlohmann/json.hpp>

#include "handler/work.hpp"
#include "masters/records.hpp"

namespace qorvan::org {
namespace {

using handler::Work;

nlohmann::json okItem(const TxtMasterItem& item) { return {{"status", "ok"}, {"item", item}}; }

// The order matters: the name rule is a unique index on the table that the first call creates.
void ensureMaster(const Work& w, const TxtMaster& m) {
  w.ensure([&m](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    ensureTxtMasterSchema(ctx, db, m);
    ensureTxtMasterNameRule(ctx, db, m);
  });
}

}  // namespace

// The match is exact, and a slug not named here gets the unrestricted generic routes as soon as it
// is in the registry.
bool txtMasterHasAccessRules(std::string_view slug) { return slug == "user-roles" || slug == "user-permissions"; }

std::vector<handler::Route> txtMasterRoutes() {
  std::vector<handler::Route> out;
  for (const auto& [slug, master] : txtMasters()) {
    if (txtMasterHasAccessRules(slug)) continue;
    // The handlers keep this pointer long after the loop. It stays valid because the registry is
    // built once and not changed afterwards.
    const TxtMaster* m = &master;
    const std::string path = "/" + slug;
    out.push_back({handler::Layer::Protected, "GET", path, [m](http::Ctx& c) { listTxtMaster(c, *m); }});
    // The name rule is declared on POST alone; a rename by PUT still meets the same unique index,
    // which ensureMaster makes.
    out.push_back(
        handler::withUnique({handler::Layer::Protected, "POST", path, [m](http::Ctx& c) { createTxtMaster(c, *m); }},
                            {txtMasterNameRule(*m)}));
    out.push_back({handler::Layer::Protected, "PUT", path + "/:id", [m](http::Ctx& c) { updateTxtMaster(c, *m); }});
    out.push_back({handler::Layer::Protected, "DELETE", path + "/:id", [m](http::Ctx& c) { deleteTxtMaster(c, *m); }});
  }
  return out;
}

void listTxtMaster(http::Ctx& c, const TxtMaster& m) {
  Work w(c);
  ensureMaster(w, m);
  // The list's counts and indexes, only where a list is read: many other
  // schema steps make the masters, and a kept count waits for older writers.
  w.ensure([&m](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    ensureTxtMasterListIndexes(ctx, db, m);
  });
  const http::ListQuery q = http::parseListQuery(c);
  const TxtMasterListFilter filter{.Type = optionalTxtMasterType(c.req(), m)};
  // Goes through write to pass the transaction options, though nothing is stored. Total and page
  // come from one snapshot, so they agree even while other requests add rows.
  const TxtMasterListPage page = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    return listTxtMasterRows(w.ctx(), w.db(), tx, m, q, filter);
  });
  settleTxtMasterListLater(w.ctx(), w.app().background, w.db(), m, page);
  // Answers with page.Query, not q, because the list may have changed what was asked: a request
  // for all rows comes back as page 1.
  http::listJSON(c, nlohmann::json(page.Items), page.TotalCount, page.Query);
}

void createTxtMaster(http::Ctx& c, const TxtMaster& m) {
  const auto req = handler::body<TxtMasterWriteRequest>(c);
  // Refuses a bad name before any database work: 223 characters give "nameTooLong".
  const std::string name = txtMasterName(req.Txt);
  Work w(c);
  ensureMaster(w, m);
  // Drops a type sent for a master that has no type column, so no statement refers to one.
  const std::optional<int64_t> type = m.HasType ? req.Type : std::nullopt;
  const int64_t id = w.write([&](db::Tx& tx) {
    // Excluding id 0 leaves no row out. Two simultaneous requests can both pass this check; the
    // unique index then stops the second, and insertTxtMasterRow answers "nameExists" as well.
    if (txtMasterNameExists(w.ctx(), tx, m, 0, name, type)) fail(ErrNameExists);
    return insertTxtMasterRow(w.ctx(), tx, m, name, type, w.user().ID);
  });
  c.json(201, okItem({id, name}));
}

void updateTxtMaster(http::Ctx& c, const TxtMaster& m) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<TxtMasterWriteRequest>(c);
  const std::string name = txtMasterName(req.Txt);
  Work w(c);
  ensureMaster(w, m);
  // Only sets where the name is looked for; updateTxtMasterRow leaves the stored type as it is.
  const std::optional<int64_t> type = m.HasType ? req.Type : std::nullopt;
  w.write([&](db::Tx& tx) {
    // Leaves the row itself out, so changing row 7 from "Paint" to "paint" is no clash with its
    // own name.
    if (txtMasterNameExists(w.ctx(), tx, m, id, name, type)) fail(ErrNameExists);
    updateTxtMasterRow(w.ctx(), tx, m, id, name, w.user().ID);
  });
  c.json(200, okItem({id, name}));
}

void deleteTxtMaster(http::Ctx& c, const TxtMaster& m) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  ensureMaster(w, m);
  w.write([&](db::Tx& tx) { deleteTxtMasterRow(w.ctx(), tx, m, id, w.user().ID); });
  c.json(200, {{"status", "ok"}});
}

// ---- typed trees --------------------------------------------------------

namespace {

void ensureTree(const Work& w, const TypedTreeConfig& cfg) {
  w.ensure([&cfg](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    ensureTypedTreeSchema(ctx, db, cfg);
  });
}

nlohmann::json okRow(const TypedTreeRow& row) { return {{"status", "ok"}, {"item", row}}; }

void listTypedTree(http::Ctx& c, const TypedTreeConfig& cfg) {
  Work w(c);
  ensureTree(w, cfg);
  const http::ListQuery q = http::parseListQuery(c);
  // Absent and empty differ: no parentId sets no parent filter, while an empty one asks for the
  // roots.
  const std::optional<std::string> parent = c.req().query_param("parentId");
  const TypedTreeListPage page = w.write(db::TxOptions::snapshot_read_only(),
                                         [&](db::Tx& tx) { return listTypedTreeRows(w.ctx(), tx, cfg, q, parent); });
  if (page.CountDue) settleTypedTreeListLater(w.ctx(), w.app().background, w.db(), cfg);
  http::listJSON(c, nlohmann::json(page.Items), page.TotalCount, page.Query);
}

void getTypedTreeRow(http::Ctx& c, const TypedTreeConfig& cfg) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  ensureTree(w, cfg);
  c.json(200, okRow(w.read([&](db::Tx& tx) { return getTypedTree(w.ctx(), tx, cfg, id); })));
}

void createTypedTreeRow(http::Ctx& c, const TypedTreeConfig& cfg) {
  const auto req = handler::body<TypedTreeWriteRequest>(c);
  // Called only for its refusals, before the database is touched. The trimmed name is dropped, and
  // createTypedTree receives the text as sent.
  txtMasterName(req.Txt);
  Work w(c);
  ensureTree(w, cfg);
  c.json(201, okRow(w.write([&](db::Tx& tx) { return createTypedTree(w.ctx(), tx, cfg, w.user().ID, req); })));
}

void updateTypedTreeRow(http::Ctx& c, const TypedTreeConfig& cfg) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<TypedTreeWriteRequest>(c);
  txtMasterName(req.Txt);
  Work w(c);
  ensureTree(w, cfg);
  c.json(200, okRow(w.write([&](db::Tx& tx) { return updateTypedTree(w.ctx(), tx, cfg, w.user().ID, id, req); })));
}

void deleteTypedTreeRow(http::Ctx& c, const TypedTreeConfig& cfg) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  ensureTree(w, cfg);
  w.write([&](db::Tx& tx) { deleteTypedTree(w.ctx(), tx, cfg, w.user().ID, id); });
  c.json(200, {{"status", "ok"}});
}

}  // namespace

std::vector<handler::Route> typedTreeRoutes() {
  using handler::Layer;
  std::vector<handler::Route> out;
  for (const auto& tree : typedTrees()) {
    // Points into the vector that typedTrees() returns by reference, so that vector must stay
    // alive and unresized as long as the routes do.
    const TypedTreeConfig* cfg = &tree.config;
    const std::string path = "/" + std::string(tree.slug);
    out.push_back({Layer::Protected, "GET", path, [cfg](http::Ctx& c) { listTypedTree(c, *cfg); }});
    out.push_back({Layer::Protected, "GET", path + "/:id", [cfg](http::Ctx& c) { getTypedTreeRow(c, *cfg); }});
    out.push_back(
        handler::withUnique({Layer::Protected, "POST", path, [cfg](http::Ctx& c) { createTypedTreeRow(c, *cfg); }},
                            {typedTreeNameRule(*cfg)}));
    out.push_back({Layer::Protected, "PUT", path + "/:id", [cfg](http::Ctx& c) { updateTypedTreeRow(c, *cfg); }});
    out.push_back({Layer::Protected, "DELETE", path + "/:id", [cfg](http::Ctx& c) { deleteTypedTreeRow(c, *cfg); }});
  }
  return out;
}

}  // namespace qorvan::org
