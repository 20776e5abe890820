#pragma once
// The one road of a document's journal entry: inside the poster's own
// transaction, the schema check, the source guard, the header, the lines
// (sort orders 1, 2, 3 ...) and the currency stamp. The entry balances in
// base currency and lands whole or, when the caller rolls back, not at all.
// Manual drafts are not written here.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "ledger/journal_currency.hpp"

namespace qorvan::ledger {

inline constexpr std::string_view ErrJournalUnbalanced = "journalUnbalanced";
inline constexpr std::string_view ErrJournalAccountRequired = "journalAccountRequired";

// One line in base currency: a positive debit or a positive credit.
struct JournalLineWrite {
  int64_t AccountCardID = 0;
  int64_t AccountID = 0;     // the party the line concerns; 0: none
  int64_t CostCenterID = 0;  // 0: none
  core::Decimal Debit;
  core::Decimal Credit;
  std::string Notes;  // trimmed and cut to 222 characters
};

// The building, department and cost centre of the header, for the posters
// whose schema step adds those columns; NULL where not above 0.
struct JournalHeaderDimensions {
  int64_t BuildingID = 0;
  int64_t DepartmentID = 0;
  int64_t CostCenterID = 0;
};

struct JournalEntryWrite {
  std::string DocumentNo;
  core::CivilTime Date;
  std::string SourceType;
  int64_t SourceID = 0;
  std::string Notes;   // trimmed and cut to 222 characters
  int64_t UserID = 0;  // NULL when not above 0
  std::optional<JournalHeaderDimensions> Dimensions;
  std::vector<JournalLineWrite> Lines;
  JournalCurrencyStamp Stamp;
  // Explicit document amounts by sort order; empty: the base amounts at the
  // stamp's rate.
  std::vector<journalLineDocStamp> LineDocs;
  // The caller has found no live entry of the source in this transaction,
  // under the source document's lock: the writer does not look again.
  bool SourceHasNoEntry = false;
};

// The card columns a document's lines are checked by; memoised once for all
// its cards (db::memoLiveRows), the line checks and checkPostableCardsTx
// read no more.
inline constexpr std::string_view kAccountCardLineColumns =
    "\"accountCardType\", \"accountCardIsActive\", \"accountCardCode\", \"accountCardOwnerAccountId\", "
    "\"accountCardCurrencyId\", \"accountCardCurrencyCommitment\"";
// Every card a journal line posts to is live and no aggregate card (a
// heading that only sums its children), else "invalidAccountCard"; checked
// in the posting transaction by the writer for every entry it writes, and
// earlier by the posters of cards a user chose.
void checkPostableCardsTx(const core::Context& ctx, db::Tx& tx, std::span<const int64_t> cardIDs);

// The id of the live entry of a source (exact source type), if any.
std::optional<int64_t> liveJournalOfSource(const core::Context& ctx, db::Tx& tx, std::string_view sourceType,
                                           int64_t sourceID);

// Takes back what a document's post wrote to the journal: every live entry
// of the source (type as given, compared exactly) is marked deleted, with the
// user (NULL when not above 0) and the current time; its lines and status
// stay, and the cards of its lines are noted changed for their balances. A
// blank source type, an id of 0 or less, no entry or no journal table
// changes nothing.
void softDeleteJournalsBySourceTx(const core::Context& ctx, db::Tx& tx, std::string_view sourceType, int64_t sourceID,
                                  int64_t userID);

struct JournalWriteResult {
  int64_t ID = 0;              // the new entry, or the source's existing one
  bool AlreadyPosted = false;  // the source had its entry: nothing written
};

// Writes the entry in tx and nothing outside it. The header totals are the
// sums of the lines; lines whose base debits and credits differ by more
// than 1e-6 are refused with "journalUnbalanced" before anything is
// written. A source that already has a live entry gets nothing. Throws
// "journalSchemaMissing" when the tables are not there (ensureJournalSchema
// runs before the transaction) and the database's errors; the caller then
// rolls back.
JournalWriteResult writeJournalEntryTx(const core::Context& ctx, db::Tx& tx, const JournalEntryWrite& entry);

// A single amount from one card to another: "<prefix>-<source id>", line 1
// the debit, line 2 the credit, stamped in the branch's base currency at
// rate 1 when the stamp names only a branch. An amount not above 0, or a
// source that has its entry, writes nothing; a missing card is
// "journalAccountRequired".
void insertTwoLineJournalEntryTx(const core::Context& ctx, db::Tx& tx, std::string_view prefix,
                                 std::string_view sourceType, int64_t sourceID, int64_t debitAccountCardID,
                                 core::Decimal amount, std::string_view notes, int64_t creditAccountCardID,
                                 int64_t userID, const core::CivilTime& entryDate, JournalCurrencyStamp stamp);

}  // namespace qorvan::ledger
