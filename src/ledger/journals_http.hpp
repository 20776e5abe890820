#pragma once
// The /journals routes: the list and detail of every journal entry, and the
// manual journals' number, create, update, post and delete.
#include "http/request.hpp"

namespace qorvan::ledger {

void SuggestJournalCode(http::Ctx& c);
void ListJournals(http::Ctx& c);
void GetJournal(http::Ctx& c);
void CreateJournal(http::Ctx& c);
void UpdateJournal(http::Ctx& c);
void PostJournal(http::Ctx& c);
void DeleteJournal(http::Ctx& c);

}  // namespace qorvan::ledger
