#pragma once
// The stored value a posted sales invoice spends and sells: its voucher,
// gift card, store credit and loyalty tenders and its coupon are redeemed and
// the gift cards its lines sell are issued, in the posting transaction,
// after the journal and before the e-invoice stage.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "banking/payment_method_types.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "sales/invoice_records.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::sales {

// The wallet tender types, compared exactly.
inline constexpr std::string_view kVoucherPayType = banking::kPayTypeVoucher;
inline constexpr std::string_view kGiftCardPayType = banking::kPayTypeGiftCard;
inline constexpr std::string_view kStoreCreditPayType = banking::kPayTypeStoreCredit;
inline constexpr std::string_view kLoyaltyPayType = banking::kPayTypeLoyalty;

// The first "[giftCard:<code>:<amount>]" of a tender's reference (any case of
// the tag word); the amount only when it reads above 0.
struct GiftCardTenderTag {
  std::string code;
  std::optional<core::Decimal> amount;
};
std::optional<GiftCardTenderTag> findGiftCardTenderTag(std::string_view reference);
// The invoice's coupon: the header posMeta's "couponCode", else the first
// "[coupon:<code>]" of its notes; "" for none.
std::string extractHeaderCouponCode(std::string_view posMeta, std::string_view notes);
// The card a sale line sells: "" for a new card, none for a line that
// sells no card.
std::optional<std::string> giftCardSaleCode(const SalesInvoiceLineRow& line);
// A line code that sells a gift card: trimmed and upper-cased it holds
// "GIFTCARD" or starts with "GC-" or "GIFT-".
bool isGiftCardSaleCode(std::string_view code);

// Whether the invoice carries a wallet effect that unposting cannot give
// back: a voucher, gift-card, store-credit or loyalty tender (the type
// exactly as stored), a line whose notes carry the gift-card issue tag, or
// a line whose code sells a gift card. Posting spends or issues these once
// per invoice and nothing takes them back.
bool salesInvoiceHasIrreversibleWallet(const SalesInvoiceRow& inv);

// Each voucher's coupon, then each card, and each party's store credit and
// loyalty value are redeemed once per invoice, a card or balance with the
// sum of its tenders; the header coupon last. A store credit or loyalty
// tag must name the invoice's customer, so a till cannot spend another
// party's balance.
void redeemPosWalletTendersOnPostTx(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv, int64_t userID);
// Coded lines are summed per code, each line without a code is a card of
// its own; cards this invoice issued already are matched to the lines one
// to one and the rest issued, under distinct codes.
void issueGiftCardsFromInvoiceLinesTx(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv, int64_t userID);

}  // namespace qorvan::sales
