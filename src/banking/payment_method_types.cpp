/*
 * Classifies a payment method's type text by the Arabic and English words found in it.
 * normalizePaymentMethodType holds input to the exact labels, while the classifiers take free text
 * and answer yes or no. Each classifier trims and lower-cases through Typed first, and none keeps
 * any state.
 */
#include "banking/payment_method_types.hpp"

#include <initializer_list>

#include "core/text.hpp"
#include "masters/records.hpp"

namespace qorvan::banking {
namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// The trimmed text, and its lower-cased form for the English words.
struct Typed {
  // A view into the caller's text, valid only while that lives; declared before lower, which is
  // built from it.
  std::string_view text;
  std::string lower;
  explicit Typed(std::string_view t) : text(core::text::trim_space(t)), lower(core::text::to_lower(text)) {}
};

}  // namespace

std::string normalizePaymentMethodType(std::string_view type) {
  const std::string_view t = core::text::trim_space(type);
  if (t.empty()) return {};
  for (std::string_view label : paymentMethodTypeLabels) {
    if (t == label) return std::string(t);
  }
  // A bare "Cash" ends here although isPaymentMethodCashType accepts it: storing needs the full
  // label.
  org::fail(ErrInvalidType);
}

bool isPaymentMethodCreditType(std::string_view type) {
  const Typed t(type);
  if (t.text == kPayTypeCredit || containsAny(t.text, {"آجل"})) return true;
  // Must precede the tests below: "Credit Cards" is a bank channel, not a sale on credit. "(Store
  // Credit)" passes this line but fails both later tests, so it is not credit either.
  if (containsAny(t.lower, {"credit card"})) return false;
  if (t.lower == "credit") return true;
  return containsAny(t.lower, {"(credit)"}) && !containsAny(t.lower, {"card"});
}

bool isPaymentMethodWalletType(std::string_view type) {
  const Typed t(type);
  return containsAny(t.text, {"هدية", "قسيمة", "رصيد متجر", "ولاء"}) ||
         containsAny(t.lower, {"gift", "voucher", "store credit", "loyalty"});
}

bool isPaymentMethodCashType(std::string_view type) {
  const Typed t(type);
  return containsAny(t.text, {"نقدي"}) || containsAny(t.lower, {"cash"});
}

bool isPaymentMethodBankChannelType(std::string_view type) {
  const Typed t(type);
  // Only the plural بطاقات is searched, so the gift card label, with its singular بطاقة, stays
  // out.
  return containsAny(t.text, {"بطاقات", "تحويل", "إلكتروني", "شبكة", "مدى"}) ||
         containsAny(t.lower, {"credit cards", "transfer", "online", "point of sale"});
}

bool isPaymentMethodCardChannelType(std::string_view type) {
  // Each word here is also in isPaymentMethodBankChannelType, so a card channel is a bank channel
  // too.
  const Typed t(type);
  return containsAny(t.text, {"بطاقات", "شبكة", "مدى"}) || containsAny(t.lower, {"credit cards", "point of sale"});
}

bool isPaymentMethodTransferChannelType(std::string_view type) {
  const Typed t(type);
  return containsAny(t.text, {"تحويل"}) || containsAny(t.lower, {"transfer"});
}

bool isPaymentMethodGiftOrVoucherType(std::string_view type) {
  const Typed t(type);
  return containsAny(t.text, {"هدية", "قسيمة"}) || containsAny(t.lower, {"gift", "voucher"});
}

}  // namespace qorvan::banking
