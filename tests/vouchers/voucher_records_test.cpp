// The voucher tables on an empty database, and vouchers read back whole.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.hpp"
#include "handler/reference_checks.hpp"
#include "support/temp_db.hpp"
#include "vouchers/voucher_columns.hpp"
#include "vouchers/voucher_fixture.hpp"

namespace qorvan::vouchers::testing {
namespace {

// Checks how vouchers are stored and read back for the receipt and payment kinds. The first test
// builds both schemas on an empty temporary database and probes columns, the number index and the
// first ids. The later tests use the VoucherDb fixture: they insert sparse rows with plain SQL,
// then read them through the load functions and compare the JSON. Since the inserts name few
// columns, much of what they check is how unset values, nulls and soft-deleted rows come out.
TEST(VoucherSchema, AnEmptyDatabaseGetsEveryTableColumnAndTheNumberIndexOnce) {
  const auto ctx = core::Context::background();
  testsupport::TempDb tdb{"vouchers.fdb"};
  auto db = tdb.db();
  for (const VoucherKind* k : {&kReceiptVoucher, &kPaymentVoucher}) {
    ensureVoucherSchema(ctx, db, *k);
    // Column names are the table name plus a suffix, so receiptVoucher and Id give
    // receiptVoucherId.
    const std::string header(k->table);
    for (const char* suffix :
         {"Id", "DocumentNo", "Date", "ExchangeRate", "Status", "ApprovedAt", "IsDeleted", "DateTime"}) {
      EXPECT_TRUE(db::columnExists(ctx, db, header, header + suffix)) << header << suffix;
    }
    EXPECT_TRUE(db::columnExists(ctx, db, header, k->partyCol("AccountCardId")));
    EXPECT_TRUE(db::columnExists(ctx, db, header, k->col(k->bankTotal)));
    for (const auto& c : detail::kPayLineColumns) {
      EXPECT_TRUE(db::columnExists(ctx, db, k->payLineTable(), detail::lineColumnName(*k, k->payLineTable(), c)))
          << c.suffix;
    }
    for (const auto& c : detail::kAllocLineColumns) {
      EXPECT_TRUE(db::columnExists(ctx, db, k->allocLineTable(), detail::lineColumnName(*k, k->allocLineTable(), c)))
          << c.suffix;
    }
    EXPECT_TRUE(db::indexExists(ctx, db, "UNQ_" + header + "DocNo"));
    // The first id of each table is 1.
    for (const std::string& t : {header, k->payLineTable(), k->allocLineTable()}) {
      // The header takes only a note, while a line table takes the header id 1. The header comes
      // first in the list, so that voucher is already committed when the lines name it.
      const std::string insert = t == header ? "INSERT INTO \"" + t + "\" (\"" + t + "Notes\") VALUES ('x')"
                                             : "INSERT INTO \"" + t + "\" (\"" + header + "Id\") VALUES (1)";
      db::Tx tx = db->begin(ctx);
      EXPECT_EQ(tx.query_row(ctx, insert + " RETURNING \"" + t + "Id\"")->get_int64(0), 1) << t;
      tx.commit();
    }
  }
  // Read after both kinds exist. Ensuring them again must leave this counter unchanged, which
  // shows that a repeat runs no DDL.
  const uint64_t ddl = db::schemaDDLCount();
  ensureReceiptVoucherSchema(ctx, db);
  ensurePaymentVoucherSchema(ctx, db);
  EXPECT_EQ(db::schemaDDLCount(), ddl);
}

class VoucherLoad : public VoucherDb {};

TEST_F(VoucherLoad, ReadsTheHeaderLinesAndBalanceAsStored) {
  const std::string t = "\"receiptVoucher\"";
  // No lines, no date, a stored 0 branch, a card with debit 150 and credit 50.
  const int64_t bare =
      id("INSERT INTO " + t +
         " (\"receiptVoucherDocumentNo\", \"receiptVoucherBranchId\", "
         "\"receiptVoucherCustomerAccountCardId\") VALUES ('RV-1', 0, 900) RETURNING \"receiptVoucherId\"");
  // The entry carries only a note. Its lines reach the voucher's balance through card 900, the id
  // stored on the voucher above.
  const int64_t entry =
      id("INSERT INTO \"journalEntry\" (\"journalEntryNotes\") VALUES ('x') RETURNING \"journalEntryId\"");
  exec(
      "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
      "\"journalEntryLineDebit\", \"journalEntryLineCredit\") VALUES (?, 900, 150, 0)",
      {entry});
  exec(
      "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
      "\"journalEntryLineDebit\", \"journalEntryLineCredit\") VALUES (?, 900, 0, 50)",
      {entry});
  const json v = loadReceiptVoucher(ctx(), db(), bare);
  EXPECT_EQ(v["payLines"], json::array());
  EXPECT_EQ(v["allocationLines"], json::array());
  EXPECT_EQ(v["payLinesCount"], 0);
  EXPECT_EQ(v["allocLinesCount"], 0);
  // A stored 0 means no branch and reads as null, while a real id such as 900 below comes back as
  // a number.
  EXPECT_TRUE(v["branchId"].is_null());
  EXPECT_EQ(v["customerAccountCardId"], 900);
  // The balance is credit less debit over the card's lines: 50 - 150 = -100.
  EXPECT_DOUBLE_EQ(v["customerBalance"].get<double>(), -100);
  // An unset approval time reads as an empty string, not null.
  EXPECT_EQ(v["approvedAt"], "");
  EXPECT_FALSE(v["docDate"].get<std::string>().empty());  // a NULL date reads now

  // Lines: equal sort orders in id order; a deleted line and a deleted
  // currency's name left out; a line without a method reads 0.
  exec("UPDATE \"currency\" SET \"currencyIsDeleted\" = TRUE WHERE \"currencyId\" = ?", {otherCurrency});
  // Pass 0 stores a line in the live currency, pass 1 one in the deleted currency, and pass 2 a
  // line that is itself deleted. They share sort order 5, so only the id can order them.
  for (int i = 0; i < 3; ++i) {
    exec(
        "INSERT INTO \"receiptVoucherPayLine\" (\"receiptVoucherId\", \"receiptVoucherPayLineSortOrder\", "
        "\"receiptVoucherPayLineCurrencyId\", \"receiptVoucherPayLineIsDeleted\") VALUES (?, 5, ?, ?)",
        {bare, i == 0 ? currency : otherCurrency, i == 2});
  }
  exec(
      "INSERT INTO \"receiptVoucherAllocLine\" (\"receiptVoucherId\", \"receiptVoucherAllocLineAmount\") "
      "VALUES (?, 12.5)",
      {bare});
  const json lines = loadReceiptVoucher(ctx(), db(), bare);
  // Stops the test here on a wrong size, because the checks below index both lines.
  ASSERT_EQ(lines["payLines"].size(), 2u);
  EXPECT_LT(lines["payLines"][0]["id"].get<int64_t>(), lines["payLines"][1]["id"].get<int64_t>());
  EXPECT_EQ(lines["payLines"][0]["paymentMethodId"], 0);
  // The insert stored only the currency id, so this name is looked up from the currency row.
  EXPECT_EQ(lines["payLines"][0]["currencyTxt"], "Riyal");
  EXPECT_EQ(lines["payLines"][1]["currencyId"], otherCurrency);
  EXPECT_EQ(lines["payLines"][1]["currencyTxt"], "");
  // No rate was inserted, and an unset rate reads as 1, not 0.
  EXPECT_EQ(lines["payLines"][0]["exchangeRate"], 1);
  EXPECT_EQ(lines["payLinesCount"], 2);
  // The allocation names no invoice, so its id reads 0 and its date is empty, yet the line is
  // still returned.
  EXPECT_EQ(lines["allocationLines"][0]["salesInvoiceId"], 0);
  EXPECT_EQ(lines["allocationLines"][0]["invoiceDate"], "");
  EXPECT_EQ(lines["allocationLines"][0]["amount"], 12.5);

  // Soft-deleted is not found; Cancelled and Posted are.
  const struct {
    const char* status;
    bool deleted;
    bool found;
  } cases[] = {{"Cancelled", false, true}, {"Posted", false, true}, {"Draft", true, false}};
  for (const auto& c : cases) {
    const int64_t vid = id("INSERT INTO " + t +
                               " (\"receiptVoucherStatus\", \"receiptVoucherIsDeleted\") VALUES (?, ?) "
                               "RETURNING \"receiptVoucherId\"",
                           {c.status, c.deleted});
    // An empty code stands for a load that went through.
    EXPECT_EQ(codeOf([&] { loadReceiptVoucher(ctx(), db(), vid); }), c.found ? "" : handler::ErrNoRows) << c.status;
  }
}

// The same loading under the payment kind's names: vendor keys take the place of customer ones,
// and the status left out of the insert reads Draft.
TEST_F(VoucherLoad, APaymentVoucherReadsUnderItsOwnNames) {
  const int64_t vid =
      id("INSERT INTO \"paymentVoucher\" (\"paymentVoucherVendorId\", \"paymentVoucherVendorTxt\", "
         "\"paymentVoucherBankOutTotal\") VALUES (?, 'V', 7) RETURNING \"paymentVoucherId\"",
         {vendor});
  const json v = loadPaymentVoucher(ctx(), db(), vid);
  EXPECT_EQ(v["vendorId"], vendor);
  // No account card was stored, so the balance is 0 rather than null.
  EXPECT_EQ(v["vendorBalance"], 0);
  EXPECT_EQ(v["bankOutTotal"], 7);
  EXPECT_EQ(v["status"], "Draft");
  EXPECT_FALSE(v.contains("customerId"));
}

}  // namespace
}  // namespace qorvan::vouchers::testing
