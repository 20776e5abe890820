/*
 * Assembles the ledger module's description for the server (routes, uniqueness rules, rights,
 * start-up work) and answers the requests on cost centres and account cards. A handler takes the
 * path id or body from the request, runs the schema ensures through a Work, and then does its
 * reading or writing in one transaction whose result becomes the reply. The lists read in a
 * read-only snapshot, so kept counts found due there are handed to the background once the
 * transaction is over. The same ensures also run in the warm-up, where their order matters: schema
 * first, then the indexes and counts laid over it.
 */
#include "ledger/module.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "handler/core_module.hpp"
#include "handler/search_fill.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/account_cards.hpp"
#include "ledger/aging.hpp"
#include "ledger/cost_centers.hpp"
#include "ledger/input.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journals_http.hpp"
#include "ledger/ledger_report_http.hpp"
#include "ledger/ledger_reports.hpp"
#include "ledger/parties.hpp"
#include "ledger/party_documents.hpp"
#include "ledger/party_http.hpp"
#include "ledger/party_record.hpp"

namespace qorvan::ledger {
namespace {

// The path id; the cores refuse one below 1 with "invalid id".
int64_t pathID(const http::Ctx& c) { return core::text::parse_int64(c.param("id")).value_or(0); }

// Each row is added to the reply text one by one, and the paging fields come last, from finish.
// The callers pass the query the list function handed back in its page, not the one they parsed,
// so the reply shows the page and size that were really used.
void replyList(http::Ctx& c, const nlohmann::ordered_json& items, int64_t total, const http::ListQuery& q) {
  http::ListReplyText out(items.size());
  for (const auto& row : items) out.add(row);
  c.json_text(200, out.finish(q.Page, q.PageSize, total, q));
}

// The ordered type keeps "status" ahead of "item" in the text. The replace handler matters for
// stored text that is not valid UTF-8: dump would otherwise throw, after the write is already
// done, and here the bad bytes become replacement characters instead.
void replyItem(http::Ctx& c, int status, nlohmann::ordered_json item) {
  nlohmann::ordered_json body{{"status", "ok"}, {"item", std::move(item)}};
  c.json_text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

// Fills the descriptor from top to bottom and returns it by value; nothing touches a database
// here, as the ensures are only stored as callables for later. A new table of this module may need
// a line in several of the lists below: reference ensures, rights, warm-up and install steps.
handler::Module module() {
  using handler::Layer;
  handler::Module m{.name = "ledger", .subsystem = 4};
  // Literal paths are listed ahead of the parameter paths that would match them too:
  // "/journals/suggest-code" before "/journals/:id", "/accounts/suggest-code" before
  // "/accounts/:id". Keep that order when adding a row. The uniqueness rules are attached to the
  // creating POST rows of cost centres, account cards and accounts, not to their PUT rows.
  m.routes = {
      {Layer::Protected, "GET", "/reports/ar-aging", ListARAging},
      {Layer::Protected, "GET", "/reports/ap-aging", ListAPAging},
      {Layer::Protected, "GET", "/reports/account-statement", ListAccountStatement},
      {Layer::Protected, "GET", "/reports/foreign-currency-balances", ListForeignCurrencyBalances},
      {Layer::Protected, "GET", "/reports/trial-balance", ListTrialBalance},
      {Layer::Protected, "GET", "/journals/suggest-code", SuggestJournalCode},
      {Layer::Protected, "GET", "/journals", ListJournals},
      {Layer::Protected, "GET", "/journals/:id", GetJournal},
      {Layer::Protected, "POST", "/journals", CreateJournal},
      {Layer::Protected, "PUT", "/journals/:id", UpdateJournal},
      {Layer::Protected, "POST", "/journals/:id/post", PostJournal},
      {Layer::Protected, "DELETE", "/journals/:id", DeleteJournal},
      {Layer::Protected, "GET", "/cost-centers", ListCostCenters},
      handler::withUnique({Layer::Protected, "POST", "/cost-centers", CreateCostCenter}, {costCenterNameRule()}),
      {Layer::Protected, "PUT", "/cost-centers/:id", UpdateCostCenter},
      {Layer::Protected, "DELETE", "/cost-centers/:id", DeleteCostCenter},
      {Layer::Protected, "GET", "/account-cards", ListAccountCards},
      {Layer::Protected, "GET", "/account-cards/default-party-parent", GetDefaultPartyAccountCardParent},
      handler::withUnique({Layer::Protected, "POST", "/account-cards", CreateAccountCard},
                          {accountCardNameRule(), accountCardCodeRule()}),
      {Layer::Protected, "PUT", "/account-cards/:id", UpdateAccountCard},
      {Layer::Protected, "DELETE", "/account-cards/:id", DeleteAccountCard},
      {Layer::Protected, "GET", "/accounts", ListAccounts},
      {Layer::Protected, "GET", "/accounts/suggest-code", SuggestAccountCode},
      {Layer::Protected, "GET", "/accounts/suggest-barcode", SuggestAccountBarcode},
      {Layer::Protected, "GET", "/accounts/:accountId/documents", ListAccountDocuments},
      {Layer::Protected, "POST", "/accounts/:accountId/documents", CreateAccountDocument},
      {Layer::Protected, "PUT", "/accounts/:accountId/documents/:id", UpdateAccountDocument},
      {Layer::Protected, "DELETE", "/accounts/:accountId/documents/:id", DeleteAccountDocument},
      // the bank-details rows of the banking module stand here, before "/accounts/:id"
      {Layer::Protected, "GET", "/accounts/:id", GetAccount},
      handler::withUnique({Layer::Protected, "POST", "/accounts", CreateAccount},
                          {accountNameRule(), accountCodeRule()}),
      {Layer::Protected, "PUT", "/accounts/:id", UpdateAccount},
      {Layer::Protected, "DELETE", "/accounts/:id", DeleteAccount},
  };
  m.codeEnsures = {{"accountCard", ensureAccountCardSchema}};
  // The keys are table names, the same "accountCard" and "costCenter" that the warm-up looks for.
  // The account card handlers below pass the application's referenceEnsures on when they prepare
  // the references of a card.
  m.referenceEnsures = {{"accountCard", ensureAccountCardSchema},
                        {"costCenter", ensureCostCenterSchema},
                        {"account", ensureAccountSchema}};
  // Reports and journals belong to their screens; the chart of accounts, the
  // cost centres and the parties are read by every screen's pickers.
  using handler::InBranch;
  using handler::Menus;
  const auto open = handler::OpenToSignedIn();
  // The keys are the leading parts of the route paths, so "/journals" stands for the list,
  // "/journals/:id" and "/journals/:id/post" alike. Each route above begins with one of these
  // keys; a route under a new leading part needs an entry of its own here.
  m.rights = {
      {"/reports/ar-aging", InBranch(Menus({"report-aging"}))},
      {"/reports/ap-aging", InBranch(Menus({"report-ap-aging"}))},
      {"/reports/account-statement", InBranch(Menus({"account-statement"}))},
      {"/reports/foreign-currency-balances", InBranch(Menus({"foreign-currency-balances"}))},
      {"/reports/trial-balance", InBranch(Menus({"trial-balance"}))},
      {"/journals", InBranch(Menus({"journal-list"}), "journalEntry")},
      {"/cost-centers", Menus({"cost-centers"}), open},
      {"/account-cards", Menus({"chart-of-accounts"}), open},
      {"/accounts",
       Menus({"customer-list", "vendor-list", "employee-list", "delivery-driver-list", "patient-list",
              "contract-entities", "sales-pos", "reception"}),
       open},
  };
  // Two separate steps in the same place of the warm-up: the parties first, then the journals,
  // cards and cost centres. Inside a step the calls run one after another, and one that throws
  // keeps the rest of its step from running.
  m.warmup = {{handler::kSearchIndexesPlace, "ensurePartySearchIndex",
               [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                 // The schema goes first because the search index and the search counts are laid
                 // over the table it prepares.
                 ensureAccountSchema(ctx, db);
                 ensurePartySearchIndex(ctx, db);
                 // Before any writer: a trigger made under running writers
                 // can miss some of their writes.
                 ensurePartySearchCounts(ctx, db);
               }},
              // The journal list's and the trial balance's indexes, before
              // the first request has to build them over a large table.
              {handler::kSearchIndexesPlace, "ensureLedgerListIndexes",
               [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                 ensureAgingIndexes(ctx, db);
                 // Before any writer, as the parties' search counts above.
                 ensurePayableAgingCounts(ctx, db);
                 // The table is looked for first, so a database that has no cost centres yet
                 // passes over this block instead of failing the whole step. The account cards
                 // below are guarded in the same way.
                 if (db::tableExists(ctx, db, "costCenter")) {
                   ensureCostCenterSchema(ctx, db);
                   ensureCostCenterSearch(ctx, db);
                 }
                 if (db::tableExists(ctx, db, "accountCard")) {
                   ensureAccountCardSchema(ctx, db);
                   ensureAccountCardListIndexes(ctx, db);
                   // Before any writer, as the parties' search counts above.
                   ensureAccountCardSearch(ctx, db);
                   ensureForeignCurrencyCardIndex(ctx, db);
                 }
                 // This return is harmless only while the journal block is the last one: anything
                 // added after it would be skipped on a database without journals. Put work that
                 // does not need the journal table above this line.
                 if (!db::tableExists(ctx, db, "journalEntry")) return;
                 // With the number's index, which a new journal's screen reads.
                 ensureJournalManualSchema(ctx, db);
                 ensureJournalListIndexes(ctx, db);
                 ensureJournalSearchCounts(ctx, db);
                 ensureJournalStatusIndex(ctx, db);
               }}};
  m.installSteps = {
      handler::installStep("ensureAccountDocumentSchema", ensureAccountDocumentSchema),
      handler::installStep("ensureJournalSchema", ensureJournalSchema),
      handler::installStep("ensureJournalManualSchema", ensureJournalManualSchema),
  };
  m.readAhead = {{0, "readTrialBalanceAhead", readTrialBalanceAhead},
                 // Before the aging's: what the parties' route ensures comes first.
                 {0, "walkPartyPagesAhead", walkPartyPagesAhead},
                 {0, "readPayableAgingAhead", readPayableAgingAhead},
                 // The search's log an import filled while the server was stopped.
                 {0, "dropUnreadSearchTouches", [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                    // The log is dereferenced without a test, so the kept search count of the cost
                    // centres must always come with its touches.
                    handler::dropUnreadSearchTouches(ctx, db, *costCenterSearchKeptCount().touches);
                  }}};
  return m;
}

// Ensures the table, decides whether the text index can serve the search, reads the page in one
// snapshot, and leaves the counts that are due to the background.
void ListCostCenters(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureCostCenterSchema);
  const http::ListQuery q = http::parseListQuery(c);
  const auto parent = c.req().query_param("parentId");
  // Stands before the snapshot opens, since that transaction is read-only and could not create
  // anything.
  w.ensure(ensureCostCenterSearchTouches);
  // The answer travels into listCostCenters as indexed, which tells it whether the search may go
  // through the text index. The callback is the way to build that index, and it does nothing while
  // the table does not exist.
  const bool indexed = handler::searchIndexServes(w, q.Search, costCenterSearchIndex(), costCenterSearchIndex().table,
                                                  [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                                                    if (db::tableExists(ctx, db, "costCenter"))
                                                      db::ensureTextSearchIndex(ctx, db, costCenterSearchIndex());
                                                  });
  // Called through write only to pass the transaction options; the transaction itself is
  // read-only. The snapshot makes the total and the rows agree even when another user adds a cost
  // centre between the two reads.
  auto page = w.write(db::TxOptions::snapshot_read_only(),
                      [&](db::Tx& tx) { return listCostCenters(w.ctx(), tx, q, parent, indexed); });
  // The read-only transaction could not store a fresh count, so it only reports that one is due.
  // The settling is given the database, not the finished transaction, and the reply does not
  // depend on its result.
  if (page.CountDue) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), costCenterKeptCount());
  if (page.SearchCountDue || page.SearchToKeep)
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), costCenterSearchKeptCount(),
                                        page.SearchToKeep);
  replyList(c, page.Items, page.TotalCount, page.Query);
}

// The body is parsed before the Work exists, so a malformed one is refused before any ensure or
// transaction. The reply is sent after the write returns; a failed insert therefore never answers
// 201.
void CreateCostCenter(http::Ctx& c) {
  const auto req = handler::body<CostCenterWriteRequest>(c);
  handler::Work w(c);
  w.ensure(ensureCostCenterSchema);
  auto item = w.write([&](db::Tx& tx) { return insertCostCenter(w.ctx(), tx, req, w.user().ID); });
  replyItem(c, 201, std::move(item));
}

// A path id that is not a number becomes 0: "/cost-centers/abc" gives 0 and is refused like
// "/cost-centers/0". The id is tested before the body is read, so a request with both wrong is
// answered for its id. The code after the test counts on failInvalidID not returning.
void UpdateCostCenter(http::Ctx& c) {
  const int64_t id = pathID(c);
  if (id <= 0) failInvalidID();
  const auto req = handler::body<CostCenterWriteRequest>(c);
  handler::Work w(c);
  w.ensure(ensureCostCenterSchema);
  auto item = w.write([&](db::Tx& tx) { return updateCostCenter(w.ctx(), tx, id, req, w.user().ID); });
  replyItem(c, 200, std::move(item));
}

// Unlike create and update, the transaction gives nothing back, and the reply carries the status
// alone.
void DeleteCostCenter(http::Ctx& c) {
  const int64_t id = pathID(c);
  if (id <= 0) failInvalidID();
  handler::Work w(c);
  w.ensure(ensureCostCenterSchema);
  w.write([&](db::Tx& tx) { deleteCostCenter(w.ctx(), tx, id, w.user().ID); });
  c.json(200, {{"status", "ok"}});
}

// Follows the cost centre list, but listAccountCards gets no flag about the index: the search is
// ensured up front on each request, and the references of the cards are prepared as well.
void ListAccountCards(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureAccountCardSchema);
  w.ensure(ensureAccountCardSearch);
  // Prepared on the database itself and before the snapshot, because the ensures it is given may
  // have to change the schema, which the read-only transaction cannot do.
  const auto refs = prepareAccountCardListReferences(w.ctx(), w.db(), w.app().referenceEnsures);
  const http::ListQuery q = http::parseListQuery(c);
  const auto parent = c.req().query_param("parentId");
  // One snapshot for the count, the page's ids and their rows.
  auto page = w.write(db::TxOptions::snapshot_read_only(),
                      [&](db::Tx& tx) { return listAccountCards(w.ctx(), tx, refs, q, parent); });
  if (page.CountDue) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), accountCardKeptCount());
  if (page.SearchCountDue || page.SearchToKeep)
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), accountCardSearchKeptCount(),
                                        page.SearchToKeep);
  replyList(c, page.Items, page.TotalCount, page.Query);
}

// The account type is passed on just as the query string gave it; which values count is decided in
// readDefaultPartyAccountCardParent.
void GetDefaultPartyAccountCardParent(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureAccountCardSchema);
  const auto type = c.req().query_param("accountType");
  auto item = w.read([&](db::Tx& tx) { return readDefaultPartyAccountCardParent(w.ctx(), tx, type); });
  replyItem(c, 200, std::move(item));
}

// Both ensures and the references come before the transaction, so the insert finds the unique
// rules in place and its references prepared. The references are built from this very request and
// belong to it; do not reuse them for another body.
void CreateAccountCard(http::Ctx& c) {
  const auto req = handler::body<AccountCardWriteRequest>(c);
  handler::Work w(c);
  w.ensure(ensureAccountCardSchema);
  w.ensure(ensureAccountCardUniques);
  const auto refs = prepareAccountCardReferences(w.ctx(), w.db(), req, w.app().referenceEnsures);
  auto item = w.write([&](db::Tx& tx) { return insertAccountCard(w.ctx(), tx, refs, req, w.user().ID); });
  replyItem(c, 201, std::move(item));
}

// The same preparation as for a create, since an update can also change the name, the code or a
// reference. The id is refused before the body is parsed.
void UpdateAccountCard(http::Ctx& c) {
  const int64_t id = pathID(c);
  if (id <= 0) failInvalidID();
  const auto req = handler::body<AccountCardWriteRequest>(c);
  handler::Work w(c);
  w.ensure(ensureAccountCardSchema);
  w.ensure(ensureAccountCardUniques);
  const auto refs = prepareAccountCardReferences(w.ctx(), w.db(), req, w.app().referenceEnsures);
  auto item = w.write([&](db::Tx& tx) { return updateAccountCard(w.ctx(), tx, refs, id, req, w.user().ID); });
  replyItem(c, 200, std::move(item));
}

// Needs only the card schema: a delete brings in no new name, code or reference, so the uniques
// and references of the other two writes are left out.
void DeleteAccountCard(http::Ctx& c) {
  const int64_t id = pathID(c);
  if (id <= 0) failInvalidID();
  handler::Work w(c);
  w.ensure(ensureAccountCardSchema);
  w.write([&](db::Tx& tx) { deleteAccountCard(w.ctx(), tx, id, w.user().ID); });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::ledger
