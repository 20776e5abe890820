#pragma once
// The chart of accounts module (subsystem 4): cost centres, account cards
// and parties, with the ensures it lends to the shared reference checks and to the
// account-card code suggestion.
#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::ledger {

handler::Module module();

// The route handlers.
void ListCostCenters(http::Ctx& c);
void CreateCostCenter(http::Ctx& c);
void UpdateCostCenter(http::Ctx& c);
void DeleteCostCenter(http::Ctx& c);
void ListAccountCards(http::Ctx& c);
void GetDefaultPartyAccountCardParent(http::Ctx& c);
void CreateAccountCard(http::Ctx& c);
void UpdateAccountCard(http::Ctx& c);
void DeleteAccountCard(http::Ctx& c);

}  // namespace qorvan::ledger
