/*
 * Drafts and posts a one-line sales invoice on credit. The currency and the credit method are
 * picked first, in a read-only transaction, and handed on as CreditMoney. postCreditInvoice then
 * normalises the invoice through prepareCreditInvoice, commits the draft and posts it by id in a
 * separate step. Nothing is written until normalisation has passed, so a refusal there leaves no
 * draft.
 */
#include "hospital/credit_invoice.hpp"

#include <nlohmann/json.hpp>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/reference_checks.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_normalize.hpp"
#include "sales/invoice_post_by_id.hpp"
#include "sales/invoice_request.hpp"
#include "sales/invoice_store.hpp"
#include "handler/codes.hpp"
#include "sales/codes.hpp"

namespace qorvan::hospital {

CreditMoney pickCreditInvoiceMoney(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                   const handler::DocumentPayer& by, bool paid) {
  CreditMoney m;
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  try {
    m.currencyID = handler::pickDocumentCurrencyID(ctx, tx, by);
  } catch (const std::exception&) {
    // Only an error of the context itself is passed on. Any other failed look-up leaves the id at
    // 0 and ends as the coded refusal below.
    if (!ctx.err().empty()) throw;
  }
  if (m.currencyID < 1) throw core::Error::coded(codes::kCurrencyRequired);
  if (paid) handler::requirePaidInCurrency(ctx, tx, m.currencyID, by);
  try {
    m.creditMethodID = handler::pickCreditPaymentMethodID(ctx, tx);
  } catch (const std::exception&) {
    if (!ctx.err().empty()) throw;
  }
  tx.commit();
  if (m.creditMethodID < 1) throw core::Error::coded(codes::kPaymentMethodRequired);
  return m;
}

sales::SalesInvoiceNorm prepareCreditInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             const CreditInvoice& inv, const CreditMoney& money) {
  using nlohmann::json;
  const json body = {
      {"docDate", core::formatDBTimeRFC3339(handler::wallNowTime())},
      {"salesChannel", inv.salesChannel},
      {"fulfillmentMode", "Immediate"},
      {"customerId", inv.customerID},
      {"branchId", inv.branchID},
      {"currencyId", money.currencyID},
      {"exchangeRate", 1},
      {"notes", inv.notes},
      {"lines", json::array({{{"lineKind", "ManualCharge"},
                              {"qty", 1},
                              {"unitPrice", inv.amount.to_double()},
                              {"txt", inv.lineTxt},
                              {"notes", inv.lineNotes}}})},
      {"payLines", json::array({{{"paymentMethodId", money.creditMethodID}, {"amount", inv.amount.to_double()}}})},
  };
  auto req = sales::SalesInvoiceWriteRequest::fromJSON(body);
  if (!req) throw core::Error::coded(codes::kInvalidBody);
  // A JSON number keeps about 15 digits of the 18 the amount has.
  req->lines.at(0).unitPrice = inv.amount;
  // Both amounts are the same Decimal, so with a quantity of 1 the pay line matches the charge to
  // the last digit.
  req->payLines.at(0).amount = inv.amount;
  return sales::normalizeSalesInvoiceWrite(ctx, db, *req, 0, true);
}

int64_t postCreditInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const CreditInvoice& inv,
                          const CreditMoney& money, int64_t& draftID) {
  const sales::SalesInvoiceNorm n = prepareCreditInvoice(ctx, db, inv, money);
  {
    // The turn is declared before the transaction and so outlives it. The block ends before the
    // post, which runs without holding this turn.
    const db::NumberTurn turn(ctx, db, sales::salesInvoiceNumbering(n.documentNo));
    db::Tx tx = db->begin(ctx);
    const sales::InsertedSalesInvoice made = sales::insertSalesInvoice(ctx, tx, n, inv.userID);
    sales::saveSalesInvoiceLines(ctx, tx, made.id, n.lines, inv.userID, true);
    sales::saveSalesInvoicePayLines(ctx, tx, made.id, n.payLines, inv.userID, true);
    tx.commit();
    // Set only after the commit: a caller that catches a failed post still learns which draft was
    // left. If an earlier step throws, the caller's value is untouched.
    draftID = made.id;
  }
  sales::postSalesInvoiceByID(ctx, db, inv.userID, draftID);
  return draftID;
}

}  // namespace qorvan::hospital
