#include "catalog/item_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_set>
#include <tuple>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/id_list.hpp"
#include "db/schema.hpp"
#include "db/text_search_owners.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "http/lists/list_skip.hpp"
#include "masters/grouped_page.hpp"
#include "masters/records.hpp"
#include "masters/typed_tree.hpp"
#include "catalog/codes.hpp"
#include "catalog/item_warehouse_count.hpp"

namespace qorvan::catalog {
namespace {

constexpr std::string_view kGroupOrder = "COALESCE(g.\"iGroupTxt\", '')";

constexpr org::SortKey kSortKeys[] = {
    {"id", "id", "i.\"itemId\""},
    {"txt", "txt", "i.\"itemTxt\""},
    {"code", "code", "COALESCE(i.\"itemCode\", '')"},
    {"type", "type", "COALESCE(i.\"itemType\", '')"},
    {"group", "group", kGroupOrder},
    {"place", "place", "COALESCE(i.\"itemPlace\", '')"},
    {"parent", "parent", "COALESCE(p.\"itemTxt\", '')"},
    {"department", "department", "COALESCE(d.\"iDepartmentTxt\", '')"},
};

constexpr const char* kSearchColumns[] = {"itemCode", "itemTxt", "itemBarcodeTxt", "itemType", "itemPlace"};

// The items of one group text (the texts equal in the sort's comparison)
// in id order, skip and take rows of them. The empty text holds the items
// of no live group besides those of groups named "".
// A filter of the items, SQL on the alias i and its parameters.
struct ItemFilter {
  std::string sql;
  std::vector<db::Value> args;
};

// The FROM and WHERE of one group text's items that pass the filter, and
// its parameters after those of the paging; byGroup: ordered down the group
// index.
std::string groupTextWhere(const std::vector<int64_t>& groups, bool emptyText, const ItemFilter* filter,
                           std::vector<db::Value>& args, bool* byGroup) {
  std::string sql = " FROM \"item\" i WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE";
  if (filter) {
    sql += filter->sql;
    args.insert(args.end(), filter->args.begin(), filter->args.end());
  }
  *byGroup = false;
  if (emptyText) {
    sql +=
        " AND NOT EXISTS (SELECT 1 FROM \"iGroup\" g WHERE g.\"iGroupId\" = i.\"itemGroupId\" "
        "AND g.\"iGroupIsDeleted\" IS DISTINCT FROM TRUE AND COALESCE(g.\"iGroupTxt\", '') <> '')";
  } else if (groups.size() == 1) {
    sql += " AND i.\"itemGroupId\" = ?";
    args.emplace_back(groups.front());
    *byGroup = true;
  } else {
    sql += " AND i.\"itemGroupId\" IN (" + db::placeholders(groups.size()) + ")";
    for (int64_t g : groups) args.emplace_back(g);
  }
  return sql;
}

std::vector<int64_t> groupTextItemIds(const core::Context& ctx, db::Tx& tx, const std::vector<int64_t>& groups,
                                      bool emptyText, int64_t skip, int64_t take, const ItemFilter* filter) {
  std::vector<db::Value> args{take, skip};
  bool byGroup = false;
  const std::string from = groupTextWhere(groups, emptyText, filter, args, &byGroup);
  const std::string sql = "SELECT FIRST ? SKIP ? i.\"itemId\"" + from +
                          (byGroup ? " ORDER BY i.\"itemGroupId\", i.\"itemId\"" : " ORDER BY i.\"itemId\"");
  std::vector<int64_t> ids;
  for (auto r = tx.query(ctx, sql, args); r.next();) ids.push_back(r.get_int64(0));
  return ids;
}

// How many of one group text's items pass the filter.
int64_t groupTextItemCount(const core::Context& ctx, db::Tx& tx, const std::vector<int64_t>& groups, bool emptyText,
                           const ItemFilter* filter) {
  std::vector<db::Value> args;
  bool byGroup = false;
  const std::string from = groupTextWhere(groups, emptyText, filter, args, &byGroup);
  const auto row = tx.query_row(ctx, "SELECT COUNT(*)" + from, args);
  return row ? row->get_int64(0) : 0;
}

// The unfiltered page sorted by group without sorting every item: the live
// groups ranked by their text as the sort compares it, the items of each
// text from the kept counts per group, the page's ids read from the texts
// it falls in. Ties (items of one text) in id order. nullopt: count instead.
// With a filter, the items of each text that pass it are read in turn
// until the page is full: the texts' counts only tell which hold none.
std::optional<std::vector<int64_t>> groupSortedPageIds(const core::Context& ctx, db::Tx& tx, const http::ListQuery& q,
                                                       const ItemFilter* filter, bool* due) {
  const auto counts = handler::keptCountsByIdTx(ctx, db::Querier(tx), itemGroupKeptCount(), due);
  if (!counts) return std::nullopt;
  struct Text {
    std::vector<int64_t> groups;
    bool empty = false;
    int64_t items = 0;
  };
  // Ranks doubled: the empty text, when no group holds it, goes between
  // the texts that sort before it and those after.
  std::map<int64_t, Text> texts;
  int64_t emptyAt = 1;
  bool emptyHeld = false;
  for (auto r = tx.query(ctx, "SELECT g.\"iGroupId\", DENSE_RANK() OVER (ORDER BY " + std::string(kGroupOrder) +
                                  "), IIF(" + std::string(kGroupOrder) + " = '', 0, IIF(" + std::string(kGroupOrder) +
                                  " < '', -1, 1)) FROM \"iGroup\" g WHERE g.\"iGroupIsDeleted\" IS DISTINCT FROM TRUE");
       r.next();) {
    const int64_t at = 2 * r.get_int64(1);
    const int64_t side = r.get_int64(2);
    if (side == 0) {
      emptyAt = at;
      emptyHeld = true;
    } else if (side < 0 && !emptyHeld) {
      emptyAt = std::max(emptyAt, at + 1);
    }
    texts[at].groups.push_back(r.get_int64(0));
  }
  int64_t total = 0, named = 0;
  for (const auto& [key, n] : *counts) total += n;
  for (auto& [at, t] : texts) {
    if (at == emptyAt) continue;
    if (t.groups.size() > db::kMaxInList) return std::nullopt;
    for (int64_t g : t.groups) {
      if (auto it = counts->find(g); it != counts->end()) t.items += it->second;
    }
    named += t.items;
  }
  Text& empty = texts[emptyAt];
  empty.empty = true;
  empty.items = total - named;

  int64_t skip = http::listSkip(q);
  int64_t take = q.PageSize;
  std::vector<int64_t> ids;
  auto visit = [&](const Text& t) {
    if (take <= 0 || t.items <= 0) return;
    if (filter) {
      // The page's rows of this text, else the text's count: the rows
      // before the page are counted, not held.
      const auto part = groupTextItemIds(ctx, tx, t.groups, t.empty, skip, take, filter);
      if (!part.empty()) {
        ids.insert(ids.end(), part.begin(), part.end());
        take -= static_cast<int64_t>(part.size());
        skip = 0;
      } else if (skip > 0) {
        skip = std::max<int64_t>(0, skip - groupTextItemCount(ctx, tx, t.groups, t.empty, filter));
      }
      return;
    }
    if (skip >= t.items) {
      skip -= t.items;
      return;
    }
    const auto part = groupTextItemIds(ctx, tx, t.groups, t.empty, skip, std::min(take, t.items - skip), nullptr);
    ids.insert(ids.end(), part.begin(), part.end());
    take -= static_cast<int64_t>(part.size());
    skip = 0;
  };
  if (q.SortDir == "desc") {
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) visit(it->second);
  } else {
    for (const auto& [at, t] : texts) visit(t);
  }
  return ids;
}

// Whether a search's page up to upTo read down the sort key's index, about
// upTo * items / matches items each tested in turn, costs less than
// reading the matches through the text index, joining and sorting them: a
// match read so costs about as much as eight items walked.
bool walkCostsLess(int64_t upTo, int64_t matches, std::optional<int64_t> items) {
  constexpr double kWalkedPerMatch = 8;
  if (handler::pageWalkStaysShort(upTo, matches, items)) return true;
  return items && static_cast<double>(upTo) * static_cast<double>(*items) <=
                      kWalkedPerMatch * static_cast<double>(matches) * static_cast<double>(matches);
}

// A search's matches from this many on are sorted as ids before the page's
// rows are read: fewer read as soon with their rows in one statement.
constexpr int64_t kIdsSortedFirst = 1000;

// The items of a warehouse at most this many are ranked in memory.
constexpr int64_t kRanksSorted = 5000;

bool indexedSort(std::string_view orderBy) {
  return orderBy == "i.\"itemTxt\"" || orderBy == "COALESCE(i.\"itemCode\", '')";
}

// The record number within its table of an RDB$DB_KEY: the relation's two
// bytes, the number's upper byte, a spare byte, its lower four, as stored.
uint64_t recordNumber(const std::string& key) {
  if (key.size() != 8) return 0;
  const auto b = [&](size_t i) { return uint64_t(static_cast<unsigned char>(key[i])); };
  return b(2) << 32 | b(7) << 24 | b(6) << 16 | b(5) << 8 | b(4);
}

// The page's ids of `from where` in the order a read down the sort key's
// index gives them: the key each way, equal keys by record number.
std::vector<int64_t> inIndexOrder(const core::Context& ctx, db::Tx& tx, const std::string& fromWhere,
                                  const std::vector<db::Value>& params, std::string_view orderBy,
                                  const http::ListQuery& q) {
  struct Ranked {
    int64_t rank;
    uint64_t record;
    int64_t id;
  };
  std::vector<Ranked> all;
  const std::string dir = q.SortDir == "desc" ? " DESC" : " ASC";
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT i.\"itemId\", i.RDB$DB_KEY, DENSE_RANK() OVER (ORDER BY {}{}){}", orderBy,
                                     dir, fromWhere),
                         params);
       r.next();)
    all.push_back({r.get_int64(2), recordNumber(r.get_string(1)), r.get_int64(0)});
  std::sort(all.begin(), all.end(),
            [](const Ranked& a, const Ranked& b) { return std::tie(a.rank, a.record) < std::tie(b.rank, b.record); });
  std::vector<int64_t> ids;
  const int64_t skip = http::listSkip(q);
  for (int64_t i = skip; i < skip + q.PageSize && i < static_cast<int64_t>(all.size()); ++i)
    ids.push_back(all[static_cast<size_t>(i)].id);
  return ids;
}

// The page's ids of a search most items match, in an order an index keeps
// (orderBy, each way; equal keys by id): the keys of the matches up to the
// page's end read down the index, each item tested in turn, then the page's
// first key's items and its last's read by id, and those of the keys
// between (all on the page, so few) sorted.
// Where a search's walk may start: its marks (the first position of the
// key at every kSearchMarkEvery-th match and where the page starts) kept
// under that count of changes. Matches stand far apart down the key (one
// in ten items or fewer): a mark every few pages keeps the walk short.
constexpr int64_t kSearchMarkEvery = 64;

struct WalkMarks {
  std::string list;
  int64_t changes = 0;
};

std::vector<int64_t> keyOrderWalk(const core::Context& ctx, db::Tx& tx, const std::string& where,
                                  const std::vector<db::Value>& params, std::string_view orderBy,
                                  const http::ListQuery& q, const WalkMarks* marks = nullptr) {
  using Key = std::optional<std::string>;
  const bool desc = q.SortDir == "desc";
  const std::string_view dir = desc ? " DESC" : " ASC";
  auto with = [&](std::initializer_list<db::Value> lead, std::initializer_list<db::Value> tail = {}) {
    std::vector<db::Value> args(lead);
    args.insert(args.end(), params.begin(), params.end());
    args.insert(args.end(), tail);
    return args;
  };
  // From the nearest mark the keys are those from its key's first match on,
  // in the same order as from the first match: positions count from there.
  const std::optional<handler::PageMark> mark =
      marks ? handler::nearestPageMark(tx, marks->list, marks->changes, http::listSkip(q)) : std::nullopt;
  const int64_t base = mark ? mark->runAt : 0;
  const int64_t skip = http::listSkip(q) - base;
  std::vector<Key> keys;
  auto readKeys = [&](const std::string& bound, std::vector<db::Value> args) {
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT FIRST ? {0} FROM \"item\" i{1}{2} ORDER BY {0}{3}", orderBy, where,
                                       bound, dir),
                           args);
         r.next();) {
      // Equal as the database compares them: trailing blanks aside.
      Key k = r.opt_string(0);
      if (k) k->erase(k->find_last_not_of(' ') + 1);
      keys.push_back(std::move(k));
    }
  };
  if (mark) {
    readKeys(fmt::format(" AND {} {} ?", orderBy, desc ? "<=" : ">="), with({skip + q.PageSize}, {mark->key}));
    // Descending, the items of no key come last, past the bound.
    if (desc && static_cast<int64_t>(keys.size()) < skip + q.PageSize)
      readKeys(fmt::format(" AND {} IS NULL", orderBy), with({skip + q.PageSize - static_cast<int64_t>(keys.size())}));
  } else {
    readKeys("", with({skip + q.PageSize}));
  }
  if (marks) {
    std::vector<handler::PageMark> passed;
    int64_t runAt = base;
    for (size_t i = 0; i < keys.size(); ++i) {
      const int64_t at = base + static_cast<int64_t>(i);
      if (i > 0 && keys[i] != keys[i - 1]) runAt = at;
      if (at > 0 && (at % kSearchMarkEvery == 0 || at == http::listSkip(q)) && keys[i])
        passed.push_back({.at = at, .key = *keys[i], .runAt = runAt});
    }
    handler::keepPageMarks(tx, marks->list, marks->changes, std::move(passed));
  }
  if (static_cast<int64_t>(keys.size()) <= skip) return {};
  const auto at = static_cast<size_t>(skip);
  const Key first = keys[at], last = keys.back();
  // The key's items from `from` on, n of them, by id; the sort is forced so
  // that the key's index, not the id's, finds them.
  std::vector<int64_t> ids;
  auto ofKey = [&](const Key& key, size_t from, size_t n) {
    const std::string is = key ? fmt::format(" AND {} = ?", orderBy) : fmt::format(" AND {} IS NULL", orderBy);
    const auto args = key ? with({int64_t(n), int64_t(from)}, {*key}) : with({int64_t(n), int64_t(from)});
    for (auto r =
             tx.query(ctx,
                      fmt::format("SELECT FIRST ? SKIP ? i.\"itemId\" FROM \"item\" i{}{} ORDER BY i.\"itemId\" + 0",
                                  where, is),
                      args);
         r.next();)
      ids.push_back(r.get_int64(0));
  };
  size_t before = at;  // the first key's items before the page
  while (before > 0 && keys[before - 1] == first) --before;
  size_t firstEnd = at;
  while (firstEnd < keys.size() && keys[firstEnd] == first) ++firstEnd;
  ofKey(first, at - before, firstEnd - at);
  if (firstEnd == keys.size()) return ids;
  size_t lastBegin = firstEnd;
  while (keys[lastBegin] != last) ++lastBegin;
  if (lastBegin > firstEnd) {
    // A NULL key sorts first ascending and last descending: the low end.
    const Key& low = desc ? last : first;
    const Key& high = desc ? first : last;
    std::string range = low ? fmt::format(" AND {0} > ? AND {0} < ?", orderBy)
                            : fmt::format(" AND {0} IS NOT NULL AND {0} < ?", orderBy);
    const auto args =
        low ? with({int64_t(lastBegin - firstEnd)}, {*low, *high}) : with({int64_t(lastBegin - firstEnd)}, {*high});
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT FIRST ? i.\"itemId\" FROM \"item\" i{}{} ORDER BY {}{}, i.\"itemId\"",
                                       where, range, orderBy, dir),
                           args);
         r.next();)
      ids.push_back(r.get_int64(0));
  }
  ofKey(last, 0, keys.size() - lastBegin);
  return ids;
}

handler::PrefixedCodeSpec itemCodeSpec() {
  handler::PrefixedCodeSpec s = handler::codeSpec("item", "ITM");
  s.NextCodeIndexed = true;
  return s;
}

}  // namespace

void ensureItemCodeIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  handler::ensureNextCodeIndex(ctx, db, itemCodeSpec());
  // The test of each candidate code compares it so.
  db::ensureIndexOncePerDatabase(
      ctx, db, "IX_item_code_lower", "item",
      "CREATE INDEX \"IX_item_code_lower\" ON \"item\" COMPUTED BY (LOWER(TRIM(\"itemCode\")))");
}

const db::TextSearchIndex& itemSearchIndex() {
  static const db::TextSearchIndex x{.table = "itemSearchText",
                                     .sources = {{.table = "item",
                                                  .idColumn = "itemId",
                                                  .ownerColumn = "itemId",
                                                  .columns = {std::begin(kSearchColumns), std::end(kSearchColumns)}},
                                                 {.table = "itemBarcode",
                                                  .idColumn = "itemBarcodeId",
                                                  .ownerColumn = "itemBarcodeItemId",
                                                  .columns = {"itemBarcodeTxt"}}}};
  return x;
}

void ensureItemSearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  db::ensureTextSearchIndex(ctx, db, itemSearchIndex());
}

const handler::SearchTouches& itemSearchTouches() {
  // The on-hand rows say which warehouses hold an item.
  static const handler::SearchTouches t{.name = "itemSearch",
                                        .index = &itemSearchIndex(),
                                        .watched = {"itemIsDeleted", "itemIsAcceptSale", "itemIsBlockSale"},
                                        .also = {{.table = "itemWarehouse",
                                                  .idColumn = "itemWarehouseId",
                                                  .ownerColumn = "itemWarehouseItemId",
                                                  .columns = {"itemWarehouseWarehouseId"}}}};
  return t;
}

const handler::KeptSearchCount& itemSearchKeptCount() {
  static const handler::KeptSearchCount k = [] {
    std::string contains;
    for (const char* col : kSearchColumns)
      contains += fmt::format("i.\"{}\" CONTAINING CAST(? AS VARCHAR(222)) OR ", col);
    contains +=
        "EXISTS (SELECT 1 FROM \"itemBarcode\" sb WHERE sb.\"itemBarcodeItemId\" = i.\"itemId\" "
        "AND sb.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222)))";
    return handler::KeptSearchCount{.list = "item",
                                    .touches = &itemSearchTouches(),
                                    .counted = "i.\"itemIsDeleted\" IS DISTINCT FROM TRUE",
                                    .contains = contains,
                                    .containsParams = static_cast<int>(std::size(kSearchColumns)) + 1,
                                    .oneCharacter = true};
  }();
  return k;
}

const handler::KeptSearchCount& itemWarehouseSearchKeptCount() {
  static const handler::KeptSearchCount k = [] {
    handler::KeptSearchCount w = itemSearchKeptCount();
    w.list = "itemInWarehouse";
    // Its count reads the matches and tests each for a row there: a few
    // hundred already cost more than the kept count.
    w.denseMatches = 200;
    w.groupCondition =
        "EXISTS (SELECT 1 FROM \"itemWarehouse\" gw WHERE gw.\"itemWarehouseItemId\" = i.\"itemId\" "
        "AND gw.\"itemWarehouseWarehouseId\" = CAST(? AS BIGINT))";
    return w;
  }();
  return k;
}

void ensureItemSearchCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  handler::ensureSearchTouches(ctx, db, itemSearchTouches());
}

const handler::KeptCount& itemKeptCount() {
  static const handler::KeptCount k{.list = "item",
                                    .table = "item",
                                    .counted = "{0}.\"itemIsDeleted\" IS DISTINCT FROM TRUE"};
  return k;
}

const handler::KeptCount& itemGroupKeptCount() {
  static const handler::KeptCount k{.list = "itemGroup",
                                    .table = "item",
                                    .counted = "{0}.\"itemIsDeleted\" IS DISTINCT FROM TRUE",
                                    .idKey = "itemGroupId"};
  return k;
}

const handler::KeptCount& itemOrderChanges() {
  static const handler::KeptCount k{.list = "itemOrder",
                                    .table = "item",
                                    .changedBy = {"itemId", "itemIsDeleted", "itemTxt", "itemCode"}};
  return k;
}

const handler::KeptCount& itemWarehouseOrderChanges() {
  static const handler::KeptCount k{.list = "itemWarehouseOrder",
                                    .table = "itemWarehouse",
                                    .changedBy = {"itemWarehouseItemId", "itemWarehouseWarehouseId"}};
  return k;
}

const handler::KeptCount& itemSearchOrderChanges() {
  static const handler::KeptCount k{.list = "itemSearchOrder",
                                    .table = "item",
                                    .changedBy = {"itemId", "itemIsDeleted", "itemTxt", "itemCode", "itemBarcodeTxt",
                                                  "itemType", "itemPlace", "itemParentId", "itemShowPharmacyDetails"}};
  return k;
}

const handler::KeptCount& itemBarcodeSearchChanges() {
  static const handler::KeptCount k{.list = "itemBarcodeSearch",
                                    .table = "itemBarcode",
                                    .changedBy = {"itemBarcodeItemId", "itemBarcodeTxt"}};
  return k;
}

void ensureItemWarehouseOrderChanges(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  handler::ensureKeptCount(ctx, db, itemWarehouseOrderChanges(), std::chrono::seconds(0));
}

void ensureItemListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // The unfiltered list reads its total instead of counting every item.
  handler::ensureKeptCount(ctx, db, itemKeptCount());
  handler::ensureKeptCount(ctx, db, itemOrderChanges(), std::chrono::seconds(0));
  // A search's far pages by name or code walk from marks kept under these.
  handler::ensureKeptCount(ctx, db, itemSearchOrderChanges(), std::chrono::seconds(0));
  handler::ensureKeptCount(ctx, db, itemBarcodeSearchChanges(), std::chrono::seconds(0));
  // The sort by group reads the items per group and the page's ids of a
  // group in id order.
  handler::ensureKeptCount(ctx, db, itemGroupKeptCount());
  db::ensureIndexOncePerDatabase(ctx, db, "IX_item_group_id", "item",
                                 "CREATE INDEX \"IX_item_group_id\" ON \"item\" (\"itemGroupId\", \"itemId\")");
  // The sorts by name and by code read the page down an index, each way
  // (the code's over the sort key's own expression).
  // A search's walk reads the page down the id's index, each way.
  // A search's page by id leaves out the deleted items, few, read down it.
  db::ensureIndexOncePerDatabase(ctx, db, "IX_item_deleted", "item",
                                 "CREATE INDEX \"IX_item_deleted\" ON \"item\" (\"itemIsDeleted\")");
  db::ensureIndexOncePerDatabase(ctx, db, "IX_item_id_desc", "item",
                                 "CREATE DESCENDING INDEX \"IX_item_id_desc\" ON \"item\" (\"itemId\")");
  db::ensureIndexOncePerDatabase(ctx, db, "IX_item_txt", "item",
                                 "CREATE INDEX \"IX_item_txt\" ON \"item\" (\"itemTxt\")");
  db::ensureIndexOncePerDatabase(ctx, db, "IX_item_txt_desc", "item",
                                 "CREATE DESCENDING INDEX \"IX_item_txt_desc\" ON \"item\" (\"itemTxt\")");
  db::ensureIndexOncePerDatabase(
      ctx, db, "IX_item_code_sort", "item",
      "CREATE INDEX \"IX_item_code_sort\" ON \"item\" COMPUTED BY (COALESCE(\"itemCode\", ''))");
  db::ensureIndexOncePerDatabase(
      ctx, db, "IX_item_code_sort_desc", "item",
      "CREATE DESCENDING INDEX \"IX_item_code_sort_desc\" ON \"item\" COMPUTED BY (COALESCE(\"itemCode\", ''))");
}

ItemListPage listItems(const core::Context& ctx, db::Tx& tx, http::ListQuery q, const ItemListFilter& f) {
  const std::string orderBy(org::applySortKey(q, kSortKeys, "i.\"itemId\""));
  std::string where = " WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  // A search reads the items the text index names; the conditions below
  // still decide which of them match. One character the index folds as
  // the conditions do too (it holds every position): a rare one names its
  // few items, a common one keeps its count.
  const bool oneCharacter =
      !db::textSearchNarrows(q.Search) && handler::searchCanBeKept(itemSearchKeptCount(), q.Search);
  const bool byIndex = db::textSearchNarrows(q.Search) || oneCharacter;
  if (byIndex) params.push_back(db::textSearchKey(core::text::cut_bytes(q.Search, 222)));
  org::appendTreeParentFilter(where, params, "i.\"itemParentId\"", f.ParentID);
  if (f.PharmacyOnly) where += " AND i.\"itemShowPharmacyDetails\" IS TRUE";
  const bool byWarehouse = f.WarehouseID && *f.WarehouseID >= 1;
  const int64_t warehouse = byWarehouse && org::fitsIntegerKey(*f.WarehouseID) ? *f.WarehouseID : 0;
  std::string inWarehouse;
  if (byWarehouse) {
    inWarehouse =
        " AND EXISTS (SELECT 1 FROM \"itemWarehouse\" iw WHERE iw.\"itemWarehouseItemId\" = i.\"itemId\" "
        "AND iw.\"itemWarehouseWarehouseId\" = ?";
    if (f.StockOnly) {
      inWarehouse +=
          " AND (COALESCE(iw.\"itemWarehouseQuantity\", 0) > 0.000000001 "
          "OR i.\"itemIsAcceptNegativeSelling\" IS TRUE)";
    }
    inWarehouse += ")";
    where += inWarehouse;
    params.emplace_back(warehouse);
  }
  if (!q.Search.empty()) {
    const std::string text = core::text::cut_bytes(q.Search, 222);
    where += " AND (";
    for (const char* col : kSearchColumns) {
      where += fmt::format("i.\"{}\" CONTAINING CAST(? AS VARCHAR(222)) OR ", col);
      params.emplace_back(text);
    }
    where +=
        "EXISTS (SELECT 1 FROM \"itemBarcode\" sb WHERE sb.\"itemBarcodeItemId\" = i.\"itemId\" "
        "AND sb.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222))))";
    params.emplace_back(text);
  }

  std::string from =
      byIndex ? db::textSearchFrom(itemSearchIndex(), "item", "i", "itemId") : std::string(" FROM \"item\" i");
  ItemListPage page;
  // No filter reads the kept count.
  std::optional<int64_t> kept;
  if (params.empty() && !f.PharmacyOnly && !f.ParentID)
    kept = handler::keptCountTx(ctx, db::Querier(tx), itemKeptCount(), {}, &page.CountDue);
  // The search's columns are the index's, so where its key names exactly
  // the matching items the count reads the index without testing each one.
  const bool searchOnly = !f.PharmacyOnly && !f.ParentID && !byWarehouse;
  // Or the search among one warehouse's items, counted or kept as such.
  const bool searchInWarehouse = !f.PharmacyOnly && !f.ParentID && byWarehouse && !f.StockOnly;
  // One warehouse's items, with no other filter, from its kept counts.
  if (!kept && byWarehouse && q.Search.empty() && !f.PharmacyOnly && !f.ParentID)
    kept = itemsInWarehouseTx(ctx, tx, warehouse, f.StockOnly, &page.CountDue);
  if (kept) {
    page.TotalCount = *kept;
  } else if (searchOnly && byIndex && (db::textSearchKeyIsExact(q.Search) || oneCharacter)) {
    // A search most items match keeps its count; others read the index.
    if (auto n = handler::keptSearchCountTx(ctx, tx, itemSearchKeptCount(), q.Search, &page.SearchCountDue)) {
      page.TotalCount = *n;
    } else if (auto counted = handler::countedSearchTx(ctx, tx, itemSearchKeptCount(), q.Search, &page.SearchCountDue)) {
      page.TotalCount = *counted;
      page.SearchToKeep = q.Search;
    } else {
      page.TotalCount =
          tx.query_row(ctx, "SELECT COUNT(*)" + from + " WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE", {params[0]})
              ->get_int64(0);
      if (handler::searchCountWorthKeeping(itemSearchKeptCount(), q.Search, page.TotalCount)) {
        page.SearchToKeep = q.Search;
        handler::keepCountedSearchTx(ctx, tx, itemSearchKeptCount(), q.Search, page.TotalCount);
      }
    }
  } else if (searchInWarehouse && byIndex && db::textSearchKeyIsExact(q.Search)) {
    const auto& k = itemWarehouseSearchKeptCount();
    if (auto n = handler::keptSearchCountTx(ctx, tx, k, q.Search, &page.SearchCountDue, warehouse)) {
      page.TotalCount = *n;
    } else if (auto counted = handler::countedSearchTx(ctx, tx, k, q.Search, &page.SearchCountDue, warehouse)) {
      page.TotalCount = *counted;
      page.SearchToKeep = q.Search;
    } else {
      page.TotalCount = tx.query_row(ctx, "SELECT COUNT(*)" + from + where, params)->get_int64(0);
      if (handler::searchCountWorthKeeping(k, q.Search, page.TotalCount)) {
        page.SearchToKeep = q.Search;
        handler::keepCountedSearchTx(ctx, tx, k, q.Search, page.TotalCount, warehouse);
      }
    }
    page.SearchWarehouse = warehouse;
  } else {
    page.TotalCount = tx.query_row(ctx, "SELECT COUNT(*)" + from + where, params)->get_int64(0);
  }
  http::applyListAll(q, page.TotalCount);
  // A search that most items match: its page read down the key, each item
  // tested in turn, stops after the page instead of reading and sorting
  // every match; so does a later page while the walk costs less than the
  // matches read through the text index.
  const bool walkShort =
      byIndex && walkCostsLess(http::listSkip(q) + q.PageSize, page.TotalCount,
                               handler::keptCountTx(ctx, db::Querier(tx), itemKeptCount(), {}, &page.CountDue));
  const bool walk = walkShort && orderBy == "i.\"itemId\"";
  // One warehouse's items by group: each text's items tested for a row
  // there in turn.
  const ItemFilter warehouseFilter{.sql = inWarehouse, .args = {warehouse}};
  // The page of the ids, in their order.
  const auto pageOf = [&](const std::vector<int64_t>& ids) {
    std::map<int64_t, ItemRecord> found;
    db::Rows rows =
        db::query_id_list(tx, ctx,
                          "SELECT " + itemRowProjectionFrom(" FROM \"item\" i") + " WHERE i.\"itemId\" IN ({ids})", ids);
    while (rows.next()) {
      ItemRecord r = scanItemRow(rows);
      const int64_t id = r["id"].get<int64_t>();
      found.emplace(id, std::move(r));
    }
    for (int64_t id : ids) {
      if (auto it = found.find(id); it != found.end()) page.Items.push_back(std::move(it->second));
    }
    if (byWarehouse && !page.Items.empty()) enrichItemListWarehouseQuantities(ctx, tx, warehouse, page.Items);
    page.Query = std::move(q);
    return page;
  };
  // So does one by name or code, down that key's index each way.
  // A search too short for the text index that most items match: its page
  // by name or code down that key's index too, not every match sorted.
  const bool plainWalk =
      !byIndex && !q.Search.empty() && indexedSort(orderBy) &&
      handler::pageWalkStaysShort(http::listSkip(q) + q.PageSize, page.TotalCount,
                                  handler::keptCountTx(ctx, db::Querier(tx), itemKeptCount(), {}, &page.CountDue));
  if ((walkShort || plainWalk) && indexedSort(orderBy)) {
    const std::vector<db::Value> tested(params.begin() + (byIndex ? 1 : 0), params.end());
    // A far page walks from the nearest mark the walks before it kept,
    // under the count of every change that could move its matches.
    std::optional<WalkMarks> marks;
    if (!f.StockOnly && http::listSkip(q) + q.PageSize > kSearchMarkEvery) {
      marks = WalkMarks{.list = fmt::format("itemSearch\x1f{}\x1f{}\x1f{}{}", orderBy, q.SortDir, where,
                                            handler::pageMarkKeyText(tested))};
      std::vector<const handler::KeptCount*> changes{&itemSearchOrderChanges(), &itemBarcodeSearchChanges()};
      if (byWarehouse) changes.push_back(&itemWarehouseOrderChanges());
      for (const handler::KeptCount* k : changes) {
        bool due = false;
        const auto n = handler::keptCountTx(ctx, db::Querier(tx), *k, {}, &due);
        if (due) page.Marks.due.push_back(k);
        if (!n) {
          marks.reset();
          break;
        }
        marks->changes += *n;
      }
    }
    return pageOf(keyOrderWalk(ctx, tx, where, tested, orderBy, q, marks ? &*marks : nullptr));
  }
  if (kept && orderBy == kGroupOrder && !byWarehouse) {
    // Only the groups that hold items are ranked.
    static const org::JoinedNameSort byGroup{.table = "item",
                                             .id = "itemId",
                                             .column = "itemGroupId",
                                             .deleted = "itemIsDeleted",
                                             .master = {.table = "iGroup",
                                                        .id = "iGroupId",
                                                        .name = "iGroupTxt",
                                                        .deleted = "iGroupIsDeleted",
                                                        .emptyIsNone = true},
                                             .kept = &itemGroupKeptCount()};
    return pageOf(org::joinedNameSortedIds(ctx, tx, byGroup, q, &page.CountDue));
  }
  if (kept && orderBy == kGroupOrder) {
    if (auto ids = groupSortedPageIds(ctx, tx, q, byWarehouse ? &warehouseFilter : nullptr, &page.CountDue))
      return pageOf(*ids);
  }
  // And by group: each text's items tested in turn until the page is full.
  constexpr std::string_view kLive = " WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE";
  if (walkShort && orderBy == kGroupOrder && where.starts_with(kLive)) {
    const ItemFilter searched{.sql = where.substr(kLive.size()),
                              .args = std::vector<db::Value>(params.begin() + 1, params.end())};
    if (auto ids = groupSortedPageIds(ctx, tx, q, &searched, &page.CountDue)) return pageOf(*ids);
  }
  // A warehouse holding few items, or a deep page: the page from the
  // warehouse's rows, sorted, instead of walking the items for them.
  const bool fewRows =
      byWarehouse && kept && q.Search.empty() &&
      !handler::pageWalkStaysShort(http::listSkip(q) + q.PageSize, page.TotalCount,
                                   handler::keptCountTx(ctx, db::Querier(tx), itemKeptCount(), {}, &page.CountDue));
  const std::string rowsFrom =
      " FROM (SELECT DISTINCT oh.\"itemWarehouseItemId\" AS \"onHandItemId\" FROM \"itemWarehouse\" oh "
      "WHERE oh.\"itemWarehouseWarehouseId\" = ?) oh JOIN \"item\" i ON i.\"itemId\" = oh.\"onHandItemId\"";
  // The sorts an index serves give equal keys in the order of their records
  // in it: ranked here by the key, then by record number.
  if (fewRows && page.TotalCount <= kRanksSorted && indexedSort(orderBy)) {
    std::vector<db::Value> args = params;
    args.insert(args.begin(), db::Value(warehouse));
    return pageOf(inIndexOrder(ctx, tx, rowsFrom + where, args, orderBy, q));
  }
  // All items or one warehouse's (not only those in stock), far down by
  // id, name or code: from the nearest page mark, each item tested for a
  // row there in turn, however few the warehouse holds.
  if (q.Search.empty() && !f.PharmacyOnly && !f.ParentID && !f.StockOnly &&
      (orderBy == "i.\"itemId\"" || indexedSort(orderBy)) && http::listSkip(q) >= handler::kPageMarkEvery) {
    const bool desc = q.SortDir == "desc";
    handler::RunMarkedList list{.list = fmt::format("item\x1f{}\x1f{}{}", orderBy, desc ? "desc" : "asc",
                                                    handler::pageMarkKeyText(params)),
                                .changes = {&itemOrderChanges()},
                                .select = fmt::format("SELECT FIRST ? SKIP ? {}, i.\"itemId\" FROM \"item\" i{}",
                                                      orderBy, where),
                                .key = orderBy,
                                .order = fmt::format(" ORDER BY {} {}", orderBy, desc ? "DESC" : "ASC"),
                                .desc = desc,
                                .params = params};
    if (byWarehouse) list.changes.push_back(&itemWarehouseOrderChanges());
    if (auto ids = handler::runMarkedPageIds(ctx, tx, list, http::listSkip(q), q.PageSize, page.Marks))
      return pageOf(*ids);
  }
  if (fewRows && orderBy == "i.\"itemId\"") {
    from = rowsFrom;
    params.insert(params.begin(), db::Value(warehouse));
  }
  // A search's ties of the sort key come in id order, whichever way it
  // reads (the index names its rows in no set order); so do the items of
  // one group, as the unfiltered sort by group reads them.
  const std::string ties =
      (q.Search.empty() && orderBy != kGroupOrder) || orderBy == "i.\"itemId\"" ? "" : ", i.\"itemId\"";
  // By id, a search whose key names exactly its matches: the page's ids
  // from the index's owners alone, less the deleted items (few, read down
  // their index), instead of every match's row read to sort them.
  if (!walk && byIndex && searchOnly && orderBy == "i.\"itemId\"" && page.TotalCount >= kIdsSortedFirst &&
      db::textSearchKeyIsExact(q.Search)) {
    const std::vector<int64_t> owners =
        db::textSearchOwnerIds(ctx, tx, itemSearchIndex(), q.Search, q.SortDir == "desc");
    const auto most = static_cast<int64_t>(owners.size());
    std::unordered_set<int64_t> deleted;
    for (auto r =
             tx.query(ctx, "SELECT FIRST ? i.\"itemId\" FROM \"item\" i WHERE i.\"itemIsDeleted\" = TRUE", {most + 1});
         r.next();)
      deleted.insert(r.get_int64(0));
    if (static_cast<int64_t>(deleted.size()) <= most) {
      std::vector<int64_t> ids;
      int64_t at = 0;
      const int64_t skip = http::listSkip(q);
      for (int64_t id : owners) {
        if (deleted.contains(id)) continue;
        if (at++ < skip) continue;
        if (static_cast<int64_t>(ids.size()) == q.PageSize) break;
        ids.push_back(id);
      }
      return pageOf(ids);
    }
  }
  if (!walk && byIndex && page.TotalCount >= kIdsSortedFirst) {
    // The many matches the text index names sorted by id and key alone,
    // not with their whole rows; then the page's rows by id.
    const std::string projected = itemRowProjectionFrom(from);
    std::vector<int64_t> ids;
    for (auto r = tx.query(
             ctx, org::listPageSQL(q, "i.\"itemId\"" + projected.substr(projected.find(from)), where, orderBy) + ties,
             org::listPageParams(q, params));
         r.next();)
      ids.push_back(r.get_int64(0));
    return pageOf(ids);
  }
  const std::string sql =
      org::listPageSQL(q, itemRowProjectionFrom(walk ? " FROM \"item\" i" : from), where, orderBy) + ties;
  db::Rows rows =
      tx.query(ctx, sql,
               org::listPageParams(q, walk ? std::vector<db::Value>(params.begin() + 1, params.end()) : params));
  while (rows.next()) page.Items.push_back(scanItemRow(rows));
  if (byWarehouse && !page.Items.empty()) enrichItemListWarehouseQuantities(ctx, tx, *f.WarehouseID, page.Items);
  page.Query = std::move(q);
  return page;
}

void enrichItemListWarehouseQuantities(const core::Context& ctx, db::Tx& tx, int64_t warehouseID,
                                       std::vector<ItemRecord>& rows) {
  std::vector<int64_t> ids;
  for (const auto& r : rows) {
    if (const int64_t id = r["id"].get<int64_t>(); id > 0) ids.push_back(id);
  }
  std::map<int64_t, double> first;
  if (org::fitsIntegerKey(warehouseID)) {
    db::Rows q = db::query_id_list(tx, ctx,
                                   "SELECT \"itemWarehouseItemId\", \"itemWarehouseQuantity\" FROM \"itemWarehouse\" "
                                   "WHERE \"itemWarehouseWarehouseId\" = ? AND \"itemWarehouseItemId\" IN ({ids}) "
                                   "ORDER BY \"itemWarehouseId\"",
                                   ids, {warehouseID});
    while (q.next()) {
      first.try_emplace(q.get_int64(0), q.opt_decimal(1).value_or(core::Decimal()).to_double());
    }
  }
  for (auto& r : rows) {
    const auto it = first.find(r["id"].get<int64_t>());
    r["warehouseQuantity"] = it == first.end() ? 0.0 : it->second;
  }
}

std::string itemListReply(const ItemListPage& page) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = "ok";
  out["items"] = nlohmann::ordered_json::array();
  for (const auto& r : page.Items) out["items"].push_back(r);
  out["page"] = page.Query.Page;
  out["pageSize"] = page.Query.PageSize;
  out["totalCount"] = page.TotalCount;
  out["sortBy"] = page.Query.SortBy;
  out["sortDir"] = page.Query.SortDir;
  return out.dump();
}

std::string suggestItemCode(const core::Context& ctx, db::Tx& tx, int64_t excludeID) {
  try {
    return handler::suggestPrefixedCode(ctx, tx, itemCodeSpec(), excludeID);
  } catch (const core::Error& e) {
    if (e.code() == handler::ErrCodeExists) throw core::Error::refusal(codes::kCodeExistsAt500);
    throw;
  }
}

ItemRecord setItemFavorite(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, bool favorite) {
  if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
  const int64_t n = tx.exec(ctx,
                            "UPDATE \"item\" SET \"itemIsFavorite\" = ?, \"itemUserId\" = ?, "
                            "\"itemDateTime\" = CURRENT_TIMESTAMP WHERE \"itemId\" = ? "
                            "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                            {favorite, org::userOrNull(userID), id});
  if (n == 0) org::fail(org::ErrNotFound);
  if (auto row = loadItemRow(ctx, tx, id)) return *row;
  return ItemRecord{{"id", id}, {"isFavorite", favorite}};
}

void deleteItem(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id) {
  if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
  auto children = tx.query_row(ctx,
                               "SELECT COUNT(*) FROM \"item\" WHERE \"itemParentId\" = ? "
                               "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                               {id});
  if (children && children->get_int64(0) > 0) org::fail("hasChildren");
  org::softDeleteLiveRow(ctx, tx, "item", userID, id);
}

std::optional<ItemFavoriteRequest> ItemFavoriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find("isFavorite");
  if (it == body.end() || !it->is_boolean()) return std::nullopt;
  return ItemFavoriteRequest{it->get<bool>()};
}

}  // namespace qorvan::catalog
