/*
 * Turns a business document into a journal header and its debit and credit lines inside a
 * transaction the caller owns, and can mark such entries deleted again by their source. Both
 * posting routes check the schema first and then meet in one writer, which balances the lines,
 * looks for an entry the source already has, checks the cards, completes the currency stamp, and
 * inserts the header before the lines. The header's new id ties the lines to it, and the stamp's
 * rate also sets the lines' document amounts when none are given. Errors pass up to the caller,
 * whose rollback undoes what was written. Taking an entry back marks its header and leaves the
 * lines as they are.
 */
#include "ledger/journal_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "db/id_list.hpp"
#include "db/row_memo.hpp"
#include "ledger/card_balances.hpp"
#include "ledger/errors.hpp"
#include "ledger/journal_schema.hpp"
#include "org/branch_currency.hpp"
#include "ledger/codes.hpp"

namespace qorvan::ledger {
namespace {

// An id of 0 or less means "none" in the write structs and is stored as NULL, so optional
// references never hold a 0.
db::Value positiveOrNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }

struct Totals {
  core::Decimal Debit, Credit;
};

// The header totals, refused unless they agree within 1e-6.
Totals balancedTotals(const std::vector<JournalLineWrite>& lines) {
  Totals t;
  for (const auto& l : lines) {
    t.Debit += l.Debit;
    t.Credit += l.Credit;
  }
  // The two sums are stored as they are, not evened out: 100.000000 against 99.999999 passes and
  // the header keeps both figures, while 100 against 99.99 is refused.
  if (!core::Decimal::nearly_equal(t.Debit, t.Credit)) throw core::Error::coded(codes::kJournalUnbalanced);
  return t;
}

// The header with its currency stamp, so the row is written once.
int64_t insertHeader(const core::Context& ctx, db::Tx& tx, const JournalEntryWrite& e, const Totals& t,
                     const JournalCurrencyStamp& s) {
  const std::string notes = core::text::trimToVarchar222(e.Notes);
  const JournalHeaderDimensions d = e.Dimensions.value_or(JournalHeaderDimensions{});
  // The dimension columns are named only when the caller gives dimensions, because only some
  // posters' schema steps add them. The column list, the placeholders and the parameters must
  // switch together: 13 parameters without dimensions, 16 with them.
  const std::string dimensions =
      e.Dimensions ? "\"journalEntryBuildingId\", \"journalEntryDepartmentId\", \"journalEntryCostCenterId\", " : "";
  std::vector<db::Value> params{e.DocumentNo, e.Date, e.SourceType, e.SourceID, notes, t.Debit, t.Credit};
  if (e.Dimensions) {
    params.insert(params.end(),
                  {positiveOrNull(d.BuildingID), positiveOrNull(d.DepartmentID), positiveOrNull(d.CostCenterID)});
  }
  // These six follow the optional dimensions in the order of the column list; the deletion flag
  // and the time are literals in the SQL and take no parameter.
  params.insert(params.end(), {positiveOrNull(e.UserID), positiveOrNull(s.BranchID), positiveOrNull(s.CurrencyID),
                               s.ExchangeRate, s.DocDebitTotal, s.DocCreditTotal});
  return tx
      .query_row(ctx,
                 "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
                 "\"journalEntrySourceType\", \"journalEntrySourceId\", \"journalEntryNotes\", "
                 "\"journalEntryDebitTotal\", \"journalEntryCreditTotal\", " +
                     dimensions +
                     "\"journalEntryIsDeleted\", \"journalEntryUserId\", \"journalEntryDateTime\", "
                     "\"journalEntryBranchId\", \"journalEntryCurrencyId\", \"journalEntryExchangeRate\", "
                     "\"journalEntryDocDebitTotal\", \"journalEntryDocCreditTotal\") VALUES (?, ?, ?, ?, ?, ?, ?, " +
                     (e.Dimensions ? "?, ?, ?, " : "") +
                     "FALSE, ?, CURRENT_TIMESTAMP, ?, ?, ?, ?, ?) "
                     "RETURNING \"journalEntryId\"",
                 params)
      ->get_int64(0);
}

// A line's document amounts: the explicit ones of its sort order (NULL
// when the explicit list leaves it out), else its base amounts at the rate.
struct LineDoc {
  db::Value Debit, Credit;
};
// The result is indexed like the entry's lines, so element i belongs to the line that insertLines
// stores with sort order i + 1.
std::vector<LineDoc> lineDocs(const JournalEntryWrite& e, core::Decimal rate) {
  std::vector<LineDoc> out(e.Lines.size());
  if (!e.LineDocs.empty()) {
    for (const auto& l : e.LineDocs) {
      // Sort orders count from 1, so the amounts for sort order 2 go to out[1]. An order of 0 or
      // less, or beyond the last line, is ignored, and of two items with the same order the later
      // one wins.
      if (l.SortOrder > 0 && static_cast<size_t>(l.SortOrder) <= out.size()) {
        out[l.SortOrder - 1] = {l.DocDebit, l.DocCredit};
      }
    }
    return out;
  }
  // At rate 1 the base amounts are taken over as they are, without a conversion.
  const bool one = core::Decimal::nearly_equal(rate, kRateOne);
  for (size_t i = 0; i < e.Lines.size(); ++i) {
    const auto& l = e.Lines[i];
    out[i] = one ? LineDoc{l.Debit, l.Credit}
                 : LineDoc{computeDocFromBase(l.Debit, rate), computeDocFromBase(l.Credit, rate)};
  }
  return out;
}

// The lines (sort orders 1, 2, 3 ...) in one statement per kLinesPerInsert:
// a SELECT of parameters per line, cast to the columns' types. The chunk
// keeps the text and the parameter message within the engine's 64 KB.
constexpr size_t kLinesPerInsert = 20;
// An entry of 45 lines takes three statements of 20, 20 and 5 lines. The sort order comes from the
// index in the whole list, so the second statement goes on at 21.
void insertLines(const core::Context& ctx, db::Tx& tx, int64_t journalID, const JournalEntryWrite& e,
                 const std::vector<LineDoc>& docs) {
  for (size_t from = 0; from < e.Lines.size(); from += kLinesPerInsert) {
    const size_t to = std::min(e.Lines.size(), from + kLinesPerInsert);
    std::string rows;
    std::vector<db::Value> params;
    // Eleven parameters per line, matching the eleven casts below; a new column needs its cast,
    // its parameter and its place in the column list together.
    params.reserve((to - from) * 11);
    for (size_t i = from; i < to; ++i) {
      const auto& l = e.Lines[i];
      rows += i > from ? " UNION ALL " : "";
      // A bare parameter in a select list has no type the engine could infer, hence the casts.
      // RDB$DATABASE holds exactly one row, so each SELECT yields one line.
      rows +=
          "SELECT CAST(? AS INTEGER), CAST(? AS INTEGER), CAST(? AS INTEGER), CAST(? AS INTEGER), "
          "CAST(? AS DECIMAL(18,6)), CAST(? AS DECIMAL(18,6)), CAST(? AS VARCHAR(222)), CAST(? AS INTEGER), FALSE, "
          "CAST(? AS INTEGER), CURRENT_TIMESTAMP, CAST(? AS DECIMAL(18,6)), CAST(? AS DECIMAL(18,6)) FROM RDB$DATABASE";
      params.insert(params.end(),
                    {journalID, l.AccountCardID, positiveOrNull(l.AccountID), positiveOrNull(l.CostCenterID), l.Debit,
                     l.Credit, core::text::trimToVarchar222(l.Notes), static_cast<int64_t>(i) + 1,
                     positiveOrNull(e.UserID), docs[i].Debit, docs[i].Credit});
    }
    tx.exec(ctx,
            "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
            "\"journalEntryLineAccountId\", \"journalEntryLineCostCenterId\", \"journalEntryLineDebit\", "
            "\"journalEntryLineCredit\", \"journalEntryLineNotes\", \"journalEntryLineSortOrder\", "
            "\"journalEntryLineIsDeleted\", \"journalEntryLineUserId\", \"journalEntryLineDateTime\", "
            "\"journalEntryLineDocDebit\", \"journalEntryLineDocCredit\") " +
                rows,
            params);
  }
}

// An entry with a branch and no currency posts in the branch's base currency
// at rate 1, or without a currency when the branch has none.
JournalCurrencyStamp withBaseCurrency(const core::Context& ctx, db::Tx& tx, JournalCurrencyStamp s,
                                      std::string_view sourceType, int64_t sourceID) {
  // Without a branch there is nothing to look up, and a currency the caller named keeps the
  // caller's rate.
  if (s.BranchID <= 0 || s.CurrencyID > 0) return s;
  try {
    // When the lookup throws, neither field has been assigned yet, so the stamp goes back as it
    // came and the posting continues.
    s.CurrencyID = org::resolveBranchBaseCurrency(ctx, tx, s.BranchID).ID;
    s.ExchangeRate = kRateOne;
  } catch (const std::exception& e) {
    core::log_warn("journal {} {}: branch {} has no base currency, posted without one: {}", sourceType, sourceID,
                   s.BranchID, e.what());
  }
  return s;
}

// A source that names no branch posts to the default branch, and then to
// that branch's base currency when it names no currency either: every entry
// is listed and reported under a branch.
JournalCurrencyStamp withDefaultBranch(const core::Context& ctx, db::Tx& tx, JournalCurrencyStamp s,
                                       std::string_view sourceType, int64_t sourceID) {
  // A stamp that names a branch but no currency passes through unchanged here;
  // insertTwoLineJournalEntryTx fills in that currency itself before it calls the writer.
  if (s.BranchID > 0) return s;
  s.BranchID = org::resolveDefaultBranchID(ctx, db::Querier(tx));
  return withBaseCurrency(ctx, tx, s, sourceType, sourceID);
}

// The writer after the schema check.
JournalWriteResult writeCheckedEntry(const core::Context& ctx, db::Tx& tx, const JournalEntryWrite& e) {
  // The balance is checked before anything is read, so unbalanced lines are refused even when the
  // source already has its entry.
  const Totals totals = balancedTotals(e.Lines);
  if (!e.SourceHasNoEntry) {
    // A repeated post ends here with the id of the existing entry; its cards and stamp are not
    // looked at.
    if (auto existing = liveJournalOfSource(ctx, tx, e.SourceType, e.SourceID)) return {*existing, true};
  }
  // Every line on a live detail card, all of them read in one statement.
  std::vector<int64_t> cards;
  cards.reserve(e.Lines.size());
  for (const auto& l : e.Lines) cards.push_back(l.AccountCardID);
  checkPostableCardsTx(ctx, tx, cards);
  // The stamp must be final before the header goes in, since the header stores its rate and
  // lineDocs converts the lines with the same one.
  const JournalCurrencyStamp stamp =
      normalizeJournalStamp(withDefaultBranch(ctx, tx, e.Stamp, e.SourceType, e.SourceID));
  const int64_t id = insertHeader(ctx, tx, e, totals, stamp);
  insertLines(ctx, tx, id, e, lineDocs(e, stamp.ExchangeRate));
  return {id, false};
}

}  // namespace

void checkPostableCardsTx(const core::Context& ctx, db::Tx& tx, std::span<const int64_t> cardIDs) {
  // Repeated cards are checked once, and the count at the end depends on it: lines on cards 7, 7
  // and 9 ask for two ids and must find two rows.
  std::set<int64_t> wanted;
  for (int64_t id : cardIDs) {
    // Card ids are stored as 32-bit INTEGER, so a larger id can't name a card and is refused
    // before any SQL runs.
    if (id <= 0 || id > INT32_MAX) throw core::Error::coded(codes::kInvalidAccountCard);
    wanted.insert(id);
  }
  const std::vector<int64_t> ids(wanted.begin(), wanted.end());
  // When the transaction's memo holds the type of these cards, they are judged from it without the
  // query below. Both ways must apply the same rule: the card is live, and its type, trimmed and
  // in any case, is not "aggregate". A missing type counts as empty and passes.
  if (db::memoHolds(tx, "accountCard", "\"accountCardType\"", ids)) {
    for (int64_t id : ids) {
      auto row = db::liveRowOf(ctx, tx, "accountCard", "\"accountCardType\"", id);
      if (!row || core::text::to_lower(core::text::trim_space(row->opt_string("accountCardType").value_or(""))) ==
                      "aggregate") {
        throw core::Error::coded(codes::kInvalidAccountCard);
      }
    }
    return;
  }
  db::Rows rows;
  try {
    rows = db::query_id_list(tx, ctx,
                             "SELECT \"accountCardId\" FROM \"accountCard\" WHERE \"accountCardId\" IN ({ids}) "
                             "AND \"accountCardIsDeleted\" IS DISTINCT FROM TRUE AND "
                             "LOWER(TRIM(COALESCE(\"accountCardType\", ''))) <> 'aggregate'",
                             ids);
  } catch (const core::Error& e) {
    // No chart yet: no card is there.
    if (db::is_table_unknown(e)) throw core::Error::coded(codes::kInvalidAccountCard);
    throw;
  }
  size_t found = 0;
  while (rows.next()) ++found;
  // The query returns only postable cards, so a smaller count means at least one is missing,
  // deleted or aggregate. The error does not tell which.
  if (found != ids.size()) throw core::Error::coded(codes::kInvalidAccountCard);
}

// A NULL deletion flag counts as live. A missing table is not caught here; the writer calls this
// after its schema check.
std::optional<int64_t> liveJournalOfSource(const core::Context& ctx, db::Tx& tx, std::string_view sourceType,
                                           int64_t sourceID) {
  auto row = tx.query_row(ctx,
                          "SELECT FIRST 1 \"journalEntryId\" FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = ? "
                          "AND \"journalEntrySourceId\" = ? AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
                          {sourceType, sourceID});
  if (!row) return std::nullopt;
  return row->get_int64(0);
}

void softDeleteJournalsBySourceTx(const core::Context& ctx, db::Tx& tx, std::string_view sourceType, int64_t sourceID,
                                  int64_t userID) {
  // The trim only tests for a blank type; the queries below compare the type exactly as given.
  if (core::text::trim_space(sourceType).empty() || sourceID <= 0 || sourceID > INT32_MAX) return;
  std::vector<int64_t> entries;
  try {
    db::Rows rows = tx.query(ctx,
                             "SELECT \"journalEntryId\" FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = ? "
                             "AND \"journalEntrySourceId\" = ? AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
                             {sourceType, sourceID});
    while (rows.next()) entries.push_back(rows.get_int64(0));
  } catch (const core::Error& e) {
    // Only a missing table counts as nothing to take back; other database errors go on to the
    // caller.
    if (!db::is_table_unknown(e)) throw;
    return;  // no journal yet: nothing was posted to it
  }
  if (entries.empty()) return;
  // Their lines leave the cards' balances.
  for (int64_t id : entries) noteJournalBalanceChangeTx(ctx, tx, id);
  // The deletion test is repeated so that entries deleted earlier keep the user and time of their
  // own deletion.
  tx.exec(ctx,
          "UPDATE \"journalEntry\" SET \"journalEntryIsDeleted\" = TRUE, \"journalEntryUserId\" = ?, "
          "\"journalEntryDateTime\" = CURRENT_TIMESTAMP WHERE \"journalEntrySourceType\" = ? "
          "AND \"journalEntrySourceId\" = ? AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
          {positiveOrNull(userID), sourceType, sourceID});
}

JournalWriteResult writeJournalEntryTx(const core::Context& ctx, db::Tx& tx, const JournalEntryWrite& entry) {
  ensureJournalSchemaTx(ctx, tx);
  return writeCheckedEntry(ctx, tx, entry);
}

void insertTwoLineJournalEntryTx(const core::Context& ctx, db::Tx& tx, std::string_view prefix,
                                 std::string_view sourceType, int64_t sourceID, int64_t debitAccountCardID,
                                 core::Decimal amount, std::string_view notes, int64_t creditAccountCardID,
                                 int64_t userID, const core::CivilTime& entryDate, JournalCurrencyStamp stamp) {
  ensureJournalSchemaTx(ctx, tx);
  // This comes before the card check, so a zero amount with no cards set is skipped quietly
  // instead of being refused.
  if (amount.micros() <= 0) return;
  if (debitAccountCardID <= 0 || creditAccountCardID <= 0) {
    throw core::Error::coded(codes::kJournalAccountRequired);
  }
  // A stamp with no branch takes the default one in the writer.
  stamp = withBaseCurrency(ctx, tx, stamp, sourceType, sourceID);
  stamp.DocDebitTotal = stamp.DocCreditTotal = amount;

  JournalEntryWrite e;
  // Prefix "INV" and source 42 give "INV-42".
  e.DocumentNo = fmt::format("{}-{}", prefix, sourceID);
  e.Date = entryDate;
  e.SourceType = std::string(sourceType);
  e.SourceID = sourceID;
  e.Notes = std::string(notes);
  e.UserID = userID;
  // The order of the list gives the sort orders, debit 1 and credit 2. Both carry the same amount,
  // so the entry balances by construction.
  e.Lines = {{.AccountCardID = debitAccountCardID, .Debit = amount, .Notes = e.Notes},
             {.AccountCardID = creditAccountCardID, .Credit = amount, .Notes = e.Notes}};
  e.Stamp = stamp;
  // The schema was checked at the top, so the inner writer is called directly. Its result is
  // dropped: a caller does not learn whether the source already had its entry.
  writeCheckedEntry(ctx, tx, e);
}

}  // namespace qorvan::ledger
