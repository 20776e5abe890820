// What the pharmacy counter reads from the catalogue: the items that can
// stand in for one, and the interactions between the items of a cart.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/item_schema.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/id_list.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "org/txt_master.hpp"
#include "pos/server/pharmacy_routes.hpp"

namespace qorvan::pos {
namespace {

using nlohmann::json;

// Shared-ingredient entries stop once the list holds this many.
constexpr size_t kAlternativesWanted = 40;
// Distinct items one check takes.
constexpr size_t kMaxCheckedItems = 500;

// One item as the counter shows it. loadCatalogLite fills it by position, so the order of these
// fields must stay in step with its initialiser. A stockQty of 0 can mean no stock, no warehouse
// asked for, or a stock read that failed.
struct CatalogLite {
  int64_t itemId = 0;
  std::string code, txt;
  double unitPrice = 0, stockQty = 0;
  bool needsPrescription = false, isNarcotic = false;
};

// The live item (inactive ones too), with its stock in the warehouse when
// one is given; nothing for a missing or deleted item.
std::optional<CatalogLite> loadCatalogLite(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID) {
  // An id too large for the key column can match no row, so it counts as a missing item and never
  // reaches the query.
  if (!handler::fitsIntegerColumn(itemID)) return std::nullopt;
  auto r = tx.query_row(ctx,
                        "SELECT \"itemId\", \"itemCode\", \"itemTxt\", "
                        "COALESCE(\"itemUnitSalePrice1\", \"itemDefaultPrice\", 0), \"itemNeedsPrescription\", "
                        "\"itemIsNarcotic\" FROM \"item\" WHERE \"itemId\" = ? AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                        {itemID});
  if (!r) return std::nullopt;
  // The bare 0 in the middle is stockQty, which the item row doesn't carry; the flags after it
  // come from columns 4 and 5.
  CatalogLite out{r->get_int64(0),           r->opt_string(1).value_or(""),   r->opt_string(2).value_or(""),
                  r->opt_double(3).value_or(0), 0, r->opt_bool(4).value_or(false), r->opt_bool(5).value_or(false)};
  // Without a warehouse the stock stays 0. The sum adds up several rows for the same item and
  // warehouse, and over no rows it is NULL, which also reads as 0.
  if (warehouseID > 0 && handler::fitsIntegerColumn(warehouseID)) {
    try {
      auto s = tx.query_row(ctx,
                            "SELECT SUM(COALESCE(\"itemWarehouseQuantity\", 0)) FROM \"itemWarehouse\" "
                            "WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
                            {itemID, warehouseID});
      if (s) out.stockQty = s->opt_double(0).value_or(0);
    } catch (const std::exception& e) {
      core::logf("item alternatives: stock of item {} not read, shown as 0: {}", itemID, e.what());
    }
  }
  return out;
}

// The source tells the till why the item is offered: "link" for an explicit alternative,
// "ingredient" for one found through a shared ingredient.
json alternativeJSON(const CatalogLite& a, std::string_view source) {
  return {{"itemId", a.itemId},
          {"code", a.code},
          {"txt", a.txt},
          {"unitPrice", a.unitPrice},
          {"stockQty", a.stockQty},
          {"needsPrescription", a.needsPrescription},
          {"isNarcotic", a.isNarcotic},
          {"source", source}};
}

// Missing, unreadable, zero and negative values all come back as nothing: " 12 " gives 12, "0"
// gives none. The caller decides what that means: a refusal for the item, no stock lookup for the
// warehouse.
std::optional<int64_t> positiveQueryID(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  auto n = core::text::parse_int64(core::text::trim_space(*raw));
  if (!n || *n < 1) return std::nullopt;
  return n;
}

// The search text must be lowered already, since only the item's side is lowered here. The id
// matches on any run of its digits, so "12" finds item 3127.
bool matchesSearch(const CatalogLite& a, const std::string& lowered) {
  auto has = [&](const std::string& s) { return core::text::to_lower(s).find(lowered) != std::string::npos; };
  return has(a.txt) || has(a.code) || std::to_string(a.itemId).find(lowered) != std::string::npos;
}

// The cart's distinct ids above 0, in their order; nothing for a body that
// is no object with a list of whole numbers, or one with too many items.
std::optional<std::vector<int64_t>> cartItemIDs(const http::Ctx& c) {
  auto j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) return std::nullopt;
  std::vector<int64_t> ids;
  auto it = j->find("itemIds");
  // A body without the list, or with null in it, is an empty cart and not an error; the check then
  // answers with no hits.
  if (it == j->end() || it->is_null()) return ids;
  if (!it->is_array()) return std::nullopt;
  std::set<int64_t> seen;
  for (const auto& v : *it) {
    if (!v.is_number_integer()) return std::nullopt;
    // An unsigned value above the signed range is capped at INT64_MAX instead of wrapping to a
    // negative number, which the next line would drop as if it were no id.
    const int64_t id = v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX ? INT64_MAX : v.get<int64_t>();
    // Repeats and ids below 1 are skipped without failing the body: [5, 5, 0, 7] gives [5, 7]. The
    // limit below therefore counts distinct items only; 500 pass and the 501st rejects the whole
    // cart.
    if (id <= 0 || !seen.insert(id).second) continue;
    if (seen.size() > kMaxCheckedItems) return std::nullopt;
    ids.push_back(id);
  }
  return ids;
}

// One finding about a pair of items. The message is either a fixed code or the rule's own text.
// Both places that build a hit fill it by position, so the field order matters.
struct Hit {
  std::string level, message;
  int64_t itemId = 0, otherItemId = 0, ingredientId = 0;
  std::string ingredientTxt;
};

json hitJSON(const Hit& h) {
  json out{{"level", h.level},
           {"message", h.message},
           {"itemId", h.itemId},
           {"otherItemId", h.otherItemId},
           {"ingredientId", h.ingredientId}};
  // The name is left out, not sent empty, when none is known; the ingredient id is there either
  // way.
  if (!h.ingredientTxt.empty()) out["ingredientTxt"] = h.ingredientTxt;
  return out;
}

}  // namespace

// A link runs one way: the list looks rows up by itemAlternativeItemId alone, so two items that
// replace each other need a row in each direction.
void ensureItemAlternativeSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::createTableIfMissing(ctx, db, "itemAlternative",
                            "CREATE TABLE \"itemAlternative\" ("
                            "\"itemAlternativeId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"itemAlternativeItemId\" INTEGER NOT NULL, "
                            "\"itemAlternativeAltItemId\" INTEGER NOT NULL, "
                            "\"itemAlternativeIsDeleted\" BOOLEAN DEFAULT FALSE, "
                            "\"itemAlternativeUserId\" INTEGER, "
                            "\"itemAlternativeDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_itemAlternative\" PRIMARY KEY (\"itemAlternativeId\"))");
}

// A rule joins two ingredients, not two items. Which one is stored as A doesn't affect whether the
// rule matches, only which item and ingredient the hit names first. A NULL in the active flag
// counts as active.
void ensureDrugInteractionSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::createTableIfMissing(ctx, db, "drugInteraction",
                            "CREATE TABLE \"drugInteraction\" ("
                            "\"drugInteractionId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"drugInteractionIngredientAId\" INTEGER NOT NULL, "
                            "\"drugInteractionIngredientBId\" INTEGER NOT NULL, "
                            "\"drugInteractionLevel\" VARCHAR(222) DEFAULT 'Warn', "
                            "\"drugInteractionTxt\" VARCHAR(222), "
                            "\"drugInteractionIsActive\" BOOLEAN DEFAULT TRUE, "
                            "\"drugInteractionIsDeleted\" BOOLEAN DEFAULT FALSE, "
                            "\"drugInteractionUserId\" INTEGER, "
                            "\"drugInteractionDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_drugInteraction\" PRIMARY KEY (\"drugInteractionId\"))");
}

// Explicit links come first, in the order they were entered, then items sharing an ingredient, by
// item id. The search is applied last, to the gathered list, so it narrows that list and can't
// bring in a candidate the cap left out.
void ListPosItemAlternatives(http::Ctx& c) {
  const auto origin = positiveQueryID(c.req().query_param("itemId"));
  if (!origin) throw core::Error::refusal(400, "itemIdRequired");
  const int64_t warehouse = positiveQueryID(c.req().query_param("warehouseId")).value_or(0);
  const std::string search = core::text::to_lower(core::text::trim_space(c.req().query_param("search").value_or("")));
  handler::Work w(c);
  w.ensure(catalog::ensureItemSchema);
  w.ensure(ensureItemAlternativeSchema);
  json items = json::array();
  w.read([&](db::Tx& tx) {
    // Starting with the item itself keeps it from being offered as its own alternative, even
    // through a link that points back to it.
    std::set<int64_t> taken{*origin};
    std::vector<std::pair<CatalogLite, const char*>> found;
    if (!handler::fitsIntegerColumn(*origin)) return;
    std::vector<int64_t> links;
    db::Rows rows = tx.query(w.ctx(),
                             "SELECT \"itemAlternativeAltItemId\" FROM \"itemAlternative\" WHERE "
                             "\"itemAlternativeItemId\" = ? AND \"itemAlternativeIsDeleted\" IS DISTINCT FROM TRUE "
                             "ORDER BY \"itemAlternativeId\"",
                             {*origin});
    while (rows.next()) links.push_back(rows.get_int64(0));
    for (int64_t id : links) {
      if (taken.count(id)) continue;
      auto item = loadCatalogLite(w.ctx(), tx, id, warehouse);
      // A link to a deleted item is passed over. The id is marked as taken only after a successful
      // load, so an item that is both linked and sharing appears once, as "link".
      if (!item) continue;
      taken.insert(id);
      found.emplace_back(std::move(*item), "link");
    }
    std::vector<int64_t> sharing;
    try {
      db::Rows shared = tx.query(w.ctx(),
                                 "SELECT DISTINCT o.\"itemDrugIngredientItemId\" FROM \"itemDrugIngredient\" s "
                                 "JOIN \"itemDrugIngredient\" o ON o.\"itemDrugIngredientDrugIngredientId\" = "
                                 "s.\"itemDrugIngredientDrugIngredientId\" AND o.\"itemDrugIngredientItemId\" <> ? "
                                 "WHERE s.\"itemDrugIngredientItemId\" = ? ORDER BY 1",
                                 {*origin, *origin});
      while (shared.next()) sharing.push_back(shared.get_int64(0));
    } catch (const std::exception& e) {
      // The explicit links stand on their own.
      core::logf("item alternatives: shared ingredients of item {} not read, links only: {}", *origin, e.what());
    }
    for (int64_t id : sharing) {
      if (taken.count(id)) continue;
      std::optional<CatalogLite> item;
      try {
        // A candidate that can't be read costs only itself here, while a failed item read among
        // the explicit links above is not caught.
        item = loadCatalogLite(w.ctx(), tx, id, warehouse);
      } catch (const std::exception& e) {
        core::logf("item alternatives: candidate {} not read, passed over: {}", id, e.what());
      }
      if (!item) continue;
      taken.insert(id);
      found.emplace_back(std::move(*item), "ingredient");
      // The count includes the links: with 38 of them, two sharing items are added before the loop
      // stops.
      if (found.size() >= kAlternativesWanted) break;
    }
    for (const auto& [item, source] : found) {
      if (search.empty() || matchesSearch(item, search)) items.push_back(alternativeJSON(item, source));
    }
  });
  c.json(200, {{"status", "ok"}, {"items", std::move(items)}, {"originItemId", *origin}});
}

// Works in two passes over one map of ingredients to cart items: first ingredients that different
// items share, then the stored rules between ingredients. Only a rule can set blocked; a shared
// ingredient is no more than a warning.
void CheckPosDrugInteractions(http::Ctx& c) {
  const auto ids = cartItemIDs(c);
  if (!ids) handler::fail("invalidBody");
  json hits = json::array();
  bool blocked = false;
  // The ids are distinct by now, so the same item scanned twice is still one item and is answered
  // without touching the database.
  if (ids->size() < 2) {
    c.json(200, {{"status", "ok"}, {"hits", std::move(hits)}, {"blocked", blocked}});
    return;
  }
  std::vector<int64_t> stored;
  for (int64_t id : *ids) {
    if (handler::fitsIntegerColumn(id)) stored.push_back(id);
  }
  handler::Work w(c);
  w.ensure(catalog::ensureItemSchema);
  w.ensure(ensureDrugInteractionSchema);
  w.read([&](db::Tx& tx) {
    // Per ingredient: its items in row order (an item listing it twice is
    // there twice) and its last name met.
    std::map<int64_t, std::vector<int64_t>> itemsOf;
    std::map<int64_t, std::string> nameOf;
    // The left join keeps rows whose ingredient is deleted or missing: such an ingredient still
    // counts as shared, only without a name.
    db::Rows rows = db::query_id_list(
        tx, w.ctx(),
        "SELECT d.\"itemDrugIngredientItemId\", d.\"itemDrugIngredientDrugIngredientId\", g.\"drugIngredientTxt\" "
        "FROM \"itemDrugIngredient\" d LEFT JOIN \"drugIngredient\" g ON g.\"drugIngredientId\" = "
        "d.\"itemDrugIngredientDrugIngredientId\" AND g.\"drugIngredientIsDeleted\" IS DISTINCT FROM TRUE "
        "WHERE d.\"itemDrugIngredientItemId\" IN ({ids}) AND d.\"itemDrugIngredientDrugIngredientId\" IS NOT NULL "
        "ORDER BY d.\"itemDrugIngredientId\"",
        stored);
    while (rows.next()) {
      const int64_t ingredient = rows.get_int64(1);
      itemsOf[ingredient].push_back(rows.get_int64(0));
      if (std::string name = rows.opt_string(2).value_or(""); !name.empty()) nameOf[ingredient] = std::move(name);
    }
    auto nameOfIngredient = [&](int64_t id) {
      auto it = nameOf.find(id);
      return it == nameOf.end() ? std::string() : it->second;
    };
    // One warning per ingredient that two different items share.
    for (const auto& [ingredient, items] : itemsOf) {
      // The first item is paired with the first different one after it: for items 4, 4, 9, 11 the
      // single hit names 4 and 9.
      for (int64_t other : items) {
        if (other == items.front()) continue;
        hits.push_back(hitJSON({"Warn", "sameIngredient", items.front(), other, ingredient, nameOfIngredient(ingredient)}));
        break;
      }
    }
    try {
      db::Rows rules = tx.query(w.ctx(),
                                "SELECT \"drugInteractionIngredientAId\", \"drugInteractionIngredientBId\", "
                                "\"drugInteractionLevel\", \"drugInteractionTxt\" FROM \"drugInteraction\" "
                                "WHERE \"drugInteractionIsDeleted\" IS DISTINCT FROM TRUE "
                                "AND \"drugInteractionIsActive\" IS DISTINCT FROM FALSE ORDER BY \"drugInteractionId\"");
      while (rules.next()) {
        const auto a = itemsOf.find(rules.get_int64(0));
        const auto b = itemsOf.find(rules.get_int64(1));
        // A rule counts only when both its ingredients are in the cart. Looking up with find keeps
        // the map free of empty entries for ingredients that aren't.
        if (a == itemsOf.end() || b == itemsOf.end()) continue;
        // Any level other than "Block", in whatever letter case, is reported as "Warn", and so is
        // a NULL.
        const bool block = core::text::equal_fold(rules.opt_string(2).value_or("Warn"), "Block");
        std::string message = rules.opt_string(3).value_or("");
        if (message.empty()) message = "drugInteraction";
        for (int64_t x : a->second) {
          for (int64_t y : b->second) {
            // An item holding both ingredients doesn't clash with itself: with A in items 4 and 9
            // and B in 9, only the pair 4 and 9 is reported.
            if (x == y) continue;
            hits.push_back(hitJSON({block ? "Block" : "Warn", message, x, y, a->first, nameOfIngredient(a->first)}));
            // Set only once a pair is reported, so a blocking rule met within a single item leaves
            // the sale open. Later warnings don't clear it.
            blocked = blocked || block;
          }
        }
      }
    } catch (const std::exception& e) {
      // A cancelled request must not be answered as if the rules had merely been unreadable, so it
      // leaves the handler's fallback.
      if (db::is_cancelled(e)) throw;
      // The shared ingredients are still worth telling.
      core::logf("drug interactions: rules not read, shared ingredients only: {}", e.what());
    }
  });
  c.json(200, {{"status", "ok"}, {"hits", std::move(hits)}, {"blocked", blocked}});
}

}  // namespace qorvan::pos
