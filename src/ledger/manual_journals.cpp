/*
 * Saves, posts, unposts and deletes journals typed by hand, each step inside a transaction the
 * caller passes in. A save takes the parsed request through the branch's base currency, the
 * header's currency and rate, the normalized lines and the checks of each line's card before it
 * writes anything. Changes to a stored journal depend on its state under a row lock: edit, post
 * and delete need a manual draft, unpost a posted manual journal. Card rows read up front are kept
 * for the transaction, so the per-line checks need not query one by one. Refusals leave as
 * exceptions, and the caller must then roll back, since rows may already have been written.
 */
#include "ledger/manual_journals.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <span>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "db/row_memo.hpp"
#include "handler/doc_numbers.hpp"
#include "ledger/account_card_checks.hpp"
#include "ledger/card_balances.hpp"
#include "ledger/errors.hpp"
#include "ledger/input.hpp"
#include "ledger/journal_read.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journal_writer.hpp"
#include "org/branch_currency.hpp"
#include "ledger/codes.hpp"

namespace qorvan::ledger {
namespace {

// These are the refusals raised by name here; others passed to fail(), such as ErrInvalidCurrency,
// come from the included headers.
constexpr std::string_view ErrCurrencyRequired = "currencyRequired";
constexpr std::string_view ErrInvalidExchangeRate = "invalidExchangeRate";
constexpr std::string_view ErrInvalidAmount = "invalidAmount";
constexpr std::string_view ErrLineBothSides = "lineBothSides";
constexpr std::string_view ErrLinesRequired = "linesRequired";
constexpr std::string_view ErrCurrencyMismatch = "currencyMismatch";
constexpr std::string_view ErrDocumentNoExists = "documentNoExists";
constexpr std::string_view ErrDocumentLocked = "documentLocked";
constexpr std::string_view ErrCannotDeletePosted = "cannotDeletePosted";

// More lines than any list may carry is not a journal anyone typed.
constexpr size_t kMaxLines = 10000;

// False means the line cannot be read at all. A number the readers leave unset is no error and
// becomes zero, and normalizeManualJournalLines later decides whether such a line counts, is
// skipped or is refused. Notes may already be filled when false comes back, so the caller must
// drop the line.
bool readLine(const nlohmann::json& j, JournalSaveLine& l) {
  if (!j.is_object()) return false;
  std::optional<int64_t> card, center, sort;
  std::optional<core::Decimal> docDebit, docCredit, debit, credit;
  if (!readInt(j, "accountCardId", card) || !readInt(j, "costCenterId", center) || !readInt(j, "sortOrder", sort) ||
      !readDecimal(j, "docDebit", docDebit) || !readDecimal(j, "docCredit", docCredit) ||
      !readDecimal(j, "debit", debit) || !readDecimal(j, "credit", credit) || !readText(j, "notes", l.Notes)) {
    return false;
  }
  // A sort order is stored in an INTEGER column.
  if (sort && !fitsIntegerColumn(*sort)) return false;
  // The ids are not range checked here. The save compares them with the INTEGER column's range
  // before it writes the lines.
  l.AccountCardID = card.value_or(0);
  l.CostCenterID = center.value_or(0);
  l.SortOrder = sort.value_or(0);
  l.DocDebit = docDebit.value_or(core::Decimal());
  l.DocCredit = docCredit.value_or(core::Decimal());
  l.Debit = debit.value_or(core::Decimal());
  l.Credit = credit.value_or(core::Decimal());
  return true;
}

// Zero is not positive, so a zero amount is an empty side and a zero rate is no rate.
bool positive(core::Decimal d) { return d.micros() > 0; }

// The failures of the line and header checks answer 400, database ones
// included; a party's card is refused as a bad line, not as a conflict.
template <typename F>
decltype(auto) lineCheck(F&& fn) {
  try {
    return answeringFailuresWith(400, fn);
  } catch (const core::Error& e) {
    // The managed card refusal is recognised only after answeringFailuresWith has had its turn,
    // and is swapped for the code that carries 400. Any other core::Error goes on unchanged.
    if (e.is(ErrManagedAccountCard)) throw core::Error::refusal(codes::kManagedAccountCardAt400);
    throw;
  }
}

// Holds what the state checks need of a locked header. Status has already been through
// journalEffectiveStatus, which also looks at the source type, so it can differ from the stored
// text.
struct LockedHeader {
  std::string SourceType;
  std::string Status;  // effective
};

// The live header of the id, locked to the end of tx; nothing when none.
std::optional<LockedHeader> lockHeader(const core::Context& ctx, db::Tx& tx, int64_t journalID) {
  // An id the column cannot hold belongs to no row, so it answers like a missing journal without a
  // query.
  if (!fitsIntegerColumn(journalID)) return std::nullopt;
  // The lock keeps another transaction from changing the status between the caller's check and its
  // update. IS DISTINCT FROM TRUE also counts a row with a null deleted flag as live, which a
  // plain "= FALSE" would leave out.
  auto row = tx.query_row(ctx,
                          "SELECT \"journalEntrySourceType\", \"journalEntryStatus\" FROM \"journalEntry\" "
                          "WHERE \"journalEntryId\" = ? AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                          {journalID});
  if (!row) return std::nullopt;
  LockedHeader h;
  h.SourceType = row->opt_string(0).value_or("");
  h.Status = journalEffectiveStatus(row->opt_string(1).value_or(""), h.SourceType);
  return h;
}

// Both comparisons ignore case, so "draft" passes as well as "Draft". The fast post compares
// exactly and leaves such spellings to this test.
bool isManualDraft(std::string_view sourceType, std::string_view status) {
  return core::text::equal_fold(sourceType, kManualSourceType) && core::text::equal_fold(status, "Draft");
}

}  // namespace

// Judges only the shape of the body; nullopt means it could not be read. Missing numbers become
// zero, which the save takes as "not given": currency 0, for instance, becomes the branch's own.
// Signs, ids and the least number of lines are left to the save.
std::optional<JournalSaveRequest> JournalSaveRequest::fromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  JournalSaveRequest r;
  std::optional<int64_t> branch, currency;
  std::optional<core::Decimal> rate;
  if (!readText(j, "documentNo", r.DocumentNo) || !readText(j, "docDate", r.DocDate) || !readText(j, "notes", r.Notes) ||
      !readInt(j, "branchId", branch) || !readInt(j, "currencyId", currency) || !readDecimal(j, "exchangeRate", rate)) {
    return std::nullopt;
  }
  r.BranchID = branch.value_or(0);
  r.CurrencyID = currency.value_or(0);
  r.ExchangeRate = rate.value_or(core::Decimal());
  // A missing or null "lines" gives an empty list, which normalizeManualJournalLines refuses as
  // linesRequired. Any other type is refused here, and the size is tested before reserve so that
  // an oversized list claims no memory.
  if (auto it = j.find("lines"); it != j.end() && !it->is_null()) {
    if (!it->is_array() || it->size() > kMaxLines) return std::nullopt;
    r.Lines.reserve(it->size());
    for (const auto& e : *it) {
      JournalSaveLine l;
      // One unreadable line refuses the whole request; skipping it would save a journal other than
      // the one sent.
      if (!readLine(e, l)) return std::nullopt;
      r.Lines.push_back(std::move(l));
    }
  }
  return r;
}

// The order of the checks decides which code a request with several faults gets: missing currency,
// then rate, then an id out of range, then a currency that is unknown or deleted. knownLive skips
// only the query, so pass it just when the currency was read as live in the same transaction.
ManualJournalCurrency normalizeManualJournalCurrency(const core::Context& ctx, const db::Querier& q, int64_t currencyID,
                                                     core::Decimal rate, bool knownLive) {
  if (currencyID <= 0) fail(ErrCurrencyRequired);
  ManualJournalCurrency out{currencyID, rate};
  if (!positive(out.Rate)) fail(ErrInvalidExchangeRate);
  if (!fitsIntegerColumn(currencyID)) fail(ErrInvalidCurrency);
  if (knownLive) return out;
  auto row = q.query_row(ctx,
                         "SELECT COUNT(*) FROM \"currency\" WHERE \"currencyId\" = ? "
                         "AND \"currencyIsDeleted\" IS DISTINCT FROM TRUE",
                         {currencyID});
  if (!row || row->get_int64(0) == 0) fail(ErrInvalidCurrency);
  return out;
}

// Keeps the lines with an amount on exactly one side, adds their base amounts and totals all four
// columns. Debit and credit totals are not compared, so a draft with 100 debit and 60 credit can
// be saved; balance is demanded when it is posted.
ManualJournalLines normalizeManualJournalLines(const std::vector<manualJournalLineIn>& in, core::Decimal rate) {
  ManualJournalLines out;
  for (const auto& l : in) {
    const bool debit = positive(l.DocDebit), credit = positive(l.DocCredit);
    // A row with neither card nor amount is a blank row and is skipped. An amount without a card
    // is refused, since dropping it would change the totals unseen.
    if (l.AccountCardID <= 0) {
      if (debit || credit) fail(ErrJournalAccountRequired);
      continue;
    }
    // Without this test debit 10 with credit -3 would pass the next two, because a negative credit
    // is not positive, and the line would be stored with both values.
    if (l.DocDebit.micros() < 0 || l.DocCredit.micros() < 0) fail(ErrInvalidAmount);
    if (debit && credit) fail(ErrLineBothSides);
    // A card without an amount is dropped and does not count towards the two lines a journal
    // needs.
    if (!debit && !credit) continue;
    manualJournalLineOut o;
    o.AccountCardID = l.AccountCardID;
    o.CostCenterID = l.CostCenterID;
    o.DocDebit = l.DocDebit;
    o.DocCredit = l.DocCredit;
    // The sums stand inside the try as well, since each line may fit the column while a running
    // total no longer does. Either failure is answered as invalidAmount.
    try {
      o.Debit = computeJournalBaseAmount(l.DocDebit, rate);
      o.Credit = computeJournalBaseAmount(l.DocCredit, rate);
      out.DocDebitTotal += o.DocDebit;
      out.DocCreditTotal += o.DocCredit;
      out.DebitTotal += o.Debit;
      out.CreditTotal += o.Credit;
    } catch (const core::Error&) {
      fail(ErrInvalidAmount);  // beyond DECIMAL(18,6)
    }
    o.Notes = l.Notes;
    // The fallback is the place among the kept lines. The save has already turned a zero order
    // into the line's place in the request, so for its lines only a negative order is renumbered
    // here.
    o.SortOrder = l.SortOrder > 0 ? l.SortOrder : static_cast<int64_t>(out.Lines.size()) + 1;
    out.Lines.push_back(std::move(o));
  }
  // Counts the kept lines: three sent lines of which two are blank are too few. Which side they
  // stand on does not matter here.
  if (out.Lines.size() < 2) fail(ErrLinesRequired);
  return out;
}

// Does nothing without a card or a currency, so a caller that needs them must check that itself;
// the save does so through resolveJournalLineAccountID and the currency check.
void validateJournalLineAccountCurrency(const core::Context& ctx, const db::Querier& q, int64_t cardID,
                                        int64_t currencyID) {
  if (cardID <= 0 || currencyID <= 0) return;
  if (!fitsIntegerColumn(cardID)) fail(ErrInvalidAccountCard);
  constexpr std::string_view columns = "\"accountCardCurrencyId\", \"accountCardCurrencyCommitment\"";
  // Inside a transaction the row comes through liveRowOf, which can use what memoLineCards kept.
  // Outside one there is no such memo, so the card is queried directly.
  auto row = q.tx() ? db::liveRowOf(ctx, *q.tx(), "accountCard", columns, cardID)
                    : q.query_row(ctx,
                                  "SELECT " + std::string(columns) +
                                      " FROM \"accountCard\" WHERE \"accountCardId\" = ? AND "
                                      "\"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
                                  {cardID});
  if (!row) fail(ErrInvalidAccountCard);
  // A null currency becomes 0 and a null commitment "optional", and either one leaves the card
  // open to journals in any currency.
  const int64_t cardCurrency = row->opt_int64("accountCardCurrencyId").value_or(0);
  const std::string commitment = row->opt_string("accountCardCurrencyCommitment").value_or("optional");
  // Only a card that requires its currency and names one is binding. With card currency 3 and
  // journal currency 5 a "required" card is refused, while an "optional" one passes.
  if (core::trim_space(commitment) == "required" && cardCurrency > 0 && cardCurrency != currencyID) {
    fail(ErrCurrencyMismatch);
  }
}

// Gives the id of the account that owns the card, and unlike the currency check refuses a card id
// of zero.
int64_t resolveJournalLineAccountID(const core::Context& ctx, const db::Querier& q, int64_t cardID) {
  if (cardID <= 0 || !fitsIntegerColumn(cardID)) fail(ErrInvalidAccountCard);
  auto row = q.tx() ? db::liveRowOf(ctx, *q.tx(), "accountCard", "\"accountCardOwnerAccountId\"", cardID)
                    : q.query_row(ctx,
                                  "SELECT \"accountCardOwnerAccountId\" FROM \"accountCard\" WHERE "
                                  "\"accountCardId\" = ? AND \"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
                                  {cardID});
  if (!row) fail(ErrInvalidAccountCard);
  // A null or negative owner comes out as 0, which the rest of the save reads as a line without a
  // party.
  return std::max<int64_t>(row->opt_int64("accountCardOwnerAccountId").value_or(0), 0);
}

// Both sides are trimmed and lower cased, so " AB-1 " clashes with "ab-1". A blank number is never
// taken, and neither is one held only by a deleted journal. Pass the journal's own id on an edit,
// or it would clash with itself.
bool journalDocumentNoTaken(const core::Context& ctx, const db::Querier& q, std::string_view documentNo,
                            int64_t journalID) {
  const std::string_view number = core::trim_space(documentNo);
  if (number.empty()) return false;
  // No stored number is longer than its column.
  if (core::text::rune_count(number) > 222) return false;
  // The cast gives the parameter a definite type. The length test above also keeps an overlong
  // number from failing this cast instead of answering false.
  std::string sql =
      "SELECT COUNT(*) FROM \"journalEntry\" WHERE LOWER(TRIM(\"journalEntryDocumentNo\")) = "
      "CAST(? AS VARCHAR(222)) AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params{core::text::to_lower(number)};
  if (journalID > 0 && fitsIntegerColumn(journalID)) {
    sql += " AND \"journalEntryId\" <> ?";
    params.emplace_back(journalID);
  }
  auto row = q.query_row(ctx, sql, params);
  return row && row->get_int64(0) > 0;
}

std::string nextJournalDocumentNo(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  return handler::nextStockDocNo(ctx, db, "journalEntry", "journalEntryDocumentNo", "journalEntryIsDeleted",
                                 kJournalNumberPrefix);
}

namespace {

// The cards of all lines in one read; the checks of each line then read
// none (a missing table is left to the checks, which refuse the card).
template <typename Lines>
void memoLineCards(const core::Context& ctx, db::Tx& tx, const Lines& lines,
                   std::string_view columns = kAccountCardLineColumns) {
  std::vector<int64_t> cards;
  for (const auto& l : lines) cards.push_back(l.AccountCardID);
  try {
    db::memoLiveRows(ctx, tx, "accountCard", columns, cards);
  } catch (const core::Error& e) {
    if (!db::is_table_unknown(e)) throw;
  }
}

// The lines of a saved journal, perStatement a statement (a new two-line
// journal writes its lines in one). The select's values are cast to the
// columns' types, which a parameter there cannot take from the column.
constexpr size_t kNewLinesAStatement = 20;
// Each group of perStatement lines becomes one INSERT fed by UNION ALL over one-row selects. With
// 45 lines and 20 a statement, three statements of 20, 20 and 5 lines run. perStatement must be at
// least 1, or the loop would not advance, and AccountID must already be resolved.
void insertManualJournalLines(const core::Context& ctx, db::Tx& tx, int64_t id,
                              const std::vector<manualJournalLineOut>& lines, const db::Value& user,
                              size_t perStatement) {
  constexpr std::string_view row =
      "SELECT CAST(? AS INTEGER), CAST(? AS INTEGER), CAST(? AS INTEGER), CAST(? AS INTEGER), "
      "CAST(? AS DECIMAL(18,6)), CAST(? AS DECIMAL(18,6)), CAST(? AS DECIMAL(18,6)), CAST(? AS DECIMAL(18,6)), "
      "CAST(? AS VARCHAR(222)), CAST(? AS INTEGER), FALSE, CAST(? AS INTEGER), CURRENT_TIMESTAMP FROM RDB$DATABASE";
  for (size_t first = 0; first < lines.size(); first += perStatement) {
    const size_t end = std::min(lines.size(), first + perStatement);
    std::string sql =
        "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
        "\"journalEntryLineAccountId\", \"journalEntryLineCostCenterId\", \"journalEntryLineDocDebit\", "
        "\"journalEntryLineDocCredit\", \"journalEntryLineDebit\", \"journalEntryLineCredit\", "
        "\"journalEntryLineNotes\", \"journalEntryLineSortOrder\", \"journalEntryLineIsDeleted\", "
        "\"journalEntryLineUserId\", \"journalEntryLineDateTime\") ";
    std::vector<db::Value> params;
    // There are thirteen columns but eleven parameters a line: the deleted flag and the timestamp
    // are written in the SQL. The order of the values pushed below must match the casts in row and
    // the column list.
    params.reserve((end - first) * 11);
    for (size_t i = first; i < end; ++i) {
      const auto& l = lines[i];
      if (i > first) sql += " UNION ALL ";
      sql += row;
      for (db::Value v : {db::Value(id), db::Value(l.AccountCardID), db::nullableId(l.AccountID),
                          db::nullableId(l.CostCenterID), db::Value(l.DocDebit), db::Value(l.DocCredit),
                          db::Value(l.Debit), db::Value(l.Credit), db::Value(l.Notes), db::Value(l.SortOrder), user}) {
        params.push_back(std::move(v));
      }
    }
    db::Querier(tx).exec(ctx, sql, params);
  }
}

// The card columns a new journal's reply shows besides those its checks read.
const std::string kCardReplyColumns = std::string(kAccountCardLineColumns) + ", \"accountCardTxt\"";

// The branch's base currency as org::resolveBranchBaseCurrency answers it,
// and in the same read the names a new journal's reply shows of the branch
// and of that currency (live, else empty). Given cards, the same statement
// reads them too, one row a live card, and keeps them for the transaction
// with kCardReplyColumns as memoLineCards would (a missing chart is left to
// the checks, which refuse the card).
struct SaveBranch {
  org::BranchBaseCurrency Base;
  // Only readSaveBranch fills these; they stay empty when the save sets Base alone.
  std::string BranchTxt, CurrencyTxt, CurrencySymbol;
};
// readSaveBranch reads these columns by position, 0 to 5, and the joined card id as 6. A column
// added or moved here needs those numbers changed too.
constexpr std::string_view kSaveBranchSQL =
    "SELECT b.\"branchDefaultCurrencyId\", c.\"currencyTxt\", CAST(c.\"currencyValue\" AS DOUBLE PRECISION), "
    "c.\"currencyId\", b.\"branchTxt\", c.\"currencyTxt2\"";
// The left join keeps the branch's row when its currency is deleted or missing. The currency
// columns are then null, which is told apart from a branch that was not found.
constexpr std::string_view kSaveBranchFrom =
    " FROM \"branch\" b LEFT JOIN \"currency\" c ON c.\"currencyId\" = b.\"branchDefaultCurrencyId\" AND "
    "c.\"currencyIsDeleted\" IS DISTINCT FROM TRUE";
constexpr std::string_view kSaveBranchWhere =
    " WHERE b.\"branchId\" = ? AND b.\"branchIsDeleted\" IS DISTINCT FROM TRUE";

// The statement of readSaveBranch with the live cards of n ids joined, n
// at most kNewLinesAStatement.
const std::string& saveBranchWithCardsSQL(size_t n) {
  // The text for each number of cards is built once per thread and then reused, which needs no
  // lock. at() throws for more than kNewLinesAStatement cards, so the caller must not pass more.
  thread_local std::array<std::string, kNewLinesAStatement + 1> kept;
  std::string& sql = kept.at(n);
  if (!sql.empty()) return sql;
  sql = std::string(kSaveBranchSQL) + ", k.\"accountCardId\" AS \"liveCardId\"";
  const std::string_view list = kCardReplyColumns;
  // Splits the column list at its commas and puts the alias before each name, so "a", "b" becomes
  // k."a", k."b". This works only while the list holds plain column names: an expression with a
  // comma in it would be cut in two.
  for (size_t p = 0; p < list.size();) {
    size_t e = list.find(',', p);
    if (e == std::string_view::npos) e = list.size();
    sql += ", k." + std::string(core::trim_space(list.substr(p, e - p)));
    p = e + 1;
  }
  // The card conditions belong in the ON clause. In the WHERE they would remove the branch's row
  // when none of the cards is live, and a wrong card would be reported as a missing branch. The
  // card parameters come before the branch id here, as in the caller's list.
  sql += std::string(kSaveBranchFrom) + " LEFT JOIN \"accountCard\" k ON k.\"accountCardId\" IN (";
  for (size_t i = 0; i < n; ++i) sql += i ? ", ?" : "?";
  sql += ") AND k.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE" + std::string(kSaveBranchWhere);
  return sql;
}

SaveBranch readSaveBranch(const core::Context& ctx, const db::Querier& q, int64_t branchID,
                          std::span<const int64_t> cards = {}) {
  if (branchID <= 0) fail(org::ErrBranchRequired);
  if (!fitsIntegerColumn(branchID)) fail(org::ErrBranchNotFound);
  std::optional<db::Rows> rows;
  // Cards are joined only inside a transaction, because that is where the rows are kept.
  if (!cards.empty() && q.tx()) {
    std::vector<db::Value> params(cards.begin(), cards.end());
    params.emplace_back(branchID);
    try {
      rows.emplace(q.query(ctx, saveBranchWithCardsSQL(cards.size()), params));
    } catch (const core::Error& e) {
      // The unknown table may be the card table alone, so rows stays empty and the plain branch
      // statement is run next. If the branch or currency table is the one missing, that second
      // query raises the error itself.
      if (!db::is_table_unknown(e)) throw;
    }
  }
  const bool withCards = rows.has_value();
  if (!rows) {
    rows.emplace(q.query(ctx, std::string(kSaveBranchSQL) + std::string(kSaveBranchFrom) + std::string(kSaveBranchWhere),
                         {branchID}));
  }
  if (!rows->next()) fail(org::ErrBranchNotFound);
  // Taken from the first row before the loop moves on; each row repeats the same branch and
  // currency and differs only in its card.
  const db::Row row = rows->row();
  if (withCards) {
    // Starts with every card asked for and loses each one found. Those left over are kept as
    // nullopt, so the later checks know they are not live without asking again.
    std::set<int64_t> missing(cards.begin(), cards.end());
    do {
      // In a do-while, continue goes to the next() test, so a row without a card is passed over
      // and does not loop forever.
      if (rows->is_null(6)) continue;
      const int64_t card = rows->get_int64(6);
      missing.erase(card);
      db::memoLiveRow(*q.tx(), "accountCard", kCardReplyColumns, card, rows->row());
    } while (rows->next());
    for (int64_t card : missing) db::memoLiveRow(*q.tx(), "accountCard", kCardReplyColumns, card, std::nullopt);
  }
  const auto currency = row.opt_int64(0);
  if (!currency || *currency <= 0) fail(org::ErrBranchCurrencyRequired);
  SaveBranch b;
  b.Base.ID = *currency;
  b.Base.Name = row.opt_string(1).value_or("");
  // A null, zero or negative rate counts as 1. Going through Decimal leaves only the precision a
  // stored rate can have.
  const double rate = row.opt_double(2).value_or(0);
  b.Base.Rate = core::Decimal::from_double(rate > 0 ? rate : 1).to_double();
  // The id can come from the branch while its currency is deleted. Live is then false, and the
  // save looks the currency up and refuses it.
  b.Base.Live = !row.is_null(3);
  b.BranchTxt = row.opt_string(4).value_or("");
  b.CurrencyTxt = b.Base.Name;
  b.CurrencySymbol = row.opt_string(5).value_or("");
  return b;
}

// A new journal's lines in one statement that hands back their ids in
// order: a block of one insert each. Every row is fetched, so every insert
// runs.
std::vector<int64_t> insertNewManualJournalLines(const core::Context& ctx, db::Tx& tx, int64_t id,
                                                 const std::vector<manualJournalLineOut>& lines, const db::Value& user) {
  // The block declares the journal id and the user once, then nine parameters a line, numbered by
  // the line's index: c0, a0 and so on, then c1, a1. The question marks are bound in that order,
  // so two lines take 2 + 18 values, and head and the push loop must stay in step.
  std::string head = "EXECUTE BLOCK (j INTEGER = ?, u INTEGER = ?";
  std::string body;
  std::vector<db::Value> params{db::Value(id), user};
  params.reserve(2 + lines.size() * 9);
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    head += fmt::format(
        ", c{0} INTEGER = ?, a{0} INTEGER = ?, k{0} INTEGER = ?, dd{0} DECIMAL(18,6) = ?, dc{0} DECIMAL(18,6) = ?, "
        "d{0} DECIMAL(18,6) = ?, r{0} DECIMAL(18,6) = ?, n{0} VARCHAR(222) = ?, s{0} INTEGER = ?",
        i);
    // RETURNING puts the new id in lineId and SUSPEND hands it out as a row, so the i-th row
    // belongs to lines[i].
    body += fmt::format(
        "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
        "\"journalEntryLineAccountId\", \"journalEntryLineCostCenterId\", \"journalEntryLineDocDebit\", "
        "\"journalEntryLineDocCredit\", \"journalEntryLineDebit\", \"journalEntryLineCredit\", "
        "\"journalEntryLineNotes\", \"journalEntryLineSortOrder\", \"journalEntryLineIsDeleted\", "
        "\"journalEntryLineUserId\", \"journalEntryLineDateTime\") VALUES (:j, :c{0}, :a{0}, :k{0}, :dd{0}, :dc{0}, "
        ":d{0}, :r{0}, :n{0}, :s{0}, FALSE, :u, CURRENT_TIMESTAMP) RETURNING \"journalEntryLineId\" INTO :lineId; "
        "SUSPEND; ",
        i);
    for (db::Value v : {db::Value(l.AccountCardID), db::nullableId(l.AccountID), db::nullableId(l.CostCenterID),
                        db::Value(l.DocDebit), db::Value(l.DocCredit), db::Value(l.Debit), db::Value(l.Credit),
                        db::Value(l.Notes), db::Value(l.SortOrder)}) {
      params.push_back(std::move(v));
    }
  }
  db::Rows rows = db::Querier(tx).query(ctx, head + ") RETURNS (lineId INTEGER) AS BEGIN " + body + "END", params);
  std::vector<int64_t> ids;
  ids.reserve(lines.size());
  while (rows.next()) ids.push_back(rows.get_int64(0));
  return ids;
}

// The reply of a new journal from what its save wrote, when every name it
// shows is at hand: the header's from its insert, the cards' from their
// memo. A line with a party or a cost centre leaves it to a read.
bool repliesFromWhatItWrites(const std::vector<manualJournalLineOut>& lines) {
  // The count is of the kept lines, not the sent ones. A request of 25 with 5 blank rows still
  // qualifies; its cards then come from memoLineCards, as the branch read takes none for more than
  // 20 sent lines.
  if (lines.size() > kNewLinesAStatement) return false;
  return std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l.AccountID <= 0 && l.CostCenterID <= 0; });
}

// Gives the reply's row for a line just inserted. The card's code and text stay empty should the
// card not be found.
journalLineRow writtenLine(const core::Context& ctx, db::Tx& tx, const manualJournalLineOut& l, int64_t lineID,
                           core::Decimal rate) {
  journalLineRow r;
  r.LineID = lineID;
  r.AccountCardID = l.AccountCardID;
  if (auto card = db::liveRowOf(ctx, tx, "accountCard", kCardReplyColumns, l.AccountCardID)) {
    r.AccountCardCode = card->opt_string("accountCardCode").value_or("");
    r.AccountCardTxt = card->opt_string("accountCardTxt").value_or("");
  }
  r.Debit = l.Debit;
  r.Credit = l.Credit;
  // The document amounts are what journalLineDocAmounts derives from both pairs and the rate, not
  // a plain copy of the line's.
  const auto docs = journalLineDocAmounts(l.Debit, l.Credit, l.DocDebit, l.DocCredit, rate);
  r.DocDebit = docs.DocDebit;
  r.DocCredit = docs.DocCredit;
  r.Notes = l.Notes;
  r.SortOrder = l.SortOrder;
  return r;
}

}  // namespace

// JournalID 0 writes a new draft; another id edits that draft, rewriting its header and replacing
// its lines. Request must not be null. written is filled only for a new journal that
// repliesFromWhatItWrites accepts. Otherwise it is left as it came, and the caller has to read the
// journal for its reply. The line and number checks come before the first write.
int64_t saveManualJournalTx(const core::Context& ctx, db::Tx& tx, const ManualJournalSave& save,
                            journalDetail* written) {
  const JournalSaveRequest& req = *save.Request;
  const db::Querier q(tx);
  if (req.BranchID < 1) fail(org::ErrBranchRequired);
  // A new journal's reply takes the names from this read.
  const bool replied = written && save.JournalID == 0;
  SaveBranch branch;
  if (replied) {
    // A journal its save answers reads its cards with the branch.
    std::vector<int64_t> cards;
    // With more lines than saveBranchWithCardsSQL has room for, cards stays empty and
    // memoLineCards reads them later.
    if (req.Lines.size() <= kNewLinesAStatement) {
      for (const auto& l : req.Lines) {
        // Ids that cannot exist are left to the line checks, so that they do not upset the
        // branch's read. A repeated card is taken once: ten lines on two cards need two places.
        if (l.AccountCardID > 0 && fitsIntegerColumn(l.AccountCardID) &&
            std::find(cards.begin(), cards.end(), l.AccountCardID) == cards.end()) {
          cards.push_back(l.AccountCardID);
        }
      }
    }
    branch = lineCheck([&] { return readSaveBranch(ctx, q, req.BranchID, cards); });
  } else {
    branch.Base = lineCheck([&] { return org::resolveBranchBaseCurrency(ctx, q, req.BranchID); });
  }
  const org::BranchBaseCurrency& base = branch.Base;
  int64_t currency = req.CurrencyID;
  core::Decimal rate = req.ExchangeRate;
  // Without a currency the branch's is taken, and its rate too unless the request sent one. A
  // currency sent without a rate gets no default and is refused as invalidExchangeRate, even if it
  // is the branch's own.
  if (currency < 1) {
    currency = base.ID;
    if (!positive(rate)) rate = core::Decimal::from_double(base.Rate);
  }
  // The branch's own currency was just read live with the branch.
  const bool known = currency == base.ID && base.Live;
  const ManualJournalCurrency cur =
      lineCheck([&] { return normalizeManualJournalCurrency(ctx, q, currency, rate, known); });

  std::vector<manualJournalLineIn> in;
  in.reserve(req.Lines.size());
  for (size_t i = 0; i < req.Lines.size(); ++i) {
    const JournalSaveLine& l = req.Lines[i];
    // Both document amounts empty: the plain ones stand in. A negative one
    // is not empty, so it is refused rather than replaced.
    const bool docEmpty = l.DocDebit.is_zero() && l.DocCredit.is_zero();
    manualJournalLineIn o;
    o.AccountCardID = l.AccountCardID;
    o.CostCenterID = l.CostCenterID;
    o.DocDebit = docEmpty ? l.Debit : l.DocDebit;
    o.DocCredit = docEmpty ? l.Credit : l.DocCredit;
    // The inserts declare notes as VARCHAR(222), so they are brought within that length first.
    o.Notes = core::text::trimToVarchar222(l.Notes);
    // Zero becomes the place in the request, counted from 1 before blank rows are dropped: if the
    // second of three lines is blank, the others keep 1 and 3.
    o.SortOrder = l.SortOrder == 0 ? static_cast<int64_t>(i) + 1 : l.SortOrder;
    in.push_back(std::move(o));
  }
  ManualJournalLines lines = normalizeManualJournalLines(in, cur.Rate);
  // A new journal's reply also shows the cards' text, so its cards are kept with the column list
  // writtenLine asks for.
  memoLineCards(ctx, tx, lines.Lines, replied ? kCardReplyColumns : kAccountCardLineColumns);
  for (auto& l : lines.Lines) {
    // AccountID is filled here and read by repliesFromWhatItWrites and by both line inserts, so
    // this loop must run before them.
    lineCheck([&] {
      validateDetailAccountCard(ctx, tx, l.AccountCardID);
      validateJournalLineAccountCurrency(ctx, q, l.AccountCardID, cur.CurrencyID);
      l.AccountID = resolveJournalLineAccountID(ctx, q, l.AccountCardID);
    });
    // The cost centre is not checked, but an id no column holds is no cost centre.
    if (!fitsIntegerColumn(l.CostCenterID)) fail(ErrInvalidCostCenter);
  }

  const core::CivilTime date = core::LocalCivil(handler::parseStockDocDate(req.DocDate));
  const std::string& number = save.DocumentNo;
  // NumberIsNext skips the search for a duplicate. An edit passes its own id and so may keep its
  // number.
  if (!save.NumberIsNext && journalDocumentNoTaken(ctx, q, number, save.JournalID)) fail(ErrDocumentNoExists);

  const std::string notes = core::text::trimToVarchar222(req.Notes);
  const db::Value user = writerID(save.UserID);
  int64_t id = save.JournalID;
  const bool reply = replied && repliesFromWhatItWrites(lines.Lines);
  // The names of another currency than the branch's come with the insert.
  const bool baseNames = cur.CurrencyID == base.ID && base.Live;
  if (id == 0) {
    // The insert returns either the whole header for the reply or just the id. The id is read from
    // column 0 in both cases.
    const auto header =
        tx.query_row(ctx,
                     "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
                     "\"journalEntrySourceType\", \"journalEntrySourceId\", \"journalEntryStatus\", "
                     "\"journalEntryNotes\", \"journalEntryBranchId\", \"journalEntryCurrencyId\", "
                     "\"journalEntryExchangeRate\", \"journalEntryDocDebitTotal\", \"journalEntryDocCreditTotal\", "
                     "\"journalEntryDebitTotal\", \"journalEntryCreditTotal\", \"journalEntryIsDeleted\", "
                     "\"journalEntryUserId\", \"journalEntryDateTime\") "
                     "VALUES (?, ?, ?, 0, 'Draft', ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP) "
                     "RETURNING " +
                         (reply ? journalHeaderReturningSQL(!baseNames) : std::string("\"journalEntryId\"")),
                     {number, date, kManualSourceType, notes, req.BranchID, cur.CurrencyID, cur.Rate,
                      lines.DocDebitTotal, lines.DocCreditTotal, lines.DebitTotal, lines.CreditTotal, user});
    id = header->get_int64(0);
    if (reply) {
      const std::vector<int64_t> lineIDs = insertNewManualJournalLines(ctx, tx, id, lines.Lines, user);
      // Ids and lines are paired by position, so a short list would give lines the wrong ids. The
      // throw leaves the header and lines to the rollback.
      if (lineIDs.size() != lines.Lines.size()) throw core::Error("journal lines: not every id came back");
      journalDetail d;
      // Assigns only the journalListRow part of the detail; the lines are added below.
      static_cast<journalListRow&>(d) = journalHeaderOfRow(*header);
      if (baseNames) {
        d.BranchTxt = branch.BranchTxt;
        d.CurrencyTxt = branch.CurrencyTxt;
        d.CurrencySymbol = branch.CurrencySymbol;
      }
      for (size_t i = 0; i < lineIDs.size(); ++i) {
        d.Lines.push_back(writtenLine(ctx, tx, lines.Lines[i], lineIDs[i], d.ExchangeRate));
      }
      settleWrittenManualJournal(d);
      *written = std::move(d);
      return id;
    }
  } else {
    // The header is locked before its state is tested, so it cannot be posted or deleted by
    // another transaction between the test and the rewrite.
    const auto head = lockHeader(ctx, tx, id);
    if (!head) fail(ErrNotFound);
    if (!isManualDraft(head->SourceType, head->Status)) fail(ErrDocumentLocked);
    tx.exec(ctx,
            "UPDATE \"journalEntry\" SET \"journalEntryDocumentNo\" = ?, \"journalEntryDate\" = ?, "
            "\"journalEntryNotes\" = ?, \"journalEntryBranchId\" = ?, \"journalEntryCurrencyId\" = ?, "
            "\"journalEntryExchangeRate\" = ?, \"journalEntryDocDebitTotal\" = ?, \"journalEntryDocCreditTotal\" = ?, "
            "\"journalEntryDebitTotal\" = ?, \"journalEntryCreditTotal\" = ?, \"journalEntryUserId\" = ?, "
            "\"journalEntryDateTime\" = CURRENT_TIMESTAMP WHERE \"journalEntryId\" = ?",
            {number, date, notes, req.BranchID, cur.CurrencyID, cur.Rate, lines.DocDebitTotal, lines.DocCreditTotal,
             lines.DebitTotal, lines.CreditTotal, user, id});
    noteJournalBalanceChangeTx(ctx, tx, id);
    // Old lines are flagged rather than removed and the new ones go in under the same journal id,
    // so the flag must be set before the insert or it would hit the new lines too. Lines deleted
    // by an earlier edit are not touched and keep their user and time.
    q.exec(ctx,
           "UPDATE \"journalEntryLine\" SET \"journalEntryLineIsDeleted\" = TRUE, \"journalEntryLineUserId\" = ?, "
           "\"journalEntryLineDateTime\" = CURRENT_TIMESTAMP WHERE \"journalEntryId\" = ? "
           "AND \"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE",
           {user, id});
  }
  // An edit writes its lines one by one, as it always has.
  insertManualJournalLines(ctx, tx, id, lines.Lines, user, save.JournalID == 0 ? kNewLinesAStatement : 1);
  return id;
}

namespace {

// The common post: a live manual draft as saves write it ('Manual',
// 'Draft') marked posted by the statement that locks it, so no read of its
// own takes the lock. A row it leaves alone (none, another status, an older
// spelling) goes the long way, whose checks answer.
bool markStoredDraftPostedTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, int64_t userID) {
  if (!fitsIntegerColumn(journalID)) return false;
  // The count of changed rows is the answer. The source type and status are compared exactly, so a
  // draft stored as "draft" gives 0 here and is then accepted by isManualDraft.
  return tx.exec(ctx,
                 "UPDATE \"journalEntry\" SET \"journalEntryStatus\" = 'Posted', \"journalEntryUserId\" = ?, "
                 "\"journalEntryDateTime\" = CURRENT_TIMESTAMP WHERE \"journalEntryId\" = ? "
                 "AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE AND \"journalEntrySourceType\" = ? "
                 "AND \"journalEntryStatus\" = 'Draft'",
                 {writerID(userID), journalID, kManualSourceType}) > 0;
}

}  // namespace

// On the common path the journal is marked posted first and checked afterwards. A caller that
// caught a refusal and still committed would keep a posted journal that failed its checks. The
// detail returned is the journal as posted.
journalDetail postManualJournalReadTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, int64_t userID) {
  const db::Querier q(tx);
  const bool marked = markStoredDraftPostedTx(ctx, tx, journalID, userID);
  if (!marked) {
    // Tells the reasons for an unmarked row apart: no live journal, one that is not a manual
    // draft, or a draft in another spelling, which goes on and is marked at the end.
    const auto head = lockHeader(ctx, tx, journalID);
    if (!head) fail(ErrNotFound);
    if (!isManualDraft(head->SourceType, head->Status)) fail(ErrDocumentLocked);
  }
  // A lock that had to wait may hand back the row as it was before its
  // holder (a delete, an edit) committed: the journal is read again under
  // the lock, as its reply shows it, with what the post checks of its lines
  // (cards, base amounts), the cards' columns in the same statement. A
  // failed check rolls the mark back with the transaction.
  journalDetail d;
  try {
    d = loadJournalDetail(ctx, q, journalID, true);
  } catch (const core::Error& e) {
    // A missing journal comes from the load as an error with the text ErrNoRows, and is turned
    // into the same answer a missing header gets.
    if (e.text() == ErrNoRows) fail(ErrNotFound);
    throw;
  }
  // A row marked above now reads as posted, so the draft test applies only to the long way.
  if (!marked && !isManualDraft(d.SourceType, journalEffectiveStatus(d.Status, d.SourceType))) fail(ErrDocumentLocked);
  if (d.CurrencyID <= 0) fail(ErrCurrencyRequired);
  core::Decimal debit, credit;
  std::vector<int64_t> cards;
  for (const auto& l : d.Lines) cards.push_back(l.AccountCardID);
  memoLineCards(ctx, tx, d.Lines);
  checkPostableCardsTx(ctx, tx, cards);
  for (const auto& l : d.Lines) {
    // Checked again although the save did so, because a card's currency or commitment may have
    // changed since the draft was written.
    lineCheck([&] { validateJournalLineAccountCurrency(ctx, q, l.AccountCardID, d.CurrencyID); });
    debit += l.Debit;
    credit += l.Credit;
  }
  // The sums are of the lines' base amounts, not the header's totals. nearly_equal lets a tiny
  // difference from conversion pass, and the second test refuses a journal without amounts, where
  // 0 would equal 0.
  if (!core::Decimal::nearly_equal(debit, credit) || !positive(debit)) fail(ErrJournalUnbalanced);
  // Its lines begin to count in the cards' balances now.
  noteJournalBalanceChangeTx(ctx, tx, journalID, true);
  // On the long way the status is written only now, after the checks, with the row still locked.
  if (!marked) {
    tx.exec(ctx,
            "UPDATE \"journalEntry\" SET \"journalEntryStatus\" = 'Posted', \"journalEntryUserId\" = ?, "
            "\"journalEntryDateTime\" = CURRENT_TIMESTAMP WHERE \"journalEntryId\" = ?",
            {writerID(userID), journalID});
  }
  // On the long way the detail was loaded while still a draft, so the status is set here to make
  // both ways return the same.
  d.Status = "Posted";
  return d;
}

// Drops the detail the post returns; a refusal still comes out as an exception.
void postManualJournalTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, int64_t userID) {
  postManualJournalReadTx(ctx, tx, journalID, userID);
}

// Turns a posted manual journal back into a draft, after which it can be edited or deleted again.
// A draft or a journal from another source is refused as locked.
void unpostManualJournalTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, int64_t userID) {
  const auto head = lockHeader(ctx, tx, journalID);
  if (!head) fail(ErrNotFound);
  if (!core::text::equal_fold(head->SourceType, kManualSourceType) || !core::text::equal_fold(head->Status, "Posted")) {
    fail(ErrDocumentLocked);
  }
  // Its lines stop counting in the cards' balances.
  noteJournalBalanceChangeTx(ctx, tx, journalID, true);
  tx.exec(ctx,
          "UPDATE \"journalEntry\" SET \"journalEntryStatus\" = 'Draft', \"journalEntryUserId\" = ?, "
          "\"journalEntryDateTime\" = CURRENT_TIMESTAMP WHERE \"journalEntryId\" = ? "
          "AND UPPER(TRIM(\"journalEntryStatus\")) = 'POSTED'",
          {writerID(userID), journalID});
}

// Flags only the header and leaves the lines as they are. lockHeader and journalDocumentNoTaken
// pass over a flagged header, so the journal is no longer found and its number is free again. A
// posted journal must be unposted first.
void deleteManualJournalTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, int64_t userID) {
  const auto head = lockHeader(ctx, tx, journalID);
  if (!head) fail(ErrNotFound);
  if (!isManualDraft(head->SourceType, head->Status)) fail(ErrCannotDeletePosted);
  noteJournalBalanceChangeTx(ctx, tx, journalID);
  tx.exec(ctx,
          "UPDATE \"journalEntry\" SET \"journalEntryIsDeleted\" = TRUE, \"journalEntryUserId\" = ?, "
          "\"journalEntryDateTime\" = CURRENT_TIMESTAMP WHERE \"journalEntryId\" = ?",
          {writerID(userID), journalID});
}

}  // namespace qorvan::ledger
