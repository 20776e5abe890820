/*
 * Writes vouchers and their lines inside the caller's transaction, and finds the next document
 * number. A new voucher goes through insertVoucher first, since its lines need the id it returns;
 * an edit uses updateVoucherHeader, which touches only a live draft. saveLines does not look at
 * the voucher's status itself, so on an edit the guarded header update is what keeps a posted
 * voucher's lines from changing. Column lists and value lists are built apart and matched by
 * position.
 */
#include "vouchers/voucher_store.hpp"

#include <fmt/format.h>

#include <span>
#include <string>

#include "core/text.hpp"
#include "db/names.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/request_input.hpp"
#include "purchases/documents.hpp"
#include "vouchers/voucher_columns.hpp"

namespace qorvan::vouchers {
namespace {

using detail::LineColumn;

std::string q(const std::string& name) { return db::quote_ident(name); }

db::Value timeValue(const std::optional<core::CivilTime>& t) { return t ? db::Value(*t) : db::Value(); }

// The header columns an insert writes, in statement order, after the id.
std::vector<std::string> headerColumns(const VoucherKind& k) {
  // Each entry pairs with the one at the same index in headerValues, so a new column goes into
  // both at the same place. The document number must stay first, because updateVoucherHeader drops
  // the first entry to keep a stored number.
  return {k.col("DocumentNo"),
          k.col("ExternalRef"),
          k.col("Date"),
          k.partyCol("Id"),
          k.partyCol("Txt"),
          k.partyCol("Address"),
          k.partyCol("AccountCardId"),
          k.col("BranchId"),
          k.col("CurrencyId"),
          k.col("ExchangeRate"),
          k.col("CostCenterId"),
          k.col("BuildingId"),
          k.col("DepartmentId"),
          k.col("Status"),
          k.col("Notes"),
          k.col("PaymentTotal"),
          k.col("AllocationTotal"),
          k.col("CommissionTotal"),
          k.col("CommissionTaxTotal"),
          k.col(k.bankTotal),
          k.col("BasePaymentTotal")};
}

// The number comes as its own argument because insertVoucher may write a generated one while
// n.documentNo is blank.
std::vector<db::Value> headerValues(const VoucherNorm& n, const std::string& number) {
  return {number,
          n.externalRef,
          n.docDate,
          db::nullableId(n.payeeID),
          n.payeeTxt,
          n.payeeAddress,
          db::nullableId(n.payeeAccountCardID),
          db::nullableId(n.branchID),
          db::nullableId(n.currencyID),
          n.exchangeRate,
          db::nullableId(n.costCenterID),
          db::nullableId(n.buildingID),
          db::nullableId(n.departmentID),
          n.status,
          n.notes,
          n.paymentTotal,
          n.allocationTotal,
          n.commissionTotal,
          n.commissionTaxTotal,
          n.bankTotal,
          n.basePaymentTotal};
}

// The values of a pay line in the order of kPayLineColumns.
std::vector<db::Value> lineValues(const VoucherPayLineComputed& p) {
  // Bound by position: a column added to or moved in kPayLineColumns needs the same change here.
  // Fields taken from the request as typed, such as the cheque number and the notes, are trimmed
  // at this point.
  const auto& w = p.write;
  return {w.paymentMethodId,
          p.paymentMethodTxt,
          p.paymentMethodType,
          w.amount,
          db::nullableId(p.currencyID),
          p.exchangeRate,
          p.baseAmount,
          db::nullableId(p.sourceBankAccountID),
          p.sourceBankAccountName,
          p.sourceBankAccountNumber,
          p.sourceBankAccountIban,
          p.sourceBankAccountFormType,
          db::nullableId(p.bankID),
          p.bankTxt,
          p.bankSwift,
          p.bankRouting,
          db::nullableId(p.beneficiaryBankDetailsID),
          p.beneficiaryAccountName,
          p.beneficiaryAccountNumber,
          p.beneficiaryIban,
          p.beneficiarySwift,
          p.beneficiaryRouting,
          db::nullableId(p.bankCardTypeID),
          p.bankCardTypeTxt,
          p.commPercent,
          p.fixedFee,
          p.taxPercent,
          p.commissionAmount,
          p.commissionTaxAmount,
          db::nullableId(p.sourceGlAccountCardID),
          db::nullableId(p.commissionGlAccountCardID),
          db::nullableId(p.commissionTaxGlAccountCardID),
          db::nullableId(p.costCenterID),
          core::text::trimmed(w.instrumentRef),
          core::text::trimmed(w.chequeNo),
          timeValue(p.chequeDate),
          core::text::trimmed(w.notes),
          p.sortOrder};
}

// The values of an allocation in the order of kAllocLineColumns; the
// invoice id is stored as sent, 0 included.
std::vector<db::Value> lineValues(const VoucherAllocLineComputed& a) {
  return {a.write.invoiceId, a.invoiceDocumentNo, timeValue(a.invoiceDate),
          a.invoiceTotal,    a.returnedTotal,     a.alreadyPaid,
          a.openBalance,     a.write.amount,      core::text::trimmed(a.write.notes),
          a.sortOrder};
}

// Inserts or rewrites each line, then soft-deletes the voucher's others.
template <typename Line>
void saveLines(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, const std::string& table,
               std::span<const LineColumn> cols, int64_t voucherID, const std::vector<Line>& lines, int64_t userID,
               bool isCreate, std::string_view invalidLine) {
  // Each piece ends in a comma and a space, so the fixed columns can follow directly in both
  // statements below.
  std::string names, marks, sets;
  for (const auto& c : cols) {
    const std::string name = q(detail::lineColumnName(k, table, c));
    names += name + ", ";
    marks += "?, ";
    sets += name + " = ?, ";
  }
  // For two columns A and B the values read (?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP), bound as
  // voucher id, A, B, user. That is why the loop puts the voucher id in front of the line's values
  // and the user behind them.
  const std::string insert =
      fmt::format("INSERT INTO {} ({}, {}{}, {}, {}) VALUES (?, {}FALSE, ?, CURRENT_TIMESTAMP) RETURNING {}", q(table),
                  q(k.idColumn()), names, q(table + "IsDeleted"), q(table + "UserId"), q(table + "DateTime"), marks,
                  q(table + "Id"));
  // The voucher id in the WHERE stops a request from rewriting a line of another voucher. Setting
  // the deleted flag to FALSE brings back a line of this voucher that was soft-deleted earlier, if
  // its id is sent again.
  const std::string update =
      fmt::format("UPDATE {} SET {}{} = FALSE, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ? AND {} = ?", q(table), sets,
                  q(table + "IsDeleted"), q(table + "UserId"), q(table + "DateTime"), q(table + "Id"), q(k.idColumn()));
  std::vector<int64_t> kept;
  for (const auto& line : lines) {
    std::vector<db::Value> values = lineValues(line);
    const auto& id = line.write.id;
    // On a create any line id sent is ignored and the line is inserted; on an edit a missing id or
    // one below 1 marks a new line.
    if (isCreate || !id || *id < 1) {
      values.insert(values.begin(), voucherID);
      values.push_back(handler::writerID(userID));
      const int64_t newID = tx.query_row(ctx, insert, values)->get_int64(0);
      // Without this the clean-up at the end would soft-delete the line just inserted.
      if (!isCreate) kept.push_back(newID);
      continue;
    }
    values.push_back(handler::writerID(userID));
    values.emplace_back(*id);
    values.emplace_back(voucherID);
    // An id too large is refused before the statement runs; an update that changes no row means
    // the line is not one of this voucher's. Both give the caller's code for a bad line.
    if (*id > INT32_MAX || tx.exec(ctx, update, values) == 0) handler::fail(invalidLine);
    kept.push_back(*id);
  }
  if (isCreate) return;
  purchases::softDeleteOtherLines(ctx, tx, table, k.idColumn(), voucherID, kept, userID);
}

}  // namespace

int64_t voucherMaxDocNumber(const core::Context& ctx, const db::Querier& q, const VoucherKind& k) {
  return handler::greatestDocNumber(ctx, q, k.table, k.col("DocumentNo"), "", k.numberPrefix);
}

// If the greatest number in use is 41, this gives the text for 42. It only reads and reserves
// nothing, so two callers can be shown the same number; a voucher saved with a blank number gets
// its own in insertVoucher.
std::string suggestVoucherDocumentNo(const core::Context& ctx, const db::Querier& q, const VoucherKind& k) {
  return handler::docNumberText(k.numberPrefix, voucherMaxDocNumber(ctx, q, k) + 1);
}

std::pair<int64_t, std::string> insertVoucher(const core::Context& ctx, db::Tx& tx, const VoucherKind& k,
                                              int64_t userID, const VoucherNorm& n) {
  std::string names, marks;
  for (const auto& c : headerColumns(k)) {
    names += q(c) + ", ";
    marks += "?, ";
  }
  const std::string sql =
      fmt::format("INSERT INTO {} ({}{}, {}, {}) VALUES ({}FALSE, ?, CURRENT_TIMESTAMP) RETURNING {}",
                  q(std::string(k.table)), names, q(k.col("IsDeleted")), q(k.col("UserId")), q(k.col("DateTime")),
                  marks, q(k.idColumn()));
  int64_t id = 0;
  // Builds the values anew for the number it is given, and leaves the new row's id in the captured
  // variable, which is returned once the write is done.
  auto write = [&](const std::string& number) {
    std::vector<db::Value> values = headerValues(n, number);
    values.push_back(handler::writerID(userID));
    id = tx.query_row(ctx, sql, values)->get_int64(0);
  };
  // A number the caller supplies is written as it stands; if the insert fails on it, no other
  // number is tried here.
  if (!n.documentNo.empty()) {
    write(n.documentNo);
    return {id, n.documentNo};
  }
  std::string number = handler::writeUnderNextNumber(ctx, tx, k.table, k.col("DocumentNo"), k.numberPrefix, write);
  return {id, number};
}

void updateVoucherHeader(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t id, int64_t userID,
                         const VoucherNorm& n) {
  if (id < 1 || id > INT32_MAX) handler::fail(purchases::ErrConcurrentModification);
  std::vector<std::string> cols = headerColumns(k);
  std::vector<db::Value> values = headerValues(n, n.documentNo);
  // A blank number keeps the printed one: storing "" would lose it and
  // clash with the next voucher saved so under the unique index.
  if (n.documentNo.empty()) {
    // Removing the first entry of both lists keeps the remaining pairs aligned, and the statement
    // then leaves the number column alone.
    cols.erase(cols.begin());
    values.erase(values.begin());
  }
  std::string sets;
  for (const auto& c : cols) sets += q(c) + " = ?, ";
  values.push_back(handler::writerID(userID));
  values.emplace_back(id);
  // The WHERE tests the stored status, even though the SET writes a status too, so an edit that
  // arrives after the voucher was posted or deleted matches no row. The user and the id were
  // appended last to fit the final placeholders.
  purchases::guardedExec(ctx, tx,
                         fmt::format("UPDATE {} SET {}{} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ? AND {} IS DISTINCT "
                                     "FROM TRUE AND {} = 'Draft'",
                                     q(std::string(k.table)), sets, q(k.col("UserId")), q(k.col("DateTime")),
                                     q(k.idColumn()), q(k.col("IsDeleted")), q(k.col("Status"))),
                         values);
}

void saveVoucherPayLines(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t voucherID,
                         const std::vector<VoucherPayLineComputed>& lines, int64_t userID, bool isCreate) {
  saveLines(ctx, tx, k, k.payLineTable(), detail::kPayLineColumns, voucherID, lines, userID, isCreate, "invalidPayLine");
}

void saveVoucherAllocLines(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t voucherID,
                           const std::vector<VoucherAllocLineComputed>& lines, int64_t userID, bool isCreate) {
  saveLines(ctx, tx, k, k.allocLineTable(), detail::kAllocLineColumns, voucherID, lines, userID, isCreate,
            "invalidAllocLine");
}

void softDeleteDraftVoucherTx(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t id, int64_t userID) {
  // Out-of-range ids get the same code as a voucher that is missing, already deleted or no longer
  // a draft, so callers handle a single failure.
  if (id < 1 || id > INT32_MAX) handler::fail("documentLocked");
  // The header first: a voucher that is no live draft keeps its lines.
  const int64_t changed = tx.exec(
      ctx,
      fmt::format("UPDATE {} SET {} = TRUE, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ? AND {} IS DISTINCT FROM TRUE "
                  "AND {} = 'Draft'",
                  q(std::string(k.table)), q(k.col("IsDeleted")), q(k.col("UserId")), q(k.col("DateTime")),
                  q(k.idColumn()), q(k.col("IsDeleted")), q(k.col("Status"))),
      {handler::writerID(userID), id});
  if (changed == 0) handler::fail("documentLocked");
  // The empty list keeps no line, so every remaining line of the voucher is soft-deleted along
  // with its header.
  purchases::softDeleteOtherLines(ctx, tx, k.payLineTable(), k.idColumn(), id, {}, userID);
  purchases::softDeleteOtherLines(ctx, tx, k.allocLineTable(), k.idColumn(), id, {}, userID);
}

}  // namespace qorvan::vouchers
