/*
 * Turns the JSON body of an item into one checked row of "item" and keeps the item's default unit,
 * barcode and warehouse rows in step with it. A single column table drives the parsing, the
 * default values and the SQL lists. The body is first sorted into typed maps, then
 * normalizeItemWrite checks it inside the transaction and yields an ItemWrite, which the insert or
 * update stores and syncItemChildren spreads to the child rows. The children come after the item
 * row, since they need its id, and an update also hands them the previous default warehouse.
 * refreshItemDenormFromUnit works the other way, copying a unit row back onto its item.
 */
#include "catalog/item_write.hpp"

#include <fmt/format.h>

#include <set>

#include "catalog/item_barcodes.hpp"
#include "catalog/item_children.hpp"
#include "catalog/item_record.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "handler/reference_checks.hpp"
#include "masters/records.hpp"
#include "handler/request_input.hpp"
#include "masters/typed_tree.hpp"
#include "catalog/warehouses/consumption_policy.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "catalog/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "installation/codes.hpp"

namespace qorvan::catalog {
namespace {

// The kind picks both the JSON reader and the value stored for an absent key: empty text, true,
// false, null for Id and Int, and a default Decimal for Number.
enum class Kind { Text, BoolTrue, BoolFalse, Id, Int, Number };

// One written column. The key is the name in the body and in the request's maps; a null key means
// the value is not read from the body but worked out in normalizeItemWrite.
struct Field {
  const char* key;
  const char* column;
  Kind kind;
};

// Builds the key and the column from the same digit, so the two cannot drift apart: SALE_PRICE(3)
// gives "unitSalePrice3" and "itemUnitSalePrice3".
#define SALE_PRICE(n) \
  { "unitSalePrice" #n, "itemUnitSalePrice" #n, Kind::Number }

// The 65 written columns in insert order; the three with a null key are
// derived. Texts are trimmed; an id of 0 or below is null.
constexpr Field kFields[] = {
    {"code", "itemCode", Kind::Text},
    {"isActive", "itemIsActive", Kind::BoolTrue},
    {"txt", "itemTxt", Kind::Text},
    {"imageId", "itemImageId", Kind::Id},
    {"departmentId", "itemDepartmentId", Kind::Id},
    {"groupId", "itemGroupId", Kind::Id},
    {"companyId", "itemCompanyId", Kind::Id},
    {"costCenterId", "itemCostCenterId", Kind::Id},
    {"type", "itemType", Kind::Text},
    {"inventoryConsumptionPolicy", "itemInventoryConsumptionPolicy", Kind::Text},
    {"parentId", "itemParentId", Kind::Id},
    {"unitConversionRate", "itemUnitConvertionRate", Kind::Number},
    {"unitIsDefaultBuy", "itemUnitIsDefaultBuy", Kind::BoolTrue},
    {"unitIsDefaultSale", "itemUnitIsDefaultSale", Kind::BoolTrue},
    {"unitUnitId", "itemUnitUnitId", Kind::Id},
    {"unitUnitName", "itemUnitUnitName", Kind::Text},
    {"unitBuyPrice", "itemUnitBuyPrice", Kind::Number},
    SALE_PRICE(1),
    SALE_PRICE(2),
    SALE_PRICE(3),
    SALE_PRICE(4),
    SALE_PRICE(5),
    SALE_PRICE(6),
    SALE_PRICE(7),
    SALE_PRICE(8),
    SALE_PRICE(9),
    {"barcodeTxt", "itemBarcodeTxt", Kind::Text},
    {"barcodeD1", "itemBarcodeD1", Kind::Text},
    {"barcodeD2", "itemBarcodeD2", Kind::Text},
    {"barcodeD3", "itemBarcodeD3", Kind::Text},
    {"isAcceptBuy", "itemIsAcceptBuy", Kind::BoolTrue},
    {"isBlockBuy", "itemIsBlockBuy", Kind::BoolFalse},
    {"isAcceptSale", "itemIsAcceptSale", Kind::BoolTrue},
    {"isBlockSale", "itemIsBlockSale", Kind::BoolFalse},
    {"demandValue", "itemDemandValue", Kind::Number},
    {"hasExpireDate", "itemHasExpireDate", Kind::BoolFalse},
    {"expireAlertDays", "itemExpireAlertDays", Kind::Int},
    {"isShowInPOS", "itemIsShowInPOS", Kind::BoolFalse},
    {"isFavorite", "itemIsFavorite", Kind::BoolFalse},
    {"isAcceptNegativeSelling", "itemIsAcceptNegativeSelling", Kind::BoolFalse},
    {"isOnOffer", "itemIsOnOffer", Kind::BoolFalse},
    {"showPharmacyDetails", "itemShowPharmacyDetails", Kind::BoolFalse},
    {"taxId", "itemTaxId", Kind::Id},
    {nullptr, "itemTaxTxt", Kind::Text},
    {nullptr, "itemTaxPercent", Kind::Number},
    {"defaultPrice", "itemDefaultPrice", Kind::Number},
    {"miniPrice", "itemMiniPrice", Kind::Number},
    {"maxDiscountValue", "itemMaxDiscountValue", Kind::Number},
    {"maxDiscountPercentage", "itemMaxDiscountPercentage", Kind::Number},
    {"isComplement", "itemIsComplement", Kind::BoolFalse},
    {"genericName", "itemGenericName", Kind::Text},
    {"internationalTradeName", "itemInternationalTradeName", Kind::Text},
    {"drugAdminRouteId", "itemDrugAdminRouteId", Kind::Id},
    {"drugDosageFormId", "itemDrugDosageFormId", Kind::Id},
    {"needsPrescription", "itemNeedsPrescription", Kind::BoolFalse},
    {"isNarcotic", "itemIsNarcotic", Kind::BoolFalse},
    {"storageConditions", "itemStorageConditions", Kind::Text},
    {"drugWarnings", "itemDrugWarnings", Kind::Text},
    {"notes", "itemNotes", Kind::Text},
    {"description", "itemDescription", Kind::Text},
    {"defaultWarehouseId", "itemDefaultWarehouseId", Kind::Id},
    {"openingQuantity", "itemOpeningQuantity", Kind::Int},
    {"place", "itemPlace", Kind::Text},
    {"expectedPrepMinutes", "itemExpectedPrepMinutes", Kind::Int},
    {"maxPrepMinutes", "itemMaxPrepMinutes", Kind::Int},
};
#undef SALE_PRICE
// Stops the build when a column is added or dropped without a decision here. insertItem and
// updateItem both build their lists from this table, so a change reaches both statements.
static_assert(std::size(kFields) == 65);

[[noreturn]] void failCode(std::string_view code) { throw core::Error::coded(std::string(code)); }
// The write's duplicate refusals answer 409, whatever the code's status
// elsewhere ("codeExists" is a 400 of the code suggestion).
[[noreturn]] void conflict(std::string_view code) { throw core::Error::refusal(409, std::string(code)); }

// An id no INTEGER column holds names no row.
int64_t keyOrZero(int64_t id) { return id > 0 && org::fitsIntegerKey(id) ? id : 0; }

// Reads the request's maps and supplies the value for an absent key. It keeps only a reference, so
// the request must outlive it.
class Reader {
 public:
  explicit Reader(const ItemWriteRequest& r) : r_(r) {}
  // Trimming happens here, so the emptiness tests of normalizeItemWrite see a name of blanks only
  // as missing.
  std::string text(std::string_view key) const {
    auto it = r_.Texts.find(key);
    return it == r_.Texts.end() ? std::string() : std::string(core::text::trim_space(it->second));
  }
  bool flag(std::string_view key, bool fallback) const {
    auto it = r_.Flags.find(key);
    return it == r_.Flags.end() ? fallback : it->second;
  }
  // The raw number, with 0 and negatives kept. The parent and the unit are read this way because
  // their own resolvers sort those values out.
  std::optional<int64_t> integer(std::string_view key) const {
    auto it = r_.Ints.find(key);
    if (it == r_.Ints.end()) return std::nullopt;
    return it->second;
  }
  // An id of 0 or -5 counts as not given and is stored as null, so clients may send 0 for "none".
  std::optional<int64_t> id(std::string_view key) const {
    auto v = integer(key);
    if (!v || *v <= 0) return std::nullopt;
    return v;
  }
  core::Decimal number(std::string_view key) const {
    auto it = r_.Numbers.find(key);
    return it == r_.Numbers.end() ? core::Decimal() : it->second;
  }

 private:
  const ItemWriteRequest& r_;
};

// Finds a column already filled by normalizeItemWrite so that its value can be replaced. A name
// missing from kFields throws instead of being lost silently. The reference points into the
// vector, so it must not be kept across a later append.
db::Value& column(ItemWrite& w, std::string_view name) {
  for (auto& [col, v] : w.Columns) {
    if (col == name) return v;
  }
  throw core::Error("item column not written: " + std::string(name));
}

std::optional<int64_t> validateLive(const core::Context& ctx, db::Tx& tx, std::string_view table,
                                    std::optional<int64_t> id, std::string_view code) {
  return org::validateLiveReference(ctx, tx, table, id, code);
}

// The tax name and percent as they stand at the write, stored on the item beside the tax id.
struct TaxCopy {
  std::optional<int64_t> ID;
  std::string Txt;
  core::Decimal Percent;
};

// Without an id the item gets a null tax, an empty name and a default percent. The live check has
// to come first, because the select after it does not look at the deleted flag.
TaxCopy resolveItemTax(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  if (!id) return {};
  validateLive(ctx, tx, "tax", id, "invalidTax");
  auto row = tx.query_row(ctx, "SELECT \"taxTxt\", \"taxPercent\" FROM \"tax\" WHERE \"taxId\" = ?", {*id});
  if (!row) failCode(codes::kInvalidTax);
  return {id, row->opt_string(0).value_or(""), row->opt_decimal(1).value_or(core::Decimal())};
}

// Takes a requested policy only on an exact match, letter case included. An empty or unknown one
// is not refused: the policy is then derived from the item type.
std::string_view consumptionPolicy(std::string_view requested, std::string_view type) {
  for (std::string_view p :
       {stock::kPolicyParentOnly, stock::kPolicyComponentsOnly, stock::kPolicyParentAndComponents}) {
    if (requested == p) return p;
  }
  return stock::EffectivePolicy({}, type);
}

// The buy price followed by sale prices 1 to 9, ten values in the order of the marks in
// unitPriceSet. A change of order in one must be made in the other.
std::vector<db::Value> unitPrices(const ItemWrite& w) {
  std::vector<db::Value> out{w.BuyPrice};
  for (const auto& p : w.SalePrices) out.emplace_back(p);
  return out;
}

// Serves updates of both "itemUnit" and "item", since the two tables use the same names for their
// price columns.
std::string unitPriceSet() {
  std::string out = "\"itemUnitBuyPrice\" = ?";
  for (int i = 1; i <= 9; ++i) out += fmt::format(", \"itemUnitSalePrice{}\" = ?", i);
  return out;
}

}  // namespace

// Sorts the body into maps by kind and checks form only; whether names, codes and ids are
// acceptable is decided later in the transaction. Nothing is returned when the body is not an
// object or a value cannot be read. Keys outside the table are ignored.
std::optional<ItemWriteRequest> ItemWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  ItemWriteRequest r;
  for (const auto& f : kFields) {
    if (!f.key) continue;
    switch (f.kind) {
      case Kind::Text: {
        auto it = body.find(f.key);
        // A null text is treated as an absent one and does not reach the reader.
        if (it == body.end() || it->is_null()) break;
        std::string v;
        if (!handler::readText(body, f.key, v)) return std::nullopt;
        r.Texts.emplace(f.key, std::move(v));
        break;
      }
      case Kind::BoolTrue:
      case Kind::BoolFalse: {
        std::optional<bool> v;
        if (!handler::readBool(body, f.key, v)) return std::nullopt;
        // Only a flag that was read enters the map, so absent and false stay apart: without
        // "isActive" the item becomes active, while a sent false is kept.
        if (v) r.Flags.emplace(f.key, *v);
        break;
      }
      case Kind::Id:
      case Kind::Int: {
        std::optional<int64_t> v;
        if (!handler::readInt(body, f.key, v)) return std::nullopt;
        // Counts and minutes go to INTEGER columns: beyond them the body is
        // unusable. Ids beyond them name no row (checked later).
        if (v && f.kind == Kind::Int && !org::fitsIntegerKey(*v)) return std::nullopt;
        if (v) r.Ints.emplace(f.key, *v);
        break;
      }
      case Kind::Number: {
        std::optional<core::Decimal> v;
        if (!handler::readDecimal(body, f.key, v)) return std::nullopt;
        if (v) r.Numbers.emplace(f.key, *v);
        break;
      }
    }
  }
  return r;
}

// Compares without regard to letter case among live items; a null deleted flag counts as live. The
// excluded id lets an item keep its own name on update. For a new item it is 0, which excludes no
// stored item with a positive id.
bool itemNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID) {
  auto row = tx.query_row(ctx,
                          "SELECT COUNT(*) FROM \"item\" WHERE LOWER(\"itemTxt\") = LOWER(CAST(? AS VARCHAR(222))) "
                          "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE AND \"itemId\" <> ?",
                          {std::string(name), keyOrZero(excludeID)});
  return row && row->get_int64(0) > 0;
}

// Both sides are trimmed and upper-cased, so " ab1 " clashes with a stored "AB1". An empty code is
// no duplicate, which lets many items go without one.
bool itemCodeExists(const core::Context& ctx, db::Tx& tx, std::string_view code, int64_t excludeID) {
  const std::string trimmed(core::text::trim_space(code));
  if (trimmed.empty()) return false;
  auto row = tx.query_row(ctx,
                          "SELECT COUNT(*) FROM \"item\" WHERE UPPER(TRIM(\"itemCode\")) = "
                          "UPPER(TRIM(CAST(? AS VARCHAR(222)))) "
                          "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE AND \"itemId\" <> ?",
                          {trimmed, keyOrZero(excludeID)});
  return row && row->get_int64(0) > 0;
}

// Refuses a parent that is not live or that would close a loop. With item 5 given parent 9, where
// 9 has parent 7 and 7 has parent 5, the walk visits 9, 7 and 5 and then fails.
std::optional<int64_t> normalizeItemParent(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> parentID,
                                           int64_t ownID) {
  if (!parentID || *parentID <= 0) return std::nullopt;
  if (ownID > 0 && *parentID == ownID) failCode(codes::kInvalidParent);
  if (!org::fitsIntegerKey(*parentID) || !itemRowExists(ctx, tx, *parentID)) failCode(codes::kInvalidParent);
  // An item not yet inserted has no descendants, so no loop can pass through it and the walk is
  // skipped.
  if (ownID <= 0) return parentID;
  // The set of visited ids ends the walk when the stored parents already form a loop that does not
  // contain this item; without it the walk would not finish.
  std::set<int64_t> seen;
  for (int64_t current = *parentID; seen.insert(current).second;) {
    if (current == ownID) failCode(codes::kInvalidParent);
    auto row = tx.query_row(ctx,
                            "SELECT \"itemParentId\" FROM \"item\" WHERE \"itemId\" = ? "
                            "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                            {current});
    // A deleted or missing ancestor ends the chain, just as an ancestor without a parent does.
    if (!row) break;
    const auto next = row->opt_int64(0);
    if (!next || *next <= 0) break;
    current = *next;
  }
  return parentID;
}

std::optional<int64_t> validateItemGroup(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return validateLive(ctx, tx, "iGroup", id, ErrInvalidGroup);
}

// Resolves a unit by live id, then by name, and as a last resort inserts it. A live id wins over
// any name sent with it, and the master's own name is returned. It can therefore write to the
// database, even though it is called among the checks.
UnitRef resolveItemUnitRefNamed(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> unitID,
                                std::string_view unitName) {
  std::string name(core::text::trim_space(unitName));
  const bool hasID = unitID && *unitID > 0;
  if (hasID && org::fitsIntegerKey(*unitID)) {
    auto row = tx.query_row(ctx,
                            "SELECT \"iUnitTxt\" FROM \"iUnit\" WHERE \"iUnitId\" = ? "
                            "AND \"iUnitIsDeleted\" IS DISTINCT FROM TRUE",
                            {*unitID});
    if (row) return {unitID, row->opt_string(0).value_or("")};
  }
  // Neither an id nor a name is allowed: the item is then stored without a unit.
  if (!hasID && name.empty()) return {};
  // An id without a live row still needs a name. Id 17 gives one ending in "-17", so a later write
  // with the same id finds the unit made the first time instead of adding another.
  if (name.empty()) name = fmt::format("وحدة-{}", *unitID);
  int64_t found = 0;
  // When several live units share the name, the lowest id is taken, so repeated writes settle on
  // the same unit.
  auto row = tx.query_row(ctx,
                          "SELECT FIRST 1 \"iUnitId\" FROM \"iUnit\" WHERE \"iUnitIsDeleted\" IS DISTINCT FROM TRUE "
                          "AND LOWER(TRIM(\"iUnitTxt\")) = LOWER(TRIM(CAST(? AS VARCHAR(222)))) ORDER BY \"iUnitId\"",
                          {name});
  if (row) {
    found = row->get_int64(0);
  } else {
    found = tx.query_row(ctx,
                         "INSERT INTO \"iUnit\" (\"iUnitTxt\", \"iUnitIsDeleted\", \"iUnitUserId\", \"iUnitDateTime\") "
                         "VALUES (?, FALSE, NULL, CURRENT_TIMESTAMP) RETURNING \"iUnitId\"",
                         {name})
                ->get_int64(0);
  }
  // Reached only when the id sent has no live unit. Rows still holding it, those of other items
  // included, are moved to the unit found: if 17 is gone and the name belongs to 4, every
  // "itemUnit" row and live item with 17 gets 4. An id too large for the column cannot be stored
  // in any row, so there is nothing to move.
  if (hasID && org::fitsIntegerKey(*unitID)) {
    tx.exec(ctx, "UPDATE \"itemUnit\" SET \"itemUnitUnitId\" = ? WHERE \"itemUnitUnitId\" = ?", {found, *unitID});
    tx.exec(ctx,
            "UPDATE \"item\" SET \"itemUnitUnitId\" = ?, \"itemUnitUnitName\" = ? WHERE \"itemUnitUnitId\" = ? "
            "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
            {found, name, *unitID});
  }
  return {found, name};
}

// Runs the checks in a fixed order, and the first failure decides the code returned. Resolving the
// unit may insert or change rows while later checks can still throw, so the transaction must not
// be committed after an error. itemID is the item being updated, or 0 for a new one.
ItemWrite normalizeItemWrite(const core::Context& ctx, db::Tx& tx, int64_t itemID, const ItemWriteRequest& req,
                             const ImageCheck& imageExists) {
  const Reader in(req);
  ItemWrite w;
  w.Txt = in.text("txt");
  if (w.Txt.empty()) failCode(codes::kNameRequired);
  if (itemNameExists(ctx, tx, w.Txt, itemID)) conflict(codes::kNameExists);
  w.Code = in.text("code");
  if (itemCodeExists(ctx, tx, w.Code, itemID)) conflict(codes::kCodeExistsAt409);
  w.BarcodeTxt = in.text("barcodeTxt");
  // An empty barcode skips the duplicate check, since items may have none.
  if (!w.BarcodeTxt.empty() && itemOrPartyBarcodeTxtExists(ctx, tx, w.BarcodeTxt, itemID, 0))
    conflict(codes::kBarcodeExists);

  const auto department = validateLive(ctx, tx, "iDepartment", in.id("departmentId"), ErrInvalidItemDepartment);
  const auto group = validateItemGroup(ctx, tx, in.id("groupId"));
  const auto company = validateLive(ctx, tx, "iCompany", in.id("companyId"), ErrInvalidCompany);
  const auto costCenter = stock::validateWarehouseCostCenter(ctx, tx, in.id("costCenterId"));
  // The id of the item goes along so that the parent chain can be searched for it.
  const auto parent = normalizeItemParent(ctx, tx, in.integer("parentId"), itemID);
  const UnitRef unit = resolveItemUnitRefNamed(ctx, tx, in.integer("unitUnitId"), in.text("unitUnitName"));
  const TaxCopy tax = resolveItemTax(ctx, tx, in.id("taxId"));
  const auto warehouse = handler::validateWarehouseRef(ctx, tx, in.id("defaultWarehouseId"));
  const auto image = in.id("imageId");
  // The size test comes first, so the callback is asked only about ids that a column could hold.
  if (image && (!org::fitsIntegerKey(*image) || !imageExists(*image))) failCode(codes::kInvalidImage);
  const auto adminRoute = validateDrugTxtMasterRef(ctx, tx, "drug-admin-routes", in.id("drugAdminRouteId"));
  const auto dosageForm = validateDrugTxtMasterRef(ctx, tx, "drug-dosage-forms", in.id("drugDosageFormId"));

  // Fills every column from the request in table order, and the lines after the loop replace those
  // that were checked or derived. That keeps the column order fixed whatever the body held.
  for (const auto& f : kFields) {
    db::Value v;
    // A derived column matches no key of the request, so it takes the default of its kind here and
    // its real value further down.
    const std::string_view key = f.key ? f.key : "";
    switch (f.kind) {
      case Kind::Text:
        v = in.text(key);
        break;
      case Kind::BoolTrue:
        v = in.flag(key, true);
        break;
      case Kind::BoolFalse:
        v = in.flag(key, false);
        break;
      case Kind::Id:
        v = in.id(key);
        break;
      case Kind::Int:
        v = in.integer(key);
        break;
      case Kind::Number:
        v = in.number(key);
        break;
    }
    w.Columns.emplace_back(f.column, std::move(v));
  }
  const std::string type = in.text("type");
  // The type is stored as sent, but the policy is replaced by the resolved one, so an unknown
  // policy text does not reach the table.
  column(w, "itemInventoryConsumptionPolicy") =
      std::string(consumptionPolicy(in.text("inventoryConsumptionPolicy"), type));
  column(w, "itemDepartmentId") = department;
  column(w, "itemGroupId") = group;
  column(w, "itemCompanyId") = company;
  column(w, "itemCostCenterId") = costCenter;
  column(w, "itemParentId") = parent;
  // Whatever rate was sent, the item's own unit converts at 1. syncItemDefaultUnit writes the same
  // rate to the unit row, so the two agree.
  column(w, "itemUnitConvertionRate") = core::Decimal::from_int(1);
  column(w, "itemUnitUnitId") = unit.ID;
  column(w, "itemUnitUnitName") = unit.Name;
  column(w, "itemTaxId") = tax.ID;
  column(w, "itemTaxTxt") = tax.Txt;
  column(w, "itemTaxPercent") = tax.Percent;
  column(w, "itemDefaultWarehouseId") = warehouse;
  column(w, "itemDrugAdminRouteId") = adminRoute;
  column(w, "itemDrugDosageFormId") = dosageForm;

  // Plain copies for the child rows, so the sync steps need not search the column list. Those that
  // are resolved come from the checked values and not from the request.
  w.UnitID = unit.ID;
  w.BuyPrice = in.number("unitBuyPrice");
  // Keys count from 1 and the array from 0: "unitSalePrice1" goes to index 0.
  for (int i = 0; i < 9; ++i) w.SalePrices[i] = in.number(fmt::format("unitSalePrice{}", i + 1));
  w.BarcodeD1 = in.text("barcodeD1");
  w.BarcodeD2 = in.text("barcodeD2");
  w.BarcodeD3 = in.text("barcodeD3");
  w.DefaultWarehouseID = warehouse;
  w.OpeningQuantity = in.integer("openingQuantity");
  w.Place = in.text("place");
  return w;
}

// Handed to the insert and the update, beside the earlier check by itemNameExists. The status is
// set to 409 so that both ways of refusing a duplicate name answer alike.
const handler::LiveUnique& itemNameRule() {
  static const handler::LiveUnique rule = [] {
    handler::LiveUnique r = handler::liveNameRule("item", "itemTxt", "itemIsDeleted");
    r.Status = 409;
    return r;
  }();
  return rule;
}

// Folds with UPPER, as itemCodeExists does, so the rule and the check agree on which codes are
// equal.
const handler::LiveUnique& itemCodeRule() {
  static const handler::LiveUnique rule = [] {
    handler::LiveUnique r = handler::liveCodeRule("item", "itemCode", "itemIsDeleted", "UPPER");
    r.Status = 409;
    return r;
  }();
  return rule;
}

// Returns the new id, which the child sync needs. Column names and marks grow in the same loop as
// the values, so their positions match.
int64_t insertItem(const core::Context& ctx, db::Tx& tx, int64_t userID, const ItemWrite& w) {
  std::string cols, marks;
  std::vector<db::Value> params;
  for (const auto& [col, v] : w.Columns) {
    cols += (cols.empty() ? "" : ", ") + db::quote_ident(col);
    marks += marks.empty() ? "?" : ", ?";
    params.push_back(v);
  }
  // The user must follow all column values, because its mark comes after theirs; the deleted flag
  // and the time are written as literals and take no parameter.
  params.push_back(org::userOrNull(userID));
  return handler::refusingLiveDuplicates(tx, {&itemNameRule(), &itemCodeRule()}, [&] {
    return tx
        .query_row(ctx,
                   fmt::format("INSERT INTO \"item\" ({}, \"itemIsDeleted\", \"itemUserId\", \"itemDateTime\") "
                               "VALUES ({}, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"itemId\"",
                               cols, marks),
                   params)
        ->get_int64(0);
  });
}

// Returns the default warehouse the item had before, for syncItemChildren to move its row; nothing
// when there was none.
std::optional<int64_t> updateItem(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t itemID,
                                  const ItemWrite& w) {
  if (!org::fitsIntegerKey(itemID)) failCode(codes::kNotFound);
  // Has to be read before the update, which overwrites the column.
  auto prev = tx.query_row(ctx,
                           "SELECT \"itemDefaultWarehouseId\" FROM \"item\" WHERE \"itemId\" = ? "
                           "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                           {itemID});
  std::string sets;
  std::vector<db::Value> params;
  for (const auto& [col, v] : w.Columns) {
    sets += (sets.empty() ? "" : ", ") + db::quote_ident(col) + " = ?";
    params.push_back(v);
  }
  params.push_back(org::userOrNull(userID));
  params.emplace_back(itemID);
  const int64_t n = handler::refusingLiveDuplicates(tx, {&itemNameRule(), &itemCodeRule()}, [&] {
    return tx.exec(ctx,
                   fmt::format("UPDATE \"item\" SET {}, \"itemUserId\" = ?, \"itemDateTime\" = CURRENT_TIMESTAMP "
                               "WHERE \"itemId\" = ? AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                               sets),
                   params);
  });
  // Either sign of a missing live item is refused: no row seen before the update, or none changed
  // by it, as when the item is deleted in between.
  if (n == 0 || !prev) failCode(codes::kNotFound);
  const auto p = prev->opt_int64(0);
  return p && *p > 0 ? p : std::nullopt;
}

// Leaves the item with exactly one default unit, carrying the unit and prices of this write. A row
// that is default for both buying and selling is preferred, then the lowest id: of row 11 (buy
// only) and row 12 (both), 12 is taken; if neither is both, 11 is.
void syncItemDefaultUnit(const core::Context& ctx, db::Tx& tx, int64_t itemID, const ItemWrite& w) {
  auto row = tx.query_row(ctx,
                          "SELECT FIRST 1 \"itemUnitId\" FROM \"itemUnit\" WHERE \"itemUnitItemId\" = ? ORDER BY "
                          "CASE WHEN \"itemUnitIsDefaultBuy\" IS TRUE AND \"itemUnitIsDefaultSale\" IS TRUE THEN 0 "
                          "ELSE 1 END, \"itemUnitId\"",
                          {itemID});
  // The unit id and the ten prices open both statements. The last parameter differs: the item id
  // for an insert, the row id for an update.
  std::vector<db::Value> params{w.UnitID};
  for (auto& p : unitPrices(w)) params.push_back(p);
  int64_t primary = 0;
  if (!row) {
    std::string priceCols = "\"itemUnitBuyPrice\"";
    for (int i = 1; i <= 9; ++i) priceCols += fmt::format(", \"itemUnitSalePrice{}\"", i);
    params.emplace_back(itemID);
    primary = tx.query_row(ctx,
                           fmt::format("INSERT INTO \"itemUnit\" (\"itemUnitUnitId\", {}, \"itemUnitItemId\", "
                                       "\"itemUnitConvertionRate\", \"itemUnitIsDefaultBuy\", "
                                       "\"itemUnitIsDefaultSale\") VALUES (?, {}, ?, 1, TRUE, TRUE) "
                                       "RETURNING \"itemUnitId\"",
                                       priceCols, db::placeholders(10)),
                           params)
                  ->get_int64(0);
  } else {
    primary = row->get_int64(0);
    params.emplace_back(primary);
    tx.exec(ctx,
            fmt::format("UPDATE \"itemUnit\" SET \"itemUnitUnitId\" = ?, {}, \"itemUnitConvertionRate\" = 1, "
                        "\"itemUnitIsDefaultBuy\" = TRUE, \"itemUnitIsDefaultSale\" = TRUE WHERE \"itemUnitId\" = ?",
                        unitPriceSet()),
            params);
  }
  // Clears the flags of the item's other units. The last condition also catches null flags, and it
  // leaves rows that are already false unwritten.
  tx.exec(ctx,
          "UPDATE \"itemUnit\" SET \"itemUnitIsDefaultBuy\" = FALSE, \"itemUnitIsDefaultSale\" = FALSE "
          "WHERE \"itemUnitItemId\" = ? AND \"itemUnitId\" <> ? "
          "AND (\"itemUnitIsDefaultBuy\" IS DISTINCT FROM FALSE OR \"itemUnitIsDefaultSale\" IS DISTINCT FROM FALSE)",
          {itemID, primary});
}

// Touches only the barcodes of the item's default unit; those of its other units stay. Without a
// default unit there is nothing to attach a barcode to.
void upsertItemBarcodeOnSave(const core::Context& ctx, db::Tx& tx, int64_t itemID, const ItemWrite& w) {
  const auto unit = loadDefaultItemUnitID(ctx, tx, itemID);
  if (!unit) return;
  // Clearing the barcode removes every barcode row of the default unit, not just the first.
  if (w.BarcodeTxt.empty()) {
    tx.exec(ctx, "DELETE FROM \"itemBarcode\" WHERE \"itemBarcodeItemId\" = ? AND \"itemBarcodeUnitId\" = ?",
            {itemID, *unit});
    return;
  }
  // The row with the lowest id stands for the item's own barcode. Further barcodes of the same
  // unit are left as they are.
  auto row = tx.query_row(ctx,
                          "SELECT FIRST 1 \"itemBarcodeId\" FROM \"itemBarcode\" WHERE \"itemBarcodeItemId\" = ? "
                          "AND \"itemBarcodeUnitId\" = ? ORDER BY \"itemBarcodeId\"",
                          {itemID, *unit});
  if (row) {
    tx.exec(ctx,
            "UPDATE \"itemBarcode\" SET \"itemBarcodeTxt\" = ?, \"itemBarcodeD1\" = ?, \"itemBarcodeD2\" = ?, "
            "\"itemBarcodeD3\" = ? WHERE \"itemBarcodeId\" = ?",
            {w.BarcodeTxt, w.BarcodeD1, w.BarcodeD2, w.BarcodeD3, row->get_int64(0)});
  } else {
    tx.exec(ctx,
            "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeUnitId\", \"itemBarcodeTxt\", "
            "\"itemBarcodeD1\", \"itemBarcodeD2\", \"itemBarcodeD3\") VALUES (?, ?, ?, ?, ?, ?)",
            {itemID, *unit, w.BarcodeTxt, w.BarcodeD1, w.BarcodeD2, w.BarcodeD3});
  }
}

// Tries three steps in turn. If the default goes from warehouse 3 to 5, a row already in 5 is
// updated; otherwise the row in 3 is moved to 5; otherwise a new row is inserted for 5.
void upsertItemWarehouseOnSave(const core::Context& ctx, db::Tx& tx, int64_t itemID,
                               std::optional<int64_t> previousWarehouseID, const ItemWrite& w) {
  // An item saved without a default warehouse keeps its existing warehouse rows untouched.
  if (!w.DefaultWarehouseID) return;
  const int64_t target = *w.DefaultWarehouseID;
  // Without an opening quantity an existing row keeps its quantity, since the column is left out
  // of the update, and a new row gets null. A sent 0 is a value and does overwrite.
  const db::Value quantity = w.OpeningQuantity ? db::Value(core::Decimal::from_int(*w.OpeningQuantity)) : db::Value();
  const std::string_view setQuantity = w.OpeningQuantity ? ", \"itemWarehouseQuantity\" = ?" : "";
  const auto inTarget = [&](int64_t warehouse) {
    return tx.query_row(ctx,
                        "SELECT FIRST 1 \"itemWarehouseId\" FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ? "
                        "AND \"itemWarehouseWarehouseId\" = ? ORDER BY \"itemWarehouseId\"",
                        {itemID, warehouse});
  };
  // The parameters must be pushed in the order of the marks: place, then quantity if given, then
  // the target if moving, then the row id.
  const auto rewrite = [&](int64_t rowID, bool move) {
    std::vector<db::Value> params{w.Place};
    if (w.OpeningQuantity) params.push_back(quantity);
    if (move) params.emplace_back(target);
    params.emplace_back(rowID);
    tx.exec(ctx,
            fmt::format("UPDATE \"itemWarehouse\" SET \"itemWarehousePlace\" = ?{}{} WHERE \"itemWarehouseId\" = ?",
                        setQuantity, move ? ", \"itemWarehouseWarehouseId\" = ?" : ""),
            params);
  };
  if (auto row = inTarget(target)) {
    // Rows left in the previous default may carry posted stock: they stay.
    rewrite(row->get_int64(0), false);
    return;
  }
  // A moved row takes its quantity along unless an opening quantity replaces it. This runs only
  // when the target has no row, so the move does not create a second one there.
  if (previousWarehouseID && *previousWarehouseID != target) {
    if (auto old = inTarget(*previousWarehouseID)) {
      rewrite(old->get_int64(0), true);
      return;
    }
  }
  tx.exec(ctx,
          "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
          "\"itemWarehouseQuantity\", \"itemWarehousePlace\") VALUES (?, ?, ?, ?)",
          {itemID, target, quantity, w.Place});
}

void syncItemChildren(const core::Context& ctx, db::Tx& tx, int64_t itemID, std::optional<int64_t> previousWarehouseID,
                      const ItemWrite& w) {
  // Must come first: the barcode step looks up the default unit, which this call creates or
  // chooses.
  syncItemDefaultUnit(ctx, tx, itemID, w);
  upsertItemBarcodeOnSave(ctx, tx, itemID, w);
  upsertItemWarehouseOnSave(ctx, tx, itemID, previousWarehouseID, w);
}

// Copies the unit, rate, flags, name and prices of one unit row onto the item. It must run after
// the unit row has been written, as it reads the stored values.
void refreshItemDenormFromUnit(const core::Context& ctx, db::Tx& tx, int64_t itemID, int64_t itemUnitID) {
  std::string priceCols = "\"itemUnitBuyPrice\"";
  for (int i = 1; i <= 9; ++i) priceCols += fmt::format(", \"itemUnitSalePrice{}\"", i);
  std::optional<db::Row> row;
  if (org::fitsIntegerKey(itemID) && org::fitsIntegerKey(itemUnitID)) {
    row =
        tx.query_row(ctx,
                     fmt::format("SELECT u.\"itemUnitUnitId\", u.\"itemUnitConvertionRate\", u.\"itemUnitIsDefaultBuy\", "
                                 "u.\"itemUnitIsDefaultSale\", m.\"iUnitTxt\", {} FROM \"itemUnit\" u "
                                 "LEFT JOIN \"iUnit\" m ON m.\"iUnitId\" = u.\"itemUnitUnitId\" "
                                 "WHERE u.\"itemUnitId\" = ? AND u.\"itemUnitItemId\" = ?",
                                 priceCols),
                     {itemUnitID, itemID});
  }
  // Covers ids no column can hold, a missing unit row, and a unit row that belongs to another
  // item, since the query asks for both ids.
  if (!row) throw core::Error(std::string(handler::ErrNoRows));
  const auto unitID = row->opt_int64(0);
  // Gaps in the unit row get defaults: a null rate becomes 1 and null flags become false. Without
  // a unit id the item's copy gets a null id and an empty name.
  std::vector<db::Value> params{unitID && *unitID > 0 ? db::Value(*unitID) : db::Value(),
                                row->opt_decimal(1).value_or(core::Decimal::from_int(1)),
                                row->opt_bool(2).value_or(false), row->opt_bool(3).value_or(false),
                                unitID && *unitID > 0 ? row->opt_string(4).value_or("") : std::string()};
  // Columns 5 to 14 of the select are the buy price and the nine sale prices, in the order
  // unitPriceSet expects; a null price becomes the default Decimal.
  for (size_t i = 5; i < 15; ++i) params.emplace_back(row->opt_decimal(i).value_or(core::Decimal()));
  params.emplace_back(itemID);
  tx.exec(ctx,
          fmt::format("UPDATE \"item\" SET \"itemUnitUnitId\" = ?, \"itemUnitConvertionRate\" = ?, "
                      "\"itemUnitIsDefaultBuy\" = ?, \"itemUnitIsDefaultSale\" = ?, \"itemUnitUnitName\" = ?, {} "
                      "WHERE \"itemId\" = ?",
                      unitPriceSet()),
          params);
}

}  // namespace qorvan::catalog
