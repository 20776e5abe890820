#pragma once
// The party routes (/accounts): list, code and barcode suggestions, read,
// create, update and delete.
#include "http/request.hpp"

namespace qorvan::ledger {

void ListAccounts(http::Ctx& c);
void SuggestAccountCode(http::Ctx& c);
void SuggestAccountBarcode(http::Ctx& c);
void GetAccount(http::Ctx& c);
void CreateAccount(http::Ctx& c);
void UpdateAccount(http::Ctx& c);
void DeleteAccount(http::Ctx& c);

}  // namespace qorvan::ledger
