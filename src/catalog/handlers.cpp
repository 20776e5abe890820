// The HTTP glue of the lookup masters, departments and groups: read the
// request, ensure the table, one transaction, reply.
#include <nlohmann/json.hpp>

#include "catalog/item_departments.hpp"
#include "catalog/item_groups.hpp"
#include "catalog/item_schema.hpp"
#include "catalog/lookup_masters.hpp"
#include "catalog/module.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "handler/search_fill.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "masters/records.hpp"

namespace qorvan::catalog {
namespace {

using handler::Work;

// T needs a JSON conversion that nlohmann can find, because the item is converted while the reply
// object is built.
template <typename T>
nlohmann::json okItem(const T& item) {
  return {{"status", "ok"}, {"item", item}};
}
// Both pairs of braces matter: the inner pair is one key and value, giving {"status":"ok"}. A
// single pair would give the array ["status","ok"].
nlohmann::json ok() { return {{"status", "ok"}}; }

// Puts the table step before the name rule, inside one ensure call, so the rule is set up on a
// table that has already been through its schema step.
void ensureMaster(const Work& w, const org::TxtMaster& m) {
  w.ensure([&m](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    org::ensureTxtMasterSchema(ctx, db, m);
    org::ensureTxtMasterNameRule(ctx, db, m);
  });
}

// ---- the lookup masters ---------------------------------------------------

// Unit names feed the scale repair of the item schema.
enum class Repairs { Untouched, Due };

// Shared by the three lookup lists; the master passed in picks the table. It runs in stages:
// schema, list indexes, one snapshot for the page, then settling work and the reply.
void listLookup(http::Ctx& c, const org::TxtMaster& m) {
  Work w(c);
  ensureMaster(w, m);
  // The list's counts and indexes, only where a list is read: many other
  // schema steps make the masters, and a kept count waits for older writers.
  w.ensure([&m](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    org::ensureTxtMasterListIndexes(ctx, db, m);
  });
  const http::ListQuery q = http::parseListQuery(c);
  // Goes through w.write but with read-only snapshot options, so rows and total come from the same
  // view of the data and the transaction itself can store nothing.
  const org::TxtMasterListPage page = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    return org::listTxtMasterRows(w.ctx(), w.db(), tx, m, q, {});
  });
  // Called once the read-only transaction is over, since that one could not write. It gets the
  // page just read and the app's background runner.
  org::settleTxtMasterListLater(w.ctx(), w.app().background, w.db(), m, page);
  http::listJSON(c, nlohmann::json(page.Items), page.TotalCount, page.Query);
}

// Body and name are handled before Work exists, so if either throws, no schema step or transaction
// has started.
void createLookup(http::Ctx& c, const org::TxtMaster& m, Repairs repairs) {
  const std::string name = org::txtMasterName(handler::body<LookupWriteRequest>(c).Txt);
  Work w(c);
  ensureMaster(w, m);
  const auto item = w.write([&](db::Tx& tx) { return createLookupRow(w.ctx(), tx, m, name, w.user().ID); });
  // Comes after the write has returned, so a create that throws marks no repairs.
  if (repairs == Repairs::Due) markItemRepairsDue(w.ctx(), w.db());
  c.json(201, okItem(item));
}

// Follows the same order as createLookup, with the path id read first: if both the id and the body
// would throw, the id's error is the one that surfaces.
void updateLookup(http::Ctx& c, const org::TxtMaster& m, Repairs repairs) {
  const int64_t id = handler::pathID(c);
  const std::string name = org::txtMasterName(handler::body<LookupWriteRequest>(c).Txt);
  Work w(c);
  ensureMaster(w, m);
  const auto item = w.write([&](db::Tx& tx) { return renameLookupRow(w.ctx(), tx, m, id, name, w.user().ID); });
  if (repairs == Repairs::Due) markItemRepairsDue(w.ctx(), w.db());
  c.json(200, okItem(item));
}

// Takes no Repairs argument, so deleting a unit marks no item repairs here, while creating or
// renaming one does.
void deleteLookup(http::Ctx& c, const org::TxtMaster& m) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  ensureMaster(w, m);
  w.write([&](db::Tx& tx) { org::deleteTxtMasterRow(w.ctx(), tx, m, id, w.user().ID); });
  c.json(200, ok());
}

}  // namespace

void ListIUnits(http::Ctx& c) { listLookup(c, iUnitMaster()); }
// Units are the one master that passes Due; companies and categories pass Untouched.
void CreateIUnit(http::Ctx& c) { createLookup(c, iUnitMaster(), Repairs::Due); }
void UpdateIUnit(http::Ctx& c) { updateLookup(c, iUnitMaster(), Repairs::Due); }
void DeleteIUnit(http::Ctx& c) { deleteLookup(c, iUnitMaster()); }
void ListICompanies(http::Ctx& c) { listLookup(c, iCompanyMaster()); }
void CreateICompany(http::Ctx& c) { createLookup(c, iCompanyMaster(), Repairs::Untouched); }
void UpdateICompany(http::Ctx& c) { updateLookup(c, iCompanyMaster(), Repairs::Untouched); }
void DeleteICompany(http::Ctx& c) { deleteLookup(c, iCompanyMaster()); }
void ListICategories(http::Ctx& c) { listLookup(c, iCategoryMaster()); }
void CreateICategory(http::Ctx& c) { createLookup(c, iCategoryMaster(), Repairs::Untouched); }
void UpdateICategory(http::Ctx& c) { updateLookup(c, iCategoryMaster(), Repairs::Untouched); }
void DeleteICategory(http::Ctx& c) { deleteLookup(c, iCategoryMaster()); }

// ---- departments ------------------------------------------------------------

void ListIDepartments(http::Ctx& c) {
  Work w(c);
  w.ensure(ensureIDepartmentSchema);
  const http::ListQuery q = http::parseListQuery(c);
  // A plain read is enough here: unlike the lookup and group lists, this one leaves no settling
  // work behind.
  const IDepartmentListPage page = w.read([&](db::Tx& tx) { return listIDepartments(w.ctx(), tx, q); });
  http::listJSON(c, nlohmann::json(page.Items), page.TotalCount, page.Query);
}

void CreateIDepartment(http::Ctx& c) {
  const auto req = handler::body<IDepartmentWriteRequest>(c);
  const std::string name = org::txtMasterName(req.Txt);
  Work w(c);
  w.ensure(ensureIDepartmentSchema);
  // The write is an argument of the reply, so it finishes before c.json runs; if it throws, no 201
  // is sent. The name travels beside req because req.Txt still holds the text as sent.
  c.json(201, okItem(w.write([&](db::Tx& tx) { return createIDepartment(w.ctx(), tx, w.user().ID, name, req); })));
}

void UpdateIDepartment(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<IDepartmentWriteRequest>(c);
  const std::string name = org::txtMasterName(req.Txt);
  Work w(c);
  w.ensure(ensureIDepartmentSchema);
  c.json(200, okItem(w.write([&](db::Tx& tx) { return updateIDepartment(w.ctx(), tx, w.user().ID, id, name, req); })));
}

void DeleteIDepartment(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureIDepartmentSchema);
  // Mind the argument order: the user's id comes before the row's id here and in the group calls,
  // while the lookup master calls take the row's id first.
  w.write([&](db::Tx& tx) { deleteIDepartment(w.ctx(), tx, w.user().ID, id); });
  c.json(200, ok());
}

// ---- groups -------------------------------------------------------------------

void ListIGroups(http::Ctx& c) {
  Work w(c);
  w.ensure(ensureIGroupSchema);
  const http::ListQuery q = http::parseListQuery(c);
  // Stays empty when the request has no parentId, which keeps a missing parameter distinct from
  // one sent with an empty value. The text is passed on unparsed.
  const std::optional<std::string> parent = c.req().query_param("parentId");
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    org::ensureTypedTreeSearchTouches(ctx, db, iGroupTree());
  });
  // Settled before the list transaction opens, because the callback may create an index and a
  // read-only transaction could not. The answer is handed to listTypedTreeRows as its last
  // argument.
  const bool indexed =
      handler::searchIndexServes(w, q.Search, org::typedTreeSearch(iGroupTree()).index,
                                 org::typedTreeSearch(iGroupTree()).index.table,
                                 [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                                   // An index cannot be created without its table, so the callback
                                   // does nothing while the table is absent.
                                   if (db::tableExists(ctx, db, iGroupTree().Table))
                                     db::ensureTextSearchIndex(ctx, db, org::typedTreeSearch(iGroupTree()).index);
                                 });
  const org::TypedTreeListPage page = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    return org::listTypedTreeRows(w.ctx(), tx, iGroupTree(), q, parent, indexed);
  });
  // The count is settled only when the page reports it due; the search settling below is called
  // for every list and receives the page itself.
  if (page.CountDue) org::settleTypedTreeListLater(w.ctx(), w.app().background, w.db(), iGroupTree());
  org::settleTypedTreeSearchLater(w.ctx(), w.app().background, w.db(), iGroupTree(), page);
  http::listJSON(c, nlohmann::json(page.Items), page.TotalCount, page.Query);
}

void CreateIGroup(http::Ctx& c) {
  const auto req = handler::body<org::TypedTreeWriteRequest>(c);
  // The result is dropped, so this line matters only if it throws, which then happens before any
  // schema work. createIGroup receives the request with its text as sent, not the name returned
  // here.
  org::txtMasterName(req.Txt);
  Work w(c);
  w.ensure(ensureIGroupSchema);
  c.json(201, okItem(w.write([&](db::Tx& tx) { return createIGroup(w.ctx(), tx, w.user().ID, req); })));
}

void UpdateIGroup(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<org::TypedTreeWriteRequest>(c);
  // As in CreateIGroup, called without keeping the result; updateIGroup gets the unchanged
  // request.
  org::txtMasterName(req.Txt);
  Work w(c);
  w.ensure(ensureIGroupSchema);
  c.json(200, okItem(w.write([&](db::Tx& tx) { return updateIGroup(w.ctx(), tx, w.user().ID, id, req); })));
}

void DeleteIGroup(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureIGroupSchema);
  w.write([&](db::Tx& tx) { deleteIGroup(w.ctx(), tx, w.user().ID, id); });
  c.json(200, ok());
}

}  // namespace qorvan::catalog
