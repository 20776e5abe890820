/*
 * Gives a check split its two invoice steps. The first inserts a fresh draft by selecting the
 * source's header inside the database, retrying with a higher number when another writer has taken
 * the one tried. The second sums an invoice's live lines back into its header. The clone starts
 * with zero totals and no lines, so the caller has to put lines on it and then run the second step
 * for each invoice whose lines changed.
 */
#include "sales/invoice_split.hpp"

#include <algorithm>
#include <string>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/database.hpp"
#include "db/number_claims.hpp"
#include "db/refused_insert.hpp"
#include "db/schema.hpp"
#include "handler/request_input.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_store.hpp"
#include "masters/codes.hpp"
#include "sales/codes.hpp"

namespace qorvan::sales {
namespace {

// The header columns a split copies, in insert order.
constexpr const char* kCopied =
    "\"salesInvoiceExternalRef\", \"salesInvoiceDate\", \"salesInvoiceProfileCode\", "
    "\"salesInvoiceSalesChannel\", \"salesInvoiceFulfillmentMode\", \"salesInvoiceCustomerId\", "
    "\"salesInvoiceCustomerTxt\", \"salesInvoiceCustomerPhone1\", \"salesInvoiceCustomerPhone2\", "
    "\"salesInvoiceCustomerAddress\", \"salesInvoiceCustomerAccountCardId\", \"salesInvoiceBranchId\", "
    "\"salesInvoicePosCashSessionId\", \"salesInvoiceWarehouseId\", \"salesInvoiceCurrencyId\", "
    "\"salesInvoiceExchangeRate\", \"salesInvoiceTaxInclusive\", \"salesInvoiceCostCenterId\", "
    "\"salesInvoiceBuildingId\", \"salesInvoiceDepartmentId\", \"salesInvoiceDiningTableId\", "
    "\"salesInvoiceGuests\", \"salesInvoiceWorkShiftId\", \"salesInvoiceNotes\", \"salesInvoicePosMeta\"";

bool storable(int64_t id) { return id > 0 && id <= INT32_MAX; }

}  // namespace

int64_t cloneSalesInvoiceHeaderForSplitTx(const core::Context& ctx, db::Tx& tx, int64_t sourceInvoiceID,
                                          int64_t userID) {
  // An id outside the INTEGER range can match no row, so it gets the same answer as a missing
  // invoice.
  if (!storable(sourceInvoiceID)) throw core::Error::coded(codes::kNotFound);
  // The same column list serves the INSERT and the SELECT, which keeps names and values in step.
  // The casts give the bare parameters of the select list a type. Parameters go in the order
  // number, user, source id.
  const std::string sql =
      std::string("INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", ") + kCopied +
      ", \"salesInvoiceSubtotal\", \"salesInvoiceDiscountTotal\", \"salesInvoiceTaxTotal\", "
      "\"salesInvoiceNetTotal\", \"salesInvoicePaidTotal\", \"salesInvoiceCreditTotal\", "
      "\"salesInvoiceChangeTotal\", \"salesInvoiceStatus\", \"salesInvoiceIsDeleted\", \"salesInvoiceUserId\", "
      "\"salesInvoiceDateTime\") SELECT CAST(? AS VARCHAR(222)), " +
      kCopied +
      ", 0, 0, 0, 0, 0, 0, 0, 'Draft', FALSE, CAST(? AS INTEGER), CURRENT_TIMESTAMP FROM \"salesInvoice\" "
      "WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
      "RETURNING \"salesInvoiceId\"";
  // Remembers the last number tried. If the highest committed is 41 and 42 is refused because an
  // uncommitted writer holds it, the highest still reads 41, but the next try starts past 42.
  int64_t last = 0;
  for (int attempt = 0;; ++attempt) {
    // Past the numbers the turn's other writers are trying.
    last = db::nextUntriedNumber("salesInvoice", 0, std::max(salesInvoiceMaxDocNumber(ctx, tx), last));
    const std::string number = formatSalesInvoiceDocNo(last);
    try {
      auto row = tx.query_row(ctx, sql, {number, handler::writerID(userID), sourceInvoiceID});
      // No row back means the SELECT found no live source. This error is not a unique clash, so
      // the catch below rethrows it without another attempt.
      if (!row) throw core::Error::coded(codes::kNotFound);
      const int64_t id = row->opt_int64(0).value_or(0);
      if (id <= 0) throw core::Error::coded(codes::kSplitInvoiceCloneFailed);
      return id;
    } catch (const std::exception& e) {
      // A number another writer took at the same moment: step on.
      if (!db::isUniqueConstraintErr(&e) || attempt + 1 >= kDocNoAttempts) throw;
      db::dropRefusedInsert(ctx, tx, "salesInvoice", "salesInvoiceDocumentNo", number);
    }
  }
}

// Reads through the caller's transaction, so lines moved earlier in it are counted; call it after
// the last line change. A deleted or unknown invoice is left alone without an error.
void recalcSalesInvoiceTotalsTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID) {
  // All start at zero, so an invoice left with no live lines gets zero totals.
  core::Decimal net, discount, tax, total;
  auto lines = tx.query(ctx,
                        "SELECT \"salesInvoiceLineNet\", \"salesInvoiceLineDiscountAmount\", \"salesInvoiceLineTax\", "
                        "\"salesInvoiceLineTotal\" FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ? "
                        "AND \"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE",
                        {invoiceID});
  while (lines.next()) {
    // A null amount adds nothing.
    net += lines.opt_decimal(0).value_or(core::Decimal{});
    discount += lines.opt_decimal(1).value_or(core::Decimal{});
    tax += lines.opt_decimal(2).value_or(core::Decimal{});
    total += lines.opt_decimal(3).value_or(core::Decimal{});
  }
  // The names cross over: the lines' net goes to the subtotal and their total to the net total.
  // One line of net 100, tax 15 and total 115 gives subtotal 100 and net total 115.
  tx.exec(ctx,
          "UPDATE \"salesInvoice\" SET \"salesInvoiceSubtotal\" = ?, \"salesInvoiceDiscountTotal\" = ?, "
          "\"salesInvoiceTaxTotal\" = ?, \"salesInvoiceNetTotal\" = ?, \"salesInvoiceUserId\" = ?, "
          "\"salesInvoiceDateTime\" = CURRENT_TIMESTAMP WHERE \"salesInvoiceId\" = ? "
          "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
          {net, discount, tax, total, handler::writerID(userID), invoiceID});
}

}  // namespace qorvan::sales
