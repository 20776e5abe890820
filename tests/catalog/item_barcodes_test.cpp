// The barcode rules and the opening-quantity sync, called on a fresh
// database without HTTP.
#include "catalog/item_barcodes.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "catalog/catalog_fixture.hpp"
#include "catalog/item_schema.hpp"
#include "catalog/item_write.hpp"
#include "catalog/warehouses/item_opening_quantity.hpp"

namespace {

using namespace qorvan;
using namespace std::chrono;

// Checks the barcode and opening-quantity functions directly, on rows written by raw SQL, with
// calls made inside committed transactions. A clock whose wall time is frozen makes the generated
// barcode predictable, so the expected codes can be plain literals. The item schema is put in
// place before a test body runs; the tests then compare a returned value or read the tables back.
class FixedClock : public core::Clock {
 public:
  explicit FixedClock(system_clock::time_point t) : t_(t) {}
  system_clock::time_point wallNow() const override { return t_; }
  steady_clock::time_point now() const override { return steady_clock::now(); }
  void sleepFor(milliseconds) override {}

 private:
  system_clock::time_point t_;
};

class ItemBarcodes : public catalog::testing::CatalogDb {
 protected:
  // The raw INSERTs of the tests need these tables, so the schema comes before any of them.
  void SetUp() override { catalog::ensureItemSchema(ctx, db); }
  int64_t item(const std::string& name, const std::string& barcode = {}) {
    return insertID("INSERT INTO \"item\" (\"itemTxt\", \"itemBarcodeTxt\") VALUES (?, ?) RETURNING \"itemId\"",
                    {name, barcode});
  }
};

TEST(Ean13, CheckDigits) {
  // The digits weigh 1 and 3 in turn from the left: 400638133393 gives 20 + 3 * 23 = 89, and 1
  // more reaches the next multiple of ten.
  const std::pair<const char*, const char*> cases[] = {
      {"000000000000", "0"}, {"400638133393", "1"}, {"767225600000", "9"}, {"767225600001", "6"}, {"", "0"}};
  for (const auto& [digits, want] : cases) EXPECT_EQ(catalog::ean13CheckDigit(digits), want) << digits;
}

TEST_F(ItemBarcodes, GenerationTakesTheNextFreeMillisecond) {
  // 2026-01-01T00:00:00.000Z
  const FixedClock clock(system_clock::time_point(milliseconds(1767225600000LL)));
  const auto generate = [&] {
    return inTx([&](db::Tx& tx) { return catalog::generateUniqueItemBarcode(ctx, tx, clock, 0, 0); });
  };
  // The last twelve digits of 1767225600000 are 767225600000, and the check digit 9 completes the
  // code.
  EXPECT_EQ(generate(), "7672256000009");
  const int64_t taken = item("Taken", "7672256000009");
  // With that code stored on an item, the time part moves on by one: 767225600001 takes the check
  // digit 6.
  EXPECT_EQ(generate(), "7672256000016");
  // The item's own barcode does not count against it.
  EXPECT_EQ(inTx([&](db::Tx& tx) { return catalog::generateUniqueItemBarcode(ctx, tx, clock, taken, 0); }),
            "7672256000009");
}

TEST_F(ItemBarcodes, OpeningQuantitySumsInFixedPoint) {
  const int64_t wh = insertID("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('W') RETURNING \"warehouseId\"");
  const int64_t other = insertID("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('O') RETURNING \"warehouseId\"");
  const int64_t id = item("Beans");
  exec("UPDATE \"item\" SET \"itemDefaultWarehouseId\" = ? WHERE \"itemId\" = ?", {wh, id});
  const auto sync = [&](int64_t warehouse) {
    inTx([&](db::Tx& tx) { stock::syncItemOpeningQuantityIfDefaultWarehouse(ctx, tx, id, warehouse); });
    return db->query_row(ctx, "SELECT \"itemOpeningQuantity\" FROM \"item\" WHERE \"itemId\" = ?", {id})->opt_int64(0);
  };
  const auto rows = [&](std::initializer_list<const char*> quantities) {
    exec("DELETE FROM \"itemWarehouse\"");
    for (const char* q : quantities) {
      exec(std::string("INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
                       "\"itemWarehouseQuantity\") VALUES (?, ?, ") +
               q + ")",
           {id, wh});
    }
  };
  // The sum is rounded, not the rows: 5.5 becomes 6, where rounding each row first would give 5.
  rows({"2.25", "3.25"});
  EXPECT_EQ(sync(wh), 6);
  // A half rounds away from zero, so -2.5 gives -3 and not -2.
  rows({"-2.5"});
  EXPECT_EQ(sync(wh), -3);
  rows({"10"});
  EXPECT_EQ(sync(other), -3);  // not the default: untouched
}

TEST_F(ItemBarcodes, RefreshFromAnotherItemsUnitRowChangesNothing) {
  const int64_t a = item("A");
  const int64_t b = item("B");
  const int64_t row = insertID(
      "INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitConvertionRate\") "
      "VALUES (?, 6) RETURNING \"itemUnitId\"",
      {b});
  EXPECT_ANY_THROW(inTx([&](db::Tx& tx) { catalog::refreshItemDenormFromUnit(ctx, tx, a, row); }));
  inTx([&](db::Tx& tx) { catalog::refreshItemDenormFromUnit(ctx, tx, b, row); });
  // One match in the whole table proves both halves: B took the rate 6 and A did not.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\" WHERE \"itemUnitConvertionRate\" = 6"), 1);
}

}  // namespace
