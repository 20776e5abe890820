#pragma once
// The read side of the journal: the list of entries and one entry with its
// lines, for entries of every origin. Nothing here writes. Entries without
// a currency stamp are completed from their source documents as they are
// read (journal_currency.hpp).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "db/querier.hpp"
#include "ledger/journal_currency.hpp"

namespace qorvan::ledger {

// The conditions of the list; each empty one adds none.
struct JournalListFilter {
  std::optional<core::Time> From;  // dated at or after
  std::optional<core::Time> To;    // dated at or before
  int64_t BranchID = 0;            // above 0: that branch only
  std::string SourceType;          // trimmed; compared ignoring case
  std::string Search;              // document number, source type or notes containing it
};

// Every live entry passing the filter, completed, newest date first (then
// the higher id first). Throws the database's errors.
std::vector<journalListRow> listJournalRows(const core::Context& ctx, const db::Querier& q,
                                            const JournalListFilter& filter);

// What a count leaves the caller to settle of the kept search counts.
struct JournalSearchAsk {
  bool due = false;                 // a fold is due
  std::optional<std::string> keep;  // a search worth keeping
};

// The entries passing the filter: kept where the filter is at most a
// branch, or a search most entries match and a branch, else counted. due
// tells that the kept count wants settling.
int64_t countJournalRows(const core::Context& ctx, const db::Querier& q, const JournalListFilter& filter,
                         bool* due = nullptr, JournalSearchAsk* ask = nullptr);

// One page of the entries passing the filter in the order sortJournalListRows
// gives them (limit rows after offset), completed; only the page's rows are
// read in full. A page far down of the whole list walks from a page mark of
// its order near it (marks: what the caller asks and is told of them).
struct JournalPageMarks {
  bool walkFar = false;  // walk from the nearest mark however far (keeps marks on the way)
  bool wanted = false;   // no mark near: the page read as before, a walk would keep them
  bool due = false;      // their count of changes wants settling
};
std::vector<journalListRow> listJournalPage(const core::Context& ctx, const db::Querier& q,
                                            const JournalListFilter& filter, std::string_view sortBy,
                                            std::string_view sortDir, int64_t offset, int64_t limit,
                                            JournalPageMarks* marks = nullptr);

// Orders the rows in place by the key (trimmed, any case: status, docDate,
// sourceId, documentNo, sourceType, debitTotal, creditTotal, else id).
// Ascending keeps the order of equal keys, descending reverses it.
void sortJournalListRows(std::vector<journalListRow>& rows, std::string_view sortBy, std::string_view sortDir);

// One live entry with its live lines, as the detail shows it. Throws
// ErrNoRows when no live entry has the id, else the database's errors.
// memoCards, in a transaction: the same statement also reads the lines'
// cards as their checks do (kAccountCardLineColumns), kept for the
// transaction (db::memoLiveRows), so those checks read none.
journalDetail loadJournalDetail(const core::Context& ctx, const db::Querier& q, int64_t journalID,
                                bool memoCards = false);

// A header insert's RETURNING list handing back the header as
// loadJournalDetail reads it, with the names of its live branch and
// currency by subqueries (both tables must be there) or, without names,
// empty ones; and that header from the row.
const std::string& journalHeaderReturningSQL(bool names);
journalListRow journalHeaderOfRow(const db::Row& row);
// A manual journal put together from what its save wrote, its lines with
// the ids they were given: ordered and settled as loadJournalDetail leaves
// one it reads.
void settleWrittenManualJournal(journalDetail& detail);

// Rate and document amounts of a manual journal written before they were
// stored; other entries are left alone.
void normalizeJournalDetailLegacy(journalDetail& detail);

// The reply object of one entry (status recomputed); {} for no detail.
nlohmann::ordered_json enrichJournalDetailStatus(const std::optional<journalDetail>& detail);
nlohmann::ordered_json journalListRowJSON(const journalListRow& row);
// The text of enrichJournalDetailStatus(detail) as a reply writes it (no
// indent, UTF-8 kept, invalid UTF-8 replaced, exact numbers marked as
// core::exactNumberJson marks them), appended to out without building it.
void appendJournalDetailText(std::string& out, const journalDetail& detail);

}  // namespace qorvan::ledger
