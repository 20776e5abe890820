// Allocations against open invoice balances, and the open-invoice list.
#include <gtest/gtest.h>

#include "sales/credit_docs.hpp"
#include "vouchers/allocations.hpp"
#include "vouchers/voucher_fixture.hpp"

namespace qorvan::vouchers::testing {
namespace {

class VoucherAlloc : public VoucherDb {
 protected:
  // The payee follows from the address of the kind, not its contents: kReceiptVoucher itself gives
  // the customer, anything else the vendor, so a copy of the receipt kind would be checked against
  // the wrong party. A voucher id in exclude leaves that voucher's own allocations out of
  // alreadyPaid; 0 leaves none out.
  VoucherAllocLineComputed check(const VoucherKind& k, const VoucherAllocLineWrite& a, int64_t exclude = 0) {
    const int64_t payee = &k == &kReceiptVoucher ? customer : vendor;
    return reading([&](db::Tx& tx) { return normalizeVoucherAllocLine(ctx(), tx, k, a, 0, payee, exclude, currency); });
  }
  // A currencyID of 0 lists invoices of every currency, another value only those in that currency.
  Json openInvoices(int64_t currencyID = 0) {
    return reading(
        [&](db::Tx& tx) { return loadVoucherOpenInvoices(ctx(), tx, kReceiptVoucher, customer, 0, currencyID); });
  }
  // A stored receipt of amount against the invoice, posted or left a draft.
  int64_t receiptOf(int64_t invoice, double amount, bool posted) {
    const int64_t vid = stored(kReceiptVoucher, receipt(invoice, amount));
    if (posted) post(kReceiptVoucher, vid);
    return vid;
  }
};

// Of an invoice of 1000, the posted receipt of 300 and the posted return of 100 are taken off,
// which leaves 600. The draft receipt of 650, the draft return of 40 and the deleted return of 50
// must change nothing.
TEST_F(VoucherAlloc, OpenIsTheCreditPartLessPostedReturnsAndPostedAllocations) {
  const int64_t invoice = salesInvoice(1000);
  receiptOf(invoice, 300, true);
  const int64_t draft = receiptOf(invoice, 650, false);  // drafts never count
  sales::ensureSalesReturnSchema(ctx(), db());
  for (const char* status : {"Posted", "Draft"}) {
    exec(
        "INSERT INTO \"salesReturn\" (\"salesReturnOriginalSalesInvoiceId\", \"salesReturnNetTotal\", "
        "\"salesReturnStatus\") VALUES (?, ?, ?)",
        {invoice, status[0] == 'P' ? 100 : 40, status});
  }
  exec(
      "INSERT INTO \"salesReturn\" (\"salesReturnOriginalSalesInvoiceId\", \"salesReturnNetTotal\", "
      "\"salesReturnStatus\", \"salesReturnIsDeleted\") VALUES (?, 50, 'Posted', TRUE)",
      {invoice});
  const VoucherAllocLineComputed a = check(kReceiptVoucher, alloc(invoice, 600));
  EXPECT_EQ(a.invoiceTotal, dec(1000));
  EXPECT_EQ(a.returnedTotal, dec(100));
  EXPECT_EQ(a.alreadyPaid, dec(300));
  EXPECT_EQ(a.openBalance, dec(600));
  EXPECT_EQ(a.invoiceDocumentNo, "SI-" + std::to_string(invoices));
  EXPECT_TRUE(a.invoiceDate);
  // The limit is exact to a millionth: 600.000001 is refused, while a difference in the ninth
  // decimal place is gone before the comparison. codeOf gives an empty string when the check
  // passes.
  EXPECT_EQ(codeOf([&] { check(kReceiptVoucher, alloc(invoice, 600.000001)); }), "amountExceedsOpenBalance");
  EXPECT_EQ(codeOf([&] { check(kReceiptVoucher, alloc(invoice, 600.000000002)); }), "");  // arrives as 600

  // Once the draft is posted it counts for every other voucher, not for itself.
  post(kReceiptVoucher, draft);
  // Posted allocations are now 300 + 650 = 950, so with the return of 100 the balance is 1000 -
  // 1050 = -50 and the answer is invoiceFullyPaid, not amountExceedsOpenBalance. With the draft
  // excluded only the 300 count again.
  EXPECT_EQ(codeOf([&] { check(kReceiptVoucher, alloc(invoice, 600)); }), "invoiceFullyPaid");
  EXPECT_EQ(check(kReceiptVoucher, alloc(invoice, 600), draft).alreadyPaid, dec(300));

  const Json list = openInvoices();
  ASSERT_EQ(list.size(), 0u);  // 1000 - 100 - 950 leaves -50: settled
}

TEST_F(VoucherAlloc, EachRuleAnswersItsCode) {
  const int64_t open = salesInvoice(500);
  const int64_t tillPaid = salesInvoice(0);
  const int64_t lowerPosted = salesInvoice(500, "posted");
  const int64_t others = salesInvoice(500, "Posted", otherCustomer);
  const int64_t dollars = salesInvoice(500);
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceCurrencyId\" = ? WHERE \"salesInvoiceId\" = ?",
       {otherCurrency, dollars});
  const int64_t deleted = salesInvoice(500);
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?", {deleted});
  // The two refund notes differ in letter case, leading blanks and trailing text, and both must be
  // taken as markers that let a payment line go without an invoice.
  VoucherAllocLineWrite refund = alloc(0, 25);
  refund.notes = "  PATIENTCASHREFUND x";
  VoucherAllocLineWrite deposit = alloc(0, 25);
  deposit.notes = "maintenanceDepositRefund #4";
  // A marker counts only while the invoice id is 0: with id 7 the line is looked up as an ordinary
  // purchase invoice, and there is none.
  VoucherAllocLineWrite toSeven = alloc(7, 25);
  toSeven.notes = refund.notes;
  // The first two cases fix the order of the checks: with both invoice and amount missing, a
  // receipt complains about the invoice first and a payment about the amount.
  const struct {
    const char* name;
    const VoucherKind* kind;
    VoucherAllocLineWrite line;
    const char* want;
  } cases[] = {
      {"receipt without invoice or amount", &kReceiptVoucher, alloc(0, 0), "salesInvoiceRequired"},
      {"payment without invoice or amount", &kPaymentVoucher, alloc(0, 0), "invalidAmount"},
      {"payment without invoice", &kPaymentVoucher, alloc(0, 10), "purchaseInvoiceRequired"},
      {"receipt of nothing", &kReceiptVoucher, alloc(open, 0), "invalidAmount"},
      {"unknown invoice", &kReceiptVoucher, alloc(99999, 10), "invalidSalesInvoice"},
      {"deleted invoice", &kReceiptVoucher, alloc(deleted, 10), "invalidSalesInvoice"},
      {"status posted in lower case", &kReceiptVoucher, alloc(lowerPosted, 10), "sourceInvoiceNotPosted"},
      {"another customer's invoice", &kReceiptVoucher, alloc(others, 10), "customerMismatch"},
      {"another currency", &kReceiptVoucher, alloc(dollars, 10), "currencyMismatch"},
      {"paid in full at the till", &kReceiptVoucher, alloc(tillPaid, 10), "invoiceFullyPaid"},
      {"the open balance", &kReceiptVoucher, alloc(open, 500), ""},
      {"a millionth more", &kReceiptVoucher, alloc(open, 500.000001), "amountExceedsOpenBalance"},
      {"patient refund marker", &kPaymentVoucher, refund, ""},
      {"deposit refund marker", &kPaymentVoucher, deposit, ""},
      {"marker notes on invoice 7", &kPaymentVoucher, toSeven, "invalidPurchaseInvoice"},
      {"a receipt has no markers", &kReceiptVoucher, refund, "salesInvoiceRequired"},
  };
  for (const auto& c : cases) EXPECT_EQ(codeOf([&] { check(*c.kind, c.line); }), c.want) << c.name;

  // With no invoice to read, total and open balance are the line's own 25 and nothing counts as
  // paid before.
  const VoucherAllocLineComputed marker = check(kPaymentVoucher, refund);
  EXPECT_EQ(marker.invoiceDocumentNo, "PATIENT-REFUND");
  EXPECT_EQ(marker.openBalance, dec(25));
  EXPECT_EQ(marker.invoiceTotal, dec(25));
  EXPECT_EQ(marker.alreadyPaid, Decimal());
  EXPECT_EQ(check(kPaymentVoucher, deposit).invoiceDocumentNo, "MAINT-DEPOSIT-REFUND");
}

TEST_F(VoucherAlloc, TheOpenListKeepsOnlyOpenPostedInvoicesOfThePayeeInDateOrder) {
  // The invoice with the last date is made first, so a list in id order would put it at the front
  // and fail.
  const int64_t later = salesInvoice(300);
  exec(
      "UPDATE \"salesInvoice\" SET \"salesInvoiceDate\" = '2024-04-01 00:00:00', \"salesInvoiceExternalRef\" = 'X' "
      "WHERE \"salesInvoiceId\" = ?",
      {later});
  const int64_t earlier = salesInvoice(200);
  salesInvoice(0);                             // paid at the till
  salesInvoice(200, "Draft");                  // not posted
  salesInvoice(200, "Posted", otherCustomer);  // another payee
  // A balance of exactly 0 (50 - 50) takes an invoice off the list; the partly paid one stays with
  // 200 - 120 = 80.
  const int64_t settled = salesInvoice(50);
  receiptOf(settled, 50, true);
  receiptOf(earlier, 120, true);
  const int64_t dollars = salesInvoice(10);
  exec("UPDATE \"salesInvoice\" SET \"salesInvoiceCurrencyId\" = ? WHERE \"salesInvoiceId\" = ?",
       {otherCurrency, dollars});

  const Json all = openInvoices();  // no sales return table here: no returns
  ASSERT_EQ(all.size(), 3u) << all.dump();
  EXPECT_EQ(all[0]["id"], earlier);
  EXPECT_EQ(all[0]["alreadyPaid"], 120);
  EXPECT_EQ(all[0]["openBalance"], 80);
  EXPECT_EQ(all[0]["returnedTotal"], 0);
  EXPECT_EQ(all[0]["currencyTxt"], "Riyal");
  EXPECT_EQ(all[0]["branchTxt"], "Main");
  EXPECT_EQ(all[1]["id"], dollars);
  EXPECT_EQ(all[2]["id"], later);
  EXPECT_EQ(all[2]["externalRef"], "X");
  EXPECT_EQ(all[2]["docDate"], "2024-04-01T00:00:00Z");
  EXPECT_EQ(openInvoices(otherCurrency).size(), 1u);
  // A currency id that no invoice uses gives an empty array, not null.
  EXPECT_EQ(openInvoices(9999), json::array());
}

}  // namespace
}  // namespace qorvan::vouchers::testing
