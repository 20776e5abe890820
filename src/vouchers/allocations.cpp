/*
 * Checks the invoice lines of a receipt or payment voucher and lists the invoices a payee can
 * still settle. Both sides run through the same code: a VoucherKind supplies the table names,
 * column names and error codes, so the receipt and payment entry points merely pass their own
 * kind. Checking and listing share one sum, open = total - returned - already paid, held in
 * Decimal, and an invoice counts as open while that is above zero. Checking reads one invoice and
 * gets its parts from the ledger loaders, while listing computes the parts inside its own select.
 * Everything runs in the caller's transaction and writes nothing to the database itself.
 */
#include "vouchers/allocations.hpp"

#include <fmt/format.h>

#include <string>

#include "core/json_ids.hpp"
#include "db/names.hpp"
#include "vouchers/hospital_tables/refund_markers.hpp"
#include "handler/request_input.hpp"
#include "purchases/documents.hpp"
#include "ledger/open_items/invoice_open_parts.hpp"
#include "vouchers/voucher_norm.hpp"
#include "sales/workshop_marks/deposit_refund.hpp"
#include "handler/states.hpp"

namespace qorvan::vouchers {
namespace {

using core::Decimal;
using handler::fail;

std::string q(const std::string& name) { return db::quote_ident(name); }
std::string q(std::string_view name) { return db::quote_ident(name); }

// The voucher's direction picks the loader: money paid out settles purchase-side invoices, money
// received settles sales invoices.
InvoiceOpenParts openParts(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t invoice,
                           int64_t excludeVoucherID) {
  return k.paysOut ? loadInvoicePaymentOpenPartsTx(ctx, tx, invoice, excludeVoucherID)
                   : loadSalesInvoiceReceiptOpenPartsTx(ctx, tx, invoice, excludeVoucherID);
}

// A line that settles no invoice and pays a refund out (payment side only).
bool refundMarkerLine(const VoucherAllocLineWrite& line, VoucherAllocLineComputed& a) {
  const char* label = nullptr;
  // The patient marker is tested first, so a line that satisfied both tests would be labelled
  // PATIENT-REFUND.
  if (hospital::isPatientCashRefundAlloc(line.notes, line.invoiceId)) label = "PATIENT-REFUND";
  else if (workshop::isMaintenanceDepositRefundAlloc(line.notes, line.invoiceId)) label = "MAINT-DEPOSIT-REFUND";
  else return false;
  a.invoiceDocumentNo = label;
  // With no invoice behind it, the line is its own total and open balance: a refund of 250 shows
  // 250 in both, and the returned and paid parts keep their defaults.
  a.invoiceTotal = a.openBalance = line.amount;
  a.invoiceDate = purchases::nowCivil();
  return true;
}

}  // namespace

// Turns one written line into its computed form or fails with the first rule it breaks. The
// lookups build on each other: the invoice must exist, be posted, belong to payeeID and match the
// currency before its open balance is worked out.
VoucherAllocLineComputed normalizeVoucherAllocLine(const core::Context& ctx, db::Tx& tx, const VoucherKind& k,
                                                   const VoucherAllocLineWrite& line, size_t position, int64_t payeeID,
                                                   int64_t excludeVoucherID, int64_t currencyID) {
  VoucherAllocLineComputed a;
  a.write = line;
  // An explicit sort order wins even when it is 0; the position is used just when none was given.
  a.sortOrder = line.sortOrder ? *line.sortOrder : static_cast<int64_t>(position);
  // The sides test in a different order, which decides the code reported when both amount and
  // invoice are bad: a payment gives invalidAmount, a receipt the kind's invoiceRequired. On a
  // payment the refund test must sit between the two, since a refund needs a positive amount but
  // would fail the invoice check.
  if (k.paysOut) {
    if (!(line.amount > Decimal())) fail("invalidAmount");
    if (refundMarkerLine(line, a)) return a;
    if (line.invoiceId < 1) fail(k.invoiceRequired);
  } else {
    if (line.invoiceId < 1) fail(k.invoiceRequired);
    if (!(line.amount > Decimal())) fail("invalidAmount");
  }
  std::optional<db::Row> r;
  // A larger id skips the query and leaves r empty, so it is refused below like an unknown
  // invoice.
  if (line.invoiceId <= INT32_MAX) {
    r = tx.query_row(ctx,
                     fmt::format("SELECT {}, {}, COALESCE({}, ''), {}, COALESCE({}, 0), COALESCE({}, '') FROM {} "
                                 "WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                                 q(k.invoicePartyColumn), q(k.invoiceCol("CurrencyId")), q(k.invoiceCol("DocumentNo")),
                                 q(k.invoiceCol("Date")), q(k.invoiceTotalColumn), q(k.invoiceCol("Status")),
                                 q(k.invoiceTable), q(k.invoiceCol("Id")), q(k.invoiceCol("IsDeleted"))),
                     {line.invoiceId});
  }
  if (!r) fail(k.invalidInvoice);
  if (r->get_string(5) != states::document::kPosted) fail("sourceInvoiceNotPosted");
  const auto party = r->opt_int64(0);
  if (!party || *party != payeeID) fail(k.partyMismatch);
  // A currencyID of 0 or less means no currency check. Otherwise an invoice without a currency is
  // refused too.
  if (currencyID > 0) {
    const auto currency = r->opt_int64(1);
    if (!currency || *currency != currencyID) fail("currencyMismatch");
  }
  const Decimal total = r->get_decimal(4);
  const InvoiceOpenParts parts = openParts(ctx, tx, k, line.invoiceId, excludeVoucherID);
  // For a total of 1000 with 200 returned and 300 paid, 500 is open: an amount of 500 passes and
  // 500.01 is refused.
  const Decimal open = total - parts.ReturnedTotal - parts.AlreadyPaid;
  if (!(open > Decimal())) fail("invoiceFullyPaid");
  if (line.amount > open) fail("amountExceedsOpenBalance");
  a.invoiceDocumentNo = r->get_string(2);
  a.invoiceDate = r->opt_time(3);
  a.invoiceTotal = total;
  a.returnedTotal = parts.ReturnedTotal;
  a.alreadyPaid = parts.AlreadyPaid;
  a.openBalance = open;
  return a;
}

VoucherAllocLineComputed normalizeReceiptVoucherAllocLine(const core::Context& ctx, db::Tx& tx,
                                                          const VoucherAllocLineWrite& line, size_t position,
                                                          int64_t customerID, int64_t excludeVoucherID,
                                                          int64_t currencyID) {
  return normalizeVoucherAllocLine(ctx, tx, kReceiptVoucher, line, position, customerID, excludeVoucherID, currencyID);
}

VoucherAllocLineComputed normalizePaymentVoucherAllocLine(const core::Context& ctx, db::Tx& tx,
                                                          const VoucherAllocLineWrite& line, size_t position,
                                                          int64_t vendorID, int64_t excludeVoucherID,
                                                          int64_t currencyID) {
  return normalizeVoucherAllocLine(ctx, tx, kPaymentVoucher, line, position, vendorID, excludeVoucherID, currencyID);
}

// Lists the payee's posted, undeleted invoices with something left open, oldest date first and
// then by id.
Json loadVoucherOpenInvoices(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t payeeID,
                             int64_t excludeVoucherID, int64_t currencyID) {
  Json out = Json::array();
  // Ids beyond the 32-bit range give an empty list without a query, not an error.
  if (payeeID > INT32_MAX || currencyID > INT32_MAX) return out;
  // The open parts as two correlated sums in the one select; the returns'
  // sum is left out while the returns table does not exist.
  const std::string line = k.allocLineTable();
  // The bracket stays open here so that the exclusion can still be added to the WHERE.
  std::string paid = fmt::format(
      "(SELECT SUM(a.{}) FROM {} a JOIN {} v ON v.{} = a.{} WHERE a.{} = si.{} AND a.{} IS DISTINCT FROM TRUE "
      "AND v.{} IS DISTINCT FROM TRUE AND v.{} = CAST(? AS VARCHAR(16))",
      q(line + "Amount"), q(line), q(k.table), q(k.idColumn()), q(k.idColumn()), q(k.allocInvoiceColumn()),
      q(k.invoiceCol("Id")), q(line + "IsDeleted"), q(k.col("IsDeleted")), q(k.col("Status")));
  // Leaves out the voucher being edited, so its own saved lines do not reduce what it may settle.
  if (excludeVoucherID > 0) paid += fmt::format(" AND v.{} <> CAST(? AS BIGINT)", q(k.idColumn()));
  paid += ")";
  const std::string rt(k.returnTable);
  const std::string returned = fmt::format(
      "(SELECT SUM(r.{}) FROM {} r WHERE r.{} = si.{} AND r.{} = CAST(? AS VARCHAR(16)) AND r.{} IS DISTINCT FROM TRUE)",
      q(k.returnTotalColumn), q(rt), q(k.returnInvoiceColumn), q(k.invoiceCol("Id")), q(rt + "Status"),
      q(rt + "IsDeleted"));
  // Column positions are the same with or without returns, because a typed NULL takes the place of
  // the returns' sum. The left joins keep an invoice whose currency or branch is missing or
  // deleted, with an empty name.
  auto select = [&](bool withReturns) {
    std::string sql = fmt::format(
        "SELECT si.{}, COALESCE(si.{}, ''), COALESCE(si.{}, ''), CAST(COALESCE(si.{}, CURRENT_TIMESTAMP) AS TIMESTAMP), "
        "COALESCE(si.{}, 0), si.{}, COALESCE(cur.\"currencyTxt\", ''), si.{}, COALESCE(br.\"branchTxt\", ''), {}, {} "
        "FROM {} si LEFT JOIN \"currency\" cur ON cur.\"currencyId\" = si.{} AND cur.\"currencyIsDeleted\" IS DISTINCT "
        "FROM TRUE LEFT JOIN \"branch\" br ON br.\"branchId\" = si.{} AND br.\"branchIsDeleted\" IS DISTINCT FROM TRUE "
        "WHERE si.{} = ? AND si.{} = CAST(? AS VARCHAR(16)) AND si.{} IS DISTINCT FROM TRUE",
        q(k.invoiceCol("Id")), q(k.invoiceCol("DocumentNo")), q(k.invoiceCol("ExternalRef")), q(k.invoiceCol("Date")),
        q(k.invoiceTotalColumn), q(k.invoiceCol("CurrencyId")), q(k.invoiceCol("BranchId")),
        withReturns ? returned : std::string("CAST(NULL AS DECIMAL(18,6))"), paid, q(k.invoiceTable),
        q(k.invoiceCol("CurrencyId")), q(k.invoiceCol("BranchId")), q(k.invoicePartyColumn), q(k.invoiceCol("Status")),
        q(k.invoiceCol("IsDeleted")));
    std::vector<db::Value> params;
    // Values are bound by position, so they must follow the order of the question marks in the
    // text: returns' status, vouchers' status, excluded voucher, payee, invoice status, currency.
    // Each condition here must match the one that adds its placeholder.
    if (withReturns) params.emplace_back("Posted");
    params.emplace_back("Posted");
    if (excludeVoucherID > 0) params.emplace_back(excludeVoucherID);
    params.emplace_back(payeeID);
    params.emplace_back("Posted");
    if (currencyID > 0) {
      sql += fmt::format(" AND si.{} = ?", q(k.invoiceCol("CurrencyId")));
      params.emplace_back(currencyID);
    }
    sql += fmt::format(" ORDER BY si.{}, si.{}", q(k.invoiceCol("Date")), q(k.invoiceCol("Id")));
    return tx.query(ctx, sql, params);
  };
  db::Rows rows;
  try {
    rows = select(true);
  } catch (const std::exception& e) {
    // Any other database error goes on to the caller.
    if (!isMissingTableText(e)) throw;
    rows = select(false);
  }
  while (rows.next()) {
    const Decimal total = rows.get_decimal(4);
    const Decimal returnedTotal = rows.opt_decimal(9).value_or(Decimal());
    const Decimal alreadyPaid = rows.opt_decimal(10).value_or(Decimal());
    const Decimal open = total - returnedTotal - alreadyPaid;
    // Settled and overpaid invoices drop out here: 100 less 40 returned and 60 paid leaves 0 and
    // is skipped.
    if (!(open > Decimal())) continue;
    // Amounts become doubles just for the output, after the comparison was made in Decimal.
    out.push_back(Json{
        {"id", rows.get_int64(0)},
        {"documentNo", rows.get_string(1)},
        {"externalRef", rows.get_string(2)},
        {"docDate", purchases::timeText(rows, 3, true)},
        {"invoiceTotal", total.to_double()},
        {"returnedTotal", returnedTotal.to_double()},
        {"alreadyPaid", alreadyPaid.to_double()},
        {"openBalance", open.to_double()},
        {"currencyId", core::idOrNull(rows.opt_int64(5))},
        {"currencyTxt", rows.get_string(6)},
        {"branchId", core::idOrNull(rows.opt_int64(7))},
        {"branchTxt", rows.get_string(8)},
    });
  }
  return out;
}

}  // namespace qorvan::vouchers
