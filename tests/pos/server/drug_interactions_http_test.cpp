// The pharmacy counter's catalogue reads: alternatives of an item and the
// interaction check of a cart.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "catalog/item_schema.hpp"
#include "db/database.hpp"
#include "pos/server/pharmacy_routes.hpp"
#include "pos_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Seeds items, ingredients, links and interaction rules straight into the tables, then turns
// replies into short strings so that a whole answer can be compared at once.
class PosDrugCatalogHttp : public testsupport::PosHttp {
 public:
  void SetUp() override {
    // The base has to come first, since it provides the instance and database the three schema
    // calls use.
    PosHttp::SetUp();
    catalog::ensureItemSchema(inst.ctx(), inst.db());
    pos::ensureItemAlternativeSchema(inst.ctx(), inst.db());
    pos::ensureDrugInteractionSchema(inst.ctx(), inst.db());
  }
  // The sale price equals the id, so an item's price is known without being listed.
  void item(int64_t itemID, const std::string& code, const std::string& txt, bool deleted = false) {
    exec(
        "INSERT INTO \"item\" (\"itemId\", \"itemCode\", \"itemTxt\", \"itemUnitSalePrice1\", \"itemIsDeleted\") "
        "VALUES (?, ?, ?, ?, ?)",
        {itemID, code, txt, core::Decimal::from_int(itemID), deleted});
  }
  void ingredient(int64_t ingredientID, const std::string& txt) {
    exec("INSERT INTO \"drugIngredient\" (\"drugIngredientId\", \"drugIngredientTxt\") VALUES (?, ?)",
         {ingredientID, txt});
  }
  // The ingredient needs no row of its own here: several tests use ids that have no name, such as
  // 21 and 50.
  void contains(int64_t itemID, int64_t ingredientID) {
    exec(
        "INSERT INTO \"itemDrugIngredient\" (\"itemDrugIngredientItemId\", \"itemDrugIngredientDrugIngredientId\") "
        "VALUES (?, ?)",
        {itemID, ingredientID});
  }
  // A link has a direction; it makes the second item an alternative of the first and is not
  // mirrored.
  void link(int64_t from, int64_t to, bool deleted = false) {
    exec(
        "INSERT INTO \"itemAlternative\" (\"itemAlternativeItemId\", \"itemAlternativeAltItemId\", "
        "\"itemAlternativeIsDeleted\") VALUES (?, ?, ?)",
        {from, to, deleted});
  }
  // Level, text and active flag are database values and not plain types, so that a rule can leave
  // them NULL.
  void rule(int64_t a, int64_t b, const db::Value& level, const db::Value& txt, const db::Value& active = true,
            bool deleted = false) {
    exec(
        "INSERT INTO \"drugInteraction\" (\"drugInteractionIngredientAId\", \"drugInteractionIngredientBId\", "
        "\"drugInteractionLevel\", \"drugInteractionTxt\", \"drugInteractionIsActive\", \"drugInteractionIsDeleted\") "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {a, b, level, txt, active, deleted});
  }
  testsupport::Reply check(const json& ids) {
    return as(cashier, "POST", "/pos/drug-interactions/check", {{"itemIds", ids}});
  }
  // "level message item>other@ingredient" of each hit, sorted.
  static std::multiset<std::string> hitsOf(const json& reply) {
    std::multiset<std::string> out;
    for (const auto& h : reply["hits"]) {
      out.insert(h["level"].get<std::string>() + " " + h["message"].get<std::string>() + " " +
                 std::to_string(h["itemId"].get<int64_t>()) + ">" + std::to_string(h["otherItemId"].get<int64_t>()) +
                 "@" + std::to_string(h["ingredientId"].get<int64_t>()));
    }
    return out;
  }
  // Gives "11 link, 14 ingredient" in list order, an empty string for an empty list, or the status
  // and message when the request is refused.
  std::string alternatives(const std::string& query) {
    auto r = as(cashier, "GET", "/pos/item-alternatives?" + query);
    if (r.status != 200) return std::to_string(r.status) + " " + r.json().value("message", "");
    std::string out;
    const json reply = r.json();
    for (const auto& a : reply["items"]) {
      out +=
          (out.empty() ? "" : ", ") + std::to_string(a["itemId"].get<int64_t>()) + " " + a["source"].get<std::string>();
    }
    return out;
  }
};

TEST_F(PosDrugCatalogHttp, InteractionsOfACart) {
  for (int64_t i = 1; i <= 7; ++i) item(i, "D" + std::to_string(i), "Drug " + std::to_string(i));
  ingredient(12, "Paracetamol");
  ingredient(20, "Warfarin");
  for (int64_t i : {1, 2, 3}) contains(i, 12);
  contains(4, 20);
  contains(5, 21);
  contains(6, 40);
  contains(6, 40);
  // Item 7 holds both sides of the rules, to show that an item does not interact with itself.
  contains(7, 20);
  contains(7, 21);
  // The lower-case level is reported as Block and sets the blocked flag.
  rule(20, 21, std::string("block"), std::string("Avoid"));
  // With neither level nor text the hit falls back to Warn and the message drugInteraction.
  rule(21, 20, db::Value(), db::Value());
  // A level other than Block is reported as Warn, and a NULL active flag counts as active.
  rule(20, 21, std::string("Info"), std::string("info"), db::Value());
  rule(20, 21, std::string("Block"), std::string("inactive"), false);
  rule(20, 21, std::string("Block"), std::string("deleted"), true, true);

  // Hits follow the direction of the rule. Item 4 contains 20 and item 5 contains 21, so the rules
  // from 20 to 21 read 4>5@20 and the one from 21 to 20 reads 5>4@21, whichever way round the cart
  // lists them. Items sharing an ingredient give a single hit: 1, 2 and 3 yield 1>2@12 and no
  // further pairs.
  struct Case {
    const char* name;
    json ids;
    std::multiset<std::string> hits;
    bool blocked;
  } cases[] = {
      {"one id twice", {5, 5}, {}, false},
      {"non-positive ids", {0, -3, 7}, {}, false},
      {"three items share ingredient 12", {1, 2, 3}, {"Warn sameIngredient 1>2@12"}, false},
      {"one item lists an ingredient twice", {6, 1}, {}, false},
      {"rules both ways", {5, 4}, {"Block Avoid 4>5@20", "Warn drugInteraction 5>4@21", "Warn info 4>5@20"}, true},
      {"one item holding both sides", {7, 1}, {}, false},
  };
  for (const auto& c : cases) {
    auto r = check(c.ids);
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.res.body;
    EXPECT_EQ(hitsOf(r.json()), c.hits) << c.name;
    EXPECT_EQ(r.json()["blocked"], c.blocked) << c.name;
    // An empty result must still be a list and not null.
    EXPECT_TRUE(r.json()["hits"].is_array()) << c.name;
  }
  const json shared = check({3, 1, 2}).json()["hits"][0];
  EXPECT_EQ(shared["ingredientTxt"], "Paracetamol");
  const auto rules = check({4, 5}).json()["hits"];
  // Ingredient 20 has a name row and 21 has none; for the latter the key is left out altogether.
  for (const auto& h : rules) EXPECT_EQ(h.contains("ingredientTxt"), h["ingredientId"] == 20) << h.dump();

  // Fewer than two usable ids never reach the database.
  const uint64_t before = db::statementsRun();
  EXPECT_EQ(check({5, 5}).status, 200);
  // What a request costs before any lookup for the cart. The next check must cost the same, and a
  // cart with two usable ids must cost more.
  const uint64_t lone = db::statementsRun() - before;
  const uint64_t before2 = db::statementsRun();
  EXPECT_EQ(check({0, -3, 7}).status, 200);
  EXPECT_EQ(db::statementsRun() - before2, lone);
  const uint64_t before3 = db::statementsRun();
  check({1, 2});
  EXPECT_GT(db::statementsRun() - before3, lone);
}

TEST_F(PosDrugCatalogHttp, CartsOfAnyShape) {
  json many = json::array(), most = json::array();
  // One list holds 501 different ids and the other 500 plus a repeat, which puts the limit at 500
  // ids after duplicates are removed.
  for (int i = 1; i <= 501; ++i) many.push_back(i);
  for (int i = 1; i <= 500; ++i) most.push_back(i);
  most.push_back(500);  // a repeat is not counted
  struct Case {
    const char* name;
    // Bodies are raw text, so that broken JSON can be sent as well.
    std::string body;
    std::string want;
  } cases[] = {
      {"501 ids", json{{"itemIds", many}}.dump(), "400 invalidBody"},
      {"500 ids and a repeat", json{{"itemIds", most}}.dump(), "200 "},
      {"a text among them", R"({"itemIds":[1,"2"]})", "400 invalidBody"},
      {"a fraction", R"({"itemIds":[1,2.5]})", "400 invalidBody"},
      {"not a list", R"({"itemIds":5})", "400 invalidBody"},
      {"not JSON", "[1,2", "400 invalidBody"},
      {"no list", "{}", "200 "},
      {"ids beyond INTEGER", R"({"itemIds":[99999999999,99999999998]})", "400 invalidBody"},
  };
  for (const auto& c : cases) {
    auto r = testsupport::serve(*router, "POST", "/api/v1/pos/drug-interactions/check", cashier, c.body);
    // A success has no message, which is why the expected text is "200 " with its trailing space.
    EXPECT_EQ(std::to_string(r.status) + " " + r.json().value("message", ""), c.want) << c.name;
  }
}

TEST_F(PosDrugCatalogHttp, AlternativesOfAnItem) {
  item(10, "ORIGIN", "Origin");
  item(11, "LNK", "Linked");
  item(12, "GONE", "Deleted", true);
  item(13, "BOTH", "Linked and sharing");
  item(14, "SHR", "ABCdef");
  item(4123, "X4", "Far item");
  item(16, "SHR2", "Sharing too");
  // Names the item itself, one target twice and a deleted item; the expected list shows 11 once
  // and neither 10 nor 12.
  for (int64_t to : {11, 10, 11, 12, 13, 4123}) link(10, to);
  // This link is deleted, so item 16 can only appear through the shared ingredient.
  link(10, 16, true);
  // Item 13 is linked and shares the ingredient too; it is listed once, as a link.
  for (int64_t i : {10, 13, 14, 16}) contains(i, 50);
  // With the sale price NULL the reply has to use the default price, 7.5.
  exec(
      "UPDATE \"item\" SET \"itemUnitSalePrice1\" = NULL, \"itemDefaultPrice\" = 7.5, \"itemNeedsPrescription\" = TRUE "
      "WHERE \"itemId\" = 14");
  // Two rows of the asked warehouse add up to 3.0 + 2.5 = 5.5; the 100 in the other warehouse must
  // stay out.
  for (auto [wh, qty] :
       std::vector<std::pair<int64_t, double>>{{warehouse, 3.0}, {warehouse, 2.5}, {warehouse + 1, 100.0}}) {
    exec(
        "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
        "\"itemWarehouseQuantity\") VALUES (14, ?, ?)",
        {wh, core::Decimal::from_double(qty)});
  }

  // Links come before shared ingredients. The search is trimmed, ignores case and also looks at
  // the id: 12 finds item 4123, whose code and text hold no such digits. An unknown or oversized
  // id gives an empty list, whereas 0, a word or no id at all is refused.
  struct Case {
    const char* query;
    std::string want;
  } cases[] = {
      {"itemId=10", "11 link, 13 link, 4123 link, 14 ingredient, 16 ingredient"},
      {"itemId=%2010%20&search=abc", "14 ingredient"},
      {"itemId=10&search=12", "4123 link"},
      {"itemId=10&search=%20lnk%20", "11 link"},
      {"itemId=999", ""},
      {"itemId=0", "400 itemIdRequired"},
      {"itemId=ten", "400 itemIdRequired"},
      {"search=abc", "400 itemIdRequired"},
      {"itemId=99999999999", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(alternatives(c.query), c.want) << c.query;

  auto r = as(cashier, "GET", "/pos/item-alternatives?itemId=10&search=abc&warehouseId=" + std::to_string(warehouse));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["originItemId"], 10);
  EXPECT_EQ(r.json()["items"][0], (json{{"itemId", 14},
                                        {"code", "SHR"},
                                        {"txt", "ABCdef"},
                                        {"unitPrice", 7.5},
                                        {"stockQty", 5.5},
                                        {"needsPrescription", true},
                                        {"isNarcotic", false},
                                        {"source", "ingredient"}}));
  // A warehouse that is no number is not refused; the stock is simply reported as 0.
  EXPECT_EQ(
      as(cashier, "GET", "/pos/item-alternatives?itemId=10&search=abc&warehouseId=x").json()["items"][0]["stockQty"],
      0.0);
}

TEST_F(PosDrugCatalogHttp, FortyLinksLeaveRoomForOneSharedIngredient) {
  item(100, "O", "Origin");
  contains(100, 60);
  // 101 to 140 makes exactly forty links.
  for (int64_t i = 101; i <= 140; ++i) {
    item(i, "L" + std::to_string(i), "Link " + std::to_string(i));
    link(100, i);
  }
  for (int64_t i : {141, 142}) {
    item(i, "S" + std::to_string(i), "Share " + std::to_string(i));
    contains(i, 60);
  }
  const std::string got = alternatives("itemId=100");
  // Forty commas separate forty-one entries: all the links and one item found by ingredient. Of
  // the two that qualify, 141 gets the place and 142 is cut off.
  EXPECT_EQ(std::count(got.begin(), got.end(), ','), 40) << got;
  EXPECT_NE(got.find("140 link, 141 ingredient"), std::string::npos) << got;
  EXPECT_EQ(got.find("142"), std::string::npos) << got;
}

}  // namespace
