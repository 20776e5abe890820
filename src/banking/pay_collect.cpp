/*
 * Tests one payment against the needs of its method's type, throwing at the first missing channel
 * field, and looks up a method's default bank account or card type. Both go through the same
 * master read, but the check lets a read error reach its caller, while the lookups turn a
 * core::Error into 0.
 */
#include "banking/pay_collect.hpp"

#include "banking/payment_method_types.hpp"
#include "banking/payment_methods.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "handler/reference_checks.hpp"
#include "masters/records.hpp"
#include "banking/tender/payment_method_master.hpp"

namespace qorvan::banking {
namespace {

bool above0(const std::optional<int64_t>& v) { return v && *v > 0; }

// The method's link, 0 unless above 0; a failed read counts as none.
int64_t methodLink(const core::Context& ctx, const db::Querier& db, int64_t id,
                   std::optional<int64_t> vouchers::paymentMethodMasterSnap::*link) {
  if (id <= 0) return 0;
  try {
    auto m = vouchers::loadPaymentMethodMaster(ctx, db, id);
    return m && above0((*m).*link) ? *((*m).*link) : 0;
  } catch (const core::Error& e) {
    core::log_warn("payment method {} read as without default links: {}", id, e.text());
    return 0;
  }
}

}  // namespace

void enforceOperationalPayCollect(const core::Context& ctx, const db::Querier& q, int64_t paymentMethodID,
                                  const operationalPayCollectDetails* details, enforceOperationalPayCollectOpts opts) {
  if (paymentMethodID <= 0) org::fail(handler::ErrPaymentMethodRequired);
  const auto method = vouchers::loadPaymentMethodMaster(ctx, q, paymentMethodID);
  if (!method) org::fail(handler::ErrInvalidPaymentMethod);
  const std::string_view type = core::text::trim_space(method->payType);
  // Credit types leave before the details are looked at, so they pass even with none given.
  if (isPaymentMethodCreditType(type)) return;

  // Null details act as empty ones, leaving only the method's defaults to meet the source and card
  // type tests.
  const operationalPayCollectDetails none;
  const operationalPayCollectDetails& d = details ? *details : none;
  // A 0 in the request counts as absent and does not override the default: 0 with a method default
  // of 7 passes, 0 with a default of 0 does not.
  const bool source = above0(d.sourceBankAccountId) || above0(method->bankAccountID);
  const bool cardType = above0(d.bankCardTypeId) || above0(method->cardTypeID);
  const bool beneficiary = above0(d.beneficiaryBankDetailsId);
  const bool walletCode = !core::text::trim_space(d.walletCode).empty();

  if (isPaymentMethodGiftOrVoucherType(type)) {
    if (!walletCode) org::fail(ErrWalletCodeRequired);
    return;
  }
  if (isPaymentMethodWalletType(type)) return;
  // A type in several groups meets these tests in order, so a missing source is reported before a
  // missing beneficiary or card type.
  if ((isPaymentMethodCashType(type) || isPaymentMethodBankChannelType(type)) && !source) {
    org::fail(ErrSourceAccountRequired);
  }
  // The option lifts this test alone; the source and card type are still required.
  if (!opts.SkipBeneficiary && isPaymentMethodTransferChannelType(type) && !beneficiary) {
    org::fail(ErrBeneficiaryRequired);
  }
  if (isPaymentMethodCardChannelType(type) && !cardType) org::fail(ErrCardTypeRequired);
}

int64_t resolvePayMethodBankAccount(const core::Context& ctx, const db::Querier& db, int64_t paymentMethodID) {
  return methodLink(ctx, db, paymentMethodID, &vouchers::paymentMethodMasterSnap::bankAccountID);
}

int64_t resolvePayMethodCardType(const core::Context& ctx, const db::Querier& db, int64_t paymentMethodID) {
  return methodLink(ctx, db, paymentMethodID, &vouchers::paymentMethodMasterSnap::cardTypeID);
}

}  // namespace qorvan::banking
