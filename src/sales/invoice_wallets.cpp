#include "sales/invoice_wallets.hpp"

#include <regex>
#include <set>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "pos/gift_cards.hpp"
#include "pos/party_balances.hpp"

namespace qorvan::sales {
namespace {

namespace text = core::text;
using core::Decimal;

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
  static const std::regex tag(R"(\[giftcard:([^:\]]+):([0-9.]+)\])", std::regex::icase);
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(reference.begin(), reference.end(), m, tag)) return std::nullopt;
  return GiftCardTenderTag{m[1].str(), positiveAmount(m[2].str())};
}

std::optional<std::string> giftCardSaleCode(const SalesInvoiceLineRow& line) {
  const std::string_view kind = text::trim_space(line.lineKind);
  if (!text::equal_fold(kind, "Item") && !text::equal_fold(kind, "ManualCharge")) return std::nullopt;
  static const std::regex tag(R"(\[giftcardissue(?::([^:\]]+))?\])", std::regex::icase);
  const std::string notes(text::trim_space(line.notes));
  std::smatch m;
  if (std::regex_search(notes, m, tag)) return std::string(text::trim_space(m[1].str()));
  const std::string code = pos::normalizePosGiftCardCode(line.code);
  if (code.find("GIFTCARD") != std::string::npos || code.starts_with("GC-") || code.starts_with("GIFT-")) return "";
  return std::nullopt;
}

// The tag of a party's balance in the tender's reference, for the invoice's
// customer only.
std::optional<Decimal> partyTagAmount(std::string_view ref, const std::regex& tag, const SalesInvoiceRow& inv,
                                      std::string_view missing) {
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(ref.begin(), ref.end(), m, tag)) throw core::Error::coded(std::string(missing));
  const std::string party = m[1].str();
  const int64_t customer = inv.customerId.value_or(0);
  if (customer <= 0 || party.size() > 18 || std::stoll(party) != customer) {
    throw core::Error::coded(std::string(missing));
  }
  return positiveAmount(m[2].str());
}

void redeemPosWalletTendersOnPostTx(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv,
                                    int64_t userID) {
  static const std::regex storeCreditTag(R"(\[storecredit:(\d+):([0-9.]+)\])", std::regex::icase);
  static const std::regex loyaltyTag(R"(\[loyalty:(\d+):([0-9.]+)\])", std::regex::icase);
  CodeSums cards;
  Decimal storeCredit, loyalty;
  for (const auto& p : inv.payLines) {
    std::string_view ref = text::trim_space(p.notes);
    if (ref.empty()) ref = text::trim_space(p.instrumentRef);
    if (ref.empty()) continue;
    if (p.paymentMethodType == kGiftCardPayType) {
      auto t = findGiftCardTenderTag(ref);
      if (!t) throw core::Error::coded("giftCardCodeRequired");
      cards.add(pos::normalizePosGiftCardCode(t->code), t->amount.value_or(p.amount));
    } else if (p.paymentMethodType == kStoreCreditPayType) {
      storeCredit += partyTagAmount(ref, storeCreditTag, inv, "storeCreditAccountRequired").value_or(p.amount);
    } else if (p.paymentMethodType == kLoyaltyPayType) {
      loyalty += partyTagAmount(ref, loyaltyTag, inv, "loyaltyAccountRequired").value_or(p.amount);
    }
  }
  for (const auto& [code, amount] : cards.sums) pos::redeemGiftCardTx(ctx, tx, code, amount, inv.id, userID);
  if (storeCredit.micros() > 0) pos::redeemStoreCreditTx(ctx, tx, *inv.customerId, storeCredit, inv.id, userID);
  if (loyalty.micros() > 0) pos::redeemLoyaltyTx(ctx, tx, *inv.customerId, loyalty, inv.id, userID);
}

void issueGiftCardsFromInvoiceLinesTx(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& inv,
                                      int64_t userID) {
  CodeSums coded;
  std::vector<Decimal> uncoded;
  for (const auto& l : inv.lines) {
    auto code = giftCardSaleCode(l);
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
    if (match([&](const pos::IssuedGiftCard& i) { return i.code == code; })) continue;
    wrapped("giftCardIssueFailed: ", [&] { return pos::writeGiftCardIssueTx(ctx, tx, code, amount, inv.id, userID); });
  }
  for (const Decimal amount : uncoded) {
    if (match([&](const pos::IssuedGiftCard& i) { return !wantedCodes.count(i.code) && i.amount == amount; })) {
      continue;
    }
    // Cards made in one second, by this post or another, get distinct codes.
    const std::string base = pos::generatedGiftCardCode(userID);
    std::string code = base;
    for (int n = 2; taken.count(code) || pos::giftCardCodeTakenTx(ctx, tx, code); ++n) {
      code = base + "-" + std::to_string(n);
    }
    taken.insert(code);
    wrapped("giftCardIssueFailed: ", [&] { return pos::writeGiftCardIssueTx(ctx, tx, code, amount, inv.id, userID); });
  }
}

}  // namespace qorvan::sales
