/*
 * Answers the party requests and reads party lists ahead for far pages. A handler parses the
 * query, path or body first, then ensures the tables it needs through a Work, and runs the party
 * functions inside its read or write transaction, replying once that has returned. Listing also
 * looks at what its page reports as due and hands that upkeep to the background, so the reply does
 * not wait for it. The walk over page marks is shared by that upkeep and by the read ahead of a
 * start.
 */
#include "ledger/party_http.hpp"

#include <fmt/format.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/log.hpp"
#include "db/schema.hpp"
#include "handler/app.hpp"
#include "handler/background_once.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "ledger/card_balances.hpp"
#include "ledger/errors.hpp"
#include "ledger/input.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/parties.hpp"
#include "ledger/party_record.hpp"

namespace qorvan::ledger {
namespace {

using ojson = nlohmann::ordered_json;

// Text that is not valid UTF-8 is written with replacement characters; the default dump would
// throw on it and lose the whole reply.
void replyItem(http::Ctx& c, int status, const ojson& item) {
  ojson body{{"status", "ok"}, {"item", item}};
  c.json_text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The suggestions' excludeId: an integer after trimming, else 0.
int64_t excludeID(const http::Ctx& c) {
  // A missing, blank or non-numeric excludeId gives 0, so the suggestion goes on without an
  // exclusion and the request is not refused.
  return core::text::parse_int64(trimmed(c.req().query_param("excludeId").value_or(""))).value_or(0);
}

// A suggestion that finds no free candidate is the server's failure.
template <typename F>
std::string suggested(F&& fn) {
  // Any core::Error of the search is rethrown with status 500, so a generator that runs out of
  // candidates does not answer with the status its own code would have.
  try {
    return fn();
  } catch (const core::Error& e) {
    throw detail::StepFailure(500, e);
  }
}

// The whole list walked from its nearest mark, in a snapshot of its own,
// keeping the marks it passes for every page in the database.
void walkPartyPageMarks(const core::Context& ctx, const std::shared_ptr<db::Database>& db, PartyListFilter f,
                        http::ListQuery q) {
  // The filter and query are copies, so turning them into a full walk leaves the caller's page as
  // it was.
  f.WalkMarks = true;
  q.Page = int64_t{1} << 24;  // a page past the end: the walk ends with the list
  q.PageSize = 1;
  try {
    db::Tx tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    PartyListPage walked = listAccounts(ctx, tx, f, q);
    tx.commit();
    // For a start and the other processes; another's walk keeping them at
    // once loses nothing.
    if (walked.MarksWalked) {
      // The walk ran in a read-only snapshot, so the marks are written in a second transaction,
      // opened after the first has committed.
      db::Tx keep = db->begin(ctx);
      keepPartyPageMarksTx(ctx, keep, *walked.MarksWalked);
      keep.commit();
    }
  } catch (const core::Error& e) {
    // Marks only shorten later walks, so a failure is logged and goes no further: neither a start
    // nor a background run ends on it.
    core::log_warn("party page marks: not kept, later: {}", e.what());
  }
}

// The walk in the background; one per type and order at a time.
void keepPartyPageMarksLater(handler::Work& w, PartyListFilter f, http::ListQuery q) {
  // The key joins type, sort and direction, so walks of two orders of one type do not hold each
  // other back. The filter and query are captured by value because the walk may outlive this
  // request.
  handler::startOncePerDatabase(w.ctx(), w.app().background, w.db(),
                                fmt::format("party page marks {} {} {}", f.Type, q.SortBy, q.SortDir),
                                std::chrono::minutes(5),
                                [f, q](const core::Context& bctx, const std::shared_ptr<db::Database>& d) {
                                  walkPartyPageMarks(bctx, d, f, q);
                                });
}

}  // namespace

void walkPartyPagesAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // Without a party table there is nothing to walk, and leaving here keeps a start from creating
  // the schema just for this.
  if (!db::tableExists(ctx, db, "account")) return;
  std::vector<int> types;
  for (int type = 0; type <= 7; ++type) {
    if (partyTypeHoldsFarPages(ctx, db, type)) types.push_back(type);
  }
  if (types.empty()) return;
  // What the list's route ensures before it reads.
  ensureAccountSchema(ctx, db);
  ensurePartySearchIndex(ctx, db);
  ensurePartySearchCounts(ctx, db);
  for (const int type : types) {
    // Four sorts in two directions make 8 walks for a type, so at most 64 for the types 0 to 7.
    // Only type, sort and direction are set; the other filters keep their defaults.
    for (const char* sort : {"txt", "code", "balance", "accountCard"}) {
      for (const char* dir : {"asc", "desc"}) {
        PartyListFilter f;
        f.Type = type;
        http::ListQuery q;
        q.SortBy = sort;
        q.SortDir = dir;
        walkPartyPageMarks(ctx, db, f, q);
      }
    }
  }
}

void ListAccounts(http::Ctx& c) {
  PartyListFilter f;
  // Parsed ahead of the Work, so a missing or wrong type is answered before any table is ensured.
  f.Type = parseAccountTypeQuery(c.req().query_param("type"));
  f.ShowInReception = c.req().query_param("showInReception");
  f.DepartmentID = c.req().query_param("departmentId");
  handler::Work w(c);
  w.ensure(ensureAccountSchema);
  w.ensure(ensurePartySearchIndex);
  w.ensure(ensurePartySearchCounts);
  const http::ListQuery q = http::parseListQuery(c);
  // One snapshot for the kept count and the page: a read-committed sum can
  // count a fold's rows twice.
  auto page = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) { return listAccounts(w.ctx(), tx, f, q); });
  // From here on the page is already read; what it reports as due is started apart from its
  // transaction and cannot change the rows being answered.
  refreshAccountCardBalancesLater(w.ctx(), w.app().background, w.db(), page.BalancesDue);
  if (page.CountDue) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), partyKeptCount());
  if (page.IdBlocksDue) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), partyIdBlockCount());
  if (page.MarksWanted) keepPartyPageMarksLater(w, f, q);
  if (page.MarksDue) {
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), partyOrderChanges());
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), partyCardOrderChanges());
  }
  if (page.SearchCountDue || page.SearchToKeep)
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), partySearchKeptCount(), page.SearchToKeep,
                                        int64_t{f.Type});
  http::ListReplyText out(page.Items.size());
  for (const auto& row : page.Items) out.add(row);
  std::string body = out.finish(page.Query.Page, page.Query.PageSize, page.TotalCount, page.Query);
  // The type goes in before the last character, which has to be the closing brace of the reply:
  // "...}" becomes "...,"type":2}".
  body.insert(body.size() - 1, fmt::format(",\"type\":{}", f.Type));
  c.json_text(200, std::move(body));
}

void SuggestAccountCode(http::Ctx& c) {
  int type = 0;
  // A missing type also ends as ErrInvalidType here, while the list lets the parser's
  // ErrTypeRequired through.
  try {
    type = parseAccountTypeQuery(c.req().query_param("type"));
  } catch (const core::Error&) {
    fail(ErrInvalidType);
  }
  const int64_t exclude = excludeID(c);
  handler::Work w(c);
  w.ensure(ensureAccountSchema);
  auto code = suggested(
      [&] { return w.read([&](db::Tx& tx) { return generateUniqueAccountCode(w.ctx(), tx, type, exclude); }); });
  c.json(200, {{"status", "ok"}, {"code", code}});
}

void SuggestAccountBarcode(http::Ctx& c) {
  const int64_t exclude = excludeID(c);
  handler::Work w(c);
  w.ensure(ensureAccountSchema);
  w.ensure(ensurePartySearchIndex);  // the barcode's index
  auto barcode =
      suggested([&] { return w.read([&](db::Tx& tx) { return generateUniqueAccountBarcode(w.ctx(), tx, exclude); }); });
  c.json(200, {{"status", "ok"}, {"barcode", barcode}});
}

void GetAccount(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(ensureAccountSchema);
  auto item = w.read([&](db::Tx& tx) {
    try {
      return loadAccountRow(w.ctx(), tx, id);
    } catch (const core::Error& e) {
      // The loader reports a missing row as an error without a code whose text is ErrNoRows; only
      // that becomes ErrNotFound. Everything else is rethrown unchanged.
      if (e.code().empty() && e.text() == ErrNoRows) fail(ErrNotFound);
      throw;
    }
  });
  replyItem(c, 200, item);
}

void CreateAccount(http::Ctx& c) {
  const auto req = handler::body<AccountWriteRequest>(c);
  const int type = resolveCreateAccountType(c.req().query_param("type"), req.integer("type"));
  // Type and name are checked before the Work exists, so a bad request opens no transaction.
  requiredPartyName(req);
  handler::Work w(c);
  w.ensure(ensureAccountSchema);
  w.ensure(ensureJournalSchema);
  auto item = w.write([&](db::Tx& tx) { return createAccount(w.ctx(), tx, type, req, w.user().ID); });
  replyItem(c, 201, item);
}

void UpdateAccount(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<AccountWriteRequest>(c);
  requiredPartyName(req);
  handler::Work w(c);
  w.ensure(ensureAccountSchema);
  auto item = w.write([&](db::Tx& tx) { return updateAccount(w.ctx(), tx, id, req, w.user().ID); });
  // An update may return no row; the reply is then a bare ok, so clients cannot count on an item.
  if (!item) {
    c.json(200, {{"status", "ok"}});
    return;
  }
  replyItem(c, 200, *item);
}

void DeleteAccount(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(ensureAccountSchema);
  w.write([&](db::Tx& tx) { deleteAccount(w.ctx(), tx, id, w.user().ID); });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::ledger
