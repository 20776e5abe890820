#include "ledger/parties.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "http/lists/list_skip.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/names.hpp"
#include "db/id_list.hpp"
#include "db/text_search.hpp"
#include "handler/page_marks.hpp"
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

// The sort key a card gives its parties: its name while it lives, else ''
// (the key of a party of no live card). Its index serves the sort by card.
constexpr std::string_view kCardKey =
    "CASE WHEN ac.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE THEN COALESCE(ac.\"accountCardTxt\", '') ELSE '' END";

// Texts equal in the sort's comparison: trailing blanks do not count.
std::string_view sortEqual(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

// The cards of one key and their parties. The plans are named: the
// optimizer may read every party of a table whose indexes it has no
// figures for yet.
constexpr std::string_view kByKeyPlan =
    "PLAN JOIN (ac INDEX (\"IX_accountCard_partyKey\"), a INDEX (\"IX_account_cardId\"))";

constexpr std::string_view kLiveOfType = "a.\"accountIsDeleted\" IS DISTINCT FROM TRUE AND a.\"accountType\" = ?";

// More parties of a type than this with no card are walked down the
// (type, id) index instead of read all, where the type's count is not known.
constexpr int64_t kCardlessRead = 2000;

// Of c parties of no card among rows, reading them all costs c, walking
// the first n down the ids n * rows / c: past sqrt(n * rows) the walk is
// cheaper, and the probe that finds so reads no more than the walk (nor
// more than kCardlessRead, for a page far down).
int64_t cardlessReadAtMost(int64_t n, std::optional<int64_t> rows) {
  if (!rows) return kCardlessRead;
  return std::clamp<int64_t>(static_cast<int64_t>(std::sqrt(static_cast<double>(n) * static_cast<double>(*rows))), 100,
                             kCardlessRead);
}

// Whether every one of the named indexes stands, as the transaction sees
// them (another process may not have made them yet); remembered under key
// once they stand, until then each list asks again.
bool indexesStandTx(const core::Context& ctx, db::Tx& tx, const std::string& key,
                    const std::vector<std::string>& names) {
  return db::rememberedTxAnswer(ctx, tx, key, [&]() -> std::optional<int64_t> {
           std::vector<db::Value> params(names.begin(), names.end());
           const bool stand =
               tx.query_row(ctx,
                            fmt::format("SELECT COUNT(*) FROM RDB$INDICES WHERE TRIM(RDB$INDEX_NAME) IN ({}) "
                                        "AND RDB$INDEX_INACTIVE IS DISTINCT FROM 1",
                                        db::placeholders(names.size())),
                            params)
                   ->get_int64(0) == static_cast<int64_t>(names.size());
           return stand ? std::optional<int64_t>(1) : std::nullopt;
         }) == 1;
}

// Whether the (type, card) and (type, id) indexes the sort by card reads
// the parties of no card through stand.
bool typeCardIndexStands(const core::Context& ctx, db::Tx& tx) {
  return indexesStandTx(ctx, tx, "party.typeCardIndexes", {"IX_account_type_cardId", "IX_account_type_Id"});
}

struct Cardless {
  std::vector<int64_t> ids;  // in id order
  bool complete = true;      // all of them, else the first n
};

// The parties of cond (the list's conditions over a, its params) whose
// key by card is '' (no card, a card gone or unnamed), in id order: all of
// them while the type has few parties of no card, else the first n, walked
// down the (type, id) index.
Cardless cardlessIds(const core::Context& ctx, db::Tx& tx, int type, const std::string& cond,
                     const std::vector<db::Value>& params, int64_t n, std::optional<int64_t> typeRows) {
  Cardless out;
  const int64_t readAtMost = cardlessReadAtMost(n, typeRows);
  bool many = false;
  // A bound below: the index's range of "<= 0" alone would begin with its
  // NULLs.
  for (const char* card : {"IS NULL", "BETWEEN -2147483648 AND 0"}) {
    if (many) break;
    std::vector<db::Value> args{readAtMost + 1};
    args.insert(args.end(), params.begin(), params.end());
    args.emplace_back(static_cast<int64_t>(type));
    int64_t read = 0;
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT FIRST ? a.\"accountId\", IIF({0}, 1, 0) FROM \"account\" a WHERE "
                                       "a.\"accountType\" = ? AND a.\"accountAccountCardId\" {1} "
                                       "PLAN (a INDEX (\"IX_account_type_cardId\"))",
                                       cond, card),
                           args);
         r.next();) {
      ++read;
      if (r.get_int64(1) == 1) out.ids.push_back(r.get_int64(0));
    }
    many = read > readAtMost;
  }
  if (many) {
    out.ids.clear();
    std::vector<db::Value> args{n};
    args.insert(args.end(), params.begin(), params.end());
    for (auto r =
             tx.query(ctx,
                      fmt::format("SELECT FIRST ? a.\"accountId\" FROM \"account\" a WHERE {} AND "
                                  "(a.\"accountAccountCardId\" IS NULL OR a.\"accountAccountCardId\" <= 0) "
                                  "PLAN (a ORDER \"IX_account_type_Id\") ORDER BY a.\"accountType\", a.\"accountId\"",
                                  cond),
                      args);
         r.next();)
      out.ids.push_back(r.get_int64(0));
    out.complete = static_cast<int64_t>(out.ids.size()) < n;
  }
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT a.\"accountId\" FROM \"accountCard\" ac JOIN \"account\" a ON "
                                     "a.\"accountAccountCardId\" = ac.\"accountCardId\" WHERE {1} = '' AND {0} {2}",
                                     cond, kCardKey, kByKeyPlan),
                         params);
       r.next();)
    out.ids.push_back(r.get_int64(0));
  std::sort(out.ids.begin(), out.ids.end());
  out.ids.erase(std::unique(out.ids.begin(), out.ids.end()), out.ids.end());
  if (!out.complete && static_cast<int64_t>(out.ids.size()) > n) out.ids.resize(static_cast<size_t>(n));
  return out;
}

// The live parties of the type of a named live card, counted.
int64_t namedCardPartyCount(const core::Context& ctx, db::Tx& tx, int type) {
  return tx
      .query_row(ctx,
                 fmt::format("SELECT COUNT(*) FROM \"account\" a JOIN \"accountCard\" ac ON ac.\"accountCardId\" = "
                             "a.\"accountAccountCardId\" WHERE {} AND a.\"accountAccountCardId\" > 0 AND {} > '' "
                             "PLAN JOIN (a INDEX (\"IX_account_type_cardId\"), ac INDEX (\"PK_accountCard\"))",
                             kLiveOfType, kCardKey),
                 {static_cast<int64_t>(type)})
      ->get_int64(0);
}

// The parties of the type whose live card's name equals key, in id order.
std::vector<int64_t> cardKeyPartyIds(const core::Context& ctx, db::Tx& tx, int type, const std::string& key) {
  std::vector<int64_t> ids;
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT a.\"accountId\" FROM \"accountCard\" ac JOIN \"account\" a ON "
                                     "a.\"accountAccountCardId\" = ac.\"accountCardId\" WHERE {1} = ? AND {0} "
                                     "PLAN SORT ({2}) ORDER BY a.\"accountId\"",
                                     kLiveOfType, kCardKey, kByKeyPlan.substr(5)),
                         {key, static_cast<int64_t>(type)});
       r.next();)
    ids.push_back(r.get_int64(0));
  return ids;
}

// Rows read per statement while a page walks from its mark.
constexpr int64_t kMarkedChunk = 4096;
// A block of ids of the kept counts per block (partyIdBlockCount): its ids
// share all bits but the lowest. A page by id walks at most one block's
// parties before it.
constexpr int kIdBlockBits = 8;
constexpr int64_t kIdBlockIds = int64_t{1} << kIdBlockBits;
// The farthest a request walks from its mark; farther, it reads as before
// and leaves the walk that keeps the marks to the background.
constexpr int64_t kMarkNear = 4 * handler::kPageMarkEvery;

// What a page asks and is told of its marks.
struct PartyMarks {
  bool walkFar = false;                        // walk from the nearest mark however far
  bool wanted = false;                         // no mark near: a walk would keep them
  bool due = false;                            // a count of changes wants settling
  std::optional<PartyPageMarksWalked> walked;  // walkFar: the marks it passed
};

// The page marks kept in the database, each under the count of changes of
// the walk that took it: a start or another process walks from them while
// that count stands.
constexpr std::string_view kStoredMarks = "accountPageMark";
constexpr std::string_view kStoredMarksDDL =
    "CREATE TABLE \"accountPageMark\" ("
    "\"accountPageMarkList\" VARCHAR(120) NOT NULL, "
    "\"accountPageMarkChanges\" BIGINT NOT NULL, "
    "\"accountPageMarkAt\" BIGINT NOT NULL, "
    "\"accountPageMarkTxt\" VARCHAR(222), "
    "\"accountPageMarkAmount\" DECIMAL(18,6), "
    "\"accountPageMarkPartyId\" BIGINT NOT NULL, "
    "CONSTRAINT \"PK_accountPageMark\" PRIMARY KEY (\"accountPageMarkList\", \"accountPageMarkChanges\", "
    "\"accountPageMarkAt\"))";
// As many as a list keeps in memory.
constexpr int64_t kStoredMarksPerList = 8192;

// The list's marks kept in the database under changes, put in memory; false
// when there are none.
bool loadStoredPartyMarks(const core::Context& ctx, db::Tx& tx, const std::string& list, int64_t changes) {
  if (!db::tableExistsQuick(ctx, tx, kStoredMarks)) return false;
  std::vector<handler::PageMark> marks;
  for (auto r = tx.query(ctx,
                         "SELECT FIRST ? \"accountPageMarkAt\", \"accountPageMarkTxt\", \"accountPageMarkAmount\", "
                         "\"accountPageMarkPartyId\" FROM \"accountPageMark\" WHERE \"accountPageMarkList\" = ? AND "
                         "\"accountPageMarkChanges\" = ? ORDER BY \"accountPageMarkList\", \"accountPageMarkChanges\", "
                         "\"accountPageMarkAt\"",
                         {kStoredMarksPerList, list, changes});
       r.next();)
    marks.push_back({.at = r.get_int64(0), .key = r.is_null(1) ? r.get(2) : r.get(1), .id = r.get_int64(3)});
  if (marks.empty()) return false;
  handler::keepPageMarks(tx, list, changes, std::move(marks));
  return true;
}

// The list's mark nearest at or before skip: in memory, else (none near) in
// the database.
std::optional<handler::PageMark> nearestPartyMark(const core::Context& ctx, db::Tx& tx, const std::string& list,
                                                  int64_t changes, int64_t skip) {
  std::optional<handler::PageMark> mark = handler::nearestPageMark(tx, list, changes, skip);
  if ((!mark || skip - mark->at > kMarkNear) && loadStoredPartyMarks(ctx, tx, list, changes))
    mark = handler::nearestPageMark(tx, list, changes, skip);
  return mark;
}

struct KeyedID {
  std::string key;
  int64_t id = 0;
};

// The ids of rows in their keys' order, each run of equal keys in id order
// (a walk down a key's index gives a run's rows in no set order).
template <typename Row, typename Same, typename Id>
std::vector<int64_t> runsInIdOrder(const std::vector<Row>& rows, Same same, Id id) {
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (size_t at = 0; at < rows.size();) {
    size_t end = at + 1;
    while (end < rows.size() && same(rows[end], rows[at])) ++end;
    const size_t from = ids.size();
    for (size_t i = at; i < end; ++i) ids.push_back(id(rows[i]));
    std::sort(ids.begin() + static_cast<std::ptrdiff_t>(from), ids.end());
    at = end;
  }
  return ids;
}

// take parties of a named live card from skip on, walking the cards down
// the index of their key (the engine stops after the rows it is asked for);
// with from, skip counts from the first card of that key (an inclusive
// bound: Firebird 3 reads the records of a key it is to pass over).
std::vector<KeyedID> namedCardParties(const core::Context& ctx, db::Tx& tx, int type, bool desc, int64_t skip,
                                      int64_t take, const std::string* from = nullptr) {
  std::vector<KeyedID> out;
  if (take <= 0) return out;
  std::vector<db::Value> args{take, skip};
  std::string bound = fmt::format("{} > ''", kCardKey);
  if (from) {
    bound = desc ? fmt::format("{0} > '' AND {0} <= ?", kCardKey) : fmt::format("{} >= ?", kCardKey);
    args.emplace_back(*from);
  }
  args.emplace_back(static_cast<int64_t>(type));
  for (auto r = tx.query(
           ctx,
           fmt::format("SELECT FIRST ? SKIP ? {1}, a.\"accountId\" FROM \"accountCard\" ac JOIN "
                       "\"account\" a ON a.\"accountAccountCardId\" = ac.\"accountCardId\" WHERE {4} "
                       "AND {0} PLAN JOIN (ac ORDER \"IX_accountCard_partyKey{3}\", a INDEX (\"IX_account_cardId\")) "
                       "ORDER BY {1} {2}",
                       kLiveOfType, kCardKey, desc ? "DESC" : "ASC", desc ? "_desc" : "", bound),
           args);
       r.next();)
    out.push_back({r.get_string(0), r.get_int64(1)});
  return out;
}

// The changes that move the card sort's rows: the parties' and the cards'.
// Neither count falls, so an equal sum is an equal pair.
std::optional<int64_t> cardOrderChanges(const core::Context& ctx, db::Tx& tx, bool* due) {
  const auto parties = handler::keptCountTx(ctx, db::Querier(tx), partyOrderChanges(), {}, due);
  const auto cards = handler::keptCountTx(ctx, db::Querier(tx), partyCardOrderChanges(), {}, due);
  if (!parties || !cards) return std::nullopt;
  return *parties + *cards;
}

std::string cardMarkList(int type, bool desc) {
  return fmt::format("accountCard\x1f{}\x1f{}", type, desc ? "desc" : "asc");
}

// A page far down read with no walk from a mark: where none is near, a
// walk in the background would keep them for the pages around.
void askCardMarks(const core::Context& ctx, db::Tx& tx, int type, bool desc, int64_t skip, PartyMarks& marks) {
  const std::optional<int64_t> changes = cardOrderChanges(ctx, tx, &marks.due);
  if (!changes) return;
  const std::optional<handler::PageMark> mark = nearestPartyMark(ctx, tx, cardMarkList(type, desc), *changes, skip);
  if (!mark || skip - mark->at > kMarkNear) marks.wanted = skip > kMarkNear;
}

// namedCardParties from the nearest page mark before skip (a mark holds the
// first position of its key's run and the key), keeping the marks it
// passes; none before the counts of changes have their base.
std::optional<std::vector<KeyedID>> markedNamedCardParties(const core::Context& ctx, db::Tx& tx, int type, bool desc,
                                                           int64_t skip, int64_t take, PartyMarks& marks) {
  const std::optional<int64_t> changes = cardOrderChanges(ctx, tx, &marks.due);
  if (!changes) return std::nullopt;
  const std::string list = cardMarkList(type, desc);
  const std::optional<handler::PageMark> mark = nearestPartyMark(ctx, tx, list, *changes, skip);
  if (!marks.walkFar && (!mark || skip - mark->at > kMarkNear)) {
    marks.wanted = skip > kMarkNear;  // nearer, the first row is as near as a mark
    return std::nullopt;
  }
  int64_t at = mark ? mark->at : 0, runStart = at;
  std::optional<std::string> runKey;
  if (mark) runKey = mark->key.text();
  const int64_t end = skip + take;
  std::vector<KeyedID> out;
  std::vector<handler::PageMark> passed;
  while (at < end) {
    const int64_t n = std::min(kMarkedChunk, end - at);
    const std::vector<KeyedID> rows =
        namedCardParties(ctx, tx, type, desc, at - runStart, n, runKey ? &*runKey : nullptr);
    for (const KeyedID& r : rows) {
      if (!runKey || sortEqual(r.key) != sortEqual(*runKey)) {
        runKey = r.key;
        runStart = at;
      }
      if (at >= skip) out.push_back(r);
      if (at > 0 && at % handler::kPageMarkEvery == 0) passed.push_back({.at = runStart, .key = *runKey});
      ++at;
    }
    if (static_cast<int64_t>(rows.size()) < n) break;
  }
  if (marks.walkFar) marks.walked = PartyPageMarksWalked{.List = list, .Changes = *changes, .Marks = passed};
  handler::keepPageMarks(tx, list, *changes, std::move(passed));
  return out;
}

// namedCardParties, from a page mark when skip is far down.
std::vector<KeyedID> namedCardPartiesPage(const core::Context& ctx, db::Tx& tx, int type, bool desc, int64_t skip,
                                          int64_t take, PartyMarks& marks) {
  if (skip >= handler::kPageMarkEvery && take > 0) {
    if (auto rows = markedNamedCardParties(ctx, tx, type, desc, skip, take, marks)) return std::move(*rows);
  }
  return namedCardParties(ctx, tx, type, desc, skip, take);
}

// The page of the named parties (n of them) by card from q on, read from
// the end: the walk the other way reads the n - q after q, each key's run
// then in id order; the run the page starts in, cut by the walk, is its
// key's last parties.
std::vector<int64_t> namedCardPageFromEnd(const core::Context& ctx, db::Tx& tx, int type, bool desc, int64_t q,
                                          int64_t take, int64_t n) {
  std::vector<KeyedID> rows = namedCardParties(ctx, tx, type, !desc, 0, n - q);
  std::vector<int64_t> ids;
  if (rows.empty()) return ids;
  std::reverse(rows.begin(), rows.end());
  const std::string key = rows.front().key;
  size_t run = 0;
  while (run < rows.size() && sortEqual(rows[run].key) == sortEqual(key)) ++run;
  const std::vector<int64_t> all = cardKeyPartyIds(ctx, tx, type, key);
  ids.assign(all.end() - static_cast<std::ptrdiff_t>(std::min(run, all.size())), all.end());
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(run));
  const std::vector<int64_t> rest = runsInIdOrder(
      rows, [](const KeyedID& x, const KeyedID& y) { return sortEqual(x.key) == sortEqual(y.key); },
      [](const KeyedID& r) { return r.id; });
  ids.insert(ids.end(), rest.begin(), rest.end());
  if (static_cast<int64_t>(ids.size()) > take) ids.resize(static_cast<size_t>(take));
  return ids;
}

// Whether the indexes the sort by card names in its plans stand.
bool cardSortIndexesStand(const core::Context& ctx, db::Tx& tx) {
  return indexesStandTx(ctx, tx, "party.cardSortIndexes",
                        {"IX_account_cardId", "IX_accountCard_partyKey", "IX_accountCard_partyKey_desc"});
}

// Parties of a named card a type may have for its page far down by card to
// read them whole.
constexpr int64_t kFewNamedCard = 200;

// The parties of no named card (key ''), from p on, at most k of the n of
// them, in id order: down the (type, id) index from the nearer end.
std::vector<int64_t> cardlessRange(const core::Context& ctx, db::Tx& tx, int type, int64_t p, int64_t k, int64_t n) {
  k = std::min(k, n - p);
  std::vector<int64_t> ids;
  if (k <= 0) return ids;
  const bool back = n - p - k < p;
  for (auto r =
           tx.query(ctx,
                    fmt::format("SELECT FIRST ? SKIP ? a.\"accountId\" FROM \"account\" a LEFT JOIN \"accountCard\" ac "
                                "ON ac.\"accountCardId\" = a.\"accountAccountCardId\" WHERE {0} AND {1} = '' "
                                "PLAN JOIN (a ORDER \"IX_account_type_Id{3}\", ac INDEX (\"PK_accountCard\")) "
                                "ORDER BY a.\"accountType\" {2}, a.\"accountId\" {2}",
                                kLiveOfType, kCardKey, back ? "DESC" : "ASC", back ? "_desc" : ""),
                    {k, back ? n - p - k : p, static_cast<int64_t>(type)});
       r.next();)
    ids.push_back(r.get_int64(0));
  if (back) std::reverse(ids.begin(), ids.end());
  return ids;
}

// The page far down by card of a type whose parties of a named card are
// few (employees of no card of their own): those read whole in order, the
// others' part of the page by its position among them (total - named).
std::optional<std::vector<int64_t>> fewNamedCardPage(const core::Context& ctx, db::Tx& tx, int type, bool desc,
                                                     int64_t skip, int64_t take, int64_t total) {
  const auto candidates = tx.query_row(ctx,
                                       "SELECT COUNT(*) FROM (SELECT FIRST ? 1 AS \"x\" FROM \"account\" a WHERE "
                                       "a.\"accountType\" = ? AND a.\"accountAccountCardId\" > 0 "
                                       "PLAN (a INDEX (\"IX_account_type_cardId\"))) x",
                                       {kFewNamedCard + 1, static_cast<int64_t>(type)});
  if (!candidates || candidates->get_int64(0) > kFewNamedCard) return std::nullopt;
  std::vector<int64_t> named;
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT a.\"accountId\" FROM \"account\" a JOIN \"accountCard\" ac ON "
                                     "ac.\"accountCardId\" = a.\"accountAccountCardId\" WHERE {0} AND "
                                     "a.\"accountAccountCardId\" > 0 AND {1} > '' PLAN SORT (JOIN (a INDEX "
                                     "(\"IX_account_type_cardId\"), ac INDEX (\"PK_accountCard\"))) "
                                     "ORDER BY {1} {2}, a.\"accountId\"",
                                     kLiveOfType, kCardKey, desc ? "DESC" : "ASC"),
                         {static_cast<int64_t>(type)});
       r.next();)
    named.push_back(r.get_int64(0));
  const auto nNamed = static_cast<int64_t>(named.size());
  const int64_t nCardless = total - nNamed;
  std::vector<int64_t> ids;
  const auto takeNamed = [&](int64_t from) {
    for (int64_t i = std::max<int64_t>(0, from); i < nNamed && static_cast<int64_t>(ids.size()) < take; ++i)
      ids.push_back(named[static_cast<size_t>(i)]);
  };
  const auto takeCardless = [&](int64_t from) {
    for (int64_t id :
         cardlessRange(ctx, tx, type, std::max<int64_t>(0, from), take - static_cast<int64_t>(ids.size()), nCardless))
      ids.push_back(id);
  };
  // Those of no named card first ascending, last descending.
  if (desc) {
    takeNamed(skip);
    takeCardless(skip - nNamed);
  } else {
    takeCardless(skip);
    takeNamed(skip - nCardless);
  }
  return ids;
}

// A type of no more parties than this, few among every party, sorts them
// all by card: walking the cards' key would pass every other type's card.
constexpr int64_t kFewPartiesSorted = 5000;

// The page of the type's parties sorted by their card's name (parties of no
// live card first ascending, last descending), ties in id order, read from
// the cards the page falls in instead of sorting every party.
std::vector<int64_t> cardSortedPageIds(const core::Context& ctx, db::Tx& tx, int type, const http::ListQuery& q,
                                       int64_t total, PartyMarks& marks) {
  const bool desc = q.SortDir == "desc";
  const int64_t skip = http::listSkip(q);
  const int64_t take = q.PageSize;
  const std::optional<int64_t> parties = total <= kFewPartiesSorted
                                             ? handler::keptCountTx(ctx, db::Querier(tx), partyKeptCount(), {}, nullptr)
                                             : std::nullopt;
  if (parties && !handler::pageWalkStaysShort(skip + take, total, parties)) {
    std::vector<int64_t> ids;
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT FIRST ? SKIP ? a.\"accountId\" FROM \"account\" a LEFT JOIN "
                                       "\"accountCard\" ac ON ac.\"accountCardId\" = a.\"accountAccountCardId\" "
                                       "WHERE {} ORDER BY {} {}, a.\"accountId\"",
                                       kLiveOfType, kCardKey, desc ? "DESC" : "ASC"),
                           {take, skip, static_cast<int64_t>(type)});
         r.next();)
      ids.push_back(r.get_int64(0));
    return ids;
  }
  if (skip >= kMarkNear && skip < total) {
    if (auto ids = fewNamedCardPage(ctx, tx, type, desc, skip, take, total)) return std::move(*ids);
  }
  // Ascending, a page among the parties of no card reads no further.
  // total: the type's kept count.
  const Cardless cardless = cardlessIds(ctx, tx, type, std::string(kLiveOfType), {int64_t{type}}, skip + take, total);
  const auto nCardless = static_cast<int64_t>(cardless.ids.size());
  std::vector<int64_t> ids;
  auto takeCardless = [&](int64_t from, int64_t n) {
    for (int64_t i = from; i < nCardless && n > 0; ++i, --n) ids.push_back(cardless.ids[static_cast<size_t>(i)]);
  };
  if (!desc && skip < nCardless) takeCardless(skip, take);
  const int64_t namedSkip = desc ? skip : std::max<int64_t>(0, skip - nCardless);
  const int64_t namedTake = take - static_cast<int64_t>(ids.size());
  // The named parties: the kept count less the others, where all of
  // those are known.
  const int64_t nNamed = total - nCardless;
  // Descending, a page past the named is of the others alone (the walk
  // that keeps the marks goes on through the named).
  if (desc && cardless.complete && namedSkip >= nNamed && !marks.walkFar) {
    askCardMarks(ctx, tx, type, desc, namedSkip, marks);
    takeCardless(skip - nNamed, take);
    return ids;
  }
  // A page past the middle of the named, with no mark near, reads from
  // their end.
  std::optional<std::vector<KeyedID>> marked;
  if (cardless.complete && namedTake == take && namedSkip >= handler::kPageMarkEvery && namedSkip < nNamed &&
      nNamed - namedSkip < namedSkip) {
    marked = markedNamedCardParties(ctx, tx, type, desc, namedSkip, namedTake, marks);
    if (!marked) {
      ids = namedCardPageFromEnd(ctx, tx, type, desc, namedSkip, take, nNamed);
      // Descending, the others follow.
      if (desc && static_cast<int64_t>(ids.size()) < take)
        takeCardless(std::max<int64_t>(0, skip - nNamed), take - static_cast<int64_t>(ids.size()));
      return ids;
    }
  }
  // The rows as the walk gives them: ties of a key come in no set order,
  // so each key's run is replaced by that key's parties in id order.
  const std::vector<KeyedID> raw =
      marked ? std::move(*marked) : namedCardPartiesPage(ctx, tx, type, desc, namedSkip, namedTake, marks);
  for (size_t at = 0; at < raw.size();) {
    size_t end = at;
    while (end < raw.size() && sortEqual(raw[end].key) == sortEqual(raw[at].key)) ++end;
    const auto run = static_cast<int64_t>(end - at);
    const bool first = at == 0, last = end == raw.size();
    if (!first && !last) {
      std::vector<int64_t> part;
      for (size_t i = at; i < end; ++i) part.push_back(raw[i].id);
      std::sort(part.begin(), part.end());
      ids.insert(ids.end(), part.begin(), part.end());
    } else {
      const std::vector<int64_t> all = cardKeyPartyIds(ctx, tx, type, raw[at].key);
      const auto n = static_cast<int64_t>(all.size());
      // Where the run starts among its key's parties: a run cut by the
      // page's start ends where its key's parties end; the only run of a
      // page may go on after it.
      int64_t before = 0;
      if (first && !last) {
        before = n - run;
      } else if (first && last && namedSkip > 0) {
        // A page the walk did not fill ends with the walk.
        int64_t after = 0;
        if (run == namedTake) {
          for (const auto& k : namedCardPartiesPage(ctx, tx, type, desc, namedSkip + run, n, marks)) {
            if (sortEqual(k.key) != sortEqual(raw[at].key)) break;
            ++after;
          }
        }
        before = n - run - after;
      }
      before = std::clamp<int64_t>(before, 0, n);
      for (int64_t i = before; i < std::min(n, before + run); ++i) ids.push_back(all[static_cast<size_t>(i)]);
    }
    at = end;
  }
  if (desc && static_cast<int64_t>(ids.size()) < take) {
    // The named parties all come before: a page that reached their end
    // goes on with the first of the others, one past it skips what the
    // count leaves for them.
    const int64_t from =
        !raw.empty() ? 0 : skip - (cardless.complete ? total - nCardless : namedCardPartyCount(ctx, tx, type));
    takeCardless(std::max<int64_t>(0, from), take - static_cast<int64_t>(ids.size()));
  }
  return ids;
}

struct KeyedRow {
  db::Value key;
  int64_t id = 0;
};

const std::string kIdKey = "a.\"accountId\"";

// At most n of the type's parties in the list's order (key dir down the
// (type, key) index, equal keys in the order of their records, which is
// their ids'), from the mark's row on, or from the first row. The mark's
// own key goes on from its id down the (type, key, id) index, so a long
// run of equal keys is not walked from its start.
std::vector<KeyedRow> partiesFromMark(const core::Context& ctx, db::Tx& tx, int type, const std::string& key, bool desc,
                                      const std::optional<handler::PageMark>& mark, int64_t n) {
  const std::string_view dir = desc ? "DESC" : "ASC";
  const db::Value typeArg{static_cast<int64_t>(type)};
  const std::string select =
      fmt::format("SELECT FIRST ? {}, a.\"accountId\" FROM \"account\" a WHERE {}", key, kLiveOfType);
  const std::string order = fmt::format(" ORDER BY a.\"accountType\" {0}, {1} {0}", dir, key);
  std::vector<KeyedRow> out;
  auto read = [&](const std::string& sql, std::vector<db::Value> args) {
    for (auto r = tx.query(ctx, sql, std::move(args)); r.next();) out.push_back({r.get(0), r.get_int64(1)});
  };
  const auto left = [&] { return n - static_cast<int64_t>(out.size()); };
  if (!mark) {
    read(select + order, {n, typeArg});
  } else if (key == kIdKey) {
    read(fmt::format("{} AND a.\"accountId\" {} ?{}", select, desc ? "<=" : ">=", order), {n, typeArg, mark->id});
  } else {
    // Named: the optimizer sorts the whole run read down the (type, key)
    // index instead.
    const std::string column = key.substr(3, key.size() - 4);
    read(fmt::format("{} AND {} = ? AND a.\"accountId\" >= ? PLAN (a ORDER \"IX_account_type_{}_id\") "
                     "ORDER BY a.\"accountType\", {}, a.\"accountId\"",
                     select, key, column.substr(7), key),
         {n, typeArg, mark->key, mark->id});
    // The keys past the mark's, from an inclusive bound: Firebird 3 walks
    // an index from a key it is to pass over by reading the records of that
    // key. Amounts have a next key; texts here are unique among the live.
    if (left() > 0) {
      const std::string_view bound = desc ? "<=" : ">=";
      if (mark->key.kind() == db::Value::Kind::Decimal) {
        const core::Decimal step = core::Decimal::from_micros(desc ? -1 : 1);
        read(fmt::format("{} AND {} {} ?{}", select, key, bound, order),
             {left(), typeArg, mark->key.as_decimal() + step});
      } else {
        read(fmt::format("{} AND {} {} ? AND {} <> ?{}", select, key, bound, key, order),
             {left(), typeArg, mark->key, mark->key});
      }
    }
    // Descending, the parties of no key come last.
    if (desc && left() > 0) read(fmt::format("{} AND {} IS NULL{}", select, key, order), {left(), typeArg});
  }
  return out;
}

// The page at skip of the type's live parties by id, dir's way, from the
// block of ids the kept counts per block place it in: it walks at most a
// block's parties before the page, in a process that has walked no page
// marks yet too. nullopt before the counts' base.
std::optional<std::vector<int64_t>> idBlockPageIds(const core::Context& ctx, db::Tx& tx, int type, bool desc,
                                                   int64_t skip, int64_t take, bool* due) {
  const auto counts = handler::keptCountsByTextTx(ctx, db::Querier(tx), partyIdBlockCount(), due, int64_t{type});
  if (!counts) return std::nullopt;
  std::map<int64_t, int64_t> blocks;
  for (const auto& [text, n] : *counts) {
    int64_t block = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), block).ec != std::errc())
      return std::nullopt;
    blocks[block] += n;
  }
  // The block the page starts in, and its parties before the page.
  std::optional<int64_t> start;
  int64_t offset = skip;
  const auto find = [&](auto from, auto to) {
    for (auto it = from; it != to && !start; ++it) {
      if (it->second > offset) {
        start = it->first;
      } else {
        offset -= std::max<int64_t>(it->second, 0);
      }
    }
  };
  if (desc) {
    find(blocks.rbegin(), blocks.rend());
  } else {
    find(blocks.begin(), blocks.end());
  }
  std::vector<int64_t> ids;
  if (!start) return ids;  // past the end
  const int64_t bound = desc ? (*start + 1) << kIdBlockBits : *start << kIdBlockBits;
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT FIRST ? SKIP ? a.\"accountId\" FROM \"account\" a WHERE {0} AND "
                                     "a.\"accountId\" {1} ? ORDER BY a.\"accountType\" {2}, a.\"accountId\" {2}",
                                     kLiveOfType, desc ? "<" : ">=", desc ? "DESC" : "ASC"),
                         {take, offset, int64_t{type}, bound});
       r.next();)
    ids.push_back(r.get_int64(0));
  return ids;
}

// The page's ids of the type's parties in the list's order, walked from the
// nearest page mark before it, keeping the marks it passes; none when the
// count of changes has no base yet, no mark is near or the walk meets the
// parties of no key (the caller walks from the first row).
std::optional<std::vector<int64_t>> markedPageIds(const core::Context& ctx, db::Tx& tx, int type, const std::string& key,
                                                  bool desc, int64_t skip, int64_t take, PartyMarks& marks) {
  const std::optional<int64_t> changes = handler::keptCountTx(ctx, db::Querier(tx), partyOrderChanges(), {}, &marks.due);
  if (!changes) return std::nullopt;
  const std::string list = fmt::format("account\x1f{}\x1f{}\x1f{}", type, key, desc ? "desc" : "asc");
  // A start, or another process's walk: the marks kept in the database.
  std::optional<handler::PageMark> mark = nearestPartyMark(ctx, tx, list, *changes, skip);
  if (!marks.walkFar && (!mark || skip - mark->at > kMarkNear)) {
    marks.wanted = skip > kMarkNear;  // nearer, the first row is as near as a mark
    return std::nullopt;
  }
  int64_t at = mark ? mark->at : 0;
  const int64_t end = skip + take;
  std::vector<int64_t> ids;
  std::vector<handler::PageMark> passed;
  bool walked = true;
  while (at < end) {
    // One row more: the next statement's start.
    const int64_t n = std::min(kMarkedChunk, end - at) + 1;
    std::vector<KeyedRow> rows = partiesFromMark(ctx, tx, type, key, desc, mark, n);
    const bool more = static_cast<int64_t>(rows.size()) == n;
    const size_t used = more ? rows.size() - 1 : rows.size();
    for (size_t i = 0; i < used; ++i, ++at) {
      if (at >= skip) ids.push_back(rows[i].id);
      if (at > 0 && at % handler::kPageMarkEvery == 0 && !rows[i].key.is_null())
        passed.push_back({.at = at, .key = rows[i].key, .id = rows[i].id});
    }
    if (!more || at >= end) break;
    if (rows.back().key.is_null()) {
      walked = false;
      break;
    }
    mark = handler::PageMark{.at = at, .key = std::move(rows.back().key), .id = rows.back().id};
  }
  if (marks.walkFar) marks.walked = PartyPageMarksWalked{.List = list, .Changes = *changes, .Marks = passed};
  handler::keepPageMarks(tx, list, *changes, std::move(passed));
  if (!walked) return std::nullopt;
  return ids;
}

// The rows of the parties of ids, in the order of ids.
void partyRowsInOrder(const core::Context& ctx, db::Tx& tx, const std::vector<int64_t>& ids, std::vector<ojson>& items) {
  std::unordered_map<int64_t, ojson> byID;
  db::Rows rows =
      db::query_id_list(tx, ctx,
                        "SELECT " + accountRowColumns() + accountRowFrom() + " WHERE a.\"accountId\" IN ({ids})", ids);
  while (rows.next()) {
    ojson row = scanAccountRow(rows);
    const int64_t id = row["id"].get<int64_t>();
    byID.emplace(id, std::move(row));
  }
  items.reserve(ids.size());
  for (int64_t id : ids) {
    if (auto it = byID.find(id); it != byID.end()) items.push_back(std::move(it->second));
  }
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
  // The list reads its type's page down these, so a type of few parties
  // does not walk every other party's key.
  for (const char* column : {"accountId", "accountTxt", "accountBalance", "accountCode"}) {
    for (const bool desc : {false, true}) {
      const std::string name = fmt::format("IX_account_type_{}{}", column + 7, desc ? "_desc" : "");
      db::ensureIndexOncePerDatabase(ctx, db, name, "account",
                                     fmt::format("CREATE {}INDEX \"{}\" ON \"account\" (\"accountType\", \"{}\")",
                                                 desc ? "DESCENDING " : "", name, column));
    }
  }
  // A page far down walks on from its mark's id among the parties of the
  // mark's key, and counts the changes that move its marks; a page near
  // the end walks from the end, each key's parties from its last id.
  for (const char* column : {"accountTxt", "accountBalance", "accountCode"}) {
    for (const bool desc : {false, true}) {
      const std::string name = fmt::format("IX_account_type_{}_id{}", column + 7, desc ? "_desc" : "");
      db::ensureIndexOncePerDatabase(
          ctx, db, name, "account",
          fmt::format("CREATE {}INDEX \"{}\" ON \"account\" (\"accountType\", \"{}\", \"accountId\")",
                      desc ? "DESCENDING " : "", name, column));
    }
  }
  // A start beside another server waits for no writer: a later settle writes
  // the bases.
  handler::ensureKeptCount(ctx, db, partyOrderChanges(), std::chrono::seconds(0));
  handler::ensureKeptCount(ctx, db, partyCardOrderChanges(), std::chrono::seconds(0));
  handler::ensureKeptCount(ctx, db, partyIdBlockCount(), std::chrono::seconds(0));
  handler::createCountTable(ctx, db, kStoredMarks, kStoredMarksDDL);
  // A barcode's uniqueness test (and the suggested barcode's) finds the
  // parties of that barcode by its key.
  db::ensureIndexOncePerDatabase(ctx, db, "IX_account_barcode_cmp", "account",
                                 "CREATE INDEX \"IX_account_barcode_cmp\" ON \"account\" "
                                 "COMPUTED BY (UPPER(TRIM(\"accountBarcode\")))");
  // A search sorted by card finds the type's parties of no card by it.
  db::ensureIndexOncePerDatabase(
      ctx, db, "IX_account_type_cardId", "account",
      "CREATE INDEX \"IX_account_type_cardId\" ON \"account\" (\"accountType\", \"accountAccountCardId\")");
  // The sort by card walks the cards down their key's index and finds each
  // one's parties by their card.
  db::ensureIndexOncePerDatabase(ctx, db, "IX_account_cardId", "account",
                                 "CREATE INDEX \"IX_account_cardId\" ON \"account\" (\"accountAccountCardId\")");
  std::string key(kCardKey);
  for (size_t at = 0; (at = key.find("ac.", at)) != std::string::npos;) key.erase(at, 3);
  for (const bool desc : {false, true}) {
    const std::string name = desc ? "IX_accountCard_partyKey_desc" : "IX_accountCard_partyKey";
    db::ensureIndexOncePerDatabase(ctx, db, name, "accountCard",
                                   fmt::format("CREATE {}INDEX \"{}\" ON \"accountCard\" COMPUTED BY ({})",
                                               desc ? "DESCENDING " : "", name, key));
  }
}

namespace {

// The searched texts, the deletion and the type: a write that leaves them
// as they were logs nothing.
const handler::SearchTouches& partySearchTouches() {
  static const handler::SearchTouches t{.name = "accountSearch",
                                        .table = "accountSearchTouch",
                                        .index = &partySearchIndex(),
                                        .watched = {"accountIsDeleted", "accountType"}};
  return t;
}

}  // namespace

void ensurePartySearchCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  handler::ensureSearchTouches(ctx, db, partySearchTouches());
}

const handler::KeptSearchCount& partySearchKeptCount() {
  static const handler::KeptSearchCount k = [] {
    std::string contains;
    for (const auto& column : partySearchIndex().sources.front().columns)
      contains += fmt::format("{}i.\"{}\" CONTAINING CAST(? AS VARCHAR(222))", contains.empty() ? "" : " OR ", column);
    return handler::KeptSearchCount{.list = "account",
                                    .touches = &partySearchTouches(),
                                    .counted = "i.\"accountIsDeleted\" IS DISTINCT FROM TRUE",
                                    .contains = contains,
                                    .containsParams =
                                        static_cast<int>(partySearchIndex().sources.front().columns.size()),
                                    .group = "accountType",
                                    .oneCharacter = true};
  }();
  return k;
}

const handler::KeptCount& partyOrderChanges() {
  static const handler::KeptCount k{.list = "accountOrder",
                                    .table = "account",
                                    .changedBy = {"accountId", "accountType", "accountIsDeleted", "accountTxt",
                                                  "accountCode", "accountBalance", "accountAccountCardId"}};
  return k;
}

const handler::KeptCount& partyCardOrderChanges() {
  static const handler::KeptCount k{.list = "accountCardOrder",
                                    .table = "accountCard",
                                    .changedBy = {"accountCardId", "accountCardTxt", "accountCardIsDeleted"}};
  return k;
}

const handler::KeptCount& partyKeptCount() {
  static const handler::KeptCount k{.list = "account",
                                    .table = "account",
                                    .counted = "{0}.\"accountIsDeleted\" IS DISTINCT FROM TRUE",
                                    .idKey = "accountType"};
  return k;
}

const handler::KeptCount& partyIdBlockCount() {
  static const handler::KeptCount k{
      .list = "accountIdBlock",
      .table = "account",
      .counted = "{0}.\"accountIsDeleted\" IS DISTINCT FROM TRUE",
      .idKey = "accountType",
      .textKey = "accountIdBlock",
      // Zero-padded, so that the texts sort as the blocks do.
      .textKeySQL = fmt::format("LPAD(CAST(BIN_SHR({{0}}.\"accountId\", {}) AS VARCHAR(19)), 19, '0')", kIdBlockBits),
      .textKeyColumns = {"accountId"}};
  return k;
}

namespace {

// The first upTo matches of a search down the (type, key) index
// descending: each one's id and key to each.
template <typename Each>
void walkKeyDesc(const core::Context& ctx, db::Tx& tx, const std::string& orderBy, const std::string& where,
                 const std::vector<db::Value>& params, int64_t upTo, Each&& each) {
  std::vector<db::Value> args{upTo};
  args.insert(args.end(), params.begin(), params.end());
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT FIRST ? a.\"accountId\", {0} FROM \"account\" a{1} ORDER BY "
                                     "a.\"accountType\" DESC, {0} DESC",
                                     orderBy, where),
                         args);
       r.next();)
    each(r);
}

// The first upTo matches of a search sorted by a text descending, down the
// (type, key) index, their ties in id order: the parties of the key the
// walk ends in are read again by key, so the whole of that tie comes in.
std::vector<int64_t> textDescWalkIds(const core::Context& ctx, db::Tx& tx, const std::string& orderBy,
                                     const std::string& where, const std::vector<db::Value>& params, int64_t upTo) {
  std::vector<std::pair<int64_t, std::optional<std::string>>> rows;
  walkKeyDesc(ctx, tx, orderBy, where, params, upTo,
              [&](db::Rows& r) { rows.emplace_back(r.get_int64(0), r.opt_string(1)); });
  const auto same = [](const std::optional<std::string>& x, const std::optional<std::string>& y) {
    return x.has_value() == y.has_value() && (!x || sortEqual(*x) == sortEqual(*y));
  };
  if (static_cast<int64_t>(rows.size()) == upTo && upTo > 0) {
    const std::optional<std::string> last = rows.back().second;
    while (!rows.empty() && same(rows.back().second, last)) rows.pop_back();
    std::vector<db::Value> tie(params);
    if (last) tie.emplace_back(*last);
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT a.\"accountId\" FROM \"account\" a{} AND {} {}", where, orderBy,
                                       last ? "= ?" : "IS NULL"),
                           tie);
         r.next();)
      rows.emplace_back(r.get_int64(0), last);
  }
  return runsInIdOrder(
      rows, [&](const auto& x, const auto& y) { return same(x.second, y.second); },
      [](const auto& r) { return r.first; });
}

// Whether a search's page read down its sort key's index, each party tested
// in turn, reads no more parties than sorting every match: about
// upTo * rows / matches walked against the matches (a party walked and a
// match sorted cost about the same). The walk does not grow with the rows
// where the matches grow with them.
bool walkReadsFewer(int64_t upTo, int64_t matches, std::optional<int64_t> rows) {
  if (!rows || matches <= 0) return false;
  return static_cast<double>(upTo) * static_cast<double>(*rows) <=
         static_cast<double>(matches) * static_cast<double>(matches);
}
// A walk that stays short pays too, however few the matches.
bool searchWalkPays(int64_t upTo, int64_t matches, std::optional<int64_t> rows) {
  return handler::pageWalkStaysShort(upTo, matches, rows) || walkReadsFewer(upTo, matches, rows);
}

bool sameAmount(const db::Value& x, const db::Value& y) {
  if (x.is_null() || y.is_null()) return x.is_null() == y.is_null();
  return x.as_decimal() == y.as_decimal();
}

// The first upTo matches of a search sorted by an amount descending, down
// the (type, key) index, their ties in id order. The run of equal amounts
// the walk ends in is read again, its first ids only, down the
// (type, key, id) index: an amount most parties share (a zero) is not read
// whole. Descending, the parties of no amount come last.
std::vector<int64_t> amountDescWalkIds(const core::Context& ctx, db::Tx& tx, const std::string& orderBy,
                                       const std::string& where, const std::vector<db::Value>& params, int64_t upTo) {
  std::vector<std::pair<int64_t, db::Value>> rows;
  walkKeyDesc(ctx, tx, orderBy, where, params, upTo, [&](db::Rows& r) { rows.emplace_back(r.get_int64(0), r.get(1)); });
  if (static_cast<int64_t>(rows.size()) == upTo && upTo > 0) {
    const db::Value last = rows.back().second;
    while (!rows.empty() && sameAmount(rows.back().second, last)) rows.pop_back();
    std::vector<db::Value> tie{upTo - static_cast<int64_t>(rows.size())};
    tie.insert(tie.end(), params.begin(), params.end());
    if (!last.is_null()) tie.push_back(last);
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT FIRST ? a.\"accountId\" FROM \"account\" a{0} AND {1} {2} ORDER BY "
                                       "a.\"accountType\", {1}, a.\"accountId\"",
                                       where, orderBy, last.is_null() ? "IS NULL" : "= ?"),
                           tie);
         r.next();)
      rows.emplace_back(r.get_int64(0), last);
  }
  return runsInIdOrder(
      rows, [](const auto& x, const auto& y) { return sameAmount(x.second, y.second); },
      [](const auto& r) { return r.first; });
}

// The page of a search sorted by card (the matches of no card first
// ascending, last descending), ties in id order, read down the cards' key
// index: each card's parties tested in turn, the walk stopping after the
// page. The run of the key the walk ends in is read again whole, in id
// order.
std::vector<int64_t> searchedCardPageIds(const core::Context& ctx, db::Tx& tx, int type, const std::string& cond,
                                         const std::vector<db::Value>& params, const http::ListQuery& q,
                                         std::optional<int64_t> typeRows) {
  const bool desc = q.SortDir == "desc";
  const int64_t skip = http::listSkip(q);
  const int64_t take = q.PageSize;
  const Cardless cardless = cardlessIds(ctx, tx, type, cond, params, skip + take, typeRows);
  const auto nCardless = static_cast<int64_t>(cardless.ids.size());
  std::vector<int64_t> ids;
  auto takeCardless = [&](int64_t from, int64_t n) {
    for (int64_t i = from; i < nCardless && n > 0; ++i, --n) ids.push_back(cardless.ids[static_cast<size_t>(i)]);
  };
  if (!desc && skip < nCardless) takeCardless(skip, take);
  const int64_t namedSkip = desc ? skip : std::max<int64_t>(0, skip - nCardless);
  const int64_t namedTake = take - static_cast<int64_t>(ids.size());
  const int64_t upTo = namedSkip + namedTake;
  std::vector<KeyedID> raw;
  if (namedTake > 0) {
    std::vector<db::Value> args{upTo};
    args.insert(args.end(), params.begin(), params.end());
    for (auto r =
             tx.query(ctx,
                      fmt::format("SELECT FIRST ? {1}, a.\"accountId\" FROM \"accountCard\" ac JOIN \"account\" a ON "
                                  "a.\"accountAccountCardId\" = ac.\"accountCardId\" WHERE {1} > '' AND {0} "
                                  "PLAN JOIN (ac ORDER \"IX_accountCard_partyKey{3}\", a INDEX (\"IX_account_cardId\")) "
                                  "ORDER BY {1} {2}",
                                  cond, kCardKey, desc ? "DESC" : "ASC", desc ? "_desc" : ""),
                      args);
         r.next();)
      raw.push_back({r.get_string(0), r.get_int64(1)});
  }
  const bool ended = static_cast<int64_t>(raw.size()) < upTo;
  if (!ended && !raw.empty()) {
    // The last key's run may go on past the walk.
    const std::string last = raw.back().key;
    while (!raw.empty() && sortEqual(raw.back().key) == sortEqual(last)) raw.pop_back();
    std::vector<db::Value> args{last};
    args.insert(args.end(), params.begin(), params.end());
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT a.\"accountId\" FROM \"accountCard\" ac JOIN \"account\" a ON "
                                       "a.\"accountAccountCardId\" = ac.\"accountCardId\" WHERE {1} = ? AND {0} "
                                       "PLAN SORT ({2})",
                                       cond, kCardKey, kByKeyPlan.substr(5)),
                           args);
         r.next();)
      raw.push_back({last, r.get_int64(0)});
  }
  const std::vector<int64_t> named = runsInIdOrder(
      raw, [](const KeyedID& x, const KeyedID& y) { return sortEqual(x.key) == sortEqual(y.key); },
      [](const KeyedID& r) { return r.id; });
  for (int64_t i = namedSkip; i < static_cast<int64_t>(named.size()) && i < upTo; ++i)
    ids.push_back(named[static_cast<size_t>(i)]);
  if (desc && static_cast<int64_t>(ids.size()) < take && ended) {
    // The named matches all come first: the page goes on with the others.
    const auto nNamed = static_cast<int64_t>(named.size());
    takeCardless(std::max<int64_t>(0, skip - nNamed), take - static_cast<int64_t>(ids.size()));
  }
  return ids;
}

// The page skip.. skip+take of the type's parties (total of them) in the
// list's order, read from the list's far end: down the key's index the
// other way, (total - skip) rows instead of skip. Equal keys come in id
// order in the list (the order of their records), so a run is put back in
// id order, and the run the page starts in, cut by the walk, is its key's
// last ids, read down the (type, key, id) index from its end.
std::vector<int64_t> pageIdsFromEnd(const core::Context& ctx, db::Tx& tx, int type, const std::string& key, bool desc,
                                    int64_t skip, int64_t take, int64_t total) {
  const int64_t n = total - skip;
  const bool byID = key == kIdKey;
  // Ascending, the walk down the descending (type, key, id) index gives
  // each run's ids from the last; descending, the ascending one from the
  // first.
  const std::string_view back = desc ? "ASC" : "DESC";
  // The indexes named: the optimizer may sort the type's parties instead.
  const std::string index =
      byID ? "IX_account_type_Id" : fmt::format("IX_account_type_{}_id", key.substr(3, key.size() - 4).substr(7));
  std::vector<KeyedRow> rows;
  const std::string idOrder = byID ? "" : fmt::format(", a.\"accountId\" {}", back);
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT FIRST ? {0}, a.\"accountId\" FROM \"account\" a WHERE {1} "
                                     "PLAN (a ORDER \"{4}{5}\") ORDER BY a.\"accountType\" {2}, {0} {2}{3}",
                                     key, kLiveOfType, back, idOrder, index, desc ? "" : "_desc"),
                         {n, static_cast<int64_t>(type)});
       r.next();)
    rows.push_back({r.get(0), r.get_int64(1)});
  if (rows.empty()) return {};
  const auto same = [&](const db::Value& x, const db::Value& y) {
    if (x.is_null() || y.is_null() || x.kind() == db::Value::Kind::Decimal) return sameAmount(x, y);
    return sortEqual(x.text()) == sortEqual(y.text());
  };
  // The run the walk ends in: its ids from the key's last.
  size_t cut = rows.size();
  while (cut > 0 && same(rows[cut - 1].key, rows.back().key)) --cut;
  const auto inCut = static_cast<int64_t>(rows.size() - cut);
  if (!byID && desc) {
    const db::Value last = rows.back().key;
    rows.resize(cut);
    std::vector<db::Value> args{inCut, static_cast<int64_t>(type)};
    if (!last.is_null()) args.push_back(last);
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT FIRST ? a.\"accountId\" FROM \"account\" a WHERE {0} AND {1} {2} "
                                       "PLAN (a ORDER \"{3}_desc\") "
                                       "ORDER BY a.\"accountType\" DESC, {1} DESC, a.\"accountId\" DESC",
                                       kLiveOfType, key, last.is_null() ? "IS NULL" : "= ?", index),
                           args);
         r.next();)
      rows.push_back({last, r.get_int64(0)});
  }
  std::reverse(rows.begin(), rows.end());
  std::vector<int64_t> ids = byID ? std::vector<int64_t>{}
                                  : runsInIdOrder(
                                        rows, [&](const KeyedRow& x, const KeyedRow& y) { return same(x.key, y.key); },
                                        [](const KeyedRow& r) { return r.id; });
  if (byID)
    for (const KeyedRow& r : rows) ids.push_back(r.id);
  if (static_cast<int64_t>(ids.size()) > take) ids.resize(static_cast<size_t>(take));
  return ids;
}

// The rows pageIdsFromEnd reads at most, n rows from the end: descending,
// the run the walk ends in is read again.
int64_t fromEndReads(const std::string& key, bool desc, int64_t n) { return desc && key != kIdKey ? 2 * n : n; }

// A search over a type of few parties reads them down the type's index
// sooner than the text index's entries of every type's parties: the
// employees' numbered names behind a customer's search.
bool typeReadsSooner(const core::Context& ctx, db::Tx& tx, const std::string& search, std::optional<int64_t> rows) {
  constexpr int64_t kFewOfType = 2000;
  return rows && *rows <= kFewOfType && !db::textSearchNamesFewer(ctx, tx, partySearchIndex(), search, *rows);
}

PartyListPage listAccountsMarked(const core::Context& ctx, db::Tx& tx, const PartyListFilter& filter,
                                 const http::ListQuery& query, PartyMarks& marks) {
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
  // The type's kept count, read once.
  std::optional<std::optional<int64_t>> typeCount;
  const auto typeRows = [&] {
    if (!typeCount)
      typeCount = handler::keptCountTx(ctx, db::Querier(tx), partyKeptCount(), {.id = filter.Type}, nullptr);
    return *typeCount;
  };
  // A search reads the parties the text index names; the conditions still
  // decide which of them match.
  std::string from = " FROM \"account\" a";
  // A search of one character most parties hold is read down the type's
  // parties, its count kept.
  const bool oneCharacter = handler::searchCanBeKept(partySearchKeptCount(), query.Search) &&
                            !db::textSearchNarrows(query.Search) && where.size() == typed;
  const bool searchAlone = where.size() == typed;
  bool typeSooner = false;
  if (!query.Search.empty()) {
    static constexpr std::string_view kSearch[] = {"a.\"accountTxt\"",    "a.\"accountCode\"",   "a.\"accountBarcode\"",
                                                   "a.\"accountPhone1\"", "a.\"accountPhone2\"", "a.\"accountPhone3\""};
    where += " AND " + containingSQL(kSearch, query.Search, params);
    typeSooner = db::textSearchNarrows(query.Search) && typeReadsSooner(ctx, tx, query.Search, typeRows());
    if (db::textSearchNarrows(query.Search) && !typeSooner) {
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
  } else if (searchAlone && (db::textSearchKeyIsExact(query.Search) || oneCharacter)) {
    // The search's columns are the index's: its key names exactly the
    // matching parties, so the count tests none of their texts; a search
    // most of the type's parties match keeps its count (one character
    // too, which else reads every party to count).
    if (auto n = handler::keptSearchCountTx(ctx, tx, partySearchKeptCount(), query.Search, &page.SearchCountDue,
                                            int64_t{filter.Type})) {
      page.TotalCount = *n;
    } else if (auto counted = handler::countedSearchTx(ctx, tx, partySearchKeptCount(), query.Search,
                                                       &page.SearchCountDue, int64_t{filter.Type})) {
      page.TotalCount = *counted;
      page.SearchToKeep = query.Search;
    } else {
      page.TotalCount =
          typeSooner || oneCharacter
              ? tx.query_row(ctx, "SELECT COUNT(*)" + from + where, params)->get_int64(0)
              : tx.query_row(ctx, "SELECT COUNT(*)" + from + where.substr(0, typed), {params[0], params[1]})->get_int64(0);
      if (handler::searchCountWorthKeeping(partySearchKeptCount(), query.Search, page.TotalCount)) {
        page.SearchToKeep = query.Search;
        handler::keepCountedSearchTx(ctx, tx, partySearchKeptCount(), query.Search, page.TotalCount,
                                     int64_t{filter.Type});
      }
    }
  } else {
    page.TotalCount = tx.query_row(ctx, "SELECT COUNT(*)" + from + where, params)->get_int64(0);
  }
  http::applyListAll(page.Query, page.TotalCount);

  const bool byCard = sortKey == "accountcard" || sortKey == "accountcardtxt";
  const int64_t upTo = http::listSkip(page.Query) + page.Query.PageSize;
  // A search's page may walk the parties testing each: one the index
  // narrows, or one of one character (its count kept).
  const bool indexed = from != " FROM \"account\" a";
  const bool walkable = (indexed || oneCharacter) && searchAlone;
  // The conditions' parameters, after the index's key.
  const std::vector<db::Value> conds(params.begin() + (indexed ? 1 : 0), params.end());
  if (byCard && walkable && walkReadsFewer(upTo, page.TotalCount, typeRows()) && cardSortIndexesStand(ctx, tx) &&
      typeCardIndexStands(ctx, tx)) {
    partyRowsInOrder(ctx, tx, searchedCardPageIds(ctx, tx, filter.Type, where.substr(7), conds, page.Query, typeRows()),
                     page.Items);
    fillDerivedPartyFields(ctx, tx, page.Items, &page.BalancesDue);
    return page;
  }
  if (where.size() == typed && byCard && cardSortIndexesStand(ctx, tx) && typeCardIndexStands(ctx, tx)) {
    partyRowsInOrder(ctx, tx, cardSortedPageIds(ctx, tx, filter.Type, page.Query, page.TotalCount, marks), page.Items);
    fillDerivedPartyFields(ctx, tx, page.Items, &page.BalancesDue);
    return page;
  }

  // A search many of the type's parties match: its page read down the key,
  // each party tested in turn, stops after the page instead of joining and
  // sorting every match. Its ties in id order: the id each way, another key
  // ascending, down the (type, key, id) index.
  const bool textDesc =
      page.Query.SortDir == "desc" && (orderBy == "a.\"accountTxt\"" || orderBy == "a.\"accountCode\"");
  const bool amountDesc = page.Query.SortDir == "desc" && orderBy == "a.\"accountBalance\"";
  const bool keyWalks = orderBy == "a.\"accountId\"" || (orderBy.starts_with("a.") && page.Query.SortDir == "asc") ||
                        textDesc || amountDesc;
  const bool walk =
      walkable && keyWalks && (amountDesc ? walkReadsFewer : searchWalkPays)(upTo, page.TotalCount, typeRows());
  // A search's ties of the sort key come in id order, whichever way it
  // reads (the index names its rows in no set order).
  const std::string ties = query.Search.empty() || orderBy == "a.\"accountId\"" ? "" : ", a.\"accountId\"";
  // The paging is bound: every page shares one prepared statement.
  const std::string_view dir = page.Query.SortDir == "desc" ? "DESC" : "ASC";
  std::vector<db::Value> args{page.Query.PageSize, http::listSkip(page.Query)};
  if (query.Search.empty() && orderBy.starts_with("a.")) {
    // The page's ids alone down the (type, key) index, the type leading the
    // order (one type: the same order), so a type of few parties walks its
    // own; joined to the row's references the optimizer sorts them all.
    std::optional<std::vector<int64_t>> marked;
    // A page far down of the type alone walks from its nearest mark, else
    // from the list's end where that is nearer (its total is the kept
    // count, of the same snapshot).
    const int64_t skip = http::listSkip(page.Query);
    // By id, from the page's block of ids unless the end is nearer.
    if (where.size() == typed && skip >= handler::kPageMarkEvery && orderBy == kIdKey &&
        (skip >= page.TotalCount || fromEndReads(orderBy, dir == "DESC", page.TotalCount - skip) >= kIdBlockIds))
      marked = idBlockPageIds(ctx, tx, filter.Type, dir == "DESC", skip, page.Query.PageSize, &page.IdBlocksDue);
    if (!marked && where.size() == typed && skip >= handler::kPageMarkEvery)
      marked = markedPageIds(ctx, tx, filter.Type, orderBy, dir == "DESC", skip, page.Query.PageSize, marks);
    if (!marked && where.size() == typed && skip < page.TotalCount &&
        fromEndReads(orderBy, dir == "DESC", page.TotalCount - skip) < skip)
      marked = pageIdsFromEnd(ctx, tx, filter.Type, orderBy, dir == "DESC", skip, page.Query.PageSize, page.TotalCount);
    args.insert(args.end(), params.begin(), params.end());
    std::vector<int64_t> ids;
    if (marked) {
      ids = std::move(*marked);
    } else {
      for (auto r = tx.query(ctx,
                             fmt::format("SELECT FIRST ? SKIP ? a.\"accountId\" FROM \"account\" a{} "
                                         "ORDER BY a.\"accountType\" {}, {} {}",
                                         where, dir, orderBy, dir),
                             args);
           r.next();)
        ids.push_back(r.get_int64(0));
    }
    partyRowsInOrder(ctx, tx, ids, page.Items);
    fillDerivedPartyFields(ctx, tx, page.Items, &page.BalancesDue);
    return page;
  }
  if (walk && (textDesc || amountDesc)) {
    const int64_t skip = http::listSkip(page.Query);
    std::vector<int64_t> ids = textDesc ? textDescWalkIds(ctx, tx, orderBy, where, conds, upTo)
                                        : amountDescWalkIds(ctx, tx, orderBy, where, conds, upTo);
    ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(ids.size(), skip)));
    if (ids.size() > static_cast<size_t>(page.Query.PageSize)) ids.resize(static_cast<size_t>(page.Query.PageSize));
    partyRowsInOrder(ctx, tx, ids, page.Items);
  } else if (walk) {
    args.insert(args.end(), conds.begin(), conds.end());
    std::vector<int64_t> ids;
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT FIRST ? SKIP ? a.\"accountId\" FROM \"account\" a{} ORDER BY "
                                       "a.\"accountType\" {}, {} {}{}",
                                       where, dir, orderBy, dir, ties),
                           args);
         r.next();)
      ids.push_back(r.get_int64(0));
    partyRowsInOrder(ctx, tx, ids, page.Items);
  } else if (query.Search.empty()) {
    const std::string sql = fmt::format("SELECT FIRST ? SKIP ? {}{}{} ORDER BY {} {}{}", accountRowColumns(),
                                        accountRowFromOver(from), where, orderBy, dir, ties);
    args.insert(args.end(), params.begin(), params.end());
    db::Rows rows = tx.query(ctx, sql, args);
    page.Items.reserve(rows.size());
    while (rows.next()) page.Items.push_back(scanAccountRow(rows));
  } else {
    // The matches' ids sorted alone (the card's name joined for its sort),
    // the row's other references joined for the page's rows only.
    const std::string card = orderBy.starts_with("a.") ? ""
                                                       : " LEFT JOIN \"accountCard\" ac ON ac.\"accountCardId\" = "
                                                         "a.\"accountAccountCardId\" AND ac.\"accountCardIsDeleted\" "
                                                         "IS DISTINCT FROM TRUE";
    // A key that names exactly the matches leaves none of their texts to
    // test, as for the count.
    const bool exact = from != " FROM \"account\" a" && searchAlone && db::textSearchKeyIsExact(query.Search);
    if (exact) {
      args.insert(args.end(), params.begin(), params.begin() + 2);
    } else {
      args.insert(args.end(), params.begin(), params.end());
    }
    std::vector<int64_t> ids;
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT FIRST ? SKIP ? a.\"accountId\"{}{}{} ORDER BY {} {}{}", from, card,
                                       exact ? where.substr(0, typed) : where, orderBy, dir, ties),
                           args);
         r.next();)
      ids.push_back(r.get_int64(0));
    partyRowsInOrder(ctx, tx, ids, page.Items);
  }
  fillDerivedPartyFields(ctx, tx, page.Items, &page.BalancesDue);
  return page;
}

}  // namespace

PartyListPage listAccounts(const core::Context& ctx, db::Tx& tx, const PartyListFilter& filter,
                           const http::ListQuery& query) {
  PartyMarks marks{.walkFar = filter.WalkMarks};
  PartyListPage page = listAccountsMarked(ctx, tx, filter, query, marks);
  page.MarksDue = marks.due;
  page.MarksWanted = marks.wanted;
  page.MarksWalked = std::move(marks.walked);
  return page;
}

bool partyTypeHoldsFarPages(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int type) {
  const auto r =
      db->query_row(ctx,
                    fmt::format("SELECT COUNT(*) FROM (SELECT FIRST ? 1 AS \"one\" FROM \"account\" a WHERE {})",
                                kLiveOfType),
                    {kMarkNear + 1, static_cast<int64_t>(type)});
  return r && r->get_int64(0) > kMarkNear;
}

void keepPartyPageMarksTx(const core::Context& ctx, db::Tx& tx, const PartyPageMarksWalked& walked) {
  if (walked.Marks.empty() || !db::tableExistsQuick(ctx, tx, kStoredMarks)) return;
  // A walk of a newer count has kept its own.
  if (tx.query_row(ctx,
                   "SELECT FIRST 1 1 FROM \"accountPageMark\" WHERE \"accountPageMarkList\" = ? AND "
                   "\"accountPageMarkChanges\" > ?",
                   {walked.List, walked.Changes}))
    return;
  tx.exec(ctx, "DELETE FROM \"accountPageMark\" WHERE \"accountPageMarkList\" = ? AND \"accountPageMarkChanges\" < ?",
          {walked.List, walked.Changes});
  std::set<int64_t> stored;
  for (auto r = tx.query(ctx,
                         "SELECT \"accountPageMarkAt\" FROM \"accountPageMark\" WHERE \"accountPageMarkList\" = ? "
                         "AND \"accountPageMarkChanges\" = ?",
                         {walked.List, walked.Changes});
       r.next();)
    stored.insert(r.get_int64(0));
  for (const handler::PageMark& m : walked.Marks) {
    if (stored.contains(m.at)) continue;
    if (static_cast<int64_t>(stored.size()) >= kStoredMarksPerList) break;
    const bool amount = m.key.kind() == db::Value::Kind::Decimal;
    tx.exec(ctx,
            "INSERT INTO \"accountPageMark\" (\"accountPageMarkList\", \"accountPageMarkChanges\", "
            "\"accountPageMarkAt\", \"accountPageMarkTxt\", \"accountPageMarkAmount\", \"accountPageMarkPartyId\") "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {walked.List, walked.Changes, m.at, amount ? db::Value() : m.key, amount ? m.key : db::Value(), m.id});
    stored.insert(m.at);
  }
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
