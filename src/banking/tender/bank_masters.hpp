#pragma once
// The company bank account, the card type and the tender rules money-taking
// documents share: which payment types need a bank account, and the card
// commission of one payment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::vouchers {

inline constexpr std::string_view kActiveBankAccountStatus = "نشط";

struct bankAccountMasterSnap {
  int64_t id = 0;
  std::string name, number, iban, formType, status, chequePrefix;
  std::optional<int64_t> branchID, currencyID, bankID, accountCardID, commissionAccountCardID, taxID;
  core::Decimal taxPercent;
  std::optional<int64_t> nextChequeNum;
};
// The live account; nothing when there is none. Other failures are thrown.
std::optional<bankAccountMasterSnap> loadBankAccountMaster(const core::Context& ctx, db::Tx& tx, int64_t id);

struct bankCardTypeMasterSnap {
  int64_t id = 0;
  std::string txt;
  core::Decimal commPercent, fixedComm, taxPercent;
  std::optional<int64_t> commAccountCardID, taxAccountCardID;
};
std::optional<bankCardTypeMasterSnap> loadBankCardTypeMaster(const core::Context& ctx, db::Tx& tx, int64_t id);

struct PaymentCommission {
  core::Decimal commission, tax;
};
// commission = max(0, amount × percent / 100 + fixed), its tax = max(0,
// commission × taxPercent / 100), each rounded to 6 places.
PaymentCommission computePaymentCommission(core::Decimal amount, core::Decimal percent, core::Decimal fixed,
                                           core::Decimal taxPercent);

// Two amounts the same at 6 places (|round6(a) - round6(b)| < 1e-9).
bool moneyEqual6(double a, double b);
inline bool moneyEqual6(core::Decimal a, core::Decimal b) { return a == b; }

// False for a blank label, cash, credit and the four wallet labels.
bool paymentMethodRequiresBankAccount(std::string_view payType);
// The four wallet labels (voucher, gift card, store credit, loyalty).
bool isWalletPaymentType(std::string_view payType);

}  // namespace qorvan::vouchers
