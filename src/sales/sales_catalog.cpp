// The sales catalogue's two routes: the paged search of sellable items and
// the look-up of a scanned barcode.
#include "sales/sales_catalog.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <climits>

#include "catalog/item_barcodes.hpp"
#include "catalog/item_list.hpp"
#include "catalog/item_schema.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/id_list.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/reference_checks.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/list_skip.hpp"
#include "sales/handlers.hpp"
#include "catalog/warehouses/consumption_policy.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "catalog/codes.hpp"
#include "sales/codes.hpp"

namespace qorvan::sales {
namespace {

namespace text = core::text;
using core::Decimal;
using Json = nlohmann::ordered_json;

// The longest text a searched column holds.
constexpr size_t kTextChars = 222;

// "true" in any case or "1", trimmed.
bool flagParam(const http::Ctx& c, std::string_view name) {
  const std::string v(text::trim_space(c.req().query_param(name).value_or("")));
  return v == "1" || text::equal_fold(v, "true");
}

// A positive id, else no filter.
int64_t idParam(const http::Ctx& c, std::string_view name) {
  auto n = text::parse_int64(text::trim_space(c.req().query_param(name).value_or("")));
  // An id that is missing, unreadable, negative or above INT32_MAX becomes 0, so a bad value
  // widens the result instead of failing the request.
  return n && *n > 0 && *n <= INT32_MAX ? *n : 0;
}

// Lets the catalogue go on when the stock column cannot be brought up to date: the failure is
// logged and the column is read as it stands.
void ensureStockColumnQuietly(handler::Work& w) {
  try {
    stock::ensureItemWarehouseQuantityDecimal(w.ctx(), w.db());
  } catch (const std::exception& e) {
    // Once the request's own context has ended there is no point in going on, so the error is
    // passed up instead of being logged.
    if (!w.ctx().err().empty()) throw;
    core::log_warn("sales catalogue: stock quantity column not ensured, read as it is: {}", e.what());
  }
}

// Builds the nine price columns under the aliases p1 to p9, which levelsOf reads back. The text
// starts with a comma, so it has to follow another column in the SELECT.
std::string priceColumns(std::string_view alias) {
  std::string out;
  for (int i = 1; i <= 9; ++i) out += fmt::format(", {}.\"itemUnitSalePrice{}\" AS \"p{}\"", alias, i, i);
  return out;
}

// Fills indexes 1 to 9 so that the index equals the price level; index 0 stays zero. A NULL price
// becomes 0.
SalePriceLevels levelsOf(const db::Row& r) {
  SalePriceLevels levels{};
  for (int i = 1; i <= 9; ++i) levels[i] = r.opt_decimal(fmt::format("p{}", i)).value_or(Decimal{});
  return levels;
}

// Writes index 0 too, so position n in the JSON array is price level n.
Json pricesJSON(const SalePriceLevels& levels) {
  Json arr = Json::array();
  for (const auto& l : levels) arr.push_back(l.to_double());
  return arr;
}

// The fallback replaces NULL, not a stored zero: a conversion rate of 0 stays 0 even where the
// fallback is 1.
double dec(const db::Row& r, const char* c, double fallback = 0) {
  auto v = r.opt_decimal(c);
  return v ? v->to_double() : fallback;
}
bool flag(const db::Row& r, const char* c, bool fallback = false) { return r.opt_bool(c).value_or(fallback); }
// Leaves the key out altogether when there is no positive id, rather than writing null or 0.
void putID(Json& j, const char* key, std::optional<int64_t> v) {
  if (v && *v > 0) j[key] = *v;
}

// Stock in base units: over one warehouse when given, else over all.
std::string onHandSQL(int64_t warehouseID) {
  // The text holds one placeholder when a warehouse is given and none otherwise. Callers must bind
  // the warehouse id under the same condition, at the place where this text stands in their
  // statement. An item without stock rows sums to 0.
  return std::string(
             "(SELECT COALESCE(SUM(COALESCE(iw.\"itemWarehouseQuantity\", 0)), 0) FROM \"itemWarehouse\" iw "
             "WHERE iw.\"itemWarehouseItemId\" = i.\"itemId\"") +
         (warehouseID > 0 ? " AND iw.\"itemWarehouseWarehouseId\" = ?)" : ")");
}

// The sale unit: default for selling first, then the lowest id.
constexpr const char* kSaleUnitJoin =
    " LEFT JOIN \"itemUnit\" su ON su.\"itemUnitId\" = (SELECT FIRST 1 x.\"itemUnitId\" FROM \"itemUnit\" x "
    "WHERE x.\"itemUnitItemId\" = i.\"itemId\" ORDER BY CASE WHEN x.\"itemUnitIsDefaultSale\" THEN 0 ELSE 1 END, "
    "x.\"itemUnitId\")";

// What the request asked for; an id of 0 means no filter. In barcodeRowItems, "no value" and
// "empty list" differ: without a value whereOf probes the barcode rows per item, while an empty
// list means that no barcode row matches and the probe is dropped.
struct CatalogFilter {
  bool posOnly = false, complementOnly = false;
  int64_t warehouseId = 0, departmentId = 0;
  std::string search;
  // For a search that reads every item (one character): the items some
  // barcode row of which holds the search text, read once before the count
  // (deleted rows included); nothing when there are more than one IN list
  // holds, and each item's rows are then searched in turn.
  std::optional<std::vector<int64_t>> barcodeRowItems;
};

// One pass over the barcode rows instead of one probe of them per item.
std::optional<std::vector<int64_t>> itemsWithBarcodeRowContaining(const core::Context& ctx, db::Tx& tx,
                                                                  const std::string& search) {
  std::vector<int64_t> ids;
  // Asks for one id more than an IN list may hold, so that a list that is exactly full can be told
  // from one that is cut off.
  db::Rows r = tx.query(ctx,
                        fmt::format("SELECT FIRST {} DISTINCT b.\"itemBarcodeItemId\" FROM \"itemBarcode\" b "
                                    "WHERE b.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222)) "
                                    "AND b.\"itemBarcodeItemId\" IS NOT NULL",
                                    db::kMaxInList + 1),
                        {search});
  while (r.next()) ids.push_back(r.get_int64(0));
  // A cut-off list would silently lose items, so it is given up as a whole and whereOf falls back
  // to the EXISTS probe.
  if (ids.size() > db::kMaxInList) return std::nullopt;
  return ids;
}

// The items the search can find come from the item text index; the
// conditions below still decide which of them match.
bool searchesByIndex(const CatalogFilter& f) {
  // SearchSalesCatalog and fromItems must reach the same answer here, because the indexed FROM
  // clause carries a placeholder of its own that the caller binds first.
  return db::textSearchNarrows(f.search) && text::rune_count(f.search) <= kTextChars;
}

std::string fromItems(const CatalogFilter& f) {
  return searchesByIndex(f) ? db::textSearchFrom(catalog::itemSearchIndex(), "item", "i", "itemId")
                            : std::string(" FROM \"item\" i");
}

// The conditions on the item, with their parameters; the in-stock test
// comes last, as the dearest.
std::string whereOf(const CatalogFilter& f, std::vector<db::Value>& params) {
  // Parameters are appended in the order their placeholders appear in the text, so a condition and
  // its parameter have to move together. A NULL in the accept-sale flag counts as sellable and a
  // NULL in the block flag as not blocked. sellableItemKeptCount and sellableSearchKeptCount
  // repeat these three conditions and must change with them, or the kept totals stop matching the
  // list.
  std::string w =
      " WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE AND i.\"itemIsAcceptSale\" IS DISTINCT FROM FALSE "
      "AND i.\"itemIsBlockSale\" IS DISTINCT FROM TRUE";
  // Unlike the flags above, a NULL here shuts the item out, since NULL = TRUE is not true.
  if (f.posOnly) w += " AND i.\"itemIsShowInPOS\" = TRUE";
  if (f.complementOnly) w += " AND i.\"itemIsComplement\" = TRUE";
  if (f.departmentId > 0) {
    w += " AND i.\"itemDepartmentId\" = ?";
    params.emplace_back(f.departmentId);
  }
  if (text::rune_count(f.search) > kTextChars) {
    // Also keeps the longer text away from the CASTs to VARCHAR(222), which it would not fit. No
    // parameter is added on this path.
    w += " AND 1 = 0";  // no column holds a longer text
  } else if (!f.search.empty()) {
    w += " AND (i.\"itemTxt\" CONTAINING CAST(? AS VARCHAR(222)) OR i.\"itemCode\" CONTAINING CAST(? AS VARCHAR(222)) "
         "OR i.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222))";
    for (int i = 0; i < 3; ++i) params.emplace_back(f.search);
    // Three cases: no list read gives the EXISTS probe with a fourth copy of the search text; a
    // list such as {12, 40} gives IN (?, ?) with the two ids; an empty list adds nothing, since an
    // empty IN () is not valid SQL.
    if (!f.barcodeRowItems) {
      w += " OR EXISTS (SELECT 1 FROM \"itemBarcode\" b WHERE b.\"itemBarcodeItemId\" = i.\"itemId\" "
           "AND b.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222)))";
      params.emplace_back(f.search);
    } else if (!f.barcodeRowItems->empty()) {
      w += " OR i.\"itemId\" IN (" + db::placeholders(f.barcodeRowItems->size()) + ")";
      for (int64_t id : *f.barcodeRowItems) params.emplace_back(id);
    }
    w += ")";
  }
  // After the text: the stock is summed only for items the text found.
  // Items whose sale takes nothing of their own stock (made to order from
  // their components) or may go below zero are offered whatever their
  // stock there.
  if (f.warehouseId > 0 && !f.complementOnly) {
    // A blank or unknown consumption policy is decided by the item type: an assembled item with no
    // policy is offered at zero stock, while the same item under the parent-only policy needs
    // stock above 0. A complement-only search skips this test altogether.
    w += " AND (i.\"itemIsAcceptNegativeSelling\" IS TRUE "
         "OR COALESCE(TRIM(i.\"itemInventoryConsumptionPolicy\"), '') = CAST(? AS VARCHAR(222)) "
         "OR (COALESCE(TRIM(i.\"itemInventoryConsumptionPolicy\"), '') NOT IN (CAST(? AS VARCHAR(222)), "
         "CAST(? AS VARCHAR(222))) AND TRIM(i.\"itemType\") = CAST(? AS VARCHAR(222))) OR " +
         onHandSQL(f.warehouseId) + " > 0)";
    // These five follow the placeholders in order: the policy tested for equality, the two in NOT
    // IN, the item type, then the warehouse inside the stock subquery.
    params.emplace_back(std::string(stock::kPolicyComponentsOnly));
    params.emplace_back(std::string(stock::kPolicyParentOnly));
    params.emplace_back(std::string(stock::kPolicyParentAndComponents));
    params.emplace_back(std::string(stock::kAssembledItemType));
    params.emplace_back(f.warehouseId);
  }
  return w;
}

// The sellable items, kept for the catalogue without a filter.
const handler::KeptCount& sellableItemKeptCount() {
  // {0} stands for the table alias in the condition text. The object is static, so the reference
  // handed out stays valid.
  static const handler::KeptCount k{.list = "itemSellable",
                                    .table = "item",
                                    .counted =
                                        "{0}.\"itemIsDeleted\" IS DISTINCT FROM TRUE AND {0}.\"itemIsAcceptSale\" "
                                        "IS DISTINCT FROM FALSE AND {0}.\"itemIsBlockSale\" IS DISTINCT FROM TRUE"};
  return k;
}

// The sellable items a search most of them match, kept counted.
const handler::KeptSearchCount& sellableSearchKeptCount() {
  // The contains text has to find the same items as the search part of whereOf in its EXISTS form,
  // and containsParams has to equal its number of placeholders, here 4.
  static const handler::KeptSearchCount k{
      .list = "itemSellable",
      .touches = &catalog::itemSearchTouches(),
      .counted =
          "i.\"itemIsDeleted\" IS DISTINCT FROM TRUE AND i.\"itemIsAcceptSale\" IS DISTINCT FROM FALSE "
          "AND i.\"itemIsBlockSale\" IS DISTINCT FROM TRUE",
      .contains =
          "i.\"itemTxt\" CONTAINING CAST(? AS VARCHAR(222)) OR i.\"itemCode\" CONTAINING CAST(? AS VARCHAR(222)) "
          "OR i.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222)) OR EXISTS (SELECT 1 FROM \"itemBarcode\" b "
          "WHERE b.\"itemBarcodeItemId\" = i.\"itemId\" AND b.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222)))",
      .containsParams = 4};
  return k;
}

// The page's order, read down its index instead of sorting every item.
void ensureCatalogIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  handler::ensureKeptCount(ctx, db, sellableItemKeptCount());
  // The index columns match the page query's ORDER BY, itemTxt then itemId; changing one without
  // the other brings the sort back.
  db::ensureIndexOncePerDatabase(ctx, db, "IX_item_txt_id", "item",
                                 "CREATE INDEX \"IX_item_txt_id\" ON \"item\" (\"itemTxt\", \"itemId\")");
}

// Turns one row of the page query into the JSON of an item, reading columns by name, so the
// aliases in that query are part of the contract. The joins are outer joins, so an item without a
// sale unit, tax or department still gets a row here, with those ids left out and their texts
// empty.
Json searchRow(const db::Row& r) {
  Json j;
  j["id"] = r.get_int64("itemId");
  j["code"] = r.opt_string("itemCode").value_or("");
  j["txt"] = r.opt_string("itemTxt").value_or("");
  j["barcodeTxt"] = r.opt_string("itemBarcodeTxt").value_or("");
  putID(j, "itemUnitId", r.opt_int64("saleUnitId"));
  putID(j, "unitId", r.opt_int64("saleUnitUnitId"));
  std::string unit(text::trim_space(r.opt_string("iUnitTxt").value_or("")));
  // The sale unit's own name wins; when it is missing or blank, the unit name stored on the item
  // is used.
  j["unitTxt"] = unit.empty() ? r.opt_string("itemUnitUnitName").value_or("") : unit;
  j["conversionRate"] = dec(r, "itemUnitConvertionRate", 1);
  SalePriceLevels levels = levelsOf(r);
  // Has to run before salePrice and salePrices are written, so that both show the same level 1.
  applyDefaultSalePrice(levels, r.opt_decimal("itemDefaultPrice").value_or(Decimal{}));
  j["salePrice"] = levels[1].to_double();
  j["salePrices"] = pricesJSON(levels);
  j["isOnOffer"] = flag(r, "itemIsOnOffer");
  putID(j, "taxId", r.opt_int64("itemTaxId"));
  j["taxTxt"] = r.opt_string("taxTxt").value_or("");
  j["taxPercent"] = dec(r, "taxPercent");
  putID(j, "defaultWarehouseId", r.opt_int64("itemDefaultWarehouseId"));
  j["isAcceptNegativeSelling"] = flag(r, "itemIsAcceptNegativeSelling");
  j["averageCost"] = dec(r, "itemAverageCost");
  j["onHandQty"] = dec(r, "onHandQty");
  putID(j, "departmentId", r.opt_int64("itemDepartmentId"));
  j["departmentTxt"] = r.opt_string("iDepartmentTxt").value_or("");
  j["departmentColor"] = r.opt_int64("iDepartmentValue").value_or(0);
  j["needsPrescription"] = flag(r, "itemNeedsPrescription");
  j["isNarcotic"] = flag(r, "itemIsNarcotic");
  putID(j, "imageId", r.opt_int64("itemImageId"));
  j["isFavorite"] = flag(r, "itemIsFavorite");
  j["requiresScale"] = flag(r, "itemUnitRequiresScale");
  return j;
}

void replyJSON(http::Ctx& c, const Json& body) {
  // Text that is not valid UTF-8 is written with replacement characters; with the default handler
  // dump would throw, and one bad item name would fail the whole reply.
  c.json_text(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

// Fills level 1 alone, and just when it has no price: level 1 of 0 with a default of 12.5 becomes
// 12.5, while a level 1 of 10 stays 10. Levels 2 to 9 are left as they are, and index 0 is
// cleared.
void applyDefaultSalePrice(SalePriceLevels& levels, Decimal defaultPrice) {
  levels[0] = Decimal{};
  if (levels[1] <= Decimal{} && defaultPrice > Decimal{}) levels[1] = defaultPrice;
}

// Reads the item's prices first, then lets those of the given unit replace them. A deleted or
// unknown item throws; a unit that is not found is no error and leaves the item's prices in place.
// The offer flag comes from the item in both cases.
CatalogSalePrices loadCatalogSalePricesForItem(const core::Context& ctx, db::Tx& tx, int64_t itemID,
                                               std::optional<int64_t> itemUnitID) {
  auto item = tx.query_row(ctx,
                           "SELECT i.\"itemDefaultPrice\", i.\"itemIsOnOffer\"" + priceColumns("i") +
                               " FROM \"item\" i WHERE i.\"itemId\" = ? AND i.\"itemIsDeleted\" IS DISTINCT FROM TRUE",
                           {itemID});
  if (!item) throw core::Error(std::string(handler::ErrNoRows));
  CatalogSalePrices out;
  out.levels = levelsOf(*item);
  applyDefaultSalePrice(out.levels, item->opt_decimal("itemDefaultPrice").value_or(Decimal{}));
  out.isOnOffer = item->opt_bool("itemIsOnOffer").value_or(false);
  out.level1 = out.levels[1];
  if (!itemUnitID || *itemUnitID <= 0) return out;
  // Matching on the item id as well keeps a unit of another item from lending its prices.
  auto unit = tx.query_row(ctx,
                           "SELECT u.\"itemUnitId\"" + priceColumns("u") +
                               " FROM \"itemUnit\" u WHERE u.\"itemUnitId\" = ? AND u.\"itemUnitItemId\" = ?",
                           {*itemUnitID, itemID});
  if (!unit) return out;
  const Decimal itemLevel1 = out.level1;
  out.levels = levelsOf(*unit);
  // Here the item's level 1 takes the part of the default price. With item levels 10 and 9 and a
  // unit holding zeros, the result is 10 for level 1 but 0 for level 2.
  applyDefaultSalePrice(out.levels, itemLevel1);
  out.level1 = out.levels[1];
  return out;
}

// Prepares schema and indexes first, then reads the total and the page in one read-only snapshot,
// so that both describe the same state of the data. Upkeep of the kept counts is handed to the
// background once the transaction is over.
void SearchSalesCatalog(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(catalog::ensureItemSchema);
  w.ensure(catalog::ensureItemSearchIndex);
  w.ensure(catalog::ensureItemSearchCounts);
  ensureStockColumnQuietly(w);
  w.ensure(ensureCatalogIndexes);
  http::ListQuery q = http::parseListQuery(c);
  CatalogFilter f;
  f.posOnly = flagParam(c, "posOnly");
  f.complementOnly = flagParam(c, "complementOnly");
  f.warehouseId = idParam(c, "warehouseId");
  f.departmentId = idParam(c, "departmentId");
  f.search = q.Search;

  Json items = Json::array();
  const bool unfiltered =
      f.search.empty() && !f.posOnly && !f.complementOnly && f.warehouseId == 0 && f.departmentId == 0;
  bool countDue = false, searchCountDue = false;
  std::optional<std::string> searchToKeep;
  // A search alone, most items matching it, keeps its count.
  const bool searchOnly = !f.posOnly && !f.complementOnly && f.warehouseId == 0 && f.departmentId == 0 &&
                          searchesByIndex(f) && db::textSearchKeyIsExact(f.search);
  // In one snapshot: the kept count's rows summed while a fold commits
  // would read some twice in a read-committed statement.
  const int64_t total = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    std::vector<db::Value> params;
    // The index key goes in first because the FROM clause stands before WHERE in the statement. A
    // search the index cannot narrow reads its barcode matches instead, and that has to happen
    // before whereOf, which picks its form by them.
    if (searchesByIndex(f)) {
      params.push_back(db::textSearchKey(f.search));  // the FROM clause's
    } else if (!f.search.empty() && text::rune_count(f.search) <= kTextChars) {
      f.barcodeRowItems = itemsWithBarcodeRowContaining(w.ctx(), tx, f.search);
    }
    const std::string where = whereOf(f, params);
    const std::string from = fromItems(f);
    std::optional<int64_t> kept;
    // A kept total can be absent; the code then goes on to a cheaper count for a lone search, and
    // last to COUNT(*).
    if (unfiltered) kept = handler::keptCountTx(w.ctx(), db::Querier(tx), sellableItemKeptCount(), {}, &countDue);
    if (searchOnly)
      kept = handler::keptSearchCountTx(w.ctx(), tx, sellableSearchKeptCount(), f.search, &searchCountDue);
    std::optional<int64_t> counted;
    if (searchOnly && !kept)
      counted = handler::countedSearchTx(w.ctx(), tx, sellableSearchKeptCount(), f.search, &searchCountDue);
    if (counted) searchToKeep = f.search;
    const int64_t n = kept      ? *kept
                      : counted ? *counted
                                : tx.query_row(w.ctx(), "SELECT COUNT(*)" + from + where, params)->get_int64(0);
    // This total came from the full COUNT(*), so it is recorded if worth keeping, and the search
    // is remembered for the background step after the transaction.
    if (searchOnly && !kept && !counted && handler::searchCountWorthKeeping(f.search, n)) {
      searchToKeep = f.search;
      handler::keepCountedSearchTx(w.ctx(), tx, sellableSearchKeptCount(), f.search, n);
    }
    http::applyListAll(q, n);
    // A search that most items match reads its page down the order's
    // index, each item tested in turn, instead of sorting every match.
    const bool walk =
        searchesByIndex(f) && handler::pageWalkStaysShort(http::listSkip(q) + q.PageSize, n,
                                                          handler::keptCountTx(w.ctx(), db::Querier(tx),
                                                                               sellableItemKeptCount(), {}, &countDue));
    std::vector<db::Value> page;
    // The SELECT list comes first in the statement, so its warehouse id leads the parameters. The
    // in-stock condition has its own copy of the id further on, inside params.
    if (f.warehouseId > 0) page.emplace_back(f.warehouseId);  // the stock column
    // When walking the order's index the plain item table replaces the indexed FROM, so the key at
    // the front of params is dropped; left in, it would shift all later parameters by one. The
    // WHERE conditions are the same either way, so the same items match.
    page.insert(page.end(), params.begin() + (walk ? 1 : 0), params.end());
    const int64_t offset = http::listSkip(q);
    // ROWS counts from 1 and includes both ends: a skip of 40 with a page size of 20 reads rows 41
    // to 60.
    page.emplace_back(offset + 1);
    page.emplace_back(offset + q.PageSize);
    // The deleted tests on unit, tax and department sit in the ON clauses: a deleted tax blanks
    // the tax columns but keeps the item. In WHERE they would drop items that the total, counted
    // without these joins, still includes. Ordering by id after the name gives items of equal name
    // a fixed order, so they do not move between pages.
    db::Rows rows = tx.query(
        w.ctx(),
        "SELECT i.\"itemId\", i.\"itemCode\", i.\"itemTxt\", i.\"itemBarcodeTxt\", su.\"itemUnitId\" AS \"saleUnitId\", "
        "su.\"itemUnitUnitId\" AS \"saleUnitUnitId\", u.\"iUnitTxt\", i.\"itemUnitUnitName\", su.\"itemUnitRequiresScale\", "
        "i.\"itemUnitConvertionRate\", i.\"itemDefaultPrice\", i.\"itemIsOnOffer\", i.\"itemTaxId\", t.\"taxTxt\", "
        "t.\"taxPercent\", i.\"itemDefaultWarehouseId\", i.\"itemIsAcceptNegativeSelling\", i.\"itemAverageCost\", " +
            onHandSQL(f.warehouseId) +
            " AS \"onHandQty\", i.\"itemDepartmentId\", d.\"iDepartmentTxt\", d.\"iDepartmentValue\", "
            "i.\"itemNeedsPrescription\", i.\"itemIsNarcotic\", i.\"itemImageId\", i.\"itemIsFavorite\"" +
            priceColumns("i") + (walk ? std::string(" FROM \"item\" i") : from) + kSaleUnitJoin +
            " LEFT JOIN \"iUnit\" u ON u.\"iUnitId\" = su.\"itemUnitUnitId\" AND u.\"iUnitIsDeleted\" IS DISTINCT FROM TRUE"
            " LEFT JOIN \"tax\" t ON t.\"taxId\" = i.\"itemTaxId\" AND t.\"taxIsDeleted\" IS DISTINCT FROM TRUE"
            " LEFT JOIN \"iDepartment\" d ON d.\"iDepartmentId\" = i.\"itemDepartmentId\" "
            "AND d.\"iDepartmentIsDeleted\" IS DISTINCT FROM TRUE" +
            where + " ORDER BY i.\"itemTxt\", i.\"itemId\" ROWS ? TO ?",
        page);
    while (rows.next()) items.push_back(searchRow(rows));
    return n;
  });
  // Flags set inside the transaction are acted on here, after it has ended, so the reply does not
  // wait for the counts to be settled.
  if (countDue) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), sellableItemKeptCount());
  if (searchCountDue || searchToKeep)
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), sellableSearchKeptCount(), searchToKeep);
  replyJSON(c, Json{{"status", "ok"},
                    {"items", std::move(items)},
                    {"totalCount", total},
                    {"page", q.Page},
                    {"pageSize", q.PageSize}});
}

// Looks up one item by a scanned barcode and answers in nearly the same shape as a search row. The
// barcode lookup names the item and perhaps a unit; a second query adds the sale flags, cost and
// stock; the prices then follow the scanned unit. A blank barcode is refused before any database
// work.
void ResolveSalesCatalogBarcode(http::Ctx& c) {
  const std::string barcode(text::trim_space(c.req().query_param("barcode").value_or("")));
  if (barcode.empty()) throw core::Error::coded(codes::kBarcodeRequired);
  const bool posOnly = flagParam(c, "posOnly");
  const int64_t warehouseID = idParam(c, "warehouseId");
  handler::Work w(c);
  w.ensure(catalog::ensureItemSchema);
  ensureStockColumnQuietly(w);
  Json out = w.read([&](db::Tx& tx) {
    const auto found = catalog::resolveItemByBarcode(w.ctx(), tx, barcode);
    const int64_t itemID = found["id"].get<int64_t>();
    // The stock subquery stands before WHERE, so the warehouse id is bound ahead of the item id;
    // without a warehouse the item id is the sole parameter.
    auto item = tx.query_row(w.ctx(),
                             "SELECT i.\"itemIsAcceptSale\", i.\"itemIsBlockSale\", i.\"itemIsAcceptNegativeSelling\", "
                             "i.\"itemAverageCost\", i.\"itemUnitUnitName\", i.\"itemUnitConvertionRate\", "
                             "i.\"itemNeedsPrescription\", i.\"itemIsNarcotic\", i.\"itemIsShowInPOS\", "
                             "su.\"itemUnitRequiresScale\" AS \"saleUnitScale\", " +
                                 onHandSQL(warehouseID) + " AS \"onHandQty\" FROM \"item\" i" + kSaleUnitJoin +
                                 " WHERE i.\"itemId\" = ? AND i.\"itemIsDeleted\" IS DISTINCT FROM TRUE",
                             warehouseID > 0 ? db::Params{warehouseID, itemID} : db::Params{itemID});
    if (!item) throw core::Error::coded(codes::kBarcodeNotFound);
    // NULL flags are read as in the search: accept-sale counts as yes, block-sale and show-in-POS
    // as no. Stock is not tested here, so an item with none is still returned.
    if (!flag(*item, "itemIsAcceptSale", true) || flag(*item, "itemIsBlockSale") ||
        (posOnly && !flag(*item, "itemIsShowInPOS"))) {
      throw core::Error::coded(codes::kItemNotSellable);
    }
    std::optional<int64_t> unitRow;
    // found is const, and a const JSON object must hold the key read with brackets, so the lookup
    // has to supply these keys even when there is no value; null is fine, as the type test skips
    // it.
    if (found["itemUnitId"].is_number_integer()) unitRow = found["itemUnitId"].get<int64_t>();
    bool scale = flag(*item, "saleUnitScale");
    if (unitRow) {
      auto u = tx.query_row(w.ctx(),
                            "SELECT \"itemUnitRequiresScale\" FROM \"itemUnit\" WHERE \"itemUnitId\" = ? "
                            "AND \"itemUnitItemId\" = ?",
                            {*unitRow, itemID});
      // The scanned unit overrides the default sale unit completely: if its flag is NULL or its
      // row is not found, no scale is asked for, even when the default unit needs one.
      scale = u && u->opt_bool(0).value_or(false);
    }
    const CatalogSalePrices prices = loadCatalogSalePricesForItem(w.ctx(), tx, itemID, unitRow);
    const std::string scannedUnit = found.value("unitTxt", "");
    const double scannedRate = found.value("conversionRate", 0.0);

    Json j;
    j["id"] = itemID;
    j["code"] = found["code"];
    j["txt"] = found["txt"];
    j["barcodeTxt"] = barcode;
    if (unitRow) j["itemUnitId"] = *unitRow;
    if (found["unitId"].is_number_integer()) j["unitId"] = found["unitId"];
    j["unitTxt"] = scannedUnit.empty() ? item->opt_string("itemUnitUnitName").value_or("") : scannedUnit;
    // A scanned rate of 0 or below, or none, gives way to the item's own rate, and a NULL there
    // gives 1.
    j["conversionRate"] = scannedRate > 0 ? scannedRate : dec(*item, "itemUnitConvertionRate", 1);
    j["salePrice"] = prices.level1.to_double();
    j["salePrices"] = pricesJSON(prices.levels);
    j["isOnOffer"] = prices.isOnOffer;
    if (found["taxId"].is_number_integer()) j["taxId"] = found["taxId"];
    j["taxTxt"] = found["taxTxt"];
    j["taxPercent"] = found["taxPercent"];
    if (found["defaultWarehouseId"].is_number_integer()) j["defaultWarehouseId"] = found["defaultWarehouseId"];
    j["isAcceptNegativeSelling"] = flag(*item, "itemIsAcceptNegativeSelling");
    j["averageCost"] = dec(*item, "itemAverageCost");
    j["onHandQty"] = dec(*item, "onHandQty");
    // Fixed values: the queries of this route do not read the department or the favourite flag, so
    // these keys say nothing about the item.
    j["departmentTxt"] = "";
    j["departmentColor"] = 0;
    j["needsPrescription"] = flag(*item, "itemNeedsPrescription");
    j["isNarcotic"] = flag(*item, "itemIsNarcotic");
    j["isFavorite"] = false;
    j["requiresScale"] = scale;
    return j;
  });
  replyJSON(c, Json{{"status", "ok"}, {"item", std::move(out)}});
}

}  // namespace qorvan::sales
