#include "ledger/journal_writer.hpp"

#include <fmt/format.h>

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

namespace qorvan::ledger {
namespace {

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
  if (!core::Decimal::nearly_equal(t.Debit, t.Credit)) throw core::Error::coded(std::string(ErrJournalUnbalanced));
  return t;
}

int64_t insertHeader(const core::Context& ctx, db::Tx& tx, const JournalEntryWrite& e, const Totals& t) {
  const std::string notes = core::trim222(e.Notes);
  if (!e.Dimensions) {
    return tx
        .query_row(ctx,
                   "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
                   "\"journalEntrySourceType\", \"journalEntrySourceId\", \"journalEntryNotes\", "
                   "\"journalEntryDebitTotal\", \"journalEntryCreditTotal\", \"journalEntryIsDeleted\", "
                   "\"journalEntryUserId\", \"journalEntryDateTime\") "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"journalEntryId\"",
                   {e.DocumentNo, e.Date, e.SourceType, e.SourceID, notes, t.Debit, t.Credit, positiveOrNull(e.UserID)})
        ->get_int64(0);
  }
  const JournalHeaderDimensions& d = *e.Dimensions;
  return tx
      .query_row(
          ctx,
          "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
          "\"journalEntrySourceType\", \"journalEntrySourceId\", \"journalEntryNotes\", "
          "\"journalEntryDebitTotal\", \"journalEntryCreditTotal\", \"journalEntryBuildingId\", "
          "\"journalEntryDepartmentId\", \"journalEntryCostCenterId\", \"journalEntryIsDeleted\", "
          "\"journalEntryUserId\", \"journalEntryDateTime\") "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"journalEntryId\"",
          {e.DocumentNo, e.Date, e.SourceType, e.SourceID, notes, t.Debit, t.Credit, positiveOrNull(d.BuildingID),
           positiveOrNull(d.DepartmentID), positiveOrNull(d.CostCenterID), positiveOrNull(e.UserID)})
      ->get_int64(0);
}

void insertLine(const core::Context& ctx, db::Tx& tx, int64_t journalID, const JournalLineWrite& l, int sortOrder,
                int64_t userID) {
  tx.exec(ctx,
          "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
          "\"journalEntryLineAccountId\", \"journalEntryLineCostCenterId\", \"journalEntryLineDebit\", "
          "\"journalEntryLineCredit\", \"journalEntryLineNotes\", \"journalEntryLineSortOrder\", "
          "\"journalEntryLineIsDeleted\", \"journalEntryLineUserId\", \"journalEntryLineDateTime\") "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP)",
          {journalID, l.AccountCardID, positiveOrNull(l.AccountID), positiveOrNull(l.CostCenterID), l.Debit, l.Credit,
           core::trim222(l.Notes), sortOrder, positiveOrNull(userID)});
}

// The writer after the schema check.
JournalWriteResult writeCheckedEntry(const core::Context& ctx, db::Tx& tx, const JournalEntryWrite& e) {
  const Totals totals = balancedTotals(e.Lines);
  if (!e.SourceHasNoEntry) {
    if (auto existing = liveJournalOfSource(ctx, tx, e.SourceType, e.SourceID)) return {*existing, true};
  }
  // Every line on a live detail card, all of them read in one statement.
  std::vector<int64_t> cards;
  cards.reserve(e.Lines.size());
  for (const auto& l : e.Lines) cards.push_back(l.AccountCardID);
  checkPostableCardsTx(ctx, tx, cards);
  const int64_t id = insertHeader(ctx, tx, e, totals);
  int sortOrder = 0;
  for (const auto& l : e.Lines) insertLine(ctx, tx, id, l, ++sortOrder, e.UserID);
  stampJournalEntryTx(ctx, tx, id, normalizeJournalStamp(e.Stamp), e.LineDocs);
  return {id, false};
}

}  // namespace

void checkPostableCardsTx(const core::Context& ctx, db::Tx& tx, std::span<const int64_t> cardIDs) {
  std::set<int64_t> wanted;
  for (int64_t id : cardIDs) {
    if (id <= 0 || id > INT32_MAX) throw core::Error::coded(std::string(ErrInvalidAccountCard));
    wanted.insert(id);
  }
  const std::vector<int64_t> ids(wanted.begin(), wanted.end());
  if (db::memoHolds(tx, "accountCard", "\"accountCardType\"", ids)) {
    for (int64_t id : ids) {
      auto row = db::liveRowOf(ctx, tx, "accountCard", "\"accountCardType\"", id);
      if (!row || core::text::to_lower(core::text::trim_space(row->opt_string("accountCardType").value_or(""))) ==
                      "aggregate") {
        throw core::Error::coded(std::string(ErrInvalidAccountCard));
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
    if (db::is_table_unknown(e)) throw core::Error::coded(std::string(ErrInvalidAccountCard));
    throw;
  }
  size_t found = 0;
  while (rows.next()) ++found;
  if (found != ids.size()) throw core::Error::coded(std::string(ErrInvalidAccountCard));
}

std::optional<int64_t> liveJournalOfSource(const core::Context& ctx, db::Tx& tx, std::string_view sourceType,
                                           int64_t sourceID) {
  auto row =
      tx.query_row(ctx,
                   "SELECT FIRST 1 \"journalEntryId\" FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = ? "
                   "AND \"journalEntrySourceId\" = ? AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
                   {sourceType, sourceID});
  if (!row) return std::nullopt;
  return row->get_int64(0);
}

void softDeleteJournalsBySourceTx(const core::Context& ctx, db::Tx& tx, std::string_view sourceType,
                                  int64_t sourceID, int64_t userID) {
  if (core::text::trim_space(sourceType).empty() || sourceID <= 0 || sourceID > INT32_MAX) return;
  std::vector<int64_t> entries;
  try {
    db::Rows rows = tx.query(ctx,
                             "SELECT \"journalEntryId\" FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = ? "
                             "AND \"journalEntrySourceId\" = ? AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
                             {sourceType, sourceID});
    while (rows.next()) entries.push_back(rows.get_int64(0));
  } catch (const core::Error& e) {
    if (!db::is_table_unknown(e)) throw;
    return;  // no journal yet: nothing was posted to it
  }
  if (entries.empty()) return;
  // Their lines leave the cards' balances.
  for (int64_t id : entries) noteJournalBalanceChangeTx(ctx, tx, id);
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
  if (amount.micros() <= 0) return;
  if (debitAccountCardID <= 0 || creditAccountCardID <= 0) {
    throw core::Error::coded(std::string(ErrJournalAccountRequired));
  }
  if (stamp.CurrencyID <= 0 && stamp.BranchID > 0) {
    try {
      stamp.CurrencyID = org::resolveBranchBaseCurrency(ctx, tx, stamp.BranchID).ID;
      stamp.ExchangeRate = kRateOne;
    } catch (const std::exception& e) {
      core::logf("journal {} {}: branch {} has no base currency, posted without one: {}", sourceType, sourceID,
                 stamp.BranchID, e.what());
    }
  }
  stamp.DocDebitTotal = stamp.DocCreditTotal = amount;

  JournalEntryWrite e;
  e.DocumentNo = fmt::format("{}-{}", prefix, sourceID);
  e.Date = entryDate;
  e.SourceType = std::string(sourceType);
  e.SourceID = sourceID;
  e.Notes = std::string(notes);
  e.UserID = userID;
  e.Lines = {{.AccountCardID = debitAccountCardID, .Debit = amount, .Notes = e.Notes},
             {.AccountCardID = creditAccountCardID, .Credit = amount, .Notes = e.Notes}};
  e.Stamp = stamp;
  writeCheckedEntry(ctx, tx, e);
}

}  // namespace qorvan::ledger
