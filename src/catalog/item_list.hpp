#pragma once
// The read side of the item master and its two small writes: the paged and
// filtered list (with the quantity in one warehouse when asked), the next
// free item code, the favourite flag and the soft delete. Each takes the
// caller's transaction, after ensureItemSchema on the handle.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/item_record.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "db/text_search.hpp"
#include "handler/page_marks.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::handler {
struct KeptCount;
struct KeptSearchCount;
struct SearchTouches;
}  // namespace qorvan::handler

namespace qorvan::catalog {

// The texts the item list and the sales catalogue search, indexed so that a
// search reads only the items it can find: the item's code, name, main
// barcode, type and place, and its barcode rows (deleted or not).
const db::TextSearchIndex& itemSearchIndex();
// After ensureItemSchema.
void ensureItemSearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The indexes of the list's sort by name and its kept count of live items,
// once per database.
void ensureItemListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
const handler::KeptCount& itemKeptCount();
// The live items per group, for the sort by group.
const handler::KeptCount& itemGroupKeptCount();
// The changes that move the rows of the unsearched pages by id, name and
// code (their page marks), of all items and of a warehouse's; the
// warehouse's once the warehouse rows' table stands (DDL).
const handler::KeptCount& itemOrderChanges();
const handler::KeptCount& itemWarehouseOrderChanges();
// The changes that may move a search's rows by name or code (its matches
// among the items and their barcodes, their names and codes, the filters
// beside it): the counts a search's page marks hold under.
const handler::KeptCount& itemSearchOrderChanges();
const handler::KeptCount& itemBarcodeSearchChanges();
void ensureItemWarehouseOrderChanges(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The writes to the items and their barcodes that may change a search's
// matches, logged for the kept counts of searches most items match.
const handler::SearchTouches& itemSearchTouches();
const handler::KeptSearchCount& itemSearchKeptCount();
// The same search among the items with a row in one warehouse (the group).
const handler::KeptSearchCount& itemWarehouseSearchKeptCount();
// After ensureItemSearchIndex.
void ensureItemSearchCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The list's own filters besides the shared list parameters.
struct ItemListFilter {
  std::optional<std::string> ParentID;  // present at all: "", "root", "0" or an id
  bool PharmacyOnly = false;
  std::optional<int64_t> WarehouseID;  // 1 or more, else none
  bool StockOnly = false;
};

struct ItemListPage {
  std::vector<ItemRecord> Items;
  int64_t TotalCount = 0;
  http::ListQuery Query;                    // the page in effect, the echoed sort key
  bool CountDue = false;                    // the kept count wants its base or a fold
  bool SearchCountDue = false;              // the kept search count wants a fold
  std::optional<std::string> SearchToKeep;  // a search worth a kept count
  std::optional<int64_t> SearchWarehouse;   // the search's count is the warehouse's
  handler::RunMarksAsk Marks;               // of a page far down
};

// "invalidParent" (400) for an unusable parent filter, "allTooLarge"; a
// search after ensureItemSearchIndex.
ItemListPage listItems(const core::Context& ctx, db::Tx& tx, http::ListQuery q, const ItemListFilter& f);
// The list reply: no "search" and no "all".
std::string itemListReply(const ItemListPage& page);

// The quantity of each row's item in the warehouse: the row with the lowest
// id (null as 0), in one query for the page.
void enrichItemListWarehouseQuantities(const core::Context& ctx, db::Tx& tx, int64_t warehouseID,
                                       std::vector<ItemRecord>& rows);

// The index the next code is read from, once per database. After
// ensureItemSchema.
void ensureItemCodeIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// ITM-001 onwards; "codeExists" answers 500 here.
std::string suggestItemCode(const core::Context& ctx, db::Tx& tx, int64_t excludeID);

// "notFound" without a live item.
ItemRecord setItemFavorite(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, bool favorite);
// "hasChildren" (409) while live items name it their parent; "notFound".
void deleteItem(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

// The favourite body: isFavorite, required; else 400 "invalid body".
struct ItemFavoriteRequest {
  bool IsFavorite = false;
  static std::optional<ItemFavoriteRequest> fromJSON(const nlohmann::json& body);
};

}  // namespace qorvan::catalog
