/*
 * Reads the wallet tags and coupon of a posted invoice and turns them into redemptions and gift
 * card issues. Redeeming first gathers every tender, so a malformed tag throws before any value is
 * spent, and then spends per code or party. Issuing sorts the sale lines into those that name a
 * card code and those that do not, and compares them with the cards the invoice has issued
 * already, so a repeated run adds only what is lacking. The test for irreversible effects uses the
 * same line tags and codes.
 */
#include "sales/invoice_wallets.hpp"

#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/package_tables.hpp"
#include "sales/till/coupons.hpp"
#include "sales/till/gift_cards.hpp"
#include "sales/till/party_balances.hpp"
#include "sales/codes.hpp"

namespace qorvan::sales {
namespace {

namespace text = core::text;
using core::Decimal;

// None for text that does not parse as well as for zero and below, so callers can fall back on the
// tender's own amount with value_or.
std::optional<Decimal> positiveAmount(const std::string& s) {
  try {
    const Decimal d = Decimal::parse(s);
    if (d.micros() > 0) return d;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The codes and amounts in first-seen order.
struct CodeSums {
  std::vector<std::pair<std::string, Decimal>> sums;
  // Codes are compared exactly, so callers normalize them first. Tenders of 30 and 20 on one card
  // become a single entry of 50.
  void add(const std::string& code, Decimal v) {
    for (auto& s : sums) {
      if (s.first == code) {
        s.second += v;
        return;
      }
    }
    sums.emplace_back(code, v);
  }
};

// Runs fn and hands back its result unchanged; a failure is thrown again with the prefix in front,
// a core::Error being passed along whole and other exceptions by their text alone.
template <typename F>
decltype(auto) wrapped(std::string_view prefix, F&& fn) {
  try {
    return fn();
  } catch (const core::Error& e) {
    throw core::Error(prefix, e);
  } catch (const std::exception& e) {
    throw core::Error(std::string(prefix) + e.what());
  }
}

}  // namespace

std::optional<GiftCardTenderTag> findGiftCardTenderTag(std::string_view reference) {
  std::string code, amount;
  if (!RE2::PartialMatch(reference, handler::reWalletGiftCard(), &code, &amount)) return std::nullopt;
  return GiftCardTenderTag{code, positiveAmount(amount)};
}

std::string extractHeaderCouponCode(std::string_view posMeta, std::string_view notes) {
  const std::string_view meta = text::trim_space(posMeta);
  if (meta.starts_with("{")) {
    // With false as its last argument the parser does not throw on bad JSON but gives a discarded
    // value, which is no object, so the notes are tried next.
    const auto j = nlohmann::json::parse(meta, nullptr, false);
    if (j.is_object()) {
      auto it = j.find("couponCode");
      if (it != j.end() && it->is_string()) {
        std::string code(text::trim_space(it->get<std::string>()));
        // A blank couponCode does not end the search either: the notes may still name one.
        if (!code.empty()) return code;
      }
    }
  }
  std::string code;
  if (!RE2::PartialMatch(notes, handler::reHeaderCouponTag(), &code)) return {};
  return std::string(text::trim_space(code));
}

std::optional<std::string> giftCardSaleCode(const SalesInvoiceLineRow& line) {
  const std::string_view kind = text::trim_space(line.lineKind);
  // Other kinds of line sell no card, whatever their notes or code say.
  if (!text::equal_fold(kind, "Item") && !text::equal_fold(kind, "ManualCharge")) return std::nullopt;
  std::string tagged;
  if (RE2::PartialMatch(text::trim_space(line.notes), handler::reGiftCardIssue(), &tagged)) {
    return std::string(text::trim_space(tagged));
  }
  // The line's code only tells that a card is sold and is not the card's own code, hence "" and a
  // generated code later.
  if (isGiftCardSaleCode(line.code)) return "";
  return std::nullopt;
}

bool isGiftCardSaleCode(std::string_view raw) {
  const std::string code = pos::normalizePosGiftCardCode(raw);
  return code.find("GIFTCARD") != std::string::npos || code.starts_with("GC-") || code.starts_with("GIFT-");
}

bool salesInvoiceHasIrreversibleWallet(const SalesInvoiceRow& inv) {
  for (const auto& p : inv.payLines) {
    const std::string_view type = text::trim_space(p.paymentMethodType);
    if (type == kVoucherPayType || type == kGiftCardPayType || type == kStoreCreditPayType || type == kLoyaltyPayType) {
      return true;
    }
  }
  for (const auto& l : inv.lines) {
    if (RE2::PartialMatch(text::trim_space(l.notes), handler::reGiftCardIssue())) return true;
    if (isGiftCardSaleCode(l.code)) return true;
  }
  return false;
}

// The tag of a party's balance in the tender's reference, for the invoice's
// customer only.
std::optional<Decimal> partyTagAmount(std::string_view ref, const RE2& tag, const SalesInvoiceRow& inv,
                                      std::string_view missing) {
  std::string party, amount;
  if (!RE2::PartialMatch(ref, tag, &party, &amount)) throw core::Error::coded(std::string(missing));
  const int64_t customer = inv.customerId.value_or(0);
  // Any text of 18 digits fits the 64-bit number std::stoll makes; the length is tested first, so
  // a longer one is refused as missing instead of throwing out of range.
  if (customer <= 0 || party.size() > 18 || std::stoll(party) != customer) {
    throw core::Error::coded(std::string(missing));
  }
  return positiveAmount(amount);
}

void redeemPosWalletTendersOnPostTx(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv, int64_t userID) {
  std::vector<std::string> vouchers;
  CodeSums cards;
  Decimal storeCredit, loyalty;
  for (const auto& p : inv.payLines) {
    std::string_view ref = text::trim_space(p.notes);
    // The tender's notes win over its instrument reference, which is read only when they are
    // blank.
    if (ref.empty()) ref = text::trim_space(p.instrumentRef);
    if (ref.empty()) continue;
    if (p.paymentMethodType == kVoucherPayType) {
      std::string code;
      if (!RE2::PartialMatch(ref, handler::reWalletVoucher(), &code)) {
        throw core::Error::coded(codes::kVoucherCodeRequired);
      }
      vouchers.push_back(code);
    } else if (p.paymentMethodType == kGiftCardPayType) {
      auto t = findGiftCardTenderTag(ref);
      if (!t) throw core::Error::coded(codes::kGiftCardCodeRequired);
      // A tag amount above 0 goes before the tender's amount: a tag of 25 on a tender of 40
      // redeems 25, a tag of 0 redeems 40.
      cards.add(pos::normalizePosGiftCardCode(t->code), t->amount.value_or(p.amount));
    } else if (p.paymentMethodType == kStoreCreditPayType) {
      storeCredit +=
          partyTagAmount(ref, handler::reWalletStoreCredit(), inv, "storeCreditAccountRequired").value_or(p.amount);
    } else if (p.paymentMethodType == kLoyaltyPayType) {
      loyalty += partyTagAmount(ref, handler::reWalletLoyalty(), inv, "loyaltyAccountRequired").value_or(p.amount);
    }
  }
  // A coupon named again, on another tender or the header, is used once.
  for (const auto& code : vouchers) pos::redeemCouponTx(ctx, tx, code, inv.id, userID);
  for (const auto& [code, amount] : cards.sums) pos::redeemGiftCardTx(ctx, tx, code, amount, inv.id, userID);
  // customerId is set here: the sum can only be above 0 after partyTagAmount has passed, and that
  // throws without a customer.
  if (storeCredit.micros() > 0) pos::redeemStoreCreditTx(ctx, tx, *inv.customerId, storeCredit, inv.id, userID);
  if (loyalty.micros() > 0) pos::redeemLoyaltyTx(ctx, tx, *inv.customerId, loyalty, inv.id, userID);
  if (const std::string coupon = extractHeaderCouponCode(inv.posMeta, inv.notes); !coupon.empty()) {
    pos::redeemCouponTx(ctx, tx, coupon, inv.id, userID);
  }
}

void issueGiftCardsFromInvoiceLinesTx(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv, int64_t userID) {
  CodeSums coded;
  std::vector<Decimal> uncoded;
  for (const auto& l : inv.lines) {
    auto code = giftCardSaleCode(l);
    // Lines at zero or below, such as a free or returned item, issue no card.
    if (!code || l.lineTotal.micros() <= 0) continue;
    if (code->empty()) {
      uncoded.push_back(l.lineTotal);
    } else {
      coded.add(pos::normalizePosGiftCardCode(*code), l.lineTotal);
    }
  }
  if (coded.sums.empty() && uncoded.empty()) return;

  auto issued = wrapped("giftCardIssueCheckFailed: ", [&] { return pos::listInvoiceGiftCardIssuesTx(ctx, tx, inv.id); });
  std::vector<bool> matched(issued.size(), false);
  // Each issued card answers for one line only. With one card of 50 issued and two uncoded lines
  // of 50, the first line takes it and the second gets a new card.
  auto match = [&](auto&& fits) -> bool {
    for (size_t i = 0; i < issued.size(); ++i) {
      if (!matched[i] && fits(issued[i])) {
        matched[i] = true;
        return true;
      }
    }
    return false;
  };
  std::set<std::string> wantedCodes, taken;
  for (const auto& [code, amount] : coded.sums) wantedCodes.insert(code);
  for (const auto& i : issued) taken.insert(i.code);

  for (const auto& [code, amount] : coded.sums) {
    // A coded card is known by its code alone; its amount is not compared.
    if (match([&](const pos::IssuedGiftCard& i) { return i.code == code; })) continue;
    wrapped("giftCardIssueFailed: ", [&] { return pos::writeGiftCardIssueTx(ctx, tx, code, amount, inv.id, userID); });
  }
  for (const Decimal amount : uncoded) {
    // Cards under a code that some line names are left to that line, even when the amount fits.
    if (match([&](const pos::IssuedGiftCard& i) { return !wantedCodes.count(i.code) && i.amount == amount; })) {
      continue;
    }
    // Cards made in one second, by this post or another, get distinct codes.
    const std::string base = pos::generatedGiftCardCode(userID);
    std::string code = base;
    // Tries the base, then base-2, base-3 and so on, against both this invoice's codes and the
    // stored ones.
    for (int n = 2; taken.count(code) || pos::giftCardCodeTakenTx(ctx, tx, code); ++n) {
      code = base + "-" + std::to_string(n);
    }
    taken.insert(code);
    wrapped("giftCardIssueFailed: ", [&] { return pos::writeGiftCardIssueTx(ctx, tx, code, amount, inv.id, userID); });
  }
}

}  // namespace qorvan::sales
