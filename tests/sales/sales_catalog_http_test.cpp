#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "commercial_fixture.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;
using qorvan::testsupport::Reply;

namespace {

class SalesCatalog : public testsupport::SalesCommHttp {
 public:
  void SetUp() override {
    SalesCommHttp::SetUp();
    // Tea (IT-1) and Sugar (IT-2) of the fixture are sellable too.
    other = id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Back') RETURNING \"warehouseId\"");
    apple = item("APL", "Apple", "APL-MAIN", "\"itemDefaultPrice\", \"itemUnitSalePrice2\", \"itemUnitSalePrice9\"",
                 "12, 2, 9");
    banana = item("BAN", "Banana", "BAN-1", "\"itemIsShowInPOS\", \"itemUnitSalePrice1\"", "TRUE, 4");
    cherry = item("CHR", "Cherry", "", "\"itemIsComplement\"", "TRUE");
    item("BLK", "Blocked plum", "BLK-1", "\"itemIsBlockSale\"", "TRUE");
    item("NFS", "Not sold plum", "", "\"itemIsAcceptSale\"", "FALSE");
    stock(apple, warehouse, 5);
    stock(apple, other, 2);
    stock(banana, other, 3);
    exec("INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") VALUES (?, 'SEC-777')", {banana});
  }

  int64_t item(const std::string& code, const std::string& name, const std::string& barcode,
               const std::string& cols = "", const std::string& vals = "") {
    return id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemBarcodeTxt\"" + (cols.empty() ? "" : ", " + cols) +
                  ") VALUES (?, ?, ?" + (vals.empty() ? "" : ", " + vals) + ") RETURNING \"itemId\"",
              {code, name, barcode});
  }
  void stock(int64_t itemID, int64_t wh, double qty) {
    exec(
        "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
        "\"itemWarehouseQuantity\") VALUES (?, ?, ?)",
        {itemID, wh, core::Decimal::from_double(qty)});
  }
  json search(const std::string& query) {
    auto r = get("/api/v1/sales/catalog" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
  static std::vector<std::string> codes(const json& reply) {
    std::vector<std::string> out;
    for (const auto& i : reply["items"]) out.push_back(i["code"]);
    return out;
  }
  Reply scan(const std::string& query) { return get("/api/v1/sales/catalog/resolve-barcode" + query); }

  int64_t other = 0, apple = 0, banana = 0, cherry = 0;
};

TEST_F(SalesCatalog, SearchFiltersAndOrder) {
  struct Case {
    std::string query;
    std::vector<std::string> codes;
  };
  const std::string wh = std::to_string(warehouse), back = std::to_string(other);
  const Case cases[] = {
      {"", {"APL", "BAN", "CHR", "IT-2", "IT-1"}},  // by name: Apple, Banana, Cherry, Sugar, Tea
      {"?sortBy=code&sortDir=desc", {"APL", "BAN", "CHR", "IT-2", "IT-1"}},
      {"?search=an", {"BAN"}},
      {"?q=apl-m", {"APL"}},
      {"?search=sec-77", {"BAN"}},  // a secondary barcode
      {"?search=plum", {}},         // blocked and not-for-sale items never list
      {"?posOnly=1", {"BAN"}},
      {"?posOnly=%20TRUE%20", {"BAN"}},
      {"?posOnly=yes", {"APL", "BAN", "CHR", "IT-2", "IT-1"}},
      {"?warehouseId=" + wh, {"APL"}},
      {"?warehouseId=" + back, {"APL", "BAN"}},
      {"?warehouseId=" + back + "&complementOnly=true", {"CHR"}},
      {"?warehouseId=abc&page=x&pageSize=-4", {"APL", "BAN", "CHR", "IT-2", "IT-1"}},
      {"?pageSize=2&page=2", {"CHR", "IT-2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(codes(search(c.query)), c.codes) << c.query;

  // The secondary barcode finds the item, which still shows its own.
  EXPECT_EQ(search("?search=SEC-777")["items"][0]["barcodeTxt"], "BAN-1");
  // The warehouse's stock, also when complement items switch the filter off.
  EXPECT_EQ(search("?warehouseId=" + back)["items"][0]["onHandQty"], 2.0);
  EXPECT_EQ(search("?search=apple")["items"][0]["onHandQty"], 7.0);
  EXPECT_EQ(search("?complementOnly=1&warehouseId=" + wh)["items"][0]["onHandQty"], 0.0);

  // Ties on the name go by id (a database made before names were unique
  // may hold two live items of one name).
  exec("DROP INDEX \"IX_item_liveTxt\"");
  const int64_t first = item("D1", "Date", ""), second = item("D2", "Date", "");
  const json dates = search("?search=date");
  ASSERT_EQ(dates["items"].size(), 2u);
  EXPECT_EQ(dates["items"][0]["id"], first);
  EXPECT_EQ(dates["items"][1]["id"], second);
  EXPECT_EQ(dates["totalCount"], 2);
}

// A warehouse's list keeps stocked items to those in stock there, but a
// dish made to order from its components is offered with no stock at all.
TEST_F(SalesCatalog, MadeToOrderItemsListWithoutStock) {
  const std::string back = std::to_string(other);
  item("DSH", "Dish", "", "\"itemInventoryConsumptionPolicy\"", "'ComponentsOnly'");
  item("ASM", "Assembled", "", "\"itemType\"", "'مادة تجميعية'");  // no policy stored: its type's
  item("ASP", "Assembled stocked", "", "\"itemType\", \"itemInventoryConsumptionPolicy\"",
       "'مادة تجميعية', 'ParentOnly'");
  item("PAC", "Pack", "", "\"itemInventoryConsumptionPolicy\"", "'ParentAndComponents'");
  EXPECT_EQ(codes(search("?warehouseId=" + back)), (std::vector<std::string>{"APL", "ASM", "BAN", "DSH"}));
  const json dish = search("?search=dish&warehouseId=" + back);
  ASSERT_EQ(dish["items"].size(), 1u);
  EXPECT_EQ(dish["items"][0]["onHandQty"], 0.0);
  EXPECT_EQ(dish["totalCount"], 1);
}

// A dish whose sale may go below zero is offered with no stock; one that
// takes its own stock and may not is not.
TEST_F(SalesCatalog, ItemsThatMaySellShortListWithoutStock) {
  const std::string back = std::to_string(other);
  item("SHW", "Shawarma", "", "\"itemIsAcceptNegativeSelling\"", "TRUE");
  item("FLF", "Falafel", "", "\"itemIsAcceptNegativeSelling\"", "FALSE");
  const json found = search("?warehouseId=" + back);
  const auto listed = codes(found);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "SHW"), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "FLF"), listed.end());
}

TEST_F(SalesCatalog, PriceLevelsAndEntry) {
  const json a = search("?search=apple")["items"][0];
  EXPECT_EQ(a["salePrice"], 12.0);
  EXPECT_EQ(a["salePrices"], json({0.0, 12.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 9.0}));
  EXPECT_EQ(a["conversionRate"], 1.0);
  EXPECT_FALSE(a.contains("itemUnitId"));
  EXPECT_FALSE(a.contains("taxId"));
  EXPECT_EQ(a["taxTxt"], "");
  const json everything = search("");
  for (const auto& i : everything["items"]) {
    ASSERT_EQ(i["salePrices"].size(), 10u) << i["code"];
    EXPECT_EQ(i["salePrices"][0], 0.0);
  }
  // Sugar's sale unit row names its unit of measure.
  const json s = search("?search=sugar")["items"][0];
  EXPECT_EQ(s["itemUnitId"], item2Box);
  EXPECT_EQ(s["unitId"], box);
  EXPECT_EQ(s["unitTxt"], "Box");
}

TEST_F(SalesCatalog, AllListsEverythingUpToItsLimit) {
  const json none = search("?search=zzz&all=1");
  EXPECT_EQ(none["page"], 1);
  EXPECT_EQ(none["pageSize"], 1);
  EXPECT_EQ(none["totalCount"], 0);
  EXPECT_TRUE(none["items"].is_array() && none["items"].empty());
  const json all = search("?all=true&pageSize=2");
  EXPECT_EQ(all["items"].size(), 5u);
  EXPECT_EQ(all["pageSize"], 5);
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10001) DO BEGIN "
      "INSERT INTO \"item\" (\"itemTxt\") VALUES ('bulk ' || :i); i = i + 1; END END");
  EXPECT_EQ(refusal(get("/api/v1/sales/catalog?search=bulk&all=1")), "400 allTooLarge");
  EXPECT_EQ(search("?search=bulk")["totalCount"], 10001);

  // More items found by their barcode rows than one IN list holds: each
  // item's rows are searched in turn, with the same matches.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE id INTEGER; BEGIN WHILE (i < 1600) DO BEGIN "
      "INSERT INTO \"item\" (\"itemTxt\") VALUES ('row found ' || :i) RETURNING \"itemId\" INTO :id; "
      "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") VALUES (:id, 'MANY-' || :i); "
      "i = i + 1; END END");
  EXPECT_EQ(search("?search=many-")["totalCount"], 1600);
  EXPECT_EQ(search("?search=many-159")["totalCount"], 11);
  EXPECT_EQ(search("?search=" + std::string(223, 'b'))["totalCount"], 0);
}

// The catalogue without a filter reads its total from a kept count and its
// page down the name index: after writers before and after the count was
// based (sale flags set, cleared and NULL, deletions, hard deletes) the
// totals and pages are those of a count and a sort of the sellable items,
// and a page reads about as many items as it shows.
TEST_F(SalesCatalog, UnfilteredTotalsAndPagesFollowEveryWriter) {
  EXPECT_EQ(search("")["totalCount"], 5);
  app.background.drain();  // the count's base
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 400) DO BEGIN INSERT INTO \"item\" "
      "(\"itemTxt\", \"itemCode\", \"itemIsAcceptSale\", \"itemIsBlockSale\", \"itemIsDeleted\") VALUES "
      "(IIF(MOD(:i, 9) = 0, NULL, 'bulk ' || MOD(:i * 37, 400)), 'B-' || :i, IIF(MOD(:i, 7) = 0, FALSE, "
      "IIF(MOD(:i, 7) = 1, NULL, TRUE)), IIF(MOD(:i, 5) = 0, TRUE, IIF(MOD(:i, 5) = 1, NULL, FALSE)), "
      "IIF(MOD(:i, 11) = 0, TRUE, NULL)); i = i + 1; END END");
  exec("UPDATE \"item\" SET \"itemIsAcceptSale\" = TRUE WHERE MOD(\"itemId\", 13) = 0");
  exec("UPDATE \"item\" SET \"itemIsBlockSale\" = TRUE WHERE MOD(\"itemId\", 17) = 0");
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = FALSE WHERE MOD(\"itemId\", 22) = 0");
  exec("DELETE FROM \"item\" WHERE MOD(\"itemId\", 19) = 0");
  const std::string sellable =
      " FROM \"item\" i WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE AND i.\"itemIsAcceptSale\" IS DISTINCT "
      "FROM FALSE AND i.\"itemIsBlockSale\" IS DISTINCT FROM TRUE";
  const int64_t total = count("SELECT COUNT(*)" + sellable);
  for (const int page : {1, 2, 9}) {
    const json reply = search("?pageSize=23&page=" + std::to_string(page));
    EXPECT_EQ(reply["totalCount"], total);
    std::vector<int64_t> want, got;
    db::Rows rows = inst.db()->query(
        inst.ctx(), fmt::format("SELECT FIRST 23 SKIP {} i.\"itemId\"{} ORDER BY i.\"itemTxt\" || '', i.\"itemId\" + 0",
                                (page - 1) * 23, sellable));
    while (rows.next()) want.push_back(rows.get_int64(0));
    for (const auto& i : reply["items"]) got.push_back(i["id"]);
    EXPECT_EQ(got, want) << page;
  }
  const int64_t before = testsupport::recordReads(inst.db(), "item");
  EXPECT_EQ(search("?pageSize=10")["items"].size(), 10u);
  EXPECT_LT(testsupport::recordReads(inst.db(), "item") - before, 100);
}

// A search's total and pages are those of its conditions over every
// sellable item, whether the page is read down the name index (most items
// match) or from the matches sorted: a table of searches, with the
// department and POS filters, over items written after the kept count's
// base (NULL names, sale flags, deletions, barcode rows). A
// search most items match reads few items besides those its count reads.
TEST_F(SalesCatalog, SearchedPagesAreThoseOfASortOfEveryMatch) {
  EXPECT_EQ(search("")["totalCount"], 5);
  app.background.drain();  // the count's base
  const int64_t dept =
      id("INSERT INTO \"iDepartment\" (\"iDepartmentTxt\") VALUES ('Bulk') RETURNING \"iDepartmentId\"");
  exec(fmt::format(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE id INTEGER; BEGIN WHILE (i < 500) DO BEGIN INSERT INTO \"item\" "
      "(\"itemTxt\", \"itemCode\", \"itemIsAcceptSale\", \"itemIsDeleted\", \"itemIsShowInPOS\", \"itemDepartmentId\", "
      "\"itemType\") VALUES (IIF(MOD(:i, 9) = 0, NULL, 'bulk ' || MOD(:i * 37, 500)), 'B-' || :i, "
      "IIF(MOD(:i, 7) = 0, FALSE, NULL), IIF(MOD(:i, 11) = 0, TRUE, NULL), MOD(:i, 2) = 0, IIF(MOD(:i, 3) = 0, {}, "
      "NULL), IIF(MOD(:i, 5) = 0, 'typed 10', NULL)) RETURNING \"itemId\" INTO :id; IF (MOD(:i, 4) <> 0) THEN "
      "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") VALUES (:id, '21' || LPAD(:i, 10, "
      "'0')); i = i + 1; END END",
      dept));
  exec("DELETE FROM \"item\" WHERE MOD(\"itemId\", 19) = 0");
  const std::string sellable =
      " FROM \"item\" i WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE AND i.\"itemIsAcceptSale\" IS DISTINCT "
      "FROM FALSE AND i.\"itemIsBlockSale\" IS DISTINCT FROM TRUE AND (i.\"itemTxt\" CONTAINING ? OR i.\"itemCode\" "
      "CONTAINING ? OR i.\"itemBarcodeTxt\" CONTAINING ? OR EXISTS (SELECT 1 FROM \"itemBarcode\" b WHERE "
      "b.\"itemBarcodeItemId\" = i.\"itemId\" AND b.\"itemBarcodeTxt\" CONTAINING ?))";
  struct Case {
    std::string search, filter, where;
  } cases[] = {{"10", "", ""},
               {"00", "", ""},
               {"Bulk", "", ""},
               {"b-1", "", ""},
               {"00", "&posOnly=true", " AND i.\"itemIsShowInPOS\" = TRUE"},
               {"00", "&departmentId=" + std::to_string(dept), " AND i.\"itemDepartmentId\" = " + std::to_string(dept)},
               {"zz", "", ""}};
  for (const auto& c : cases) {
    std::vector<int64_t> want, got;
    db::Rows rows =
        inst.db()->query(inst.ctx(),
                         "SELECT i.\"itemId\"" + sellable + c.where + " ORDER BY i.\"itemTxt\" || '', i.\"itemId\" + 0",
                         {c.search, c.search, c.search, c.search});
    while (rows.next()) want.push_back(rows.get_int64(0));
    for (int page = 1; page <= 20; ++page) {
      const json reply = search("?search=" + c.search + c.filter + "&pageSize=41&page=" + std::to_string(page));
      EXPECT_EQ(reply["totalCount"], static_cast<int64_t>(want.size())) << c.search << c.filter;
      if (reply["items"].empty()) break;
      for (const auto& i : reply["items"]) got.push_back(i["id"]);
    }
    EXPECT_EQ(got, want) << c.search << c.filter;
  }
  // The count reads each match once; the page, a few more.
  const int64_t before = testsupport::recordReads(inst.db(), "item");
  const json reply = search("?search=00&pageSize=10");
  EXPECT_EQ(reply["items"].size(), 10u);
  EXPECT_LT(testsupport::recordReads(inst.db(), "item") - before - reply["totalCount"].get<int64_t>(), 100);
}

TEST_F(SalesCatalog, BarcodeLookup) {
  // A unit row of Apple: level 1 empty, levels 2 to 9 its own.
  const int64_t crate = id("INSERT INTO \"iUnit\" (\"iUnitTxt\") VALUES ('Crate') RETURNING \"iUnitId\"");
  const int64_t row =
      id("INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", \"itemUnitConvertionRate\", "
         "\"itemUnitRequiresScale\", \"itemUnitSalePrice1\", \"itemUnitSalePrice2\", "
         "\"itemUnitSalePrice9\") VALUES (?, ?, 6, TRUE, 0, 20, 29) RETURNING \"itemUnitId\"",
         {apple, crate});
  exec(
      "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeUnitId\", \"itemBarcodeTxt\") "
      "VALUES (?, ?, 'APL-CRATE')",
      {apple, row});
  // Department, image and favourite of the item never show in a scan.
  const int64_t dept =
      id("INSERT INTO \"iDepartment\" (\"iDepartmentTxt\", \"iDepartmentValue\") VALUES ('Fruit', 7) "
         "RETURNING \"iDepartmentId\"");
  exec(
      "UPDATE \"item\" SET \"itemDepartmentId\" = ?, \"itemImageId\" = 3, \"itemIsFavorite\" = TRUE "
      "WHERE \"itemId\" = ?",
      {dept, apple});
  EXPECT_EQ(search("?search=apple")["items"][0]["departmentTxt"], "Fruit");

  auto r = scan("?barcode=%20apl-crate%20&warehouseId=" + std::to_string(other));
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json i = r.json()["item"];
  EXPECT_EQ(i["id"], apple);
  EXPECT_EQ(i["barcodeTxt"], "apl-crate");
  EXPECT_EQ(i["itemUnitId"], row);
  EXPECT_EQ(i["unitId"], crate);
  EXPECT_EQ(i["unitTxt"], "Crate");
  EXPECT_EQ(i["conversionRate"], 6.0);
  EXPECT_EQ(i["requiresScale"], true);
  EXPECT_EQ(i["salePrice"], 12.0);
  EXPECT_EQ(i["salePrices"], json({0.0, 12.0, 20.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 29.0}));
  EXPECT_EQ(i["onHandQty"], 2.0);
  EXPECT_FALSE(i.contains("departmentId"));
  EXPECT_FALSE(i.contains("imageId"));
  EXPECT_EQ(i["departmentTxt"], "");
  EXPECT_EQ(i["departmentColor"], 0);
  EXPECT_EQ(i["isFavorite"], false);

  // The item's own barcode: its own levels and stock everywhere.
  const json main = scan("?barcode=APL-MAIN").json()["item"];
  EXPECT_EQ(main["salePrices"], json({0.0, 12.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 9.0}));
  EXPECT_EQ(main["onHandQty"], 7.0);
  EXPECT_FALSE(main.contains("itemUnitId"));

  item("TWN1", "Twin one", "TWIN");
  item("TWN2", "Twin two", "TWIN");
  const std::vector<testsupport::RequestCase> cases = {
      {"blank", "GET", "/api/v1/sales/catalog/resolve-barcode?barcode=%20", "", "400 barcodeRequired"},
      {"missing", "GET", "/api/v1/sales/catalog/resolve-barcode", "", "400 barcodeRequired"},
      {"unknown", "GET", "/api/v1/sales/catalog/resolve-barcode?barcode=NOPE", "", "404 barcodeNotFound"},
      {"two items", "GET", "/api/v1/sales/catalog/resolve-barcode?barcode=TWIN", "", "400 barcodeAmbiguous"},
      {"blocked", "GET", "/api/v1/sales/catalog/resolve-barcode?barcode=BLK-1", "", "400 itemNotSellable"},
      {"outside the till", "GET", "/api/v1/sales/catalog/resolve-barcode?barcode=APL-MAIN&posOnly=1", "",
       "400 itemNotSellable"},
  };
  expectRefusals(cases);
  EXPECT_EQ(scan("?barcode=SEC-777&posOnly=1").status, 200);
}

}  // namespace
