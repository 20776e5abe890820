#include "ledger/journal_currency.hpp"

#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/names.hpp"
#include "org/branch_currency.hpp"
#include "masters/records.hpp"
#include "handler/codes.hpp"

namespace qorvan::ledger {
namespace {

constexpr std::string_view ErrInvalidJournalID = "invalidId";

bool isOne(core::Decimal rate) { return core::Decimal::nearly_equal(rate, kRateOne); }
core::Decimal rateOrOne(core::Decimal rate) { return rate.micros() <= 0 ? kRateOne : rate; }

void requireJournalID(int64_t journalID) {
  if (journalID < 1) throw core::Error::coded(codes::kInvalidId);
}

core::Decimal decimalOrZero(const db::Row& r, db::Col c) { return r.opt_decimal(c).value_or(core::Decimal{}); }
int64_t intOrZero(const db::Row& r, db::Col c) { return r.opt_int64(c).value_or(0); }

// What a source document says of its entry's currency.
struct SourceStamp {
  JournalCurrencyStamp Stamp;
  std::string CurrencyTxt, CurrencySymbol;
};

// The branch's base currency at rate 1, or nothing when there is no branch
// or it does not resolve.
std::optional<int64_t> baseCurrencyIfAny(const core::Context& ctx, const db::Querier& q, int64_t branchID) {
  if (branchID < 1) return std::nullopt;
  try {
    return org::resolveBranchBaseCurrency(ctx, q, branchID).ID;
  } catch (const std::exception& e) {
    core::log_warn("journal completion: branch {} has no base currency, base totals shown: {}", branchID, e.what());
    return std::nullopt;
  }
}

// The documents that carry their own currency and rate, joined to it for
// its name and symbol: table, total column.
struct CurrencyDocument {
  std::string_view type, table, total;
};
constexpr CurrencyDocument kCurrencyDocuments[] = {
    {"salesInvoice", "salesInvoice", "salesInvoiceNetTotal"},
    {"purchaseInvoice", "purchaseInvoice", "purchaseInvoiceTotal"},
    {"purchaseReturn", "purchaseReturn", "purchaseReturnTotal"},
    {"receiptVoucher", "receiptVoucher", "receiptVoucherPaymentTotal"},
    {"paymentVoucher", "paymentVoucher", "paymentVoucherPaymentTotal"},
};

std::optional<SourceStamp> readCurrencyDocument(const core::Context& ctx, const db::Querier& q,
                                                const CurrencyDocument& d, int64_t id) {
  const std::string t(d.table);
  const std::string sql = "SELECT s." + db::quote_ident(t + "BranchId") + ", s." + db::quote_ident(t + "CurrencyId") +
                          ", s." + db::quote_ident(t + "ExchangeRate") + ", s." + db::quote_ident(d.total) +
                          ", c.\"currencyTxt\", c.\"currencyTxt2\" FROM " + db::quote_ident(t) +
                          " s LEFT JOIN \"currency\" c ON c.\"currencyId\" = s." + db::quote_ident(t + "CurrencyId") +
                          " WHERE s." + db::quote_ident(t + "Id") + " = ?";
  auto row = q.query_row(ctx, sql, {id});
  if (!row) return std::nullopt;
  SourceStamp out;
  out.Stamp.BranchID = intOrZero(*row, 0);
  out.Stamp.CurrencyID = intOrZero(*row, 1);
  out.Stamp.ExchangeRate = row->opt_decimal(2).value_or(kRateOne);
  out.Stamp.DocDebitTotal = out.Stamp.DocCreditTotal = decimalOrZero(*row, 3);
  out.CurrencyTxt = row->opt_string(4).value_or("");
  out.CurrencySymbol = row->opt_string(5).value_or("");
  return out;
}

// Returns and debit notes take the currency of the invoice they correct,
// else their branch's base currency at rate 1.
std::optional<SourceStamp> readCorrectionDocument(const core::Context& ctx, const db::Querier& q,
                                                  std::string_view table, int64_t id) {
  const std::string t(table);
  auto row = q.query_row(ctx,
                         "SELECT " + db::quote_ident(t + "BranchId") + ", " +
                             db::quote_ident(t + "OriginalSalesInvoiceId") + ", " + db::quote_ident(t + "NetTotal") +
                             " FROM " + db::quote_ident(t) + " WHERE " + db::quote_ident(t + "Id") + " = ?",
                         {id});
  if (!row) return std::nullopt;
  SourceStamp out;
  out.Stamp.BranchID = intOrZero(*row, 0);
  out.Stamp.DocDebitTotal = out.Stamp.DocCreditTotal = decimalOrZero(*row, 2);
  if (const int64_t invoice = intOrZero(*row, 1); invoice > 0) {
    try {
      auto inv = q.query_row(ctx,
                             "SELECT \"salesInvoiceCurrencyId\", \"salesInvoiceExchangeRate\" FROM \"salesInvoice\" "
                             "WHERE \"salesInvoiceId\" = ?",
                             {invoice});
      if (inv) {
        out.Stamp.CurrencyID = intOrZero(*inv, 0);
        out.Stamp.ExchangeRate = inv->opt_decimal(1).value_or(kRateOne);
      }
    } catch (const std::exception& e) {
      core::log_warn("journal completion: invoice {} of {} {} unreadable, branch currency taken: {}", invoice, table,
                     id, e.what());
    }
  }
  if (out.Stamp.CurrencyID < 1) {
    if (auto base = baseCurrencyIfAny(ctx, q, out.Stamp.BranchID)) {
      out.Stamp.CurrencyID = *base;
      out.Stamp.ExchangeRate = kRateOne;
    }
  }
  return out;
}

// Cash movements, register closes and cash on delivery: one amount in the
// branch's base currency.
std::optional<SourceStamp> readBranchAmount(const core::Context& ctx, const db::Querier& q, std::string_view sql,
                                            int64_t id, bool absolute) {
  auto row = q.query_row(ctx, sql, {id});
  if (!row) return std::nullopt;
  core::Decimal amount = decimalOrZero(*row, 1);
  if (absolute) amount = amount.abs();
  return SourceStamp{stampFromBranchAmount(ctx, q, intOrZero(*row, 0), amount), {}, {}};
}

std::optional<SourceStamp> readOpeningBalance(const core::Context& ctx, const db::Querier& q, const journalDetail& d) {
  auto row = q.query_row(ctx,
                         "SELECT a.\"accountBranchId\", k.\"accountCardCurrencyId\", k.\"accountCardCurrencyRate\" "
                         "FROM \"account\" a LEFT JOIN \"accountCard\" k ON k.\"accountCardId\" = "
                         "a.\"accountAccountCardId\" WHERE a.\"accountId\" = ?",
                         {d.SourceID});
  if (!row) return std::nullopt;
  SourceStamp out;
  out.Stamp.BranchID = intOrZero(*row, 0);
  if (out.Stamp.BranchID < 1) out.Stamp.BranchID = org::resolveDefaultBranchID(ctx, q);
  out.Stamp.CurrencyID = intOrZero(*row, 1);
  out.Stamp.ExchangeRate = rateOrOne(decimalOrZero(*row, 2));
  if (out.Stamp.CurrencyID < 1) {
    out.Stamp.ExchangeRate = kRateOne;
    if (auto base = baseCurrencyIfAny(ctx, q, out.Stamp.BranchID)) out.Stamp.CurrencyID = *base;
  }
  out.Stamp.DocDebitTotal = d.DebitTotal;
  out.Stamp.DocCreditTotal = d.CreditTotal;
  return out;
}

// The source's stamp; nothing when its row is missing or its kind carries
// no currency. Failed reads are thrown.
std::optional<SourceStamp> readSourceStamp(const core::Context& ctx, const db::Querier& q, std::string_view type,
                                           const journalDetail& d) {
  if (!org::fitsIntegerKey(d.SourceID)) return std::nullopt;
  for (const auto& doc : kCurrencyDocuments) {
    if (type == doc.type) return readCurrencyDocument(ctx, q, doc, d.SourceID);
  }
  if (type == "salesReturn" || type == "salesDebitNote") return readCorrectionDocument(ctx, q, type, d.SourceID);
  if (type == "posCashMovement") {
    return readBranchAmount(ctx, q,
                            "SELECT s.\"posCashSessionBranchId\", m.\"posCashMovementAmount\" FROM \"posCashMovement\" m "
                            "LEFT JOIN \"posCashSession\" s ON s.\"posCashSessionId\" = m.\"posCashMovementSessionId\" "
                            "WHERE m.\"posCashMovementId\" = ?",
                            d.SourceID, false);
  }
  if (type == "posCashSessionClose") {
    return readBranchAmount(ctx, q,
                            "SELECT \"posCashSessionBranchId\", \"posCashSessionVariance\" FROM \"posCashSession\" "
                            "WHERE \"posCashSessionId\" = ?",
                            d.SourceID, true);
  }
  if (type == "salesDeliveryCod") {
    return readBranchAmount(ctx, q,
                            "SELECT \"salesDeliveryBranchId\", \"salesDeliveryCodCollectedAmount\" FROM "
                            "\"salesDelivery\" WHERE \"salesDeliveryId\" = ?",
                            d.SourceID, false);
  }
  if (type == "accountOpeningBalance") return readOpeningBalance(ctx, q, d);
  return std::nullopt;
}

}  // namespace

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

void applyJournalLineDocStampTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, core::Decimal rate,
                                std::span<const journalLineDocStamp> lines) {
  if (journalID <= 0) throw core::Error::coded(codes::kInvalidId);
  rate = rateOrOne(rate);
  if (!lines.empty()) {
    for (const auto& l : lines) {
      if (l.SortOrder <= 0 || !org::fitsIntegerKey(l.SortOrder)) continue;
      tx.exec(ctx,
              "UPDATE \"journalEntryLine\" SET \"journalEntryLineDocDebit\" = ?, \"journalEntryLineDocCredit\" = ? "
              "WHERE \"journalEntryId\" = ? AND \"journalEntryLineSortOrder\" = ? "
              "AND \"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE",
              {l.DocDebit, l.DocCredit, journalID, l.SortOrder});
    }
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

void stampJournalEntryTx(const core::Context& ctx, db::Tx& tx, int64_t journalID, const JournalCurrencyStamp& stamp,
                         std::span<const journalLineDocStamp> lines) {
  updateJournalCurrencyStampTx(ctx, tx, journalID, stamp);
  applyJournalLineDocStampTx(ctx, tx, journalID, stamp.ExchangeRate, lines);
}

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
  if (docDebit.micros() > 0 || docCredit.micros() > 0) return {docDebit, docCredit};
  if (debit.micros() <= 0 && credit.micros() <= 0) return {};
  return {debit, credit};
}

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

void enrichJournalFromSource(const core::Context& ctx, const db::Querier& q, journalDetail& d) {
  if (d.CurrencyID >= 1 || d.SourceID <= 0) return;
  const std::string_view type = core::trim_space(d.SourceType);
  if (type.empty() || core::text::equal_fold(type, "Manual")) return;
  const std::optional<SourceStamp> found = readSourceStamp(ctx, q, type, d);
  if (!found || found->Stamp.CurrencyID < 1) {
    enrichJournalBaseOnly(d);
    return;
  }
  JournalCurrencyStamp s = normalizeJournalStamp(found->Stamp);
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
  if (!found->CurrencyTxt.empty()) {
    d.CurrencyTxt = found->CurrencyTxt;
    d.CurrencySymbol = found->CurrencySymbol;
  }
  applyEnrichedLineDocs(d);
}

void enrichJournalListRow(const core::Context& ctx, const db::Querier& q, journalListRow& row) {
  if (row.CurrencyID >= 1) return;
  journalDetail d;
  static_cast<journalListRow&>(d) = row;
  try {
    enrichJournalFromSource(ctx, q, d);
  } catch (const std::exception& e) {
    core::log_warn("journal {}: completion from {} {} failed, shown as stored: {}", row.ID, row.SourceType,
                   row.SourceID, e.what());
    return;
  }
  row = static_cast<const journalListRow&>(d);
}

JournalCurrencyStamp stampFromBranchAmount(const core::Context& ctx, const db::Querier& q, int64_t branchID,
                                           core::Decimal amount) {
  if (branchID <= 0) return {0, 0, kRateOne, amount, amount};
  const int64_t currency = org::resolveBranchBaseCurrency(ctx, q, branchID).ID;
  return normalizeJournalStamp({branchID, currency, kRateOne, amount, amount});
}

}  // namespace qorvan::ledger
