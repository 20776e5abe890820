/*
 * Turns a stored draft voucher into a balanced journal entry and marks it Posted, all inside the
 * caller's transaction. The voucher's JSON row is first flattened into a PostingVoucher, which the
 * checks, the journal lines and the write-backs then share. postVoucherTx sets the order: lock the
 * voucher, reload it, lock its invoices, validate, write the accounting, apply installments,
 * advance cheque numbers, and flip the status last. The invoice sums read by the validation travel
 * on in a CheckedInvoices map, so they hold only while those invoice locks are held. Refusals are
 * thrown as codes, and nothing here commits or rolls back.
 */
#include "vouchers/voucher_posting.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/clock.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "db/names.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "ledger/journal_writer.hpp"
#include "purchases/documents.hpp"
#include "sales/installments.hpp"
#include "ledger/open_items/invoice_open_parts.hpp"
#include "vouchers/voucher_records.hpp"
#include "handler/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::vouchers {
namespace {

using core::Decimal;
using handler::fail;
using Json = nlohmann::ordered_json;

std::string q(const std::string& name) { return db::quote_ident(name); }

// A missing key, a null or a value that is not an integer reads as 0. The later checks test for
// ids below 1, so 0 serves as "not set" throughout.
int64_t idOf(const Json& j, const std::string& key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}
Decimal amountOf(const Json& j, const std::string& key, double otherwise = 0) {
  return handler::decimalOr(j, key.c_str(), Decimal::from_double(otherwise));
}
// A missing key, a null or a value of another type reads as the empty string, so a row with gaps
// does not throw here.
std::string textOf(const Json& j, const std::string& key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string_view accountRequired(const VoucherKind& k) {
  return k.paysOut ? "vendorAccountRequired" : "customerAccountRequired";
}
// A payment's allocation without an invoice marks a refund; it settles none.
bool isMarker(const VoucherKind& k, const PostingAllocLine& a) { return k.paysOut && a.invoiceId <= 0; }

// One invoice as the checks need it. A payee or currency of 0 stands for a null column.
struct InvoiceFacts {
  Decimal total;
  std::string status;
  int64_t payee = 0, currency = 0;
};

// The live invoice's settleable total, status, payee and currency; any
// failure or no row is the kind's "invalid…" code.
InvoiceFacts readInvoice(const core::Context& ctx, const db::Querier& db, const VoucherKind& k, int64_t id) {
  std::optional<db::Row> r;
  try {
    // An id the column cannot hold is not sent to the database; the row stays empty and the
    // invoice is refused as invalid below.
    if (handler::fitsIntegerColumn(id)) {
      r = db.query_row(ctx,
                       fmt::format("SELECT COALESCE({}, 0), COALESCE({}, ''), {}, {} FROM {} WHERE {} = ? AND {} IS "
                                   "DISTINCT FROM TRUE",
                                   q(std::string(k.invoiceTotalColumn)), q(k.invoiceCol("Status")),
                                   q(std::string(k.invoicePartyColumn)), q(k.invoiceCol("CurrencyId")),
                                   q(std::string(k.invoiceTable)), q(k.invoiceCol("Id")), q(k.invoiceCol("IsDeleted"))),
                       {id});
    }
  } catch (const std::exception&) {
    // When the context itself has ended, the original error goes on, so an interrupted request is
    // not reported as a bad invoice.
    if (!ctx.err().empty()) throw;
    r.reset();
  }
  if (!r) fail(k.invalidInvoice);
  // Null payee and currency become 0, which checkAllocation refuses as a mismatch even if the
  // voucher's own id were 0 too.
  return {r->get_decimal(0), r->get_string(1), r->is_null(2) ? 0 : r->get_int64(2), r->is_null(3) ? 0 : r->get_int64(3)};
}

// The exclude argument is the id of the voucher being posted, so that its own allocations do not
// count as already paid against it.
InvoiceOpenParts openPartsOf(const core::Context& ctx, const db::Querier& db, const VoucherKind& k, int64_t invoice,
                             int64_t exclude) {
  return k.paysOut ? loadInvoicePaymentOpenParts(ctx, db, invoice, exclude)
                   : loadSalesInvoiceReceiptOpenParts(ctx, db, invoice, exclude);
}

// What an allocation's check read of its invoice; the post's write-backs
// use it rather than reading the same sums again under the same locks.
struct CheckedInvoice {
  Decimal total;
  InvoiceOpenParts parts;
};
using CheckedInvoices = std::map<int64_t, CheckedInvoice>;

// The invoice checks the validation and the revalidation share.
void checkAllocation(const core::Context& ctx, const db::Querier& db, const VoucherKind& k, const PostingVoucher& v,
                     const PostingAllocLine& a, CheckedInvoices* checked = nullptr) {
  // The order of the tests decides which code is reported: existence, status, payee, currency, and
  // last the balance, whose sums are read only once the rest has passed.
  const InvoiceFacts inv = readInvoice(ctx, db, k, a.invoiceId);
  if (inv.status != states::document::kPosted) fail("sourceInvoiceNotPosted");
  if (inv.payee < 1 || inv.payee != v.payeeId) fail(k.partyMismatch);
  if (inv.currency < 1 || inv.currency != v.currencyId) fail("currencyMismatch");
  const InvoiceOpenParts parts = openPartsOf(ctx, db, k, a.invoiceId, v.id);
  // The open balance is the total less returns and earlier payments, and paying it in full is
  // allowed. With a total of 1000, returns of 100 and 300 paid, 600 is open: an amount of 600
  // passes and 600.01 is refused.
  if (a.amount - (inv.total - parts.ReturnedTotal - parts.AlreadyPaid) > Decimal()) fail("amountExceedsOpenBalance");
  if (checked) (*checked)[a.invoiceId] = {inv.total, parts};
}

// An unset account is written as an empty value, not as the id 0, which would name a card.
db::Value cardValue(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }

// The voucher's date as local civil time. An empty or unreadable date does not stop the post: the
// parse error is swallowed and the current time is used instead.
core::CivilTime journalDate(const std::string& docDate) {
  std::optional<core::Time> t;
  try {
    t = core::parseOptionalTimestamp(docDate);
  } catch (const std::exception&) {
  }
  if (!t) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(core::systemClock().wallNow().time_since_epoch()).count();
    t = core::Time::from_unix_nano(ns);
  }
  return core::LocalCivil(*t);
}

// A journal line with its amounts told twice: base holds them multiplied by the pay line's rate,
// docDebit and docCredit hold them in the voucher's currency.
struct Line {
  ledger::JournalLineWrite base;
  Decimal docDebit, docCredit;
};

void addDebit(std::vector<Line>& lines, int64_t card, int64_t costCenter, Decimal base, Decimal doc, std::string notes) {
  lines.push_back(
      {{.AccountCardID = card, .CostCenterID = costCenter, .Debit = base, .Notes = std::move(notes)}, doc, Decimal()});
}
void addCredit(std::vector<Line>& lines, int64_t card, int64_t costCenter, Decimal base, Decimal doc,
               std::string notes) {
  lines.push_back(
      {{.AccountCardID = card, .CostCenterID = costCenter, .Credit = base, .Notes = std::move(notes)}, Decimal(), doc});
}

// The journal lines of the voucher in journal order: the payee line, then
// each pay line's source, commission and commission tax.
std::vector<Line> journalLines(const VoucherKind& k, const PostingVoucher& v) {
  const int64_t headerCC = v.costCenterId >= 1 ? v.costCenterId : 0;
  // The first slot is kept for the payee line, whose sums are known only after the loop; filling
  // it later keeps it at the head of the journal.
  std::vector<Line> lines(1);
  Decimal payeeBase, payeeDoc;
  for (const auto& p : v.payLines) {
    const Decimal R = p.exchangeRate, A = p.amount, C = p.commissionAmount, T = p.commissionTaxAmount;
    if (R <= Decimal()) fail("invalidExchangeRate");
    const Decimal B = A * R, Cb = C * R, Tb = T * R;
    payeeBase += B;
    payeeDoc += A;
    // A pay line's own cost centre wins; without one it takes the header's, and 0 means none.
    const int64_t cc = p.costCenterId >= 1 ? p.costCenterId : headerCC;
    // Adds the commission and tax debits asked for. An account is demanded only when its line is
    // wanted, so a pay line free of commission needs neither.
    auto commissionLines = [&](bool commission, bool tax) {
      if (commission) {
        if (p.commissionGlAccountCardId < 1) fail("commissionGlRequired");
        addDebit(lines, p.commissionGlAccountCardId, cc, Cb, C, k.paysOut ? "PV commission" : "RV commission");
      }
      if (tax) {
        if (p.commissionTaxGlAccountCardId < 1) fail("commissionTaxGlRequired");
        addDebit(lines, p.commissionTaxGlAccountCardId, cc, Tb, T,
                 k.paysOut ? "PV commission tax" : "RV commission tax");
      }
    };
    if (k.paysOut) {
      if (p.sourceGlAccountCardId < 1) fail("sourceGlRequired");
      // What leaves the account is the amount plus commission and tax, multiplied by the rate as
      // one sum. The debits are multiplied one by one, so rounding can part the two sides here;
      // the balancing step at the end takes up the difference.
      addCredit(lines, p.sourceGlAccountCardId, cc, (A + C + T) * R, A + C + T, "PV pay " + p.paymentMethodTxt);
      commissionLines(C > Decimal(), T > Decimal());
      continue;
    }
    // Subtracting the already converted parts, rather than converting the net amount, makes the
    // receipt's debits add up to the payee's credit exactly.
    const Decimal N = B - Cb - Tb;
    if (N < Decimal()) fail("invalidBankIn");
    if (p.sourceGlAccountCardId < 1) fail("sourceGlRequired");
    // Commission and tax may eat the whole amount: the source line is then left out, though its
    // account is still required. Only a net below zero is refused.
    if (N > Decimal()) addDebit(lines, p.sourceGlAccountCardId, cc, N, A - C - T, "RV receive " + p.paymentMethodTxt);
    commissionLines(Cb > Decimal(), Tb > Decimal());
  }
  if (k.paysOut) {
    lines[0] = {{.AccountCardID = v.payeeAccountCardId,
                 .CostCenterID = headerCC,
                 .Debit = payeeBase,
                 .Notes = fmt::format("PV {} vendor", v.documentNo)},
                payeeDoc,
                Decimal()};
  } else {
    lines[0] = {{.AccountCardID = v.payeeAccountCardId,
                 .CostCenterID = headerCC,
                 .Credit = payeeBase,
                 .Notes = fmt::format("RV {} customer AR", v.documentNo)},
                Decimal(),
                payeeDoc};
  }
  // Per-line rounding can leave a millionth between the sides: it moves to
  // the first debit of a receipt, the first credit of a payment.
  Decimal debits, credits;
  for (const auto& l : lines) {
    debits += l.base.Debit;
    credits += l.base.Credit;
  }
  // Only the base amounts move; the document amounts stay as they were. If a payment's debits come
  // to 207.000001 against credits of 207, the first credit grows by 0.000001. With no positive
  // line on the side to adjust, the entry is refused as unbalanced.
  if (debits != credits) {
    for (auto& l : lines) {
      if (!k.paysOut && l.base.Debit > Decimal()) {
        l.base.Debit += credits - debits;
        debits = credits;
        break;
      }
      if (k.paysOut && l.base.Credit > Decimal()) {
        l.base.Credit += debits - credits;
        credits = debits;
        break;
      }
    }
    if (debits != credits) fail(ledger::ErrJournalUnbalanced);
  }
  return lines;
}

}  // namespace

// Reads the row without judging it: gaps become 0 or empty text and are refused later by
// validateVoucher. The payee and invoice keys come from the kind, so one reader serves both.
PostingVoucher PostingVoucher::of(const VoucherKind& k, const Json& row) {
  PostingVoucher v;
  v.id = idOf(row, "id");
  v.documentNo = textOf(row, "documentNo");
  v.docDate = textOf(row, "docDate");
  v.status = textOf(row, "status");
  v.payeeId = idOf(row, k.partyJSON("Id"));
  v.payeeAccountCardId = idOf(row, k.partyJSON("AccountCardId"));
  v.branchId = idOf(row, "branchId");
  v.currencyId = idOf(row, "currencyId");
  v.costCenterId = idOf(row, "costCenterId");
  v.buildingId = idOf(row, "buildingId");
  v.departmentId = idOf(row, "departmentId");
  // An absent rate falls back to 1 rather than 0, because the validation refuses a rate of zero or
  // less.
  v.exchangeRate = amountOf(row, "exchangeRate", 1);
  v.paymentTotal = amountOf(row, "paymentTotal");
  v.allocationTotal = amountOf(row, "allocationTotal");
  for (const auto& l : row.value("payLines", Json::array())) {
    PostingPayLine p;
    p.id = idOf(l, "id");
    p.paymentMethodTxt = textOf(l, "paymentMethodTxt");
    p.chequeNo = textOf(l, "chequeNo");
    p.amount = amountOf(l, "amount");
    p.exchangeRate = amountOf(l, "exchangeRate", 1);
    p.commissionAmount = amountOf(l, "commissionAmount");
    p.commissionTaxAmount = amountOf(l, "commissionTaxAmount");
    p.currencyId = idOf(l, "currencyId");
    p.sourceGlAccountCardId = idOf(l, "sourceGlAccountCardId");
    p.commissionGlAccountCardId = idOf(l, "commissionGlAccountCardId");
    p.commissionTaxGlAccountCardId = idOf(l, "commissionTaxGlAccountCardId");
    p.costCenterId = idOf(l, "costCenterId");
    p.sourceBankAccountId = idOf(l, "sourceBankAccountId");
    v.payLines.push_back(std::move(p));
  }
  for (const auto& l : row.value("allocationLines", Json::array())) {
    // A missing invoice key gives 0. In a payment that makes the line a refund marker; in a
    // receipt it is looked up like any other id.
    v.allocLines.push_back({idOf(l, "id"), idOf(l, std::string(k.invoiceKey)), amountOf(l, "amount")});
  }
  return v;
}

namespace {

// Tests the voucher's own fields before reading any invoice, so an incomplete voucher is refused
// without a query. When checked is given, it is filled with the sums of each invoice that passed.
void validateVoucher(const core::Context& ctx, const db::Querier& q, const VoucherKind& k, const PostingVoucher& v,
                     CheckedInvoices* checked) {
  if (v.payeeId < 1) fail(k.partyRequired);
  if (v.payeeAccountCardId < 1) fail(accountRequired(k));
  if (v.branchId < 1) fail("branchRequired");
  if (v.currencyId < 1) fail("currencyRequired");
  if (v.exchangeRate <= Decimal()) fail("invalidExchangeRate");
  if (v.payLines.empty()) fail("payLinesRequired");
  if (v.allocLines.empty()) fail("allocLinesRequired");
  // Compares the two stored header totals. The sums of the lines themselves are compared with them
  // at the end, so a header that agrees with itself but not with its lines is still refused.
  if (v.paymentTotal != v.allocationTotal) fail("paymentAllocationMismatch");
  Decimal paid, allocated;
  for (const auto& p : v.payLines) {
    if (p.amount <= Decimal()) fail("invalidAmount");
    if (p.currencyId < 1 || p.currencyId != v.currencyId) fail("currencyMismatch");
    paid += p.amount;
    if (p.sourceGlAccountCardId < 1) fail("sourceGlRequired");
    if (p.commissionAmount > Decimal() && p.commissionGlAccountCardId < 1) fail("commissionGlRequired");
    if (p.commissionTaxAmount > Decimal() && p.commissionTaxGlAccountCardId < 1) fail("commissionTaxGlRequired");
  }
  std::set<int64_t> seen;
  for (const auto& a : v.allocLines) {
    if (a.amount <= Decimal()) fail("invalidAmount");
    // A refund marker settles no invoice, so it skips the duplicate and balance checks, but its
    // amount still counts towards the allocated total.
    if (isMarker(k, a)) {
      allocated += a.amount;
      continue;
    }
    // Each allocation is measured alone against the full open balance, so two lines of 80 on an
    // invoice with 100 open would both pass. Allowing an invoice only once closes that gap.
    if (!seen.insert(a.invoiceId).second) fail("duplicateInvoiceAllocation");
    allocated += a.amount;
    checkAllocation(ctx, q, k, v, a, checked);
  }
  // Pay lines of 60 and 40 need allocations adding up to 100 and a stored payment total of 100.
  if (paid != allocated || paid != v.paymentTotal) fail("paymentAllocationMismatch");
}

// Locks the live allocated invoices in ascending id, so that two posts over
// the same invoices queue.
void lockAllocatedInvoicesTx(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, const PostingVoucher& v) {
  // The set sorts the ids and drops repeats. With one shared order, two posts over invoices 5 and
  // 9 both ask for 5 first, so neither can hold one while waiting for the other.
  std::set<int64_t> invoices;
  for (const auto& a : v.allocLines) {
    if (!isMarker(k, a) && handler::fitsIntegerColumn(a.invoiceId)) invoices.insert(a.invoiceId);
  }
  for (int64_t id : invoices) {
    // The row itself is not looked at: an invoice that is missing or deleted locks nothing here
    // and is refused later by checkAllocation.
    try {
      tx.query_row(ctx,
                   fmt::format("SELECT {} FROM {} WHERE {} = ? AND {} IS DISTINCT FROM TRUE WITH LOCK",
                               q(k.invoiceCol("Id")), q(std::string(k.invoiceTable)), q(k.invoiceCol("Id")),
                               q(k.invoiceCol("IsDeleted"))),
                   {id});
    } catch (const std::exception& e) {
      // A lock conflict or an ended context keeps its own error, so the caller can tell it from an
      // invoice that is invalid.
      if (db::is_lock_conflict(e) || !ctx.err().empty()) throw;
      fail(k.invalidInvoice);
    }
  }
}

// Declared ahead because applyVoucherAccounting calls it before its definition. A null checked
// makes it read the invoice sums itself.
void writeVoucherAccounting(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t userID,
                            const PostingVoucher& v, const CheckedInvoices* checked);

}  // namespace

// Takes no locks of its own, so its answer can be outdated by the time of the post; postVoucherTx
// runs the same checks again under the locks.
void validateVoucherForPost(const core::Context& ctx, const db::Querier& q, const VoucherKind& k,
                            const PostingVoucher& v) {
  validateVoucher(ctx, q, k, v, nullptr);
}

void lockVoucherDraftTx(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t id) {
  // Any status but Draft is refused, which stops a second post that waited for the first one's
  // lock.
  if (handler::lockDocumentStatusTx(ctx, tx, k.table, id) != states::document::kDraft)
    fail(purchases::ErrDocumentLocked);
}

// Locks the invoices before reading their balances, since a balance read earlier could be spent by
// another post. It repeats the invoice checks only, not the totals, the duplicates or the pay
// lines.
void revalidateVoucherOpenBalancesTx(const core::Context& ctx, db::Tx& tx, const VoucherKind& k,
                                     const PostingVoucher& v) {
  if (v.payeeId < 1 || v.currencyId < 1) fail(k.partyRequired);
  lockAllocatedInvoicesTx(ctx, tx, k, v);
  const db::Querier in(tx);
  for (const auto& a : v.allocLines) {
    if (!isMarker(k, a)) checkAllocation(ctx, in, k, v, a);
  }
}

void applyVoucherAccounting(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t userID,
                            const PostingVoucher& v) {
  writeVoucherAccounting(ctx, tx, k, userID, v, nullptr);
}

namespace {

void writeVoucherAccounting(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t userID,
                            const PostingVoucher& v, const CheckedInvoices* checked) {
  const std::string source(k.table);
  // A voucher that already has a live journal is left as it is: no second entry, and no
  // write-backs either. The voucher must be locked by now, or two callers could both find none.
  if (ledger::liveJournalOfSource(ctx, tx, source, v.id)) return;
  if (v.payeeAccountCardId < 1) fail(accountRequired(k));
  const std::vector<Line> lines = journalLines(k, v);

  ledger::JournalEntryWrite e;
  // The number is built from the voucher's id, padded to five digits: payment 42 gives
  // JE-PV-00042, and ids above 99999 simply run longer.
  e.DocumentNo = fmt::format("JE-{}-{:05d}", k.paysOut ? "PV" : "RV", v.id);
  e.Date = journalDate(v.docDate);
  e.SourceType = source;
  e.SourceID = v.id;
  e.SourceHasNoEntry = true;  // looked for above, under the voucher's lock
  e.Notes = fmt::format("{} voucher {}", k.paysOut ? "Payment" : "Receipt", v.documentNo);
  e.UserID = userID;
  e.Dimensions =
      ledger::JournalHeaderDimensions{std::max<int64_t>(v.buildingId, 0), std::max<int64_t>(v.departmentId, 0),
                                      std::max<int64_t>(v.costCenterId, 0)};
  Decimal docTotal;
  for (const auto& p : v.payLines) docTotal += p.amount;
  e.Stamp = ledger::normalizeJournalStamp({.BranchID = v.branchId,
                                           .CurrencyID = v.currencyId,
                                           .ExchangeRate = v.exchangeRate,
                                           .DocDebitTotal = docTotal,
                                           .DocCreditTotal = docTotal});
  for (size_t i = 0; i < lines.size(); ++i) {
    e.Lines.push_back(lines[i].base);
    // Document amounts are tied to their journal line by position, counted from 1, so both lists
    // must be filled in the same order.
    e.LineDocs.push_back({static_cast<int64_t>(i + 1), lines[i].docDebit, lines[i].docCredit});
  }
  ledger::writeJournalEntryTx(ctx, tx, e);

  const db::Value user = handler::writerID(userID);
  const std::string pay = k.payLineTable(), alloc = k.allocLineTable();
  // Stamps each pay line with the accounts the journal used. Matching the voucher's id as well as
  // the line's keeps the update within this voucher.
  for (const auto& p : v.payLines) {
    tx.exec(ctx,
            fmt::format("UPDATE {} SET {} = ?, {} = ?, {} = ?, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ? AND {} = ?",
                        q(pay), q(pay + "SourceGlAccountCardId"), q(pay + "CommissionGlAccountCardId"),
                        q(pay + "CommissionTaxGlAccountCardId"), q(pay + "UserId"), q(pay + "DateTime"), q(pay + "Id"),
                        q(k.idColumn())),
            {cardValue(p.sourceGlAccountCardId), cardValue(p.commissionGlAccountCardId),
             cardValue(p.commissionTaxGlAccountCardId), user, p.id, v.id});
  }
  for (const auto& a : v.allocLines) {
    if (isMarker(k, a)) continue;
    InvoiceOpenParts parts;
    Decimal total;
    // Without a map the iterator is a default one that must not be compared, so the condition
    // tests checked first.
    if (auto it = checked ? checked->find(a.invoiceId) : CheckedInvoices::const_iterator();
        checked && it != checked->end()) {
      parts = it->second.parts;
      total = it->second.total;
    } else {
      parts = openPartsOf(ctx, db::Querier(tx), k, a.invoiceId, v.id);
      auto row =
          tx.query_row(ctx,
                       fmt::format("SELECT COALESCE({}, 0) FROM {} WHERE {} = ?", q(std::string(k.invoiceTotalColumn)),
                                   q(std::string(k.invoiceTable)), q(k.invoiceCol("Id"))),
                       {a.invoiceId});
      if (!row) handler::failNoRows();
      total = row->get_decimal(0);
    }
    // This is the balance before this voucher is counted: 1000 less 100 returned and 300 paid
    // stores 600, even when the voucher itself settles all 600.
    const Decimal open = total - parts.ReturnedTotal - parts.AlreadyPaid;
    tx.exec(ctx,
            fmt::format("UPDATE {} SET {} = ?, {} = ?, {} = ?, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ? AND {} = ?",
                        q(alloc), q(alloc + "ReturnedTotal"), q(alloc + "AlreadyPaid"), q(alloc + "OpenBalance"),
                        q(alloc + "UserId"), q(alloc + "DateTime"), q(alloc + "Id"), q(k.idColumn())),
            {parts.ReturnedTotal, parts.AlreadyPaid, open, user, a.id, v.id});
  }
  // The header keeps the payee account the journal was written to.
  tx.exec(ctx,
          fmt::format("UPDATE {} SET {} = ?, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ?", q(source),
                      q(k.partyCol("AccountCardId")), q(k.col("UserId")), q(k.col("DateTime")), q(k.idColumn())),
          {v.payeeAccountCardId, user, v.id});
}

}  // namespace

// Advances an account's next number once per pay line that carries a cheque. Two cheques on one
// account take it from 7 to 9, and a null counter starts from 0 and becomes 1. Lines with a blank
// cheque number or no source account are passed over.
void incrementChequeNumbersForVoucher(const core::Context& ctx, db::Tx& tx, const PostingVoucher& v) {
  std::vector<int64_t> steps;
  for (const auto& p : v.payLines) {
    if (!core::text::trim_space(p.chequeNo).empty() && p.sourceBankAccountId >= 1 &&
        handler::fitsIntegerColumn(p.sourceBankAccountId)) {
      steps.push_back(p.sourceBankAccountId);
    }
  }
  // The steps keep repeats for counting, while the set gives each account once in ascending order.
  // All locks are taken before the first update, so posts sharing accounts wait in the same order.
  const std::set<int64_t> accounts(steps.begin(), steps.end());
  const std::string live = "\"bankAccountId\" = ? AND \"bankAccountIsDeleted\" IS DISTINCT FROM TRUE";
  for (int64_t id : accounts) {
    tx.query_row(ctx, "SELECT \"bankAccountId\" FROM \"bankAccount\" WHERE " + live + " WITH LOCK", {id});
  }
  for (int64_t id : steps) {
    tx.exec(ctx,
            "UPDATE \"bankAccount\" SET \"bankAccountNextChequeNum\" = COALESCE(\"bankAccountNextChequeNum\", 0) + 1 "
            "WHERE " +
                live,
            {id});
  }
}

void postVoucherTx(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t userID, int64_t id,
                   bool withInstallments) {
  try {
    lockVoucherDraftTx(ctx, tx, k, id);
  } catch (const core::Error& e) {
    // A voucher that is gone or no longer a draft is answered as a conflict, status 409, under its
    // own code; other errors pass through unchanged.
    if (e.is(handler::ErrNotFound) || e.is(purchases::ErrDocumentLocked)) {
      throw core::Error::refusal(409, e.code());
    }
    throw;
  }
  // The voucher as it stands under the lock: an update committed since the
  // caller's read is what gets journalled.
  const PostingVoucher v = PostingVoucher::of(k, loadVoucherTx(ctx, tx, k, id));
  // Tested before any invoice is locked, and so ahead of the payee checks: a voucher lacking both
  // its pay lines and its payee reports the pay lines.
  if (v.payLines.empty()) fail("payLinesRequired");
  if (v.allocLines.empty()) fail("allocLinesRequired");
  // The invoices locked first, so that the one check of each allocation
  // reads what no other post can change before this one commits.
  if (v.payeeId >= 1 && v.currencyId >= 1) lockAllocatedInvoicesTx(ctx, tx, k, v);
  CheckedInvoices checked;
  validateVoucher(ctx, db::Querier(tx), k, v, &checked);
  writeVoucherAccounting(ctx, tx, k, userID, v, &checked);
  // Installments belong to sales invoices, so only a receipt settles them, and only when the
  // caller asks for it.
  if (withInstallments && !k.paysOut) {
    for (const auto& a : v.allocLines) {
      if (a.invoiceId > 0 && a.amount > Decimal()) {
        sales::applySalesInstallmentPayment(ctx, tx, a.invoiceId, userID, a.amount);
      }
    }
  }
  incrementChequeNumbersForVoucher(ctx, tx, v);
  const db::Value user = handler::writerID(userID);
  // The update tests again that the voucher is live and a draft, with a null status counting as
  // Draft. Anything but one changed row is refused, and since the journal and cheque steps above
  // share this transaction, the caller must roll it back on that error.
  const int64_t changed =
      tx.exec(ctx,
              fmt::format("UPDATE {} SET {} = 'Posted', {} = ?, {} = ?, {} = CURRENT_TIMESTAMP, {} = CURRENT_TIMESTAMP "
                          "WHERE {} = ? AND {} IS DISTINCT FROM TRUE AND COALESCE({}, 'Draft') = 'Draft'",
                          q(std::string(k.table)), q(k.col("Status")), q(k.col("ApprovedByUserId")), q(k.col("UserId")),
                          q(k.col("ApprovedAt")), q(k.col("DateTime")), q(k.idColumn()), q(k.col("IsDeleted")),
                          q(k.col("Status"))),
              {user, user, id});
  if (changed != 1) throw core::Error::refusal(codes::kConcurrentModification);
}

}  // namespace qorvan::vouchers
