/*
 * Finds live account cards in the caller's transaction and refuses, with coded errors, those unfit
 * for the use asked about. Two private readers feed the checks: liveCardKind brings type, active
 * flag, code and owner, liveCardOwner the owner alone, and both answer nothing when no live card
 * has the id. The default parent of a party type runs from a fixed code map through the lookup by
 * code to the aggregate check. The SQL here counts a card as live unless its deleted flag is TRUE,
 * so NULL is live.
 */
#include "ledger/account_card_checks.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/row_memo.hpp"
#include "ledger/errors.hpp"
#include "ledger/input.hpp"
#include "masters/records.hpp"

namespace qorvan::ledger {
namespace {

// Type (trimmed, lower-cased), active flag and code of the live card, if any.
struct CardKind {
  std::string Type;
  bool IsActive = true;
  std::string Code;
  std::optional<int64_t> Owner;
};
std::optional<CardKind> liveCardKind(const core::Context& ctx, db::Tx& tx, int64_t cardID) {
  // An id the integer column cannot hold can match no row, so it reads as no live card without a
  // query.
  if (!fitsIntegerColumn(cardID)) return std::nullopt;
  auto row = db::liveRowOf(ctx, tx, "accountCard",
                           "\"accountCardType\", \"accountCardIsActive\", \"accountCardCode\", "
                           "\"accountCardOwnerAccountId\"",
                           cardID);
  if (!row) return std::nullopt;
  CardKind k;
  k.Type = core::text::to_lower(core::text::trim_space(row->opt_string("accountCardType").value_or("")));
  // A NULL flag counts as active, whereas a NULL type becomes "" and so fails both the aggregate
  // and the detail test.
  k.IsActive = row->opt_bool("accountCardIsActive").value_or(true);
  k.Code = row->opt_string("accountCardCode").value_or("");
  k.Owner = row->opt_int64("accountCardOwnerAccountId");
  return k;
}

// The owner column of the live card (0 for NULL); nothing when no live card
// has the id.
std::optional<int64_t> liveCardOwner(const core::Context& ctx, db::Tx& tx, int64_t cardID) {
  if (!fitsIntegerColumn(cardID)) return std::nullopt;
  auto row = tx.query_row(ctx,
                          "SELECT \"accountCardOwnerAccountId\" FROM \"accountCard\" WHERE \"accountCardId\" = ? "
                          "AND \"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
                          {cardID});
  if (!row) return std::nullopt;
  return row->opt_int64(0).value_or(0);
}

}  // namespace

const std::map<int, std::string>& defaultPartyParentCardCode() {
  static const std::map<int, std::string> codes = {
      {0, "116"}, {1, "211"}, {2, "113"}, {3, "113"}, {4, "117"}, {5, "211"}, {6, "118"}, {7, "116"},
  };
  return codes;
}

int64_t accountCardIDByCode(const core::Context& ctx, db::Tx& tx, std::string_view code) {
  // COALESCE makes a blank code match cards whose code is NULL or empty. When cards 5 and 9 both
  // carry "116", the descending order answers 9.
  auto row = tx.query_row(ctx,
                          "SELECT FIRST 1 \"accountCardId\" FROM \"accountCard\" "
                          "WHERE \"accountCardIsDeleted\" IS DISTINCT FROM TRUE "
                          "AND LOWER(COALESCE(\"accountCardCode\", '')) = LOWER(CAST(? AS VARCHAR(8191))) "
                          "ORDER BY \"accountCardId\" DESC",
                          {trimmed(code)});
  if (!row) fail(ErrOpeningBalanceCardMissing);
  return row->get_int64(0);
}

std::string validateAggregateParentCard(const core::Context& ctx, db::Tx& tx, int64_t cardID) {
  auto k = liveCardKind(ctx, tx, cardID);
  // Tested before the type, so an inactive detail card is answered as an invalid parent and not as
  // one of the wrong type.
  if (!k || !k->IsActive) fail(ErrInvalidAccountCardParent);
  if (k->Type != "aggregate") fail(ErrParentMustBeAggregate);
  return k->Code;
}

PartyParentCard defaultPartyParentCard(const core::Context& ctx, db::Tx& tx, int partyType) {
  const auto& codes = defaultPartyParentCardCode();
  auto code = codes.find(partyType);
  if (code == codes.end()) fail(ErrInvalidType);
  PartyParentCard p;
  try {
    p.ID = accountCardIDByCode(ctx, tx, code->second);
  } catch (const core::Error& e) {
    // The lookup's own code speaks of opening balances, so it is exchanged for the parent error;
    // other errors pass on unchanged.
    if (e.is(ErrOpeningBalanceCardMissing)) fail(ErrInvalidAccountCardParent);
    throw;
  }
  p.Code = validateAggregateParentCard(ctx, tx, p.ID);
  // liveCardKind does not carry the card's name, so a second read fetches it and checks again that
  // the card is live.
  auto row = tx.query_row(ctx,
                          "SELECT \"accountCardTxt\" FROM \"accountCard\" WHERE \"accountCardId\" = ? "
                          "AND \"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
                          {p.ID});
  if (!row) fail(ErrInvalidAccountCardParent);
  p.Txt = row->opt_string(0).value_or("");
  return p;
}

void validateDetailAccountCard(const core::Context& ctx, db::Tx& tx, int64_t cardID) {
  auto k = liveCardKind(ctx, tx, cardID);
  if (!k) fail(ErrInvalidAccountCard);
  if (k->Type != "detail") fail(ErrAccountCardMustBeDetail);
  // An owner of NULL, 0 or below counts as no owner, the same limit that rejectManagedAccountCard
  // and loadAccountCardOwnerID use.
  if (k->Owner.value_or(0) > 0) fail(ErrManagedAccountCard);
}

void rejectManagedAccountCard(const core::Context& ctx, db::Tx& tx, int64_t cardID) {
  auto owner = liveCardOwner(ctx, tx, cardID);
  if (!owner) fail(ErrNotFound);
  if (*owner > 0) fail(ErrManagedAccountCard);
}

std::optional<int64_t> loadAccountCardOwnerID(const core::Context& ctx, db::Tx& tx, int64_t cardID) {
  auto owner = liveCardOwner(ctx, tx, cardID);
  // Has to leave by throwing, because the next line reads owner without testing it.
  if (!owner) failNoRows();
  if (*owner > 0) return *owner;
  return std::nullopt;
}

// Runs one query per code and stops at the first hit, so with {"41", "411"} an inactive "41" lets
// "411" answer. Unlike accountCardIDByCode, it compares the code without folding case and takes
// the lowest id of several.
std::optional<int64_t> lookupDetailAccountCardByCodes(const core::Context& ctx, db::Tx& tx,
                                                      std::initializer_list<std::string_view> codes) {
  for (std::string_view raw : codes) {
    const std::string code(core::text::trim_space(raw));
    if (code.empty()) continue;
    auto row = tx.query_row(ctx,
                            "SELECT FIRST 1 \"accountCardId\" FROM \"accountCard\" "
                            "WHERE TRIM(\"accountCardCode\") = ? AND LOWER(TRIM(\"accountCardType\")) = 'detail' "
                            "AND \"accountCardIsActive\" IS DISTINCT FROM FALSE "
                            "AND \"accountCardIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"accountCardId\"",
                            {code});
    if (row) return row->get_int64(0);
  }
  return std::nullopt;
}

std::optional<int64_t> lookupWarehouseDefaultCard(const core::Context& ctx, db::Tx& tx, WarehouseCard card) {
  switch (card) {
    case WarehouseCard::Inventory:
      return lookupDetailAccountCardByCodes(ctx, tx, {"114"});
    case WarehouseCard::Revenue:
      return lookupDetailAccountCardByCodes(ctx, tx, {"41", "411"});
    case WarehouseCard::CostOfSales:
      return lookupDetailAccountCardByCodes(ctx, tx, {"51", "511", "52"});
  }
  // Reached only by a value that has no case above; it reads as no default card.
  return std::nullopt;
}

std::optional<int64_t> validateAccountCardRef(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return org::validateLiveReference(ctx, tx, "accountCard", id, ErrInvalidAccountCard);
}

std::optional<int64_t> validateCostCenterRef(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return org::validateLiveReference(ctx, tx, "costCenter", id, ErrInvalidCostCenter);
}

}  // namespace qorvan::ledger
