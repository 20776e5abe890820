// The item record read from rows written by SQL, the drug lookup test, and
// the primary unit row of an item.
#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog_fixture.hpp"
#include "catalog/item_children.hpp"
#include "catalog/item_record.hpp"
#include "catalog/item_schema.hpp"
#include "core/apierr.hpp"
#include "support/error_text.hpp"

namespace qorvan::catalog::testing {
namespace {

using testsupport::errorOf;

// Each test writes rows with SQL, reads them back through the loaders, then changes a column and
// reads again, so what a loader returns is tied to the stored state alone.
class ItemRecordDb : public CatalogDb {
 protected:
  // Rows as any database may hold them, live duplicates of one name among
  // them (the write's rule has its own tests): without the index over live names.
  void SetUp() override {
    ensureItemSchema(ctx, db);
    // The schema step above has to run first, as it makes this index. Every item() row is named
    // 'x', so with the index in place a second live one would be refused.
    exec("DROP INDEX \"IX_item_liveTxt\"");
  }
  // Columns and values are spliced into the SQL as text, so they must match in number and order,
  // and p fills the question marks from left to right. item("\"itemParentId\"", "?", {parent})
  // inserts ('x', ?); with no arguments the row holds just its name.
  int64_t item(const std::string& columns = {}, const std::string& values = {}, db::Params p = {}) {
    return insertID("INSERT INTO \"item\" (\"itemTxt\"" + (columns.empty() ? "" : ", " + columns) + ") VALUES ('x'" +
                        (values.empty() ? "" : ", " + values) + ") RETURNING \"itemId\"",
                    p);
  }
  // Each call reads in a transaction of its own, after any exec before it. When no item is found
  // the expectation fails, but an empty object is returned so the test can go on.
  ItemRecord record(int64_t id) {
    auto rec = inTx([&](db::Tx& tx) { return loadItemRow(ctx, tx, id); });
    EXPECT_TRUE(rec) << id;
    return rec.value_or(ItemRecord::object());
  }
};

TEST(DepartmentColor, LowTwentyFourBitsInCapitals) {
  struct Case {
    std::optional<int64_t> value;
    const char* want;
  };
  // 16777471 is 0x1000000 + 255: the bit above the low 24 is dropped and 0000FF is left. Zero
  // gives empty text like null, not "#000000".
  const Case cases[] = {{255, "#0000FF"}, {16711680, "#FF0000"}, {16777471, "#0000FF"}, {0xDC2626, "#DC2626"},
                        {0, ""},          {std::nullopt, ""}};
  // The -1 only labels the null case in a failure message.
  for (const auto& c : cases) EXPECT_EQ(departmentColorText(c.value), c.want) << c.value.value_or(-1);
}

TEST_F(ItemRecordDb, RecordKeysDefaultsAndMasterNames) {
  const int64_t dept = insertID(
      "INSERT INTO \"iDepartment\" (\"iDepartmentTxt\", \"iDepartmentValue\") VALUES ('Bar', 16711680) "
      "RETURNING \"iDepartmentId\"");
  // Apart from its name, department and notes the item is left unset, so the checks below see what
  // null columns read as.
  const int64_t id = item("\"itemDepartmentId\", \"itemNotes\"", "?, ?", {dept, std::string("long note")});
  ItemRecord rec = record(id);
  ASSERT_EQ(rec.size(), 76u);  // warehouseQuantity is left out
  // The keys keep a set order rather than an alphabetical one, in which departmentId would come
  // before id.
  EXPECT_EQ(rec.begin().key(), "id");
  EXPECT_EQ((--rec.end()).key(), "hasChildren");
  EXPECT_EQ(rec["departmentTxt"], "Bar");
  EXPECT_EQ(rec["departmentColor"], "#FF0000");
  EXPECT_EQ(rec["notes"], "long note");
  EXPECT_EQ(rec["isActive"], true);       // null reads true
  EXPECT_EQ(rec["isAcceptSale"], false);  // null reads false here
  EXPECT_EQ(rec["unitConversionRate"], 1.0);
  EXPECT_EQ(rec["unitSalePrice9"], 0.0);
  EXPECT_EQ(rec["imageId"], nullptr);
  EXPECT_EQ(rec["openingQuantity"], nullptr);
  EXPECT_FALSE(rec.contains("warehouseQuantity"));

  struct Colour {
    int64_t value;
    const char* want;
  };
  for (const Colour c : {Colour{255, "#0000FF"}, {16711680, "#FF0000"}, {16777471, "#0000FF"}, {0, ""}}) {
    exec("UPDATE \"iDepartment\" SET \"iDepartmentValue\" = ?", {c.value});
    EXPECT_EQ(record(id)["departmentColor"], c.want) << c.value;
  }
  // A deleted department keeps its id only.
  exec("UPDATE \"iDepartment\" SET \"iDepartmentValue\" = 255, \"iDepartmentIsDeleted\" = TRUE");
  // The value was set to 255 in the same update, which a live department would show as "#0000FF";
  // the empty colour therefore comes from the deletion.
  rec = record(id);
  EXPECT_EQ(rec["departmentId"], dept);
  EXPECT_EQ(rec["departmentTxt"], "");
  EXPECT_EQ(rec["departmentColor"], "");
}

TEST_F(ItemRecordDb, TaxNameFollowsTheLiveTaxElseTheStoredCopy) {
  const int64_t tax =
      insertID("INSERT INTO \"tax\" (\"taxTxt\", \"taxPercent\") VALUES ('VAT', 15) RETURNING \"taxId\"");
  // The item's own copy starts equal to the tax. The update below makes them differ (VAT 2 at 14
  // against VAT at 15), so each read shows which of the two was used.
  const int64_t id = item("\"itemTaxId\", \"itemTaxTxt\", \"itemTaxPercent\"", "?, 'VAT', 15", {tax});
  exec("UPDATE \"tax\" SET \"taxTxt\" = 'VAT 2', \"taxPercent\" = 14");
  EXPECT_EQ(record(id)["taxTxt"], "VAT 2");
  EXPECT_EQ(record(id)["taxPercent"], 14.0);
  exec("UPDATE \"tax\" SET \"taxIsDeleted\" = TRUE");
  EXPECT_EQ(record(id)["taxTxt"], "VAT");
  EXPECT_EQ(record(id)["taxPercent"], 15.0);
  EXPECT_EQ(record(id)["taxId"], tax);
}

TEST_F(ItemRecordDb, ParentAndChildrenCountLiveItemsOnly) {
  const int64_t parent = item();
  const int64_t child = item("\"itemParentId\"", "?", {parent});
  EXPECT_EQ(record(parent)["hasChildren"], true);
  EXPECT_EQ(record(child)["parentTxt"], "x");
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemId\" = ?", {child});
  EXPECT_EQ(record(parent)["hasChildren"], false);
  // The comparison itself is the new flag, so one statement deletes the parent and brings the
  // child, deleted above, back to life.
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = (\"itemId\" = ?)", {parent});
  ItemRecord rec = record(child);
  EXPECT_EQ(rec["parentId"], parent);
  EXPECT_EQ(rec["parentTxt"], "");
  // Deleted items are not read.
  EXPECT_FALSE(inTx([&](db::Tx& tx) { return loadItemRow(ctx, tx, parent); }));
  EXPECT_FALSE(inTx([&](db::Tx& tx) { return itemRowExists(ctx, tx, parent); }));
  EXPECT_TRUE(inTx([&](db::Tx& tx) { return itemRowExists(ctx, tx, child); }));
}

TEST_F(ItemRecordDb, ByNameTheNewestLiveItemWithExactlyThatName) {
  // Three rows share the name: an older live one, a newer live one and a deleted one made last.
  // Only the middle one is right, so neither the first row nor the highest id would pass.
  item();
  const int64_t newer = item();
  item("\"itemIsDeleted\"", "TRUE");
  // With id 0 the item is looked up by the name given.
  auto rec = inTx([&](db::Tx& tx) { return loadItemRow(ctx, tx, 0, "x"); });
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["id"], newer);
  // The name differs from the stored one by case alone, and that is enough to find nothing.
  EXPECT_FALSE(inTx([&](db::Tx& tx) { return loadItemRow(ctx, tx, 0, "X"); }));
}

TEST_F(ItemRecordDb, DrugLookupReference) {
  const int64_t form = insertID(
      "INSERT INTO \"drugDosageForm\" (\"drugDosageFormTxt\") VALUES ('Tablet') RETURNING \"drugDosageFormId\"");
  const int64_t gone = insertID(
      "INSERT INTO \"drugDosageForm\" (\"drugDosageFormTxt\", \"drugDosageFormIsDeleted\") VALUES ('Syrup', TRUE) "
      "RETURNING \"drugDosageFormId\"");
  // Gives back the id to store, or null for no reference; a refused id comes out as an exception,
  // which errorOf turns into its code.
  auto check = [&](std::string_view slug, std::optional<int64_t> id) {
    return inTx([&](db::Tx& tx) { return validateDrugTxtMasterRef(ctx, tx, slug, id); });
  };
  EXPECT_EQ(check("drug-dosage-forms", 0), std::nullopt);
  EXPECT_EQ(check("drug-dosage-forms", std::nullopt), std::nullopt);
  EXPECT_EQ(check("drug-dosage-forms", form), form);
  EXPECT_EQ(errorOf([&] { check("drug-dosage-forms", gone); }), "invalidDrugLookup");
  // The id is live among the dosage forms, but it is checked under the slug given, so it does not
  // pass for another master.
  EXPECT_EQ(errorOf([&] { check("drug-admin-routes", form); }), "invalidDrugLookup");
  EXPECT_EQ(errorOf([&] { check("no-such-master", form); }), "invalidDrugLookup");

  const int64_t id = item("\"itemDrugDosageFormId\"", "?", {form});
  EXPECT_EQ(record(id)["drugDosageFormTxt"], "Tablet");
}

TEST_F(ItemRecordDb, PrimaryUnitRow) {
  struct Row {
    bool buy, sale;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    size_t primary;  // index into rows
  };
  // A default sale row wins over a default buy row, a row with both flags wins over either, and
  // with no flags the first row is taken. In the third case row 0 has sale and row 1 has buy, yet
  // row 2 with both is primary.
  const Case cases[] = {
      {"buy only, then sale only", {{true, false}, {false, true}}, 1},
      {"no flags", {{false, false}, {false, false}}, 0},
      {"both flags on the last", {{false, true}, {true, false}, {true, true}}, 2},
      {"one row without flags", {{false, false}}, 0},
  };
  for (const auto& c : cases) {
    // A new item for each case keeps the rows of earlier cases out of the choice.
    const int64_t it = item();
    std::vector<int64_t> ids;
    for (const auto& r : c.rows) {
      ids.push_back(
          insertID("INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitIsDefaultBuy\", "
                   "\"itemUnitIsDefaultSale\") VALUES (?, ?, ?) RETURNING \"itemUnitId\"",
                   {it, r.buy, r.sale}));
    }
    inTx([&](db::Tx& tx) {
      EXPECT_EQ(loadDefaultItemUnitID(ctx, tx, it), ids[c.primary]) << c.name;
      // The two functions must agree: the row loaded as default is primary, and every other row of
      // the item is not.
      for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(isPrimaryItemUnit(ctx, tx, it, ids[i]), i == c.primary) << c.name;
    });
  }
  const int64_t bare = item();
  const int64_t other = item();
  const int64_t otherRow =
      insertID("INSERT INTO \"itemUnit\" (\"itemUnitItemId\") VALUES (?) RETURNING \"itemUnitId\"", {other});
  inTx([&](db::Tx& tx) {
    EXPECT_EQ(loadDefaultItemUnitID(ctx, tx, bare), std::nullopt);
    // The row exists and is the only one of its item, but it counts for nothing under an item that
    // does not own it.
    EXPECT_FALSE(isPrimaryItemUnit(ctx, tx, bare, otherRow));
    EXPECT_FALSE(itemUnitBelongsToItem(ctx, tx, bare, otherRow));
    EXPECT_TRUE(itemUnitBelongsToItem(ctx, tx, other, otherRow));
  });
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemId\" = ?", {other});
  // Ownership is read from the unit row whatever the item's deleted flag says, unlike
  // itemRowExists, which refuses a deleted item.
  EXPECT_TRUE(inTx([&](db::Tx& tx) { return itemUnitBelongsToItem(ctx, tx, other, otherRow); }));
}

TEST(ItemChildPath, ItemIDAboveZeroElseInvalidItemID) {
  EXPECT_EQ(parseItemChildItemID("12"), 12);
  // "0" and "-5" are numbers refused for their range, while "abc" and the empty text hold no
  // number at all; the caller gets the same reply for all four.
  for (const char* raw : {"abc", "0", "-5", ""}) {
    try {
      parseItemChildItemID(raw);
      // Reached only when nothing was thrown; it records the failure and the loop goes on to the
      // next text.
      ADD_FAILURE() << raw;
    } catch (const core::Error& e) {
      EXPECT_EQ(core::apierr::StatusOf(e), 400) << raw;
      const auto reply = core::apierr::ReplyOf(e);
      EXPECT_EQ(reply["message"], "dataError") << raw;
      EXPECT_EQ(reply["technicalDetail"], "invalid itemId") << raw;
    }
  }
}

}  // namespace
}  // namespace qorvan::catalog::testing
