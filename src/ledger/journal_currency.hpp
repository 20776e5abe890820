#pragma once
// The currency stamp of a journal entry: its branch, its document currency,
// the rate (base units per document unit) and the document amounts of the
// header and the lines. Posters write it in their transaction right after
// the lines; entries without one are completed from their source document
// each time they are read, and nothing is written back.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"

namespace qorvan::ledger {

inline constexpr core::Decimal kRateOne = core::Decimal::from_micros(core::Decimal::kScale);

struct JournalCurrencyStamp {
  int64_t BranchID = 0;    // 0 or less: none
  int64_t CurrencyID = 0;  // 0 or less: none
  core::Decimal ExchangeRate = kRateOne;
  core::Decimal DocDebitTotal;
  core::Decimal DocCreditTotal;
};

// Explicit document amounts of the line with that sort order (0 or less is
// skipped).
struct journalLineDocStamp {
  int64_t SortOrder = 0;
  core::Decimal DocDebit;
  core::Decimal DocCredit;
};

// A journal entry header as lists and the detail show it.
struct journalListRow {
  int64_t ID = 0;
  std::string DocumentNo;
  std::string DocDate;
  std::string SourceType;
  int64_t SourceID = 0;
  std::string Status;
  std::string Notes;
  int64_t BranchID = 0;
  std::string BranchTxt;
  int64_t CurrencyID = 0;
  std::string CurrencyTxt;
  std::string CurrencySymbol;
  core::Decimal ExchangeRate = kRateOne;
  core::Decimal DocDebitTotal;
  core::Decimal DocCreditTotal;
  core::Decimal DebitTotal;
  core::Decimal CreditTotal;
};

// One live line of an entry.
struct journalLineRow {
  int64_t LineID = 0;
  int64_t AccountCardID = 0;
  std::string AccountCardCode;
  std::string AccountCardTxt;
  int64_t AccountID = 0;
  std::string AccountTxt;
  int64_t CostCenterID = 0;
  std::string CostCenterTxt;
  core::Decimal DocDebit;  // as stored, 0 when NULL, until settled
  core::Decimal DocCredit;
  core::Decimal Debit;
  core::Decimal Credit;
  std::string Notes;
  int64_t SortOrder = 0;
};

// The header followed by its lines in display order.
struct journalDetail : journalListRow {
  std::vector<journalLineRow> Lines;
};

// --- writing, inside the poster's transaction ------------------------------

// A rate not above 0 becomes 1; branch, currency and totals unchanged.
JournalCurrencyStamp normalizeJournalStamp(JournalCurrencyStamp stamp);

// The header's stamp columns (branch and currency NULL when not above 0).
// "invalidId" for an id below 1.
void updateJournalCurrencyStampTx(const core::Context& ctx, db::Tx& tx, int64_t journalID,
                                  const JournalCurrencyStamp& stamp);
// The document amounts of the entry's live lines: the explicit ones where
// given (lines no element names keep theirs), else the base amounts at the
// rate. "invalidId" for an id below 1.
void applyJournalLineDocStampTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, core::Decimal rate,
                                std::span<const journalLineDocStamp> lines);
// Both of the above, header first.
void stampJournalEntryTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, const JournalCurrencyStamp& stamp,
                         std::span<const journalLineDocStamp> lines = {});

// --- conversions ------------------------------------------------------------

// base / rate; 0 for a base not above 0; a rate not above 0 counts as 1.
core::Decimal computeDocFromBase(core::Decimal base, core::Decimal rate);
// doc x rate; 0 for an amount not above 0; a rate not above 0 counts as 1.
core::Decimal computeJournalBaseAmount(core::Decimal doc, core::Decimal rate);

struct JournalLineDocAmounts {
  core::Decimal DocDebit;
  core::Decimal DocCredit;
};
// The document amounts shown for a line: the stored ones when either is
// above 0, else the base ones (whatever the rate).
JournalLineDocAmounts journalLineDocAmounts(core::Decimal debit, core::Decimal credit, core::Decimal docDebit,
                                            core::Decimal docCredit, core::Decimal rate);

// --- completing entries without a stamp (reading) ---------------------------

// Derives branch, currency, rate and document totals of an entry without a
// currency from its source document, and settles its lines. Manual entries,
// source id 0 and stamped entries are left alone. A failed read throws and
// leaves the detail as it was.
void enrichJournalFromSource(const core::Context& ctx, const db::Querier& q, journalDetail& detail);
// The same for a list row; a failure is logged and the row stays as loaded.
void enrichJournalListRow(const core::Context& ctx, const db::Querier& q, journalListRow& row);
// The same for a page of rows: the sources of one kind in one read, each
// branch's base currency once.
void enrichJournalListRows(const core::Context& ctx, const db::Querier& q, std::span<journalListRow> rows);
// Document totals equal to the base totals at rate 1; branch and currency
// stay.
void enrichJournalBaseOnly(journalDetail& detail);
// Settles each line's document amounts at the header rate.
void applyEnrichedLineDocs(journalDetail& detail);
// A stamp in the branch's base currency at rate 1 for an amount; no branch
// gives a stamp without currency. The base currency's failure is thrown.
JournalCurrencyStamp stampFromBranchAmount(const core::Context& ctx, const db::Querier& q, int64_t branchID,
                                           core::Decimal amount);

}  // namespace qorvan::ledger
