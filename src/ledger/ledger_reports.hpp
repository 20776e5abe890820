#pragma once
// The ledger reports over the journal lines: a card's statement with its
// running balance, the trial balance and the balances of cards kept in a
// foreign currency. Signed balances are credit minus debit (positive is a
// credit balance). Sums use the fixed-point type, so they are exact.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "core/dbtime.hpp"
#include "db/database.hpp"
#include "handler/kept_counts.hpp"

namespace qorvan::ledger {

inline constexpr std::string_view ErrAccountCardNotFound = "accountCardNotFound";

// The period of a report: lines dated from start to end, both inclusive.
// The texts are the request's, trimmed, when they read as dates, else "".
struct ReportRange {
  core::Time Start, End;
  std::string FromText, ToText;
};
// The statement's and the balances' reading: no "from" starts at
// 1970-01-01 UTC, no "to" ends 24 hours after now.
ReportRange reportRangeOf(std::string_view from, std::string_view to, core::Time now);

// The period readers of other reports: a missing "from" is today, a missing
// "to" the from day; a "to" that is not a date ends at the end of the
// start's day. The texts come back as chosen, also when they did not parse.
struct GLDateRange {
  core::Time Start, End;
  std::string FromText, ToText;
};
GLDateRange glReportDateRange(std::string_view from, std::string_view to, core::Time now);

// The debit and credit columns of a signed balance.
std::pair<core::Decimal, core::Decimal> splitSignedBalance(core::Decimal signedBalance);

struct AccountCardLabel {
  std::string Code, Txt;
};
// A live card's code and name; "accountCardNotFound" when no live card has
// the id.
AccountCardLabel loadAccountCardLabel(const core::Context& ctx, db::Tx& tx, int64_t card);
struct CardCurrencyLabel {
  int64_t ID = 0;
  std::string Txt;  // the live currency's name, else ""
};
CardCurrencyLabel loadAccountCardCurrency(const core::Context& ctx, db::Tx& tx, int64_t card);
// Before the instant; a database without the journal counts 0.
core::Decimal sumJournalSignedBefore(const core::Context& ctx, db::Tx& tx, int64_t card, core::Time before);
core::Decimal sumJournalForeignSignedBefore(const core::Context& ctx, db::Tx& tx, int64_t card, int64_t currency,
                                            core::Time before);

struct AccountStatementLine {
  int64_t JournalEntryID = 0, LineID = 0;
  core::Time DocDate;
  std::string DocumentNo, SourceType;
  int64_t SourceID = 0;
  std::string Notes;
  core::Decimal Debit, Credit, Balance;
  core::Decimal ForeignDebit, ForeignCredit, ForeignBalance;
};
void to_json(nlohmann::json& j, const AccountStatementLine& l);

struct AccountStatement {
  std::vector<AccountStatementLine> Lines;
  nlohmann::json Summary;
};
AccountStatement listAccountStatement(const core::Context& ctx, db::Tx& tx, int64_t card, const ReportRange& range,
                                      std::string_view search);

struct TrialBalanceRow {
  int64_t AccountCardID = 0;
  std::string AccountCardCode, AccountCardTxt;
  core::Decimal OpeningDebit, OpeningCredit, PeriodDebit, PeriodCredit, ClosingDebit, ClosingCredit;
};
void to_json(nlohmann::json& j, const TrialBalanceRow& r);
struct TrialBalance {
  std::vector<TrialBalanceRow> Rows;  // sorted
  nlohmann::json Summary;
};
// From the kept card sums per month; exact when tx is a snapshot
// transaction. due (when given) tells that a fold would shorten the read.
// The rows [first, last) a caller shows of so many rows; the others may
// be left empty.
using ShownRows = std::function<std::pair<size_t, size_t>(size_t rows)>;
// The indexes a page in the order of codes is walked by.
void ensureTrialBalanceIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// labelsDue (when given) tells that the count of the cards' label changes
// wants settling (handler::settleKeptCountLater of trialCardLabelChanges).
// searchByIndex: the chart's text index stands, so a search reads the
// cards it names instead of every card's label. labelsWanted (when given)
// tells that a search would have read no card had the cards' labels been
// kept (readTrialBalanceLabelsLater).
TrialBalance listTrialBalance(const core::Context& ctx, db::Tx& tx, const ReportRange& range, std::string_view search,
                              std::string_view sortBy, std::string_view sortDir, bool* due = nullptr,
                              const ShownRows& shown = {}, bool* labelsDue = nullptr, bool searchByIndex = false,
                              bool* labelsWanted = nullptr);
// The same, the rows left empty left out: Rows are the rows [First,
// First + Rows.size()) of RowCount (a page over the kept sums makes its own
// rows alone, not one for every card).
struct TrialBalancePage {
  size_t RowCount = 0, First = 0;
  std::vector<TrialBalanceRow> Rows;
  nlohmann::json Summary;
};
TrialBalancePage listTrialBalancePage(const core::Context& ctx, db::Tx& tx, const ReportRange& range,
                                      std::string_view search, std::string_view sortBy, std::string_view sortDir,
                                      bool* due = nullptr, const ShownRows& shown = {}, bool* labelsDue = nullptr,
                                      bool searchByIndex = false, bool* labelsWanted = nullptr);
// The changes of the cards' codes, names and deletions (and the cards
// made and removed), counted by every process's writes: the cards' labels
// in the report's orders are kept in memory under it.
const handler::KeptCount& trialCardLabelChanges();
// What the first trial balances on this handle would read into memory (the
// kept sums of the whole range, the cards' label orders), read now in a
// snapshot as a request reads them.
void readTrialBalanceAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The cards' labels as a snapshot reads them now, kept for the searches of
// the report where none are kept under its count of label changes; Later
// on the task pool, one at a time per database.
void readTrialBalanceLabels(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void readTrialBalanceLabelsLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                 const std::shared_ptr<db::Database>& db);

struct ForeignCurrencyBalanceRow {
  int64_t AccountCardID = 0;
  std::string AccountCardCode, AccountCardTxt;
  int64_t CurrencyID = 0;
  std::string CurrencyTxt;
  core::Decimal BaseBalance, ForeignBalance;
};
void to_json(nlohmann::json& j, const ForeignCurrencyBalanceRow& r);
struct ForeignCurrencyBalances {
  std::vector<ForeignCurrencyBalanceRow> Rows;
  nlohmann::json Summary;
};
// branch and currency: 0 for every one.
// ensureForeignCurrencyCardIndex makes the index it finds the cards by.
void ensureForeignCurrencyCardIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
ForeignCurrencyBalances listForeignCurrencyBalances(const core::Context& ctx, db::Tx& tx, const ReportRange& range,
                                                    int64_t branch, int64_t currency, std::string_view search);

}  // namespace qorvan::ledger
