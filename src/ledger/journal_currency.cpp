/*
 * Gives journal entries their document currency, exchange rate and document totals, either stored
 * by stampJournalEntryTx or filled in on a read for entries that carry no currency. On a read,
 * sourceReadOf picks the columns for the kind of source, stampOfRow turns the source's row into a
 * stamp, and applySourceStamp puts it on the entry or falls back to the base totals at rate 1. The
 * list read does this in batches by kind and shares one StampMemo, so branches and invoices are
 * not looked up once a row. A rate is base currency per unit of document currency.
 */
#include "ledger/journal_currency.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "org/branch_currency.hpp"
#include "masters/records.hpp"
#include "handler/codes.hpp"

namespace qorvan::ledger {
namespace {

constexpr std::string_view ErrInvalidJournalID = "invalidId";

// Compared with a tolerance, so a rate a rounding step away from 1 counts as 1 and amounts are not
// divided by it.
bool isOne(core::Decimal rate) { return core::Decimal::nearly_equal(rate, kRateOne); }
// Zero and negative rates mean no rate was given; replacing them here also keeps
// computeDocFromBase from dividing by zero.
core::Decimal rateOrOne(core::Decimal rate) { return rate.micros() <= 0 ? kRateOne : rate; }

void requireJournalID(int64_t journalID) {
  if (journalID < 1) throw core::Error::coded(codes::kInvalidId);
}

// Source columns may be null, also because a LEFT JOIN found no partner row; null reads as 0,
// which the callers take as none.
core::Decimal decimalOrZero(const db::Row& r, db::Col c) { return r.opt_decimal(c).value_or(core::Decimal{}); }
int64_t intOrZero(const db::Row& r, db::Col c) { return r.opt_int64(c).value_or(0); }

// What a source document says of its entry's currency.
struct SourceStamp {
  // A CurrencyID below 1 means that the source names no currency; applySourceStamp then ignores
  // the whole stamp.
  JournalCurrencyStamp Stamp;
  // Filled by the Currency shape alone. When the name is empty the entry keeps the name and symbol
  // it already has.
  std::string CurrencyTxt, CurrencySymbol;
};

// What the rows of one read share: each branch's base currency and the
// default branch are read once, not once a row.
struct StampMemo {
  // An entry without a value records a branch whose currency did not resolve: baseCurrencyIfAny
  // takes it as the answer, branchAmountStamp tries again so that the error is thrown for its row.
  std::unordered_map<int64_t, std::optional<int64_t>> baseCurrency;
  std::optional<int64_t> defaultBranch;
  // The corrected invoices' currency and rate, read ahead for a page
  // (nothing: no such invoice); where that read failed, why.
  std::unordered_map<int64_t, std::optional<std::pair<int64_t, core::Decimal>>> invoices;
  // Not empty once a read of invoices has failed; from then on corrections under this memo take
  // their branch's currency.
  std::string invoicesUnreadable;
};

// The corrected invoices of a page's returns and notes, read a chunk of ids
// at a time.
void readCorrectedInvoices(const core::Context& ctx, const db::Querier& q, std::vector<int64_t> ids, StampMemo& memo) {
  // Several returns may correct one invoice; each id is asked for once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  try {
    for (size_t from = 0; from < ids.size(); from += db::kMaxInList) {
      const size_t to = std::min(ids.size(), from + db::kMaxInList);
      std::vector<db::Value> params(ids.begin() + from, ids.begin() + to);
      // Marks the ids as looked up before the query, so an invoice without a row stays in the map
      // with no value and is not queried again.
      for (size_t k = from; k < to; ++k) memo.invoices[ids[k]] = std::nullopt;
      db::Rows rows = q.query(ctx,
                              "SELECT \"salesInvoiceCurrencyId\", \"salesInvoiceExchangeRate\", \"salesInvoiceId\" "
                              "FROM \"salesInvoice\" WHERE \"salesInvoiceId\" IN (" +
                                  db::placeholders(to - from) + ")",
                              params);
      while (rows.next())
        memo.invoices[rows.get_int64(2)] = std::pair{intOrZero(rows, 0), rows.opt_decimal(1).value_or(kRateOne)};
    }
  } catch (const std::exception& e) {
    // Drops the ids of the whole call, including chunks already read, so that a mark left by a
    // failed query cannot pass for a missing invoice. The error is not thrown; callers must look
    // at invoicesUnreadable.
    for (const int64_t id : ids) memo.invoices.erase(id);
    memo.invoicesUnreadable = e.what();
  }
}

// The branch's base currency at rate 1, or nothing when there is no branch
// or it does not resolve.
std::optional<int64_t> baseCurrencyIfAny(const core::Context& ctx, const db::Querier& q, int64_t branchID,
                                         StampMemo& memo) {
  if (branchID < 1) return std::nullopt;
  if (const auto it = memo.baseCurrency.find(branchID); it != memo.baseCurrency.end()) return it->second;
  std::optional<int64_t> out;
  try {
    out = org::resolveBranchBaseCurrency(ctx, q, branchID).ID;
  } catch (const std::exception& e) {
    core::log_warn("journal completion: branch {} has no base currency, base totals shown: {}", branchID, e.what());
  }
  // Stored also when nothing resolved, so a failing branch costs one lookup and one warning per
  // memo rather than one per row.
  memo.baseCurrency.emplace(branchID, out);
  return out;
}

// A branch amount's stamp as stampFromBranchAmount makes it, its base
// currency read once a branch; its failure is thrown for each row.
JournalCurrencyStamp branchAmountStamp(const core::Context& ctx, const db::Querier& q, int64_t branchID,
                                       core::Decimal amount, StampMemo& memo) {
  if (branchID > 0) {
    const auto it = memo.baseCurrency.find(branchID);
    // A remembered failure has no value and falls through to the call below, which throws it for
    // this row too.
    if (it != memo.baseCurrency.end() && it->second)
      return normalizeJournalStamp({branchID, *it->second, kRateOne, amount, amount});
  }
  const JournalCurrencyStamp s = stampFromBranchAmount(ctx, q, branchID, amount);
  // Assigns rather than emplaces, because the memo may already hold this branch without a value.
  if (branchID > 0) memo.baseCurrency[branchID] = s.CurrencyID;
  return s;
}

// How each kind of source is read: its columns (the stamp is made from them,
// from the first), its tables and its id column. One row is read by the id;
// a page's rows of one kind in one statement by their ids.
enum class SourceShape { Currency, Correction, BranchAmount, BranchAmountAbsolute, Opening };
// stampOfRow reads the columns by position, so their order must match its case for the shape. The
// page read appends the id as the last column, which leaves those positions unchanged.
struct SourceRead {
  SourceShape shape;
  std::string columns, from, id;
};

// The documents that carry their own currency and rate, joined to it for
// its name and symbol: table, total column.
struct CurrencyDocument {
  // The branch, currency, rate and id columns are named by the table name plus a suffix, so a
  // table added here must follow that pattern; the total is spelled out because its suffix differs
  // between documents.
  std::string_view type, table, total;
};
constexpr CurrencyDocument kCurrencyDocuments[] = {
    {"salesInvoice", "salesInvoice", "salesInvoiceNetTotal"},
    {"purchaseInvoice", "purchaseInvoice", "purchaseInvoiceTotal"},
    {"purchaseReturn", "purchaseReturn", "purchaseReturnTotal"},
    {"receiptVoucher", "receiptVoucher", "receiptVoucherPaymentTotal"},
    {"paymentVoucher", "paymentVoucher", "paymentVoucherPaymentTotal"},
};

// Expects the type trimmed and in exact letter case. For "receiptVoucher" the columns are
// receiptVoucherBranchId, receiptVoucherCurrencyId, receiptVoucherExchangeRate and
// receiptVoucherPaymentTotal, then the currency's two texts; the LEFT JOIN keeps a voucher whose
// currency row is missing.
std::optional<SourceRead> sourceReadOf(std::string_view type) {
  for (const auto& doc : kCurrencyDocuments) {
    if (type != doc.type) continue;
    const std::string t(doc.table);
    return SourceRead{SourceShape::Currency,
                      "s." + db::quote_ident(t + "BranchId") + ", s." + db::quote_ident(t + "CurrencyId") + ", s." +
                          db::quote_ident(t + "ExchangeRate") + ", s." + db::quote_ident(doc.total) +
                          ", c.\"currencyTxt\", c.\"currencyTxt2\"",
                      db::quote_ident(t) + " s LEFT JOIN \"currency\" c ON c.\"currencyId\" = s." +
                          db::quote_ident(t + "CurrencyId"),
                      "s." + db::quote_ident(t + "Id")};
  }
  // Returns and debit notes take the currency of the invoice they correct,
  // else their branch's base currency at rate 1.
  if (type == "salesReturn" || type == "salesDebitNote") {
    // Column 1 is the corrected invoice's id, not a currency; enrichJournalListRows also reads it
    // there to fetch the invoices ahead.
    const std::string t(type);
    return SourceRead{SourceShape::Correction,
                      "s." + db::quote_ident(t + "BranchId") + ", s." + db::quote_ident(t + "OriginalSalesInvoiceId") +
                          ", s." + db::quote_ident(t + "NetTotal"),
                      db::quote_ident(t) + " s", "s." + db::quote_ident(t + "Id")};
  }
  // Cash movements, register closes and cash on delivery: one amount in the
  // branch's base currency.
  if (type == "posCashMovement") {
    // The branch belongs to the session, not the movement. Without a session the branch reads as
    // 0, the stamp gets currency 0 and the entry shows its base totals.
    return SourceRead{SourceShape::BranchAmount, "s.\"posCashSessionBranchId\", m.\"posCashMovementAmount\"",
                      "\"posCashMovement\" m LEFT JOIN \"posCashSession\" s ON s.\"posCashSessionId\" = "
                      "m.\"posCashMovementSessionId\"",
                      "m.\"posCashMovementId\""};
  }
  if (type == "posCashSessionClose") {
    // The variance can be below zero, while a document total is shown without a sign, hence the
    // shape that takes the absolute value.
    return SourceRead{SourceShape::BranchAmountAbsolute, "s.\"posCashSessionBranchId\", s.\"posCashSessionVariance\"",
                      "\"posCashSession\" s", "s.\"posCashSessionId\""};
  }
  if (type == "salesDeliveryCod") {
    return SourceRead{SourceShape::BranchAmount, "s.\"salesDeliveryBranchId\", s.\"salesDeliveryCodCollectedAmount\"",
                      "\"salesDelivery\" s", "s.\"salesDeliveryId\""};
  }
  if (type == "accountOpeningBalance") {
    // The currency and rate are those of the account's card. No amount is read, as the entry's own
    // totals are used.
    return SourceRead{SourceShape::Opening,
                      "a.\"accountBranchId\", k.\"accountCardCurrencyId\", k.\"accountCardCurrencyRate\"",
                      "\"account\" a LEFT JOIN \"accountCard\" k ON k.\"accountCardId\" = a.\"accountAccountCardId\"",
                      "a.\"accountId\""};
  }
  // A kind not listed carries no currency here; its entries show their base totals.
  return std::nullopt;
}

// The stamp the source's row gives d's entry. Failed reads are thrown.
SourceStamp stampOfRow(const core::Context& ctx, const db::Querier& q, SourceShape shape, const db::Row& row,
                       const journalDetail& d, StampMemo& memo) {
  SourceStamp out;
  switch (shape) {
    case SourceShape::Currency:
      out.Stamp.BranchID = intOrZero(row, 0);
      out.Stamp.CurrencyID = intOrZero(row, 1);
      out.Stamp.ExchangeRate = row.opt_decimal(2).value_or(kRateOne);
      // An entry balances, so the document's one total stands for both sides.
      out.Stamp.DocDebitTotal = out.Stamp.DocCreditTotal = decimalOrZero(row, 3);
      out.CurrencyTxt = row.opt_string(4).value_or("");
      out.CurrencySymbol = row.opt_string(5).value_or("");
      break;
    case SourceShape::Correction: {
      out.Stamp.BranchID = intOrZero(row, 0);
      out.Stamp.DocDebitTotal = out.Stamp.DocCreditTotal = decimalOrZero(row, 2);
      if (const int64_t invoice = intOrZero(row, 1); invoice > 0) {
        try {
          // After a failed read ahead each correction takes the same path as a failure of its own:
          // a warning, then the branch's currency, with no further query.
          if (!memo.invoicesUnreadable.empty()) throw std::runtime_error(memo.invoicesUnreadable);
          // Reached without a read ahead when a single entry is completed; for a page the ids are
          // already in the memo.
          if (!memo.invoices.contains(invoice)) readCorrectedInvoices(ctx, q, {invoice}, memo);
          // Checked again because readCorrectedInvoices records its failure instead of throwing
          // it.
          if (!memo.invoicesUnreadable.empty()) throw std::runtime_error(memo.invoicesUnreadable);
          if (const auto& inv = memo.invoices[invoice]) std::tie(out.Stamp.CurrencyID, out.Stamp.ExchangeRate) = *inv;
        } catch (const std::exception& e) {
          core::log_warn("journal completion: invoice {} of {} {} unreadable, branch currency taken: {}", invoice,
                         d.SourceType, d.SourceID, e.what());
        }
      }
      // Covers a correction with no invoice, a missing or unreadable one, and an invoice without a
      // currency. The rate is reset as well: an invoice with rate 3.75 but no currency must not
      // leave 3.75 beside the branch's base currency. If the branch does not resolve either, the
      // currency stays 0.
      if (out.Stamp.CurrencyID < 1) {
        if (auto base = baseCurrencyIfAny(ctx, q, out.Stamp.BranchID, memo)) {
          out.Stamp.CurrencyID = *base;
          out.Stamp.ExchangeRate = kRateOne;
        }
      }
      break;
    }
    case SourceShape::BranchAmount:
    case SourceShape::BranchAmountAbsolute: {
      core::Decimal amount = decimalOrZero(row, 1);
      // A variance of -12.50 gives 12.50 as both document totals.
      if (shape == SourceShape::BranchAmountAbsolute) amount = amount.abs();
      out.Stamp = branchAmountStamp(ctx, q, intOrZero(row, 0), amount, memo);
      break;
    }
    case SourceShape::Opening:
      out.Stamp.BranchID = intOrZero(row, 0);
      if (out.Stamp.BranchID < 1) {
        // Resolved at most once per memo, and not before an account without a branch needs it.
        if (!memo.defaultBranch) memo.defaultBranch = org::resolveDefaultBranchID(ctx, q);
        out.Stamp.BranchID = *memo.defaultBranch;
      }
      out.Stamp.CurrencyID = intOrZero(row, 1);
      out.Stamp.ExchangeRate = rateOrOne(decimalOrZero(row, 2));
      // A card without a currency is kept in the base currency, where a rate stored on the card
      // has no meaning, so it is set to 1.
      if (out.Stamp.CurrencyID < 1) {
        out.Stamp.ExchangeRate = kRateOne;
        if (auto base = baseCurrencyIfAny(ctx, q, out.Stamp.BranchID, memo)) out.Stamp.CurrencyID = *base;
      }
      out.Stamp.DocDebitTotal = d.DebitTotal;
      out.Stamp.DocCreditTotal = d.CreditTotal;
      break;
  }
  return out;
}

// Whether d's entry is completed from its source at all: manual entries,
// source id 0 and stamped entries are left alone.
bool completedFromSource(const journalListRow& d) {
  // A currency id of 1 or more marks an entry stamped when it was written; completing it again
  // could replace stored values with the source's present ones.
  if (d.CurrencyID >= 1 || d.SourceID <= 0) return false;
  const std::string_view type = core::trim_space(d.SourceType);
  return !type.empty() && !core::text::equal_fold(type, "Manual");
}

// d completed from what its source was found to say (nothing: no row, or a
// kind or id that carries no currency).
void applySourceStamp(journalDetail& d, const std::optional<SourceStamp>& found) {
  // An entry whose source row is gone or names no currency is still completed, from its own
  // totals.
  if (!found || found->Stamp.CurrencyID < 1) {
    enrichJournalBaseOnly(d);
    return;
  }
  JournalCurrencyStamp s = normalizeJournalStamp(found->Stamp);
  // A source without a positive total leaves it to the entry: base totals of 375 at rate 3.75
  // become document totals of 100. At rate 1 the entry's totals are taken unchanged.
  if (s.DocDebitTotal.micros() <= 0 && s.DocCreditTotal.micros() <= 0) {
    s.DocDebitTotal = d.DebitTotal;
    s.DocCreditTotal = d.CreditTotal;
    if (!isOne(s.ExchangeRate)) {
      s.DocDebitTotal = computeDocFromBase(s.DocDebitTotal, s.ExchangeRate);
      s.DocCreditTotal = computeDocFromBase(s.DocCreditTotal, s.ExchangeRate);
    }
  }
  d.BranchID = s.BranchID;
  d.CurrencyID = s.CurrencyID;
  d.ExchangeRate = s.ExchangeRate;
  d.DocDebitTotal = s.DocDebitTotal;
  d.DocCreditTotal = s.DocCreditTotal;
  // Name and symbol change together, so the symbol of one currency is not shown beside the name of
  // another.
  if (!found->CurrencyTxt.empty()) {
    d.CurrencyTxt = found->CurrencyTxt;
    d.CurrencySymbol = found->CurrencySymbol;
  }
  applyEnrichedLineDocs(d);
}

}  // namespace

// Corrects the rate alone; ids and totals pass through as given.
JournalCurrencyStamp normalizeJournalStamp(JournalCurrencyStamp stamp) {
  stamp.ExchangeRate = rateOrOne(stamp.ExchangeRate);
  return stamp;
}

void updateJournalCurrencyStampTx(const core::Context& ctx, db::Tx& tx, int64_t journalID,
                                  const JournalCurrencyStamp& stamp) {
  requireJournalID(journalID);
  const JournalCurrencyStamp s = normalizeJournalStamp(stamp);
  tx.exec(ctx,
          "UPDATE \"journalEntry\" SET \"journalEntryBranchId\" = ?, \"journalEntryCurrencyId\" = ?, "
          "\"journalEntryExchangeRate\" = ?, \"journalEntryDocDebitTotal\" = ?, \"journalEntryDocCreditTotal\" = ? "
          "WHERE \"journalEntryId\" = ?",
          {db::nullableId(s.BranchID), db::nullableId(s.CurrencyID), s.ExchangeRate, s.DocDebitTotal, s.DocCreditTotal,
           journalID});
}

// Works in one of three ways: given lines are written as they are and the rate is not used;
// without lines at rate 1 one statement copies the base amounts; at another rate each live line is
// converted and written by its id.
void applyJournalLineDocStampTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, core::Decimal rate,
                                std::span<const journalLineDocStamp> lines) {
  if (journalID <= 0) throw core::Error::coded(codes::kInvalidId);
  rate = rateOrOne(rate);
  if (!lines.empty()) {
    for (const auto& l : lines) {
      // A sort order below 1 or too large for the integer key cannot name a line, so it is passed
      // over without ending the others.
      if (l.SortOrder <= 0 || !org::fitsIntegerKey(l.SortOrder)) continue;
      tx.exec(ctx,
              "UPDATE \"journalEntryLine\" SET \"journalEntryLineDocDebit\" = ?, \"journalEntryLineDocCredit\" = ? "
              "WHERE \"journalEntryId\" = ? AND \"journalEntryLineSortOrder\" = ? "
              "AND \"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE",
              {l.DocDebit, l.DocCredit, journalID, l.SortOrder});
    }
    // Lines that were not given keep their document amounts; nothing is derived for them.
    return;
  }
  if (isOne(rate)) {
    tx.exec(ctx,
            "UPDATE \"journalEntryLine\" SET "
            "\"journalEntryLineDocDebit\" = CAST(COALESCE(\"journalEntryLineDebit\", 0) AS DECIMAL(18,6)), "
            "\"journalEntryLineDocCredit\" = CAST(COALESCE(\"journalEntryLineCredit\", 0) AS DECIMAL(18,6)) "
            "WHERE \"journalEntryId\" = ? AND \"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE",
            {journalID});
    return;
  }
  // The division is done here by computeDocFromBase, not in SQL, so stored lines round as every
  // other use of that function does. A debit of 75 at rate 3.75 is stored as 20.
  db::Rows rows = tx.query(ctx,
                           "SELECT \"journalEntryLineId\", COALESCE(\"journalEntryLineDebit\", 0), "
                           "COALESCE(\"journalEntryLineCredit\", 0) FROM \"journalEntryLine\" "
                           "WHERE \"journalEntryId\" = ? AND \"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE "
                           "ORDER BY COALESCE(\"journalEntryLineSortOrder\", 0), \"journalEntryLineId\"",
                           {journalID});
  while (rows.next()) {
    tx.exec(ctx,
            "UPDATE \"journalEntryLine\" SET \"journalEntryLineDocDebit\" = ?, \"journalEntryLineDocCredit\" = ? "
            "WHERE \"journalEntryLineId\" = ?",
            {computeDocFromBase(rows.get_decimal(1), rate), computeDocFromBase(rows.get_decimal(2), rate),
             rows.get_int64(0)});
  }
}

// Both writes belong to the caller's transaction, so head and lines are committed or rolled back
// together. Each step replaces a rate of 0 or less by 1 itself, so the raw stamp may be passed.
void stampJournalEntryTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, const JournalCurrencyStamp& stamp,
                         std::span<const journalLineDocStamp> lines) {
  updateJournalCurrencyStampTx(ctx, tx, journalID, stamp);
  applyJournalLineDocStampTx(ctx, tx, journalID, stamp.ExchangeRate, lines);
}

// The reverse of computeJournalBaseAmount: 75 at rate 3.75 gives 20, and 20 times 3.75 gives 75
// again. Amounts of 0 or less give 0 in both.
core::Decimal computeDocFromBase(core::Decimal base, core::Decimal rate) {
  if (base.micros() <= 0) return {};
  rate = rateOrOne(rate);
  if (isOne(rate)) return base;
  return base / rate;
}

core::Decimal computeJournalBaseAmount(core::Decimal doc, core::Decimal rate) {
  if (doc.micros() <= 0) return {};
  return doc * rateOrOne(rate);
}

JournalLineDocAmounts journalLineDocAmounts(core::Decimal debit, core::Decimal credit, core::Decimal docDebit,
                                            core::Decimal docCredit, core::Decimal /*rate*/) {
  // One positive side is enough to keep both stored amounts, so a line with document credit 20
  // keeps its document debit of 0.
  if (docDebit.micros() > 0 || docCredit.micros() > 0) return {docDebit, docCredit};
  if (debit.micros() <= 0 && credit.micros() <= 0) return {};
  return {debit, credit};
}

// Leaves the branch and currency ids alone, so the entry still counts as unstamped on a later
// read.
void enrichJournalBaseOnly(journalDetail& d) {
  d.DocDebitTotal = d.DebitTotal;
  d.DocCreditTotal = d.CreditTotal;
  d.ExchangeRate = kRateOne;
  applyEnrichedLineDocs(d);
}

void applyEnrichedLineDocs(journalDetail& d) {
  for (auto& l : d.Lines) {
    auto docs = journalLineDocAmounts(l.Debit, l.Credit, l.DocDebit, l.DocCredit, d.ExchangeRate);
    if (docs.DocDebit.micros() <= 0 && docs.DocCredit.micros() <= 0) {
      docs = {computeDocFromBase(l.Debit, d.ExchangeRate), computeDocFromBase(l.Credit, d.ExchangeRate)};
    }
    l.DocDebit = docs.DocDebit;
    l.DocCredit = docs.DocCredit;
  }
}

// For a single entry, a failed read of its source is thrown to the caller, unlike in the list
// functions, which log it and keep the row.
void enrichJournalFromSource(const core::Context& ctx, const db::Querier& q, journalDetail& d) {
  if (!completedFromSource(d)) return;
  const std::string_view type = core::trim_space(d.SourceType);
  const auto read = sourceReadOf(type);
  std::optional<SourceStamp> found;
  // A source id outside the integer key's range cannot match a row; the query is skipped and the
  // base totals are taken.
  if (read && org::fitsIntegerKey(d.SourceID)) {
    auto row = q.query_row(ctx, "SELECT " + read->columns + " FROM " + read->from + " WHERE " + read->id + " = ?",
                           {d.SourceID});
    StampMemo memo;
    if (row) found = stampOfRow(ctx, q, read->shape, *row, d, memo);
  }
  applySourceStamp(d, found);
}

// Goes through the page read, so a failure here is logged and leaves the row as it was.
void enrichJournalListRow(const core::Context& ctx, const db::Querier& q, journalListRow& row) {
  enrichJournalListRows(ctx, q, std::span<journalListRow>(&row, 1));
}

void enrichJournalListRows(const core::Context& ctx, const db::Querier& q, std::span<journalListRow> rows) {
  // The rows to complete by the kind of their source, each kind's read made
  // once; the others take their base totals, as one read would give them.
  struct Kind {
    SourceRead read;
    std::vector<size_t> at;
  };
  // std::less<> lets find take the string_view without building a string for each row.
  std::map<std::string, Kind, std::less<>> byKind;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!completedFromSource(rows[i])) continue;
    const std::string_view type = core::trim_space(rows[i].SourceType);
    if (org::fitsIntegerKey(rows[i].SourceID)) {
      auto it = byKind.find(type);
      if (it == byKind.end())
        if (auto read = sourceReadOf(type)) it = byKind.emplace(std::string(type), Kind{std::move(*read), {}}).first;
      if (it != byKind.end()) {
        // Positions in rows are kept rather than copies, so results go back in place and the
        // page's order does not change.
        it->second.at.push_back(i);
        continue;
      }
    }
    journalDetail d;
    // applySourceStamp works on a detail, so the list part is copied in and back out; Lines stays
    // empty and no line is touched.
    static_cast<journalListRow&>(d) = rows[i];
    applySourceStamp(d, std::nullopt);
    rows[i] = static_cast<const journalListRow&>(d);
  }
  // Shared by all kinds of the page, so a branch met under invoices is not resolved again under
  // vouchers.
  StampMemo memo;
  for (const auto& [type, kind] : byKind) {
    const SourceRead& read = kind.read;
    std::vector<int64_t> ids;
    for (const size_t i : kind.at) ids.push_back(rows[i].SourceID);
    // Entries may share a source: source ids 7, 9 and 7 ask for 7 and 9, and all three rows are
    // still completed through kind.at.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::unordered_map<int64_t, db::Row> sources;
    try {
      for (size_t from = 0; from < ids.size(); from += db::kMaxInList) {
        const size_t to = std::min(ids.size(), from + db::kMaxInList);
        const std::vector<db::Value> params(ids.begin() + from, ids.begin() + to);
        db::Rows found = q.query(ctx,
                                 "SELECT " + read.columns + ", " + read.id + " FROM " + read.from + " WHERE " +
                                     read.id + " IN (" + db::placeholders(to - from) + ")",
                                 params);
        // The id was selected last, behind the columns stampOfRow reads by position.
        const size_t idCol = found.column_count() - 1;
        while (found.next()) sources.emplace(found.get_int64(idCol), found.row());
      }
    } catch (const std::exception& e) {
      core::log_warn("journals: completion of {} rows from {} failed, shown as stored: {}", kind.at.size(), type,
                     e.what());
      // One failed chunk leaves all rows of this kind as stored; the other kinds go on.
      continue;
    }
    if (read.shape == SourceShape::Correction) {
      std::vector<int64_t> invoices;
      for (const auto& [id, row] : sources)
        if (const int64_t invoice = intOrZero(row, 1); invoice > 0) invoices.push_back(invoice);
      // Must run before the rows are stamped; otherwise stampOfRow would query the invoices one at
      // a time.
      readCorrectedInvoices(ctx, q, std::move(invoices), memo);
    }
    for (const size_t i : kind.at) {
      journalDetail d;
      static_cast<journalListRow&>(d) = rows[i];
      // Work is done on the copy d and written back after success, so a failure partway leaves the
      // row whole and does not end the page.
      try {
        std::optional<SourceStamp> found;
        if (const auto it = sources.find(d.SourceID); it != sources.end())
          found = stampOfRow(ctx, q, read.shape, it->second, d, memo);
        applySourceStamp(d, found);
      } catch (const std::exception& e) {
        core::log_warn("journal {}: completion from {} {} failed, shown as stored: {}", d.ID, d.SourceType, d.SourceID,
                       e.what());
        continue;
      }
      rows[i] = static_cast<const journalListRow&>(d);
    }
  }
}

JournalCurrencyStamp stampFromBranchAmount(const core::Context& ctx, const db::Querier& q, int64_t branchID,
                                           core::Decimal amount) {
  // Without a branch no currency can be resolved; currency id 0 makes applySourceStamp fall back
  // to the base totals.
  if (branchID <= 0) return {0, 0, kRateOne, amount, amount};
  // A branch whose base currency does not resolve throws from here; branchAmountStamp passes that
  // on.
  const int64_t currency = org::resolveBranchBaseCurrency(ctx, q, branchID).ID;
  return normalizeJournalStamp({branchID, currency, kRateOne, amount, amount});
}

}  // namespace qorvan::ledger
