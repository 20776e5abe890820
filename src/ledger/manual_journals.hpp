#pragma once
// Manual journals: entries an accountant writes by hand in a document
// currency, source type "Manual" and source id 0. A draft may be saved
// (its lines replaced whole) and deleted; posting checks that the base
// amounts balance and makes it final.
//
// Save, post and delete each run in one transaction that locks the header
// row where it checks the status and holds the lock to the commit, so a
// save never rewrites the lines of a journal posted a moment before. The
// callers begin it with a lock time-out; a lock not obtained in time is the
// database's lock error, answered "recordLocked".
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "handler/doc_numbers.hpp"
#include "ledger/journal_currency.hpp"

namespace qorvan::ledger {

inline constexpr std::string_view kManualSourceType = "Manual";
inline constexpr std::string_view kJournalNumberPrefix = "JE";
// The seconds a save, post or delete waits for the header's lock.
inline constexpr int kJournalLockWaitSeconds = 10;

struct JournalSaveLine {
  int64_t AccountCardID = 0;
  int64_t CostCenterID = 0;
  core::Decimal DocDebit, DocCredit;
  core::Decimal Debit, Credit;  // the document amounts when both above are empty
  std::string Notes;
  int64_t SortOrder = 0;  // 0: the line's position
};

// The body of a create or update.
struct JournalSaveRequest {
  std::string DocumentNo;  // empty: the next number
  std::string DocDate;     // YYYY-MM-DD; anything else: now
  std::string Notes;
  int64_t BranchID = 0;
  int64_t CurrencyID = 0;  // 0: the branch's base currency
  core::Decimal ExchangeRate;
  std::vector<JournalSaveLine> Lines;

  // Nothing for a body of the wrong shape.
  static std::optional<JournalSaveRequest> fromJSON(const nlohmann::json& body);
};

// A request line after its amounts are chosen.
struct manualJournalLineIn {
  int64_t AccountCardID = 0;
  int64_t CostCenterID = 0;
  core::Decimal DocDebit, DocCredit;
  std::string Notes;  // trimmed, cut to 222 characters
  int64_t SortOrder = 0;
};

// A line ready to store.
struct manualJournalLineOut {
  int64_t AccountCardID = 0;
  int64_t AccountID = 0;  // the card's party; 0: none
  int64_t CostCenterID = 0;
  core::Decimal DocDebit, DocCredit, Debit, Credit;
  std::string Notes;
  int64_t SortOrder = 0;
};

struct ManualJournalLines {
  std::vector<manualJournalLineOut> Lines;
  core::Decimal DocDebitTotal, DocCreditTotal, DebitTotal, CreditTotal;
};

struct ManualJournalCurrency {
  int64_t CurrencyID = 0;
  core::Decimal Rate;
};

// "currencyRequired", "invalidExchangeRate" (rate not above 0 at 6 places),
// "invalidCurrency" (no live currency), or the read's failure. knownLive:
// the caller has just read the currency live, and it is not read again.
ManualJournalCurrency normalizeManualJournalCurrency(const core::Context& ctx, const db::Querier& q, int64_t currencyID,
                                                     core::Decimal rate, bool knownLive = false);

// Lines without amounts are dropped; base amounts at the rate. Throws
// "journalAccountRequired", "invalidAmount", "lineBothSides",
// "linesRequired".
ManualJournalLines normalizeManualJournalLines(const std::vector<manualJournalLineIn>& lines, core::Decimal rate);

// A card committed ("required") to another currency refuses the line with
// "currencyMismatch"; "invalidAccountCard" when no live card has the id.
void validateJournalLineAccountCurrency(const core::Context& ctx, const db::Querier& q, int64_t cardID,
                                        int64_t currencyID);
// The party that owns the live card, 0 for none; "invalidAccountCard".
int64_t resolveJournalLineAccountID(const core::Context& ctx, const db::Querier& q, int64_t cardID);
// Whether a live entry other than journalID bears the number, trimmed and
// ignoring letter case. An empty number is never taken.
bool journalDocumentNoTaken(const core::Context& ctx, const db::Querier& q, std::string_view documentNo,
                            int64_t journalID);

// The number a save without one takes (and suggest-code answers).
std::string nextJournalDocumentNo(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// Where manual journals take their numbers (handler::writeUnderNextStockDocNo).
inline constexpr handler::StockDocNumbering kJournalNumbering{"journalEntry", "journalEntryDocumentNo",
                                                              "journalEntryIsDeleted", kJournalNumberPrefix};

// A save with the number it writes under (the trimmed one typed, or the
// next one).
struct ManualJournalSave {
  const JournalSaveRequest* Request = nullptr;
  int64_t JournalID = 0;  // 0: create
  std::string DocumentNo;
  int64_t UserID = 0;
  // DocumentNo is the next number, past every live one of the numbering
  // and kept apart by the unique index of live manual numbers: no other
  // live entry can hold it.
  bool NumberIsNext = false;
};

// The checks and the writes of a save in tx; returns the journal's id.
// written, for a new journal: the journal as loadJournalDetail would read
// it back, put together from what the save wrote when every name it shows
// is at hand (its ID stays 0 when not, and the caller reads it).
int64_t saveManualJournalTx(const core::Context& ctx, db::Tx& tx, const ManualJournalSave& save,
                            journalDetail* written = nullptr);
// Checks a draft's lines and balance and marks it "Posted".
void postManualJournalTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, int64_t userID);
// The same, and the posted journal as its reply shows it: read in tx under
// the lock, as the post checks it, so the reply reads nothing more.
journalDetail postManualJournalReadTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, int64_t userID);
// Takes a posted manual journal back to "Draft" (stored status "Posted" in
// any letter case); its number, lines and totals stay, and its lines leave
// the cards' balances. A journal of a document, or a manual one not posted,
// is "documentLocked".
void unpostManualJournalTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, int64_t userID);
// Marks a draft deleted ("cannotDeletePosted" for anything else).
void deleteManualJournalTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, int64_t userID);

}  // namespace qorvan::ledger
