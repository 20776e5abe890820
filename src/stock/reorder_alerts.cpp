/*
 * Finds the item and warehouse pairs whose stock is at or below the item's demand value, computed
 * anew on each call. The count and the page share one FROM and WHERE text, so a total and its rows
 * follow the same conditions. A listing builds the search condition, counts, settles the page from
 * that count and then reads the rows. The index made by ensureReorderAlertIndex changes only the
 * speed of these reads, not their result.
 */
#include "stock/reorder_alerts.hpp"
#include "http/lists/list_skip.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "db/schema.hpp"

namespace qorvan::stock {
namespace {

// The live items with a demand value, few beside the stock rows: their
// index drives (the join's "+ 0" keeps the planner from walking every
// stock row instead), then each one's stock rows by their item index.
// The condition below repeats the index's expression.
constexpr std::string_view kDemandItemIndex =
    "CREATE INDEX \"IX_item_reorderDemand\" ON \"item\" COMPUTED BY (CASE WHEN \"itemIsDeleted\" IS DISTINCT "
    "FROM TRUE AND COALESCE(\"itemDemandValue\", 0) > 0 THEN \"itemId\" END)";

// With a demand value of 5, a quantity of 5 is an alert and 6 is not. A NULL quantity counts as 0,
// while a demand value of 0 or NULL gives no alert even at no stock. The inner joins leave out an
// item that has no stock row in a warehouse. The CASE yields NULL for other items, and NULL > 0 is
// not true, so they drop out. The text ends inside the WHERE, so whatever is appended must begin
// with AND.
constexpr std::string_view kFrom =
    " FROM \"item\" i "
    "JOIN \"itemWarehouse\" iw ON iw.\"itemWarehouseItemId\" = i.\"itemId\" + 0 "
    "JOIN \"warehouse\" w ON w.\"warehouseId\" = iw.\"itemWarehouseWarehouseId\" "
    "WHERE (CASE WHEN i.\"itemIsDeleted\" IS DISTINCT FROM TRUE AND COALESCE(i.\"itemDemandValue\", 0) > 0 "
    "THEN i.\"itemId\" END) > 0 "
    "AND w.\"warehouseIsDeleted\" IS DISTINCT FROM TRUE "
    "AND COALESCE(w.\"warehouseisActiveReorderPoint\", FALSE) "
    "AND i.\"itemIsDeleted\" IS DISTINCT FROM TRUE "
    "AND COALESCE(i.\"itemDemandValue\", 0) > 0 "
    "AND COALESCE(iw.\"itemWarehouseQuantity\", 0) <= COALESCE(i.\"itemDemandValue\", 0)";

// One accepted sort word: given is matched against the request, echo is sent back in the reply,
// and orderBy is the SQL expression. The views point at string literals, which live as long as the
// program.
struct SortKey {
  std::string_view given;
  std::string_view echo;
  std::string_view orderBy;
};
// Write given in lower case, as sortOf lowers the request before it compares: "onHandQty" becomes
// "onhandqty", is answered as "onHand" and sorts by the quantity. An entry with a capital letter
// would not be found.
constexpr SortKey kSorts[] = {
    {"code", "code", "COALESCE(i.\"itemCode\", '')"},
    {"itemcode", "code", "COALESCE(i.\"itemCode\", '')"},
    {"demand", "demand", "COALESCE(i.\"itemDemandValue\", 0)"},
    {"demandvalue", "demand", "COALESCE(i.\"itemDemandValue\", 0)"},
    {"onhand", "onHand", "COALESCE(iw.\"itemWarehouseQuantity\", 0)"},
    {"onhandqty", "onHand", "COALESCE(iw.\"itemWarehouseQuantity\", 0)"},
    {"warehouse", "warehouse", "COALESCE(w.\"warehouseTxt\", '')"},
};
constexpr SortKey kByName = {"", "itemTxt", "COALESCE(i.\"itemTxt\", '')"};

// An unknown or empty word falls back to the item's name instead of failing. Only the constants'
// text reaches ORDER BY, not the request's.
const SortKey& sortOf(std::string_view sortBy) {
  const std::string key = core::text::ascii_lower(sortBy);
  for (const auto& s : kSorts) {
    if (s.given == key) return s;
  }
  return kByName;
}

// params must follow the order of the question marks in where. COUNT gives one row even when
// nothing matches, so the result is read without a test.
int64_t countWhere(const core::Context& ctx, db::Tx& tx, const std::string& where,
                   const std::vector<db::Value>& params) {
  return tx.query_row(ctx, "SELECT COUNT(*)" + std::string(kFrom) + where, params)->get_int64(0);
}

}  // namespace

void ensureReorderAlertIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  db::ensureIndexOncePerDatabase(ctx, db, "IX_item_reorderDemand", "item", kDemandItemIndex);
}

ReorderAlertPage listReorderAlerts(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query) {
  ReorderAlertPage page;
  // The page keeps its own copy of the query, and q refers to that copy; the changes below
  // therefore show up in the reply and leave the caller's query as it was.
  page.Query = query;
  http::ListQuery& q = page.Query;
  std::string where;
  std::vector<db::Value> params;
  // The size is in bytes: 222 still searches, 223 matches nothing. It also keeps longer text away
  // from the CAST to VARCHAR(222) below.
  if (q.Search.size() > 222) {
    where = " AND 1 = 0";  // no name, code or barcode column holds that much
  } else if (!q.Search.empty()) {
    where = " AND (";
    // The text is bound once per column, so a search adds four parameters. The first pass finds
    // params empty and writes no OR.
    const char* searched[] = {"i.\"itemTxt\"", "i.\"itemCode\"", "i.\"itemBarcodeTxt\"", "w.\"warehouseTxt\""};
    for (const char* column : searched) {
      where +=
          fmt::format("{}COALESCE({}, '') CONTAINING CAST(? AS VARCHAR(222))", params.empty() ? "" : " OR ", column);
      params.emplace_back(q.Search);
    }
    where += ")";
  }
  page.TotalCount = countWhere(ctx, tx, where, params);
  // Needs the count, and must come before the page size and the skip are read, since a request for
  // all rows becomes one page as long as the count.
  http::applyListAll(q, page.TotalCount);
  const SortKey& sort = sortOf(q.SortBy);
  q.SortBy = std::string(sort.echo);
  // Item and warehouse ids break ties, so rows with equal sort values keep one order from page to
  // page. Only an exact "desc" sorts downwards.
  const std::string sql = fmt::format(
      "SELECT FIRST ? SKIP ? i.\"itemId\", i.\"itemCode\", i.\"itemTxt\", w.\"warehouseId\", w.\"warehouseTxt\", "
      "CAST(COALESCE(iw.\"itemWarehouseQuantity\", 0) AS DOUBLE PRECISION) AS \"onHandQty\", "
      "CAST(COALESCE(i.\"itemDemandValue\", 0) AS DOUBLE PRECISION) AS \"demandValue\", "
      "i.\"itemUnitUnitName\", i.\"itemBarcodeTxt\"{}{} ORDER BY {} {}, i.\"itemId\" ASC, w.\"warehouseId\" ASC",
      kFrom, where, sort.orderBy, q.SortDir == "desc" ? "DESC" : "ASC");
  // FIRST and SKIP stand before the WHERE in the text, so their values come first: six arguments
  // with a search, two without.
  std::vector<db::Value> args{q.PageSize, http::listSkip(q)};
  args.insert(args.end(), params.begin(), params.end());
  db::Rows rows = tx.query(ctx, sql, args);
  while (rows.next()) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["itemId"] = rows.get_int64("itemId");
    row["itemCode"] = rows.opt_string("itemCode").value_or("");
    row["itemTxt"] = rows.opt_string("itemTxt").value_or("");
    row["warehouseId"] = rows.get_int64("warehouseId");
    row["warehouseTxt"] = rows.opt_string("warehouseTxt").value_or("");
    row["onHandQty"] = rows.opt_double("onHandQty").value_or(0);
    row["demandValue"] = rows.opt_double("demandValue").value_or(0);
    row["unitName"] = rows.opt_string("itemUnitUnitName").value_or("");
    row["barcodeTxt"] = rows.opt_string("itemBarcodeTxt").value_or("");
    page.Items.push_back(std::move(row));
  }
  return page;
}

// The same conditions without a search, so it equals the TotalCount of an unsearched list.
int64_t countReorderAlerts(const core::Context& ctx, db::Tx& tx) { return countWhere(ctx, tx, "", {}); }

}  // namespace qorvan::stock
