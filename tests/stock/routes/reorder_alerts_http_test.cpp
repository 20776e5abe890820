// The reorder alerts through the real router: which (item, warehouse)
// pairs alert, the sort keys, the search, paging and the count.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "catalog/item_schema.hpp"
#include "core/decimal.hpp"
#include "db/schema.hpp"
#include "stock/routes/stock_routes_fixture.hpp"
#include "support/record_reads.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// Plants warehouses, items and on-hand quantities by SQL, then asks the list and count routes over
// HTTP and compares the JSON they answer. A pair is expected to alert when the quantity is at or
// below a demand above zero, the warehouse is flagged and neither side is deleted. Tests that
// plant rows call plantTables first, so that the columns the inserts name exist; the
// fresh-database test leaves that to the first request. Most checks reduce a page to
// "item@warehouse" strings in the order answered, so one comparison covers both the choice of rows
// and their sorting.
class ReorderAlertsHttp : public stock::testing::StockRoutes {
 protected:
  void plantTables() { catalog::ensureItemSchema(ctx, mainDb.db()); }
  // An empty flag is stored as NULL, a third state beside TRUE and FALSE that must also keep the
  // warehouse out.
  int64_t warehouse(const std::string& name, std::optional<bool> flag, bool deleted = false, bool active = true) {
    return insert(
        "INSERT INTO \"warehouse\" (\"warehouseTxt\", \"warehouseisActiveReorderPoint\", "
        "\"warehouseIsDeleted\", \"warehouseIsActive\") VALUES (?, ?, ?, ?) RETURNING \"warehouseId\"",
        {name, flag, deleted, active});
  }
  // The code is the name with "C-" before it, so codes sort as names do. An empty demand is stored
  // as NULL, which is not the same row as a demand of 0.
  int64_t item(const std::string& name, std::optional<double> demand, bool deleted = false, bool active = true,
               const std::string& barcode = "") {
    std::optional<core::Decimal> d;
    if (demand) d = core::Decimal::from_double(*demand);
    return insert(
        "INSERT INTO \"item\" (\"itemTxt\", \"itemCode\", \"itemDemandValue\", \"itemIsDeleted\", "
        "\"itemIsActive\", \"itemBarcodeTxt\", \"itemUnitUnitName\") VALUES (?, ?, ?, ?, ?, ?, 'box') "
        "RETURNING \"itemId\"",
        {name, "C-" + name, d, deleted, active, barcode});
  }
  // Adds a row without looking for one already there, so call it once for a pair; the quantity may
  // be negative.
  void onHand(int64_t item, int64_t warehouse, double qty) {
    exec(
        "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
        "\"itemWarehouseQuantity\") VALUES (?, ?, ?)",
        {item, warehouse, core::Decimal::from_double(qty)});
  }
  // "item@warehouse" of each row of the page.
  std::vector<std::string> pairs(const std::string& query) {
    std::vector<std::string> out;
    // The query string goes in as it stands, so callers include the question mark and encode
    // spaces themselves.
    const json page = ok("GET", "/api/v1/inventory/reorder-alerts" + query);
    for (const auto& r : page["items"]) {
      out.push_back(r["itemTxt"].get<std::string>() + "@" + r["warehouseTxt"].get<std::string>());
    }
    return out;
  }
  int64_t counted(const std::string& query = "") {
    return ok("GET", "/api/v1/inventory/reorder-alerts/count" + query)["totalCount"];
  }

  // A flagged store and the usual alerts in it.
  void plantAlerts() {
    plantTables();
    const int64_t on = warehouse("Store", true);
    const int64_t on2 = warehouse("Annex", true);
    // Ten is the one item with a barcode, which lets a search show that barcodes are matched. It
    // is also made before Neg, and the order of ties relies on that.
    const int64_t ten = item("Ten", 10, false, true, "BC-TEN");
    onHand(ten, on, 10);
    // A millionth above the demand of 10, so this pair does not alert. The three that do are
    // Ten@Store (10 of 10), Neg@Store (-1 of 10) and Two@Annex (2.5 of 3).
    onHand(ten, on2, 10.000001);
    const int64_t neg = item("Neg", 10);
    onHand(neg, on, -1);
    onHand(item("Two", 3), on2, 2.5);
  }
};

TEST_F(ReorderAlertsHttp, OnAFreshDatabaseThereAreNone) {
  // No plantTables here: the count is the first request, and it has to bring about the columns
  // checked next and still answer 0.
  EXPECT_EQ(counted(), 0);
  EXPECT_TRUE(db::columnExists(ctx, mainDb.db(), "item", "itemDemandValue"));
  EXPECT_TRUE(db::columnExists(ctx, mainDb.db(), "warehouse", "warehouseisActiveReorderPoint"));
  const json page = ok("GET", "/api/v1/inventory/reorder-alerts?all=1");
  EXPECT_EQ(page["items"], json::array());
  EXPECT_EQ(page["page"], 1);
  // With all, the page size answered follows the number of rows, but it is 1 here although there
  // are none.
  EXPECT_EQ(page["pageSize"], 1);
  EXPECT_EQ(page["totalCount"], 0);
  EXPECT_EQ(page["all"], true);
}

// Each on-hand row differs from an alerting one in a single respect where it can, so a wrong pair
// in the result points at the rule that broke. Of the 13 rows planted, six alert.
TEST_F(ReorderAlertsHttp, APairAlertsAtOrBelowTheDemandInAFlaggedLiveWarehouse) {
  plantTables();
  const int64_t on = warehouse("On", true);
  const int64_t on2 = warehouse("On2", true);
  const int64_t unflagged = warehouse("Null flag", std::nullopt);
  const int64_t off = warehouse("Off", false);
  const int64_t gone = warehouse("Gone store", true, true);
  const int64_t sleeping = warehouse("Sleeping store", true, false, false);

  const int64_t ten = item("Ten", 10);
  onHand(ten, on, 10);          // at the demand: alerts
  onHand(ten, on2, 10.000001);  // above it: no
  onHand(ten, unflagged, 0);    // warehouse not taking part
  onHand(ten, off, 0);
  onHand(ten, gone, 0);  // deleted warehouse
  const int64_t neg = item("Neg", 10);
  onHand(neg, on, -1);              // below zero alerts
  onHand(neg, sleeping, 5);         // an inactive warehouse still alerts
  onHand(item("Zero", 0), on, -5);  // no demand never alerts
  onHand(item("No demand", std::nullopt), on, -5);
  onHand(item("Deleted", 10, true), on, 0);
  onHand(item("Inactive", 10, false, false), on, 1);  // still alerts
  // One item short in two warehouses gives two alerts, since the pair is what counts and not the
  // item.
  const int64_t twice = item("Twice", 3);
  onHand(twice, on, 1);
  onHand(twice, on2, 2);
  item("No row", 10);  // no quantity row in any warehouse: nothing

  // In the default order, by item text; the rows of one item stand together, On before Sleeping
  // store and On before On2.
  const std::vector<std::string> want = {"Inactive@On", "Neg@On",   "Neg@Sleeping store",
                                         "Ten@On",      "Twice@On", "Twice@On2"};
  EXPECT_EQ(pairs(""), want);
  EXPECT_EQ(counted(), 6);

  // The search in lower case finds both Neg pairs, and totalCount stays 2 though the page holds
  // one row.
  const json page = ok("GET", "/api/v1/inventory/reorder-alerts?search=neg&pageSize=1");
  EXPECT_EQ(page["totalCount"], 2);
  ASSERT_EQ(page["items"].size(), 1u);
  const json row = page["items"][0];
  // Compares the whole object, so a key added to, dropped from or renamed in the answer fails
  // here.
  EXPECT_EQ(row, (json{{"itemId", neg},
                       {"itemCode", "C-Neg"},
                       {"itemTxt", "Neg"},
                       {"warehouseId", on},
                       {"warehouseTxt", "On"},
                       {"onHandQty", -1.0},
                       {"demandValue", 10.0},
                       {"unitName", "box"},
                       {"barcodeTxt", ""}}));
}

TEST_F(ReorderAlertsHttp, SortKeysSearchAndPaging) {
  plantAlerts();
  // sortBy is the key the answer reports, not the one sent: "OnHandQty" and "onhand" both come
  // back as "onHand", and the unknown "price" falls back to "itemTxt".
  struct Case {
    std::string query, sortBy;
    std::vector<std::string> rows;
  } cases[] = {
      {"", "itemTxt", {"Neg@Store", "Ten@Store", "Two@Annex"}},
      {"?sortBy=price", "itemTxt", {"Neg@Store", "Ten@Store", "Two@Annex"}},
      {"?sortBy=OnHandQty", "onHand", {"Neg@Store", "Two@Annex", "Ten@Store"}},
      {"?sortBy=onhand&sortDir=desc", "onHand", {"Ten@Store", "Two@Annex", "Neg@Store"}},
      // Ties go by item id: Ten was made before Neg.
      {"?sortBy=demandValue", "demand", {"Two@Annex", "Ten@Store", "Neg@Store"}},
      {"?sortBy=itemCode&sortDir=desc", "code", {"Two@Annex", "Ten@Store", "Neg@Store"}},
      {"?sortBy=warehouse", "warehouse", {"Two@Annex", "Ten@Store", "Neg@Store"}},
      {"?search=bc-ten", "itemTxt", {"Ten@Store"}},
      {"?q=ANNEX", "itemTxt", {"Two@Annex"}},
      {"?pageSize=2&page=2", "itemTxt", {"Two@Annex"}},
      {"?page=9", "itemTxt", {}},
  };
  // By on-hand quantity the order is -1, 2.5, 10. By demand it is 3, then two tens. By warehouse
  // Annex comes before Store, where Ten and Neg tie again.
  for (const auto& c : cases) {
    EXPECT_EQ(pairs(c.query), c.rows) << c.query;
    const json page = ok("GET", "/api/v1/inventory/reorder-alerts" + c.query);
    EXPECT_EQ(page["sortBy"], c.sortBy) << c.query;
  }
  // The spaces around the word are trimmed before the search is applied and reported. The page
  // number comes back as asked even past the end, and the page size is the default of 50.
  const json page = ok("GET", "/api/v1/inventory/reorder-alerts?search=%20annex%20&page=9&sortDir=DESC");
  EXPECT_EQ(page["totalCount"], 1);  // past the end: nothing, with the full count
  EXPECT_EQ(page["search"], "annex");
  EXPECT_EQ(page["all"], false);
  EXPECT_EQ(page["page"], 9);
  EXPECT_EQ(page["pageSize"], 50);
  EXPECT_EQ(counted("?search=annex"), 3);  // the count takes no search
  // A search text of 300 characters is answered with an empty page, not an error.
  EXPECT_EQ(pairs("?search=" + std::string(300, 'x')), std::vector<std::string>{});
}

TEST_F(ReorderAlertsHttp, AllAnswersEveryAlertUpToTheLimit) {
  plantTables();
  const int64_t on = warehouse("Store", true);
  // 10001 items below their demand.
  exec(
      "EXECUTE BLOCK (w INTEGER = ?) AS DECLARE n INTEGER = 0; DECLARE i INTEGER; BEGIN "
      "WHILE (n < 10001) DO BEGIN "
      "INSERT INTO \"item\" (\"itemTxt\", \"itemDemandValue\") VALUES ('bulk ' || :n, 5) RETURNING \"itemId\" INTO :i; "
      "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
      "\"itemWarehouseQuantity\") VALUES (:i, :w, 1); n = n + 1; END END",
      {on});
  // One more than the list gives with all; the count has no such limit.
  EXPECT_EQ(counted(), 10001);
  // Past the limit the request is refused as a whole, so a caller never takes a cut list for the
  // full one.
  EXPECT_EQ(refusalOf("GET", "/api/v1/inventory/reorder-alerts?all=true"), "400 allTooLarge");
  // Deleting one item leaves exactly 10000 alerts, which shows that the limit itself is still
  // allowed.
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemId\" = (SELECT MIN(\"itemId\") FROM \"item\")");
  const json page = ok("GET", "/api/v1/inventory/reorder-alerts?all=yes");
  EXPECT_EQ(page["items"].size(), 10000u);
  EXPECT_EQ(page["pageSize"], 10000);
}

// Among many stocked items without a demand the alerts, their count and
// each sort read the few items with one and their stock rows, not every
// stock row (main walked them all); an item given a demand, or losing it,
// counts at once.
TEST_F(ReorderAlertsHttp, ReadsOnlyTheItemsWithADemand) {
  plantAlerts();
  // The helper hands back the number its statement returns, here the lowest warehouse id. That is
  // Store, planted first and flagged, so only the missing demand keeps the bulk rows below from
  // alerting.
  const int64_t store = insert("SELECT MIN(\"warehouseId\") FROM \"warehouse\"");
  exec(
      "EXECUTE BLOCK (w INTEGER = ?) AS DECLARE n INTEGER = 0; DECLARE i INTEGER; BEGIN "
      "WHILE (n < 2000) DO BEGIN "
      "INSERT INTO \"item\" (\"itemTxt\", \"itemDemandValue\") VALUES ('plain ' || :n, IIF(MOD(:n, 2) = 0, 0, NULL)) "
      "RETURNING \"itemId\" INTO :i; INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", "
      "\"itemWarehouseWarehouseId\", \"itemWarehouseQuantity\") VALUES (:i, :w, -1); n = n + 1; END END",
      {store});
  const std::vector<std::string> want = {"Neg@Store", "Ten@Store", "Two@Annex"};
  // The letter "e" occurs in Neg, Ten and Annex, so the search keeps all three alerts and can
  // share the expected list.
  for (const char* sort : {"", "?sortBy=code&sortDir=desc", "?sortBy=onHand", "?sortBy=warehouse", "?search=e"}) {
    // The counters keep growing, so the reads of one round are the difference from these starting
    // values.
    const int64_t items = testsupport::recordReads(mainDb.db(), "item");
    const int64_t rows = testsupport::recordReads(mainDb.db(), "itemWarehouse");
    std::vector<std::string> got = pairs(sort);
    // The rounds answer in different orders; sorting leaves just the set of pairs to compare.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << sort;
    EXPECT_EQ(counted(), 3);
    // The bound covers the list and the count together: under 50 reads where walking the table
    // would take over 2000.
    EXPECT_LT(testsupport::recordReads(mainDb.db(), "item") - items, 50) << sort;
    EXPECT_LT(testsupport::recordReads(mainDb.db(), "itemWarehouse") - rows, 50) << sort;
  }
  // Odd numbers were planted with a NULL demand, so this item gains one, and its -1 on hand is
  // below it. Two loses its demand next, so the count stays at 3.
  exec("UPDATE \"item\" SET \"itemDemandValue\" = 1 WHERE \"itemTxt\" = 'plain 7'");
  exec("UPDATE \"item\" SET \"itemDemandValue\" = NULL WHERE \"itemTxt\" = 'Two'");
  // "plain 7" comes after "Ten" because the default order puts capitals before small letters.
  EXPECT_EQ(pairs(""), (std::vector<std::string>{"Neg@Store", "Ten@Store", "plain 7@Store"}));
  EXPECT_EQ(counted(), 3);
}

}  // namespace
