// The item routes through the real router: create and update with their
// references and child rows, the list and the small routes, the barcodes.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/item_routes_fixture.hpp"
#include "support/record_reads.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// Drives the item routes with real requests and compares the replies, or the rows they leave, with
// plain SQL on the same database. The helpers send a create, update, lookup or list request and
// hand back the part of the reply a test needs. The larger list tests keep one order: some items,
// a first request and a background drain that give the kept counts their base, then writes that
// bypass the routes, then a comparison with a reference query. Read limits are differences of a
// running counter taken around one request, so nothing else may read in between.
class ItemsHttp : public catalog::testing::ItemRoutes {
 protected:
  // The base fixture goes first because the trigger names "forceFail" and "eForced", which are not
  // created here. While "forceFail" is empty the trigger lets inserts pass, so the other tests do
  // not notice it.
  void SetUp() override {
    ItemRoutes::SetUp();
    // A failure of the warehouse row's insert, armed by a row of "forceFail".
    exec(
        "CREATE TRIGGER \"tForced\" FOR \"itemWarehouse\" BEFORE INSERT AS BEGIN "
        "IF (EXISTS (SELECT 1 FROM \"forceFail\")) THEN EXCEPTION \"eForced\"; END");
  }
  // A refusal is recorded as a failure and the method still returns, since ASSERT_* cannot be used
  // in a function that returns a value. Look at the first failure reported, not at those that
  // follow from it.
  json item(const json& body) {
    auto r = req("POST", "/api/v1/items", body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"];
  }
  int64_t itemID(const json& body) { return item(body)["id"]; }
  json put(int64_t id, const json& body) {
    auto r = req("PUT", "/api/v1/items/" + std::to_string(id), body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"];
  }
  // The barcode goes into the URL as it stands, so callers pass text that needs no escaping. The
  // status is not checked here.
  json resolve(const std::string& barcode) {
    return req("GET", "/api/v1/items/resolve-barcode?barcode=" + barcode).json();
  }
  // Takes the whole query rather than a barcode, so that tests can add exclusions and escape
  // blanks themselves as %20.
  bool available(const std::string& query) {
    auto r = req("GET", "/api/v1/items/check-barcode?" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["available"];
  }
  // The query carries its own leading "?". Ids come back in the order of the page, so comparing
  // with a vector checks the order as well as the members.
  std::vector<int64_t> listed(const std::string& query) {
    auto r = req("GET", "/api/v1/items" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    // Kept in a variable because a range-for over r.json()["items"] would walk a part of a
    // temporary that is already destroyed.
    const json body = r.json();
    std::vector<int64_t> ids;
    for (const auto& it : body["items"]) ids.push_back(it["id"]);
    return ids;
  }
};

TEST_F(ItemsHttp, CreateFillsTheDefaultsAndOneUnitRow) {
  // Sends blanks around the name and a conversion rate of 12. The reply must show the trimmed name
  // and a rate of 1, as the item's own unit is the one the others are measured in.
  const json tea = item({{"txt", " Tea "}, {"unitConversionRate", 12}});
  EXPECT_EQ(tea["txt"], "Tea");
  EXPECT_EQ(tea["code"], "");
  EXPECT_EQ(tea["isActive"], true);
  EXPECT_EQ(tea["inventoryConsumptionPolicy"], "ParentOnly");
  EXPECT_EQ(tea["unitConversionRate"], 1.0);
  for (const char* on : {"unitIsDefaultBuy", "unitIsDefaultSale", "isAcceptBuy", "isAcceptSale"})
    EXPECT_EQ(tea[on], true) << on;
  for (const char* off : {"isBlockBuy", "isBlockSale", "isFavorite", "isShowInPOS", "hasExpireDate", "isOnOffer"})
    EXPECT_EQ(tea[off], false) << off;
  EXPECT_EQ(tea["unitBuyPrice"], 0.0);
  EXPECT_EQ(tea["unitSalePrice9"], 0.0);
  const int64_t id = tea["id"];
  // The item named no unit, yet it gets a unit row: unit NULL, rate 1, default for buying and
  // selling. The counts after it run over whole tables, so they also show that no second unit row
  // and no barcode or warehouse row was written.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemUnit\" WHERE \"itemUnitItemId\" = ? AND \"itemUnitUnitId\" IS NULL "
                  "AND \"itemUnitConvertionRate\" = 1 AND \"itemUnitIsDefaultBuy\" AND \"itemUnitIsDefaultSale\"",
                  {id}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemUnit\""), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemBarcode\""), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemWarehouse\""), 0);

  // Coffee's code and Tea's name are what the refused bodies further down collide with, so both
  // must exist before that table runs.
  item({{"txt", "Coffee"}, {"code", "ITM-001"}});
  item({{"txt", "Sugar"}});  // a second empty code
  EXPECT_EQ(item({{"txt", "Kit"}, {"type", "مادة تجميعية"}})["inventoryConsumptionPolicy"], "ComponentsOnly");
  // For this type the policy is forced: asking for "parentonly" still gives ComponentsOnly.
  EXPECT_EQ(item({{"txt", "Kit 2"},
                  {"type", "مادة تجميعية"},
                  {"inventoryConsumptionPolicy", "parentonly"}})["inventoryConsumptionPolicy"],
            "ComponentsOnly");
  // Names and codes collide without regard to letter case, and codes after trimming: "TEA" meets
  // "Tea", " itm-001 " meets "ITM-001". Milk is a new name, so its refusal can come from the code
  // alone.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"txt", "   "}}, "400 nameRequired"},
      {{{"txt", "TEA"}}, "409 nameExists"},
      {{{"txt", "Milk"}, {"code", " itm-001 "}}, "409 codeExists"},
      {{{"txt", 5}}, "400 invalid request body"},
  };
  for (const auto& [body, want] : refused) EXPECT_EQ(refusalOf("POST", "/api/v1/items", body), want) << body.dump();
}

TEST_F(ItemsHttp, ReferencesAreCheckedAndUnitsResolved) {
  const int64_t kg = insert("INSERT INTO \"iUnit\" (\"iUnitTxt\") VALUES ('kg') RETURNING \"iUnitId\"");
  // The unit is found by name without regard to letter case, so "KG" gives the id of 'kg', while
  // the item keeps the spelling it was sent.
  const json a = item({{"txt", "Flour"}, {"unitUnitName", "KG"}});
  EXPECT_EQ(a["unitUnitId"], kg);
  EXPECT_EQ(a["unitUnitName"], "KG");

  // A deleted unit 5 that rows and items still point at.
  exec("INSERT INTO \"iUnit\" (\"iUnitId\", \"iUnitTxt\", \"iUnitIsDeleted\") VALUES (5, 'old', TRUE)");
  // Rice is never sent through the route with unit 5. It is pointed there by SQL, to show that an
  // update of Flour also repairs other items.
  const int64_t other = itemID({{"txt", "Rice"}});
  exec("UPDATE \"item\" SET \"itemUnitUnitId\" = 5 WHERE \"itemId\" = ?", {other});
  exec("UPDATE \"itemUnit\" SET \"itemUnitUnitId\" = 5 WHERE \"itemUnitItemId\" = ?", {other});
  // Naming the deleted unit 5 makes a new unit called after that number and moves whatever pointed
  // at 5 to it. Hence no unit row is left on 5 and two items, Flour and Rice, carry the new id and
  // name.
  const json b = put(a["id"], {{"txt", "Flour"}, {"unitUnitId", 5}});
  EXPECT_EQ(b["unitUnitName"], "وحدة-5");
  const int64_t fresh = b["unitUnitId"];
  EXPECT_NE(fresh, 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemUnit\" WHERE \"itemUnitUnitId\" = 5"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\" WHERE \"itemUnitUnitId\" = ? AND \"itemUnitUnitName\" = ?",
                  {fresh, std::string("وحدة-5")}),
            2);

  // A chain of three, so that the cases below can try to close a loop at one, two and three
  // levels: the item under itself, under its child and under its grandchild.
  const int64_t parent = a["id"];
  const int64_t child = itemID({{"txt", "Child"}, {"parentId", parent}});
  const int64_t grandchild = itemID({{"txt", "Grandchild"}, {"parentId", child}});
  const int64_t gone = warehouse("Gone", true);
  const int64_t form = insert(
      "INSERT INTO \"drugDosageForm\" (\"drugDosageFormTxt\", \"drugDosageFormIsDeleted\") "
      "VALUES ('tablet', TRUE) RETURNING \"drugDosageFormId\"");
  const std::string path = "/api/v1/items/" + std::to_string(parent);
  // Ids 77 and 999 belong to no row. The bodies carry usable names, so the refusal comes from the
  // reference: every POST here is refused, which keeps the name "X" free for the next case.
  const std::vector<std::tuple<std::string, std::string, json, std::string>> cases = {
      {"PUT", path, {{"txt", "Flour"}, {"parentId", parent}}, "400 invalidParent"},
      {"PUT", path, {{"txt", "Flour"}, {"parentId", child}}, "400 invalidParent"},
      {"PUT", path, {{"txt", "Flour"}, {"parentId", grandchild}}, "400 invalidParent"},
      {"POST", "/api/v1/items", {{"txt", "X"}, {"defaultWarehouseId", gone}}, "400 invalidWarehouse"},
      {"POST", "/api/v1/items", {{"txt", "X"}, {"drugDosageFormId", form}}, "400 invalidDrugLookup"},
      {"POST", "/api/v1/items", {{"txt", "X"}, {"groupId", 77}}, "400 invalidGroup"},
      {"POST", "/api/v1/items", {{"txt", "X"}, {"companyId", 77}}, "400 invalidCompany"},
      {"POST", "/api/v1/items", {{"txt", "X"}, {"taxId", 77}}, "400 invalidTax"},
      {"PUT", "/api/v1/items/999", {{"txt", "Nobody"}}, "404 notFound"},
      {"PUT", "/api/v1/items/x", {{"txt", "Nobody"}}, "400 invalid id"},
  };
  for (const auto& [method, target, body, want] : cases)
    EXPECT_EQ(refusalOf(method, target, body), want) << method << " " << target << " " << body.dump();

  // The same body is sent twice. With the files database down the image cannot be looked up, which
  // must be a 503 and not a verdict on the image; with it up, image 3 does not exist and the
  // request is refused as invalid.
  auto down = call("POST", "/api/v1/items", signInFilesDown(), json{{"txt", "Pic"}, {"imageId", 3}}.dump());
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.json(), testsupport::refusal("filesDatabaseUnavailable"));
  EXPECT_EQ(refusalOf("POST", "/api/v1/items", {{"txt", "Pic"}, {"imageId", 3}}), "400 invalidImage");
}

TEST_F(ItemsHttp, ChildRowsFollowTheItemInOneTransaction) {
  const int64_t a = warehouse("A");
  const int64_t b = warehouse("B");
  const int64_t id =
      itemID({{"txt", "Oil"}, {"defaultWarehouseId", a}, {"openingQuantity", 5}, {"barcodeTxt", "OIL-1"}});
  // The quantity 5 is part of the condition, so a count of 1 proves that the row is in that
  // warehouse and that its stock came along unchanged.
  const std::string rowsIn =
      "SELECT COUNT(*) FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ? "
      "AND \"itemWarehouseWarehouseId\" = ? AND \"itemWarehouseQuantity\" = 5";
  EXPECT_EQ(count(rowsIn, {id, a}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemBarcode\" WHERE \"itemBarcodeTxt\" = 'OIL-1'"), 1);

  // Without openingQuantity the item stores null and the row keeps its 5.
  const json kept = put(id, {{"txt", "Oil"}, {"defaultWarehouseId", a}, {"barcodeTxt", "OIL-1"}});
  EXPECT_TRUE(kept["openingQuantity"].is_null());
  EXPECT_EQ(count(rowsIn, {id, a}), 1);
  // A to B with no row in B moves A's row.
  put(id, {{"txt", "Oil"}, {"defaultWarehouseId", b}, {"barcodeTxt", "OIL-1"}});
  EXPECT_EQ(count(rowsIn, {id, b}), 1);
  // One row in the whole table shows that the row was moved and not copied.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemWarehouse\""), 1);
  // An empty barcode removes the primary unit's barcode rows.
  put(id, {{"txt", "Oil"}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemBarcode\""), 0);

  // Arms the trigger, so that the insert of the warehouse row fails inside the next create.
  exec("INSERT INTO \"forceFail\" VALUES (1)");
  // This body needs a new unit, an item, a unit row, a barcode row and a warehouse row, so a
  // failure at the warehouse row has other writes to undo.
  const json body = {{"txt", "Salt"}, {"unitUnitName", "sack"}, {"barcodeTxt", "SALT"}, {"defaultWarehouseId", a}};
  EXPECT_EQ(req("POST", "/api/v1/items", body).status, 500);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\" WHERE \"itemTxt\" = 'Salt'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"iUnit\" WHERE \"iUnitTxt\" = 'sack'"), 0);
  // The one unit row left is Oil's own. A second one would be a remnant of the failed create.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemUnit\""), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemBarcode\""), 0);
  exec("DELETE FROM \"forceFail\"");
  // The same body now succeeds, which shows that the trigger caused the failure and that the
  // failed attempt left neither its name nor its barcode taken.
  EXPECT_EQ(item(body)["txt"], "Salt");
}

TEST_F(ItemsHttp, BarcodesCheckAndResolve) {
  const int64_t a = itemID({{"txt", "A"}, {"barcodeTxt", "ABC"}});
  // The text is trimmed and compared without regard to letter case, so " abc " meets A's "ABC".
  // Leaving out A itself makes it available, as an edit form of A needs.
  EXPECT_FALSE(available("barcode=%20abc%20"));
  EXPECT_TRUE(available("barcode=%20abc%20&excludeItemId=" + std::to_string(a)));
  EXPECT_EQ(refusalOf("GET", "/api/v1/items/check-barcode?barcode=%20"), "400 barcodeRequired");
  EXPECT_EQ(refusalOf("GET", "/api/v1/items/resolve-barcode"), "400 barcodeRequired");

  // Item writes put the main barcode on the primary unit row.
  const json hit = resolve("abc")["item"];
  EXPECT_EQ(hit["id"], a);
  EXPECT_EQ(hit["conversionRate"], 1.0);
  EXPECT_FALSE(hit["itemUnitId"].is_null());

  // A main barcode without rows: no unit.
  const int64_t b = itemID({{"txt", "B"}});
  // Written by SQL to get a main barcode with no barcode row, a state the item routes do not
  // leave. It resolves with a null unit, rate 0 and an empty unit text.
  exec("UPDATE \"item\" SET \"itemBarcodeTxt\" = 'MAIN-B' WHERE \"itemId\" = ?", {b});
  const json bare = resolve("MAIN-B")["item"];
  EXPECT_TRUE(bare["itemUnitId"].is_null());
  EXPECT_EQ(bare["conversionRate"], 0.0);
  EXPECT_EQ(bare["unitTxt"], "");

  // A row on unit row 12 of B, with a null rate.
  exec(
      "INSERT INTO \"itemUnit\" (\"itemUnitId\", \"itemUnitItemId\", \"itemUnitConvertionRate\", "
      "\"itemUnitBuyPrice\") VALUES (12, ?, NULL, 2.5)",
      {b});
  exec(
      "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeUnitId\", \"itemBarcodeTxt\") "
      "VALUES (?, 12, 'ROW-12')",
      {b});
  // A null rate on a real unit row reads as 1, unlike the 0 given above where there is no unit row
  // at all.
  const json row = resolve("row-12")["item"];
  EXPECT_EQ(row["itemUnitId"], 12);
  EXPECT_EQ(row["conversionRate"], 1.0);
  EXPECT_EQ(row["buyPrice"], 2.5);
  // B's main barcode also on B's row 12: unit 12.
  exec(
      "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeUnitId\", \"itemBarcodeTxt\") "
      "VALUES (?, 12, 'MAIN-B')",
      {b});
  // The text now stands on B twice, as its main barcode and on its unit row 12. Both name the same
  // item, so this is no ambiguity and the row decides the unit.
  EXPECT_EQ(resolve("MAIN-B")["item"]["itemUnitId"], 12);
  // A's main barcode on a row of B: ambiguous.
  exec(
      "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeUnitId\", \"itemBarcodeTxt\") "
      "VALUES (?, 12, 'ABC')",
      {b});
  // Here two live items hold the text, and the route refuses instead of picking one.
  EXPECT_EQ(refusalOf("GET", "/api/v1/items/resolve-barcode?barcode=ABC"), "400 barcodeAmbiguous");

  // The row cases of the exclusions, on B's rows.
  const std::string rowID =
      std::to_string(count("SELECT MIN(\"itemBarcodeId\") FROM \"itemBarcode\" WHERE "
                           "\"itemBarcodeTxt\" = 'MAIN-B'"));
  const std::string bs = std::to_string(b);
  EXPECT_FALSE(available("barcode=ROW-12"));
  EXPECT_TRUE(available("barcode=ROW-12&excludeItemId=" + bs));
  // Naming a barcode row narrows the exclusion to that row. rowID is the row of MAIN-B, so ROW-12,
  // another row of the same item, still counts as taken although B is excluded.
  EXPECT_FALSE(available("barcode=ROW-12&excludeItemId=" + bs + "&excludeBarcodeId=" + rowID));

  // A deleted item's text is free and resolves to nothing.
  EXPECT_EQ(req("DELETE", "/api/v1/items/" + bs).status, 200);
  EXPECT_TRUE(available("barcode=ROW-12"));
  EXPECT_EQ(refusalOf("GET", "/api/v1/items/resolve-barcode?barcode=ROW-12"), "404 barcodeNotFound");
  // A still holds ABC after B is gone, and a leading blank and small letters do not get round it.
  EXPECT_EQ(refusalOf("POST", "/api/v1/items", {{"txt", "C"}, {"barcodeTxt", " abc"}}), "409 barcodeExists");

  auto s = req("GET", "/api/v1/items/suggest-barcode");
  ASSERT_EQ(s.status, 200) << s.res.body;
  EXPECT_EQ(s.json()["barcode"].get<std::string>().size(), 13u);
}

TEST_F(ItemsHttp, ItemsAndPartiesShareOneBarcodeNamespace) {
  auto party = req("POST", "/api/v1/accounts?type=2", {{"txt", "Barcode customer"}, {"barcode", "PARTY-1"}});
  // Either success status will do; the test needs the party to exist, not a certain code for its
  // creation.
  ASSERT_TRUE(party.status == 200 || party.status == 201) << party.res.body;
  const int64_t owner = itemID({{"txt", "Carded"}, {"barcodeTxt", "ITEM-1"}});
  const std::string rows = "/api/v1/items/" + std::to_string(owner) + "/barcodes";
  struct Case {
    const char* name;
    std::string method, target;
    json body;
    std::string want;
  };
  // The three writers of barcodes, each refused over a text the other kind holds: an item's main
  // barcode, an item's barcode row and a party. The texts differ from the stored ones in letter
  // case, and the first in blanks too.
  const std::vector<Case> cases = {
      {"an item's main barcode held by a party",
       "POST",
       "/api/v1/items",
       {{"txt", "D"}, {"barcodeTxt", " party-1 "}},
       "409 barcodeExists"},
      {"an item barcode row held by a party", "POST", rows, {{"txt", "Party-1"}}, "409 barcodeExists"},
      {"a party's barcode held by an item",
       "POST",
       "/api/v1/accounts?type=2",
       {{"txt", "Other"}, {"barcode", "item-1"}},
       "409 barcodeExists"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusalOf(c.method, c.target, c.body), c.want) << c.name;
  EXPECT_FALSE(available("barcode=PARTY-1"));
  EXPECT_TRUE(available("barcode=PARTY-2"));
  // The same path that refused Party-1 takes a free text, so the refusals above were about the
  // barcode and not about the request.
  EXPECT_EQ(req("POST", rows, {{"txt", "PARTY-2"}}).status, 200);
}

// The unfiltered list reads its total from the kept count, which follows
// every writer (the routes and plain SQL: inserts, soft deletes, restores,
// hard deletes, a rolled-back insert): the totals of a table of filters and
// sorts stay those a count of the rows gives, and a page of the whole list
// reads about as many items as it shows.
TEST_F(ItemsHttp, ListTotalsFollowEveryWriter) {
  const int64_t w = warehouse("Store");
  // These 30 go through the route and are there when the count gets its base. What follows reaches
  // the total as changes on top of it.
  for (int i = 0; i < 30; ++i) itemID({{"txt", "Tea " + std::to_string(i)}});
  ASSERT_EQ(req("GET", "/api/v1/items").status, 200);
  app.background.drain();  // the count's base
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 400) DO BEGIN INSERT INTO \"item\" "
      "(\"itemTxt\", \"itemCode\", \"itemIsDeleted\", \"itemParentId\") VALUES ('Bulk ' || :i, "
      "'B-' || :i, MOD(:i, 10) = 0, NULL); i = i + 1; END END");
  // Takes in B-1, B-10 to B-19 and B-100 to B-199. Some of these, such as B-100, were inserted as
  // deleted, and deleting them again must not lower the total a second time.
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemCode\" STARTING WITH 'B-1'");
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = FALSE WHERE \"itemCode\" IN ('B-10', 'B-20', 'B-110')");
  // NULL means live, as FALSE does. B-30 was deleted and comes back; B-31 was live already, so its
  // change must leave the total alone.
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = NULL WHERE \"itemCode\" IN ('B-30', 'B-31')");
  // Removes live and deleted items alike, and only the live ones may lower the total: B-20 was
  // restored above, B-200 is still marked deleted.
  exec("DELETE FROM \"item\" WHERE \"itemCode\" STARTING WITH 'B-2'");
  {
    // The transaction ends with the block, uncommitted. If the total took in its insert, it would
    // be one too high.
    auto tx = mainDb.db()->begin(ctx, db::TxOptions::read_write());
    tx.exec(ctx, "INSERT INTO \"item\" (\"itemTxt\") VALUES ('never')");
  }  // rolled back
  exec(
      "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\") SELECT "
      "\"itemId\", ? FROM \"item\" WHERE MOD(\"itemId\", 4) = 0",
      {w});
  // By the steps above 193 items are live: the 30 teas and 163 of the bulk ones. The references
  // are counted after the last write, since the cases below must all see the same rows.
  const int64_t live = count("SELECT COUNT(*) FROM \"item\" WHERE \"itemIsDeleted\" IS DISTINCT FROM TRUE");
  const int64_t inStore = count(
      "SELECT COUNT(*) FROM \"item\" i WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE AND EXISTS (SELECT 1 FROM "
      "\"itemWarehouse\" iw WHERE iw.\"itemWarehouseItemId\" = i.\"itemId\" AND iw.\"itemWarehouseWarehouseId\" = ?)",
      {w});
  const int64_t named = count(
      "SELECT COUNT(*) FROM \"item\" WHERE \"itemIsDeleted\" IS DISTINCT FROM TRUE AND \"itemTxt\" CONTAINING "
      "'bulk 3'");
  // Sorting and paging must not change a total, and no item has a parent, so ROOT gives all live
  // ones. The search is 'bulk 3' in other letters with its blank escaped; it matches 101 live
  // items.
  struct Case {
    std::string query;
    int64_t total;
  } cases[] = {
      {"", live},
      {"?sortBy=txt&sortDir=asc&pageSize=7&page=3", live},
      {"?sortBy=txt&sortDir=desc", live},
      {"?sortBy=code", live},
      {"?parentId=ROOT", live},
      {"?warehouseId=" + std::to_string(w), inStore},
      {"?warehouseId=" + std::to_string(w) + "&sortBy=txt", inStore},
      {"?search=BULK%203&sortBy=txt", named},
  };
  for (const auto& c : cases) {
    auto r = req("GET", "/api/v1/items" + c.query);
    ASSERT_EQ(r.status, 200) << c.query << r.res.body;
    EXPECT_EQ(r.json()["totalCount"], c.total) << c.query;
  }
  // The sorts read down their indexes give the pages a sort of the rows
  // gives (the key made into another expression, which no index serves),
  // ties of the empty code among them.
  for (const std::string dir : {"asc", "desc"}) {
    for (const auto& [key, expr] :
         std::vector<std::pair<std::string, std::string>>{{"code", "COALESCE(i.\"itemCode\", '')"},
                                                          {"txt", "i.\"itemTxt\""}}) {
      // By code ascending, page 4 holds rows 28 to 36: the last three of the 30 empty codes and
      // then the first real ones, so it crosses the end of the ties.
      for (const int page : {1, 4}) {
        std::vector<int64_t> want;
        db::Rows rows = mainDb.db()->query(
            ctx, fmt::format("SELECT FIRST 9 SKIP {} i.\"itemId\" FROM \"item\" i WHERE i.\"itemIsDeleted\" IS "
                             "DISTINCT FROM TRUE ORDER BY {} || '' {}",
                             (page - 1) * 9, expr, dir));
        while (rows.next()) want.push_back(rows.get_int64(0));
        EXPECT_EQ(listed(fmt::format("?sortBy={}&sortDir={}&pageSize=9&page={}", key, dir, page)), want)
            << key << " " << dir << " " << page;
      }
    }
  }
  // By group, whose names repeat: the pages in turn list every item once,
  // in the order of the group names.
  for (const char* g : {"Drinks", "Food", "Gone"})
    exec("INSERT INTO \"iGroup\" (\"iGroupTxt\", \"iGroupIsDeleted\") VALUES (?, ?)", {std::string(g), g[0] == 'G'});
  // Offsets 0 to 2 hit the three groups and offset 3 an id that none of them has. Those items, the
  // ones of the deleted group and every fifth item without a group all sort under the empty text.
  exec(
      "UPDATE \"item\" SET \"itemGroupId\" = (SELECT MIN(\"iGroupId\") + MOD(\"itemId\", 4) FROM \"iGroup\") "
      "WHERE MOD(\"itemId\", 5) > 0");
  for (const std::string dir : {"asc", "desc"}) {
    // The reference sets no order among items of one group, so the pages are compared by group
    // text. groupOf turns a listed id into its text, and seen catches an id that two pages share.
    std::map<int64_t, std::string> groupOf;
    std::vector<std::string> keys, gotKeys;
    db::Rows rows = mainDb.db()->query(
        ctx, fmt::format("SELECT i.\"itemId\", COALESCE(g.\"iGroupTxt\", '') FROM \"item\" i LEFT JOIN \"iGroup\" g "
                         "ON g.\"iGroupId\" = i.\"itemGroupId\" AND g.\"iGroupIsDeleted\" IS DISTINCT FROM TRUE "
                         "WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE ORDER BY 2 {}",
                         dir));
    while (rows.next()) {
      keys.push_back(rows.get_string(1));
      groupOf[rows.get_int64(0)] = keys.back();
    }
    std::set<int64_t> seen;
    // The limit of 40 pages of 13 is well above the live items. It is there to end the loop if the
    // route never gives an empty page.
    for (int page = 1; page <= 40; ++page) {
      const auto ids = listed(fmt::format("?sortBy=group&sortDir={}&pageSize=13&page={}", dir, page));
      for (const int64_t id : ids) {
        // An id the reference does not have becomes a text no group carries, which makes the
        // comparison below fail.
        gotKeys.push_back(groupOf.contains(id) ? groupOf[id] : "not listed");
        EXPECT_TRUE(seen.insert(id).second) << id << " twice " << dir;
      }
      if (ids.empty()) break;
    }
    // Equal sequences have equal lengths. Together with no id seen twice, this means every live
    // item was listed once.
    EXPECT_EQ(gotKeys, keys) << dir;
  }
  const int64_t before = testsupport::recordReads(mainDb.db(), "item");
  EXPECT_EQ(listed("?pageSize=10").size(), 10u);
  // More than 300 items are stored at this point, so a page of 10 that read the whole table would
  // fail.
  EXPECT_LT(testsupport::recordReads(mainDb.db(), "item") - before, 100);
}

TEST_F(ItemsHttp, ListFiltersAndSmallRoutes) {
  auto empty = req("GET", "/api/v1/items");
  ASSERT_EQ(empty.status, 200) << empty.res.body;
  // The whole reply is compared, which fixes the defaults of page, size and order. It has to come
  // before the first item is created.
  EXPECT_EQ(empty.json(), (json{{"status", "ok"},
                                {"items", json::array()},
                                {"page", 1},
                                {"pageSize", 50},
                                {"totalCount", 0},
                                {"sortBy", "id"},
                                {"sortDir", "asc"}}));
  const int64_t w3 = warehouse("W3");
  // The codes also serve the suggestion further down: 007 is the greatest number, and "ITM-abc"
  // has none and must be passed over.
  const int64_t top = itemID({{"txt", "Top"}, {"code", "ITM-007"}});
  const int64_t kid = itemID({{"txt", "Kid"}, {"parentId", top}, {"code", "ITM-abc"}});
  const int64_t stocked = itemID({{"txt", "Stocked"}});
  const int64_t zero = itemID({{"txt", "Zero"}, {"defaultWarehouseId", w3}, {"openingQuantity", 0}});
  const int64_t negative = itemID({{"txt", "Negative"}, {"isAcceptNegativeSelling", true}});
  // Two rows of one pair, 4 and then 6. The item must be listed once, with the 4 of the first row
  // and not the sum of 10.
  exec(
      "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
      "\"itemWarehouseQuantity\") VALUES (?, ?, 4)",
      {stocked, w3});
  exec(
      "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
      "\"itemWarehouseQuantity\") VALUES (?, ?, 6)",
      {stocked, w3});
  // A row without a quantity: it puts the item in the warehouse, and under the stock filter its
  // negative-selling flag keeps it there.
  exec("INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\") VALUES (?, ?)",
       {negative, w3});
  exec("INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") VALUES (?, 'XX-MIDDLE-YY')", {zero});

  const std::vector<int64_t> topLevel = {top, stocked, zero, negative};
  // Three ways to ask for the items without a parent: empty, ROOT and 0. The next loop shows that
  // "00" is not read as 0 but refused.
  for (const char* p : {"", "ROOT", "0"}) EXPECT_EQ(listed(std::string("?parentId=") + p), topLevel) << p;
  for (const char* p : {"00", "-3", "x"})
    EXPECT_EQ(refusalOf("GET", std::string("/api/v1/items?parentId=") + p), "400 invalidParent") << p;
  EXPECT_EQ(listed("?parentId=" + std::to_string(top)), std::vector<int64_t>{kid});
  const std::string inW3 = "?warehouseId=" + std::to_string(w3);
  auto r = req("GET", "/api/v1/items" + inW3);
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.json()["items"].size(), 3u);
  EXPECT_EQ(r.json()["items"][0]["id"], stocked);
  EXPECT_EQ(r.json()["items"][0]["warehouseQuantity"], 4.0);
  // Without a warehouse in the request the quantity field is left out altogether, not sent as 0.
  EXPECT_FALSE(req("GET", "/api/v1/items").json()["items"][0].contains("warehouseQuantity"));
  // Zero's row holds 0, so it drops out; Negative stays through its flag.
  EXPECT_EQ(listed(inW3 + "&warehouseStockOnly=true"), (std::vector<int64_t>{stocked, negative}));
  // The word stands in a barcode row and in none of the items' own texts.
  EXPECT_EQ(listed("?search=middle"), std::vector<int64_t>{zero});
  EXPECT_EQ(req("GET", "/api/v1/items?sortBy=TXT&sortDir=DESC").json()["sortBy"], "txt");

  EXPECT_EQ(req("GET", "/api/v1/items/suggest-code").json()["code"], "ITM-008");
  // Past 999 the number simply grows a digit; three is the least width, not a fixed one.
  exec("UPDATE \"item\" SET \"itemCode\" = 'ITM-999' WHERE \"itemId\" = ?", {top});
  EXPECT_EQ(req("GET", "/api/v1/items/suggest-code").json()["code"], "ITM-1000");

  const std::string kidPath = "/api/v1/items/" + std::to_string(kid);
  const std::string topPath = "/api/v1/items/" + std::to_string(top);
  EXPECT_EQ(refusalOf("PATCH", kidPath + "/favorite", json::object()), "400 invalid body");
  auto fav = req("PATCH", kidPath + "/favorite", {{"isFavorite", true}});
  EXPECT_EQ(fav.json()["item"]["isFavorite"], true);
  EXPECT_EQ(req("GET", kidPath).json()["item"]["txt"], "Kid");
  EXPECT_EQ(refusalOf("GET", "/api/v1/items/0"), "400 invalid id");
  // The order of these requests matters. Top cannot go while Kid is live; once Kid is deleted, the
  // other routes no longer find Kid and Top can be deleted.
  EXPECT_EQ(refusalOf("DELETE", topPath), "409 hasChildren");
  EXPECT_EQ(req("DELETE", kidPath).status, 200);
  EXPECT_EQ(refusalOf("DELETE", kidPath), "404 notFound");
  EXPECT_EQ(refusalOf("GET", kidPath), "404 notFound");
  EXPECT_EQ(refusalOf("PATCH", kidPath + "/favorite", {{"isFavorite", false}}), "404 notFound");
  EXPECT_EQ(req("DELETE", topPath).status, 200);
}

}  // namespace

// The sort by group without a filter: group names that tie in the sort's
// comparison (a trailing blank, an empty and a NULL name, a deleted group,
// no group), items written before and after its counts were based, moved
// between groups and deleted. Page after page, each way, equals a sort of
// every item by the name and then the id, and a page reads about as many
// items as it shows (main sorted every item, ties in no set order).
TEST_F(ItemsHttp, GroupSortedPagesAreASortOfEveryItem) {
  // Ids in the order of the list. bulk() reaches the groups as the first id plus 0 to 6, so the
  // seven inserts must get consecutive ids.
  std::vector<int64_t> groups;
  for (const auto& [txt, deleted] : std::vector<std::pair<db::Value, bool>>{{std::string("Drinks"), false},
                                                                            {std::string("Food"), false},
                                                                            {std::string("Drinks "), true},
                                                                            {std::string(""), false},
                                                                            {db::Value(), false},
                                                                            {std::string("Gone"), true},
                                                                            {std::string("apple"), false}})
    groups.push_back(
        insert("INSERT INTO \"iGroup\" (\"iGroupTxt\", \"iGroupIsDeleted\") VALUES (?, ?) "
               "RETURNING \"iGroupId\"",
               {txt, deleted}));
  // Names are unique among the live groups of one type.
  exec("UPDATE \"iGroup\" SET \"iGroupType\" = 1 WHERE \"iGroupId\" = ?", {groups[2]});
  // Every eighth item in no group; the others in turn in each group.
  const auto bulk = [&](const std::string& name) {
    // {0} is the name and {1} the id of the first group. With i = 9 the offset is 2, the group
    // "Drinks " that starts out deleted; with i = 8 the item has no group, and with i = 23 it is
    // deleted from the start.
    exec(
        fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 300) DO BEGIN INSERT INTO \"item\" "
                    "(\"itemTxt\", \"itemCode\", \"itemIsDeleted\", \"itemGroupId\") VALUES ('{0} ' || :i, '{0}-' || :i, "
                    "MOD(:i, 23) = 0, IIF(MOD(:i, 8) = 0, NULL, {1} + MOD(:i, 7))); i = i + 1; END END",
                    name, groups.front()));
  };
  bulk("G");
  ASSERT_EQ(req("GET", "/api/v1/items?sortBy=group").status, 200);
  app.background.drain();  // the counts' bases
  bulk("H");
  // The updates overlap on purpose of the result: an item with id 143 goes to "Food" here and out
  // of any group in the next statement, and the counts must follow both moves.
  exec("UPDATE \"item\" SET \"itemGroupId\" = ? WHERE MOD(\"itemId\", 11) = 0", {groups[1]});
  exec("UPDATE \"item\" SET \"itemGroupId\" = NULL WHERE MOD(\"itemId\", 13) = 0");
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE MOD(\"itemId\", 17) = 0");
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = NULL WHERE MOD(\"itemId\", 46) = 0");
  exec("DELETE FROM \"item\" WHERE MOD(\"itemId\", 19) = 0");
  // Changes where items sort without writing to any item: those of "apple" fall under the empty
  // text, and those of "Drinks ", restored next, join "Drinks" and mix with its items by id.
  exec("UPDATE \"iGroup\" SET \"iGroupIsDeleted\" = TRUE WHERE \"iGroupId\" = ?", {groups[6]});
  exec("UPDATE \"iGroup\" SET \"iGroupIsDeleted\" = FALSE WHERE \"iGroupId\" = ?", {groups[2]});
  for (const std::string dir : {"asc", "desc"}) {
    std::vector<int64_t> want, got;
    db::Rows rows = mainDb.db()->query(
        ctx, fmt::format("SELECT i.\"itemId\" FROM \"item\" i LEFT JOIN \"iGroup\" g ON g.\"iGroupId\" = "
                         "i.\"itemGroupId\" AND g.\"iGroupIsDeleted\" IS DISTINCT FROM TRUE WHERE i.\"itemIsDeleted\" "
                         "IS DISTINCT FROM TRUE ORDER BY COALESCE(g.\"iGroupTxt\", '') {}, i.\"itemId\"",
                         dir));
    while (rows.next()) want.push_back(rows.get_int64(0));
    // The loop ends at the first empty page. The limit of 100 keeps a route that never gives one
    // from running on.
    for (int page = 1; page <= 100; ++page) {
      const auto ids = listed(fmt::format("?sortBy=group&sortDir={}&pageSize=37&page={}", dir, page));
      if (ids.empty()) break;
      got.insert(got.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(got, want) << dir;
    const auto r = req("GET", "/api/v1/items?sortBy=group&sortDir=" + dir + "&pageSize=10&page=30");
    EXPECT_EQ(r.json()["totalCount"], static_cast<int64_t>(want.size()));
    ASSERT_EQ(r.json()["items"].size(), 10u);
    // Page 30 of 10 skips 290 items, so it starts at want[290].
    EXPECT_EQ(r.json()["items"][0]["id"], want[290]);
    const int64_t before = testsupport::recordReads(mainDb.db(), "item");
    EXPECT_EQ(listed("?sortBy=group&sortDir=" + dir + "&pageSize=10").size(), 10u);
    EXPECT_LT(testsupport::recordReads(mainDb.db(), "item") - before, 100) << dir;
  }
}

// A search's total and pages are those of its CONTAINING conditions over
// every item, whichever way it reads (the count through the text index
// alone, the page down the key when most items match, or the matches
// sorted): a table of searches over items written before and after the
// kept count's base, with mixed case, Arabic, signs, NULL texts, deleted
// and hard deleted items, barcode rows of deleted items and of no item.
// A search most items match tests the barcode rows of its page only.
TEST_F(ItemsHttp, SearchTotalsAndPagesAreThoseOfEveryMatch) {
  // Every barcode here is '21' followed by a number padded with zeros to ten digits, as in
  // 210000000007 for 7. It therefore always holds "10", which makes that search match most items,
  // while the others match few or none.
  const auto bulk = [&](int from) {
    exec(fmt::format(
        "EXECUTE BLOCK AS DECLARE i INTEGER = {0}; DECLARE id INTEGER; BEGIN WHILE (i < {0} + 300) DO BEGIN "
        "INSERT INTO \"item\" (\"itemTxt\", \"itemCode\", \"itemType\", \"itemPlace\", \"itemIsDeleted\") VALUES "
        "(IIF(MOD(:i, 13) = 0, NULL, IIF(MOD(:i, 3) = 0, 'شاي ab ' || :i, 'Tea ' || :i)), "
        "IIF(MOD(:i, 4) = 0, 'x-' || :i, 'C.' || :i), IIF(MOD(:i, 50) = 0, 'zAb', NULL), "
        "IIF(MOD(:i, 70) = 0, 'shelf/' || :i, NULL), MOD(:i, 23) = 0) RETURNING \"itemId\" INTO :id; "
        "IF (MOD(:i, 9) <> 0) THEN INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") "
        "VALUES (:id, '21' || LPAD(:i, 10, '0')); i = i + 1; END END",
        from));
  };
  bulk(1);
  ASSERT_EQ(req("GET", "/api/v1/items?search=10").status, 200);
  app.background.drain();  // the counts' bases
  bulk(301);
  // A barcode row of an item that does not exist. It matches both "10" and "zz", and neither total
  // may count it.
  exec("INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") VALUES (999999, 'orphan-10 zz')");
  // Letters whose upper case is an ASCII letter, or that look like one.
  for (const char* txt : {"a\u0131b", "\u017fx", "\u212ax", "\ufb00"})
    exec("INSERT INTO \"item\" (\"itemTxt\") VALUES (?)", {std::string(txt)});
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE MOD(\"itemId\", 17) = 0");
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = NULL WHERE MOD(\"itemId\", 46) = 0");
  exec("DELETE FROM \"item\" WHERE MOD(\"itemId\", 19) = 0");
  // The new name holds "AB10" in capitals, so items that did not match "ab" or "10" by name begin
  // to after the base was made.
  exec("UPDATE \"item\" SET \"itemTxt\" = 'Renamed AB10 ' || \"itemId\" WHERE MOD(\"itemId\", 29) = 0");
  // The long run of zeros is longer than the 12 characters of a seeded barcode and must match
  // none. The last four searches aim at the four items with unusual letters above; whether they
  // match is left to CONTAINING.
  for (const std::string search : {"10", "ab", "AB", "x-1", "c.10", "shelf/7", "zz", "0000000001", "شاي", "1", "Tea 1",
                                   "000000000000000000001", "ai", "sx", "kx", "ff"}) {
    std::vector<int64_t> want, got;
    db::Rows rows = mainDb.db()->query(
        ctx,
        "SELECT i.\"itemId\" FROM \"item\" i WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE AND (i.\"itemCode\" "
        "CONTAINING ? OR i.\"itemTxt\" CONTAINING ? OR i.\"itemBarcodeTxt\" CONTAINING ? OR i.\"itemType\" "
        "CONTAINING ? OR i.\"itemPlace\" CONTAINING ? OR EXISTS (SELECT 1 FROM \"itemBarcode\" b WHERE "
        "b.\"itemBarcodeItemId\" = i.\"itemId\" AND b.\"itemBarcodeTxt\" CONTAINING ?)) ORDER BY i.\"itemId\"",
        {search, search, search, search, search, search});
    while (rows.next()) want.push_back(rows.get_int64(0));
    std::string q = "?search=";
    // Escapes all bytes but letters, digits, "-" and ".", so "shelf/7" is sent as shelf%2F7. The
    // unsigned type matters for the Arabic text: its bytes would be negative as plain char, which
    // std::isalnum must not be given.
    for (const unsigned char c : search)
      q += std::isalnum(c) || c == '-' || c == '.' ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    q += "&pageSize=97&page=";
    for (int page = 1; page <= 20; ++page) {
      const auto r = req("GET", "/api/v1/items" + q + std::to_string(page));
      ASSERT_EQ(r.status, 200) << r.res.body;
      const json body = r.json();
      // Checked before the loop can end, so a page past the last match must report the full total
      // too.
      EXPECT_EQ(body["totalCount"], static_cast<int64_t>(want.size())) << search;
      if (body["items"].empty()) break;
      for (const auto& it : body["items"]) got.push_back(it["id"]);
    }
    EXPECT_EQ(got, want) << search;
  }
  const int64_t before = testsupport::recordReads(mainDb.db(), "itemBarcode");
  EXPECT_EQ(listed("?search=10&pageSize=20").size(), 20u);
  // Over 500 barcode rows were seeded and most match. Testing them all to find 20 items would
  // exceed the bound.
  EXPECT_LT(testsupport::recordReads(mainDb.db(), "itemBarcode") - before, 100);
}

// A search most items match reads its page down the index of its order
// (name, code or id, each way; by group each group text's items in turn),
// each item tested in turn: every page is that of the whole sort, ties by
// id, over NULL and trailing-blank names, NULL codes, deleted
// items and groups, and again after writers racing the reads; and it reads
// about the page, not every match.
TEST_F(ItemsHttp, ADenseSearchPagesInEveryOrderAsTheWholeSort) {
  // Beta is created before Alpha, so an order by group id would differ from the order by name. The
  // deleted group is named 'Aaa' so that it would come first if its deletion were overlooked.
  const int64_t beta = insert("INSERT INTO \"iGroup\" (\"iGroupTxt\") VALUES ('Beta') RETURNING \"iGroupId\"");
  const int64_t alpha = insert("INSERT INTO \"iGroup\" (\"iGroupTxt\") VALUES ('Alpha') RETURNING \"iGroupId\"");
  const int64_t gone =
      insert("INSERT INTO \"iGroup\" (\"iGroupTxt\", \"iGroupIsDeleted\") VALUES ('Aaa', TRUE) RETURNING \"iGroupId\"");
  // Nine in ten with a barcode row holding "10", the others by their code
  // or name now and then.
  exec(fmt::format(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE id INTEGER; BEGIN WHILE (i <= 1200) DO BEGIN "
      "INSERT INTO \"item\" (\"itemTxt\", \"itemCode\", \"itemGroupId\", \"itemIsDeleted\") VALUES ("
      "IIF(MOD(:i, 11) = 0, NULL, IIF(MOD(:i, 7) = 0, 'Tea x' || :i || '  ', 'Tea ' || MOD(:i * 37, 1201))), "
      "IIF(MOD(:i, 6) = 0, NULL, 'C-' || MOD(:i * 53, 1201)), DECODE(MOD(:i, 4), 0, {}, 1, {}, 2, {}, NULL), "
      "MOD(:i, 23) = 0) RETURNING \"itemId\" INTO :id; "
      "IF (MOD(:i, 10) <> 0) THEN INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") "
      "VALUES (:id, '21' || LPAD(:i, 10, '0')); i = i + 1; END END",
      beta, alpha, gone));
  // The counts' bases, then the search's kept count.
  for (int i = 0; i < 2; ++i) {
    // The first round gives the counts their base and the second can then leave a kept count for
    // this search.
    ASSERT_EQ(req("GET", "/api/v1/items?search=10").status, 200);
    app.background.drain();
  }
  // key is what the request sends as sortBy, expr the same order in the reference query.
  struct Order {
    const char *key, *expr;
  };
  static constexpr Order orders[] = {{"txt", "i.\"itemTxt\""},
                                     {"code", "COALESCE(i.\"itemCode\", '')"},
                                     {"group", "COALESCE(g.\"iGroupTxt\", '')"},
                                     {"id", "i.\"itemId\""}};
  // Ties go by ascending id in both directions. The query tests code, name and barcode rows and no
  // other field, which is enough because the items of this test have no type, place or main
  // barcode.
  const auto expectWholeSort = [&](const std::string& when) {
    for (const Order& o : orders) {
      for (const std::string dir : {"asc", "desc"}) {
        std::vector<int64_t> want;
        db::Rows rows = mainDb.db()->query(
            ctx, fmt::format(
                     "SELECT i.\"itemId\" FROM \"item\" i LEFT JOIN \"iGroup\" g ON g.\"iGroupId\" = i.\"itemGroupId\" "
                     "AND g.\"iGroupIsDeleted\" IS DISTINCT FROM TRUE WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE "
                     "AND (i.\"itemCode\" CONTAINING '10' OR i.\"itemTxt\" CONTAINING '10' OR EXISTS (SELECT 1 FROM "
                     "\"itemBarcode\" b WHERE b.\"itemBarcodeItemId\" = i.\"itemId\" AND b.\"itemBarcodeTxt\" "
                     "CONTAINING '10')) ORDER BY {} {}, i.\"itemId\"",
                     o.expr, dir));
        while (rows.next()) want.push_back(rows.get_int64(0));
        // With 23 to a page these start at rows 0, 23, 138 and 345, so the start of the order and
        // places deep inside it are both read.
        for (const int page : {1, 2, 7, 16}) {
          SCOPED_TRACE(fmt::format("{}: by {} {} page {}", when, o.key, dir, page));
          const auto r = req("GET", fmt::format("/api/v1/items?search=10&sortBy={}&sortDir={}&pageSize=23&page={}",
                                                o.key, dir, page));
          ASSERT_EQ(r.status, 200) << r.res.body;
          const json body = r.json();
          EXPECT_EQ(body["totalCount"], static_cast<int64_t>(want.size()));
          std::vector<int64_t> got;
          for (const auto& it : body["items"]) got.push_back(it["id"]);
          // Both ends are held to the size of want, so a page past the end is expected to be empty
          // instead of reaching outside the vector.
          const size_t from = std::min<size_t>((page - 1) * 23, want.size()),
                       to = std::min<size_t>(from + 23, want.size());
          EXPECT_EQ(got, std::vector<int64_t>(want.begin() + from, want.begin() + to));
        }
      }
    }
  };
  expectWholeSort("seeded");
  {
    // A jthread joins when destroyed, so the end of this block waits for all three writers before
    // the drain and the second comparison.
    std::vector<std::jthread> writers;
    for (int w = 0; w < 3; ++w)
      writers.emplace_back([&, w] {
        for (int i = 0; i < 10; ++i) {
          // Assumes that ids start at 1. No two writers meet on a row, as 37 and 74 are not
          // multiples of 13: writer 2 at step 3 takes id 114, which no other step reaches. Updates
          // thus race the reads and not each other.
          const int64_t id = 1 + (w * 37 + i * 13) % 1200;
          switch (i % 4) {
            case 0:
              exec("UPDATE \"item\" SET \"itemTxt\" = NULL WHERE \"itemId\" = ?", {id});
              break;
            case 1:
              exec("UPDATE \"item\" SET \"itemCode\" = NULL, \"itemGroupId\" = ? WHERE \"itemId\" = ?", {beta, id});
              break;
            case 2:
              exec("UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemId\" = ?", {id});
              break;
            default:
              // The name holds "10", so the search gains a match while other threads are reading
              // it.
              exec("INSERT INTO \"item\" (\"itemTxt\") VALUES (?)", {fmt::format("Tea 10-{}-{}", w, i)});
          }
          // Only the status is checked, because the right page keeps changing until the writers
          // are done.
          EXPECT_EQ(req("GET", "/api/v1/items?search=10&sortBy=txt&sortDir=desc").status, 200);
        }
      });
  }
  app.background.drain();
  expectWholeSort("after writers");
  for (const Order& o : orders) {
    const int64_t before = testsupport::recordReads(mainDb.db(), "item");
    EXPECT_EQ(listed(fmt::format("?search=10&sortBy={}&sortDir=desc&pageSize=10", o.key)).size(), 10u);
    // The whole sort read every one of about a thousand matches.
    EXPECT_LT(testsupport::recordReads(mainDb.db(), "item") - before, 150) << o.key;
  }
}

// The next code read down its index gives what a read of every code gives:
// a table of codes (letter case, blanks, signs, leading zeros, too long,
// deleted, another prefix), each the greatest among many plain ones; and it
// reads few items.
TEST_F(ItemsHttp, SuggestedCodeIsOneAboveTheGreatestNumber) {
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 600) DO BEGIN INSERT INTO \"item\" "
      "(\"itemTxt\", \"itemCode\") VALUES ('S ' || :i, 'ITM-' || LPAD(:i, 4, '0')); i = i + 1; END END");
  // The stored codes have four digits, but the suggestion does not take over their width: after
  // 0600 comes 601.
  ASSERT_EQ(req("GET", "/api/v1/items/suggest-code").json()["code"], "ITM-601");
  // One item takes the codes of the table in turn. Each case overwrites the one before, so the
  // greatest number falls back to 600 in between.
  const int64_t odd = insert("INSERT INTO \"item\" (\"itemTxt\") VALUES ('odd') RETURNING \"itemId\"");
  struct Case {
    db::Value code;
    bool deleted;
    std::string next;
  } cases[] = {
      {std::string("itm-900"), false, "ITM-901"},
      {std::string("  ITM-901 "), false, "ITM-902"},
      {std::string("\tItM-950"), false, "ITM-951"},
      {std::string("ITM-+960"), false, "ITM-961"},
      {std::string("ITM-0000000000000000000970"), false, "ITM-971"},
      {std::string("ITM-123456789012345678"), false, "ITM-123456789012345679"},
      {std::string("ITM-99999999999999999999"), false, "ITM-601"},
      {std::string("ITM--5000"), false, "ITM-601"},
      {std::string("ITM-5000x"), false, "ITM-601"},
      {std::string("XITM-5000"), false, "ITM-601"},
      {std::string("ITM- 5000"), false, "ITM-601"},
      {std::string("ITM-5000"), true, "ITM-601"},
      {std::string("ITM-"), false, "ITM-601"},
      {db::Value(), false, "ITM-601"},
  };
  // A number counts if, after the prefix, it is digits with an optional plus and fits: 18 digits
  // do, twenty nines do not. A minus, an inner blank, a trailing letter, nothing at all or a
  // deleted item leaves the 600 in charge and gives ITM-601.
  for (const auto& c : cases) {
    exec("UPDATE \"item\" SET \"itemCode\" = ?, \"itemIsDeleted\" = ? WHERE \"itemId\" = ?", {c.code, c.deleted, odd});
    const int64_t before = testsupport::recordReads(mainDb.db(), "item");
    EXPECT_EQ(req("GET", "/api/v1/items/suggest-code").json()["code"], c.next)
        << (c.code.is_null() ? "NULL" : c.code.text());
    // Some 600 codes are stored, so reading them all to find the greatest would fail.
    EXPECT_LT(testsupport::recordReads(mainDb.db(), "item") - before, 20);
  }
}
