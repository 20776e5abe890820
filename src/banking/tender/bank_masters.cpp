/*
 * Loads a bank account or a card type as a snapshot struct, and holds the arithmetic and label
 * rules for taking a payment. Both loaders read one live row inside the caller's transaction and
 * turn null texts and rates into plain defaults. The commission function takes its rates as
 * arguments and touches no database, so the caller chooses which loaded rates go in.
 */
#include "banking/tender/bank_masters.hpp"

#include <climits>
#include <cmath>

#include "core/text.hpp"
#include "db/error.hpp"
#include "banking/tender/codes.hpp"

namespace qorvan::vouchers {
namespace {

using core::Decimal;

// Ids from 1 to 2147483647 pass; for others the loaders answer nothing without running a query.
bool storableID(int64_t id) { return id > 0 && id <= INT32_MAX; }

// a × b / 100 rounded once, half away from zero, to 6 places.
Decimal percentOf(Decimal a, Decimal b) {
  // The product is formed in 128 bits because two scaled amounts multiplied can pass the 64-bit
  // range. With 250 and 2.5, 250000000 × 2500000 is divided by 100000000, which gives 6250000
  // micros, or 6.25.
  const __int128 num = static_cast<__int128>(a.micros()) * b.micros();
  const __int128 den = static_cast<__int128>(Decimal::kScale) * 100;
  __int128 q = num / den;
  const __int128 r = num % den;
  // Division cuts toward zero and the remainder takes the sign of the product, so a negative
  // product needs its own branch.
  if (r * 2 >= den) ++q;
  else if (r * 2 <= -den) --q;
  return Decimal::from_micros(static_cast<int64_t>(q));
}

// A link stored as 0 or below reads the same as null, so a link that is set is above zero.
std::optional<int64_t> positive(const db::Row& r, const char* c) {
  auto v = r.opt_int64(c);
  return v && *v > 0 ? v : std::nullopt;
}

}  // namespace

std::optional<bankAccountMasterSnap> loadBankAccountMaster(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (!storableID(id)) return std::nullopt;
  auto r = tx.query_row(ctx,
                        "SELECT FIRST 1 \"bankAccountId\", \"bankAccountName\", \"bankAccountNumber\", "
                        "\"bankAccountIban\", \"bankAccountFormType\", \"bankAccountStatus\", \"bankAccountBranchId\", "
                        "\"bankAccountCurrencyId\", \"bankAccountBankId\", \"bankAccountAccountCardGLId\", "
                        "\"bankAccountAccountCardCommissionGLId\", \"bankAccountTaxId\", \"bankAccountNextChequeNum\", "
                        "\"bankAccountChequePrefix\" FROM \"bankAccount\" WHERE \"bankAccountId\" = ? "
                        "AND \"bankAccountIsDeleted\" IS DISTINCT FROM TRUE",
                        {id});
  if (!r) return std::nullopt;
  bankAccountMasterSnap s;
  s.id = r->get_int64("bankAccountId");
  s.name = r->opt_string("bankAccountName").value_or("");
  s.number = r->opt_string("bankAccountNumber").value_or("");
  s.iban = r->opt_string("bankAccountIban").value_or("");
  s.formType = r->opt_string("bankAccountFormType").value_or("");
  s.status = r->opt_string("bankAccountStatus").value_or("");
  s.branchID = positive(*r, "bankAccountBranchId");
  s.currencyID = positive(*r, "bankAccountCurrencyId");
  s.bankID = positive(*r, "bankAccountBankId");
  s.accountCardID = positive(*r, "bankAccountAccountCardGLId");
  s.commissionAccountCardID = positive(*r, "bankAccountAccountCardCommissionGLId");
  s.taxID = positive(*r, "bankAccountTaxId");
  s.nextChequeNum = r->opt_int64("bankAccountNextChequeNum");
  s.chequePrefix = r->opt_string("bankAccountChequePrefix").value_or("");
  // The tax row is read apart from the account. If it is deleted, taxID stays set while taxPercent
  // keeps its default.
  if (s.taxID) {
    auto t = tx.query_row(ctx,
                          "SELECT FIRST 1 \"taxPercent\" FROM \"tax\" WHERE \"taxId\" = ? "
                          "AND \"taxIsDeleted\" IS DISTINCT FROM TRUE",
                          {*s.taxID});
    if (t) s.taxPercent = t->opt_decimal("taxPercent").value_or(Decimal());
  }
  return s;
}

std::optional<bankCardTypeMasterSnap> loadBankCardTypeMaster(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (!storableID(id)) return std::nullopt;
  auto r = tx.query_row(ctx,
                        "SELECT FIRST 1 \"bankCardTypeId\", \"bankCardTypeTxt\", \"bankCardTypeCommPercent\", "
                        "\"bankCardTypeFixedComm\", \"bankCardTypeTaxPercent\", \"bankCardTypeCommGLId\", "
                        "\"bankCardTypeTaxGLId\" FROM \"bankCardType\" WHERE \"bankCardTypeId\" = ? "
                        "AND \"bankCardTypeIsDeleted\" IS DISTINCT FROM TRUE",
                        {id});
  if (!r) return std::nullopt;
  bankCardTypeMasterSnap s;
  s.id = r->get_int64("bankCardTypeId");
  s.txt = r->opt_string("bankCardTypeTxt").value_or("");
  s.commPercent = r->opt_decimal("bankCardTypeCommPercent").value_or(Decimal());
  s.fixedComm = r->opt_decimal("bankCardTypeFixedComm").value_or(Decimal());
  s.taxPercent = r->opt_decimal("bankCardTypeTaxPercent").value_or(Decimal());
  s.commAccountCardID = positive(*r, "bankCardTypeCommGLId");
  s.taxAccountCardID = positive(*r, "bankCardTypeTaxGLId");
  return s;
}

// The commission is raised to zero before the tax is taken, so a negative fee gives no negative
// tax. For 1000 at 2 percent with 1.5 fixed and 15 percent tax, the commission is 21.5 and the tax
// 3.225.
PaymentCommission computePaymentCommission(Decimal amount, Decimal percent, Decimal fixed, Decimal taxPercent) {
  Decimal commission = percentOf(amount, percent) + fixed;
  if (commission < Decimal()) commission = Decimal();
  Decimal tax = percentOf(commission, taxPercent);
  if (tax < Decimal()) tax = Decimal();
  return {commission, tax};
}

bool moneyEqual6(double a, double b) {
  // Rounding first removes binary noise, so 0.1 + 0.2 matches 0.3; the small tolerance covers what
  // the division leaves.
  auto round6 = [](double v) { return std::round(v * 1e6) / 1e6; };
  return std::fabs(round6(a) - round6(b)) < 1e-9;
}

bool isWalletPaymentType(std::string_view payType) {
  const std::string_view t = core::text::trim_space(payType);
  // After trimming, the label must match byte for byte, so another spelling in the stored data is
  // no wallet type.
  return t == "قسيمة (Voucher)" || t == "بطاقة هدية (Gift Card)" || t == "رصيد متجر (Store Credit)" ||
         t == "خصم ولاء (Loyalty Discount)";
}

bool paymentMethodRequiresBankAccount(std::string_view payType) {
  const std::string_view t = core::text::trim_space(payType);
  if (t.empty() || t == "نقدي (Cash)" || t == "آجل (Credit)") return false;
  // A label that is on neither list needs a bank account.
  return !isWalletPaymentType(t);
}

}  // namespace qorvan::vouchers
