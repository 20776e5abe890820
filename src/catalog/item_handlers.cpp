// The HTTP glue of the item master and its barcode routes: read the
// request, ensure the item schema, one transaction, reply.
#include <nlohmann/json.hpp>

#include "catalog/item_barcodes.hpp"
#include "catalog/item_list.hpp"
#include "catalog/item_record.hpp"
#include "catalog/item_schema.hpp"
#include "catalog/item_warehouse_count.hpp"
#include "catalog/item_write.hpp"
#include "catalog/module.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/work.hpp"
#include "org/files_images.hpp"
#include "catalog/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"

namespace qorvan::catalog {
namespace {

using handler::Work;

// Item records keep their key order, so the reply is written as text.
void okOrdered(http::Ctx& c, const nlohmann::ordered_json& body) { c.json_text(200, body.dump()); }

// A query parameter read trimmed as an integer; missing or unreadable is 0.
int64_t queryInt(const http::Ctx& c, std::string_view name) {
  const auto raw = c.req().query_param(std::string(name));
  if (!raw) return 0;
  return core::text::parse_int64(core::text::trim_space(*raw)).value_or(0);
}

// True for "1" and for "true" in either letter case. Unlike queryInt it does not trim, so " 1"
// reads as false, as does a missing parameter.
bool queryFlag(const http::Ctx& c, std::string_view name) {
  const auto raw = c.req().query_param(std::string(name));
  if (!raw) return false;
  const std::string v = core::text::ascii_lower(*raw);
  return v == "1" || v == "true";
}

// The barcode of check and resolve, tested before the database is opened.
std::string requiredBarcode(const http::Ctx& c) {
  // A missing parameter and one of blanks alone both end as the empty text and get the same
  // refusal.
  std::string text(core::text::trim_space(c.req().query_param("barcode").value_or("")));
  if (text.empty()) throw core::Error::coded(codes::kBarcodeRequired);
  return text;
}

// Reads the item back in a read of its own once the write is done. Should the row not be found by
// then, the reply falls back to the id, code and name just written, so a finished write still
// answers "ok".
void replyItem(http::Ctx& c, Work& w, int64_t id, const ItemWrite& write) {
  auto item = w.read([&](db::Tx& tx) { return loadItemRow(w.ctx(), tx, id); });
  if (!item) item = ItemRecord{{"id", id}, {"code", write.Code}, {"txt", write.Txt}};
  okOrdered(c, nlohmann::ordered_json{{"status", "ok"}, {"item", *item}});
}

// Create (id 0) or rewrite: checks, item row and its three child rows in one
// transaction.
void writeItem(http::Ctx& c, int64_t id) {
  const auto req = handler::body<ItemWriteRequest>(c);
  Work w(c);
  w.ensure(ensureItemSchema);
  // The image is looked up through a second Work on the files database. That Work is opened inside
  // the lambda, so the files database is used only if normalizeItemWrite calls the check.
  const ImageCheck image = [&c](int64_t imageID) {
    Work files(c, handler::Timeout::Default, handler::SessionDB::Files);
    files.ensure(org::ensureImageSchema);
    return org::imageExists(files.ctx(), files.db(), imageID);
  };
  // Declared outside the transaction's lambda because replyItem needs the normalized code and name
  // afterwards.
  ItemWrite write;
  const int64_t itemID = w.write([&](db::Tx& tx) {
    // Normalizing comes before the first write, and both branches below work from its result, not
    // from the raw request.
    write = normalizeItemWrite(w.ctx(), tx, id, req, image);
    if (id == 0) {
      const int64_t created = insertItem(w.ctx(), tx, w.user().ID, write);
      // The item is inserted first because its children need the new id; nullopt says that there
      // is no earlier state.
      syncItemChildren(w.ctx(), tx, created, std::nullopt, write);
      return created;
    }
    // updateItem hands back the item's previous state, which the child sync takes along with the
    // new one, so the update must come first.
    const auto previous = updateItem(w.ctx(), tx, w.user().ID, id, write);
    syncItemChildren(w.ctx(), tx, id, previous, write);
    return id;
  });
  // Unit rows, unit names, types and policies feed the item repairs.
  markItemRepairsDue(w.ctx(), w.db());
  replyItem(c, w, itemID, write);
}

}  // namespace

// Prepares the indexes and kept counts, reads the page in one read-only snapshot, then hands the
// upkeep that the read found due to the background before replying.
void ListItems(http::Ctx& c) {
  Work w(c);
  w.ensure(ensureItemSchema);
  w.ensure(ensureItemSearchIndex);
  w.ensure(ensureItemSearchCounts);
  w.ensure(ensureItemListIndexes);
  const http::ListQuery q = http::parseListQuery(c);
  ItemListFilter f;
  // Kept as raw text. Even an empty "parentId=" sets the filter, and listItems then no longer
  // takes its total from the kept counts of unfiltered lists.
  f.ParentID = c.req().query_param("parentId");
  f.PharmacyOnly = queryFlag(c, "showPharmacyDetails");
  if (const auto raw = c.req().query_param("warehouseId")) {
    // A warehouse id that is unreadable or below 1, such as "abc" or "0", is ignored rather than
    // refused: the list then covers all warehouses.
    if (auto id = core::text::parse_int64(core::text::trim_space(*raw)); id && *id >= 1) f.WarehouseID = id;
  }
  // The stock test is part of listItems' warehouse condition, so without a usable warehouse id the
  // flag is dropped.
  f.StockOnly = f.WarehouseID && queryFlag(c, "warehouseStockOnly");
  if (f.WarehouseID) {
    w.ensure(ensureItemWarehouseCounts);
    w.ensure(ensureItemWarehouseOrderChanges);
  }
  // In one snapshot: the kept count's rows summed while a fold commits
  // would read some twice in a read-committed statement.
  const ItemListPage page =
      w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) { return listItems(w.ctx(), tx, q, f); });
  // One flag serves several kept counts and does not say which is due, so the item count, the
  // count per group and, with a warehouse filter, the warehouse counts are all settled.
  if (page.CountDue) {
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), itemKeptCount());
    handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), itemGroupKeptCount());
    if (f.WarehouseID) settleItemWarehouseCountsLater(w.ctx(), w.app().background, w.db());
  }
  // Needs no flag: page.Marks itself carries what listItems gathered, such as change counts that a
  // search's walk found due.
  handler::runMarksAskedLater(w.ctx(), w.app().background, w.db(), page.Marks);
  // SearchToKeep holds a search that was counted because no kept total was at hand.
  // SearchWarehouse is set only for searches within one warehouse and picks which of the two kept
  // search counts is settled.
  if (page.SearchCountDue || page.SearchToKeep)
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(),
                                        page.SearchWarehouse ? itemWarehouseSearchKeptCount() : itemSearchKeptCount(),
                                        page.SearchToKeep, page.SearchWarehouse);
  // The reply is already text, and its page and sort values are those listItems applied, which can
  // differ from the ones requested.
  c.json_text(200, itemListReply(page));
}

// Id 0 makes writeItem insert instead of update.
void CreateItem(http::Ctx& c) { writeItem(c, 0); }

void UpdateItem(http::Ctx& c) { writeItem(c, handler::pathID(c)); }

void SuggestItemCode(http::Ctx& c) {
  const int64_t exclude = handler::parseSuggestExcludeID(c.req());
  Work w(c);
  w.ensure(ensureItemSchema);
  w.ensure(ensureItemCodeIndex);
  // Only a suggestion: it comes from a read and this handler reserves nothing, so another item may
  // take the code before this one is saved.
  const std::string code = w.read([&](db::Tx& tx) { return suggestItemCode(w.ctx(), tx, exclude); });
  c.json(200, {{"status", "ok"}, {"code", code}});
}

void SuggestItemBarcode(http::Ctx& c) {
  const int64_t item = queryInt(c, "excludeItemId");
  const int64_t row = queryInt(c, "excludeBarcodeId");
  Work w(c);
  w.ensure(ensureItemSchema);
  // Either exclusion is 0 when its parameter is missing or unreadable. As with the code, the
  // barcode is not reserved here.
  const std::string barcode =
      w.read([&](db::Tx& tx) { return generateUniqueItemBarcode(w.ctx(), tx, core::systemClock(), item, row); });
  c.json(200, {{"status", "ok"}, {"barcode", barcode}});
}

void CheckItemBarcode(http::Ctx& c) {
  const std::string barcode = requiredBarcode(c);
  const int64_t item = queryInt(c, "excludeItemId");
  const int64_t row = queryInt(c, "excludeBarcodeId");
  Work w(c);
  w.ensure(ensureItemSchema);
  // The lookup answers whether the barcode is taken, leaving out the given item and barcode row;
  // the reply turns that round, so taken gives "available": false.
  const bool taken = w.read([&](db::Tx& tx) { return itemOrPartyBarcodeTxtExists(w.ctx(), tx, barcode, item, row); });
  c.json(200, {{"status", "ok"}, {"available", !taken}});
}

void ResolveItemBarcode(http::Ctx& c) {
  const std::string barcode = requiredBarcode(c);
  Work w(c);
  w.ensure(ensureItemSchema);
  // There is no not-found test here as in GetItem: what happens when nothing matches is up to
  // resolveItemByBarcode.
  auto item = w.read([&](db::Tx& tx) { return resolveItemByBarcode(w.ctx(), tx, barcode); });
  okOrdered(c, nlohmann::ordered_json{{"status", "ok"}, {"item", std::move(item)}});
}

void GetItem(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureItemSchema);
  auto item = w.read([&](db::Tx& tx) { return loadItemRow(w.ctx(), tx, id); });
  if (!item) throw core::Error::coded(codes::kNotFound);
  okOrdered(c, nlohmann::ordered_json{{"status", "ok"}, {"item", std::move(*item)}});
}

void PatchItemFavorite(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureItemSchema);
  // The body is read only after the schema is ensured, unlike in writeItem. Unreadable JSON, a
  // body that is no object and a value that is no boolean, such as {"isFavorite": 1}, all get the
  // same refusal.
  const auto j = core::parseJsonBody(c.req().body);
  const auto req = j ? ItemFavoriteRequest::fromJSON(*j) : std::nullopt;
  if (!req) throw core::Error::refusal(codes::kInvalidBodyText);
  // Update and read-back share this transaction, so the reply shows the new flag; a missing or
  // deleted item is refused as not found.
  auto item = w.write([&](db::Tx& tx) { return setItemFavorite(w.ctx(), tx, w.user().ID, id, req->IsFavorite); });
  okOrdered(c, nlohmann::ordered_json{{"status", "ok"}, {"item", std::move(item)}});
}

void DeleteItem(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureItemSchema);
  // deleteItem refuses with "hasChildren" while live items name this one as their parent; that
  // count and the delete run in the same transaction.
  w.write([&](db::Tx& tx) { deleteItem(w.ctx(), tx, w.user().ID, id); });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::catalog
