#pragma once
// The party API's business flows: the list of one type, the single read,
// create (party, managed or linked card, opening journal), update and soft
// delete. Each runs in one transaction of the caller, after
// ensureAccountSchema (create also after ensureJournalSchema) on the handle.
// Failures are coded errors answered with the status the flow gives each
// step, refusals, or the database's error (500).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/text_search.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/page_marks.hpp"
#include "http/lists/list_query.hpp"
#include "ledger/party_record.hpp"

namespace qorvan::ledger {

inline constexpr std::string_view ErrAccountCardRequired = "accountCardRequired";

// The party texts the list searches (name, code, barcode, the three phones),
// indexed so that a search reads only the parties it can find.
const db::TextSearchIndex& partySearchIndex();
// After ensureAccountSchema.
void ensurePartySearchIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The live parties' count per type, kept for the list's total (with the
// search index: the list ensures both).
const handler::KeptCount& partyKeptCount();
// The live parties per type and block of ids, for a page far down by id.
const handler::KeptCount& partyIdBlockCount();
// The changes of the parties' sort keys, types and deletions: a page mark of
// the list holds while it stands.
const handler::KeptCount& partyOrderChanges();
// The changes of the cards' names and deletions, for the sort by card.
const handler::KeptCount& partyCardOrderChanges();
// The count of a search most parties of a type match, kept per type; its
// touches are made at start, before any writer (after the search index).
void ensurePartySearchCounts(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
const handler::KeptSearchCount& partySearchKeptCount();

// The page marks a walk of a whole list passed, under the count of changes
// it read: kept in the database, they let another process or a later start
// walk a page far down from its mark while that count stands.
struct PartyPageMarksWalked {
  std::string List;
  int64_t Changes = 0;
  std::vector<handler::PageMark> Marks;
};

struct PartyListFilter {
  int Type = 0;
  std::optional<std::string> ShowInReception;  // the query value
  std::optional<std::string> DepartmentID;     // the query value
  bool WalkMarks = false;  // a page far down walks from its nearest mark however far (the background's walk)
};
struct PartyListPage {
  std::vector<nlohmann::ordered_json> Items;
  int64_t TotalCount = 0;
  http::ListQuery Query;                    // as applied; sortBy "txt", "code", "balance", "accountCardTxt" or "id"
  std::vector<int64_t> BalancesDue;         // cards whose balance snapshot wants a refresh
  bool CountDue = false;                    // the kept count wants settling
  bool IdBlocksDue = false;                 // the kept counts per block of ids want settling
  bool MarksDue = false;                    // the count of changes the page marks hold under wants settling
  bool MarksWanted = false;                 // no page mark near: a walk in the background would keep them
  bool SearchCountDue = false;              // the kept search counts want a fold
  std::optional<std::string> SearchToKeep;  // a dense search whose count is worth keeping
  std::optional<PartyPageMarksWalked> MarksWalked;  // WalkMarks: the marks to keep in the database
};
// Keeps the walked marks in the database in tx (a write of its own, after
// the walk's snapshot): those of another count of changes of the list go,
// unless the walk's count is the older.
void keepPartyPageMarksTx(const core::Context& ctx, db::Tx& tx, const PartyPageMarksWalked& walked);
// Whether the type holds more live parties than a page reads from the first
// row as soon as from a mark.
bool partyTypeHoldsFarPages(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int type);

// "allTooLarge" for all over 10000 rows; a search after ensurePartySearchIndex.
PartyListPage listAccounts(const core::Context& ctx, db::Tx& tx, const PartyListFilter& filter,
                           const http::ListQuery& query);

// The type of a create: the query's when it reads, replaced by a body type
// in 0..7; else the body's in 0..7; else the query's failure.
int resolveCreateAccountType(const std::optional<std::string>& queryType, std::optional<int64_t> bodyType);

// The trimmed name, "nameRequired" when empty.
std::string requiredPartyName(const AccountWriteRequest& req);

// The new party as read back (the few keys known when that read fails).
nlohmann::ordered_json createAccount(const core::Context& ctx, db::Tx& tx, int partyType,
                                     const AccountWriteRequest& req, int64_t userID);
// The party as read back; nothing when that read fails.
std::optional<nlohmann::ordered_json> updateAccount(const core::Context& ctx, db::Tx& tx, int64_t id,
                                                    const AccountWriteRequest& req, int64_t userID);
void deleteAccount(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);

}  // namespace qorvan::ledger
