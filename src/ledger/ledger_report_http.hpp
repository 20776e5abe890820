#pragma once
// The route handlers of the ledger reports.
#include "http/request.hpp"

namespace qorvan::ledger {

void ListAccountStatement(http::Ctx& c);
void ListTrialBalance(http::Ctx& c);
void ListForeignCurrencyBalances(http::Ctx& c);
void ListAPAging(http::Ctx& c);
void ListARAging(http::Ctx& c);

}  // namespace qorvan::ledger
