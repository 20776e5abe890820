/*
 * Reads the receipt voucher pay lines tied to one sales invoice and copies them into plain
 * structs. A voucher counts when a live allocation line names the invoice; its pay lines are then
 * read in one read-only transaction, and credit tenders are dropped while the rows are copied.
 */
#include "sales/installment_parts/collect_pay_lines.hpp"

#include "core/text.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"

namespace qorvan::reception {
namespace {

// Compared byte for byte with the trimmed payment method type, so a stored type in another
// spelling or case is not taken for credit.
constexpr std::string_view kCreditType = "\xD8\xA2\xD8\xAC\xD9\x84 (Credit)";  // "آجل (Credit)"

// NULL, 0 and negative ids all become nullopt, so a caller has one way to test for "not set".
std::optional<int64_t> positiveID(const db::Rows& r, int i) {
  if (r.is_null(i)) return std::nullopt;
  const int64_t v = r.get_int64(i);
  return v > 0 ? std::optional<int64_t>(v) : std::nullopt;
}

}  // namespace

std::vector<CollectPayLine> loadSalesInvoiceCollectPayLines(const core::Context& ctx,
                                                            const std::shared_ptr<db::Database>& db, int64_t invoiceID) {
  // An id above 2147483647 also gives an empty list, before any query runs.
  if (invoiceID <= 0 || invoiceID > INT32_MAX) return {};
  // Nothing can have been collected before the receipt vouchers exist.
  if (!db::tableExists(ctx, db, "receiptVoucher")) return {};
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  // EXISTS keeps a pay line single even when its voucher has two allocation lines for the invoice;
  // a join would return it twice. Amounts are not split by allocation: a voucher of 100 with 60
  // for this invoice and 40 for another still yields its full 100. A NULL deleted flag counts as
  // live. ORDER BY counts columns from 1, so 18 is the sort order read below at index 17, and the
  // id breaks ties.
  db::Rows r = tx.query(
      ctx,
      "SELECT p.\"receiptVoucherPayLineId\", COALESCE(p.\"receiptVoucherPayLinePaymentMethodId\", 0), "
      "COALESCE(p.\"receiptVoucherPayLinePaymentMethodTxt\", ''), COALESCE(p.\"receiptVoucherPayLinePaymentMethodType\", ''), "
      "COALESCE(p.\"receiptVoucherPayLineAmount\", 0), p.\"receiptVoucherPayLineSourceBankAccountId\", "
      "COALESCE(p.\"receiptVoucherPayLineSourceBankAccountName\", ''), p.\"receiptVoucherPayLineBankCardTypeId\", "
      "COALESCE(p.\"receiptVoucherPayLineBankCardTypeTxt\", ''), COALESCE(p.\"receiptVoucherPayLineCommPercent\", 0), "
      "COALESCE(p.\"receiptVoucherPayLineFixedFee\", 0), COALESCE(p.\"receiptVoucherPayLineTaxPercent\", 0), "
      "COALESCE(p.\"receiptVoucherPayLineCommissionAmount\", 0), "
      "COALESCE(p.\"receiptVoucherPayLineCommissionTaxAmount\", 0), p.\"receiptVoucherPayLineSourceGlAccountCardId\", "
      "COALESCE(p.\"receiptVoucherPayLineInstrumentRef\", ''), COALESCE(p.\"receiptVoucherPayLineNotes\", ''), "
      "COALESCE(p.\"receiptVoucherPayLineSortOrder\", 0) "
      "FROM \"receiptVoucherPayLine\" p JOIN \"receiptVoucher\" v ON v.\"receiptVoucherId\" = p.\"receiptVoucherId\" "
      "WHERE p.\"receiptVoucherPayLineIsDeleted\" IS DISTINCT FROM TRUE AND v.\"receiptVoucherIsDeleted\" IS DISTINCT "
      "FROM TRUE AND v.\"receiptVoucherStatus\" = 'Posted' AND EXISTS (SELECT 1 FROM \"receiptVoucherAllocLine\" a "
      "WHERE a.\"receiptVoucherId\" = v.\"receiptVoucherId\" AND a.\"receiptVoucherAllocLineSalesInvoiceId\" = ? "
      "AND a.\"receiptVoucherAllocLineIsDeleted\" IS DISTINCT FROM TRUE) "
      "ORDER BY 18, 1",
      {invoiceID});
  std::vector<CollectPayLine> out;
  while (r.next()) {
    if (core::text::trim_space(r.get_string(3)) == kCreditType) continue;
    CollectPayLine c;
    c.id = r.get_int64(0);
    c.paymentMethodId = r.get_int64(1);
    c.paymentMethodTxt = r.get_string(2);
    c.paymentMethodType = r.get_string(3);
    c.amount = r.get_decimal(4);
    c.bankAccountId = positiveID(r, 5);
    c.bankAccountName = r.get_string(6);
    c.cardTypeId = positiveID(r, 7);
    c.cardTypeTxt = r.get_string(8);
    c.commPercent = r.get_decimal(9);
    c.fixedFee = r.get_decimal(10);
    c.taxPercent = r.get_decimal(11);
    c.commissionAmount = r.get_decimal(12);
    c.commissionTaxAmount = r.get_decimal(13);
    c.glAccountCardId = positiveID(r, 14);
    c.instrumentRef = r.get_string(15);
    c.notes = r.get_string(16);
    c.sortOrder = static_cast<int>(r.get_int64(17));
    out.push_back(std::move(c));
  }
  tx.commit();
  return out;
}

}  // namespace qorvan::reception
