#pragma once
// The stored value a posted sales invoice spends and sells: its gift card
// tenders are redeemed and the gift cards its lines sell are issued, in the
// posting transaction, after the journal and before the e-invoice stage.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "sales/invoice_records.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::sales {

inline constexpr std::string_view kGiftCardPayType = "بطاقة هدية (Gift Card)";
inline constexpr std::string_view kStoreCreditPayType = "رصيد متجر (Store Credit)";
inline constexpr std::string_view kLoyaltyPayType = "خصم ولاء (Loyalty Discount)";

// The first "[giftCard:<code>:<amount>]" of a tender's reference (any case of
// the tag word); the amount only when it reads above 0.
struct GiftCardTenderTag {
  std::string code;
  std::optional<core::Decimal> amount;
};
std::optional<GiftCardTenderTag> findGiftCardTenderTag(std::string_view reference);
// The card a sale line sells: "" for a new card, none for a line that
// sells no card.
std::optional<std::string> giftCardSaleCode(const SalesInvoiceLineRow& line);

// Each card, and each party's store credit and loyalty value, is redeemed
// once per invoice with the sum of its tenders. A store credit or loyalty
// tag must name the invoice's customer, so a till cannot spend another
// party's balance.
void redeemPosWalletTendersOnPostTx(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv,
                                    int64_t userID);
// Coded lines are summed per code, each line without a code is a card of
// its own; cards this invoice issued already are matched to the lines one
// to one and the rest issued, under distinct codes.
void issueGiftCardsFromInvoiceLinesTx(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv,
                                      int64_t userID);

}  // namespace qorvan::sales
