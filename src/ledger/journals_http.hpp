#pragma once
// The /journals routes: the list and detail of every journal entry, and the
// manual journals' number, create, update, post and delete.
#include <cstdint>
#include <functional>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::ledger {

void SuggestJournalCode(http::Ctx& c);
void ListJournals(http::Ctx& c);
void GetJournal(http::Ctx& c);
void CreateJournal(http::Ctx& c);
void UpdateJournal(http::Ctx& c);
void PostJournal(http::Ctx& c);
void DeleteJournal(http::Ctx& c);

// A write of one manual journal by its path id ("invalidId" below 1), as the
// post runs it: the schema step, one transaction waiting for the header's
// lock (rerun when the lock is handed over, "recordLocked" when not had in
// time), then 200 with the journal read back ({} when it cannot be).
using ManualJournalWrite = std::function<void(const core::Context&, db::Tx&, int64_t journalID, int64_t userID)>;
void writeManualJournalRoute(http::Ctx& c, const ManualJournalWrite& write);

}  // namespace qorvan::ledger
