// The stocktaking report: the lines of posted stock takes, newest take
// first, with the totals of surpluses and shortages.
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "core/dbtime.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/handle_identity.hpp"
#include "db/id_list.hpp"
#include "db/querier.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "handler/app.hpp"
#include "handler/background_once.hpp"
#include "handler/kept_counts.hpp"
#include "handler/party_text_search.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/report_pager.hpp"
#include "handler/request_input.hpp"
#include "stock/stock_document_schema.hpp"
#include "stock/stock_documents.hpp"
#include "stock/stock_list_page.hpp"
#include "stock/stock_takes.hpp"
#include "stock/stocktake_kept_searches.hpp"
#include "stock/stocktake_tallies.hpp"
#include "catalog/warehouses/warehouses.hpp"

namespace qorvan::stock {
namespace {

// What the totals read, kept as counts of changes: a take's id, status,
// date and deletion (of a take posted before or after the change), a
// line's take, quantities and deletion. Names, notes, order and stamps are
// no change.
const std::array<handler::KeptCount, 2>& totalsChangeCounts() {
  static const std::array<handler::KeptCount, 2> counts{{
      {.list = "stocktakeTotalsTakes",
       .table = "stockTake",
       .counted = "UPPER(COALESCE({0}.\"stockTakeStatus\", '')) = 'POSTED'",
       .changedBy = {"stockTakeId", "stockTakeStatus", "stockTakeDate", "stockTakeIsDeleted"}},
      {.list = "stocktakeTotalsLines",
       .table = "stockTakeLine",
       .changedBy = {"stockTakeLineId", "stockTakeId", "stockTakeLineSystemQty", "stockTakeLineCountedQty",
                     "stockTakeLineIsDeleted"}},
  }};
  return counts;
}

void ensureTotalsChangeCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  db::EnsureOnce once(ctx, db, "stock.stocktakeTotalsChanges");
  if (once.done()) return;
  // A start beside another server waits for no writer: a later settle writes
  // the bases.
  for (const handler::KeptCount& k : totalsChangeCounts())
    handler::ensureKeptCount(ctx, db, k, std::chrono::seconds(0));
  // Counts of a database made or restored anew start again.
  if (handler::App* app = handler::appOf(ctx)) app->replies.forget(db::handleIdentity(ctx, db));
}

// What a search's totals read past the takes' own texts, kept as counts of
// changes: a line's take, item, quantities and deletion, and an item's code
// and name. The takes' numbers, warehouses, statuses and dates, and the
// warehouses' names, are the stock lists' counts.
const std::array<handler::KeptCount, 2>& searchedChangeCounts() {
  static const std::array<handler::KeptCount, 2> counts{{
      {.list = "stocktakeSearchLines",
       .table = "stockTakeLine",
       .changedBy = {"stockTakeLineId", "stockTakeId", "stockTakeLineItemId", "stockTakeLineSystemQty",
                     "stockTakeLineCountedQty", "stockTakeLineIsDeleted"}},
      {.list = "stocktakeSearchItems", .table = "item", .changedBy = {"itemId", "itemCode", "itemTxt"}},
  }};
  return counts;
}

// Everything a search's summed totals read: the takes (their numbers and
// warehouses too), the warehouses' names, the lines and, where they are
// joined, the items.
std::vector<const handler::KeptCount*> searchedCounts(bool items) {
  std::vector<const handler::KeptCount*> out{&stockListOrderChanges(stockListTableOf("stockTake")),
                                             &stockListWarehouseChanges(), &searchedChangeCounts()[0]};
  if (items) out.push_back(&searchedChangeCounts()[1]);
  return out;
}

// The counts of a search's changes, their bases written soon after rather
// than at a search's first request. DDL; the items' once the items stand.
void ensureSearchedChangeCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db, bool items) {
  QORVAN_ENSURE_ONCE_FOR(ctx, db, items ? "items" : "");
  handler::App* app = handler::appOf(ctx);
  for (const handler::KeptCount* k : searchedCounts(items)) {
    handler::ensureKeptCount(ctx, db, *k, std::chrono::seconds(0));
    if (app) handler::settleKeptCountLater(ctx, app->background, db, *k);
  }
}

// A search's item matches reach their lines through the item index.
constexpr db::QueryIndex kLineIndex[] = {{"IX_stockTakeLine_stockTakeId", "stockTakeLine", {"stockTakeId", nullptr}},
                                         {"IX_stockTakeLine_itemId", "stockTakeLine", {"stockTakeLineItemId", nullptr}}};

}  // namespace

// The posted takes are found through the status as the report tests it; the
// newest first through the list's date index, their lines through theirs.
void ensureStocktakeReportIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  ensureStockListIndexes(ctx, db, stockListTableOf("stockTake"));
  db::ensureQueryIndexes(ctx, db, kLineIndex);
  db::ensureIndexOncePerDatabase(
      ctx, db, "IX_stockTake_statusUpper", "stockTake",
      "CREATE INDEX \"IX_stockTake_statusUpper\" ON \"stockTake\" COMPUTED BY (UPPER(COALESCE(\"stockTakeStatus\", '')))");
  ensureTotalsChangeCounts(ctx, db);
  ensureSearchedChangeCounts(ctx, db, db::tableExists(ctx, db, "item"));
  ensureStocktakeTallies(ctx, db);
  ensureStocktakeKeptSearches(ctx, db);
  // Rows written while no server ran come in before the first report.
  if (handler::App* app = handler::appOf(ctx)) foldStocktakeTalliesLater(ctx, app->background, db);
}

namespace {
void markTakesAhead(const core::Context& ctx, db::Tx& tx, handler::KeptReplies& replies, const std::string& database,
                    bool* foldDue);
void searchesAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx, handler::App& app,
                   bool items, bool* foldDue, bool* due);
}  // namespace

void foldStocktakeTotalsAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // The start's schema steps ran without the application, so their ensure
  // queued no fold, and a request's ensure is done by then.
  handler::App* app = handler::appOf(ctx);
  if (!app || !db::tableExists(ctx, db, "stockTakeTallyFold")) return;
  bool due = false;
  const bool items = db::tableExists(ctx, db, "item");
  std::vector<const handler::KeptCount*> counts = searchedCounts(items);
  for (const handler::KeptCount& k : totalsChangeCounts()) counts.push_back(&k);
  auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
  stocktakeTotalsTx(ctx, tx, false, &due);
  // The start wrote no base where a writer was about: the first search
  // would sum every line, and keep nothing, until a settle wrote them.
  const db::Querier q(tx);
  for (const handler::KeptCount* k : counts) {
    bool kDue = false;
    handler::keptCountTx(ctx, q, *k, {}, &kDue);
    if (kDue) handler::settleKeptCountLater(ctx, app->background, db, *k);
  }
  // The marks of the far pages, so that the first of them walks no take
  // before it.
  markTakesAhead(ctx, tx, app->replies, db::handleIdentity(ctx, db), &due);
  // The searches asked lately, so that the first of each after the start
  // sums nothing.
  bool countsDue = false;
  searchesAhead(ctx, db, tx, *app, items, &due, &countsDue);
  tx.commit();
  if (due) foldStocktakeTalliesLater(ctx, app->background, db);
}

namespace {

// The totals kept as text under the mark of the snapshot that summed them:
// "rows takes plus minus".
struct Totals {
  int64_t rows = 0, takes = 0;
  core::Decimal plus, minus;
};
std::string totalsText(const Totals& t) {
  return fmt::format("{} {} {} {}", t.rows, t.takes, t.plus.to_string(), t.minus.to_string());
}
std::optional<Totals> totalsOf(const std::string& text) {
  std::vector<std::string_view> f;
  for (size_t at = 0; at <= text.size();) {
    size_t sp = text.find(' ', at);
    if (sp == std::string::npos) sp = text.size();
    f.push_back(std::string_view(text).substr(at, sp - at));
    at = sp + 1;
  }
  if (f.size() != 4) return std::nullopt;
  const auto rows = core::text::parse_int64(f[0]), takes = core::text::parse_int64(f[1]);
  if (!rows || !takes) return std::nullopt;
  return Totals{*rows, *takes, core::Decimal::parse(f[2]), core::Decimal::parse(f[3])};
}

// What a search's takes add to its totals reads the takes' numbers,
// warehouses, statuses, dates and deletions (the list's count of changes of
// order) and their kept parts (the tallies' mark). The warehouses the search
// names are in its key.
std::vector<const handler::KeptCount*> searchedTakesCounts() {
  return {&stockListOrderChanges(stockListTableOf("stockTake"))};
}

std::vector<const handler::KeptCount*> totalsCounts() {
  std::vector<const handler::KeptCount*> out;
  for (const handler::KeptCount& k : totalsChangeCounts()) out.push_back(&k);
  return out;
}

// The mark of the counts' rows in this snapshot: the sums of the counts;
// nullopt while a count has no base.
std::optional<std::string> countsMark(const core::Context& ctx, db::Tx& tx,
                                      const std::vector<const handler::KeptCount*>& counts, bool* due) {
  std::string mark;
  const db::Querier q(tx);
  for (const handler::KeptCount* k : counts) {
    const std::optional<int64_t> n = handler::keptCountTx(ctx, q, *k, {}, due);
    if (!n) return std::nullopt;
    mark += std::to_string(*n) + '|';
  }
  return mark;
}

std::optional<std::string> totalsMark(const core::Context& ctx, db::Tx& tx, bool* due) {
  return countsMark(ctx, tx, totalsCounts(), due);
}

std::string civilText(const core::CivilTime& t) {
  return fmt::format("{} {} {} {} {} {} {}", t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanos);
}

// The rest of a civilText whose first field is read (or "-": none).
bool readCivil(std::istream& in, const std::string& first, std::optional<core::CivilTime>& out) {
  out.reset();
  if (first == "-") return true;
  core::CivilTime d;
  const auto year = core::text::parse_int64(first);
  if (!year || !(in >> d.month >> d.day >> d.hour >> d.minute >> d.second >> d.nanos)) return false;
  d.year = static_cast<int>(*year);
  out = d;
  return true;
}

// A search's takes part as kept text: "rows takes plus minus", then per take
// counted "id lines date" (date "-" when none) or "many" where they were not
// listed.
std::string takesPartText(const StocktakeTotals& t, const std::optional<std::vector<CountedTake>>& takes) {
  std::string out = fmt::format("{} {} {} {}\n", t.rows, t.takes, t.plus.to_string(), t.minus.to_string());
  if (!takes) return out + "many";
  for (const CountedTake& c : *takes)
    out += fmt::format("{} {} {}\n", c.id, c.lines, c.date ? civilText(*c.date) : std::string("-"));
  return out;
}

std::optional<StocktakeTotals> takesPartOf(const std::string& text, std::optional<std::vector<CountedTake>>& takes) {
  std::istringstream in(text);
  std::string plus, minus, first;
  StocktakeTotals t;
  if (!(in >> t.rows >> t.takes >> plus >> minus)) return std::nullopt;
  t.plus = core::Decimal::parse(plus);
  t.minus = core::Decimal::parse(minus);
  if (in >> first && first == "many") {
    takes.reset();
    return t;
  }
  std::vector<CountedTake> list;
  for (; !first.empty(); first.clear(), in >> first) {
    CountedTake c;
    const auto id = core::text::parse_int64(first);
    std::string date;
    if (!id || !(in >> c.lines >> date)) return std::nullopt;
    c.id = *id;
    if (!readCivil(in, date, c.date)) return std::nullopt;
    list.push_back(c);
  }
  takes = std::move(list);
  return t;
}

// Where a later page's walk of the takes may start: the first take whose
// lines begin at or past a multiple of kMarkLines rows, and the rows before
// it, with the takes and their surplus and shortage before it too. Whatever
// take a walk starts from, the same takes are marked.
struct TakeMark {
  int64_t before = 0, id = 0;
  std::optional<core::CivilTime> date;
  int64_t takes = 0;
  core::Decimal plus, minus;
};
constexpr int64_t kMarkLines = 500;
using TakeMarks = std::map<int64_t, TakeMark>;

// A mark's counts less another's: within a run that starts at it.
TakeMark lessOf(const TakeMark& m, const TakeMark& start) {
  return {m.before - start.before, m.id, m.date, m.takes - start.takes, m.plus - start.plus, m.minus - start.minus};
}

// The counts of m past the takes walked.
void walkPast(TakeMark& m, const std::vector<CountedTake>& takes) {
  for (const CountedTake& t : takes) {
    m.before += t.lines;
    ++m.takes;
    m.plus = m.plus + t.plus;
    m.minus = m.minus + t.minus;
  }
}

// "before id takes plus minus date" per mark (date "-" when none).
std::string marksText(const TakeMarks& marks) {
  std::string out;
  for (const auto& [before, m] : marks)
    out += fmt::format("{} {} {} {} {} {}\n", before, m.id, m.takes, m.plus.to_string(), m.minus.to_string(),
                       m.date ? civilText(*m.date) : std::string("-"));
  return out;
}

TakeMarks marksOf(const std::string& text) {
  std::istringstream in(text);
  TakeMarks out;
  TakeMark m;
  std::string plus, minus, date;
  while (in >> m.before >> m.id >> m.takes >> plus >> minus >> date) {
    if (!readCivil(in, date, m.date)) return {};
    m.plus = core::Decimal::parse(plus);
    m.minus = core::Decimal::parse(minus);
    out[m.before] = m;
  }
  return out;
}

// Marks the takes walked from `at` on (its counts those before the first of
// them, in the report's order); true when one is new.
bool markTakes(TakeMarks& marks, TakeMark at, const std::vector<CountedTake>& takes) {
  bool added = false;
  int64_t next = (at.before / kMarkLines + 1) * kMarkLines;
  for (const CountedTake& t : takes) {
    if (at.before >= next) {
      at.id = t.id;
      at.date = t.date;
      added = marks.try_emplace(at.before, at).second || added;
      next = (at.before / kMarkLines + 1) * kMarkLines;
    }
    walkPast(at, {t});
  }
  return added;
}

constexpr std::string_view kVariance =
    "(COALESCE(l.\"stockTakeLineCountedQty\", 0) - COALESCE(l.\"stockTakeLineSystemQty\", 0))";

constexpr std::string_view kPostedTake =
    "h.\"stockTakeIsDeleted\" IS DISTINCT FROM TRUE AND UPPER(COALESCE(h.\"stockTakeStatus\", '')) = 'POSTED'";
// The same test of takes named by their ids, in a form the status index does
// not match: offered both, the engine may take the status index alone and
// read every posted take.
constexpr std::string_view kPostedTakeById =
    "h.\"stockTakeIsDeleted\" IS DISTINCT FROM TRUE AND UPPER(COALESCE(h.\"stockTakeStatus\", '')) || '' = 'POSTED'";

// The most lines of a search's matched items summed one by one (past them
// the report sums its lines), and of numbers a search reads through the
// document index.
constexpr int64_t kItemLinesLimit = 5000;
constexpr int64_t kIndexedTakesLimit = 5000;

// The ids whose row matches `sql` (one parameter, the search), in id order;
// nullopt past one IN list.
std::optional<std::vector<int64_t>> idsNamed(const core::Context& ctx, db::Tx& tx, const std::string& sql,
                                             const std::vector<db::Value>& args) {
  std::vector<int64_t> out;
  for (auto r = tx.query(ctx, fmt::format(fmt::runtime(sql), db::kMaxInList + 1), args); r.next();)
    out.push_back(r.get_int64(0));
  if (out.size() > db::kMaxInList) return std::nullopt;
  return out;
}

// The item list's text index, read by its name alone: the catalogue keeps
// it over the items' codes and names (and more of their texts).
const db::TextSearchIndex& itemTextIndex() {
  static const db::TextSearchIndex x{.table = "itemSearchText", .sources = {}};
  return x;
}
// The most texts of the index a search's key may name for the items to be
// read through it: a key most items hold reads sooner down the items.
constexpr int64_t kIndexedItemTextsLimit = 5000;

// The items whose code or name contains the search: through the item
// list's text index where it stands and narrows (a FROM of alias i over
// the items its rows name, and more, which the condition leaves out, with
// their values), else their ids down the items (nullopt past one IN list).
struct ItemsNamed {
  std::string from, where;
  std::vector<db::Value> args;
  std::optional<std::vector<int64_t>> ids;
  bool many = false;  // through the index, too many to sum one by one
};
// summedTexts: below so many texts named, the items' lines are summed
// through the index however many (0: not at all).
ItemsNamed itemsNamed(const core::Context& ctx, db::Tx& tx, const std::string& search, int64_t summedTexts) {
  const std::string contains =
      "(COALESCE(i.\"itemCode\", '') CONTAINING CAST(? AS VARCHAR(222)) OR COALESCE(i.\"itemTxt\", '') "
      "CONTAINING CAST(? AS VARCHAR(222)))";
  const db::TextSearchIndex& index = itemTextIndex();
  if (db::textSearchNarrows(search) && db::textSearchIndexStands(ctx, tx, index)) {
    ItemsNamed out{.from = db::textSearchFrom(index, "item", "i", "itemId"),
                   .where = contains,
                   .args = {db::textSearchKey(search), search, search}};
    if (db::textSearchOwnersNamed(ctx, tx, index, search, kIndexedItemTextsLimit)) return out;
    out.many = summedTexts > kIndexedItemTextsLimit && db::textSearchNamesFewer(ctx, tx, index, search, summedTexts);
    if (out.many) return out;
  }
  return {.ids = idsNamed(ctx, tx,
                          "SELECT FIRST {} i.\"itemId\" FROM \"item\" i WHERE " + contains + " ORDER BY i.\"itemId\"",
                          {search, search})};
}
// Ids one IN list of a read holds (items, or a page's takes): a statement
// of many more takes long to prepare.
constexpr size_t kItemIdsPerRead = 100;

// A searched report's totals without summing every posted line: a line
// matches by its take's number or warehouse name, or by its item. The takes
// matched by their own texts (through the document index, and the
// warehouses' takes) add their kept parts; the lines of matched items in the
// other takes are summed through the item index. nullopt where that does
// not hold (no fold yet, a long tail, too many names): the caller sums.
// takes gets the takes with a line counted while they are few. The takes'
// part is kept in this process under key (the other filters) and the
// warehouses named; countsDue tells that a count of changes wants a settle.
std::optional<Totals> searchedTotalsTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                                       const std::string& search, bool variancesOnly, bool items,
                                       const std::string& dates, const std::vector<db::Value>& dateArgs,
                                       const std::string& key, bool* due, bool* countsDue,
                                       std::optional<std::vector<CountedTake>>& takes) {
  if (core::text::rune_count(search) > handler::kTextColumnChars) return std::nullopt;
  const std::vector<db::Value> searchArg{search};
  const auto warehouses =
      idsNamed(ctx, tx,
               "SELECT FIRST {} \"warehouseId\" FROM \"warehouse\" WHERE COALESCE(\"warehouseTxt\", '') CONTAINING "
               "CAST(? AS VARCHAR(222)) ORDER BY \"warehouseId\"",
               searchArg);
  if (!warehouses) return std::nullopt;
  std::optional<ItemsNamed> named;
  if (items) {
    // The lines of many items are read through the item index, all
    // statuses: sooner than the posted takes' lines while the items' texts
    // are fewer than half those lines.
    const std::optional<StocktakeTotals> posted = stocktakeTotalsTx(ctx, tx, false, due);
    named = itemsNamed(ctx, tx, search, posted ? posted->rows / 2 : 0);
    if (named->from.empty() && !named->ids) return std::nullopt;
  }
  const handler::PartyTextSearch own{.index = &stockListSearchIndex(stockListTableOf("stockTake")),
                                     .table = "stockTake",
                                     .idColumn = "stockTakeId",
                                     .partyColumns = {"stockTakeWarehouseId"},
                                     .partyTable = "warehouse",
                                     .partyId = "warehouseId",
                                     .partyName = "warehouseTxt",
                                     .partyDeleted = "warehouseIsDeleted"};
  // The takes' part is kept in this process while nothing it reads changed;
  // the items' lines below are read anew.
  handler::App* app = handler::appOf(ctx);
  std::string keyed = key;
  for (const int64_t id : *warehouses) keyed += fmt::format("|{}", id);
  const std::string database = app ? db::handleIdentity(ctx, db) : std::string();
  // The tallies' first: while their tail is long the part is summed anyway.
  std::optional<std::string> mark = app ? stocktakeTalliesMarkTx(ctx, tx, due) : std::nullopt;
  if (mark) {
    const std::optional<std::string> counts = countsMark(ctx, tx, searchedTakesCounts(), countsDue);
    mark = counts ? *mark + '|' + *counts : std::optional<std::string>();
  }
  std::optional<StocktakeTotals> kept;
  if (mark) {
    if (auto text = app->replies.find(database, keyed, *mark)) kept = takesPartOf(*text, takes);
  }
  if (!kept) {
    // Through the document index where its key names exactly the numbers
    // that contain the search; else down the posted takes, as a warehouse
    // names many takes and a search most numbers contain reads them sooner.
    const bool byIndex =
        warehouses->empty() && db::textSearchKeyIsExact(search) &&
        (db::textSearchIndexReady(ctx, db, *own.index) || db::textSearchIndexStands(ctx, tx, *own.index)) &&
        db::textSearchNamesFewer(ctx, tx, *own.index, search, kIndexedTakesLimit);
    std::vector<db::Value> args;
    std::string from = " FROM \"stockTake\" h";
    if (byIndex) {
      from = handler::partyTextSearchFrom(own, "h", warehouses->size());
      args = handler::partyTextSearchParams(own, search, *warehouses);
    }
    args.insert(args.end(), dateArgs.begin(), dateArgs.end());
    args.emplace_back(search);
    const std::vector<db::Value> in = handler::partyInParams(own, *warehouses);
    args.insert(args.end(), in.begin(), in.end());
    const std::string where = "WHERE " + std::string(kPostedTake) + dates +
                              " AND (COALESCE(h.\"stockTakeDocumentNo\", '') CONTAINING CAST(? AS VARCHAR(222)) OR " +
                              handler::partyInSQL(own, "h", warehouses->size()) + ")";
    // A warehouse's takes are many and spread down the report's order, so
    // a page finds them soon: only a few are listed then.
    kept = stocktakeTakesTotalsTx(ctx, tx, from, where, args, variancesOnly, due, &takes,
                                  warehouses->empty() ? kStocktakeListedTakes : int64_t(db::kMaxInList));
    if (!kept) return std::nullopt;
    if (mark)
      app->replies.keep(database, keyed, *mark, std::make_shared<const std::string>(takesPartText(*kept, takes)));
  }
  Totals out{kept->rows, kept->takes, kept->plus, kept->minus};
  if (!named || (named->ids && named->ids->empty())) return out;
  // The other takes' lines of the matched items, read from the items down
  // their lines, as many as are worth reading one by one: items on most
  // lines are summed sooner down the posted takes.
  const std::string v(kVariance);
  // Not the takes counted above: by number, or by a warehouse named (its
  // ids, so that no line reads its warehouse).
  const std::string lineSQL =
      " JOIN \"stockTake\" h ON h.\"stockTakeId\" = l.\"stockTakeId\" + 0 WHERE {} AND "
      "l.\"stockTakeLineIsDeleted\" IS DISTINCT FROM TRUE AND " +
      std::string(kPostedTake) + dates + (variancesOnly ? " AND " + v + " <> 0" : std::string()) +
      " AND NOT (COALESCE(h.\"stockTakeDocumentNo\", '') CONTAINING CAST(? AS VARCHAR(222))" +
      (warehouses->empty() ? std::string()
                           : " OR (h.\"stockTakeWarehouseId\" IS NOT NULL AND h.\"stockTakeWarehouseId\" IN (" +
                                 db::placeholders(warehouses->size()) + "))") +
      ")";
  // The values of lineSQL after those of its WHERE.
  const auto lineArgs = [&](std::vector<db::Value> args) {
    args.insert(args.end(), dateArgs.begin(), dateArgs.end());
    args.emplace_back(search);
    args.insert(args.end(), warehouses->begin(), warehouses->end());
    return args;
  };
  std::map<int64_t, CountedTake> others;
  int64_t n = 0;
  // The lines that `where` names past the item's own (its values first).
  const auto readLines = [&](const std::string& from, const std::string& where, const std::vector<db::Value>& own) {
    std::vector<db::Value> args = lineArgs(own);
    args.emplace_back(kItemLinesLimit - n + 1);
    const std::string sql = "SELECT h.\"stockTakeId\", " + v + ", h.\"stockTakeDate\"" + from +
                            fmt::format(fmt::runtime(lineSQL), where) + " ROWS ?";
    for (auto r = tx.query(ctx, sql, args); r.next();) {
      if (++n > kItemLinesLimit) return false;
      CountedTake& other = others[r.get_int64(0)];
      other.id = r.get_int64(0);
      other.date = r.opt_time(2);
      ++other.lines;
      const core::Decimal d = r.opt_decimal(1).value_or(core::Decimal());
      if (core::Decimal() < d) out.plus = out.plus + d;
      if (d < core::Decimal()) out.minus = out.minus + d;
    }
    return true;
  };
  if (named->ids) {
    const std::vector<int64_t>& ids = *named->ids;
    for (size_t at = 0; at < ids.size(); at += kItemIdsPerRead) {
      const size_t k = std::min(kItemIdsPerRead, ids.size() - at);
      if (!readLines(" FROM \"stockTakeLine\" l", "l.\"stockTakeLineItemId\" IN (" + db::placeholders(k) + ")",
                     std::vector<db::Value>(ids.begin() + static_cast<ptrdiff_t>(at),
                                            ids.begin() + static_cast<ptrdiff_t>(at + k))))
        return std::nullopt;
    }
  } else {
    const std::string from = named->from + " JOIN \"stockTakeLine\" l ON l.\"stockTakeLineItemId\" = i.\"itemId\" + 0";
    if (named->many) {
      // Too many to list: summed in one read, the pages walk the takes.
      const auto r = tx.query_row(ctx,
                                  fmt::format("SELECT COUNT(*), COUNT(DISTINCT h.\"stockTakeId\"), SUM(IIF({0} > 0, "
                                              "{0}, 0)), SUM(IIF({0} < 0, {0}, 0))",
                                              v) +
                                      from + fmt::format(fmt::runtime(lineSQL), named->where),
                                  lineArgs(named->args));
      if (!r) return std::nullopt;
      takes.reset();
      out.rows += r->get_int64(0);
      out.takes += r->get_int64(1);
      out.plus = out.plus + r->opt_decimal(2).value_or(core::Decimal());
      out.minus = out.minus + r->opt_decimal(3).value_or(core::Decimal());
      return out;
    }
    if (!readLines(from, named->where, named->args)) return std::nullopt;
  }
  if (takes)
    for (const auto& [id, other] : others) takes->push_back(other);
  out.rows += n;
  out.takes += static_cast<int64_t>(others.size());
  return out;
}

constexpr std::string_view kByDate = " ORDER BY h.\"stockTakeDate\" DESC, h.\"stockTakeId\" DESC";

// The civil times in order.
bool laterThan(const core::CivilTime& a, const core::CivilTime& b) {
  const auto key = [](const core::CivilTime& t) {
    return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanos);
  };
  return key(b) < key(a);
}

// The mark under which the marks of the takes are kept: the takes' order
// and their kept parts.
std::optional<std::string> takesMarkTx(const core::Context& ctx, db::Tx& tx, bool* foldDue, bool* countsDue) {
  std::optional<std::string> mark = stocktakeTalliesMarkTx(ctx, tx, foldDue);
  if (!mark) return std::nullopt;
  const std::optional<std::string> counts = countsMark(ctx, tx, searchedTakesCounts(), countsDue);
  return counts ? std::optional<std::string>(*mark + '|' + *counts) : std::nullopt;
}

std::string undatedMarksKey(bool variancesOnly) { return fmt::format("stocktakingMarks|{}|", variancesOnly); }

// The counts before the first take of the undated report's order that is
// not `ahead` (a condition on a mark's date; in SQL `sql` on h, args its
// values), those takes being a run at its head: from the last mark among
// them and a short walk of the rest. nullopt where the walk is not short.
std::optional<TakeMark> countsAhead(const core::Context& ctx, db::Tx& tx, const TakeMarks& all, bool variancesOnly,
                                    const std::function<bool(const TakeMark&)>& ahead, const std::string& sql,
                                    std::vector<db::Value> args, bool* foldDue) {
  TakeMark at;
  std::string where = "WHERE " + std::string(kPostedTake) + sql;
  for (const auto& [b, m] : all) {
    if (!ahead(m)) break;
    at = m;
  }
  if (at.date) {
    where += " AND h.\"stockTakeDate\" <= ? AND (h.\"stockTakeDate\" < ? OR h.\"stockTakeId\" <= ?)";
    args.insert(args.end(), {*at.date, *at.date, at.id});
  }
  const int64_t most = kMarkLines * 4;
  const auto walked = stocktakeTakesInOrderTx(ctx, tx, " FROM \"stockTake\" h", where, args, std::string(kByDate),
                                              variancesOnly, most, 1.0, foldDue);
  if (!walked) return std::nullopt;
  const int64_t from = at.before;
  walkPast(at, *walked);
  if (at.before - from >= most) return std::nullopt;
  return at;
}

// The counts before a date range (its takes dated upTo at the latest) in
// the undated report's order; nullopt as countsAhead.
std::optional<TakeMark> rangeStart(const core::Context& ctx, db::Tx& tx, const TakeMarks& all, bool variancesOnly,
                                   const std::optional<core::CivilTime>& upTo, bool* foldDue) {
  if (!upTo) return TakeMark{};
  return countsAhead(
      ctx, tx, all, variancesOnly, [&](const TakeMark& m) { return m.date && laterThan(*m.date, *upTo); },
      " AND h.\"stockTakeDate\" > ?", {*upTo}, foldDue);
}

// The same past its last take (dated `since` at the earliest).
std::optional<TakeMark> rangeEnd(const core::Context& ctx, db::Tx& tx, const TakeMarks& all, bool variancesOnly,
                                 const std::optional<core::CivilTime>& since, bool* foldDue) {
  if (!since)
    return countsAhead(
        ctx, tx, all, variancesOnly, [](const TakeMark& m) { return m.date.has_value(); },
        " AND h.\"stockTakeDate\" IS NOT NULL", {}, foldDue);
  return countsAhead(
      ctx, tx, all, variancesOnly, [&](const TakeMark& m) { return m.date && !laterThan(*since, *m.date); },
      " AND h.\"stockTakeDate\" >= ?", {*since}, foldDue);
}

// The mark of a date range (its takes dated upTo at the latest) from which
// a walk reaches its row `begin`, its counts within the range: the undated
// report's last mark at or before that row, past the takes after the
// range. nullopt where no such mark falls within the range or a walk is not
// short.
std::optional<TakeMark> placeInUndated(const core::Context& ctx, db::Tx& tx, const TakeMarks& all, bool variancesOnly,
                                       const std::optional<core::CivilTime>& upTo, int64_t begin, bool* foldDue) {
  if (all.empty()) return std::nullopt;
  const std::optional<TakeMark> start = rangeStart(ctx, tx, all, variancesOnly, upTo, foldDue);
  if (!start) return std::nullopt;
  const auto near = all.upper_bound(start->before + begin);
  if (near == all.begin()) return std::nullopt;
  const TakeMark& m = std::prev(near)->second;
  if (m.before < start->before || !m.date) return std::nullopt;
  return lessOf(m, *start);
}

// A date range's totals (its takes dated since .. upTo) from the undated
// report's marks: the counts past its end less those before its start.
// nullopt where the marks are not kept (unmarked is set then: a write
// moved them) or a walk is not short.
std::optional<Totals> rangeTotalsTx(const core::Context& ctx, db::Tx& tx, handler::KeptReplies& replies,
                                    const std::string& database, bool variancesOnly,
                                    const std::optional<core::CivilTime>& since,
                                    const std::optional<core::CivilTime>& upTo, bool* foldDue, bool* countsDue,
                                    bool* unmarked) {
  const std::optional<std::string> mark = takesMarkTx(ctx, tx, foldDue, countsDue);
  if (!mark) return std::nullopt;
  const auto text = replies.find(database, undatedMarksKey(variancesOnly), *mark);
  if (!text) {
    *unmarked = true;
    return std::nullopt;
  }
  const TakeMarks all = marksOf(*text);
  if (all.empty()) return std::nullopt;
  const std::optional<TakeMark> start = rangeStart(ctx, tx, all, variancesOnly, upTo, foldDue);
  const std::optional<TakeMark> end = start ? rangeEnd(ctx, tx, all, variancesOnly, since, foldDue) : std::nullopt;
  if (!end) return std::nullopt;
  // A range that ends before it starts holds nothing.
  if (end->before <= start->before) return Totals{};
  const TakeMark in = lessOf(*end, *start);
  return Totals{in.before, in.takes, in.plus, in.minus};
}

// The posted takes in the report's order (dates: conditions on h, then their
// values) with a line counted, from the nearest mark kept at or before the
// row `begin` (before gets the rows ahead of it) up to the take whose lines
// reach the row `end`, marking those walked. The marks are kept while
// neither the takes' order nor their kept parts change. nullopt where the
// tallies give none.
std::optional<std::vector<CountedTake>> takesToRow(const core::Context& ctx, db::Tx& tx, handler::KeptReplies& replies,
                                                   const std::string& database, bool variancesOnly,
                                                   const std::string& dates, const std::vector<db::Value>& dateArgs,
                                                   int64_t begin, int64_t end, double perLine, bool* foldDue,
                                                   bool* countsDue, int64_t& before,
                                                   const std::optional<core::CivilTime>& upTo) {
  const std::string takesWhere = "WHERE " + std::string(kPostedTake) + dates;
  // From a dated mark, within the range: the range's end, its last
  // condition, would start the walk down the date index at the end, not
  // at the mark.
  constexpr std::string_view kUpTo = " AND h.\"stockTakeDate\" <= ?";
  const bool ends = upTo && dates.ends_with(kUpTo) && !dateArgs.empty();
  const std::string markedWhere =
      ends ? "WHERE " + std::string(kPostedTake) + dates.substr(0, dates.size() - kUpTo.size()) : takesWhere;
  const std::vector<db::Value> markedArgs(dateArgs.begin(), dateArgs.end() - (ends ? 1 : 0));
  const auto walkMarked = [&](const std::string& bound, const std::vector<db::Value>& boundArgs, int64_t lines) {
    std::vector<db::Value> walkArgs = markedArgs;
    walkArgs.insert(walkArgs.end(), boundArgs.begin(), boundArgs.end());
    return stocktakeTakesInOrderTx(ctx, tx, " FROM \"stockTake\" h", markedWhere + bound, walkArgs,
                                   std::string(kByDate), variancesOnly, lines, perLine, foldDue);
  };
  const auto walk = [&](const std::string& bound, const std::vector<db::Value>& boundArgs, int64_t lines) {
    std::vector<db::Value> walkArgs = dateArgs;
    walkArgs.insert(walkArgs.end(), boundArgs.begin(), boundArgs.end());
    return stocktakeTakesInOrderTx(ctx, tx, " FROM \"stockTake\" h", takesWhere + bound, walkArgs, std::string(kByDate),
                                   variancesOnly, lines, perLine, foldDue);
  };
  std::string marksKey = fmt::format("stocktakingMarks|{}|{}", variancesOnly, dates);
  for (const db::Value& d : dateArgs) marksKey += "|" + civilText(d.time());
  const std::optional<std::string> marksMark = takesMarkTx(ctx, tx, foldDue, countsDue);
  TakeMarks marks;
  if (marksMark) {
    if (auto text = replies.find(database, marksKey, *marksMark)) marks = marksOf(*text);
  }
  const auto near = marks.upper_bound(begin);
  TakeMark start;
  bool marked = near != marks.begin();
  if (marked) start = std::prev(near)->second;
  // A date range is a run of the takes in the undated report's order (those
  // without a date come last, in no range): where its own marks are far,
  // the undated report's place it.
  if (!dates.empty() && marksMark && (!marked || begin - start.before >= kMarkLines)) {
    if (auto text = replies.find(database, undatedMarksKey(variancesOnly), *marksMark)) {
      if (auto placed = placeInUndated(ctx, tx, marksOf(*text), variancesOnly, upTo, begin, foldDue);
          placed && (!marked || placed->before > start.before)) {
        start = *placed;
        marked = true;
      }
    }
  }
  before = marked ? start.before : 0;
  const int64_t wanted = end - before;
  std::optional<std::vector<CountedTake>> walked;
  if (!marked) {
    walked = walk("", {}, wanted);
  } else if (!start.date) {
    // Takes without a date come last, by id.
    walked = walk(" AND h.\"stockTakeDate\" IS NULL AND h.\"stockTakeId\" <= ?", {start.id}, wanted);
  } else {
    walked = walkMarked(" AND h.\"stockTakeDate\" <= ? AND (h.\"stockTakeDate\" < ? OR h.\"stockTakeId\" <= ?)",
                        {*start.date, *start.date, start.id}, wanted);
    int64_t reached = 0;
    for (const CountedTake& t : walked ? *walked : std::vector<CountedTake>()) reached += t.lines;
    if (walked && reached < wanted) {
      if (auto undated = walk(" AND h.\"stockTakeDate\" IS NULL", {}, wanted - reached))
        walked->insert(walked->end(), undated->begin(), undated->end());
      else walked.reset();
    }
  }
  if (walked && marksMark && markTakes(marks, marked ? start : TakeMark{}, *walked))
    replies.keep(database, marksKey, *marksMark, std::make_shared<const std::string>(marksText(marks)));
  return walked;
}

// Every posted take walked once, with and without variances only, keeping
// their marks.
void markTakesAhead(const core::Context& ctx, db::Tx& tx, handler::KeptReplies& replies, const std::string& database,
                    bool* foldDue) {
  const std::optional<StocktakeTotals> all = stocktakeTotalsTx(ctx, tx, false, foldDue);
  if (!all) return;
  for (const bool variancesOnly : {false, true}) {
    const std::optional<StocktakeTotals> totals = variancesOnly ? stocktakeTotalsTx(ctx, tx, true, foldDue) : all;
    if (!totals) return;
    const double perLine = static_cast<double>(all->takes) / static_cast<double>(std::max<int64_t>(totals->rows, 1));
    bool countsDue = false;
    int64_t before = 0;
    takesToRow(ctx, tx, replies, database, variancesOnly, "", {}, totals->rows, totals->rows, perLine, foldDue,
               &countsDue, before, std::nullopt);
  }
}

// Of the searched takes, those whose lines fill the first `lines` rows of
// the report's order (newest first, by id within a date, those without a
// date last as the database puts them): the rows past them come after the
// page.
std::vector<int64_t> pageTakes(std::vector<CountedTake> takes, size_t lines) {
  const auto key = [](const CountedTake& t) {
    const core::CivilTime d = t.date.value_or(core::CivilTime{});
    return std::make_tuple(t.date.has_value(), d.year, d.month, d.day, d.hour, d.minute, d.second, d.nanos, t.id);
  };
  std::sort(takes.begin(), takes.end(), [&](const CountedTake& a, const CountedTake& b) { return key(b) < key(a); });
  std::vector<int64_t> out;
  size_t filled = 0;
  for (const CountedTake& t : takes) {
    if (filled >= lines) break;
    out.push_back(t.id);
    filled += static_cast<size_t>(t.lines);
  }
  return out;
}

struct ReportLine {
  int64_t take = 0;
  std::optional<std::string> documentNo;
  std::optional<core::CivilTime> date;
  int64_t warehouse = 0;
  std::optional<std::string> warehouseTxt;
  int64_t item = 0;
  std::optional<std::string> itemCode, itemTxt;
  core::Decimal system, counted;
  std::optional<std::string> notes;
  int64_t sortOrder = 0, id = 0;
};

ReportLine reportLine(const db::Row& r) {
  return {.take = r.opt_int64(0).value_or(0),
          .documentNo = r.opt_string(1),
          .date = r.opt_time(2),
          .warehouse = r.opt_int64(3).value_or(0),
          .warehouseTxt = r.opt_string(4),
          .item = r.opt_int64(5).value_or(0),
          .itemCode = r.opt_string(6),
          .itemTxt = r.opt_string(7),
          .system = r.opt_decimal(8).value_or(core::Decimal()),
          .counted = r.opt_decimal(9).value_or(core::Decimal()),
          .notes = r.opt_string(10),
          .sortOrder = r.opt_int64(11).value_or(0),
          .id = r.opt_int64(12).value_or(0)};
}

nlohmann::ordered_json reportRow(const ReportLine& l) {
  std::string date = l.date ? core::formatDBTimeRFC3339(core::TimeFromLocal(*l.date))
                            : core::formatDBTimeRFC3339(handler::wallNowTime());
  const core::Decimal variance = l.counted - l.system;
  return {{"takeId", l.take},
          {"documentNo", l.documentNo.value_or("")},
          {"docDate", std::move(date)},
          {"warehouseId", l.warehouse},
          {"warehouseTxt", l.warehouseTxt.value_or("")},
          {"itemId", l.item},
          {"itemCode", l.itemCode.value_or("")},
          {"itemTxt", l.itemTxt.value_or("")},
          {"systemQty", l.system.to_double()},
          {"countedQty", l.counted.to_double()},
          {"variance", variance.to_double()},
          {"lineNotes", l.notes.value_or("")}};
}

// The report's statements for a request's filters.
struct ReportSQL {
  std::string dates;                // conditions on h
  std::vector<db::Value> dateArgs;  // their values
  std::vector<db::Value> args;      // of where
  std::string where, summarySQL, rowSQL, amongSQL;
  std::vector<db::Value> amongArgs;
  std::optional<core::CivilTime> since, upTo;  // the first and last times of the dates, where given
};

ReportSQL reportSQL(const StocktakeSearchAsk& ask, bool items) {
  ReportSQL out;
  // The header drives: its id is kept from the line's index so that the
  // posted takes are found first and their lines after them.
  std::vector<db::Value>& args = out.args;
  std::string& dates = out.dates;
  if (auto t = core::parseReportDateQuery(ask.from, false)) {
    dates += " AND h.\"stockTakeDate\" >= ?";
    out.since = core::LocalCivil(*t);
    args.emplace_back(*out.since);
  }
  if (auto t = core::parseReportDateQuery(ask.to, true)) {
    dates += " AND h.\"stockTakeDate\" <= ?";
    out.upTo = core::LocalCivil(*t);
    args.emplace_back(*out.upTo);
  }
  out.dateArgs = args;
  std::string filters;
  // Quantities are kept to 6 places: a variance below 1e-9 is zero.
  if (ask.variancesOnly) filters += " AND " + std::string(kVariance) + " <> 0";
  if (!ask.search.empty()) {
    std::vector<std::string_view> exprs = {"COALESCE(h.\"stockTakeDocumentNo\", '')",
                                           "COALESCE(w.\"warehouseTxt\", '')"};
    if (items) {
      exprs.push_back("COALESCE(i.\"itemCode\", '')");
      exprs.push_back("COALESCE(i.\"itemTxt\", '')");
    }
    filters += " AND " + handler::containingSQL(exprs, ask.search, args);
  }
  out.where = "WHERE " + std::string(kPostedTake) + dates + filters;
  const std::string lines =
      "FROM \"stockTake\" h JOIN \"stockTakeLine\" l ON l.\"stockTakeId\" = h.\"stockTakeId\" + 0 "
      "AND l.\"stockTakeLineIsDeleted\" IS DISTINCT FROM TRUE ";
  const std::string names = std::string("LEFT JOIN \"warehouse\" w ON w.\"warehouseId\" = h.\"stockTakeWarehouseId\" ") +
                            (items ? "LEFT JOIN \"item\" i ON i.\"itemId\" = l.\"stockTakeLineItemId\" " : "");
  out.summarySQL = "SELECT COUNT(*), COUNT(DISTINCT h.\"stockTakeId\"), SUM(CASE WHEN " + std::string(kVariance) +
                   " > 0 THEN " + std::string(kVariance) + " END), SUM(CASE WHEN " + std::string(kVariance) +
                   " < 0 THEN " + std::string(kVariance) + " END) " + lines + (ask.search.empty() ? "" : names) +
                   out.where;
  const std::string rowSelect =
      std::string(
          "SELECT h.\"stockTakeId\", h.\"stockTakeDocumentNo\", h.\"stockTakeDate\", "
          "h.\"stockTakeWarehouseId\", w.\"warehouseTxt\", l.\"stockTakeLineItemId\", ") +
      (items ? "i.\"itemCode\", i.\"itemTxt\"" : "CAST(NULL AS VARCHAR(1)), CAST(NULL AS VARCHAR(1))") +
      ", l.\"stockTakeLineSystemQty\", l.\"stockTakeLineCountedQty\", l.\"stockTakeLineNotes\", "
      "l.\"stockTakeLineSortOrder\", l.\"stockTakeLineId\" " +
      lines + names;
  out.rowSQL = rowSelect + out.where;
  // The searched takes of a page are within the dates already: a date range
  // would lead the plan down every take of the range instead of the ids.
  out.amongSQL = rowSelect + "WHERE " + std::string(kPostedTakeById) + filters;
  out.amongArgs.assign(args.begin() + static_cast<ptrdiff_t>(out.dateArgs.size()), args.end());
  return out;
}

// A search's totals, and its takes where they are few: kept in this process
// and in the database under the mark of what they read, else summed (kept
// so, written later when the mark is read).
Totals searchTotalsTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx, handler::App& app,
                      const StocktakeSearchAsk& ask, const ReportSQL& sql, bool items, bool* foldDue, bool* due,
                      std::optional<std::vector<CountedTake>>& searched) {
  const std::string database = db::handleIdentity(ctx, db);
  // The dates' conditions and values: a start alone and an end alone differ.
  std::string searchKey = fmt::format("stocktakingSearch|{}|{}", ask.variancesOnly, sql.dates);
  for (const db::Value& d : sql.dateArgs) searchKey += "|" + civilText(d.time());
  searchKey += fmt::format("|{}|{}", ask.search.size(), ask.search);
  // The search's totals and takes found before stand while nothing they
  // read changed.
  const std::string key = "stocktakingSearchTotals" + searchKey.substr(searchKey.find('|'));
  const std::optional<std::string> mark = countsMark(ctx, tx, searchedCounts(items), due);
  std::optional<Totals> totals;
  const auto found = [&](const std::string& text) {
    if (auto t = takesPartOf(text, searched)) totals = Totals{t->rows, t->takes, t->plus, t->minus};
  };
  if (mark) {
    if (auto text = app.replies.find(database, key, *mark)) found(*text);
    if (!totals) {
      if (auto text = keptStocktakeSearchTx(ctx, tx, key, *mark)) {
        found(*text);
        if (totals) app.replies.keep(database, key, *mark, std::make_shared<const std::string>(std::move(*text)));
      }
    }
    if (totals) return *totals;
  }
  totals = searchedTotalsTx(ctx, db, tx, ask.search, ask.variancesOnly, items, sql.dates, sql.dateArgs, searchKey,
                            foldDue, due, searched);
  if (!totals) {
    // Too many takes to list: its pages walk the takes.
    searched.reset();
    totals.emplace();
    if (auto s = tx.query_row(ctx, sql.summarySQL, sql.args)) {
      totals->rows = s->opt_int64(0).value_or(0);
      totals->takes = s->opt_int64(1).value_or(0);
      totals->plus = s->opt_decimal(2).value_or(core::Decimal());
      totals->minus = s->opt_decimal(3).value_or(core::Decimal());
    }
  }
  if (mark) {
    const StocktakeTotals t{totals->rows, totals->takes, totals->plus, totals->minus};
    auto text = std::make_shared<const std::string>(takesPartText(t, searched));
    app.replies.keep(database, key, *mark, text);
    keepStocktakeSearchLater(ctx, app.background, db, key, *mark, ask, text);
  }
  return *totals;
}

void searchesAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx, handler::App& app,
                   bool items, bool* foldDue, bool* due) {
  for (const KeptStocktakeSearch& k : keptStocktakeSearchesTx(ctx, tx, kStocktakeSearchesAhead)) {
    if (k.ask.search.empty()) continue;
    std::optional<std::vector<CountedTake>> searched;
    searchTotalsTx(ctx, db, tx, app, k.ask, reportSQL(k.ask, items), items, foldDue, due, searched);
  }
}

// The undated report walked again in the background, one walk at a time,
// for marks that a write moved.
void markTakesLater(const core::Context& ctx, handler::App& app, const std::shared_ptr<db::Database>& db) {
  handler::App* a = &app;
  handler::startOncePerDatabase(ctx, app.background, db, "stocktaking marks", std::chrono::minutes(2),
                                [a](const core::Context& bctx, const std::shared_ptr<db::Database>& d) {
                                  try {
                                    bool due = false;
                                    auto tx = d->begin(bctx, db::TxOptions::snapshot_read_only());
                                    markTakesAhead(bctx, tx, a->replies, db::handleIdentity(bctx, d), &due);
                                    tx.commit();
                                    if (due) foldStocktakeTalliesLater(bctx, a->background, d);
                                  } catch (const core::Error& e) {
                                    if (!bctx.err().empty()) return;
                                    core::log_warn("stocktaking marks: not walked, later: {}", e.what());
                                  }
                                });
}

}  // namespace

void ListStocktakeReport(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureWarehouseSchema);
  w.ensure(ensureStockTakeSchema);
  w.ensure(ensureStocktakeReportIndexes);
  const http::ListQuery q = http::parseListQuery(c);
  const http::Request& r = c.req();
  const std::string from(core::trim_space(r.query_param("from").value_or("")));
  const std::string to(core::trim_space(r.query_param("to").value_or("")));
  const std::string only = core::text::to_lower(core::trim_space(r.query_param("variancesOnly").value_or("")));
  const bool variancesOnly = only == "1" || only == "true";
  const bool items = db::tableExists(w.ctx(), w.db(), "item");
  if (items && !q.Search.empty())
    w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
      ensureSearchedChangeCounts(ctx, db, true);
    });

  const StocktakeSearchAsk ask{.search = q.Search, .variancesOnly = variancesOnly, .from = from, .to = to};
  const ReportSQL sql = reportSQL(ask, items);
  const std::string& dates = sql.dates;
  const bool dated = !dates.empty();
  const std::vector<db::Value>& dateArgs = sql.dateArgs;
  const std::vector<db::Value>& args = sql.args;
  const std::string& summarySQL = sql.summarySQL;
  const std::string& rowSQL = sql.rowSQL;
  const std::string& amongSQL = sql.amongSQL;
  const std::vector<db::Value>& amongArgs = sql.amongArgs;

  struct Read {
    int64_t rows = 0, takes = 0;
    core::Decimal plus, minus;
    http::ReportPage page;
    size_t skipped = 0;             // the rows before lines, not read
    std::vector<ReportLine> lines;  // the rows up to page.end in the report's order
  };
  // The totals summed are kept per filter while the counts of changes to
  // what they read stand: without a search the takes and their lines, with
  // one also the names it matches.
  const std::string database = db::handleIdentity(w.ctx(), w.db());
  const std::string key = fmt::format("stocktakingTotals|{}|{}|{}", variancesOnly, from, to);
  bool due = false, foldDue = false, unmarked = false;
  // One snapshot: the totals and the page agree.
  Read got = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    Read out;
    std::optional<Totals> totals;
    // Over every posted take the totals are kept in the database.
    if (!dated && q.Search.empty()) {
      if (auto kept = stocktakeTotalsTx(w.ctx(), tx, variancesOnly, &foldDue))
        totals = Totals{kept->rows, kept->takes, kept->plus, kept->minus};
    }
    // A search's rows are among the takes its totals counted.
    std::optional<std::vector<CountedTake>> searched;
    std::optional<std::string> mark;
    if (!q.Search.empty()) {
      totals = searchTotalsTx(w.ctx(), w.db(), tx, w.app(), ask, sql, items, &foldDue, &due, searched);
    } else if (!totals) {
      mark = totalsMark(w.ctx(), tx, &due);
      if (mark) {
        if (auto kept = w.app().replies.find(database, key, *mark)) totals = totalsOf(*kept);
      }
      // A date range's totals from the marks of the undated report's takes,
      // where they stand.
      if (!totals && dated) {
        if ((totals = rangeTotalsTx(w.ctx(), tx, w.app().replies, database, variancesOnly, sql.since, sql.upTo,
                                    &foldDue, &due, &unmarked)) &&
            mark)
          w.app().replies.keep(database, key, *mark, std::make_shared<const std::string>(totalsText(*totals)));
      }
      // A date range's totals add its takes' kept parts, not their lines.
      if (!totals) {
        if (auto t = stocktakeTakesTotalsTx(w.ctx(), tx, " FROM \"stockTake\" h",
                                            "WHERE " + std::string(kPostedTake) + dates, dateArgs, variancesOnly,
                                            &foldDue, nullptr, 0)) {
          totals = Totals{t->rows, t->takes, t->plus, t->minus};
          if (mark)
            w.app().replies.keep(database, key, *mark, std::make_shared<const std::string>(totalsText(*totals)));
        }
      }
    }
    if (!totals) {
      totals.emplace();
      if (auto s = tx.query_row(w.ctx(), summarySQL, args)) {
        totals->rows = s->opt_int64(0).value_or(0);
        totals->takes = s->opt_int64(1).value_or(0);
        totals->plus = s->opt_decimal(2).value_or(core::Decimal());
        totals->minus = s->opt_decimal(3).value_or(core::Decimal());
      }
      if (mark) w.app().replies.keep(database, key, *mark, std::make_shared<const std::string>(totalsText(*totals)));
    }
    out.rows = totals->rows;
    out.takes = totals->takes;
    out.plus = totals->plus;
    out.minus = totals->minus;
    out.page = http::reportPage(static_cast<size_t>(out.rows), q);
    if (out.page.tooLarge || out.page.begin >= out.page.end) return out;
    // The searched takes that fill the page where they are listed, in the
    // report's order, so many at a time (each part's takes come before the
    // next part's); else the takes in order through the date index, as far
    // as the page reaches. The lines within a take are put in order here.
    const std::string order = std::string(kByDate) + " ROWS ?";
    std::optional<std::vector<int64_t>> ids;
    if (searched) {
      ids = pageTakes(*searched, out.page.end);
    } else if (q.Search.empty() && out.page.begin > 0) {
      // A later page: the takes before it are counted from their kept
      // parts, not read.
      // The takes walked per line counted: takes without a variance are
      // walked too.
      std::optional<StocktakeTotals> all;
      if (variancesOnly && !dated) all = stocktakeTotalsTx(w.ctx(), tx, false, &foldDue);
      const double perLine =
          static_cast<double>(all ? all->takes : out.takes) / static_cast<double>(std::max<int64_t>(out.rows, 1));
      int64_t before = 0;
      const auto walked = takesToRow(w.ctx(), tx, w.app().replies, database, variancesOnly, dates, dateArgs,
                                     static_cast<int64_t>(out.page.begin), static_cast<int64_t>(out.page.end), perLine,
                                     &foldDue, &due, before, sql.upTo);
      if (walked) {
        out.skipped = static_cast<size_t>(before);
        ids.emplace();
        for (const CountedTake& t : *walked) {
          if (ids->empty() && out.skipped + static_cast<size_t>(t.lines) <= out.page.begin)
            out.skipped += static_cast<size_t>(t.lines);
          else ids->push_back(t.id);
        }
      }
    }
    if (ids) {
      const size_t want = out.page.end - out.skipped;
      for (size_t at = 0; at < ids->size() && out.lines.size() < want; at += kItemIdsPerRead) {
        const size_t k = std::min(kItemIdsPerRead, ids->size() - at);
        std::vector<db::Value> rowArgs = amongArgs;
        rowArgs.insert(rowArgs.end(), ids->begin() + static_cast<ptrdiff_t>(at),
                       ids->begin() + static_cast<ptrdiff_t>(at + k));
        rowArgs.emplace_back(static_cast<int64_t>(want - out.lines.size()));
        auto rows =
            tx.query(w.ctx(), amongSQL + " AND h.\"stockTakeId\" IN (" + db::placeholders(k) + ")" + order, rowArgs);
        while (rows.next()) out.lines.push_back(reportLine(rows));
      }
    } else {
      std::vector<db::Value> rowArgs = args;
      rowArgs.emplace_back(static_cast<int64_t>(out.page.end));
      auto rows = tx.query(w.ctx(), rowSQL + order, rowArgs);
      while (rows.next()) out.lines.push_back(reportLine(rows));
    }
    if (out.skipped + out.lines.size() >= out.page.end && !out.lines.empty()) {
      // The last take may be cut anywhere among its lines: read it whole.
      const int64_t last = out.lines.back().take;
      std::erase_if(out.lines, [&](const ReportLine& l) { return l.take == last; });
      std::vector<db::Value> takeArgs = args;
      takeArgs.emplace_back(last);
      auto whole = tx.query(w.ctx(), rowSQL + " AND h.\"stockTakeId\" = ?", takeArgs);
      while (whole.next()) out.lines.push_back(reportLine(whole));
    }
    return out;
  });
  if (foldDue) foldStocktakeTalliesLater(w.ctx(), w.app().background, w.db());
  if (unmarked) markTakesLater(w.ctx(), w.app(), w.db());
  if (due) {
    std::vector<const handler::KeptCount*> counts = totalsCounts();
    for (const handler::KeptCount* k : searchedCounts(items)) counts.push_back(k);
    for (const handler::KeptCount* k : counts) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), *k);
  }
  if (got.page.tooLarge) {
    http::ListReply tooLarge = http::allTooLargeReply();
    c.json_text(tooLarge.status, std::move(tooLarge.body));
    return;
  }
  for (auto first = got.lines.begin(); first != got.lines.end();) {
    auto last = std::find_if(first, got.lines.end(), [&](const ReportLine& l) { return l.take != first->take; });
    std::sort(first, last, [](const ReportLine& a, const ReportLine& b) {
      return std::tie(a.sortOrder, a.id) < std::tie(b.sortOrder, b.id);
    });
    first = last;
  }

  nlohmann::ordered_json summary{{"rowCount", got.rows},
                                 {"takeCount", got.takes},
                                 {"variancePlus", got.plus.to_double()},
                                 {"varianceMinus", got.minus.to_double()},
                                 {"from", from},
                                 {"to", to},
                                 {"note", "postedStockTakesOnly"}};
  const nlohmann::json s(summary);
  http::ListReplyText text(got.page.end - got.page.begin);
  for (size_t i = got.page.begin; i < got.page.end && i < got.skipped + got.lines.size(); ++i)
    text.add(reportRow(got.lines[i - got.skipped]));
  c.json_text(200, text.finish(got.page.page, got.page.pageSize, got.rows, q, &s));
}

}  // namespace qorvan::stock
