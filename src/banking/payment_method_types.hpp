#pragma once
// The ten type labels of a payment method and the classifiers that tell what
// a type text demands. The classifiers match words as well as labels, so
// types written by older data or other writers still classify; they are not
// exclusive, and the rules apply them credit first, then wallet, then cash
// or bank channel, then card channel.
#include <array>
#include <string>
#include <string_view>

namespace qorvan::banking {

inline constexpr std::string_view ErrInvalidType = "invalidType";

inline constexpr std::string_view kPayTypeCash = "نقدي (Cash)";
inline constexpr std::string_view kPayTypeCreditCards = "بطاقات ائتمان (Credit Cards)";
inline constexpr std::string_view kPayTypeBankTransfer = "تحويل بنكي (Bank Transfer)";
inline constexpr std::string_view kPayTypeCredit = "آجل (Credit)";
inline constexpr std::string_view kPayTypeOnline = "الدفع الإلكتروني (Online Payment)";
inline constexpr std::string_view kPayTypePointOfSale = "شبكة / مدى (Point of Sale)";
inline constexpr std::string_view kPayTypeGiftCard = "بطاقة هدية (Gift Card)";
inline constexpr std::string_view kPayTypeVoucher = "قسيمة (Voucher)";
inline constexpr std::string_view kPayTypeStoreCredit = "رصيد متجر (Store Credit)";
inline constexpr std::string_view kPayTypeLoyalty = "خصم ولاء (Loyalty Discount)";

inline constexpr std::array<std::string_view, 10> paymentMethodTypeLabels{kPayTypeCash,         kPayTypeCreditCards,
                                                                          kPayTypeBankTransfer, kPayTypeCredit,
                                                                          kPayTypeOnline,       kPayTypePointOfSale,
                                                                          kPayTypeGiftCard,     kPayTypeVoucher,
                                                                          kPayTypeStoreCredit,  kPayTypeLoyalty};

// Trimmed: empty, or exactly one of the labels; else throws "invalidType".
std::string normalizePaymentMethodType(std::string_view type);

bool isPaymentMethodCreditType(std::string_view type);
bool isPaymentMethodWalletType(std::string_view type);
bool isPaymentMethodCashType(std::string_view type);
bool isPaymentMethodBankChannelType(std::string_view type);
bool isPaymentMethodCardChannelType(std::string_view type);
bool isPaymentMethodTransferChannelType(std::string_view type);
bool isPaymentMethodGiftOrVoucherType(std::string_view type);

}  // namespace qorvan::banking
