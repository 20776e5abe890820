#include "ledger/parties.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "http/lists/list_skip.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/names.hpp"
#include "db/text_search.hpp"
#include "ledger/account_card_checks.hpp"
#include "ledger/account_cards.hpp"
#include "ledger/errors.hpp"
#include "ledger/input.hpp"
#include "ledger/party_cards.hpp"

namespace qorvan::ledger {
namespace {

using ojson = nlohmann::ordered_json;

constexpr double kZeroOpening = 0.0000005;

// Runs fn; every failure it throws, coded or not, is answered with status
// (the party flows give a whole step one status).
template <typename F>
decltype(auto) stepAnsweredWith(int status, F&& fn) {
  try {
    return fn();
  } catch (const core::Error& e) {
    throw detail::StepFailure(status, e);
  }
}

struct SortKey {
  std::string_view key, expr, shown;
};
constexpr SortKey kSortKeys[] = {
    {"txt", "a.\"accountTxt\"", "txt"},
    {"code", "a.\"accountCode\"", "code"},
    {"balance", "a.\"accountBalance\"", "balance"},
    {"accountcard", "COALESCE(ac.\"accountCardTxt\", '')", "accountCardTxt"},
    {"accountcardtxt", "COALESCE(ac.\"accountCardTxt\", '')", "accountCardTxt"},
};

void probeUnique(const core::Context& ctx, db::Tx& tx, const AccountWriteRequest& req, const std::string& name,
                 int partyType, int64_t excludeID) {
  if (accountCodeExists(ctx, tx, req.text("code"), partyType, excludeID)) failCodeExists();
  if (systemBarcodeExists(ctx, tx, req.text("barcode"), excludeID)) fail(ErrBarcodeExists);
  if (accountNameExists(ctx, tx, name, partyType, excludeID)) fail(ErrNameExists);
}

// The stored type, card and whether the party owns that card.
struct StoredParty {
  int Type = 0;
  int64_t CardID = 0;
  bool Managed = false;
};
StoredParty storedParty(const core::Context& ctx, db::Tx& tx, int64_t id) {
  std::optional<db::Row> row;
  if (fitsIntegerColumn(id)) {
    row = tx.query_row(ctx,
                       "SELECT \"accountType\", \"accountAccountCardId\" FROM \"account\" WHERE \"accountId\" = ? "
                       "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                       {id});
  }
  if (!row) fail(ErrNotFound);
  StoredParty p;
  p.Type = static_cast<int>(row->opt_int64(0).value_or(0));
  p.CardID = row->opt_int64(1).value_or(0);
  if (p.CardID > 0) {
    try {
      p.Managed = loadAccountCardOwnerID(ctx, tx, p.CardID) == id;
    } catch (const core::Error&) {
      p.Managed = false;  // a card gone counts as not the party's own
    }
  }
  return p;
}

}  // namespace

const db::TextSearchIndex& partySearchIndex() {
  static const db::TextSearchIndex x{.table = "accountSearchText",
                                     .sources = {{.table = "account",
                                                  .idColumn = "accountId",
                                                  .ownerColumn = "accountId",
                                                  .columns = {"accountTxt", "accountCode", "accountBarcode",
                                                              "accountPhone1", "accountPhone2", "accountPhone3"}}}};
  return x;
}

void ensurePartySearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  db::ensureTextSearchIndex(ctx, db, partySearchIndex());
  handler::ensureKeptCount(ctx, db, partyKeptCount());
  // The sorts by name, code and balance read the page down an index, each
  // way (equal keys in the order of their records).
  for (const char* column : {"accountTxt", "accountBalance", "accountCode"}) {
    for (const bool desc : {false, true}) {
      const std::string name = fmt::format("IX_account_{}{}", column + 7, desc ? "_desc" : "");
      db::ensureIndexOncePerDatabase(ctx, db, name, "account",
                                     fmt::format("CREATE {}INDEX \"{}\" ON \"account\" (\"{}\")",
                                                 desc ? "DESCENDING " : "", name, column));
    }
  }
}

const handler::KeptCount& partyKeptCount() {
  static const handler::KeptCount k{.list = "account",
                                    .table = "account",
                                    .counted = "{0}.\"accountIsDeleted\" IS DISTINCT FROM TRUE",
                                    .idKey = "accountType"};
  return k;
}

PartyListPage listAccounts(const core::Context& ctx, db::Tx& tx, const PartyListFilter& filter,
                           const http::ListQuery& query) {
  PartyListPage page;
  page.Query = query;
  std::string orderBy = "a.\"accountId\"";
  std::string shown = "id";
  const std::string sortKey = core::text::to_lower(query.SortBy);
  for (const auto& k : kSortKeys) {
    if (k.key == sortKey) {
      orderBy = std::string(k.expr);
      shown = std::string(k.shown);
    }
  }
  page.Query.SortBy = shown;

  std::string where = " WHERE a.\"accountIsDeleted\" IS DISTINCT FROM TRUE AND a.\"accountType\" = ?";
  std::vector<db::Value> params{static_cast<int64_t>(filter.Type)};
  const size_t typed = where.size();
  if (filter.ShowInReception && core::text::to_lower(trimmed(*filter.ShowInReception)) == "true") {
    where += " AND a.\"accountShowInReception\" IS TRUE";
  }
  if (filter.DepartmentID) {
    if (auto d = core::text::parse_int64(trimmed(*filter.DepartmentID)); d && *d >= 1) {
      if (fitsIntegerColumn(*d)) {
        where += " AND a.\"accountDepartmentId\" = ?";
        params.emplace_back(*d);
      } else {
        where += " AND 1 = 0";
      }
    }
  }
  // A search reads the parties the text index names; the conditions still
  // decide which of them match.
  std::string from = " FROM \"account\" a";
  const bool searchAlone = where.size() == typed;
  if (!query.Search.empty()) {
    static constexpr std::string_view kSearch[] = {"a.\"accountTxt\"",    "a.\"accountCode\"",   "a.\"accountBarcode\"",
                                                   "a.\"accountPhone1\"", "a.\"accountPhone2\"", "a.\"accountPhone3\""};
    where += " AND " + containingSQL(kSearch, query.Search, params);
    if (db::textSearchNarrows(query.Search)) {
      from = db::textSearchFrom(partySearchIndex(), "account", "a", "accountId");
      params.insert(params.begin(), db::textSearchKey(query.Search));
    }
  }
  // The type alone reads the kept count.
  std::optional<int64_t> kept;
  if (where.size() == typed)
    kept = handler::keptCountTx(ctx, db::Querier(tx), partyKeptCount(), {.id = filter.Type}, &page.CountDue);
  if (kept) {
    page.TotalCount = *kept;
  } else if (searchAlone && db::textSearchKeyIsExact(query.Search)) {
    // The search's columns are the index's: its key names exactly the
    // matching parties, so the count tests none of their texts.
    page.TotalCount =
        tx.query_row(ctx, "SELECT COUNT(*)" + from + where.substr(0, typed), {params[0], params[1]})->get_int64(0);
  } else {
    page.TotalCount = tx.query_row(ctx, "SELECT COUNT(*)" + from + where, params)->get_int64(0);
  }
  http::applyListAll(page.Query, page.TotalCount);

  // A search many of the type's parties match: its page read down the key,
  // each party tested in turn, stops after the page instead of joining and
  // sorting every match.
  const bool walk = from != " FROM \"account\" a" && searchAlone && orderBy == "a.\"accountId\"" &&
                    page.Query.SortDir == "asc" &&
                    handler::pageWalkStaysShort(http::listSkip(page.Query) + page.Query.PageSize, page.TotalCount,
                                                handler::keptCountTx(ctx, db::Querier(tx), partyKeptCount(),
                                                                     {.id = filter.Type}, nullptr));
  // A search's ties of the sort key come in id order, whichever way it
  // reads (the index names its rows in no set order).
  const std::string ties = query.Search.empty() || orderBy == "a.\"accountId\"" ? "" : ", a.\"accountId\"";
  // The paging is bound: every page shares one prepared statement.
  const std::string sql = fmt::format("SELECT FIRST ? SKIP ? {}{}{} ORDER BY {} {}{}", accountRowColumns(),
                                      accountRowFromOver(walk ? " FROM \"account\" a" : from), where, orderBy,
                                      page.Query.SortDir == "desc" ? "DESC" : "ASC", ties);
  std::vector<db::Value> args{page.Query.PageSize, http::listSkip(page.Query)};
  args.insert(args.end(), params.begin() + (walk ? 1 : 0), params.end());
  db::Rows rows = tx.query(ctx, sql, args);
  page.Items.reserve(rows.size());
  while (rows.next()) page.Items.push_back(scanAccountRow(rows));
  fillDerivedPartyFields(ctx, tx, page.Items, &page.BalancesDue);
  return page;
}

int resolveCreateAccountType(const std::optional<std::string>& queryType, std::optional<int64_t> bodyType) {
  const bool bodyValid = bodyType && *bodyType >= 0 && *bodyType <= 7;
  try {
    const int t = parseAccountTypeQuery(queryType);
    return bodyValid ? static_cast<int>(*bodyType) : t;
  } catch (const core::Error&) {
    if (bodyValid) return static_cast<int>(*bodyType);
    throw;
  }
}

std::string requiredPartyName(const AccountWriteRequest& req) {
  std::string name = trimmed(req.text("txt"));
  if (name.empty()) fail(ErrNameRequired);
  return name;
}

ojson createAccount(const core::Context& ctx, db::Tx& tx, int partyType, const AccountWriteRequest& req,
                    int64_t userID) {
  const std::string name = requiredPartyName(req);
  probeUnique(ctx, tx, req, name, partyType, 0);
  const core::Decimal opening = resolveOpeningBalanceSigned(req);

  const bool managed = req.flag("createSubAccountCard").value_or(true);
  // Its own card will take the name (see updateAccount).
  if (managed && chartCardNameExists(ctx, tx, name, 0)) fail(ErrNameExists);
  int64_t parentID = 0;
  std::string parentCode;
  int64_t linkedCard = 0;
  if (managed) {
    stepAnsweredWith(400, [&] {
      parentID = resolvePartyParentID(ctx, tx, partyType, req.integer("accountCardParentId"));
      parentCode = validateAggregateParentCard(ctx, tx, parentID);
    });
  } else if (auto card = req.integer("accountCardId"); card && *card > 0) {
    stepAnsweredWith(400, [&] { validateDetailAccountCard(ctx, tx, *card); });
    linkedCard = *card;
  } else if (std::fabs(opening.to_double()) >= kZeroOpening) {
    fail(ErrAccountCardRequired);
  }

  AccountWriteRequest write = req;
  if (managed) write.Ints.erase("accountCardId");
  const std::vector<db::Value> fields = accountWriteFields(write, partyType);

  const int64_t id = handler::refusingLiveDuplicates(tx, {&accountNameRule(), &accountCodeRule()},
                                                     [&] { return insertAccountReturningID(ctx, tx, fields, userID); });
  int64_t card = linkedCard;
  stepAnsweredWith(500, [&] {
    if (managed) card = insertManagedPartyAccountCard(ctx, tx, id, name, parentID, parentCode, userID).ID;
    if (card > 0) {
      tx.exec(ctx,
              "UPDATE \"account\" SET \"accountAccountCardId\" = ?, \"accountCreateSubAccountCard\" = ?, "
              "\"accountBalance\" = 0 WHERE \"accountId\" = ?",
              {card, managed, id});
    }
  });
  if (card > 0) {
    try {
      ensurePartyOpeningJournal(ctx, tx, id, card, userID, opening);
    } catch (const core::Error& e) {
      if (e.is(ErrOpeningBalanceCardMissing) || e.is(ErrOpeningBalanceAlreadyPosted)) {
        throw core::Error::brief(detail::StepFailure(400, e));
      }
      throw core::Error::brief(detail::StepFailure(500, e));
    }
  }
  try {
    return loadAccountRow(ctx, tx, id);
  } catch (const core::Error&) {
    // The party stands; the reply carries what is known of it.
    ojson item = ojson::object();
    item["id"] = id;
    item["txt"] = name;
    item["type"] = partyType;
    item["isActive"] = true;
    return item;
  }
}

std::optional<ojson> updateAccount(const core::Context& ctx, db::Tx& tx, int64_t id, const AccountWriteRequest& req,
                                   int64_t userID) {
  if (id <= 0) failInvalidID();
  const std::string name = requiredPartyName(req);
  const StoredParty stored = storedParty(ctx, tx, id);
  probeUnique(ctx, tx, req, name, stored.Type, id);
  // The party's own card takes its name: a name a card of the chart holds
  // is refused as a party's would be, not left to the card's index.
  if (stored.Managed && chartCardNameExists(ctx, tx, name, stored.CardID)) fail(ErrNameExists);

  AccountWriteRequest write = req;
  if (stored.Managed) {
    write.Ints["accountCardId"] = stored.CardID;
    write.Bools["createSubAccountCard"] = true;
  } else {
    if (auto card = req.integer("accountCardId"); card && *card > 0) {
      stepAnsweredWith(400, [&] { validateDetailAccountCard(ctx, tx, *card); });
    }
    write.Bools["createSubAccountCard"] = false;
  }
  const std::vector<db::Value> fields = accountWriteFields(write, stored.Type);

  static const std::string sql = [] {
    std::string set;
    for (auto c : accountWriteColumns()) set += db::quote_ident(c) + " = ?, ";
    return "UPDATE \"account\" SET " + set +
           "\"accountUserId\" = ?, \"accountDateTime\" = CURRENT_TIMESTAMP WHERE \"accountId\" = ? "
           "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE";
  }();
  std::vector<db::Value> params(fields);
  params.push_back(writerID(userID));
  params.emplace_back(id);
  handler::refusingLiveDuplicates(tx, {&accountNameRule(), &accountCodeRule()}, [&] { tx.exec(ctx, sql, params); });
  if (stored.Managed) {
    try {
      syncManagedAccountCardName(ctx, tx, id, stored.CardID, name, userID);
    } catch (const std::exception& e) {
      handler::rethrowLiveDuplicate(e, {&accountCardNameRule()});  // a card of that name written meanwhile
      throw;
    }
  }
  try {
    return loadAccountRow(ctx, tx, id);
  } catch (const core::Error&) {
    return std::nullopt;
  }
}

void deleteAccount(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID) {
  if (id <= 0) failInvalidID();
  const StoredParty stored = storedParty(ctx, tx, id);
  checkAccountDeletionUsage(ctx, tx, id, stored.Managed ? std::optional(stored.CardID) : std::nullopt);
  softDeletePartyChildren(ctx, tx, id, userID);
  const int64_t n = tx.exec(ctx,
                            "UPDATE \"account\" SET \"accountIsDeleted\" = TRUE, \"accountUserId\" = ?, "
                            "\"accountDateTime\" = CURRENT_TIMESTAMP WHERE \"accountId\" = ? "
                            "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                            {writerID(userID), id});
  if (n == 0) fail(ErrNotFound);
  softDeleteManagedAccountCard(ctx, tx, id, userID);
}

}  // namespace qorvan::ledger
