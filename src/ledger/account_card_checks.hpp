#pragma once
// The card checks that the account-card API, the party master and manual
// journals share: cards found by code, the aggregate parent a party's card
// hangs under, the detail card a party links or a journal line posts to, and
// the guard that keeps a party's own card out of the card API.
//
// Each reads in the caller's transaction. Failures are thrown as coded
// errors of ledger/errors.hpp (their callers choose the status of a
// database failure), or the database's error.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::ledger {

// Party type (0 to 7) -> code of its default parent card in the seed chart.
const std::map<int, std::string>& defaultPartyParentCardCode();

// The lowest-id live, active detail card of the first code (trimmed, blanks
// skipped) that has one; none when no code does.
std::optional<int64_t> lookupDetailAccountCardByCodes(const core::Context& ctx, db::Tx& tx,
                                                      std::initializer_list<std::string_view> codes);

// The cards a warehouse posts to and the chart codes each falls back to,
// in order: inventory "114", revenue "41"/"411", cost of sales
// "51"/"511"/"52".
enum class WarehouseCard { Inventory, Revenue, CostOfSales };
std::optional<int64_t> lookupWarehouseDefaultCard(const core::Context& ctx, db::Tx& tx, WarehouseCard card);

// The live card with the highest id whose code equals the trimmed code,
// ignoring case. Throws "openingBalanceCardMissing" when there is none,
// whatever the code.
int64_t accountCardIDByCode(const core::Context& ctx, db::Tx& tx, std::string_view code);

// The code ("" for NULL) of a live, active aggregate card. Throws
// "invalidAccountCardParent" for no live card or an inactive one,
// "parentMustBeAggregate" for another type.
std::string validateAggregateParentCard(const core::Context& ctx, db::Tx& tx, int64_t cardID);

struct PartyParentCard {
  int64_t ID = 0;
  std::string Code;
  std::string Txt;
};
// The default parent card of a party type. Throws "invalidType" for a type
// outside the map, "invalidAccountCardParent" when the card is missing, and
// the failures of validateAggregateParentCard.
PartyParentCard defaultPartyParentCard(const core::Context& ctx, db::Tx& tx, int partyType);

// A card a party may link or a manual journal line may post to: live
// ("invalidAccountCard"), of type detail ("accountCardMustBeDetail") and
// owned by no party ("managedAccountCard"). Its active flag is not looked at.
void validateDetailAccountCard(const core::Context& ctx, db::Tx& tx, int64_t cardID);

// The card API's guard before a change or delete: "notFound" for no live
// card, "managedAccountCard" for a card a party owns.
void rejectManagedAccountCard(const core::Context& ctx, db::Tx& tx, int64_t cardID);

// The owner party of the live card, nothing for a card without one (NULL or
// not above 0). Throws ErrNoRows when no live card has the id.
std::optional<int64_t> loadAccountCardOwnerID(const core::Context& ctx, db::Tx& tx, int64_t cardID);

// The card and cost-centre references of a master (a warehouse, a bank
// account, a payment method): none for no id or one not above 0, the id of
// a live row, else "invalidAccountCard" / "invalidCostCenter".
std::optional<int64_t> validateAccountCardRef(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
std::optional<int64_t> validateCostCenterRef(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

}  // namespace qorvan::ledger
