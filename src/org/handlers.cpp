/*
 * Turns HTTP requests for languages, taxes, countries, currencies, work shifts, branches,
 * departments, delivery zones, images and files into calls on the subsystem functions, and their
 * results into replies. A handler built on Work reads the path id and body first, then opens the
 * session's database, runs the schema ensures, and does its reading or writing inside one
 * transaction callback; the reply is sent after that callback's result is back. Refusals travel as
 * thrown errors, so a handler that reaches its reply has succeeded. The currency health check is
 * the exception: it opens and releases its own connection and reports failures inside a 200 reply.
 */
#include "org/handlers.hpp"

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database_lock.hpp"
#include "handler/app.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/module.hpp"
#include "handler/reference_checks.hpp"
#include "handler/work.hpp"
#include "masters/tree_page.hpp"
#include "http/lists/list_query.hpp"
#include "org/branches.hpp"
#include "org/countries.hpp"
#include "org/currencies.hpp"
#include "org/currency_health.hpp"
#include "org/delivery_zones.hpp"
#include "org/departments.hpp"
#include "org/files_images.hpp"
#include "org/i18n.hpp"
#include "masters/typed_tree.hpp"
#include "org/taxes.hpp"
#include "org/work_shifts.hpp"
#include "session/handler_db.hpp"
#include "installation/install_db.hpp"
#include "installation/local_client.hpp"
#include "installation/manifest.hpp"
#include "installation/operational_db_probe.hpp"
#include "installation/paths.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"

namespace qorvan::org {
namespace {

using handler::SessionDB;
using handler::Timeout;
using handler::Work;

nlohmann::json ok() { return {{"status", "ok"}}; }
// Takes the item by value and moves it into the reply, so a row returned straight from a
// transaction is not copied.
nlohmann::json okItem(nlohmann::json item) { return {{"status", "ok"}, {"item", std::move(item)}}; }

// The owner's ensure of a table whose names a read only shows beside its
// rows: a failure leaves the names out rather than the rows.
void ensureShownTable(const Work& w, std::string_view table) {
  // Only core::Error is swallowed; any other exception still fails the request. Call this before
  // the transaction that reads the rows, as the list and read handlers do.
  try {
    w.ensureReferences({table});
  } catch (const core::Error& e) {
    core::log_warn("names of table {} left out, its ensure failed: {}", table, e.text());
  }
}

// A write's own reference: its owner's ensure runs only when one is named.
void ensureNamedTable(const Work& w, std::string_view table, const std::optional<int64_t>& id) {
  // An absent id, 0 or a negative one runs no ensure. Unlike ensureShownTable, a failure here ends
  // the request, because the write is about to refer to that table. Whether the id has a row is
  // not checked at this point.
  if (id && *id > 0) w.ensureReferences({table});
}

std::string requestType(const http::Ctx& c) { return c.req().header("Content-Type"); }

// ---- languages ----------------------------------------------------------

enum class I18nWrite { Replace, Patch };

// Shared by the replacing save, the patch and the import; they differ in how the payload is read
// and which merge runs. The reply carries the complete state after the save, not just what was
// sent.
void saveI18nAndReturn(http::Ctx& c, const I18nPayload& in, I18nWrite how) {
  Work w(c, Timeout::Document);
  // The schema is ensured before the lock is taken, so the turn covers the save itself and not the
  // table's preparation.
  w.ensure(ensureI18nSchema);
  // A save replaces every row: two at once would meet in the keys of the
  // rows the other is writing, so saves take turns, across processes too.
  const db::DatabaseLock turn(w.ctx(), w.db(), "i18nSave", 1);
  // Merge, save and reload share one transaction, and the lock above is held until the function
  // ends. The merge therefore reads what the previous saver left, and the lock is not given up
  // before the write has returned, also when it throws.
  I18nState state = w.write([&](db::Tx& tx) {
    // Both merges yield a full I18nState, so the save below needs no case of its own for a patch.
    I18nState next = how == I18nWrite::Patch ? mergeI18nPatchBeforeSave(w.ctx(), tx, in)
                                             : mergeI18nPayloadBeforeSave(w.ctx(), tx, in);
    saveI18n(w.ctx(), tx, next.languages, next.overrides);
    // Reloaded in the same transaction, so the reply shows the rows as stored, untouched by a save
    // that follows.
    return loadI18n(w.ctx(), tx);
  });
  c.json(200, state.replyJSON());
}

// ---- work shifts --------------------------------------------------------

// A write of a shift or a department: a code that another row holds is a
// conflict here.
template <typename F>
decltype(auto) codeConflictWrite(F&& fn) {
  // Wraps the whole w.write call rather than the code inside the transaction, so the error has
  // already left the transaction when it is exchanged. The result type of fn passes through
  // unchanged, which lets the JSON and ordered JSON writers share this.
  try {
    return fn();
  } catch (const core::Error& e) {
    // Just the "code exists" error is exchanged for the 409 refusal. Another one, such as a
    // department's "nameExists", is rethrown as the same exception object with its own status.
    if (e.is(handler::ErrCodeExists)) throw core::Error::refusal(codes::kCodeExistsAt409);
    throw;
  }
}

}  // namespace

void GetI18n(http::Ctx& c) {
  Work w(c);
  w.ensure(ensureI18nSchema);
  I18nState state = w.read([&](db::Tx& tx) { return loadI18n(w.ctx(), tx); });
  c.json(200, state.replyJSON());
}

// The body is parsed while the arguments are evaluated, so a body that cannot be read fails before
// a database is opened or the save lock is taken.
void PutI18n(http::Ctx& c) { saveI18nAndReturn(c, handler::body<I18nPayload>(c), I18nWrite::Replace); }

void PatchI18n(http::Ctx& c) { saveI18nAndReturn(c, handler::body<I18nPayload>(c), I18nWrite::Patch); }

// An import goes through the replacing merge, like a PUT; the content type is handed over with the
// body so that the reader can tell how the payload was sent.
void PostI18nImport(http::Ctx& c) {
  saveI18nAndReturn(c, readI18nImport(requestType(c), c.req().body), I18nWrite::Replace);
}

// ---- taxes --------------------------------------------------------------

void ListTaxes(http::Ctx& c) {
  // The tax schema is required and its failure fails the list; the card names from "accountCard"
  // are optional, so that table's failure costs the names alone.
  Work w(c);
  w.ensure(ensureTaxSchema);
  ensureShownTable(w, "accountCard");
  const http::ListQuery q = http::parseListQuery(c);
  TaxListPage page = w.read([&](db::Tx& tx) { return listTaxes(w.ctx(), tx, q); });
  http::listJSON(c, page.Items, page.TotalCount, page.Query);
}

void GetTax(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureTaxSchema);
  ensureShownTable(w, "accountCard");
  c.json(200, okItem(w.read([&](db::Tx& tx) { return getTax(w.ctx(), tx, id); })));
}

void CreateTax(http::Ctx& c) {
  // This normalization takes no transaction, so a refused tax never opens the database. The writes
  // of shifts, branches, departments and zones differ: they normalize inside the transaction
  // because their checks are given one.
  const TaxWrite tw = normalizeTaxWrite(handler::body<TaxWriteRequest>(c));
  Work w(c);
  w.ensure(ensureTaxSchema);
  ensureNamedTable(w, "accountCard", tw.AccountCardID);
  c.json(201, okItem(w.write([&](db::Tx& tx) { return createTax(w.ctx(), tx, w.user().ID, tw); })));
}

void UpdateTax(http::Ctx& c) {
  // The id and the body are both checked before the database is opened, the id first: with both
  // wrong, the id's error is the one answered.
  const int64_t id = handler::pathID(c);
  const TaxWrite tw = normalizeTaxWrite(handler::body<TaxWriteRequest>(c));
  Work w(c);
  w.ensure(ensureTaxSchema);
  ensureNamedTable(w, "accountCard", tw.AccountCardID);
  c.json(200, okItem(w.write([&](db::Tx& tx) { return updateTax(w.ctx(), tx, w.user().ID, id, tw); })));
}

void DeleteTax(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureTaxSchema);
  w.write([&](db::Tx& tx) { deleteTax(w.ctx(), tx, w.user().ID, id); });
  c.json(200, ok());
}

// ---- countries ----------------------------------------------------------

void ListCountries(http::Ctx& c) {
  Work w(c);
  w.ensure(ensureCountrySchema);
  const http::ListQuery q = http::parseListQuery(c);
  // Countries have no row functions of their own here: countryConfig() directs the shared
  // Txt/value master functions, and the create, update and delete below must pass the same
  // configuration.
  TxtValueListPage page = w.read([&](db::Tx& tx) { return listTxtValueMaster(w.ctx(), tx, countryConfig(), q); });
  http::listJSON(c, page.Items, page.TotalCount, page.Query);
}

void CreateCountry(http::Ctx& c) {
  const auto req = handler::body<TxtValueWriteRequest>(c);
  // An empty name is refused before Work is built, so it costs no connection and no ensure.
  if (req.Txt.empty()) fail(ErrNameRequired);
  Work w(c);
  w.ensure(ensureCountrySchema);
  c.json(201, okItem(w.write(
                  [&](db::Tx& tx) { return createTxtValueMaster(w.ctx(), tx, countryConfig(), w.user().ID, req); })));
}

void UpdateCountry(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<TxtValueWriteRequest>(c);
  if (req.Txt.empty()) fail(ErrNameRequired);
  Work w(c);
  w.ensure(ensureCountrySchema);
  c.json(200, okItem(w.write([&](db::Tx& tx) {
           return updateTxtValueMaster(w.ctx(), tx, countryConfig(), w.user().ID, id, req);
         })));
}

void DeleteCountry(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureCountrySchema);
  w.write([&](db::Tx& tx) { deleteTxtValueMaster(w.ctx(), tx, countryConfig(), w.user().ID, id); });
  c.json(200, ok());
}

// ---- currencies ---------------------------------------------------------

void ListCurrencies(http::Ctx& c) {
  Work w(c);
  w.ensure(ensureCurrencySchema);
  // The two ensures take the listed table as an extra argument, hence the lambda around them. They
  // need the currency table, so they come after its schema ensure.
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    ensureListedIndexes(ctx, db, currencyListed(), false);
    ensureListedSearch(ctx, db, currencyListed());
  });
  const http::ListQuery q = http::parseListQuery(c);
  // Decided before the transaction opens and passed in, so that listCurrencies knows whether this
  // search term can be answered from the search index.
  const bool indexed = listedSearchServes(w, currencyListed(), q.Search);
  // Goes through w.write because that call accepts transaction options; the options make it a
  // read-only snapshot. The rows and the kept count are then seen at the same moment, even while
  // other requests are writing.
  CurrencyListPage page =
      w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) { return listCurrencies(w.ctx(), tx, q, indexed); });
  // The list's own transaction is read-only, so a count that needs settling is handed to the
  // background after it. The reply does not carry the result of that settling.
  if (page.CountDue) settleListedLater(w.ctx(), w.app().background, w.db(), currencyListed());
  // Called without a condition, unlike the count: page.Ids carries what the search found to be
  // settled.
  settleListedSearchLater(w.ctx(), w.app().background, w.db(), currencyListed(), page.Ids);
  http::listJSON(c, page.Items, page.TotalCount, page.Query);
}

void CreateCurrency(http::Ctx& c) {
  const auto req = handler::body<CurrencyWriteRequest>(c);
  if (req.Txt.empty()) fail(ErrNameRequired);
  Work w(c);
  w.ensure(ensureCurrencySchema);
  c.json(201, okItem(w.write([&](db::Tx& tx) { return createCurrencyRow(w.ctx(), tx, w.user().ID, req); })));
}

void UpdateCurrency(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<CurrencyWriteRequest>(c);
  if (req.Txt.empty()) fail(ErrNameRequired);
  Work w(c);
  w.ensure(ensureCurrencySchema);
  c.json(200, okItem(w.write([&](db::Tx& tx) { return updateCurrencyRow(w.ctx(), tx, w.user().ID, id, req); })));
}

void DeleteCurrency(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureCurrencySchema);
  w.write([&](db::Tx& tx) { deleteCurrencyRow(w.ctx(), tx, w.user().ID, id); });
  c.json(200, ok());
}

void GetDiagCurrenciesHealth(http::Ctx& c) {
  // Stands first, so a client that is refused learns nothing about the installation and causes no
  // connection.
  setup::denyIfNotLocalDatabaseClient(c);
  // Declared outside the try so that the diagnosis can go on without a resolved installation: when
  // Resolve throws, all three are still empty strings.
  std::string mainPath, filesPath, installDir;
  try {
    setup::Resolved r = setup::Resolve();
    mainPath = r.MainPath;
    filesPath = r.FilesPath;
    installDir = setup::InstallLayout(r).InstallDir;
  } catch (const std::exception& e) {
    // Reported as empty paths; the configuration's own address decides below.
    core::log_warn("currency health: installation not resolved, reporting empty paths: {}", e.what());
  }
  // The pair as named within the installation: the reply tells nothing of
  // the machine's folders.
  nlohmann::ordered_json database{{"mainPath", setup::paths::relative_inside(mainPath, installDir)},
                                  {"filesPath", setup::paths::relative_inside(filesPath, installDir)}};
  // Captures database by reference, not by value. A key added to it later, like dbReady below,
  // therefore appears in a reply made after that point, while the reply for a failed connection
  // goes out without it.
  auto reply = [&](const CurrencyHealth& h) {
    nlohmann::ordered_json j{{"status", "ok"},
                             {"summary", h.Summary},
                             {"recommendation", h.Recommendation},
                             {"recommendationAr", h.RecommendationAr},
                             {"database", database},
                             {"checks", h.Checks}};
    // The replace handler swaps invalid UTF-8 for the replacement character. With the default
    // handler dump would throw on such bytes, for instance in a database error's text, and the
    // diagnosis would be lost.
    c.json_text(200, j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  };

  std::shared_ptr<db::Database> db;
  try {
    // Failing to connect is a finding of this check, not an error of the request: the catch turns
    // it into a health result answered with 200 and "status" "ok".
    db = setup::connectInstallDBQuiet(c);
  } catch (const std::exception& e) {
    return reply(currencyHealthConnectFailure(e.what()));
  }
  // Releases the connection on every way out from here on, including an exception from the
  // diagnosis. It is created after the connection succeeded, so a failed connect has nothing to
  // release, and it is declared after db, so it runs while the handle it refers to still exists.
  struct Release {
    const std::shared_ptr<db::Database>& db;
    ~Release() { session::releaseSessionDB(db); }
  } release{db};
  // Derived from the request's context, so the 30 seconds are an upper limit on top of whatever
  // already ends the request.
  const core::Context ctx = core::Context::with_timeout(c.context(), std::chrono::seconds(30));
  const session::PoolSettings& opener = handler::app(c).pools;
  // The probe of the two databases is passed as a callback, leaving it to the diagnosis when to
  // run it and how to report its exception. It gets the full paths; the shortened ones in database
  // are for the reply alone.
  CurrencyHealth h =
      diagnoseCurrencyHealth(ctx, db, [&] { setup::ValidateOperationalDatabase(ctx, opener, mainPath, filesPath); });
  // Must stay between the diagnosis and the reply: set after reply(h), the key would be missing
  // from the answer.
  database["dbReady"] = setup::DatabasesReady(mainPath, filesPath);
  reply(h);
}

// ---- work shifts --------------------------------------------------------

void ListWorkShifts(http::Ctx& c) {
  Work w(c);
  w.ensure(ensureWorkShiftSchema);
  ensureShownTable(w, "branch");
  const http::ListQuery q = http::parseListQuery(c);
  // An absent branchId and an empty one both become "", so listWorkShifts cannot tell them apart.
  // The parentId of branches and departments is kept optional instead.
  const std::string branchFilter = c.req().query_param("branchId").value_or("");
  WorkShiftListPage page = w.read([&](db::Tx& tx) { return listWorkShifts(w.ctx(), tx, q, branchFilter); });
  http::listJSON(c, page.Items, page.TotalCount, page.Query);
}

namespace {

// The work shift of the request written: a new one for id 0, else that one
// changed.
nlohmann::json saveWorkShift(Work& w, const WorkShiftWriteRequest& req, int64_t id) {
  // Both ensures run before codeConflictWrite, so the exchange to 409 applies to errors of the
  // write and not to those of the schema work.
  w.ensure(ensureWorkShiftSchema);
  ensureNamedTable(w, "branch", req.BranchID);
  return codeConflictWrite([&] {
    return w.write([&](db::Tx& tx) {
      // Normalized in the transaction that writes, so its checks and the write see the database
      // through the same transaction. The id goes along to tell the row's own values from another
      // row's; 0 means there is no own row yet.
      const WorkShiftWrite n = normalizeWorkShiftWrite(w.ctx(), tx, id, req);
      return id == 0 ? createWorkShift(w.ctx(), tx, w.user().ID, n) : updateWorkShift(w.ctx(), tx, w.user().ID, id, n);
    });
  });
}

}  // namespace

void CreateWorkShift(http::Ctx& c) {
  const auto req = handler::body<WorkShiftWriteRequest>(c);
  Work w(c);
  c.json(201, okItem(saveWorkShift(w, req, 0)));
}

void UpdateWorkShift(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<WorkShiftWriteRequest>(c);
  Work w(c);
  c.json(200, okItem(saveWorkShift(w, req, id)));
}

void DeleteWorkShift(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureWorkShiftSchema);
  w.write([&](db::Tx& tx) { deleteWorkShift(w.ctx(), tx, w.user().ID, id); });
  c.json(200, ok());
}

// ---- branches -----------------------------------------------------------

namespace {

using ojson = nlohmann::ordered_json;

// The list and a read show country names: a failure of that table's ensure
// leaves them out.
void ensureBranchCountryNames(const Work& w) {
  // Calls the country ensure directly, as that table belongs to this subsystem, but with the same
  // tolerance as ensureShownTable: core::Error is logged and the branches are still answered.
  try {
    w.ensure(ensureCountrySchema);
  } catch (const core::Error& e) {
    core::log_warn("branches without country names, the country ensure failed: {}", e.text());
  }
}

// Writes the text itself to keep the item's key order, and replaces invalid UTF-8 instead of
// throwing. The status is fixed at 200, so creating a branch answers 200 where creating a tax or a
// country answers 201.
void branchItemReply(http::Ctx& c, const ojson& item) {
  c.json_text(200, ojson{{"status", "ok"}, {"item", item}}.dump(-1, ' ', false, ojson::error_handler_t::replace));
}

// Create (id 0) or update; the secrets are sealed inside the write.
ojson branchWrite(http::Ctx& c, int64_t id, const BranchWriteRequest& req) {
  Work w(c);
  w.ensure(ensureBranchSchema);
  // Unlike the list, a failing country ensure stops the write here, because the branch is about to
  // refer to that table. Without a country id above 0 it is not run.
  if (req.CountryID && *req.CountryID > 0) w.ensure(ensureCountrySchema);
  // Worked out from the database handle after the ensures and before the transaction, then handed
  // to the create or update that returns the row.
  const BranchJoins joins = branchJoinsOf(w.ctx(), w.db());
  return codeConflictWrite([&] {
    return w.write([&](db::Tx& tx) {
      // The stored values are read in the transaction that replaces them, so normalizing and
      // updating work from the same earlier row. A create skips the read.
      const std::optional<BranchStored> stored = id > 0 ? loadBranchStored(w.ctx(), tx, id) : std::nullopt;
      // With no stored row an empty BranchStored stands in, for a create as well as for an unknown
      // id.
      const BranchWriteNorm norm = normalizeBranchWrite(w.ctx(), tx, id, req, stored.value_or(BranchStored{}));
      if (id == 0) return createBranch(w.ctx(), tx, joins, w.user().ID, norm);
      // Comes after the normalization, so for an unknown id an error in the body is answered ahead
      // of "not found". Updating a delivery zone has the opposite order. The check also guards the
      // *stored below.
      if (!stored) fail(ErrNotFound);
      return updateBranch(w.ctx(), tx, joins, w.user().ID, id, norm, *stored);
    });
  });
}

}  // namespace

void ListBranches(http::Ctx& c) {
  Work w(c);
  w.ensure(ensureBranchSchema);
  w.ensure(ensureBranchListIndexes);
  ensureBranchCountryNames(w);
  const BranchJoins joins = branchJoinsOf(w.ctx(), w.db());
  const http::ListQuery q = http::parseListQuery(c);
  // Kept optional so that listBranches can tell a request without parentId from one that sends it
  // empty.
  const std::optional<std::string> parent = c.req().query_param("parentId");
  // In one snapshot, for the kept count.
  BranchListPage page = w.write(db::TxOptions::snapshot_read_only(),
                                [&](db::Tx& tx) { return listBranches(w.ctx(), w.db(), tx, joins, q, parent); });
  // The snapshot could not write, so what it found due is settled in the background: the tree's
  // count, the search's order changes and the kept search results, each according to what the page
  // reports.
  if (page.CountDue) settleTreeListLater(w.ctx(), w.app().background, w.db(), "branch");
  if (page.OrderChangesDue)
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), branchSearchOrderChanges());
  settleTreeSearchLater(w.ctx(), w.app().background, w.db(), "branch", page.SearchToKeep, page.SearchCountDue,
                        page.SearchIndexDue);
  // This list answers without the search and all keys of the shared reply.
  ojson reply = ojson::object();
  reply["status"] = "ok";
  reply["items"] = std::move(page.Items);
  // Page, size and sort are taken from page.Query rather than from the parsed q, so the reply
  // states the values the listing worked with.
  reply["page"] = page.Query.Page;
  reply["pageSize"] = page.Query.PageSize;
  reply["totalCount"] = page.TotalCount;
  reply["sortBy"] = page.Query.SortBy;
  reply["sortDir"] = page.Query.SortDir;
  c.json_text(200, reply.dump(-1, ' ', false, ojson::error_handler_t::replace));
}

void GetBranch(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureBranchSchema);
  ensureBranchCountryNames(w);
  const BranchJoins joins = branchJoinsOf(w.ctx(), w.db());
  auto item = w.read([&](db::Tx& tx) { return loadBranchRow(w.ctx(), tx, joins, id); });
  // The loader reports a missing branch as an empty optional, so the refusal is thrown here, after
  // the read. It uses kNotFoundText, not the ErrNotFound of an update.
  if (!item) throw core::Error::refusal(codes::kNotFoundText);
  branchItemReply(c, *item);
}

void CreateBranch(http::Ctx& c) {
  const auto req = handler::body<BranchWriteRequest>(c);
  branchItemReply(c, branchWrite(c, 0, req));
}

void UpdateBranch(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<BranchWriteRequest>(c);
  branchItemReply(c, branchWrite(c, id, req));
}

void DeleteBranch(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureBranchSchema);
  w.write([&](db::Tx& tx) { deleteBranch(w.ctx(), tx, w.user().ID, id); });
  c.json(200, ok());
}

// ---- departments --------------------------------------------------------

namespace {

// The image lives in the files database: checked before the main write.
void checkDepartmentImage(http::Ctx& c, const std::optional<int64_t>& imageID) {
  // A department without an image returns here and never touches the files database, so it can be
  // saved while that database is down.
  if (!imageID || *imageID <= 0) return;
  // A second Work on the files database, local to this function: it is gone before departmentWrite
  // opens the one for the main database.
  Work files(c, Timeout::Default, SessionDB::Files);
  files.ensure(ensureImageSchema);
  // imageExists neither creates the table nor screens the id, so it relies on the ensure and on
  // the test for ids above 0 just before.
  if (!imageExists(files.ctx(), files.db(), *imageID)) fail(ErrInvalidImage);
}

// The tables a write names, ensured before its transaction.
void ensureDepartmentWriteTables(const Work& w, const DepartmentWriteRequest& req) {
  w.ensure(ensureDepartmentSchema);
  // The type tree is ensured only when a type is named. The lambda supplies the configuration that
  // picks the "departmentType" tree.
  if (req.TypeID && *req.TypeID > 0) {
    w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
      ensureTypedTreeSchema(ctx, db, TypedTreeConfig{"departmentType", 0});
    });
  }
  ensureNamedTable(w, "branch", req.BranchID);
}

// The image comes first, then the ensures, then one transaction for checks and write. An invalid
// image is therefore answered before the main database is opened and ahead of any other refusal of
// the fields.
nlohmann::json departmentWrite(http::Ctx& c, int64_t id, const DepartmentWriteRequest& req) {
  checkDepartmentImage(c, req.ImageID);
  Work w(c);
  ensureDepartmentWriteTables(w, req);
  return codeConflictWrite([&] {
    return w.write([&](db::Tx& tx) {
      const DepartmentWrite dw = normalizeDepartmentWrite(w.ctx(), tx, id, req);
      // Id 0 creates and an id above 0 updates: a POST passes 0, and a PUT on 7 changes row 7
      // after normalizing with 7 as the own id.
      return id > 0 ? updateDepartment(w.ctx(), tx, w.user().ID, id, dw)
                    : createDepartment(w.ctx(), tx, w.user().ID, dw);
    });
  });
}

}  // namespace

void ListDepartments(http::Ctx& c) {
  Work w(c);
  // The lambda adds the app's plugged ensures, through which the tables of other owners shown
  // beside a department are prepared.
  w.ensure([&](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    ensureDepartmentListLookups(ctx, db, w.app().referenceEnsures);
  });
  const http::ListQuery q = http::parseListQuery(c);
  const std::optional<std::string> parent = c.req().query_param("parentId");
  // Only the word true switches the filter on, whatever its case or surrounding spaces: " TRUE "
  // gives true, while "1", "yes" or an absent parameter gives false.
  const bool inBooking =
      core::text::ascii_lower(core::text::trim_space(c.req().query_param("showInBooking").value_or(""))) == "true";
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    ensureListedSearch(ctx, db, departmentListed());
  });
  const bool indexed = listedSearchServes(w, departmentListed(), q.Search);
  // A read-only snapshot, as for currencies: rows, child counts and the kept total belong to one
  // moment.
  DepartmentListPage page = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    return listDepartments(w.ctx(), tx, q, parent, inBooking, indexed);
  });
  // Both settles follow the snapshot because it cannot write; they run in the background on the
  // same database handle.
  if (page.CountDue) settleListedLater(w.ctx(), w.app().background, w.db(), departmentListed());
  settleListedSearchLater(w.ctx(), w.app().background, w.db(), departmentListed(), page.Ids);
  http::listJSON(c, page.Items, page.TotalCount, page.Query);
}

void CreateDepartment(http::Ctx& c) {
  const auto req = handler::body<DepartmentWriteRequest>(c);
  // Creating a department answers 200, not the 201 of most other creates here; clients see this
  // status, so keep it when aligning the handlers.
  c.json(200, okItem(departmentWrite(c, 0, req)));
}

void UpdateDepartment(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<DepartmentWriteRequest>(c);
  c.json(200, okItem(departmentWrite(c, id, req)));
}

void DeleteDepartment(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureDepartmentSchema);
  w.write([&](db::Tx& tx) { deleteDepartment(w.ctx(), tx, w.user().ID, id); });
  c.json(200, ok());
}

// ---- delivery zones -----------------------------------------------------

void ListDeliveryZones(http::Ctx& c) {
  Work w(c);
  w.ensure(ensureDeliveryZoneSchema);
  const http::ListQuery q = http::parseListQuery(c);
  const std::string parent = c.req().query_param("parentId").value_or("");
  DeliveryZoneListPage page = w.read([&](db::Tx& tx) { return listDeliveryZones(w.ctx(), tx, q, parent); });
  http::listJSON(c, page.Items, page.TotalCount, page.Query);
}

void GetDeliveryZone(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureDeliveryZoneSchema);
  c.json(200, okItem(w.read([&](db::Tx& tx) { return getDeliveryZone(w.ctx(), tx, id); })));
}

void CreateDeliveryZone(http::Ctx& c) {
  const auto req = handler::body<DeliveryZoneWriteRequest>(c);
  Work w(c);
  w.ensure(ensureDeliveryZoneSchema);
  c.json(201, okItem(w.write([&](db::Tx& tx) {
           // The normalization is an argument of the create, so it runs first and in the same
           // transaction; a refusal thrown there leaves nothing inserted. The 0 says that there is
           // no own row.
           return createDeliveryZone(w.ctx(), tx, w.user().ID, normalizeDeliveryZoneWrite(w.ctx(), tx, 0, req));
         })));
}

void UpdateDeliveryZone(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<DeliveryZoneWriteRequest>(c);
  Work w(c);
  w.ensure(ensureDeliveryZoneSchema);
  // A missing zone answers 404 before its body is checked.
  c.json(200, okItem(w.write([&](db::Tx& tx) {
           if (!deliveryZoneExists(w.ctx(), tx, id)) fail(ErrNotFound);
           return updateDeliveryZone(w.ctx(), tx, w.user().ID, id, normalizeDeliveryZoneWrite(w.ctx(), tx, id, req));
         })));
}

void DeleteDeliveryZone(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureDeliveryZoneSchema);
  w.write([&](db::Tx& tx) { deleteDeliveryZone(w.ctx(), tx, w.user().ID, id); });
  c.json(200, ok());
}

// ---- images and files ---------------------------------------------------
// Uploads read and check the body before the files database is opened, so
// a request without a file is answered 400 even while that database is down.

void UploadImage(http::Ctx& c) {
  // The bytes are a view into the request body, not a copy, so that body must stay unchanged until
  // the insert is done. The content type string is a temporary that lives just for this call.
  const std::string_view bytes = readUploadImageBytes(requestType(c), c.req().body);
  Work w(c, Timeout::Default, SessionDB::Files);
  w.ensure(ensureImageSchema);
  const int64_t id = w.write([&](db::Tx& tx) { return uploadImage(w.ctx(), tx, w.user().ID, bytes); });
  c.json(201, {{"status", "ok"}, {"id", id}});
}

void GetImage(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c, Timeout::Default, SessionDB::Files);
  w.ensure(ensureImageSchema);
  ImageDownload d = w.read([&](db::Tx& tx) { return getImage(w.ctx(), tx, id); });
  // The content is moved, so d.content must not be used afterwards. The type was detected from the
  // bytes when the image was read.
  c.send(200, std::move(d.content), d.contentType);
}

void DeleteImage(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c, Timeout::Default, SessionDB::Files);
  w.ensure(ensureImageSchema);
  w.write([&](db::Tx& tx) { deleteImage(w.ctx(), tx, w.user().ID, id); });
  c.json(200, ok());
}

void UploadFile(http::Ctx& c) {
  const UploadedFile f = readUploadFileMultipart(requestType(c), c.req().body);
  // Sending and fetching a file use Timeout::Posting, while its name lookup, its deletion and the
  // image handlers use the default. f.content still views the request body during the insert.
  Work w(c, Timeout::Posting, SessionDB::Files);
  w.ensure(ensureFileSchema);
  StoredFile s = w.write([&](db::Tx& tx) { return uploadFile(w.ctx(), tx, w.user().ID, f); });
  // Answers the name and type as stored, which can differ from those sent: a path is cut to its
  // last element, and an empty type is replaced by a detected one.
  c.json(201, {{"status", "ok"}, {"id", s.id}, {"fileName", s.fileName}, {"fileMime", s.fileMime}});
}

void GetFileMeta(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c, Timeout::Default, SessionDB::Files);
  w.ensure(ensureFileSchema);
  StoredFile s = w.read([&](db::Tx& tx) { return getFileMeta(w.ctx(), tx, id); });
  c.json(200, {{"status", "ok"}, {"id", s.id}, {"fileName", s.fileName}, {"fileMime", s.fileMime}});
}

void GetFile(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c, Timeout::Posting, SessionDB::Files);
  w.ensure(ensureFileSchema);
  FileDownload d = w.read([&](db::Tx& tx) { return getFile(w.ctx(), tx, id); });
  // Set before c.send, which completes the reply with the body and its content type.
  c.res().set_header("Content-Disposition", d.contentDisposition);
  // The content moves into the reply's body.
  c.send(200, std::move(d.content), d.contentType);
}

void DeleteFile(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c, Timeout::Default, SessionDB::Files);
  w.ensure(ensureFileSchema);
  // The rights stage marks a pass by full access or by the row's token.
  const bool anyUploader = c.local<bool>(handler::kRightsByTokenLocal) != nullptr;
  w.write([&](db::Tx& tx) { deleteFile(w.ctx(), tx, w.user().ID, id, anyUploader); });
  c.json(200, ok());
}

}  // namespace qorvan::org
