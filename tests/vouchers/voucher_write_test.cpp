// A whole voucher write normalised: header, payee, lists, totals and the
// beneficiaries' party.
#include <gtest/gtest.h>

#include "vouchers/voucher_fixture.hpp"

namespace qorvan::vouchers::testing {
namespace {

// Turns whole write requests into normalised vouchers and checks either the error code or the
// resulting fields. Nothing is saved by the normalising itself; the database supplies the parties,
// invoices and payment methods it looks up. One table of cases changes a valid request in one
// place at a time, another test works out the totals by hand, and the last reads JSON bodies into
// requests.
class VoucherWrite : public VoucherDb {};

TEST_F(VoucherWrite, HeaderAndPayeeRulesAnswerTheirCodesInOrder) {
  const int64_t invoice = salesInvoice(500);
  // Gives every case a fresh valid receipt of 100 with one edit applied, so the code that comes
  // back belongs to that edit.
  auto receiptWith = [&](std::function<void(VoucherWriteRequest&)> edit) {
    VoucherWriteRequest r = receipt(invoice, 100);
    edit(r);
    return r;
  };
  VoucherWriteRequest payment;
  payment.payeeId = customer;  // a payment voucher may pay a customer
  payment.branchId = branch;
  payment.currencyId = currency;
  payment.payLines = {payLine(cash, 100)};
  // No invoice here, which the note on the next line makes acceptable; the amount still has to
  // match the payment lines.
  payment.allocationLines = {alloc(0, 100)};
  payment.allocationLines[0].notes = "patientCashRefund";
  // An empty code means the request is accepted. Where a request breaks several rules, the
  // expected code is that of the rule checked first.
  const struct {
    const char* name;
    const VoucherKind* kind;
    VoucherWriteRequest req;
    const char* want;
  } cases[] = {
      {"draft with spaces", &kReceiptVoucher, receiptWith([](auto& r) { r.status = " Draft "; }), ""},
      {"lower-case draft", &kReceiptVoucher, receiptWith([](auto& r) { r.status = "draft"; }), "invalidStatus"},
      {"posted", &kReceiptVoucher, receiptWith([](auto& r) { r.status = "Posted"; }), "usePostOrCancelEndpoint"},
      {"day-month-year", &kReceiptVoucher, receiptWith([](auto& r) { r.docDate = "01-05-2024"; }), "invalidDate"},
      {"slashed date", &kReceiptVoucher, receiptWith([](auto& r) { r.docDate = "2024/05/01"; }), ""},
      {"no customer", &kReceiptVoucher, receiptWith([](auto& r) { r.payeeId.reset(); }), "customerRequired"},
      {"a vendor-only party", &kReceiptVoucher, receiptWith([&](auto& r) { r.payeeId = vendor; }), "invalidCustomer"},
      {"a contract party", &kReceiptVoucher, receiptWith([&](auto& r) { r.payeeId = contractParty; }),
       "invalidCustomer"},
      {"payment to a customer", &kPaymentVoucher, payment, ""},
      {"payment to a contract party", &kPaymentVoucher,
       [&] {
         // Works on a copy, so the shared payment request keeps its valid payee.
         auto p = payment;
         p.payeeId = contractParty;
         return p;
       }(),
       "invalidVendor"},
      {"no branch", &kReceiptVoucher, receiptWith([](auto& r) { r.branchId.reset(); }), "branchRequired"},
      {"unknown branch", &kReceiptVoucher, receiptWith([](auto& r) { r.branchId = 9999; }), "invalidBranch"},
      {"no currency", &kReceiptVoucher, receiptWith([](auto& r) { r.currencyId.reset(); }), "currencyRequired"},
      {"zero rate", &kReceiptVoucher, receiptWith([](auto& r) { r.exchangeRate = dec(0); }), "invalidExchangeRate"},
      {"unknown building", &kReceiptVoucher, receiptWith([](auto& r) { r.buildingId = 9999; }), "invalidBuilding"},
      {"unknown department", &kReceiptVoucher, receiptWith([](auto& r) { r.departmentId = 9999; }), "invalidDepartment"},
      {"no lists", &kReceiptVoucher, receiptWith([](auto& r) {
         // Both lists are empty, and the payment lines are the ones reported: they are checked
         // before the allocations.
         r.payLines.clear();
         r.allocationLines.clear();
       }),
       "payLinesRequired"},
      {"no allocations", &kReceiptVoucher, receiptWith([](auto& r) { r.allocationLines.clear(); }),
       "allocLinesRequired"},
      {"only the first bad pay line counts", &kReceiptVoucher, receiptWith([&](auto& r) {
         // Both lines are wrong, the first with a credit method and the second with no method.
         // Only the first may decide the code.
         r.payLines = {payLine(credit, 50), payLine(0, 50)};
       }),
       "paymentMethodCreditRejected"},
      {"60 and 40.0000004 against 100", &kReceiptVoucher, receiptWith([&](auto& r) {
         // Amounts are kept to six decimals, so 40.0000004 becomes 40 and the sum is exactly 100.
         // In the next case 100.000001 differs in the last kept digit and is refused.
         r.payLines = {payLine(cash, 60), payLine(cash, 40.0000004)};
       }),
       ""},
      {"100.000001 against 100", &kReceiptVoucher,
       receiptWith([&](auto& r) { r.payLines = {payLine(cash, 100.000001)}; }), "paymentAllocationMismatch"},
      {"one invoice twice", &kReceiptVoucher, receiptWith([&](auto& r) {
         // 50 and 50 add up to the 100 paid, so the totals agree and the repeated invoice is the
         // only thing wrong.
         r.allocationLines = {alloc(invoice, 50), alloc(invoice, 50)};
       }),
       "duplicateInvoiceAllocation"},
      {"another party's bank detail", &kReceiptVoucher,
       receiptWith([&](auto& r) { r.payLines[0].beneficiaryBankDetailsId = otherBank; }), "beneficiaryCustomerMismatch"},
      {"the customer's own bank detail", &kReceiptVoucher,
       receiptWith([&](auto& r) { r.payLines[0].beneficiaryBankDetailsId = customerBank; }), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(codeOf([&] { normalized(*c.kind, c.req); }), c.want) << c.name;
}

TEST_F(VoucherWrite, TotalsAddTheLinesAndTheCommissions) {
  const int64_t invoice = salesInvoice(2000);
  VoucherWriteRequest r = receipt(invoice, 1500);
  r.exchangeRate = dec(3.75);
  // Together they cost 26 in commission and 3.9 in tax on it, so 1500 - 26 - 3.9 = 1470.1 reaches
  // the bank.
  r.payLines = {payLine(card, 1000), payLine(cash, 500)};
  r.documentNo = "  RV-9 ";
  r.notes = " paid ";
  const VoucherNorm n = normalized(kReceiptVoucher, r);
  // Number and notes are stored without the spaces around them.
  EXPECT_EQ(n.documentNo, "RV-9");
  EXPECT_EQ(n.notes, "paid");
  EXPECT_EQ(n.payeeTxt, "Salem Stores");
  EXPECT_EQ(n.payeeAccountCardID, 900);
  EXPECT_EQ(n.paymentTotal, dec(1500));
  EXPECT_EQ(n.allocationTotal, dec(1500));
  EXPECT_EQ(n.commissionTotal, dec(26));
  EXPECT_EQ(n.commissionTaxTotal, dec(3.9));
  EXPECT_EQ(n.bankTotal, dec(1500 - 26 - 3.9));
  // 1500 at a rate of 3.75 makes 5625 in the base currency.
  EXPECT_EQ(n.basePaymentTotal, dec(5625));
  EXPECT_EQ(n.status, "Draft");
  ASSERT_EQ(n.allocLines.size(), 1u);
  // The invoice's own total, looked up in the database, not the 1500 allocated to it.
  EXPECT_EQ(n.allocLines[0].invoiceTotal, dec(2000));

  // The payment side adds the commissions to what leaves the accounts.
  VoucherWriteRequest p = r;
  p.payeeId = vendor;
  p.allocationLines = {alloc(purchaseInvoice(1500), 1500)};
  // The sign turns for payments: the charges come on top, so 1500 + 26 + 3.9 = 1529.9 leaves the
  // accounts.
  EXPECT_EQ(normalized(kPaymentVoucher, p).bankTotal, dec(1500 + 26 + 3.9));
}

TEST_F(VoucherWrite, BodiesReadTheKindsKeysAndRefuseWrongShapes) {
  // Carries the keys of both kinds at once, to show that each reader takes its own and ignores the
  // other's.
  const json body = {{"customerId", customer},
                     {"vendorId", vendor},
                     {"payLines", {{{"paymentMethodId", cash}, {"amount", 40.0000004}}}},
                     {"allocationLines", {{{"salesInvoiceId", 7}, {"purchaseInvoiceId", 8}, {"amount", 40}}}}};
  const auto r = receiptVoucherWriteRequest::fromJSON(body);
  // ASSERT, because the lines below dereference the result and must not run without one.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payeeId, customer);
  // Rounded to six decimals already while reading, before any normalising.
  EXPECT_EQ(r->payLines[0].amount, dec(40));
  EXPECT_EQ(r->allocationLines[0].invoiceId, 7);
  const auto p = paymentVoucherWriteRequest::fromJSON(body);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->payeeId, vendor);
  EXPECT_EQ(p->allocationLines[0].invoiceId, 8);
  // In turn: an object where a list belongs, an id sent as text, an amount too large to hold, and
  // an array as the whole body. Each gives an empty result, not a partly filled request.
  for (const json& bad : {json{{"payLines", json::object()}}, json{{"customerId", "7"}},
                          json{{"payLines", {{{"amount", 1e30}}}}}, json::array()}) {
    EXPECT_FALSE(receiptVoucherWriteRequest::fromJSON(bad)) << bad.dump();
  }
}

}  // namespace
}  // namespace qorvan::vouchers::testing
