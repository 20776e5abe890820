// The sales catalogue, item list and party searches read through the text
// index; their matches and order must stay those of the plain CONTAINING
// statements they replaced, kept here as the reference, on the same data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commercial_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Today's three searches as they read before the index: the conditions of
// each route, over every row. Rows whose sort key ties came in the order of
// Firebird's sort over that scan, which no other plan repeats; the search
// now puts them in id order, and so does the reference.
constexpr const char* kCatalogReference =
    "SELECT i.\"itemId\" FROM \"item\" i WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE "
    "AND i.\"itemIsAcceptSale\" IS DISTINCT FROM FALSE AND i.\"itemIsBlockSale\" IS DISTINCT FROM TRUE "
    "AND (i.\"itemTxt\" CONTAINING CAST(? AS VARCHAR(222)) OR i.\"itemCode\" CONTAINING CAST(? AS VARCHAR(222)) "
    "OR i.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222)) OR EXISTS (SELECT 1 FROM \"itemBarcode\" b "
    "WHERE b.\"itemBarcodeItemId\" = i.\"itemId\" AND b.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222)))) "
    "ORDER BY i.\"itemTxt\", i.\"itemId\"";
// Takes six search values, against four for the catalogue, because the item list also looks in the
// type and the place. It has no sale conditions, so an item blocked for sale still belongs here.
// The braces take the ORDER BY terms through fmt::format, which lets one text serve every sort
// tested.
constexpr const char* kItemListReference =
    "SELECT i.\"itemId\" FROM \"item\" i WHERE i.\"itemIsDeleted\" IS DISTINCT FROM TRUE "
    "AND (i.\"itemCode\" CONTAINING CAST(? AS VARCHAR(222)) OR i.\"itemTxt\" CONTAINING CAST(? AS VARCHAR(222)) "
    "OR i.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222)) OR i.\"itemType\" CONTAINING CAST(? AS VARCHAR(222)) "
    "OR i.\"itemPlace\" CONTAINING CAST(? AS VARCHAR(222)) OR EXISTS (SELECT 1 FROM \"itemBarcode\" sb "
    "WHERE sb.\"itemBarcodeItemId\" = i.\"itemId\" AND sb.\"itemBarcodeTxt\" CONTAINING CAST(? AS VARCHAR(222)))) "
    "ORDER BY {}";
// Type 2 is fixed in the text, so it can only stand beside requests that carry type=2. The sort
// goes into the braces, and the same search text must be bound six times.
constexpr const char* kPartyReference =
    "SELECT a.\"accountId\" FROM \"account\" a WHERE a.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
    "AND a.\"accountType\" = 2 AND (a.\"accountTxt\" CONTAINING CAST(? AS VARCHAR(222)) "
    "OR a.\"accountCode\" CONTAINING CAST(? AS VARCHAR(222)) OR a.\"accountBarcode\" CONTAINING CAST(? AS VARCHAR(222)) "
    "OR a.\"accountPhone1\" CONTAINING CAST(? AS VARCHAR(222)) OR a.\"accountPhone2\" CONTAINING CAST(? AS VARCHAR(222)) "
    "OR a.\"accountPhone3\" CONTAINING CAST(? AS VARCHAR(222))) ORDER BY {}";

// Words in the middle of names and codes, both cases, Arabic and Latin,
// barcodes whole and in part, a text past the index's key length, texts
// with blanks and LIKE's wildcards, and texts nothing holds.
const std::vector<std::string> kSearches = {
    "tea",
    "TEA",
    "tEa",
    "ea",
    "t",
    "a",
    "شاي",
    "عربية",
    "ربي",
    "قهوة عر",
    "6281",
    "0012345",
    "row-tea",
    "TEA-00",
    "teapot",
    "extraordinarily long tea name",
    "long tea name for",
    "café",
    "CAFÉ",
    "green t",
    "%",
    "_",
    "o'b",
    "shelf",
    "spare",
    "555-01",
    "xyzzy",
    "9",
};

// Percent-encodes a search text byte by byte for use in a query string. A UTF-8 letter becomes
// several escapes: é is the bytes C3 A9 and turns into %C3%A9. A literal % becomes %25, so the
// server does not read it as the start of an escape.
std::string encoded(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: as a negative char, an Arabic or accented byte would be outside
  // what isalnum accepts and would index before the start of hex.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Holds the writers of test rows and the comparison itself: reference() runs the plain statement,
// listed() asks the route, and expectSameAsReference() requires the same ids in the same order
// from both.
class SearchIndex : public testsupport::SalesCommHttp {
 public:
  // cols and vals go into the statement as they are, so they must name the same number of columns
  // and values, and text in vals needs its own SQL quotes. Code, name and barcode are bound, so
  // they may hold quotes.
  int64_t item(const std::string& code, const std::string& name, const std::string& barcode,
               const std::string& cols = "", const std::string& vals = "") {
    return id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemBarcodeTxt\"" + (cols.empty() ? "" : ", " + cols) +
                  ") VALUES (?, ?, ?" + (vals.empty() ? "" : ", " + vals) + ") RETURNING \"itemId\"",
              {code, name, barcode});
  }
  // Returns the id of the barcode row, not of the item, so that a test can later move the row to
  // another item.
  int64_t barcodeRow(int64_t itemID, const std::string& txt) {
    return id(
        "INSERT INTO \"itemBarcode\" (\"itemBarcodeItemId\", \"itemBarcodeTxt\") VALUES (?, ?) "
        "RETURNING \"itemBarcodeId\"",
        {itemID, txt});
  }
  // Each balance is 0, so under the balance sort these rows tie and their order rests on the id.
  int64_t customer(const std::string& name, const std::string& code, const std::string& barcode,
                   const std::string& phone2, int type = 2) {
    return id(
        "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\", \"accountBarcode\", "
        "\"accountPhone2\", \"accountBalance\") VALUES (?, ?, ?, ?, ?, 0) RETURNING \"accountId\"",
        {name, type, code, barcode, phone2});
  }

  // params must equal the number of question marks in sql, since the same text is bound to each.
  // The id has to be the first column selected.
  std::vector<int64_t> reference(const std::string& sql, int params, const std::string& search) {
    std::vector<db::Value> p;
    for (int i = 0; i < params; ++i) p.emplace_back(search);
    std::vector<int64_t> ids;
    db::Rows r = inst.db()->query(inst.ctx(), sql, p);
    while (r.next()) ids.push_back(r.get_int64(0));
    return ids;
  }
  // The ids of a list reply, and its total beside them.
  std::vector<int64_t> listed(const std::string& target) {
    auto r = get(target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.res.body;
    const json body = r.json();
    std::vector<int64_t> ids;
    for (const auto& i : body["items"]) ids.push_back(i["id"].get<int64_t>());
    // Holds only while all matches fit on one page, so callers must ask for a page size larger
    // than their data can fill.
    EXPECT_EQ(body["totalCount"].get<int64_t>(), static_cast<int64_t>(ids.size())) << target;
    return ids;
  }

  // Every search of every route against its reference.
  void expectSameAsReference(const std::string& when) {
    struct Route {
      std::string target, sql;
      int params;
    };
    // Each target ends in "search=" so the encoded text can simply be appended. COALESCE in the
    // type and place sorts makes NULL and empty text tie, and a tie goes by ascending id even when
    // the sort is descending.
    const Route routes[] = {
        {"/api/v1/sales/catalog?pageSize=500&search=", kCatalogReference, 4},
        {"/api/v1/items?pageSize=500&search=", fmt::format(kItemListReference, "i.\"itemId\" ASC"), 6},
        {"/api/v1/items?pageSize=500&sortBy=txt&sortDir=desc&search=",
         fmt::format(kItemListReference, "i.\"itemTxt\" DESC, i.\"itemId\""), 6},
        {"/api/v1/items?pageSize=500&sortBy=type&search=",
         fmt::format(kItemListReference, "COALESCE(i.\"itemType\", '') ASC, i.\"itemId\""), 6},
        {"/api/v1/items?pageSize=500&sortBy=place&sortDir=desc&search=",
         fmt::format(kItemListReference, "COALESCE(i.\"itemPlace\", '') DESC, i.\"itemId\""), 6},
        {"/api/v1/accounts?type=2&pageSize=500&search=", fmt::format(kPartyReference, "a.\"accountId\" ASC"), 6},
        {"/api/v1/accounts?type=2&pageSize=500&sortBy=balance&sortDir=desc&search=",
         fmt::format(kPartyReference, "a.\"accountBalance\" DESC, a.\"accountId\""), 6},
        {"/api/v1/accounts?type=2&pageSize=500&sortBy=code&search=",
         fmt::format(kPartyReference, "a.\"accountCode\" ASC, a.\"accountId\""), 6},
    };
    // Two empty lists are equal too, so the matches are summed over all routes and searches to
    // show that the comparisons had rows to compare.
    size_t found = 0;
    for (const auto& r : routes) {
      for (const auto& s : kSearches) {
        const std::vector<int64_t> expected = reference(r.sql, r.params, s);
        found += expected.size();
        EXPECT_EQ(listed(r.target + encoded(s)), expected) << when << ": " << r.target << s;
      }
    }
    EXPECT_GT(found, 100u) << when << ": the searches should find something";
  }
};

TEST_F(SearchIndex, SearchesMatchTheContainingReferenceThroughWrites) {
  // Written before any search: indexed when the index is made.
  const int64_t green =
      item("TEA-001", "Green TEA", "6281000012345", "\"itemType\", \"itemPlace\"", "'Beverage', 'Shelf 3'");
  item("TEA-002", "tea cup", "");
  const int64_t teapot = item("POT-1", "Teapot", "6281000099999");
  // "tea" sits inside STEAM, so a match on word starts alone would miss it. "spare" is found
  // through the type, which the item list searches and the catalogue does not.
  item("STM-1", "STEAM iron", "", "\"itemType\"", "'Spare parts'");
  item("AR-1", "شاي أخضر", "");
  item("AR-2", "قهوة عربية", "");
  item("LONG", "An extraordinarily long tea name for testing", "");
  item("CAF", "Café noir", "");
  // The name and the barcode would match "tea" and "6281", but a deleted item must stay out of
  // every list.
  item("DEL", "Tea deleted", "6281000055555", "\"itemIsDeleted\"", "TRUE");
  // Expected in the item list but not in the catalogue.
  item("BLK", "Blocked tea", "", "\"itemIsBlockSale\"", "TRUE");
  // CONTAINING takes % and _ literally. Were they treated as wildcards, these searches would
  // return far more than the rows that hold the characters.
  item("PCT", "100% tea_mix o'brien", "");
  item("NUL", "Untitled", "");
  // item() binds strings, so the NULLs need this update. A search for "t" must still find the row
  // by its name, although the other columns compare to NULL.
  exec("UPDATE \"item\" SET \"itemCode\" = NULL, \"itemBarcodeTxt\" = NULL WHERE \"itemCode\" = 'NUL'");
  barcodeRow(teapot, "ROW-TEA-9");
  // Green TEA now holds "0012345" both in its own barcode and in this row, yet it must be listed
  // once.
  barcodeRow(green, "0012345000");
  customer("Tea House", "C-TEA", "6281000077777", "555-0101");
  customer("شركة الشاي العربية", "C-AR", "", "");
  customer("green tea traders", "c-grn", "", "");
  customer("Deleted tea", "C-DEL", "", "");
  exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountCode\" = 'C-DEL'");
  customer("Tea supplier", "S-TEA", "", "555-0199", 1);  // another type
  expectSameAsReference("rows there before the index");

  // Written after: kept in step by every writer, here plain statements.
  const int64_t mug = item("MUG", "Mug", "");
  // Only this row makes Mug a match for "tea".
  barcodeRow(mug, "MUG-TEA-1");
  const int64_t moved = barcodeRow(mug, "6281000012399");
  item("AR-3", "شاي الربيع", "9900");
  // The code stays TEA-002, so "tea" still finds the item, now through its code, and its place in
  // the name sort changes.
  exec("UPDATE \"item\" SET \"itemTxt\" = 'Black coffee' WHERE \"itemCode\" = 'TEA-002'");  // no tea left
  // Changes only letter case and a column that is not searched, so the same searches must go on
  // finding it.
  exec("UPDATE \"item\" SET \"itemTxt\" = 'STEAM IRON', \"itemIsFavorite\" = TRUE WHERE \"itemCode\" = 'STM-1'");
  exec("UPDATE \"item\" SET \"itemIsDeleted\" = TRUE WHERE \"itemCode\" = 'CAF'");
  // Mug must no longer answer to "6281", since neither its own barcode nor its remaining row holds
  // it.
  exec("UPDATE \"itemBarcode\" SET \"itemBarcodeItemId\" = ? WHERE \"itemBarcodeId\" = ?", {green, moved});
  // "row-tea" loses its only match, while Teapot is still found by name.
  exec("DELETE FROM \"itemBarcode\" WHERE \"itemBarcodeTxt\" = 'ROW-TEA-9'");
  exec("DELETE FROM \"item\" WHERE \"itemCode\" = 'LONG'");
  exec(
      "UPDATE \"account\" SET \"accountPhone3\" = '555-0177', \"accountTxt\" = 'Tea Housе' "
      "WHERE \"accountCode\" = 'C-TEA'");
  customer("Teapot cafe", "C-POT", "", "");
  expectSameAsReference("rows written after the index");
}

// The party route's own writes (create, rename, delete) land in the index
// like any other writer's.
TEST_F(SearchIndex, PartyWritesThroughTheRoutesAreFound) {
  // Sends no page size, which is enough here because each search matches one party at most.
  auto ids = [&](const std::string& s) { return listed("/api/v1/accounts?type=2&search=" + encoded(s)); };
  // Shows that no party of the fixture matches, so a later hit can only be the one created here.
  EXPECT_TRUE(ids("zanzibar").empty());
  auto made = send("POST", "/api/v1/accounts?type=2", {{"txt", "Zanzibar Spices"}, {"code", "ZNZ-7"}});
  ASSERT_EQ(made.status, 201) << made.res.body;
  const int64_t id = made.json()["item"]["id"].get<int64_t>();
  EXPECT_EQ(ids("zanzibar"), std::vector<int64_t>{id});
  // The letters occur in both "Zanzibar" and "ZNZ-7", but never in this sequence, so a match on
  // scattered letters would fail here.
  EXPECT_EQ(ids("nzn"), std::vector<int64_t>{});
  EXPECT_EQ(ids("znz-"), std::vector<int64_t>{id});
  // Keeps the code and changes only the name, so the old name must stop matching while the id
  // stays the same.
  auto renamed = send("PUT", "/api/v1/accounts/" + std::to_string(id), {{"txt", "Pemba Cloves"}, {"code", "ZNZ-7"}});
  ASSERT_EQ(renamed.status, 200) << renamed.res.body;
  EXPECT_TRUE(ids("zanzibar").empty());
  // The text starts inside one word and ends inside the next, so the blank between them has to
  // match too.
  EXPECT_EQ(ids("mba clo"), std::vector<int64_t>{id});
  ASSERT_EQ(call("DELETE", "/api/v1/accounts/" + std::to_string(id)).status, 200);
  EXPECT_TRUE(ids("pemba").empty());
}

}  // namespace
