// The demo item and the sample catalogues: what a first run writes, what a
// later run repairs or leaves, and the rows a second run must not repeat.
#include <map>

#include "setup/seed/seed_fixture.hpp"
#include "setup/seed/seed_items.hpp"

namespace qorvan::seedtest {
namespace {

using Items = SeedDb;

// Checks the item as a first run writes it, then edits it the way a user might and calls the
// item's writer again to see which edits are repaired and which are kept.
TEST_F(Items, TheDemoItemHasItsPricesTaxUnitAndStock) {
  seed(params("sales"));
  auto item =
      row("SELECT i.\"itemId\", i.\"itemBarcodeTxt\", i.\"itemUnitBuyPrice\", i.\"itemUnitSalePrice1\", "
          "i.\"itemOpeningQuantity\", i.\"itemTaxId\", i.\"itemTaxTxt\", i.\"itemTaxPercent\", "
          "i.\"itemDefaultWarehouseId\", d.\"iDepartmentTxt\" FROM \"item\" i "
          "JOIN \"iDepartment\" d ON d.\"iDepartmentId\" = i.\"itemDepartmentId\" WHERE i.\"itemCode\" = 'ITEM-DEMO'");
  ASSERT_TRUE(item);
  const int64_t id = item->get_int64(0);
  const int64_t warehouse = count("SELECT \"warehouseId\" FROM \"warehouse\" WHERE \"warehouseCode\" = 'MAIN'");
  EXPECT_EQ(item->get_string(1), "ITEMDEMO001");
  EXPECT_EQ(item->get_decimal(2), core::Decimal::from_int(60));
  EXPECT_EQ(item->get_decimal(3), core::Decimal::from_int(100));
  EXPECT_EQ(item->get_decimal(4), core::Decimal::from_int(100));
  // The item holds the tax three ways: the id as a link, and the name and percent as its own
  // copies. All three have to agree with the output tax.
  EXPECT_EQ(item->get_int64(5), count("SELECT \"taxId\" FROM \"tax\" WHERE \"taxTxt\" = 'ضريبة مخرجات 15%'"));
  EXPECT_EQ(item->get_string(6), "ضريبة مخرجات 15%");
  EXPECT_EQ(item->get_decimal(7), core::Decimal::from_int(15));
  EXPECT_EQ(item->get_int64(8), warehouse);
  EXPECT_EQ(item->get_string(9), "قسم مواد عام");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemUnit\" WHERE \"itemUnitItemId\" = ?", {id}), 1);
  // The cast is there because count() reads a whole number. The stock in the main warehouse must
  // match the opening quantity of 100 checked above.
  EXPECT_EQ(count("SELECT CAST(\"itemWarehouseQuantity\" AS INTEGER) FROM \"itemWarehouse\" "
                  "WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
                  {id, warehouse}),
            100);

  // A user zeroed the opening quantity and the stock and changed the barcode.
  exec("UPDATE \"item\" SET \"itemOpeningQuantity\" = 0, \"itemBarcodeTxt\" = 'MINE' WHERE \"itemId\" = ?", {id});
  exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 0");
  auto p = params("sales");
  // Given explicitly because the item's writer is called without the defaults step, and the stock
  // to repair belongs to this warehouse.
  p.WarehouseID = warehouse;
  inTx([&](db::Tx& tx) { setup::insertSeedDemoItem(ctx, tx, 0, p); });
  auto again = row("SELECT \"itemOpeningQuantity\", \"itemBarcodeTxt\" FROM \"item\" WHERE \"itemId\" = ?", {id});
  // The zeroed quantity is put back to 100, and so is the stock below, but the barcode stays
  // 'MINE': a filled field is the user's and is not overwritten.
  EXPECT_EQ(again->get_decimal(0), core::Decimal::from_int(100));
  EXPECT_EQ(again->get_string(1), "MINE");
  EXPECT_EQ(count("SELECT CAST(\"itemWarehouseQuantity\" AS INTEGER) FROM \"itemWarehouse\""), 100);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\""), 1);
}

// Calls the shared demo writer on a database without the default rows, with tax 0 and no warehouse
// set. The item must still be written.
TEST_F(Items, WithoutWarehouseOrTaxTheDemoItemHasNeither) {
  inTx([&](db::Tx& tx) { setup::insertSeedSharedDemoMasters(ctx, tx, 0, params("sales")); });
  auto item = row("SELECT \"itemDefaultWarehouseId\", \"itemTaxId\", \"itemTaxTxt\", \"itemTaxPercent\" FROM \"item\"");
  ASSERT_TRUE(item);
  // Both links have to be NULL. A stored 0 would look like an id that belongs to no row.
  EXPECT_TRUE(item->is_null(0));
  EXPECT_TRUE(item->is_null(1));
  EXPECT_EQ(item->get_string(2), "");
  EXPECT_EQ(item->get_decimal(3), core::Decimal());
  // Without a warehouse there is nowhere to keep stock, so no stock row may appear.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemWarehouse\""), 0);
}

// Adds to SeedDb a seed with the sample catalogue switched on and a lookup of an item by its code.
class Samples : public SeedDb {
 protected:
  void seedSamples(const std::string& activity) {
    auto p = params(activity);
    p.SeedSampleItems = true;
    seed(p);
  }
  // Returns 0 when no live item has the code, so a query that uses the result then finds nothing.
  int64_t itemID(const std::string& code) {
    return count("SELECT \"itemId\" FROM \"item\" WHERE \"itemCode\" = ? AND \"itemIsDeleted\" = FALSE", {code});
  }
};

// The hospital shares the clinics' catalogue. Checks its size, the kit with its components, and
// one drug.
TEST_F(Samples, HospitalGetsTheClinicsCatalogueWithTheKitAndItsComponents) {
  seedSamples("hospital");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\" WHERE \"itemCode\" STARTING WITH 'ITEM-CL-'"), 10);
  // The samples take the place of the demo item; the two are not written together.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\" WHERE \"itemCode\" = 'ITEM-DEMO'"), 0);
  const int64_t kit = itemID("ITEM-CL-KIT");
  // Collects component code and quantity so that one comparison catches a missing component, an
  // extra one and a wrong quantity.
  std::map<std::string, int64_t> components;
  for (db::Rows r =
           db->query(ctx,
                     "SELECT i.\"itemCode\", CAST(m.\"itemMaterialQuantity\" AS INTEGER) FROM \"itemMaterial\" m "
                     "JOIN \"item\" i ON i.\"itemId\" = m.\"itemMaterialSubItemId\" "
                     "WHERE m.\"itemMaterialItemId\" = ?",
                     {kit});
       r.next();) {
    components[r.get_string(0)] = r.get_int64(1);
  }
  EXPECT_EQ(components, (std::map<std::string, int64_t>{{"ITEM-CL-001", 2}, {"ITEM-CL-002", 1}, {"ITEM-CL-005", 1}}));
  EXPECT_EQ(row("SELECT \"itemInventoryConsumptionPolicy\" FROM \"item\" WHERE \"itemId\" = ?", {kit})->get_string(0),
            "ComponentsOnly");
  // The syrup is a drug: its base unit is the box, its details are shown.
  auto syrup =
      row("SELECT \"itemUnitUnitName\", \"itemShowPharmacyDetails\", \"itemGenericName\" FROM \"item\" "
          "WHERE \"itemCode\" = 'ITEM-CL-003'");
  EXPECT_EQ(syrup->get_string(0), "علبة");
  EXPECT_TRUE(syrup->get_bool(1));
  EXPECT_EQ(syrup->get_string(2), "Paracetamol");
}

// Goes through the whole item table and derives the expected base unit from the department: the
// box for items filed under drugs, the piece for the others.
TEST_F(Samples, PharmacyDrugsAreSoldByTheBox) {
  seedSamples("pharmacy");
  db::Rows r = db->query(ctx,
                         "SELECT i.\"itemCode\", i.\"itemUnitUnitName\", d.\"iDepartmentTxt\" FROM \"item\" i "
                         "JOIN \"iDepartment\" d ON d.\"iDepartmentId\" = i.\"itemDepartmentId\"");
  int drugs = 0;
  while (r.next()) {
    const bool drug = r.get_string(2) == "أدوية";
    drugs += drug ? 1 : 0;
    EXPECT_EQ(r.get_string(1), drug ? "علبة" : "قطعة") << r.get_string(0);
  }
  // Also makes sure that the loop met drugs at all; with none, the box rule would pass untested.
  EXPECT_EQ(drugs, 6);
}

// One item with two units. Checks the conversion rates and that each unit has its own barcode in
// its own place.
TEST_F(Samples, TheCartonOfTheIronHasItsOwnBarcode) {
  seedSamples("sales");
  const int64_t iron = itemID("ITEM-SM-001");
  std::map<std::string, int64_t> units;
  for (db::Rows r =
           db->query(ctx,
                     "SELECT u.\"iUnitTxt\", CAST(iu.\"itemUnitConvertionRate\" AS INTEGER) FROM \"itemUnit\" iu "
                     "JOIN \"iUnit\" u ON u.\"iUnitId\" = iu.\"itemUnitUnitId\" WHERE iu.\"itemUnitItemId\" = ?",
                     {iron});
       r.next();) {
    units[r.get_string(0)] = r.get_int64(1);
  }
  // The rate counts base units: the piece is 1 and a carton holds 6 pieces. Comparing the whole
  // map also rules out a third unit.
  EXPECT_EQ(units, (std::map<std::string, int64_t>{{"قطعة", 1}, {"كرتون", 6}}));
  // The barcode's unit id refers to the item's own unit row, not to the general unit, so it takes
  // two joins to reach the unit's name.
  auto barcode =
      row("SELECT b.\"itemBarcodeTxt\", u.\"iUnitTxt\" FROM \"itemBarcode\" b "
          "JOIN \"itemUnit\" iu ON iu.\"itemUnitId\" = b.\"itemBarcodeUnitId\" "
          "JOIN \"iUnit\" u ON u.\"iUnitId\" = iu.\"itemUnitUnitId\" WHERE b.\"itemBarcodeItemId\" = ?",
          {iron});
  ASSERT_TRUE(barcode);
  EXPECT_EQ(barcode->get_string(0), "6282001001235");
  EXPECT_EQ(barcode->get_string(1), "كرتون");
  // The barcode table holds the carton's code only. The piece's code is kept on the item itself,
  // as the next check shows, and must not be repeated here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemBarcode\" WHERE \"itemBarcodeItemId\" = ?", {iron}), 1);
  EXPECT_EQ(row("SELECT \"itemBarcodeTxt\" FROM \"item\" WHERE \"itemId\" = ?", {iron})->get_string(0), "6282001001234");
  EXPECT_EQ(count("SELECT \"iDepartmentValue\" FROM \"iDepartment\" WHERE \"iDepartmentTxt\" = 'إلكترونيات'"), 2450411);
}

// Starts with a user's item whose code matches a sample apart from case and spaces, and checks
// column by column what the seed replaces and what it keeps.
TEST_F(Samples, AnExistingSampleIsBroughtUpToItWithoutLosingItsBuyPrice) {
  exec(
      "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemUnitSalePrice1\", \"itemUnitBuyPrice\", "
      "\"itemImageId\", \"itemImagePath\", \"itemIsDeleted\") VALUES (' item-sm-003 ', 'قديم', 0, 500, 4, 'a.png', FALSE)");
  seedSamples("sales");
  auto r =
      row("SELECT \"itemUnitSalePrice1\", \"itemUnitBuyPrice\", \"itemImageId\", \"itemImagePath\", \"itemTxt\" "
          "FROM \"item\" WHERE TRIM(LOWER(\"itemCode\")) = 'item-sm-003'");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\" WHERE TRIM(LOWER(\"itemCode\")) = 'item-sm-003'"), 1);
  // The sale price of 0 becomes 890 and the old name is replaced, but the buy price of 500 stays
  // because it was already set. Both image columns are cleared.
  EXPECT_EQ(r->get_decimal(0), core::Decimal::from_int(890));
  EXPECT_EQ(r->get_decimal(1), core::Decimal::from_int(500));
  EXPECT_TRUE(r->is_null(2));
  EXPECT_TRUE(r->is_null(3));
  EXPECT_EQ(r->get_string(4), "مكنسة كهربائية 2000 واط");
}

// Seeds the restaurant samples, then calls the sample writer directly with the same parameters
// plus the warehouse, and compares the row counts.
TEST_F(Samples, ASecondRunRepeatsNothingAndDrinksGetNoColour) {
  seedSamples("restaurant");
  // The pizza moved into the kitchen's department.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\" i JOIN \"iDepartment\" d ON d.\"iDepartmentId\" = i.\"itemDepartmentId\" "
                  "WHERE i.\"itemCode\" = 'ITEM-RST-COMB' AND d.\"iDepartmentTxt\" = 'قسم مطبخ'"),
            1);
  auto p = params("restaurant");
  p.SeedSampleItems = true;
  p.WarehouseID = count("SELECT \"warehouseId\" FROM \"warehouse\"");
  const auto before = liveCounts();
  inTx([&](db::Tx& tx) {
    // The tax is looked up through the database handle and not through the open transaction. It is
    // found because the first seed has already committed it.
    setup::seedActivitySampleItems(ctx, tx, p, count("SELECT \"taxId\" FROM \"tax\" WHERE \"taxType\" = 'sales'"));
  });
  EXPECT_EQ(liveCounts(), before);
  // count() gives 0 for NULL as well as for a stored 0, so this accepts either form of a
  // department without a colour.
  EXPECT_EQ(count("SELECT \"iDepartmentValue\" FROM \"iDepartment\" WHERE \"iDepartmentTxt\" = 'مشروبات'"), 0);
  EXPECT_EQ(count("SELECT \"iDepartmentValue\" FROM \"iDepartment\" WHERE \"iDepartmentTxt\" = 'بيتزا'"), 14427686);
  // Six is the total after both runs; components added again by the second one would make it
  // twelve.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"itemMaterial\""), 6);
}

// Needs no database. A buy price that is set wins, so 240 with a sale of 320 stays 240; a buy
// price of 0 becomes 70% of the sale, so 10 gives 7 and 1.5 gives 1.05. When both are 0 the result
// is 0.
TEST(SampleRules, TheEffectiveBuyPriceFallsBackToSeventyPercentOfTheSale) {
  struct Case {
    double buy, sale;
    // Held as a decimal because the comparison is exact. 1.05 has no exact binary form, so it is
    // parsed from text instead of being computed from doubles.
    core::Decimal want;
  };
  for (const Case& c : {Case{240, 320, core::Decimal::from_int(240)}, Case{0, 10, core::Decimal::from_int(7)},
                        Case{0, 1.5, core::Decimal::parse("1.05")}, Case{0, 0, core::Decimal()}}) {
    EXPECT_EQ(setup::seedEffectiveBuyPrice(c.buy, c.sale), c.want) << c.buy << " " << c.sale;
  }
}

}  // namespace
}  // namespace qorvan::seedtest
