// One pay line against the payment-method rules, and the commission.
#include <gtest/gtest.h>

#include "banking/tender/bank_masters.hpp"
#include "vouchers/voucher_fixture.hpp"

namespace qorvan::vouchers::testing {
namespace {

// Checks the commission arithmetic by itself, then puts single pay lines through
// normalizeVoucherPayLine against stored payment methods, accounts and card types. The fixture's
// line() supplies what a voucher would: branch, currency and exchange rate, inside a transaction.
// One test expects an error code for each broken rule, the other reads the values filled in for
// lines that leave them out. Both change the stored masters first, so the order of updates and
// calls matters.
TEST(PaymentCommission, PercentPlusFixedThenTaxOnTheCommission) {
  // 1000 at 2.5 percent is 25, plus the fixed 1 is 26, and 15 percent of 26 is 3.9. In the last
  // row 333.33 at 1.5 percent is 4.99995, whose tax of 0.7499925 is kept to six decimals as
  // 0.749993. A fixed part of -5 on a zero rate would give -5, which becomes 0 and so carries no
  // tax.
  const struct {
    double amount, percent, fixed, tax, commission, commissionTax;
  } cases[] = {
      {1000, 2.5, 1, 15, 26, 3.9},
      {0.01, 3, 0, 0, 0.0003, 0},
      {100, 0, -5, 15, 0, 0},  // a negative commission is none
      {333.33, 1.5, 0, 15, 4.99995, 0.749993},
  };
  for (const auto& c : cases) {
    const auto r = computePaymentCommission(dec(c.amount), dec(c.percent), dec(c.fixed), dec(c.tax));
    EXPECT_EQ(r.commission, dec(c.commission)) << c.amount;
    EXPECT_EQ(r.tax, dec(c.commissionTax)) << c.amount;
  }
  // Both sides are rounded to six decimals and then compared; it is no tolerance. 100.0000004
  // rounds to 100, but 0.0000004 rounds to 0 and 0.0000006 to 0.000001, so the second pair differs
  // although its values lie closer together.
  EXPECT_TRUE(moneyEqual6(100.0, 100.0000004));
  EXPECT_FALSE(moneyEqual6(0.0000004, 0.0000006));
}

class VoucherPayLine : public VoucherDb {
 protected:
  // Stands in for a voucher in the fixture's branch and currency, with no cost centre of its own
  // and an exchange rate of 1. The index is the line's place in the voucher.
  VoucherPayLineComputed line(const VoucherPayLineWrite& w, size_t index = 0) {
    return reading([&](db::Tx& tx) {
      return normalizeVoucherPayLine(ctx(), tx, index, branch, currency, std::nullopt, dec(1), w);
    });
  }
};

TEST_F(VoucherPayLine, EachRuleAnswersItsCode) {
  // Starts from the usual line for the method and changes only what the case is about; with no
  // edit given, the empty function is not called.
  auto with = [&](int64_t method, double amount, std::function<void(VoucherPayLineWrite&)> edit = {}) {
    VoucherPayLineWrite w = payLine(method, amount);
    if (edit) edit(w);
    return w;
  };
  const int64_t northBank = account("North bank", "حساب بنكي", "نشط");
  exec("UPDATE \"bankAccount\" SET \"bankAccountBranchId\" = ?, \"bankAccountBankId\" = 2 WHERE \"bankAccountId\" = ?",
       {otherBranch, northBank});
  const int64_t northMethod = method("North cash", "نقدي (Cash)", cashBox);
  const int64_t capped = method("Small cash", "نقدي (Cash)", cashBox);
  const int64_t bankOne = method("Bank one transfer", "الدفع الإلكتروني (Online Payment)", bankAccount);
  // The lines are worked out for the fixture's own branch, so a method tied to the other branch
  // must be refused.
  exec("UPDATE \"paymentMethod\" SET \"payMethodBranchId\" = ? WHERE \"payMethodId\" = ?", {otherBranch, northMethod});
  exec("UPDATE \"paymentMethod\" SET \"payMethodMaxAmount\" = 50 WHERE \"payMethodId\" = ?", {capped});
  exec("UPDATE \"paymentMethod\" SET \"payMethodBankId\" = 1 WHERE \"payMethodId\" = ?", {bankOne});
  // The account now belongs to bank 2 while the method above is tied to bank 1; that pair gives
  // the bankMismatch case.
  exec("UPDATE \"bankAccount\" SET \"bankAccountBankId\" = 2 WHERE \"bankAccountId\" = ?", {bankAccount});
  const int64_t inactive = method("Closed", "نقدي (Cash)", cashBox);
  exec("UPDATE \"paymentMethod\" SET \"payMethodIsActive\" = FALSE WHERE \"payMethodId\" = ?", {inactive});
  // An empty code means the line is accepted. Limits are inclusive at the bottom: 100 passes a
  // minimum of 100 and 99.999999 does not, while 50.000001 is already over a maximum of 50.
  // Several transfer rows lack a beneficiary as well, yet expect a code about the account, so the
  // account checks must answer before the beneficiary check; moving it up would change those
  // answers.
  const struct {
    const char* name;
    VoucherPayLineWrite write;
    const char* want;
  } cases[] = {
      {"no method", with(0, 10), "paymentMethodRequired"},
      {"zero amount", with(cash, 0), "invalidAmount"},
      {"unknown method", with(99999, 10), "invalidPaymentMethod"},
      {"inactive method", with(inactive, 10), "paymentMethodInactive"},
      {"credit", with(credit, 10), "paymentMethodCreditRejected"},
      {"below the minimum", with(minimum, 99.999999), "amountBelowMin"},
      {"at the minimum", with(minimum, 100), ""},
      {"above the maximum", with(capped, 50.000001), "amountAboveMax"},
      {"a method of another branch", with(northMethod, 10), "paymentMethodBranchMismatch"},
      {"an account of another branch", with(transfer, 10, [&](auto& w) { w.sourceBankAccountId = northBank; }),
       "bankAccountBranchMismatch"},
      {"method and account of two banks", with(bankOne, 10), "bankMismatch"},
      {"another currency", with(cash, 10, [&](auto& w) { w.currencyId = otherCurrency; }), "currencyMismatch"},
      {"cash without an account", with(cashWithout, 10), "sourceAccountRequired"},
      {"cash through a bank account", with(cash, 10, [&](auto& w) { w.sourceBankAccountId = bankAccount; }),
       "cashRequiresTreasury"},
      {"transfer through a cash box", with(transfer, 10, [&](auto& w) { w.sourceBankAccountId = cashBox; }),
       "nonCashRequiresBankAccount"},
      {"status with a trailing space", with(transfer, 10, [&](auto& w) { w.sourceBankAccountId = halfActive; }),
       "bankAccountNotActive"},
      {"unknown account", with(transfer, 10, [&](auto& w) { w.sourceBankAccountId = 99999; }), "invalidBankAccount"},
      {"transfer without a beneficiary", with(transfer, 10), "beneficiaryRequired"},
      {"unknown beneficiary", with(transfer, 10, [&](auto& w) { w.beneficiaryBankDetailsId = 99999; }),
       "invalidBeneficiary"},
      {"unknown card type", with(cash, 10, [&](auto& w) { w.bankCardTypeId = 99999; }), "invalidBankCardType"},
      {"unknown cost centre", with(cash, 10, [&](auto& w) { w.costCenterId = 99999; }), "invalidCostCenter"},
      {"bad cheque date", with(cash, 10, [&](auto& w) { w.chequeDate = "31-12-2024"; }), "invalidChequeDate"},
      {"a transfer to the party's account",
       with(transfer, 10, [&](auto& w) { w.beneficiaryBankDetailsId = customerBank; }), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(codeOf([&] { line(c.write); }), c.want) << c.name;
}

TEST_F(VoucherPayLine, DefaultsAccountsAndCommissionComeFromTheMethodAccountAndCardType) {
  // A gift card needs no account: nothing from an account, the method's
  // commission without tax.
  exec(
      "UPDATE \"paymentMethod\" SET \"payMethodCommRate\" = 1, \"payMethodCostCenterId\" = 55 "
      "WHERE \"payMethodId\" = ?",
      {gift});
  exec("INSERT INTO \"costCenter\" (\"costCenterId\", \"costCenterTxt\") VALUES (55, 'Ops')");
  const VoucherPayLineComputed g = line(payLine(gift, 200), 2);
  EXPECT_FALSE(g.sourceBankAccountID);
  EXPECT_FALSE(g.sourceGlAccountCardID);
  // One percent of 200 is 2.
  EXPECT_EQ(g.commissionAmount, dec(2));
  EXPECT_EQ(g.commissionTaxAmount, Decimal());
  EXPECT_EQ(g.costCenterID, 55);  // the method's, the voucher has none
  EXPECT_EQ(g.sortOrder, 2);      // no sortOrder: the index

  // A card method's default card type replaces the method's commission.
  const VoucherPayLineComputed c = line(payLine(card, 1000));
  EXPECT_EQ(c.bankCardTypeID, cardType);
  EXPECT_EQ(c.bankCardTypeTxt, "Visa");
  // The same figures as the first commission case: 26 on 1000, and 3.9 tax on that.
  EXPECT_EQ(c.commissionAmount, dec(26));
  EXPECT_EQ(c.commissionTaxAmount, dec(3.9));
  EXPECT_EQ(c.sourceBankAccountID, bankAccount);
  EXPECT_EQ(c.sourceGlAccountCardID, 700);
  EXPECT_EQ(c.baseAmount, dec(1000));

  // A card method without a card type anywhere.
  exec("UPDATE \"paymentMethod\" SET \"payMethodCardTypeId\" = NULL WHERE \"payMethodId\" = ?", {card});
  // With the method's default gone and none sent on the line, no card type is left. The update
  // comes after the checks above because they depend on that default.
  EXPECT_EQ(codeOf([&] { line(payLine(card, 10)); }), "cardTypeRequired");

  // A sent sortOrder is kept as sent, 0 included; the line's rate is not used.
  VoucherPayLineWrite w = payLine(cash, 10);
  w.sortOrder = 0;
  w.exchangeRate = dec(2);
  // The index 4 must not replace the sent 0, so what decides is whether a sortOrder was sent, not
  // its value. The base amount stays 10 x 1 by the voucher's rate; the line's own rate of 2 would
  // give 20.
  const VoucherPayLineComputed s = line(w, 4);
  EXPECT_EQ(s.sortOrder, 0);
  EXPECT_EQ(s.baseAmount, dec(10));
  EXPECT_EQ(s.sourceBankAccountID, cashBox);
}

}  // namespace
}  // namespace qorvan::vouchers::testing
