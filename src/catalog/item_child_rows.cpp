/*
 * Reads, checks and writes the five kinds of rows that hang on an item. A JSON body becomes a
 * request in fromJSON, a normalize function turns it into checked values or throws a coded error,
 * and a create or update stores those values in the caller's transaction. Table and key names come
 * from one shape per kind, and a statement on a single row names both row id and item id, so a row
 * is reached only through its own item. Unit and warehouse writes end with follow-up work on
 * sibling rows or the item, which must come after the row itself has changed.
 */
#include "catalog/item_child_rows.hpp"

#include <fmt/format.h>

#include "catalog/item_barcodes.hpp"
#include "catalog/item_children.hpp"
#include "catalog/item_record.hpp"
#include "catalog/item_write.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "masters/records.hpp"
#include "catalog/warehouses/item_opening_quantity.hpp"
#include "catalog/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"

namespace qorvan::catalog {
namespace {

// Never returns, so a check that ends in fail guards all code after it, such as the unwrapping of
// unit.ID in normalizeItemUnitWrite.
[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

// Reads the optional members of a body; a member of the wrong type spoils it.
class Members {
 public:
  // Keeps a reference, so the body must outlive this object. A body that is not an object is
  // spoiled from the start and find is never called on it.
  explicit Members(const nlohmann::json& j) : j_(j), ok_(j.is_object()) {}
  bool ok() const { return ok_; }

  // An absent member and an explicit null both give nullopt and leave the body good. A wrong type
  // also gives nullopt but clears ok_ for good, so a fromJSON can read all its members in a row
  // and test once at the end.
  template <typename T>
  std::optional<T> get(std::string_view key) {
    if (!ok_) return std::nullopt;
    const auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return std::nullopt;
    try {
      if constexpr (std::is_same_v<T, core::Decimal>) {
        // No conversion from text: "12.5" in quotes spoils the body, 12.5 does not.
        if (!it->is_number()) throw std::invalid_argument("not a number");
        return handler::decimalValue(*it);
      } else if constexpr (std::is_same_v<T, int64_t>) {
        // A number written with a fraction is refused even when it is whole: 3 passes, 3.0 does
        // not.
        if (!it->is_number_integer()) throw std::invalid_argument("not an integer");
        return it->get<int64_t>();
      } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) throw std::invalid_argument("not a flag");
        return it->get<bool>();
      } else {
        if (!it->is_string()) throw std::invalid_argument("not a text");
        return it->get<std::string>();
      }
    } catch (const std::exception&) {
      // Also reached when decimalValue throws on a number it cannot take, so such a number counts
      // as a malformed body.
      ok_ = false;
      return std::nullopt;
    }
  }
  // Absent, null and "" all come out as the empty string; a caller that must tell them apart has
  // to use get.
  std::string text(std::string_view key) { return get<std::string>(key).value_or(""); }

 private:
  const nlohmann::json& j_;
  bool ok_;
};

template <typename T>
std::optional<T> readIf(Members& m, T value) {
  // Call it after the last get: a member of the wrong type found later would go unnoticed. The
  // nullopt is how fromJSON reports a bad body.
  if (!m.ok()) return std::nullopt;
  return value;
}

using core::text::trimmed;

// An id column of a reply: null when null or not above 0.
nlohmann::ordered_json refID(const db::Row& r, int col) {
  const auto v = r.opt_int64(col);
  if (!v || *v <= 0) return nullptr;
  return *v;
}
// A null decimal reads as 0; columns where null has its own meaning, such as the warehouse
// quantity, are read without this helper.
double num(const db::Row& r, int col) { return r.opt_decimal(col).value_or(core::Decimal()).to_double(); }
// Tested before ids are bound to a query. An id outside the key range cannot name a row, so
// callers answer it as not found instead of sending it to the database.
bool keyFits(int64_t a, int64_t b) { return org::fitsIntegerKey(a) && org::fitsIntegerKey(b); }

// These names are spliced into the SQL as quoted identifiers, which cannot be placeholders. They
// must stay constants from shapeOf; values from a request go through the parameter list.
struct Shape {
  const char* Table;
  const char* Key;
  const char* ItemCol;
};

Shape shapeOf(ItemChild kind) {
  switch (kind) {
    case ItemChild::Unit:
      return {"itemUnit", "itemUnitId", "itemUnitItemId"};
    case ItemChild::Barcode:
      return {"itemBarcode", "itemBarcodeId", "itemBarcodeItemId"};
    case ItemChild::Warehouse:
      return {"itemWarehouse", "itemWarehouseId", "itemWarehouseItemId"};
    case ItemChild::Material:
      return {"itemMaterial", "itemMaterialId", "itemMaterialItemId"};
    case ItemChild::DrugIngredient:
      return {"itemDrugIngredient", "itemDrugIngredientId", "itemDrugIngredientItemId"};
  }
  return {};
}

// Each name brings its own leading comma, so the result is appended right after the last fixed
// column. With prefix "c." it starts with , c."itemUnitSalePrice1"; the insert passes an empty
// prefix. The order 1 to 9 must match unitValues and scanRow.
std::string salePriceCols(const char* prefix) {
  std::string out;
  for (int i = 1; i <= 9; ++i) out += fmt::format(", {}\"itemUnitSalePrice{}\"", prefix, i);
  return out;
}

// The select of each kind over its table aliased c; the list names a unit
// of measure more freely than the read-back of a write.
std::string selectOf(ItemChild kind, bool forList) {
  // The column order is a contract with scanRow, which reads by position: a column added or moved
  // here must be added or moved there too. Callers append their own WHERE, so no branch may end in
  // one.
  switch (kind) {
    case ItemChild::Unit: {
      // The list takes the measure's trimmed text even if the measure is deleted, then the item's
      // own copy of the name if it is for the same measure, then ''. The read-back gives null for
      // a deleted measure, which scanRow turns into "".
      const std::string name =
          forList ? "COALESCE(NULLIF(TRIM(m.\"iUnitTxt\"), ''), CASE WHEN c.\"itemUnitUnitId\" IS NOT NULL AND "
                    "c.\"itemUnitUnitId\" = i.\"itemUnitUnitId\" THEN TRIM(i.\"itemUnitUnitName\") END, '')"
                  : "CASE WHEN m.\"iUnitIsDeleted\" IS DISTINCT FROM TRUE THEN m.\"iUnitTxt\" END";
      return fmt::format(
          "SELECT c.\"itemUnitId\", c.\"itemUnitItemId\", c.\"itemUnitUnitId\", {}, "
          "c.\"itemUnitConvertionRate\", c.\"itemUnitIsDefaultBuy\", c.\"itemUnitIsDefaultSale\", "
          "c.\"itemUnitRequiresScale\", c.\"itemUnitBuyPrice\"{} FROM \"itemUnit\" c "
          "LEFT JOIN \"iUnit\" m ON m.\"iUnitId\" = c.\"itemUnitUnitId\" "
          "LEFT JOIN \"item\" i ON i.\"itemId\" = c.\"itemUnitItemId\" ",
          name, salePriceCols("c."));
    }
    case ItemChild::Barcode:
      return "SELECT c.\"itemBarcodeId\", c.\"itemBarcodeItemId\", c.\"itemBarcodeUnitId\", c.\"itemBarcodeTxt\", "
             "c.\"itemBarcodeD1\", c.\"itemBarcodeD2\", c.\"itemBarcodeD3\" FROM \"itemBarcode\" c ";
    case ItemChild::Warehouse:
      // The deleted test sits in the join, not in a WHERE: a row whose warehouse was deleted is
      // still returned, only with an empty name. The materials and drug ingredients below do the
      // same for the records they point to.
      return "SELECT c.\"itemWarehouseId\", c.\"itemWarehouseItemId\", c.\"itemWarehouseWarehouseId\", w.\"warehouseTxt\", "
             "c.\"itemWarehouseQuantity\", c.\"itemWarehousePlace\" FROM \"itemWarehouse\" c "
             "LEFT JOIN \"warehouse\" w ON w.\"warehouseId\" = c.\"itemWarehouseWarehouseId\" "
             "AND w.\"warehouseIsDeleted\" IS DISTINCT FROM TRUE ";
    case ItemChild::Material:
      return "SELECT c.\"itemMaterialId\", c.\"itemMaterialItemId\", c.\"itemMaterialSubItemId\", s.\"itemTxt\", "
             "c.\"itemMaterialSubItemUnitId\", m.\"iUnitTxt\", c.\"itemMaterialSubItemConvertionRate\", "
             "c.\"itemMaterialQuantity\", c.\"itemMaterialQuantityConvertionRate\", c.\"itemMaterialPrice\", "
             "c.\"itemMaterialTotal\", c.\"itemMaterialCanRemoveInPOS\" FROM \"itemMaterial\" c "
             "LEFT JOIN \"item\" s ON s.\"itemId\" = c.\"itemMaterialSubItemId\" "
             "AND s.\"itemIsDeleted\" IS DISTINCT FROM TRUE "
             "LEFT JOIN \"iUnit\" m ON m.\"iUnitId\" = c.\"itemMaterialSubItemUnitId\" "
             "AND m.\"iUnitIsDeleted\" IS DISTINCT FROM TRUE ";
    case ItemChild::DrugIngredient:
      return "SELECT c.\"itemDrugIngredientId\", c.\"itemDrugIngredientItemId\", "
             "c.\"itemDrugIngredientDrugIngredientId\", g.\"drugIngredientTxt\", c.\"itemDrugIngredientConcentration\" "
             "FROM \"itemDrugIngredient\" c "
             "LEFT JOIN \"drugIngredient\" g ON g.\"drugIngredientId\" = c.\"itemDrugIngredientDrugIngredientId\" "
             "AND g.\"drugIngredientIsDeleted\" IS DISTINCT FROM TRUE ";
  }
  return {};
}

// Positions 0 and 1 are the row id and item id for every kind; from 2 on they follow the kind's
// select in selectOf. Works for both forms of the unit select, as they differ only in the
// expression at position 3.
ChildRow scanRow(ItemChild kind, const db::Row& r) {
  ChildRow o;
  o["id"] = r.get_int64(0);
  o["itemId"] = r.opt_int64(1).value_or(0);
  switch (kind) {
    case ItemChild::Unit:
      o["unitId"] = refID(r, 2);
      o["unitName"] = r.opt_string(3).value_or("");
      o["conversionRate"] = num(r, 4);
      o["isDefaultBuy"] = r.opt_bool(5).value_or(false);
      o["isDefaultSale"] = r.opt_bool(6).value_or(false);
      o["requiresScale"] = r.opt_bool(7).value_or(false);
      o["buyPrice"] = num(r, 8);
      // The prices follow buyPrice at position 8, so salePrice1 is read from 9 and salePrice9 from
      // 17.
      for (int i = 1; i <= 9; ++i) o[fmt::format("salePrice{}", i)] = num(r, 8 + i);
      break;
    case ItemChild::Barcode:
      o["unitId"] = refID(r, 2);
      o["txt"] = r.opt_string(3).value_or("");
      o["d1"] = r.opt_string(4).value_or("");
      o["d2"] = r.opt_string(5).value_or("");
      o["d3"] = r.opt_string(6).value_or("");
      break;
    case ItemChild::Warehouse:
      o["warehouseId"] = refID(r, 2);
      o["warehouseTxt"] = r.opt_string(3).value_or("");
      // Null is kept apart from 0 here: no quantity was entered, as opposed to a quantity of none.
      if (const auto q = r.opt_decimal(4)) {
        o["quantity"] = q->to_double();
      } else {
        o["quantity"] = nullptr;
      }
      o["place"] = r.opt_string(5).value_or("");
      break;
    case ItemChild::Material:
      o["subItemId"] = refID(r, 2);
      o["subItemTxt"] = r.opt_string(3).value_or("");
      o["subItemUnitId"] = refID(r, 4);
      o["subItemUnitTxt"] = r.opt_string(5).value_or("");
      o["subItemConversionRate"] = num(r, 6);
      o["quantity"] = num(r, 7);
      o["quantityConversionRate"] = num(r, 8);
      o["price"] = num(r, 9);
      o["total"] = num(r, 10);
      // A null flag reads as true, the same default normalizeItemMaterialWrite uses when the
      // request leaves it out.
      o["canRemoveInPOS"] = r.opt_bool(11).value_or(true);
      break;
    case ItemChild::DrugIngredient:
      o["ingredientId"] = refID(r, 2);
      o["ingredientTxt"] = r.opt_string(3).value_or("");
      o["concentration"] = r.opt_string(4).value_or("");
      break;
  }
  return o;
}

// Rows changed by a statement that selects the item's row.
int64_t execOnRow(const core::Context& ctx, db::Tx& tx, ItemChild kind, const std::string& head,
                  std::vector<db::Value> params, int64_t itemID, int64_t rowID) {
  // Zero rows is also the answer for ids that cannot exist, so callers need a single test to
  // report notFound.
  if (!keyFits(itemID, rowID)) return 0;
  const Shape s = shapeOf(kind);
  // The values of the head's SET list come first, then the row id and the item id, in the order of
  // the placeholders. The head must therefore hold no WHERE and exactly as many placeholders as
  // params had on entry.
  params.emplace_back(rowID);
  params.emplace_back(itemID);
  return tx.exec(ctx, fmt::format("{} WHERE \"{}\" = ? AND \"{}\" = ?", head, s.Key, s.ItemCol), params);
}

void requireLiveItem(const core::Context& ctx, db::Tx& tx, int64_t itemID) {
  if (!itemRowExists(ctx, tx, itemID)) fail(codes::kItemNotFound);
}

// Lets an update report a foreign or missing row before it looks at the values of the request.
void requireOwnRow(const core::Context& ctx, db::Tx& tx, ItemChild kind, int64_t itemID, int64_t rowID) {
  if (!itemChildBelongsToItem(ctx, tx, kind, itemID, rowID)) fail(codes::kNotFound);
}

}  // namespace

// Does not test the item itself: an item without rows and an item that does not exist both give an
// empty array. A caller that must tell them apart checks the item first, as the HTTP list does.
nlohmann::ordered_json listItemChildRows(const core::Context& ctx, db::Tx& tx, ItemChild kind, int64_t itemID) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  if (!org::fitsIntegerKey(itemID)) return items;
  const Shape s = shapeOf(kind);
  db::Rows rows =
      tx.query(ctx, fmt::format("{} WHERE c.\"{}\" = ? ORDER BY c.\"{}\"", selectOf(kind, true), s.ItemCol, s.Key),
               {itemID});
  while (rows.next()) items.push_back(scanRow(kind, rows));
  return items;
}

// Uses the stricter read-back select, so the unit name of a row may differ from the one shown in
// the list.
std::optional<ChildRow> loadItemChildRow(const core::Context& ctx, db::Tx& tx, ItemChild kind, int64_t itemID,
                                         int64_t rowID) {
  if (!keyFits(itemID, rowID)) return std::nullopt;
  const Shape s = shapeOf(kind);
  auto row =
      tx.query_row(ctx, fmt::format("{} WHERE c.\"{}\" = ? AND c.\"{}\" = ?", selectOf(kind, false), s.Key, s.ItemCol),
                   {rowID, itemID});
  if (!row) return std::nullopt;
  return scanRow(kind, *row);
}

// Both ids are in the condition, so the id of another item's row gives false just like an id that
// does not exist.
bool itemChildBelongsToItem(const core::Context& ctx, db::Tx& tx, ItemChild kind, int64_t itemID, int64_t rowID) {
  if (!keyFits(itemID, rowID)) return false;
  const Shape s = shapeOf(kind);
  auto row =
      tx.query_row(ctx,
                   fmt::format("SELECT COUNT(*) FROM \"{}\" WHERE \"{}\" = ? AND \"{}\" = ?", s.Table, s.Key, s.ItemCol),
                   {rowID, itemID});
  return row && row->get_int64(0) > 0;
}

// The number of deleted rows doubles as the existence test, which saves a query beforehand. Rules
// about primary rows are not applied here; the delete functions of the kinds that have them check
// first.
void deleteItemChildRow(const core::Context& ctx, db::Tx& tx, ItemChild kind, int64_t itemID, int64_t rowID) {
  if (execOnRow(ctx, tx, kind, fmt::format("DELETE FROM \"{}\"", shapeOf(kind).Table), {}, itemID, rowID) == 0) {
    fail(codes::kNotFound);
  }
}

// ---- unit rows ----------------------------------------------------------

std::optional<ItemUnitWriteRequest> ItemUnitWriteRequest::fromJSON(const nlohmann::json& body) {
  Members m(body);
  ItemUnitWriteRequest r;
  r.UnitID = m.get<int64_t>("unitId");
  r.UnitName = m.text("unitName");
  // Stays optional so that normalizeItemUnitWrite can tell a missing rate, which becomes 1, from a
  // rate of 0, which is refused.
  r.ConversionRate = m.get<core::Decimal>("conversionRate");
  r.IsDefaultBuy = m.get<bool>("isDefaultBuy").value_or(false);
  r.IsDefaultSale = m.get<bool>("isDefaultSale").value_or(false);
  r.RequiresScale = m.get<bool>("requiresScale").value_or(false);
  r.BuyPrice = m.get<core::Decimal>("buyPrice").value_or(core::Decimal());
  for (int i = 0; i < 9; ++i) {
    // Keys count from 1 and the array from 0: salePrice1 goes to index 0, salePrice9 to index 8.
    r.SalePrices[i] = m.get<core::Decimal>(fmt::format("salePrice{}", i + 1)).value_or(core::Decimal());
  }
  return readIf(m, r);
}

// Turns the request into values ready to store. The measure may be given by id, by name or both;
// when that yields no id the write fails with unitRequired, before the rate is looked at.
ItemUnitWrite normalizeItemUnitWrite(const core::Context& ctx, db::Tx& tx, const ItemUnitWriteRequest& req) {
  const UnitRef unit = resolveItemUnitRefNamed(ctx, tx, req.UnitID, req.UnitName);
  if (!unit.ID) fail(codes::kUnitRequired);
  ItemUnitWrite w;
  w.UnitID = *unit.ID;
  // No rate means 1. An explicit 0 or a negative rate is an error rather than a default, unlike
  // the rate of a material row.
  w.Rate = req.ConversionRate.value_or(core::Decimal::from_int(1));
  if (w.Rate <= core::Decimal()) fail(codes::kInvalidConversionRate);
  w.IsDefaultBuy = req.IsDefaultBuy;
  w.IsDefaultSale = req.IsDefaultSale;
  w.RequiresScale = req.RequiresScale;
  w.BuyPrice = req.BuyPrice;
  for (int i = 0; i < 9; ++i) w.SalePrices[i] = req.SalePrices[i];
  return w;
}

namespace {

// Six fixed values and nine prices, 15 in all, in the column order of both the insert and the
// update. Changing this order means changing both statements.
std::vector<db::Value> unitValues(const ItemUnitWrite& w) {
  std::vector<db::Value> v{w.UnitID, w.Rate, w.IsDefaultBuy, w.IsDefaultSale, w.RequiresScale, w.BuyPrice};
  for (const auto& p : w.SalePrices) v.emplace_back(p);
  return v;
}

// One row of an item holds each default flag: a row that takes one takes it
// from the others.
void clearOtherDefaultFlags(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID,
                            const ItemUnitWrite& w) {
  // Acts only when the written row claims the flag. Saving a row with the flag off moves it to no
  // other row, so an item can end up with no default row of that sort.
  if (w.IsDefaultBuy) {
    tx.exec(
        ctx,
        "UPDATE \"itemUnit\" SET \"itemUnitIsDefaultBuy\" = FALSE WHERE \"itemUnitItemId\" = ? AND \"itemUnitId\" <> ?",
        {itemID, rowID});
  }
  if (w.IsDefaultSale) {
    tx.exec(
        ctx,
        "UPDATE \"itemUnit\" SET \"itemUnitIsDefaultSale\" = FALSE WHERE \"itemUnitItemId\" = ? AND \"itemUnitId\" <> ?",
        {itemID, rowID});
  }
}

}  // namespace

int64_t createItemUnit(const core::Context& ctx, db::Tx& tx, int64_t itemID, const ItemUnitWriteRequest& req) {
  requireLiveItem(ctx, tx, itemID);
  const ItemUnitWrite w = normalizeItemUnitWrite(ctx, tx, req);
  // The item id goes first, before the 15 values of unitValues, to fill the 16 placeholders of the
  // insert.
  std::vector<db::Value> params{itemID};
  for (auto& v : unitValues(w)) params.push_back(std::move(v));
  const int64_t id =
      tx.query_row(
            ctx,
            fmt::format("INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", \"itemUnitConvertionRate\", "
                        "\"itemUnitIsDefaultBuy\", \"itemUnitIsDefaultSale\", \"itemUnitRequiresScale\", "
                        "\"itemUnitBuyPrice\"{}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                        "RETURNING \"itemUnitId\"",
                        salePriceCols("")),
            params)
          ->get_int64(0);
  // Needs the new row's id to spare that row, so it can run only after the insert has returned it.
  clearOtherDefaultFlags(ctx, tx, itemID, id, w);
  return id;
}

void updateItemUnit(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID,
                    const ItemUnitWriteRequest& req) {
  requireOwnRow(ctx, tx, ItemChild::Unit, itemID, rowID);
  // Asked before the update, because the new default flags may change which row is primary; the
  // answer wanted is the row's standing before this write.
  const bool wasPrimary = isPrimaryItemUnit(ctx, tx, itemID, rowID);
  const ItemUnitWrite w = normalizeItemUnitWrite(ctx, tx, req);
  std::string set =
      "UPDATE \"itemUnit\" SET \"itemUnitUnitId\" = ?, \"itemUnitConvertionRate\" = ?, \"itemUnitIsDefaultBuy\" = ?, "
      "\"itemUnitIsDefaultSale\" = ?, \"itemUnitRequiresScale\" = ?, \"itemUnitBuyPrice\" = ?";
  for (int i = 1; i <= 9; ++i) set += fmt::format(", \"itemUnitSalePrice{}\" = ?", i);
  // The row was found above, so zero here means it went away in between; the caller gets the same
  // notFound.
  if (execOnRow(ctx, tx, ItemChild::Unit, set, unitValues(w), itemID, rowID) == 0) fail(codes::kNotFound);
  clearOtherDefaultFlags(ctx, tx, itemID, rowID, w);
  // Comes last, when the row and its siblings hold their new values, so that the item's copied
  // unit data is taken from those and not from the old ones.
  if (wasPrimary) refreshItemDenormFromUnit(ctx, tx, itemID, rowID);
}

void deleteItemUnit(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID) {
  // The primary unit row may not go, and the refusal comes before any barcode row has been
  // touched.
  if (isPrimaryItemUnit(ctx, tx, itemID, rowID)) fail(codes::kPrimaryUnitDeleteBlocked);
  // Ids out of range skip this step only; deleteItemChildRow below then answers notFound for them.
  if (keyFits(itemID, rowID)) {
    try {
      // Barcode rows of the unit row go first, so that none is left naming a unit row that no
      // longer exists. The item id in the condition keeps a row id of another item from removing
      // that item's barcodes.
      tx.exec(ctx, "DELETE FROM \"itemBarcode\" WHERE \"itemBarcodeUnitId\" = ? AND \"itemBarcodeItemId\" = ?",
              {rowID, itemID});
    } catch (const core::Error& e) {
      // Firebird undoes only the failed statement; the unit row still goes.
      core::log_warn("item unit delete: barcode rows of unit row {} kept: {}", rowID, e.what());
    }
  }
  deleteItemChildRow(ctx, tx, ItemChild::Unit, itemID, rowID);
}

// ---- barcode rows -------------------------------------------------------

std::optional<ItemBarcodeWriteRequest> ItemBarcodeWriteRequest::fromJSON(const nlohmann::json& body) {
  Members m(body);
  ItemBarcodeWriteRequest r;
  r.UnitID = m.get<int64_t>("unitId");
  r.Txt = m.text("txt");
  r.D1 = m.text("d1");
  r.D2 = m.text("d2");
  r.D3 = m.text("d3");
  return readIf(m, r);
}

// The id is that of a row in itemUnit, not of a unit of measure. A given id above 0 must belong to
// this item; a missing, zero or negative one falls back to the item's default unit row. If there
// is none, the write fails with invalidUnit, so a barcode is always stored with a unit row.
int64_t resolveItemBarcodeUnit(const core::Context& ctx, db::Tx& tx, int64_t itemID, std::optional<int64_t> unitID) {
  if (unitID && *unitID > 0) {
    if (!itemUnitBelongsToItem(ctx, tx, itemID, *unitID)) fail(codes::kInvalidUnit);
    return *unitID;
  }
  const auto primary = loadDefaultItemUnitID(ctx, tx, itemID);
  if (!primary) fail(codes::kInvalidUnit);
  return *primary;
}

// A rowID of 0 means that the row is about to be created. The text is stored trimmed but with its
// case as typed, although the comparison ignores case.
ItemBarcodeWrite normalizeItemBarcodeWrite(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID,
                                           const ItemBarcodeWriteRequest& req) {
  ItemBarcodeWrite w;
  w.Txt = trimmed(req.Txt);
  // Tested after trimming, so a text of blanks alone is refused as well.
  if (w.Txt.empty()) fail(codes::kBarcodeRequired);
  // An update leaves its own row out of the search; otherwise saving a row with its text unchanged
  // would fail as a duplicate of itself. A create leaves nothing out, so a text the same item
  // already uses is refused too.
  const bool taken = rowID == 0 ? itemOrPartyBarcodeTxtExists(ctx, tx, w.Txt)
                                : itemOrPartyBarcodeTxtExists(ctx, tx, w.Txt, itemID, rowID);
  if (taken) fail(codes::kBarcodeExists);
  w.UnitID = resolveItemBarcodeUnit(ctx, tx, itemID, req.UnitID);
  w.D1 = trimmed(req.D1);
  w.D2 = trimmed(req.D2);
  w.D3 = trimmed(req.D3);
  return w;
}

// The primary barcode is the lowest row id on the item's default unit row. With rows 11 and 14 on
// the default unit row and row 9 on another, it is 11. Nothing is stored to mark it, so changing
// the default unit row can change the primary barcode.
std::optional<int64_t> primaryItemBarcodeID(const core::Context& ctx, db::Tx& tx, int64_t itemID) {
  const auto unit = loadDefaultItemUnitID(ctx, tx, itemID);
  if (!unit) return std::nullopt;
  auto row = tx.query_row(ctx,
                          "SELECT MIN(\"itemBarcodeId\") FROM \"itemBarcode\" WHERE \"itemBarcodeItemId\" = ? "
                          "AND \"itemBarcodeUnitId\" = ?",
                          {itemID, *unit});
  // MIN over no rows still returns one row, holding null, hence the optional read.
  return row ? row->opt_int64(0) : std::nullopt;
}

// False for every row when the item has no default unit row or that unit row has no barcode.
bool isPrimaryItemBarcode(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID) {
  const auto primary = primaryItemBarcodeID(ctx, tx, itemID);
  return primary && *primary == rowID;
}

int64_t createItemBarcode(const core::Context& ctx, db::Tx& tx, int64_t itemID, const ItemBarcodeWriteRequest& req) {
  requireLiveItem(ctx, tx, itemID);
  // The 0 selects the duplicate test for a new row.
  const ItemBarcodeWrite w = normalizeItemBarcodeWrite(ctx, tx, itemID, 0, req);
  return tx
      .query_row(ctx,
                 "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeUnitId\", \"itemBarcodeTxt\", "
                 "\"itemBarcodeD1\", \"itemBarcodeD2\", \"itemBarcodeD3\") VALUES (?, ?, ?, ?, ?, ?) "
                 "RETURNING \"itemBarcodeId\"",
                 {itemID, w.UnitID, w.Txt, w.D1, w.D2, w.D3})
      ->get_int64(0);
}

void updateItemBarcode(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID,
                       const ItemBarcodeWriteRequest& req) {
  requireOwnRow(ctx, tx, ItemChild::Barcode, itemID, rowID);
  // Runs after the ownership test, since it excludes rowID from the duplicate search and that
  // makes sense only for a row of this item.
  const ItemBarcodeWrite w = normalizeItemBarcodeWrite(ctx, tx, itemID, rowID, req);
  if (execOnRow(ctx, tx, ItemChild::Barcode,
                "UPDATE \"itemBarcode\" SET \"itemBarcodeUnitId\" = ?, \"itemBarcodeTxt\" = ?, \"itemBarcodeD1\" = ?, "
                "\"itemBarcodeD2\" = ?, \"itemBarcodeD3\" = ?",
                {w.UnitID, w.Txt, w.D1, w.D2, w.D3}, itemID, rowID) == 0) {
    fail(codes::kNotFound);
  }
}

void deleteItemBarcode(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID) {
  // The lowest row on the default unit row stays blocked even when others exist there: of 11 and
  // 14, only 14 can be deleted.
  if (isPrimaryItemBarcode(ctx, tx, itemID, rowID)) fail(codes::kPrimaryBarcodeDeleteBlocked);
  deleteItemChildRow(ctx, tx, ItemChild::Barcode, itemID, rowID);
}

// ---- warehouse rows -----------------------------------------------------

std::optional<ItemWarehouseWriteRequest> ItemWarehouseWriteRequest::fromJSON(const nlohmann::json& body) {
  Members m(body);
  ItemWarehouseWriteRequest r;
  r.WarehouseID = m.get<int64_t>("warehouseId");
  // Left optional to the end: an absent quantity is stored as no quantity, not as 0.
  r.Quantity = m.get<core::Decimal>("quantity");
  r.Place = m.text("place");
  return readIf(m, r);
}

// A warehouse is required and must pass the shared reference check. A quantity may be absent or 0,
// but not negative. The place is free text, trimmed, and may be empty.
ItemWarehouseWrite normalizeItemWarehouseWrite(const core::Context& ctx, db::Tx& tx,
                                               const ItemWarehouseWriteRequest& req) {
  const auto warehouse = handler::validateWarehouseRef(ctx, tx, req.WarehouseID);
  if (!warehouse) fail(codes::kWarehouseRequired);
  if (req.Quantity && *req.Quantity < core::Decimal()) fail(codes::kNegativeNotAllowed);
  return {*warehouse, req.Quantity, trimmed(req.Place)};
}

namespace {

// Nullopt covers three cases alike: ids out of range, no such row under this item, and a row that
// names no warehouse.
std::optional<int64_t> rowWarehouse(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID) {
  if (!keyFits(itemID, rowID)) return std::nullopt;
  auto row = tx.query_row(ctx,
                          "SELECT \"itemWarehouseWarehouseId\" FROM \"itemWarehouse\" WHERE \"itemWarehouseId\" = ? "
                          "AND \"itemWarehouseItemId\" = ?",
                          {rowID, itemID});
  return row ? row->opt_int64(0) : std::nullopt;
}

// Both arms must be a db::Value, hence the explicit wrapping; the empty one stands for an absent
// quantity.
db::Value quantityValue(const std::optional<core::Decimal>& q) { return q ? db::Value(*q) : db::Value(); }

}  // namespace

namespace {

// Another row of the item already names the warehouse. The item's row lock
// comes first, so that writers of one item's rows (in any server process)
// take turns and each meets the rows the other committed.
void refuseSecondWarehouseRow(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t warehouseID, int64_t rowID) {
  // The result is dropped, as only the lock is wanted. Firebird holds it until the transaction
  // ends, so it also covers the insert or update the caller makes next. Moving it below the count
  // would let two writers both count zero.
  tx.query_row(ctx, "SELECT \"itemId\" FROM \"item\" WHERE \"itemId\" = ? WITH LOCK", {itemID});
  // The written row itself is left out, so an update that keeps its warehouse passes. A create
  // passes 0, and with it every existing row of the item counts.
  auto row = tx.query_row(ctx,
                          "SELECT COUNT(*) FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ? "
                          "AND \"itemWarehouseWarehouseId\" = ? AND \"itemWarehouseId\" <> ?",
                          {itemID, warehouseID, handler::fitsIntegerColumn(rowID) ? rowID : 0});
  if (row && row->get_int64(0) > 0) throw core::Error::refusal(codes::kDuplicateWarehouse);
}

}  // namespace

// The primary row is the one whose warehouse is the item's default warehouse; no flag on the row
// says so. Without a default, or without a live item, no row is primary.
bool isPrimaryItemWarehouse(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID) {
  if (!keyFits(itemID, rowID)) return false;
  auto item =
      tx.query_row(ctx,
                   "SELECT \"itemDefaultWarehouseId\" FROM \"item\" WHERE \"itemId\" = ? AND \"itemIsDeleted\" = FALSE",
                   {itemID});
  if (!item || item->is_null(0)) return false;
  const auto warehouse = rowWarehouse(ctx, tx, itemID, rowID);
  return warehouse && *warehouse == item->get_int64(0);
}

int64_t createItemWarehouse(const core::Context& ctx, db::Tx& tx, int64_t itemID, const ItemWarehouseWriteRequest& req) {
  requireLiveItem(ctx, tx, itemID);
  const ItemWarehouseWrite w = normalizeItemWarehouseWrite(ctx, tx, req);
  // Must stay directly ahead of the insert, because its lock and count are what keep an item from
  // having two rows for one warehouse.
  refuseSecondWarehouseRow(ctx, tx, itemID, w.WarehouseID, 0);
  const int64_t id =
      tx.query_row(ctx,
                   "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
                   "\"itemWarehouseQuantity\", \"itemWarehousePlace\") VALUES (?, ?, ?, ?) "
                   "RETURNING \"itemWarehouseId\"",
                   {itemID, w.WarehouseID, quantityValue(w.Quantity), w.Place})
          ->get_int64(0);
  // Comes after the insert, so that the new quantity is already in the table when the item's
  // opening quantity is brought in line.
  stock::syncItemOpeningQuantityIfDefaultWarehouse(ctx, tx, itemID, w.WarehouseID);
  return id;
}

void updateItemWarehouse(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID,
                         const ItemWarehouseWriteRequest& req) {
  requireOwnRow(ctx, tx, ItemChild::Warehouse, itemID, rowID);
  const ItemWarehouseWrite w = normalizeItemWarehouseWrite(ctx, tx, req);
  // Read before the update overwrites the column; afterwards the old warehouse could not be found
  // any more.
  const auto previous = rowWarehouse(ctx, tx, itemID, rowID);
  refuseSecondWarehouseRow(ctx, tx, itemID, w.WarehouseID, rowID);
  if (execOnRow(ctx, tx, ItemChild::Warehouse,
                "UPDATE \"itemWarehouse\" SET \"itemWarehouseWarehouseId\" = ?, \"itemWarehouseQuantity\" = ?, "
                "\"itemWarehousePlace\" = ?",
                {w.WarehouseID, quantityValue(w.Quantity), w.Place}, itemID, rowID) == 0) {
    fail(codes::kNotFound);
  }
  stock::syncItemOpeningQuantityIfDefaultWarehouse(ctx, tx, itemID, w.WarehouseID);
  // Moving a row from warehouse 2 to 5 syncs 5 and then 2, because either may be the item's
  // default. A row that stays at 5 is synced once.
  if (previous && *previous > 0 && *previous != w.WarehouseID) {
    stock::syncItemOpeningQuantityIfDefaultWarehouse(ctx, tx, itemID, *previous);
  }
}

void deleteItemWarehouse(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID) {
  if (isPrimaryItemWarehouse(ctx, tx, itemID, rowID)) fail(codes::kPrimaryWarehouseDeleteBlocked);
  // Has to be read before the delete, which takes the warehouse id away with the row; the sync
  // then runs on what is left.
  const auto warehouse = rowWarehouse(ctx, tx, itemID, rowID);
  deleteItemChildRow(ctx, tx, ItemChild::Warehouse, itemID, rowID);
  if (warehouse && *warehouse > 0) stock::syncItemOpeningQuantityIfDefaultWarehouse(ctx, tx, itemID, *warehouse);
}

// ---- bill of materials --------------------------------------------------

std::optional<ItemMaterialWriteRequest> ItemMaterialWriteRequest::fromJSON(const nlohmann::json& body) {
  Members m(body);
  ItemMaterialWriteRequest r;
  r.SubItemID = m.get<int64_t>("subItemId");
  r.SubItemUnitID = m.get<int64_t>("subItemUnitId");
  // The rates, quantity, price, total and flag stay optional so that normalizeItemMaterialWrite
  // can derive or default the ones the request left out.
  r.SubItemConversionRate = m.get<core::Decimal>("subItemConversionRate");
  r.Quantity = m.get<core::Decimal>("quantity");
  r.QuantityConversionRate = m.get<core::Decimal>("quantityConversionRate");
  r.Price = m.get<core::Decimal>("price");
  r.Total = m.get<core::Decimal>("total");
  r.CanRemoveInPOS = m.get<bool>("canRemoveInPOS");
  return readIf(m, r);
}

// Checks the sub-item before its unit, so the first error names the earliest wrong choice. Missing
// rate, products and flag are then filled in, and the result holds a value for every column but
// the item id.
ItemMaterialWrite normalizeItemMaterialWrite(const core::Context& ctx, db::Tx& tx, int64_t itemID,
                                             const ItemMaterialWriteRequest& req) {
  if (!req.SubItemID || *req.SubItemID <= 0) fail(codes::kMaterialItemRequired);
  const int64_t sub = *req.SubItemID;
  // An item cannot be its own material.
  if (sub == itemID) fail(codes::kMaterialSelfNotAllowed);
  if (!itemRowExists(ctx, tx, sub)) fail(codes::kInvalidMaterialItem);
  if (!req.SubItemUnitID || *req.SubItemUnitID <= 0) fail(codes::kMaterialUnitRequired);
  const int64_t unit = *req.SubItemUnitID;
  std::optional<core::Decimal> candidate;
  std::optional<db::Row> carried;
  if (keyFits(sub, unit)) {
    // Looks for a unit row of the sub-item with this measure. The unit here is a unit of measure,
    // so it is compared with itemUnitUnitId and not with the unit row's own id.
    carried = tx.query_row(ctx,
                           "SELECT FIRST 1 \"itemUnitConvertionRate\" FROM \"itemUnit\" WHERE \"itemUnitItemId\" = ? "
                           "AND \"itemUnitUnitId\" = ?",
                           {sub, unit});
  }
  // A unit row of the sub-item is enough to accept the measure, even if its rate is null or 0;
  // only a rate above 0 becomes the candidate. Without such a row, any live measure is accepted.
  if (carried) {
    if (auto rate = carried->opt_decimal(0); rate && *rate > core::Decimal()) candidate = rate;
  } else {
    // keyFits takes two ids, so the one id is passed twice. An id out of range counts as not live
    // and the query is skipped.
    const bool live = keyFits(unit, unit) && tx.query_row(ctx,
                                                          "SELECT COUNT(*) FROM \"iUnit\" WHERE \"iUnitId\" = ? "
                                                          "AND \"iUnitIsDeleted\" IS DISTINCT FROM TRUE",
                                                          {unit})
                                                     ->get_int64(0) > 0;
    if (!live) fail(codes::kInvalidMaterialUnit);
  }
  ItemMaterialWrite w;
  w.SubItemID = sub;
  w.SubItemUnitID = unit;
  // The request's rate wins if above 0, then the unit row's, then 1. A request with rate 0 and a
  // unit row at 12 stores 12.
  if (req.SubItemConversionRate && *req.SubItemConversionRate > core::Decimal()) {
    w.SubItemConversionRate = *req.SubItemConversionRate;
  } else {
    w.SubItemConversionRate = candidate.value_or(core::Decimal::from_int(1));
  }
  w.Quantity = req.Quantity.value_or(core::Decimal());
  // A missing quantity has become 0 by now and passes; only a negative one is refused.
  if (w.Quantity < core::Decimal()) fail(codes::kInvalidMaterialQuantity);
  // Fixed-point products: a result beyond DECIMAL(18,6) throws, as the
  // database would refuse it.
  w.QuantityConversionRate =
      req.QuantityConversionRate ? *req.QuantityConversionRate : w.SubItemConversionRate * w.Quantity;
  w.Price = req.Price.value_or(core::Decimal());
  // A total in the request is kept as sent, even if it differs from the product. Without one,
  // price 4 and quantity 2.5 give 10; likewise rate 12 and quantity 2.5 give a converted quantity
  // of 30. Both products use the quantity set above, so it must come first.
  w.Total = req.Total ? *req.Total : w.Price * w.Quantity;
  w.CanRemoveInPOS = req.CanRemoveInPOS.value_or(true);
  return w;
}

namespace {

// Eight values in the column order shared by the insert and the update; the insert puts the item
// id in front for its nine placeholders.
std::vector<db::Value> materialValues(const ItemMaterialWrite& w) {
  return {w.SubItemID, w.SubItemUnitID, w.SubItemConversionRate, w.Quantity, w.QuantityConversionRate,
          w.Price,     w.Total,         w.CanRemoveInPOS};
}

}  // namespace

int64_t createItemMaterial(const core::Context& ctx, db::Tx& tx, int64_t itemID, const ItemMaterialWriteRequest& req) {
  requireLiveItem(ctx, tx, itemID);
  const ItemMaterialWrite w = normalizeItemMaterialWrite(ctx, tx, itemID, req);
  std::vector<db::Value> params{itemID};
  for (auto& v : materialValues(w)) params.push_back(std::move(v));
  return tx
      .query_row(ctx,
                 "INSERT INTO \"itemMaterial\" (\"itemMaterialItemId\", \"itemMaterialSubItemId\", "
                 "\"itemMaterialSubItemUnitId\", \"itemMaterialSubItemConvertionRate\", \"itemMaterialQuantity\", "
                 "\"itemMaterialQuantityConvertionRate\", \"itemMaterialPrice\", \"itemMaterialTotal\", "
                 "\"itemMaterialCanRemoveInPOS\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING \"itemMaterialId\"",
                 params)
      ->get_int64(0);
}

void updateItemMaterial(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID,
                        const ItemMaterialWriteRequest& req) {
  requireOwnRow(ctx, tx, ItemChild::Material, itemID, rowID);
  // The item id is passed along only for the test against using the item as its own material.
  const ItemMaterialWrite w = normalizeItemMaterialWrite(ctx, tx, itemID, req);
  if (execOnRow(ctx, tx, ItemChild::Material,
                "UPDATE \"itemMaterial\" SET \"itemMaterialSubItemId\" = ?, \"itemMaterialSubItemUnitId\" = ?, "
                "\"itemMaterialSubItemConvertionRate\" = ?, \"itemMaterialQuantity\" = ?, "
                "\"itemMaterialQuantityConvertionRate\" = ?, \"itemMaterialPrice\" = ?, \"itemMaterialTotal\" = ?, "
                "\"itemMaterialCanRemoveInPOS\" = ?",
                materialValues(w), itemID, rowID) == 0) {
    fail(codes::kNotFound);
  }
}

// ---- drug ingredients ---------------------------------------------------

std::optional<ItemDrugIngredientWriteRequest> ItemDrugIngredientWriteRequest::fromJSON(const nlohmann::json& body) {
  Members m(body);
  ItemDrugIngredientWriteRequest r;
  r.IngredientID = m.get<int64_t>("ingredientId");
  r.Concentration = m.text("concentration");
  return readIf(m, r);
}

// Gives the ingredient id and the trimmed concentration, which may be empty. A missing id, one out
// of range and one of a deleted ingredient all end in the same drugIngredientRequired.
std::pair<int64_t, std::string> normalizeItemDrugIngredientWrite(const core::Context& ctx, db::Tx& tx,
                                                                 const ItemDrugIngredientWriteRequest& req) {
  // The range test stands ahead of the query, so that an oversized id is answered as a missing
  // ingredient and never bound.
  if (!req.IngredientID || *req.IngredientID <= 0 || !org::fitsIntegerKey(*req.IngredientID)) {
    fail(codes::kDrugIngredientRequired);
  }
  // Every live row counts, whatever its type.
  const int64_t live = tx.query_row(ctx,
                                    "SELECT COUNT(*) FROM \"drugIngredient\" WHERE \"drugIngredientId\" = ? "
                                    "AND \"drugIngredientIsDeleted\" IS DISTINCT FROM TRUE",
                                    {*req.IngredientID})
                           ->get_int64(0);
  if (live == 0) fail(codes::kDrugIngredientRequired);
  return {*req.IngredientID, trimmed(req.Concentration)};
}

int64_t createItemDrugIngredient(const core::Context& ctx, db::Tx& tx, int64_t itemID,
                                 const ItemDrugIngredientWriteRequest& req) {
  requireLiveItem(ctx, tx, itemID);
  // The item was tested first, so a request wrong in both ways reports the item.
  const auto [ingredient, concentration] = normalizeItemDrugIngredientWrite(ctx, tx, req);
  return tx
      .query_row(ctx,
                 "INSERT INTO \"itemDrugIngredient\" (\"itemDrugIngredientItemId\", "
                 "\"itemDrugIngredientDrugIngredientId\", \"itemDrugIngredientConcentration\") VALUES (?, ?, ?) "
                 "RETURNING \"itemDrugIngredientId\"",
                 {itemID, ingredient, concentration})
      ->get_int64(0);
}

void updateItemDrugIngredient(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t rowID,
                              const ItemDrugIngredientWriteRequest& req) {
  requireOwnRow(ctx, tx, ItemChild::DrugIngredient, itemID, rowID);
  const auto [ingredient, concentration] = normalizeItemDrugIngredientWrite(ctx, tx, req);
  // The pair is bound in the order of the SET list; execOnRow adds the two ids after it.
  if (execOnRow(ctx, tx, ItemChild::DrugIngredient,
                "UPDATE \"itemDrugIngredient\" SET \"itemDrugIngredientDrugIngredientId\" = ?, "
                "\"itemDrugIngredientConcentration\" = ?",
                {ingredient, concentration}, itemID, rowID) == 0) {
    fail(codes::kNotFound);
  }
}

}  // namespace qorvan::catalog
