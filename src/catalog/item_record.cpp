/*
 * Turns one item row of the database into the JSON-like record the callers pass on. A single
 * table, kFields, drives both halves: the projection writes its expressions into the SQL in table
 * order, and scanItemRow reads the columns back by the same positions, so a query scanned here has
 * to select exactly this projection first. The joins supply the texts of the masters an item
 * refers to, leaving out soft-deleted ones. The loaders and checks at the end run inside the
 * caller's transaction and treat a null deleted flag as live.
 */
#include "catalog/item_record.hpp"

#include <fmt/format.h>

#include <span>
#include <vector>

#include "core/decimal.hpp"
#include "masters/records.hpp"
#include "masters/txt_master.hpp"

namespace qorvan::catalog {
namespace {

// Says how a column is read and what stands in for SQL null, so that a key is present in the
// record whatever the row holds.
enum class Kind {
  Id,         // integer
  OptInt,     // integer or null
  Text,       // "" for null
  BoolFalse,  // false for null
  BoolTrue,   // true for null
  Number0,    // 0 for null
  Number1,    // 1 for null
  Color,      // the department colour
  Count,      // true above 0
};

// One output key with its source. The expression goes into the SQL verbatim, so it can be a plain
// column, a COALESCE or a whole subquery, as long as it yields one value and uses only the alias
// i, those of kJoins or its own.
struct Field {
  const char* key;
  Kind kind;
  const char* expr;
};

// The number is pasted into both names: ITEM_PRICE(3) gives the key unitSalePrice3, read from
// i."itemUnitSalePrice3".
#define ITEM_PRICE(n) \
  { "unitSalePrice" #n, Kind::Number0, "i.\"itemUnitSalePrice" #n "\"" }

// The position in this table is the column index in the result, so an entry may be moved or added
// without touching the scan. The tax text and percent each prefer the joined live tax and fall
// back to the item's own column when the join finds none or its value is null.
constexpr Field kFields[] = {
    {"id", Kind::Id, "i.\"itemId\""},
    {"code", Kind::Text, "i.\"itemCode\""},
    {"txt", Kind::Text, "i.\"itemTxt\""},
    {"isActive", Kind::BoolTrue, "i.\"itemIsActive\""},
    {"imageId", Kind::OptInt, "i.\"itemImageId\""},
    {"departmentId", Kind::OptInt, "i.\"itemDepartmentId\""},
    {"departmentTxt", Kind::Text, "d.\"iDepartmentTxt\""},
    {"departmentColor", Kind::Color, "d.\"iDepartmentValue\""},
    {"groupId", Kind::OptInt, "i.\"itemGroupId\""},
    {"groupTxt", Kind::Text, "g.\"iGroupTxt\""},
    {"companyId", Kind::OptInt, "i.\"itemCompanyId\""},
    {"companyTxt", Kind::Text, "co.\"iCompanyTxt\""},
    {"costCenterId", Kind::OptInt, "i.\"itemCostCenterId\""},
    {"costCenterTxt", Kind::Text, "cc.\"costCenterTxt\""},
    {"type", Kind::Text, "i.\"itemType\""},
    {"inventoryConsumptionPolicy", Kind::Text, "i.\"itemInventoryConsumptionPolicy\""},
    {"parentId", Kind::OptInt, "i.\"itemParentId\""},
    {"parentTxt", Kind::Text, "p.\"itemTxt\""},
    {"unitConversionRate", Kind::Number1, "i.\"itemUnitConvertionRate\""},
    {"unitIsDefaultBuy", Kind::BoolFalse, "i.\"itemUnitIsDefaultBuy\""},
    {"unitIsDefaultSale", Kind::BoolFalse, "i.\"itemUnitIsDefaultSale\""},
    {"unitUnitId", Kind::OptInt, "i.\"itemUnitUnitId\""},
    {"unitUnitName", Kind::Text, "i.\"itemUnitUnitName\""},
    {"unitBuyPrice", Kind::Number0, "i.\"itemUnitBuyPrice\""},
    ITEM_PRICE(1),
    ITEM_PRICE(2),
    ITEM_PRICE(3),
    ITEM_PRICE(4),
    ITEM_PRICE(5),
    ITEM_PRICE(6),
    ITEM_PRICE(7),
    ITEM_PRICE(8),
    ITEM_PRICE(9),
    {"barcodeTxt", Kind::Text, "i.\"itemBarcodeTxt\""},
    {"barcodeD1", Kind::Text, "i.\"itemBarcodeD1\""},
    {"barcodeD2", Kind::Text, "i.\"itemBarcodeD2\""},
    {"barcodeD3", Kind::Text, "i.\"itemBarcodeD3\""},
    {"isAcceptBuy", Kind::BoolFalse, "i.\"itemIsAcceptBuy\""},
    {"isBlockBuy", Kind::BoolFalse, "i.\"itemIsBlockBuy\""},
    {"isAcceptSale", Kind::BoolFalse, "i.\"itemIsAcceptSale\""},
    {"isBlockSale", Kind::BoolFalse, "i.\"itemIsBlockSale\""},
    {"demandValue", Kind::Number0, "i.\"itemDemandValue\""},
    {"hasExpireDate", Kind::BoolFalse, "i.\"itemHasExpireDate\""},
    {"expireAlertDays", Kind::OptInt, "i.\"itemExpireAlertDays\""},
    {"isShowInPOS", Kind::BoolFalse, "i.\"itemIsShowInPOS\""},
    {"isFavorite", Kind::BoolFalse, "i.\"itemIsFavorite\""},
    {"isAcceptNegativeSelling", Kind::BoolFalse, "i.\"itemIsAcceptNegativeSelling\""},
    {"isOnOffer", Kind::BoolFalse, "i.\"itemIsOnOffer\""},
    {"showPharmacyDetails", Kind::BoolFalse, "i.\"itemShowPharmacyDetails\""},
    {"taxId", Kind::OptInt, "i.\"itemTaxId\""},
    {"taxTxt", Kind::Text, "COALESCE(t.\"taxTxt\", i.\"itemTaxTxt\")"},
    {"taxPercent", Kind::Number0, "COALESCE(t.\"taxPercent\", i.\"itemTaxPercent\")"},
    {"defaultPrice", Kind::Number0, "i.\"itemDefaultPrice\""},
    {"miniPrice", Kind::Number0, "i.\"itemMiniPrice\""},
    {"maxDiscountValue", Kind::Number0, "i.\"itemMaxDiscountValue\""},
    {"maxDiscountPercentage", Kind::Number0, "i.\"itemMaxDiscountPercentage\""},
    {"isComplement", Kind::BoolFalse, "i.\"itemIsComplement\""},
    {"genericName", Kind::Text, "i.\"itemGenericName\""},
    {"internationalTradeName", Kind::Text, "i.\"itemInternationalTradeName\""},
    {"drugAdminRouteId", Kind::OptInt, "i.\"itemDrugAdminRouteId\""},
    {"drugAdminRouteTxt", Kind::Text, "ar.\"drugAdminRouteTxt\""},
    {"drugDosageFormId", Kind::OptInt, "i.\"itemDrugDosageFormId\""},
    {"drugDosageFormTxt", Kind::Text, "df.\"drugDosageFormTxt\""},
    {"needsPrescription", Kind::BoolFalse, "i.\"itemNeedsPrescription\""},
    {"isNarcotic", Kind::BoolFalse, "i.\"itemIsNarcotic\""},
    {"storageConditions", Kind::Text, "i.\"itemStorageConditions\""},
    {"drugWarnings", Kind::Text, "i.\"itemDrugWarnings\""},
    {"notes", Kind::Text, "i.\"itemNotes\""},
    {"description", Kind::Text, "i.\"itemDescription\""},
    {"defaultWarehouseId", Kind::OptInt, "i.\"itemDefaultWarehouseId\""},
    {"defaultWarehouseTxt", Kind::Text, "w.\"warehouseTxt\""},
    {"openingQuantity", Kind::OptInt, "i.\"itemOpeningQuantity\""},
    {"place", Kind::Text, "i.\"itemPlace\""},
    {"expectedPrepMinutes", Kind::OptInt, "i.\"itemExpectedPrepMinutes\""},
    {"maxPrepMinutes", Kind::OptInt, "i.\"itemMaxPrepMinutes\""},
    {"hasChildren", Kind::Count,
     "(SELECT COUNT(*) FROM \"item\" k WHERE k.\"itemParentId\" = i.\"itemId\" "
     "AND k.\"itemIsDeleted\" IS DISTINCT FROM TRUE)"},
};
#undef ITEM_PRICE
// Checks the count only: a wrong kind or expression still compiles and shows up when a row is
// scanned.
static_assert(std::size(kFields) == 76);

// alias, table, key column, the item's reference column
struct Join {
  // Must differ from i, the item itself, and match the prefix used in the kFields expressions.
  const char* alias;
  // Also the prefix of the key and deleted-flag columns: iGroup is joined on "iGroupId" and
  // filtered on "iGroupIsDeleted", so a table named otherwise can't be listed here.
  const char* table;
  const char* itemColumn;
};
constexpr Join kJoins[] = {
    {"d", "iDepartment", "itemDepartmentId"},
    {"g", "iGroup", "itemGroupId"},
    {"co", "iCompany", "itemCompanyId"},
    {"cc", "costCenter", "itemCostCenterId"},
    {"p", "item", "itemParentId"},
    {"t", "tax", "itemTaxId"},
    {"w", "warehouse", "itemDefaultWarehouseId"},
    {"ar", "drugAdminRoute", "itemDrugAdminRouteId"},
    {"df", "drugDosageForm", "itemDrugDosageFormId"},
};

// Goes through a decimal to a double, so the result suits display rather than exact money sums.
double number(const db::Row& r, size_t i, double fallback) {
  const auto v = r.opt_decimal(i);
  return v ? v->to_double() : fallback;
}

// A default-constructed JSON value is null, which keeps an absent reference apart from 0.
nlohmann::ordered_json optInt(const db::Row& r, size_t i) {
  const auto v = r.opt_int64(i);
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

}  // namespace

// The result lacks the SELECT keyword, which lets a caller put FIRST 1 before the columns. The
// from text must bind the item to the alias i and stop before any WHERE, because the joins are
// appended straight after it.
std::string itemRowProjectionFrom(std::string_view from) {
  std::string out;
  for (const auto& f : kFields) out += (out.empty() ? "" : ", ") + std::string(f.expr);
  out += from;
  for (const auto& j : kJoins) {
    // The deleted test sits in the ON clause, not in a WHERE: an item whose group was deleted
    // still comes back, with its groupId kept and groupTxt as "".
    out += fmt::format(
        " LEFT JOIN \"{1}\" {0} ON {0}.\"{1}Id\" = i.\"{2}\" AND {0}.\"{1}IsDeleted\" IS DISTINCT "
        "FROM TRUE",
        j.alias, j.table, j.itemColumn);
  }
  return out;
}

const std::string& itemRowProjection() {
  // Built on the first call and then shared; the returned reference stays valid for the rest of
  // the run.
  static const std::string sql = itemRowProjectionFrom(" FROM \"item\" i");
  return sql;
}

std::string departmentColorText(std::optional<int64_t> value) {
  // Null and 0 both mean no colour and give an empty text, not "#000000".
  if (!value || *value == 0) return {};
  // Only the low 24 bits count, padded to six digits: 255 gives "#0000FF" and -1 gives "#FFFFFF".
  // The unsigned cast keeps a minus sign out of the text.
  return fmt::format("#{:06X}", static_cast<uint64_t>(*value) & 0xFFFFFFu);
}

ItemRecord scanItemRow(const db::Row& r) {
  ItemRecord out = ItemRecord::object();
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const Field& f = kFields[i];
    auto& v = out[f.key];
    // There is no default branch, so a new Kind needs its own case; without one its key would stay
    // null.
    switch (f.kind) {
      case Kind::Id:
        v = r.get_int64(i);
        break;
      case Kind::OptInt:
        v = optInt(r, i);
        break;
      case Kind::Text:
        v = r.opt_string(i).value_or("");
        break;
      case Kind::BoolFalse:
        v = r.opt_bool(i).value_or(false);
        break;
      case Kind::BoolTrue:
        v = r.opt_bool(i).value_or(true);
        break;
      case Kind::Number0:
        v = number(r, i, 0);
        break;
      case Kind::Number1:
        v = number(r, i, 1);
        break;
      case Kind::Color:
        v = departmentColorText(r.opt_int64(i));
        break;
      case Kind::Count:
        v = r.opt_int64(i).value_or(0) > 0;
        break;
    }
  }
  return out;
}

// An id of 1 or more decides alone and the name is ignored; any lower id switches to the lookup by
// name.
std::optional<ItemRecord> loadItemRow(const core::Context& ctx, db::Tx& tx, int64_t id, std::string_view name) {
  constexpr std::string_view live = " AND i.\"itemIsDeleted\" IS DISTINCT FROM TRUE";
  std::optional<db::Row> row;
  if (id >= 1) {
    // An id outside the key column's range can't match, so it counts as not found without a query.
    if (!org::fitsIntegerKey(id)) return std::nullopt;
    row = tx.query_row(ctx, "SELECT " + itemRowProjection() + " WHERE i.\"itemId\" = ?" + std::string(live), {id});
  } else {
    // Names may repeat among live items, and the highest id wins: with 4 and 9 sharing a name, 9
    // is loaded.
    row = tx.query_row(ctx,
                       "SELECT FIRST 1 " + itemRowProjection() + " WHERE i.\"itemTxt\" = CAST(? AS VARCHAR(222))" +
                           std::string(live) + " ORDER BY i.\"itemId\" DESC",
                       {std::string(name)});
  }
  if (!row) return std::nullopt;
  return scanItemRow(*row);
}

// Counts live rows only, so a soft-deleted item reads as absent.
bool itemRowExists(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (!org::fitsIntegerKey(id)) return false;
  auto row =
      tx.query_row(ctx, "SELECT COUNT(*) FROM \"item\" WHERE \"itemId\" = ? AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                   {id});
  return row && row->get_int64(0) > 0;
}

std::optional<int64_t> validateDrugTxtMasterRef(const core::Context& ctx, db::Tx& tx, std::string_view slug,
                                                std::optional<int64_t> id) {
  // Null, zero and negative ids all mean that no reference was given, which is accepted and
  // returned as null before the slug is looked at.
  if (!id || *id <= 0) return std::nullopt;
  const auto& masters = org::txtMasters();
  const auto it = masters.find(slug);
  // An unknown slug fails with the same error as a bad id. The next step dereferences the
  // iterator, so this relies on org::fail not returning.
  if (it == masters.end()) org::fail(ErrInvalidDrugLookup);
  return org::validateLiveReference(ctx, tx, it->second.Table, id, ErrInvalidDrugLookup);
}

}  // namespace qorvan::catalog
