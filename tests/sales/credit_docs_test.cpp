// The records of sales returns and debit notes: the next number, and the
// rows as stored values read back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "sales/credit_docs.hpp"
#include "sales/return_qty.hpp"
#include "sales_fixture.hpp"

using namespace qorvan;

namespace {

// Exercises the sales library straight against a database, without the routes: the suggested next
// number, the defaults put in place of stored gaps, and the base-unit quantities that bound a
// return. Both document schemas are created once for the suite, on top of the base fixture's own
// set-up. Rows are written with raw SQL so that they can hold NULLs, zeros and blanks, and are
// then read back through the library. The tests share one database, so those that depend on what a
// table holds empty it first.
class CreditDocRecords : public testsupport::SalesDb {
 protected:
  // This static function hides the base one, so the base set-up has to be called by name, and
  // first: the two schema calls use the database through d().
  static void SetUpTestSuite() {
    SalesDb::SetUpTestSuite();
    sales::ensureSalesReturnSchema(core::Context::background(), d());
    sales::ensureSalesDebitNoteSchema(core::Context::background(), d());
  }
  // The transaction ends without a commit. The suggestion is worked out from the stored rows and
  // nothing is reserved by asking for it.
  std::string suggest(const sales::CreditDocKind& k) {
    db::Tx tx = d()->begin(ctx);
    return sales::suggestCreditDocCodeTx(ctx, tx, k);
  }
  // Writes only the number and the deleted flag, so one helper serves both kinds: the table and
  // column names come from the kind, the values are bound. Returns the new row's id.
  static int64_t header(const sales::CreditDocKind& k, const std::string& no, bool deleted = false) {
    return insertID(d(),
                    "INSERT INTO \"" + std::string(k.table) + "\" (\"" + k.col("DocumentNo") + "\", \"" +
                        k.col("IsDeleted") + "\") VALUES (?, ?) RETURNING \"" + k.col("Id") + "\" AS \"id\"",
                    {no, deleted});
  }
};

// The next number is the highest prefix-plus-digits number plus one, padded to at least three
// digits. Blanks around a number are ignored: of SR-007, SR-12A and " SR-0042 " the highest usable
// one is 42, which gives SR-043. Padding never cuts, so 999 is followed by SR-1000.
TEST_F(CreditDocRecords, NextNumberSkipsWhatIsNotPrefixAndDigits) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> stored;  // number, deleted
    std::string wantReturn;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "SR-001"},
      {"letters and blanks", {{"SR-007", false}, {"SR-12A", false}, {" SR-0042 ", false}}, "SR-043"},
      {"past three digits", {{"SR-999", false}}, "SR-1000"},
      {"deleted still counts", {{"SR-010", true}}, "SR-011"},
      {"beyond 32 bits", {{"SR-99999999999", false}}, "SR-100000000000"},
      {"a 30-digit run is ignored", {{"SR-123456789012345678901234567890", false}, {"SR-004", false}}, "SR-005"},
      {"other prefixes", {{"SDN-050", false}, {"X-7", false}}, "SR-001"},
  };
  const auto& k = sales::salesReturnKind();
  for (const auto& c : cases) {
    // The cases share one table, and a number left from the case before would raise the expected
    // maximum.
    exec("DELETE FROM \"salesReturn\"");
    for (const auto& [no, deleted] : c.stored) header(k, no, deleted);
    EXPECT_EQ(suggest(k), c.wantReturn) << c.name;
  }
  exec("DELETE FROM \"salesReturn\"");
  exec("DELETE FROM \"salesDebitNote\"");
  EXPECT_EQ(suggest(sales::salesDebitNoteKind()), "SDN-001");
  header(sales::salesDebitNoteKind(), " SDN-0099");
  // A number with the other kind's prefix is skipped even inside the debit note table: 99 leads to
  // SDN-100, not 501.
  header(sales::salesDebitNoteKind(), "SR-500");
  EXPECT_EQ(suggest(sales::salesDebitNoteKind()), "SDN-100");
}

// Columns left NULL, 0 or blank must not reach the JSON as such: status falls back to Draft, the
// e-invoice status to None, a rate of 0 to 1, and the ids of 0 become null.
TEST_F(CreditDocRecords, StoredGapsReadAsTheirDefaults) {
  exec("DELETE FROM \"salesReturnLine\"");
  exec("DELETE FROM \"salesReturn\"");
  const int64_t id = insertID(d(),
                              "INSERT INTO \"salesReturn\" (\"salesReturnDocumentNo\", \"salesReturnStatus\", "
                              "\"salesReturnCustomerId\", \"salesReturnEInvoiceStatus\") "
                              "VALUES ('SR-1', NULL, 0, '  ') RETURNING \"salesReturnId\" AS \"id\"");
  const int64_t line = insertID(d(),
                                "INSERT INTO \"salesReturnLine\" (\"salesReturnId\", \"salesReturnLineItemId\", "
                                "\"salesReturnLineItemTxt\", \"salesReturnLineQty\", \"salesReturnLineConversionRate\") "
                                "VALUES (?, 0, 'x', 2, 0) RETURNING \"salesReturnLineId\" AS \"id\"",
                                {id});
  auto j = sales::loadSalesReturn(ctx, d(), id).toJSON();
  EXPECT_EQ(j["status"], "Draft");
  EXPECT_EQ(j["eInvoiceStatus"], "None");
  EXPECT_TRUE(j["customerId"].is_null());
  EXPECT_EQ(j["linesCount"], 1);
  ASSERT_EQ(j["lines"].size(), 1u);
  EXPECT_EQ(j["lines"][0]["conversionRate"], 1.0);
  EXPECT_TRUE(j["lines"][0]["itemId"].is_null());
  EXPECT_EQ(j["approvedAt"], "");

  // Deleting is a flag on the row. A flagged line leaves both the count and the array, and the
  // array stays an empty array, not null.
  exec("UPDATE \"salesReturnLine\" SET \"salesReturnLineIsDeleted\" = TRUE WHERE \"salesReturnLineId\" = ?", {line});
  j = sales::loadSalesReturn(ctx, d(), id).toJSON();
  EXPECT_EQ(j["linesCount"], 0);
  EXPECT_EQ(j["lines"], nlohmann::ordered_json::array());

  // A debit note's lines carry no rate; a deleted document is not found.
  const int64_t note = header(sales::salesDebitNoteKind(), "SDN-9");
  insertID(d(),
           "INSERT INTO \"salesDebitNoteLine\" (\"salesDebitNoteId\", \"salesDebitNoteLineItemTxt\") VALUES (?, 'y') "
           "RETURNING \"salesDebitNoteLineId\" AS \"id\"",
           {note});
  auto n = sales::loadSalesDebitNote(ctx, d(), note).toJSON();
  ASSERT_EQ(n["lines"].size(), 1u);
  EXPECT_FALSE(n["lines"][0].contains("conversionRate"));
  exec("UPDATE \"salesDebitNote\" SET \"salesDebitNoteIsDeleted\" = TRUE WHERE \"salesDebitNoteId\" = ?", {note});
  EXPECT_THROW(sales::loadSalesDebitNote(ctx, d(), note), core::Error);
}

// Sold quantity of item 1 is 24 + 3 × 2 + 1 + 1 = 32: the stored base is used where there is one,
// otherwise quantity times rate. The kind is matched without regard to case, and a blank or NULL
// kind counts as an item. Returned quantity is 5 × 1 + 2 × 3 = 11.
TEST_F(CreditDocRecords, SoldAndReturnedQuantitiesInBaseUnits) {
  clearInvoices();
  exec("DELETE FROM \"salesReturnLine\"");
  exec("DELETE FROM \"salesReturn\"");
  const int64_t inv = insertID(d(),
                               "INSERT INTO \"salesInvoice\" (\"salesInvoiceStatus\") VALUES ('Posted') "
                               "RETURNING \"salesInvoiceId\" AS \"id\"");
  struct Line {
    const char* kind;  // nullptr: NULL
    int64_t item;
    double qty, rate, base;
    bool deleted;
  };
  // Item 1: 2 boxes of 12 stored as 24, 3 at rate 2 with no stored base, a
  // blank and a NULL kind of 1 each. Item 2: a service and a deleted line only.
  const std::vector<Line> lines = {{"Item", 1, 2, 12, 24, false},  {"item", 1, 3, 2, 0, false},
                                   {" ", 1, 1, 1, 1, false},       {nullptr, 1, 1, 1, 1, false},
                                   {"Service", 2, 5, 1, 5, false}, {"Item", 2, 9, 1, 9, true}};
  for (const auto& l : lines) {
    exec(
        "INSERT INTO \"salesInvoiceLine\" (\"salesInvoiceId\", \"salesInvoiceLineKind\", \"salesInvoiceLineSourceId\", "
        "\"salesInvoiceLineQty\", \"salesInvoiceLineConversionRate\", \"salesInvoiceLineQtyBase\", "
        "\"salesInvoiceLineIsDeleted\") VALUES (?, ?, ?, ?, ?, ?, ?)",
        {inv, l.kind ? db::Value(std::string(l.kind)) : db::Value(), l.item, core::Decimal::from_double(l.qty),
         core::Decimal::from_double(l.rate), core::Decimal::from_double(l.base), l.deleted});
  }
  // Returns of item 1: posted 5 at rate 0 (counts 1) and 2 at 3; a draft, a
  // deleted posted one and the return left out do not count.
  auto ret = [&](const char* status, bool deleted, double qty, double rate) {
    const int64_t id =
        insertID(d(),
                 "INSERT INTO \"salesReturn\" (\"salesReturnOriginalSalesInvoiceId\", \"salesReturnStatus\", "
                 "\"salesReturnIsDeleted\") VALUES (?, ?, ?) RETURNING \"salesReturnId\" AS \"id\"",
                 {inv, std::string(status), deleted});
    exec(
        "INSERT INTO \"salesReturnLine\" (\"salesReturnId\", \"salesReturnLineItemId\", \"salesReturnLineQty\", "
        "\"salesReturnLineConversionRate\") VALUES (?, 1, ?, ?)",
        {id, core::Decimal::from_double(qty), core::Decimal::from_double(rate)});
    return id;
  };
  ret("Posted", false, 5, 0);
  ret("Posted", false, 2, 3);
  ret("Draft", false, 9, 1);
  ret("Posted", true, 9, 1);
  // This one is posted and would count, making 15, but its id is passed below as the return to
  // leave out.
  const int64_t self = ret("Posted", false, 4, 1);

  db::Tx tx = d()->begin(ctx);
  const auto sold = sales::loadSalesInvoiceSoldQtyBaseByItem(ctx, tx, inv);
  // The whole map is compared, so item 2 must be absent, not present with 0.
  EXPECT_EQ(sold, (sales::QtyByItem{{1, core::Decimal::from_int(32)}}));
  const auto returned = sales::loadPostedSalesReturnQtyBaseByItem(ctx, tx, inv, self);
  EXPECT_EQ(returned, (sales::QtyByItem{{1, core::Decimal::from_int(11)}}));

  // 32 sold less 11 returned leaves 21; an item never sold has nothing left.
  EXPECT_EQ(sales::validateSalesReturnQtyAgainstSold(sold, returned, {{1, core::Decimal::from_int(21)}}), std::nullopt);
  // One millionth above the 21 left is already too much; there is no tolerance.
  EXPECT_EQ(sales::validateSalesReturnQtyAgainstSold(sold, returned, {{1, core::Decimal::from_double(21.000001)}}),
            "qtyExceedsRemaining");
  EXPECT_EQ(sales::validateSalesReturnQtyAgainstSold(sold, returned, {{2, core::Decimal::from_int(1)}}),
            "qtyExceedsRemaining");
}

// The suite set-up has already created both schemas, so these calls meet existing tables and must
// pass over them without an error.
TEST_F(CreditDocRecords, SchemaEnsureRunsAgain) {
  EXPECT_NO_THROW(sales::ensureSalesReturnSchema(ctx, d()));
  EXPECT_NO_THROW(sales::ensureSalesDebitNoteSchema(ctx, d()));
}

}  // namespace
