// An item's child resources through the real router: units, barcode rows,
// warehouse rows, bill-of-materials lines and drug ingredient lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/item_routes_fixture.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// Drives the child rows of an item over HTTP and then checks the replies, the tables and the
// values copied onto the item itself. The helpers wrap a request, check its status and hand back
// the row or list from the reply, while raw SQL builds states such as deleted units or a default
// warehouse. Two triggers, armed by rows in "forceFail", make a later step of a request fail so
// that the tests can see the earlier writes undone. A test that arms one must empty the table
// before it updates items again, since the triggers fire for raw SQL as well.
class ItemChildrenHttp : public catalog::testing::ItemRoutes {
 protected:
  void SetUp() override {
    // The base set-up goes first: the triggers refer to tables and an exception that must exist
    // when they are created.
    ItemRoutes::SetUp();
    // With a row 1 in "forceFail": a failure of any item update.
    exec(
        "CREATE TRIGGER \"tForced\" FOR \"item\" BEFORE UPDATE AS BEGIN "
        "IF (EXISTS (SELECT 1 FROM \"forceFail\" WHERE \"on\" = 1)) THEN EXCEPTION \"eForced\"; END");
    // With a row 2: a failure when a unit row loses its buy flag.
    exec(
        "CREATE TRIGGER \"tFlags\" FOR \"itemUnit\" BEFORE UPDATE AS BEGIN "
        "IF (EXISTS (SELECT 1 FROM \"forceFail\" WHERE \"on\" = 2) AND OLD.\"itemUnitIsDefaultBuy\" "
        "AND NOT NEW.\"itemUnitIsDefaultBuy\") THEN EXCEPTION \"eForced\"; END");
  }
  static std::string path(int64_t item, const std::string& res) {
    return "/api/v1/items/" + std::to_string(item) + "/" + res;
  }
  static std::string path(int64_t item, const std::string& res, int64_t id) {
    return path(item, res) + "/" + std::to_string(id);
  }
  // Creates the item through the API rather than by SQL, so that it also gets the unit row, and
  // the barcode row if a barcode is given, that the tests rely on.
  int64_t itemID(const json& body) {
    auto r = req("POST", "/api/v1/items", body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"]["id"];
  }
  json getItem(int64_t id) { return req("GET", "/api/v1/items/" + std::to_string(id)).json()["item"]; }
  // The reply carries the child row under the key "item", the same key an item's own reply uses.
  // Creates of materials and drug ingredients must pass 201 as the status.
  json post(int64_t item, const std::string& res, const json& body, int status = 200) {
    auto r = req("POST", path(item, res), body);
    EXPECT_EQ(r.status, status) << res << " " << body.dump() << " " << r.res.body;
    return r.json()["item"];
  }
  json put(int64_t item, const std::string& res, int64_t id, const json& body) {
    auto r = req("PUT", path(item, res, id), body);
    EXPECT_EQ(r.status, 200) << res << " " << body.dump() << " " << r.res.body;
    return r.json()["item"];
  }
  json list(int64_t item, const std::string& res) {
    auto r = req("GET", path(item, res));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["items"];
  }
  // Written by SQL so that a unit can start out deleted.
  int64_t unit(const std::string& name, bool deleted = false) {
    return insert("INSERT INTO \"iUnit\" (\"iUnitTxt\", \"iUnitIsDeleted\") VALUES (?, ?) RETURNING \"iUnitId\"",
                  {name, deleted});
  }
  int64_t ingredient(const std::string& name, bool deleted = false) {
    return insert(
        "INSERT INTO \"drugIngredient\" (\"drugIngredientTxt\", \"drugIngredientIsDeleted\") VALUES (?, ?) "
        "RETURNING \"drugIngredientId\"",
        {name, deleted});
  }
  // The lowest id is the primary row only while the flags are as the item's creation left them.
  // Once another row has taken both flags this still returns the first one, so take the id early
  // and keep it.
  int64_t primaryUnitRow(int64_t item) {
    return count("SELECT MIN(\"itemUnitId\") FROM \"itemUnit\" WHERE \"itemUnitItemId\" = ?", {item});
  }
};

// A valid body of each resource for the item, made with the fixture's rows.
struct Resource {
  std::string Name;
  // What a successful POST answers; PUT and DELETE answer 200 for every resource.
  int CreateStatus;
};
// The names double as path segments. A resource added here also needs a body in bodyFor, or it
// falls through to the drug ingredient one.
const std::vector<Resource> kResources = {
    {"units", 200}, {"barcodes", 200}, {"warehouses", 200}, {"materials", 201}, {"drug-ingredients", 201}};

// Runs the same path, ownership and deleted-item checks over every entry of kResources, so a rule
// that holds for one resource but not for another shows up under that resource's trace name.
TEST_F(ItemChildrenHttp, PathRulesAndOwnershipHoldForEveryResource) {
  const int64_t piece = unit("piece");
  const int64_t drug = ingredient("Paracetamol");
  const int64_t sub = itemID({{"txt", "Sub"}});
  const int64_t a = itemID({{"txt", "A"}, {"unitUnitId", piece}});
  const int64_t b = itemID({{"txt", "B"}, {"unitUnitId", piece}});
  const int64_t gone = itemID({{"txt", "Gone"}});
  int n = 0;
  // Each call counts n up, so barcode texts and warehouses never repeat within the test. Units,
  // materials and ingredients may repeat, and their bodies stay the same.
  auto bodyFor = [&](const std::string& res) -> json {
    ++n;
    if (res == "units") return {{"unitId", piece}};
    if (res == "barcodes") return {{"txt", "CODE-" + std::to_string(n)}};
    // An item keeps one row per warehouse: each row names a warehouse of its own.
    if (res == "warehouses") return {{"warehouseId", warehouse("W" + std::to_string(n))}, {"quantity", 1}};
    if (res == "materials") return {{"subItemId", sub}, {"subItemUnitId", piece}};
    return {{"ingredientId", drug}};
  };
  // Made before the item goes.
  std::map<std::string, int64_t> goneRows;
  // The second row: the first barcode row would be the primary one.
  for (const auto& r : kResources) {
    post(gone, r.Name, bodyFor(r.Name), r.CreateStatus);
    goneRows[r.Name] = post(gone, r.Name, bodyFor(r.Name), r.CreateStatus)["id"];
  }
  // Deleted by flag only, so the child rows made above stay in their tables for the last checks of
  // the loop.
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemId\" = ?", {gone});

  for (const auto& r : kResources) {
    SCOPED_TRACE(r.Name);
    // Not a number, zero and negative: an item id has to be a positive integer.
    for (const std::string bad : {"abc", "0", "-5"}) {
      for (const auto& [method, target] :
           std::vector<std::pair<std::string, std::string>>{{"GET", "/api/v1/items/" + bad + "/" + r.Name},
                                                            {"POST", "/api/v1/items/" + bad + "/" + r.Name},
                                                            {"PUT", "/api/v1/items/" + bad + "/" + r.Name + "/1"},
                                                            {"DELETE", "/api/v1/items/" + bad + "/" + r.Name + "/1"}}) {
        // The body is valid for the resource, so only the item id in the path can cause the
        // refusal.
        auto reply = req(method, target, bodyFor(r.Name));
        EXPECT_EQ(reply.status, 400) << method << " " << target;
        EXPECT_EQ(reply.json().value("message", ""), "dataError");
        EXPECT_EQ(reply.json().value("technicalDetail", ""), "invalid itemId");
      }
    }
    // Here the item is good and the row id is not, which gives a different text from the one for a
    // bad item id.
    EXPECT_EQ(refusalOf("PUT", path(a, r.Name, 0), bodyFor(r.Name)), "400 invalid id");
    EXPECT_EQ(refusalOf("DELETE", path(a, r.Name, 0)), "400 invalid id");
    // The body must be a JSON object; an array is refused before any field is looked at.
    EXPECT_EQ(refusalOf("POST", path(a, r.Name), json::array()), "400 invalid request body");
    // An item marked deleted answers exactly like id 999, which was never created.
    EXPECT_EQ(refusalOf("GET", path(gone, r.Name)), "404 itemNotFound");
    EXPECT_EQ(refusalOf("POST", path(gone, r.Name), bodyFor(r.Name)), "404 itemNotFound");
    EXPECT_EQ(refusalOf("GET", path(999, r.Name)), "404 itemNotFound");

    // Ascending ids; another item's row answers notFound and stays.
    if (r.Name != "units") {
      // Units are left out because creating an item already gives it a unit row.
      EXPECT_EQ(list(a, r.Name), json::array());
    }
    const int64_t first = post(a, r.Name, bodyFor(r.Name), r.CreateStatus)["id"];
    const int64_t second = post(a, r.Name, bodyFor(r.Name), r.CreateStatus)["id"];
    const json rows = list(a, r.Name);
    // An assertion that stops the test, since the next line indexes from the end and would run out
    // of range on a shorter list.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2]["id"], first);
    EXPECT_EQ(rows.back()["id"], second);
    // Item b exists, so the answer is notFound for the row and not itemNotFound.
    EXPECT_EQ(refusalOf("PUT", path(b, r.Name, second), bodyFor(r.Name)), "404 notFound");
    EXPECT_EQ(refusalOf("DELETE", path(b, r.Name, second)), "404 notFound");
    EXPECT_EQ(list(a, r.Name).size(), rows.size());

    // The deleted item's rows still change and go.
    EXPECT_EQ(req("PUT", path(gone, r.Name, goneRows[r.Name]), bodyFor(r.Name)).status, 200);
    // Unlike GET and POST, which answer 404 for the deleted item, a change or removal by row id
    // still works. The PUT has to come first because this removes the row.
    EXPECT_EQ(req("DELETE", path(gone, r.Name, goneRows[r.Name])).status, 200);
  }
}

// Follows one item through three unit rows. The row holding both the buy and the sale flag counts
// as primary, and the steps build on each other: the later deletes depend on the flags moved
// before them.
TEST_F(ItemChildrenHttp, UnitRowsNormaliseAndKeepTheDefaults) {
  const int64_t piece = unit("piece");
  const int64_t box = unit("box");
  const int64_t id = itemID({{"txt", "Tea"}, {"unitUnitId", piece}});
  const int64_t primary = primaryUnitRow(id);

  // A rate of 0 sent on purpose is refused, while a missing rate is accepted further down and
  // becomes 1. A name of blanks counts as no unit at all.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"unitId", box}, {"conversionRate", 0}}, "400 invalidConversionRate"},
      {{{"unitId", box}, {"conversionRate", -1}}, "400 invalidConversionRate"},
      {{{"unitName", "   "}}, "400 unitRequired"},
      {json::object(), "400 unitRequired"},
      {{{"unitId", "x"}}, "400 invalid request body"},
  };
  for (const auto& [body, want] : refused) EXPECT_EQ(refusalOf("POST", path(id, "units"), body), want) << body.dump();

  EXPECT_EQ(post(id, "units", {{"unitId", box}})["conversionRate"], 1.0);
  // Names the unit by text instead of id, with blanks around it to be trimmed, and shows that
  // negative prices are stored as sent.
  const json big = post(id, "units",
                        {{"unitName", " Carton "},
                         {"conversionRate", 1000},
                         {"buyPrice", -2.5},
                         {"salePrice9", -1},
                         {"isDefaultBuy", true}});
  EXPECT_EQ(big["conversionRate"], 1000.0);
  EXPECT_EQ(big["buyPrice"], -2.5);
  EXPECT_EQ(big["salePrice9"], -1.0);
  EXPECT_EQ(big["unitName"], "Carton");
  // Only the buy flag moved: the first row keeps its sale flag and stays primary.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemUnit\" WHERE \"itemUnitItemId\" = ? AND \"itemUnitIsDefaultBuy\"", {id}),
            1);
  // The buy flag moved to the Carton row, so the first row now holds the sale flag alone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemUnit\" WHERE \"itemUnitId\" = ? AND \"itemUnitIsDefaultSale\" "
                  "AND NOT \"itemUnitIsDefaultBuy\"",
                  {primary}),
            1);

  // The primary row's edit reaches the item; a non-primary row given both flags does not.
  put(id, "units", primary, {{"unitId", box}, {"conversionRate", 6}, {"isDefaultSale", true}, {"salePrice1", 9}});
  // The item keeps its own copy of the primary row's unit, name, rate and prices, and these checks
  // read that copy.
  json item = getItem(id);
  EXPECT_EQ(item["unitUnitId"], box);
  EXPECT_EQ(item["unitUnitName"], "box");
  EXPECT_EQ(item["unitConversionRate"], 6.0);
  EXPECT_EQ(item["unitSalePrice1"], 9.0);
  const int64_t bigID = big["id"];
  put(id, "units", bigID, {{"unitId", piece}, {"conversionRate", 24}, {"isDefaultBuy", true}, {"isDefaultSale", true}});
  // The Carton row now has rate 24 and both flags, yet the item keeps the 6 it took from the first
  // row.
  EXPECT_EQ(getItem(id)["unitConversionRate"], 6.0);

  // Delete: the primary row is blocked, another goes with its barcode rows.
  EXPECT_EQ(refusalOf("DELETE", path(id, "units", bigID)), "409 primaryUnitDeleteBlocked");
  // The barcode hangs on the former primary row, which may now be deleted; a count of 0 afterwards
  // shows that the barcode went with it.
  post(id, "barcodes", {{"txt", "TEA-P"}, {"unitId", primary}});
  EXPECT_EQ(req("DELETE", path(id, "units", primary)).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemBarcode\" WHERE \"itemBarcodeItemId\" = ?", {id}), 0);

  const int64_t lone = itemID({{"txt", "Lone"}});
  // An item's single unit row is its primary one, so an item cannot be left without units this
  // way.
  EXPECT_EQ(refusalOf("DELETE", path(lone, "units", primaryUnitRow(lone))), "409 primaryUnitDeleteBlocked");
}

// Covers the scale flag, which a PUT resets and a later item request may set again, and the names
// shown for rows whose unit is deleted or missing.
TEST_F(ItemChildrenHttp, UnitScaleFlagAndNamesOfDeletedUnits) {
  const int64_t piece = unit("piece");
  const int64_t kg = unit("كجم");
  const int64_t id = itemID({{"txt", "Sugar"}, {"unitUnitId", piece}});
  const int64_t row = post(id, "units", {{"unitId", piece}, {"requiresScale", true}})["id"];
  // A PUT replaces the whole row: the flag left out of the body goes back to false instead of
  // keeping its old value.
  EXPECT_EQ(put(id, "units", row, {{"unitId", piece}})["requiresScale"], false);
  const int64_t weighed = post(id, "units", {{"unitId", kg}, {"requiresScale", true}})["id"];
  // The reply still says false for the weighed unit too, because the repair has not run yet at
  // this point.
  EXPECT_EQ(put(id, "units", weighed, {{"unitId", kg}})["requiresScale"], false);
  getItem(id);  // the next item request runs the weight repair
  // The repair sets the flag again for the row in كجم, while the row in pieces, checked next,
  // stays without it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemUnit\" WHERE \"itemUnitId\" = ? AND \"itemUnitRequiresScale\"", {weighed}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemUnit\" WHERE \"itemUnitId\" = ? AND \"itemUnitRequiresScale\"", {row}), 0);

  exec("UPDATE \"iUnit\" SET \"iUnitIsDeleted\" = TRUE WHERE \"iUnitId\" = ?", {kg});
  // A row no API call could create: it has no unit and no rate, and must still be listed without
  // an error.
  const int64_t bare = insert("INSERT INTO \"itemUnit\" (\"itemUnitItemId\") VALUES (?) RETURNING \"itemUnitId\"", {id});
  // Counts the rows the loop recognises. Without it, a list lacking both rows would pass, as
  // neither branch would run.
  int seen = 0;
  for (const auto& r : list(id, "units")) {
    if (r["id"] == weighed) {
      // A deleted unit keeps its name in the unit list, unlike the deleted units of material
      // lines, which show an empty one.
      EXPECT_EQ(r["unitName"], "كجم");
      ++seen;
    } else if (r["id"] == bare) {
      EXPECT_EQ(r["unitName"], "");
      EXPECT_TRUE(r["unitId"].is_null());
      // A rate missing in the table reads as 0, not as the 1 that a create fills in.
      EXPECT_EQ(r["conversionRate"], 0.0);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 2);
}

TEST_F(ItemChildrenHttp, BarcodeRowsTakeUnitsAndGuardTheNamespace) {
  const int64_t piece = unit("piece");
  const int64_t box = unit("box");
  const int64_t id = itemID({{"txt", "Milk"}, {"unitUnitId", piece}, {"barcodeTxt", "MILK"}});
  const int64_t other = itemID({{"txt", "Other"}});
  const int64_t primary = primaryUnitRow(id);
  // The barcode given at creation got a row of its own; as the item's first, it has the lowest id.
  const int64_t mainRow =
      count("SELECT MIN(\"itemBarcodeId\") FROM \"itemBarcode\" WHERE \"itemBarcodeItemId\" = ?", {id});

  // No unit is named, so the row goes to the item's primary unit row. The text and both
  // descriptions lose their outer blanks.
  const json second = post(id, "barcodes", {{"txt", " M-2 "}, {"d1", " x "}, {"d2", "y"}});
  EXPECT_EQ(second["unitId"], primary);
  EXPECT_EQ(second["txt"], "M-2");
  EXPECT_EQ(second["d1"], "x");
  // Texts are compared without regard to case, so "milk" collides with "MILK". A unit row of
  // another item is refused even though it exists.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"txt", "   "}}, "400 barcodeRequired"},
      {{{"txt", "milk"}}, "409 barcodeExists"},
      {{{"txt", "M-3"}, {"unitId", primaryUnitRow(other)}}, "400 invalidUnit"},
  };
  for (const auto& [body, want] : refused)
    EXPECT_EQ(refusalOf("POST", path(id, "barcodes"), body), want) << body.dump();
  // With no unit rows left there is no primary one to fall back on, so a body without a unit is
  // refused.
  exec("DELETE FROM \"itemUnit\" WHERE \"itemUnitItemId\" = ?", {other});
  EXPECT_EQ(refusalOf("POST", path(other, "barcodes"), {{"txt", "NEW"}}), "400 invalidUnit");

  // The primary row may keep the main barcode's text, not take another row's.
  EXPECT_EQ(put(id, "barcodes", mainRow, {{"txt", "Milk"}})["txt"], "Milk");
  // "m-2" belongs to the second row in another case, so the clash is found on updates as well as
  // on creates.
  EXPECT_EQ(refusalOf("PUT", path(id, "barcodes", mainRow), {{"txt", "m-2"}}), "409 barcodeExists");
  const int64_t secondID = second["id"];
  // The row's own text does not count as taken. The description d2, left out here, is emptied
  // rather than kept.
  EXPECT_EQ(put(id, "barcodes", secondID, {{"txt", "M-2"}, {"d1", "x"}})["d2"], "");
  put(id, "barcodes", mainRow, {{"txt", "MILK-NEW"}});
  // Editing the barcode row does not rename the item's main barcode, so the two may differ from
  // here on.
  EXPECT_EQ(getItem(id)["barcodeTxt"], "MILK");

  // Blocked as the lowest barcode row of the primary unit row, not because of its text, which has
  // just changed.
  EXPECT_EQ(refusalOf("DELETE", path(id, "barcodes", mainRow)), "409 primaryBarcodeDeleteBlocked");
  // Another unit row turns primary: its lowest barcode row is the blocked one.
  const int64_t boxRow = post(id, "units", {{"unitId", box}})["id"];
  const int64_t onBox = post(id, "barcodes", {{"txt", "BOX-1"}, {"unitId", boxRow}})["id"];
  const int64_t onBox2 = post(id, "barcodes", {{"txt", "BOX-2"}, {"unitId", boxRow}})["id"];
  // Both flags together make the box row primary, and with it moves the protection of the lowest
  // barcode row.
  put(id, "units", boxRow, {{"unitId", box}, {"isDefaultBuy", true}, {"isDefaultSale", true}});
  EXPECT_EQ(refusalOf("DELETE", path(id, "barcodes", onBox)), "409 primaryBarcodeDeleteBlocked");
  EXPECT_EQ(req("DELETE", path(id, "barcodes", onBox2)).status, 200);
  // The first barcode row was blocked above and goes now, since its unit row is no longer primary.
  EXPECT_EQ(req("DELETE", path(id, "barcodes", mainRow)).status, 200);
  EXPECT_EQ(req("DELETE", path(id, "barcodes", secondID)).status, 200);
}

// The item's opening quantity follows the rows of its default warehouse, rounded to a whole
// number. The steps share two rows, and the order matters because a warehouse may appear only once
// per item.
TEST_F(ItemChildrenHttp, WarehouseRowsSetTheOpeningQuantity) {
  const int64_t main = warehouse("Main");
  const int64_t side = warehouse("Side");
  const int64_t gone = warehouse("Gone", true);
  const int64_t id = itemID({{"txt", "Rice"}});
  // Set by SQL before any warehouse row exists, so the opening quantity is still NULL at this
  // point.
  exec("UPDATE \"item\" SET \"itemDefaultWarehouseId\" = ? WHERE \"itemId\" = ?", {main, id});
  // NULL reads as -1 here, which keeps "never set" apart from a computed 0.
  auto opening = [&] {
    return count("SELECT COALESCE(\"itemOpeningQuantity\", -1) FROM \"item\" WHERE \"itemId\" = ?", {id});
  };

  // Each body also carries the quantity -1, so the list fixes the order of the checks: a warehouse
  // must be named, then be live, and only then is the quantity judged.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"quantity", -1}}, "400 warehouseRequired"},
      {{{"warehouseId", 0}, {"quantity", -1}}, "400 warehouseRequired"},
      {{{"warehouseId", gone}, {"quantity", -1}}, "400 invalidWarehouse"},
      {{{"warehouseId", side}, {"quantity", -1}}, "400 negativeNotAllowed"},
  };
  for (const auto& [body, want] : refused)
    EXPECT_EQ(refusalOf("POST", path(id, "warehouses"), body), want) << body.dump();

  const json empty = post(id, "warehouses", {{"warehouseId", side}, {"place", " A-1 "}});
  // A missing quantity stays null, while an explicit 0 in the update below comes back as 0.
  EXPECT_TRUE(empty["quantity"].is_null());
  EXPECT_EQ(empty["place"], "A-1");
  EXPECT_EQ(empty["warehouseTxt"], "Side");
  const int64_t sideRow = empty["id"];
  EXPECT_EQ(put(id, "warehouses", sideRow, {{"warehouseId", side}, {"quantity", 0}})["quantity"], 0.0);
  // Side is not the default warehouse, so its rows leave the opening quantity unset.
  EXPECT_EQ(opening(), -1);

  const int64_t first = post(id, "warehouses", {{"warehouseId", main}, {"quantity", 2.5}})["id"];
  // 2.5 rounds up to 3, and the 2.25 that follows rounds down to 2.
  EXPECT_EQ(opening(), 3);
  put(id, "warehouses", first, {{"warehouseId", main}, {"quantity", 2.25}});
  EXPECT_EQ(opening(), 2);
  // The stock reads take one row of a warehouse: a second is refused, by a
  // create or by an update onto a warehouse another row holds.
  EXPECT_EQ(refusalOf("POST", path(id, "warehouses"), {{"warehouseId", main}, {"quantity", 3.25}}),
            "409 duplicateWarehouse");
  EXPECT_EQ(refusalOf("PUT", path(id, "warehouses", sideRow), {{"warehouseId", main}}), "409 duplicateWarehouse");
  // Both refusals left the table alone: one row for Main and one for Side.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ?", {id}), 2);
  EXPECT_EQ(opening(), 2);
  // The row of the default warehouse cannot be deleted, though the update below may move it to
  // another warehouse.
  EXPECT_EQ(refusalOf("DELETE", path(id, "warehouses", first)), "409 primaryWarehouseDeleteBlocked");
  // Side has to be free before the first row can move there, or that update would be a duplicate.
  EXPECT_EQ(req("DELETE", path(id, "warehouses", sideRow)).status, 200);
  put(id, "warehouses", first, {{"warehouseId", side}, {"quantity", 1}});
  // The move leaves Main without rows, and the opening quantity becomes 0, not NULL.
  EXPECT_EQ(opening(), 0);

  // A failing opening-quantity step keeps the row as it was.
  exec("INSERT INTO \"forceFail\" VALUES (1)");
  // Moving back to Main needs an item update, which the trigger fails. The row must still show
  // Side and 1 afterwards, so both writes share one transaction.
  EXPECT_EQ(req("PUT", path(id, "warehouses", first), {{"warehouseId", main}, {"quantity", 9}}).status, 500);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM \"itemWarehouse\" WHERE \"itemWarehouseId\" = ? AND \"itemWarehouseWarehouseId\" = ? "
            "AND \"itemWarehouseQuantity\" = 1",
            {first, side}),
      1);
  // Must go before the raw UPDATE of the item below, which would trip the same trigger.
  exec("DELETE FROM \"forceFail\"");
  EXPECT_EQ(opening(), 0);

  exec("UPDATE \"warehouse\" SET \"warehouseIsDeleted\" = TRUE WHERE \"warehouseId\" = ?", {side});
  // The row outlives its deleted warehouse and is listed with an empty name.
  EXPECT_EQ(list(id, "warehouses")[0]["warehouseTxt"], "");
  // Without a default warehouse every row goes.
  exec("UPDATE \"item\" SET \"itemDefaultWarehouseId\" = NULL WHERE \"itemId\" = ?", {id});
  for (const auto& r : list(id, "warehouses"))
    EXPECT_EQ(req("DELETE", path(id, "warehouses", r["id"].get<int64_t>())).status, 200);
}

// Covers where a line's rate comes from and how its products are formed. In the last request 9e9 *
// 9e9 is 8.1e19, far beyond the twelve digits DECIMAL(18,6) has before the point.
TEST_F(ItemChildrenHttp, MaterialLinesTakeRatesAndProducts) {
  const int64_t dozen = unit("dozen");
  const int64_t loose = unit("loose");
  const int64_t gone = unit("gone", true);
  const int64_t kit = itemID({{"txt", "Kit"}});
  const int64_t egg = itemID({{"txt", "Egg"}});
  const int64_t dead = itemID({{"txt", "Dead"}});
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemId\" = ?", {dead});
  // Gives Egg a unit row of 12 per dozen, the source of the default rates below.
  exec("INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", \"itemUnitConvertionRate\") VALUES (?, ?, 12)",
       {egg, dozen});
  // The unit "gone" is refused because it is deleted and Egg has no row with it; a deleted unit
  // that Egg does carry is accepted later.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"subItemUnitId", dozen}}, "400 materialItemRequired"},
      {{{"subItemId", kit}, {"subItemUnitId", dozen}}, "400 materialSelfNotAllowed"},
      {{{"subItemId", dead}, {"subItemUnitId", dozen}}, "400 invalidMaterialItem"},
      {{{"subItemId", egg}}, "400 materialUnitRequired"},
      {{{"subItemId", egg}, {"subItemUnitId", gone}}, "400 invalidMaterialUnit"},
      {{{"subItemId", egg}, {"subItemUnitId", dozen}, {"quantity", -1}}, "400 invalidMaterialQuantity"},
  };
  for (const auto& [body, want] : refused)
    EXPECT_EQ(refusalOf("POST", path(kit, "materials"), body), want) << body.dump();

  // A missing or zero rate is taken from the sub item's unit row, here 12; a rate of 6 is kept.
  // Egg has no row for "loose", so the rate is 1.
  const std::vector<std::tuple<json, double>> rates = {
      {{{"subItemId", egg}, {"subItemUnitId", dozen}}, 12},
      {{{"subItemId", egg}, {"subItemUnitId", dozen}, {"subItemConversionRate", 6}}, 6},
      {{{"subItemId", egg}, {"subItemUnitId", dozen}, {"subItemConversionRate", 0}}, 12},
      {{{"subItemId", egg}, {"subItemUnitId", loose}}, 1},
  };
  for (const auto& [body, rate] : rates)
    EXPECT_EQ(post(kit, "materials", body, 201)["subItemConversionRate"], rate) << body.dump();

  const json line =
      post(kit, "materials", {{"subItemId", egg}, {"subItemUnitId", dozen}, {"quantity", 2}, {"price", 1.5}}, 201);
  // 2 dozen at 12 make 24, while the total is 2 * 1.5 = 3: the price applies to the line's unit,
  // not to single eggs.
  EXPECT_EQ(line["quantityConversionRate"], 24.0);
  EXPECT_EQ(line["total"], 3.0);
  EXPECT_EQ(line["subItemTxt"], "Egg");
  EXPECT_EQ(line["subItemUnitTxt"], "dozen");
  EXPECT_EQ(line["canRemoveInPOS"], true);
  const int64_t lineID = line["id"];
  const json fixed = put(kit, "materials", lineID,
                         {{"subItemId", egg},
                          {"subItemUnitId", dozen},
                          {"quantity", 2},
                          {"price", 1.5},
                          {"total", 10},
                          {"canRemoveInPOS", false}});
  // A total sent in the body wins over the product, which would again be 3.
  EXPECT_EQ(fixed["total"], 10.0);
  EXPECT_EQ(fixed["canRemoveInPOS"], false);
  // Left out of an update, the flag returns to its default of true and does not keep the stored
  // false.
  EXPECT_EQ(put(kit, "materials", lineID, {{"subItemId", egg}, {"subItemUnitId", dozen}})["canRemoveInPOS"], true);

  // A deleted unit the sub item still carries; a loop of two items.
  exec("UPDATE \"iUnit\" SET \"iUnitIsDeleted\" = TRUE WHERE \"iUnitId\" = ?", {dozen});
  EXPECT_EQ(post(kit, "materials", {{"subItemId", egg}, {"subItemUnitId", dozen}}, 201)["subItemUnitTxt"], "");
  // Kit already contains Egg, and Egg may still take Kit. Only an item naming itself is refused,
  // so code that walks these lines can meet a loop.
  post(egg, "materials", {{"subItemId", kit}, {"subItemUnitId", loose}}, 201);

  // A product beyond DECIMAL(18,6) is refused as the database would.
  EXPECT_EQ(req("POST", path(kit, "materials"),
                {{"subItemId", egg}, {"subItemUnitId", loose}, {"subItemConversionRate", 9e9}, {"quantity", 9e9}})
                .status,
            400);
}

TEST_F(ItemChildrenHttp, DrugIngredientLinesNameLiveIngredients) {
  const int64_t para = ingredient("Paracetamol");
  const int64_t old = ingredient("Old", true);
  const int64_t id = itemID({{"txt", "Panadol"}});
  // A missing, zero, deleted or unknown id gives the same refusal. Each entry spells out json
  // because the loop needs one common type for its braced list.
  for (const json& body :
       {json::object(), json{{"ingredientId", 0}}, json{{"ingredientId", old}}, json{{"ingredientId", 999}}}) {
    EXPECT_EQ(refusalOf("POST", path(id, "drug-ingredients"), body), "400 drugIngredientRequired") << body.dump();
  }
  const json first = post(id, "drug-ingredients", {{"ingredientId", para}, {"concentration", " 500 mg "}}, 201);
  EXPECT_EQ(first["concentration"], "500 mg");
  EXPECT_EQ(first["ingredientTxt"], "Paracetamol");
  // The same ingredient may appear twice on an item, and a missing concentration becomes an empty
  // text.
  EXPECT_EQ(post(id, "drug-ingredients", {{"ingredientId", para}}, 201)["concentration"], "");
  exec("UPDATE \"drugIngredient\" SET \"drugIngredientIsDeleted\" = TRUE WHERE \"drugIngredientId\" = ?", {para});
  const json rows = list(id, "drug-ingredients");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["ingredientId"], para);
  // Deleting the ingredient keeps the line and its id but empties the name shown.
  EXPECT_EQ(rows[1]["ingredientTxt"], "");
}

// Fails an update at two later steps, the copy to the item and the clearing of flags on other
// rows, and checks that the unit row written before them is undone.
TEST_F(ItemChildrenHttp, AFailedItemRefreshLeavesTheUnitRowAndItem) {
  const int64_t piece = unit("piece");
  const int64_t box = unit("box");
  const int64_t id = itemID({{"txt", "Oil"}, {"unitUnitId", piece}});
  const int64_t primary = primaryUnitRow(id);
  const int64_t other = post(id, "units", {{"unitId", box}})["id"];
  exec("INSERT INTO \"forceFail\" VALUES (1)");
  EXPECT_EQ(
      req("PUT", path(id, "units", primary), {{"unitId", box}, {"conversionRate", 5}, {"isDefaultBuy", true}}).status,
      500);
  exec("DELETE FROM \"forceFail\"");
  // Still the old unit and the rate 1: the row's own write was rolled back together with the
  // failed item update.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemUnit\" WHERE \"itemUnitId\" = ? AND \"itemUnitUnitId\" = ? "
                  "AND \"itemUnitConvertionRate\" = 1",
                  {primary, piece}),
            1);
  EXPECT_EQ(getItem(id)["unitUnitId"], piece);

  // A failure in the flag clearing leaves the written row too.
  exec("INSERT INTO \"forceFail\" VALUES (2)");
  // Giving this row the buy flag takes it from the primary row, and that clearing trips the second
  // trigger. The row's own write only gains the flag, so it passes the trigger and must be undone.
  EXPECT_EQ(req("PUT", path(id, "units", other), {{"unitId", box}, {"conversionRate", 7}, {"isDefaultBuy", true}}).status,
            500);
  // The rate is the 1 filled in at creation, not the 7 just sent.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemUnit\" WHERE \"itemUnitId\" = ? AND \"itemUnitConvertionRate\" = 1",
                  {other}),
            1);
}

}  // namespace
