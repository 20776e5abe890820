/*
 * Turns the sample specs of one activity into database rows: departments, items, unit rows,
 * warehouse stock, barcodes and assembly lines. seedActivitySampleItems drives the work, and
 * insertSeedCatalogItem either inserts an item or hands an existing one to enrichSeedCatalogItem.
 * The ensure functions look before they write, so a repeated run does not add the same row twice
 * and leaves stock above zero untouched. Everything goes through the caller's transaction. Updates
 * that only polish a sample swallow core::Error, while a failed insert of an item reaches the
 * caller.
 */
#include "setup/seed/seed_items.hpp"

#include <map>
#include <set>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "setup/seed/seed_writers.hpp"
#include "installation/install_settings.hpp"

namespace qorvan::setup {
namespace {

using core::Decimal;
using core::text::trim_space;

constexpr const char* kAssembly = "مادة تجميعية";

// Department text -> display colour; a text not here keeps its colour.
int64_t departmentColour(std::string_view text) {
  static const std::map<std::string, int64_t, std::less<>> colours = {{"أجهزة كهربائية منزلية", 1483594},
                                                                      {"إلكترونيات", 2450411},
                                                                      {"إكسسوارات وكابلات", 889992},
                                                                      {"مأكولات", 15357964},
                                                                      {"بيتزا", 14427686},
                                                                      {"لحوم", 7877903},
                                                                      {"أدوية", 8141549},
                                                                      {"مستهلكات طبية", 889992}};
  auto it = colours.find(text);
  // Zero stands for no colour, and insertSeedIDepartmentColored skips its update for it.
  return it == colours.end() ? 0 : it->second;
}

// A spec without an opening quantity starts at 100, so a sample does not open with empty stock: 24
// stays 24, while 0 or less becomes 100.
Decimal effectiveOpening(const seedItemSpec& s) {
  return s.openingQty > 0 ? Decimal::from_double(s.openingQty) : Decimal::from_int(100);
}

// Prefers the spec's own barcode and otherwise builds one from the code without its hyphens, so
// ITEM-SM-001 would give ITEMSM001. Specs without a barcode thus get different ones as long as
// their codes differ in more than hyphens.
std::string effectiveBarcode(const seedItemSpec& s) {
  std::string b(trim_space(s.barcode));
  if (!b.empty()) return b;
  for (char c : s.code) {
    if (c != '-') b += c;
  }
  return b;
}

// An explicit unit wins; otherwise the department chooses, with علبة for أدوية and قطعة for
// everything else.
std::string baseUnitOf(const seedItemSpec& s) {
  std::string u(trim_space(s.unitTxt));
  if (!u.empty()) return u;
  return trim_space(s.deptTxt) == "أدوية" ? "علبة" : "قطعة";
}

// Each line reads assembly code, component code, quantity, so the clinic kit uses two of
// ITEM-CL-001. The branches must follow those of catalogueOf: if the two picked different
// activities, the codes would not be found and the assemblies would get no parts.
std::vector<seedItemMaterialSpec> componentsOf(const std::string& activity) {
  if (activity == "clinics" || activity == "hospital") {
    return {{"ITEM-CL-KIT", "ITEM-CL-002", 1}, {"ITEM-CL-KIT", "ITEM-CL-001", 2}, {"ITEM-CL-KIT", "ITEM-CL-005", 1}};
  }
  if (activity == "pharmacy") {
    return {{"ITEM-PH-KIT", "ITEM-PH-007", 1},
            {"ITEM-PH-KIT", "ITEM-PH-008", 2},
            {"ITEM-PH-KIT", "ITEM-PH-006", 1},
            {"ITEM-PH-KIT", "ITEM-PH-004", 1}};
  }
  if (activity == "restaurant") {
    return {{"ITEM-RST-COMB", "ITEM-RST-DOUGH", 1},  {"ITEM-RST-COMB", "ITEM-RST-CHEESE", 1},
            {"ITEM-RST-COMB", "ITEM-RST-SAUCE", 1},  {"ITEM-RST-COMB2", "ITEM-RST-001", 1},
            {"ITEM-RST-COMB2", "ITEM-RST-FRIES", 1}, {"ITEM-RST-COMB2", "ITEM-RST-003", 1}};
  }
  return {{"ITEM-SM-COMB", "ITEM-SM-012", 1},
          {"ITEM-SM-COMB", "ITEM-SM-007", 1},
          {"ITEM-SM-COMB", "ITEM-SM-009", 1},
          {"ITEM-SM-COMB", "ITEM-SM-006", 1}};
}

// Any activity not named here, including empty text, gets the sales catalogue.
std::vector<seedItemSpec> catalogueOf(const std::string& activity) {
  if (activity == "clinics" || activity == "hospital") return seedClinicsItemSpecs();
  if (activity == "pharmacy") return seedPharmacyItemSpecs();
  if (activity == "restaurant") return seedRestaurantItemSpecs();
  return seedSalesItemSpecs();
}

// An update of the enrichment whose failure leaves the rest to run.
void tolerated(const core::Context& ctx, db::Tx& tx, const std::string& sql, db::Params params) {
  try {
    tx.exec(ctx, sql, params);
  } catch (const core::Error&) {
    // The sample stays usable without this column.
  }
}

}  // namespace

// Without a buy price it takes 70% of the sale price: buy 0 and sale 100 give 70. With neither
// above zero the buy price comes back as it was. The factor is parsed from text because a double
// cannot hold 0.7 exactly.
Decimal seedEffectiveBuyPrice(double buyPrice, double salePrice) {
  if (buyPrice > 0) return Decimal::from_double(buyPrice);
  if (salePrice > 0) return Decimal::parse("0.7") * Decimal::from_double(salePrice);
  return Decimal::from_double(buyPrice);
}

// Returns the default SeedTax when the id is not positive, when no row has it, or when the query
// fails, so an item can still be written without tax details.
SeedTax readSeedTax(const core::Context& ctx, const sqlExecer& e, int64_t taxID) {
  SeedTax t;
  if (taxID <= 0) return t;
  try {
    if (auto row = e.query_row(ctx,
                               "SELECT COALESCE(\"taxTxt\", ''), COALESCE(\"taxPercent\", 0) FROM \"tax\" "
                               "WHERE \"taxId\" = ?",
                               {taxID})) {
      t.Txt = row->get_string(0);
      t.Percent = row->get_decimal(1);
    }
  } catch (const core::Error&) {
    // Clears a name that may already have been read before the percent failed, so the result does
    // not mix a real name with a default percent.
    t = {};
  }
  return t;
}

// Inserts without looking for an existing row, so callers check first: the item inserts call it
// only for a new item, and ensureSeedItemAltUnits only when the item has no row for the unit.
int64_t insertSeedItemUnitRow(const core::Context& ctx, const sqlExecer& e, int64_t itemID, int64_t unitID,
                              Decimal rate, bool defaultBuy, bool defaultSale, Decimal buyPrice, Decimal salePrice) {
  return e
      .query_row(ctx,
                 "INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", \"itemUnitConvertionRate\", "
                 "\"itemUnitIsDefaultBuy\", \"itemUnitIsDefaultSale\", \"itemUnitBuyPrice\", \"itemUnitSalePrice1\") "
                 "VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING \"itemUnitId\"",
                 {itemID, unitID, rate, defaultBuy, defaultSale, buyPrice, salePrice})
      ->get_int64(0);
}

int64_t insertSeedIDepartmentColored(const core::Context& ctx, const sqlExecer& e, std::string_view text,
                                     int64_t productionCenterID, int64_t colour) {
  const int64_t id = insertSeedIDepartment(ctx, e, text, productionCenterID);
  if (colour > 0) {
    try {
      e.exec(ctx, "UPDATE \"iDepartment\" SET \"iDepartmentValue\" = ? WHERE \"iDepartmentId\" = ?", {colour, id});
    } catch (const core::Error&) {
      // A department without its colour is still the department.
    }
  }
  return id;
}

// Runs in the order the ids demand: units, then departments, then items, then assembly lines. The
// piece unit must exist before this starts, as it is looked up ahead of the first insert;
// insertSeedSharedDemoMasters takes care of that.
void seedActivitySampleItems(const core::Context& ctx, db::Tx& tx, const operationalSeedParams& params,
                             int64_t outputTaxID) {
  const std::string activity = installsettings::NormalizeActivity(params.SystemActivity);
  const int64_t pieceID = lookupSeedUnitID(ctx, tx, "قطعة");
  for (const char* unit : {"علبة", "كرتون", "كجم"}) insertSeedUnit(ctx, tx, unit);
  const std::vector<seedItemSpec> specs = catalogueOf(activity);

  std::map<std::string, int64_t> departments;
  for (const auto& s : specs) {
    const std::string text(trim_space(s.deptTxt));
    if (text.empty() || departments.count(text)) continue;
    // The production centre is 0 here; the restaurant extras attach the kitchen by department
    // text.
    departments[text] = insertSeedIDepartmentColored(ctx, tx, text, 0, departmentColour(text));
  }
  std::map<std::string, int64_t> items;
  for (const auto& s : specs) {
    const std::string unit = baseUnitOf(s);
    insertSeedUnit(ctx, tx, unit);
    const int64_t unitID = lookupSeedUnitID(ctx, tx, unit);
    auto dept = departments.find(std::string(trim_space(s.deptTxt)));
    // Keeps the id by code, whether the item was inserted or already there, since the assembly
    // lines refer to codes.
    items[s.code] = insertSeedCatalogItem(ctx, tx, params, outputTaxID, s, dept == departments.end() ? 0 : dept->second,
                                          unitID, unit);
  }
  for (const auto& line : componentsOf(activity)) {
    // count is asked before operator[], which would otherwise add an entry for a missing code. An
    // id of 0 then makes the line be skipped below.
    const int64_t assembly = items.count(line.assemblyCode) ? items[line.assemblyCode] : 0;
    const int64_t component = items.count(line.subCode) ? items[line.subCode] : 0;
    if (assembly > 0 && component > 0) {
      insertSeedItemMaterialRow(ctx, tx, assembly, component, pieceID, Decimal::from_double(line.quantity));
    }
  }
}

// An existing live item with the same code is enriched and its id returned, with no second item
// inserted. A new one gets its main row, a base unit row with rate 1, its warehouse stock and then
// its alternative units. departmentID, unitID, unitTxt and outputTaxID are used only for a new
// item.
int64_t insertSeedCatalogItem(const core::Context& ctx, db::Tx& tx, const operationalSeedParams& params,
                              int64_t outputTaxID, const seedItemSpec& sample, int64_t departmentID, int64_t unitID,
                              std::string_view unitTxt) {
  const Decimal buy = seedEffectiveBuyPrice(sample.buyPrice, sample.salePrice);
  const Decimal sale = Decimal::from_double(sample.salePrice);
  const Decimal opening = effectiveOpening(sample);
  if (auto found =
          tx.query_row(ctx,
                       "SELECT FIRST 1 \"itemId\" FROM \"item\" WHERE LOWER(TRIM(COALESCE(\"itemCode\", ''))) = ? "
                       "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"itemId\"",
                       {core::text::to_lower(trim_space(sample.code))})) {
    const int64_t id = found->get_int64(0);
    enrichSeedCatalogItem(ctx, tx, id, params, sample);
    return id;
  }
  const SeedTax tax = readSeedTax(ctx, tx, outputTaxID);
  // These 24 values bind by position, so their order must follow the ? marks below, passing over
  // the columns given as literals in the SQL, such as itemIsActive. Adding a column means changing
  // the column list, the marks and this list at the same place.
  const std::vector<db::Value> values = {sample.code,
                                         sample.txt,
                                         std::string(trim_space(sample.itemType)),
                                         db::nullableId(departmentID),
                                         db::nullableId(params.WarehouseID),
                                         unitID,
                                         unitTxt,
                                         buy,
                                         sale,
                                         effectiveBarcode(sample),
                                         opening,
                                         sample.isComplement,
                                         sample.showPharmacy,
                                         sample.needsPrescription,
                                         sample.isNarcotic,
                                         sample.genericName,
                                         sample.tradeName,
                                         sample.drugWarnings,
                                         sample.storageConditions,
                                         sample.notes,
                                         sample.description,
                                         db::nullableId(outputTaxID),
                                         tax.Txt,
                                         tax.Percent};
  const int64_t id =
      tx.query_row(
            ctx,
            "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemIsActive\", \"itemType\", "
            "\"itemDepartmentId\", \"itemDefaultWarehouseId\", \"itemUnitUnitId\", \"itemUnitUnitName\", "
            "\"itemUnitConvertionRate\", \"itemUnitIsDefaultBuy\", \"itemUnitIsDefaultSale\", "
            "\"itemUnitBuyPrice\", \"itemUnitSalePrice1\", \"itemBarcodeTxt\", \"itemIsAcceptBuy\", "
            "\"itemIsBlockBuy\", \"itemIsAcceptSale\", \"itemIsBlockSale\", \"itemIsShowInPOS\", "
            "\"itemOpeningQuantity\", \"itemIsComplement\", \"itemShowPharmacyDetails\", "
            "\"itemNeedsPrescription\", \"itemIsNarcotic\", \"itemGenericName\", \"itemInternationalTradeName\", "
            "\"itemDrugWarnings\", \"itemStorageConditions\", \"itemNotes\", \"itemDescription\", \"itemTaxId\", "
            "\"itemTaxTxt\", \"itemTaxPercent\", \"itemIsDeleted\", \"itemUserId\", \"itemDateTime\") "
            "VALUES (?, ?, TRUE, ?, ?, ?, ?, ?, 1, TRUE, TRUE, ?, ?, ?, TRUE, FALSE, TRUE, FALSE, TRUE, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, 1, CURRENT_TIMESTAMP) RETURNING \"itemId\"",
            values)
          ->get_int64(0);
  insertSeedItemUnitRow(ctx, tx, id, unitID, Decimal::from_int(1), true, true, buy, sale);
  ensureSeedItemWarehouse(ctx, tx, id, params.WarehouseID, opening);
  ensureSeedItemAltUnits(ctx, tx, id, sample);
  // A separate update, so a failure on this column does not undo the item written above.
  if (trim_space(sample.itemType) == kAssembly) {
    tolerated(ctx, tx, "UPDATE \"item\" SET \"itemInventoryConsumptionPolicy\" = 'ComponentsOnly' WHERE \"itemId\" = ?",
              {id});
  }
  return id;
}

// Brings an existing item up to the catalogue by two rules. Opening quantity and prices change
// only when NULL, zero or negative, so a price set by a user stays. Barcode and complement flag
// are overwritten each time, and name, notes, description and department whenever the spec has
// text for them, so edits to those are replaced. The image is cleared.
void enrichSeedCatalogItem(const core::Context& ctx, db::Tx& tx, int64_t itemID, const operationalSeedParams& params,
                           const seedItemSpec& sample) {
  const Decimal buy = seedEffectiveBuyPrice(sample.buyPrice, sample.salePrice);
  const Decimal sale = Decimal::from_double(sample.salePrice);
  const Decimal opening = effectiveOpening(sample);
  const std::string type(trim_space(sample.itemType));
  // type is bound twice because each ? takes its own value, and the CAST gives the bare parameter
  // a type to compare with ''. An empty type keeps the stored one. As this is one statement, a
  // failure leaves all these columns as they were.
  tolerated(ctx, tx,
            "UPDATE \"item\" SET "
            "\"itemOpeningQuantity\" = CASE WHEN COALESCE(\"itemOpeningQuantity\", 0) <= 0 THEN ? "
            "ELSE \"itemOpeningQuantity\" END, "
            "\"itemUnitBuyPrice\" = CASE WHEN COALESCE(\"itemUnitBuyPrice\", 0) <= 0 THEN ? ELSE \"itemUnitBuyPrice\" END, "
            "\"itemUnitSalePrice1\" = CASE WHEN COALESCE(\"itemUnitSalePrice1\", 0) <= 0 THEN ? "
            "ELSE \"itemUnitSalePrice1\" END, "
            "\"itemBarcodeTxt\" = ?, \"itemIsShowInPOS\" = TRUE, \"itemIsComplement\" = ?, "
            "\"itemType\" = CASE WHEN CAST(? AS VARCHAR(222)) = '' THEN \"itemType\" ELSE CAST(? AS VARCHAR(222)) END, "
            "\"itemImageId\" = NULL, \"itemImagePath\" = NULL WHERE \"itemId\" = ?",
            {opening, buy, sale, effectiveBarcode(sample), sample.isComplement, type, type, itemID});
  if (!trim_space(sample.notes).empty()) {
    tolerated(ctx, tx, "UPDATE \"item\" SET \"itemNotes\" = ? WHERE \"itemId\" = ?", {sample.notes, itemID});
  }
  if (!trim_space(sample.description).empty()) {
    tolerated(ctx, tx, "UPDATE \"item\" SET \"itemDescription\" = ? WHERE \"itemId\" = ?", {sample.description, itemID});
  }
  if (type == kAssembly) {
    tolerated(ctx, tx, "UPDATE \"item\" SET \"itemInventoryConsumptionPolicy\" = 'ComponentsOnly' WHERE \"itemId\" = ?",
              {itemID});
  }
  // Items without the pharmacy flag skip this block, so drug details already stored for them are
  // not cleared.
  if (sample.showPharmacy) {
    tolerated(ctx, tx,
              "UPDATE \"item\" SET \"itemShowPharmacyDetails\" = TRUE, \"itemNeedsPrescription\" = ?, "
              "\"itemIsNarcotic\" = ? WHERE \"itemId\" = ?",
              {sample.needsPrescription, sample.isNarcotic, itemID});
    // A column name cannot be bound as a parameter, so it is joined into the SQL from this fixed
    // list, while the text is bound. One update per column means that a failing column does not
    // hold back the others, and blank text leaves the stored value alone.
    const std::pair<const char*, const std::string*> texts[] = {{"itemGenericName", &sample.genericName},
                                                                {"itemInternationalTradeName", &sample.tradeName},
                                                                {"itemDrugWarnings", &sample.drugWarnings},
                                                                {"itemStorageConditions", &sample.storageConditions}};
    for (const auto& [column, text] : texts) {
      if (trim_space(*text).empty()) continue;
      tolerated(ctx, tx, "UPDATE \"item\" SET \"" + std::string(column) + "\" = ? WHERE \"itemId\" = ?",
                {*text, itemID});
    }
  }
  if (!trim_space(sample.txt).empty()) {
    tolerated(ctx, tx, "UPDATE \"item\" SET \"itemTxt\" = ? WHERE \"itemId\" = ?", {sample.txt, itemID});
  }
  if (!trim_space(sample.deptTxt).empty()) {
    try {
      const int64_t dept = lookupSeedIDepartmentByTxt(ctx, tx, sample.deptTxt);
      tolerated(ctx, tx, "UPDATE \"item\" SET \"itemDepartmentId\" = ? WHERE \"itemId\" = ?", {dept, itemID});
    } catch (const core::Error&) {
      // No such department: the item keeps its own.
    }
  }
  // Reached even if the updates above failed, so stock and units that are absent are still filled
  // in.
  ensureSeedItemWarehouse(ctx, tx, itemID, params.WarehouseID, opening);
  ensureSeedItemAltUnits(ctx, tx, itemID, sample);
}

// Adds stock only where there is none. With a quantity of 24, a missing row is inserted with 24, a
// row at 0 or below is raised to 24, and a row at 5 stays at 5. Without an item, a warehouse or a
// positive quantity it does nothing.
void ensureSeedItemWarehouse(const core::Context& ctx, const sqlExecer& e, int64_t itemID, int64_t warehouseID,
                             Decimal quantity) {
  if (itemID <= 0 || warehouseID <= 0 || quantity.micros() <= 0) return;
  auto n = e.query_row(ctx,
                       "SELECT COUNT(*) FROM \"itemWarehouse\" WHERE \"itemWarehouseItemId\" = ? "
                       "AND \"itemWarehouseWarehouseId\" = ?",
                       {itemID, warehouseID});
  if (!n || n->get_int64(0) == 0) {
    e.exec(ctx,
           "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
           "\"itemWarehouseQuantity\", \"itemWarehousePlace\") VALUES (?, ?, ?, '')",
           {itemID, warehouseID, quantity});
    return;
  }
  e.exec(ctx,
         "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = ? WHERE \"itemWarehouseItemId\" = ? "
         "AND \"itemWarehouseWarehouseId\" = ? AND COALESCE(\"itemWarehouseQuantity\", 0) <= 0",
         {quantity, itemID, warehouseID});
}

// A unit row that already exists keeps its rate and prices; only its barcode is added if missing.
// For the steam iron this writes one carton row with rate 6, sale 1800 and buy 1350, then barcode
// 6282001001235 tied to that row. Blank unit names are skipped.
void ensureSeedItemAltUnits(const core::Context& ctx, db::Tx& tx, int64_t itemID, const seedItemSpec& sample) {
  for (const auto& alt : sample.altUnits) {
    const std::string unit(trim_space(alt.unitTxt));
    if (unit.empty()) continue;
    insertSeedUnit(ctx, tx, unit);
    const int64_t unitID = lookupSeedUnitID(ctx, tx, unit);
    int64_t itemUnitID = 0;
    if (auto found = tx.query_row(ctx,
                                  "SELECT FIRST 1 \"itemUnitId\" FROM \"itemUnit\" WHERE \"itemUnitItemId\" = ? "
                                  "AND \"itemUnitUnitId\" = ? ORDER BY \"itemUnitId\"",
                                  {itemID, unitID})) {
      itemUnitID = found->get_int64(0);
    } else {
      // A rate of zero or less is stored as 1, which makes the unit count the same as the base
      // unit.
      const Decimal rate = alt.conversionRate > 0 ? Decimal::from_double(alt.conversionRate) : Decimal::from_int(1);
      itemUnitID = insertSeedItemUnitRow(ctx, tx, itemID, unitID, rate, alt.isDefaultBuy, alt.isDefaultSale,
                                         seedEffectiveBuyPrice(alt.buyPrice, alt.salePrice),
                                         Decimal::from_double(alt.salePrice));
    }
    if (!trim_space(alt.barcode).empty()) ensureSeedItemBarcodeRow(ctx, tx, itemID, itemUnitID, alt.barcode);
  }
}

// A barcode counts as present if the item has it under any of its units, so it is not moved to
// another unit. The same text under a different item does not stop the insert.
void ensureSeedItemBarcodeRow(const core::Context& ctx, const sqlExecer& e, int64_t itemID, int64_t itemUnitID,
                              std::string_view barcode) {
  const std::string b(trim_space(barcode));
  if (itemID <= 0 || itemUnitID <= 0 || b.empty()) return;
  auto n = e.query_row(ctx,
                       "SELECT COUNT(*) FROM \"itemBarcode\" WHERE \"itemBarcodeItemId\" = ? "
                       "AND TRIM(COALESCE(\"itemBarcodeTxt\", '')) = ?",
                       {itemID, b});
  if (n && n->get_int64(0) > 0) return;
  e.exec(ctx,
         "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeUnitId\", \"itemBarcodeTxt\", "
         "\"itemBarcodeD1\", \"itemBarcodeD2\", \"itemBarcodeD3\") VALUES (?, ?, ?, '0', '0', '0')",
         {itemID, itemUnitID, b});
}

// An assembly and component pair that already exists keeps its quantity, even when the list now
// gives another one. Price and total are written as 0, and the line is marked as removable in the
// POS.
void insertSeedItemMaterialRow(const core::Context& ctx, const sqlExecer& e, int64_t assemblyID, int64_t componentID,
                               int64_t unitID, Decimal quantity) {
  if (assemblyID <= 0 || componentID <= 0 || quantity.micros() <= 0) return;
  auto n = e.query_row(ctx,
                       "SELECT COUNT(*) FROM \"itemMaterial\" WHERE \"itemMaterialItemId\" = ? "
                       "AND \"itemMaterialSubItemId\" = ?",
                       {assemblyID, componentID});
  if (n && n->get_int64(0) > 0) return;
  e.exec(ctx,
         "INSERT INTO \"itemMaterial\" (\"itemMaterialItemId\", \"itemMaterialSubItemId\", "
         "\"itemMaterialSubItemUnitId\", \"itemMaterialSubItemConvertionRate\", \"itemMaterialQuantity\", "
         "\"itemMaterialQuantityConvertionRate\", \"itemMaterialPrice\", \"itemMaterialTotal\", "
         "\"itemMaterialCanRemoveInPOS\") VALUES (?, ?, ?, 1, ?, 1, 0, 0, TRUE)",
         {assemblyID, componentID, db::nullableId(unitID), quantity});
}

// Trims and lower-cases the code to match the SQL side, so ITEM-RST-COMB is compared as
// item-rst-comb. enrichSeedCatalogItem puts an item back in its catalogue department, so this must
// run after the item seeding for the move to last.
void linkSeedItemDepartmentByCode(const core::Context& ctx, const sqlExecer& e, std::string_view code,
                                  int64_t departmentID) {
  const std::string key = core::text::to_lower(trim_space(code));
  if (departmentID <= 0 || key.empty()) return;
  e.exec(ctx,
         "UPDATE \"item\" SET \"itemDepartmentId\" = ? WHERE LOWER(TRIM(COALESCE(\"itemCode\", ''))) = ? "
         "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
         {departmentID, key});
}

}  // namespace qorvan::setup
