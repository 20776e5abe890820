#pragma once
// The one rule every place that takes or pays money outside the voucher
// screens applies before writing its money document: the payment method
// must be live, and the channel fields its type needs (source account, card
// type, transfer beneficiary, wallet code) must be in the payment's details
// or, for the source and card type, among the method's defaults. It only
// reads, in its own read-only transaction on the handle the caller passes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/querier.hpp"
#include "db/database.hpp"

namespace qorvan::banking {

inline constexpr std::string_view ErrSourceAccountRequired = "sourceAccountRequired";
inline constexpr std::string_view ErrBeneficiaryRequired = "beneficiaryRequired";
inline constexpr std::string_view ErrWalletCodeRequired = "walletCodeRequired";

// The channel details of one payment as the caller's request gives them.
struct operationalPayCollectDetails {
  std::optional<int64_t> sourceBankAccountId, bankCardTypeId, beneficiaryBankDetailsId;
  std::string instrumentRef, chequeNo, chequeDate, walletCode;
  core::Decimal cashTendered;
};
struct enforceOperationalPayCollectOpts {
  bool SkipBeneficiary = false;
};

// Throws "paymentMethodRequired" (id not above 0, without a read),
// "invalidPaymentMethod", "walletCodeRequired", "sourceAccountRequired",
// "beneficiaryRequired", "cardTypeRequired", or the database's error. The
// active flag, branch, currency and limits are the caller's tests.
void enforceOperationalPayCollect(const core::Context& ctx, const db::Querier& q, int64_t paymentMethodID,
                                  const operationalPayCollectDetails* details,
                                  enforceOperationalPayCollectOpts opts = {});

// The live method's bank account / card type when above 0; 0 for an id not
// above 0, no such method or a failed read.
int64_t resolvePayMethodBankAccount(const core::Context& ctx, const db::Querier& db, int64_t paymentMethodID);
int64_t resolvePayMethodCardType(const core::Context& ctx, const db::Querier& db, int64_t paymentMethodID);

}  // namespace qorvan::banking
