// The payment-method type labels and the classifiers.
#include <gtest/gtest.h>

#include <string>

#include "banking/payment_method_types.hpp"
#include "core/error.hpp"

using namespace qorvan::banking;

namespace {

// Pins which kinds a payment-method type text belongs to, and which texts are accepted as a type
// at all. One table of strings goes through all seven classifiers, so a change to one that
// disturbs another shows up. The second test covers the normaliser, which is far stricter: "CASH"
// classifies as cash, yet "Cash" is refused as a type.
struct Kinds {
  const char* text;
  // Rows fill these by position, and as all are bool a swapped order would still compile. Kinds
  // may overlap: Point of Sale is both a bank and a card channel.
  bool credit, wallet, cash, bankChannel, cardChannel, transfer, giftOrVoucher;
};

TEST(PaymentMethodTypes, ClassifiersOfTheLabelsAndOfWords) {
  // Small differences matter: "Credit" alone is credit, "credit card" is nothing, "Credit Cards"
  // is a bank and card channel, and "store credit" is a wallet.
  const Kinds cases[] = {
      {"نقدي (Cash)", false, false, true, false, false, false, false},
      {"بطاقات ائتمان (Credit Cards)", false, false, false, true, true, false, false},
      {"تحويل بنكي (Bank Transfer)", false, false, false, true, false, true, false},
      {"آجل (Credit)", true, false, false, false, false, false, false},
      {"الدفع الإلكتروني (Online Payment)", false, false, false, true, false, false, false},
      {"شبكة / مدى (Point of Sale)", false, false, false, true, true, false, false},
      {"بطاقة هدية (Gift Card)", false, true, false, false, false, false, true},
      {"قسيمة (Voucher)", false, true, false, false, false, false, true},
      {"رصيد متجر (Store Credit)", false, true, false, false, false, false, false},
      {"خصم ولاء (Loyalty Discount)", false, true, false, false, false, false, false},
      // The Arabic word decides before the English tests.
      {"آجل credit card", true, false, false, false, false, false, false},
      {"Credit", true, false, false, false, false, false, false},
      {" (credit) ", true, false, false, false, false, false, false},
      {"credit card", false, false, false, false, false, false, false},
      {"Credit Cards", false, false, false, true, true, false, false},
      {"CASH", false, false, true, false, false, false, false},
      {"مبلغ نقدي", false, false, true, false, false, false, false},
      {"bank transfer", false, false, false, true, false, true, false},
      {"store credit", false, true, false, false, false, false, false},
      {"gift voucher", false, true, false, false, false, false, true},
      {"", false, false, false, false, false, false, false},
  };
  for (const Kinds& k : cases) {
    // Names the text in each failure, since the seven checks below don't print it.
    SCOPED_TRACE(k.text);
    EXPECT_EQ(isPaymentMethodCreditType(k.text), k.credit);
    EXPECT_EQ(isPaymentMethodWalletType(k.text), k.wallet);
    EXPECT_EQ(isPaymentMethodCashType(k.text), k.cash);
    EXPECT_EQ(isPaymentMethodBankChannelType(k.text), k.bankChannel);
    EXPECT_EQ(isPaymentMethodCardChannelType(k.text), k.cardChannel);
    EXPECT_EQ(isPaymentMethodTransferChannelType(k.text), k.transfer);
    EXPECT_EQ(isPaymentMethodGiftOrVoucherType(k.text), k.giftOrVoucher);
  }
}

TEST(PaymentMethodTypes, NormalisationAcceptsOnlyTheExactLabels) {
  // Outer spaces are trimmed, and empty or blank text yields "" rather than an error.
  EXPECT_EQ(normalizePaymentMethodType("  نقدي (Cash)  "), "نقدي (Cash)");
  EXPECT_EQ(normalizePaymentMethodType(""), "");
  EXPECT_EQ(normalizePaymentMethodType("   "), "");
  for (std::string_view label : paymentMethodTypeLabels) EXPECT_EQ(normalizePaymentMethodType(label), label);
  // In turn: no Arabic part, no English part, no space before the bracket, a lower-case c, and a
  // doubled inner space.
  for (const char* bad : {"Cash", "نقدي", "نقدي(Cash)", "نقدي (cash)", "نقدي  (Cash)"}) {
    SCOPED_TRACE(bad);
    try {
      normalizePaymentMethodType(bad);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << "accepted";
    } catch (const qorvan::core::Error& e) {
      EXPECT_EQ(e.text(), "invalidType");
    }
  }
}

}  // namespace
