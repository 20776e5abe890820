#pragma once
// The party routes (/accounts): list, code and barcode suggestions, read,
// create, update and delete.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::ledger {

void ListAccounts(http::Ctx& c);
void SuggestAccountCode(http::Ctx& c);
void SuggestAccountBarcode(http::Ctx& c);
void GetAccount(http::Ctx& c);
void CreateAccount(http::Ctx& c);
void UpdateAccount(http::Ctx& c);
void DeleteAccount(http::Ctx& c);

// A start's read ahead: each list of a type holding pages far down, in each
// sort by name, code, balance and card each way, walked from its nearest
// mark (the marks a walk kept in the database: then only the rows past the
// last) and its marks kept, so a fresh process's first far page walks from
// a mark however new the database.
void walkPartyPagesAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::ledger
