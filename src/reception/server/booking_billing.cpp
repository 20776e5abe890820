/*
 * Turns a reception booking into a posted sales invoice and collects money against it with
 * receipts. The booking becomes invoice lines, these are normalized into a complete invoice booked
 * wholly on credit, and the result is inserted and posted, either inside the caller's transaction
 * or in steps of its own. Receipts are separate documents that settle the credit in the invoice's
 * currency. They can be prepared before the invoice exists and tied to its id later, which lets a
 * caller do the look-ups first and keep the invoice and its receipt in one writing transaction.
 */
#include "reception/server/booking_billing.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "banking/payment_method_schema.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "reception/server/booking_schema.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_normalize.hpp"
#include "sales/invoice_post_by_id.hpp"
#include "sales/invoice_request.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/invoice_store.hpp"
#include "ledger/open_items/invoice_open_parts.hpp"
#include "vouchers/installment_pay.hpp"
#include "vouchers/posted_receipts.hpp"
#include "vouchers/voucher_records.hpp"
#include "handler/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::reception {
namespace {

using core::Decimal;

bool above(Decimal v) { return v > Decimal::from_micros(0); }

// The share of the discount each line takes by its amount; the last takes
// what the rounded others leave. Each share is held within its line.
std::vector<Decimal> discountShares(const std::vector<Decimal>& amounts, Decimal discount) {
  std::vector<Decimal> out(amounts.size());
  Decimal sum;
  for (Decimal a : amounts) sum += a;
  // Without a discount, or with nothing to spread it over, all shares stay zero; this also keeps
  // the division below from dividing by zero.
  if (!above(discount) || !above(sum)) return out;
  Decimal running;
  for (size_t i = 0; i < amounts.size(); ++i) {
    // Three lines of 100 with a discount of 100 take 33.33, 33.33 and, for the last, 100 - 66.66 =
    // 33.34, so the cents add up to the discount.
    Decimal share = i + 1 < amounts.size() ? roundCents(amounts[i] / sum * discount) : roundCents(discount - running);
    running = roundCents(running + share);
    if (share < Decimal()) share = Decimal();
    // Matters when the discount is larger than the lines together: 50 over lines of 30 and 10
    // gives 37.50 and 12.50, held to 30 and 10, so no line goes below zero.
    if (share > amounts[i]) share = amounts[i];
    out[i] = share;
  }
  return out;
}

// Runs the read-only look-ups of a document: a failure of the pick, or an
// id below 1, is the code.
template <typename F>
int64_t picked(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view code, F&& pick) {
  int64_t id = 0;
  try {
    db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
    id = pick(tx);
  } catch (const std::exception&) {
    // The failure is swallowed with id still 0, so the test below turns it into the caller's code.
    // A cancelled context is rethrown and not reported as a missing currency or payment method.
    if (!ctx.err().empty()) throw;
  }
  if (id < 1) throw core::Error::coded(std::string(code));
  return id;
}

// The booking's total is a sum to 2 places, and the cashier is shown it: the
// lines before tax come to it, the cents' remainder on the largest of the
// first services lines (a remainder that line could not take is left).
void centsOnLargestService(std::vector<sales::SalesInvoiceLineWrite>& lines, size_t services) {
  Decimal net;
  for (const auto& l : lines) net += (l.unitPrice * l.qty).rounded() - l.discountAmount;
  // The rest can have either sign: a net of 30.007 leaves 0.003 to add, one of 30.004 leaves 0.004
  // to take off.
  const Decimal rest = roundCents(net) - net;
  if (rest.is_zero() || services == 0) return;
  size_t largest = 0;
  // Only service lines are searched because their quantity is 1, so a change of the unit price
  // moves the net by the same amount. On a room line it would be multiplied by the nights or
  // hours. Of equal prices the first is kept.
  for (size_t i = 1; i < services; ++i)
    if (lines[i].unitPrice > lines[largest].unitPrice) largest = i;
  auto& l = lines[largest];
  const Decimal price = l.unitPrice.rounded() + rest;
  // A price below the line's own discount would make the line negative, so the price is then left
  // as it was.
  if (price >= l.discountAmount) l.unitPrice = price;
}

}  // namespace

void ensureMoneyWrites(const handler::Work& w) {
  w.ensure(ensureReceptionBookingSchema);
  // A failure to prepare the payment methods is tolerated as long as the context is live. The
  // booking, invoice and receipt schemas are required, and their errors pass on to the caller.
  try {
    w.ensure(banking::ensurePaymentMethodSchema);
  } catch (const std::exception&) {
    if (!w.ctx().err().empty()) throw;
  }
  w.ensure(sales::ensureSalesInvoicePostSchemas);
  w.ensure(vouchers::ensureReceiptVoucherSchema);
}

std::vector<sales::SalesInvoiceLineWrite> receptionInvoiceLines(const ReceptionBookingRow& b, Decimal total,
                                                                Decimal discount) {
  std::vector<sales::SalesInvoiceLineWrite> out;
  // Points into b.lines, which outlives this call. It is filled in step with amounts, so shares[i]
  // belongs to billed[i]; lines without a service or a positive amount enter neither and take no
  // part of the discount.
  std::vector<const ReceptionBookingLine*> billed;
  std::vector<Decimal> amounts;
  for (const auto& l : b.lines) {
    if (l.serviceID > 0 && above(l.amount)) {
      billed.push_back(&l);
      amounts.push_back(l.amount);
    }
  }
  const std::vector<Decimal> shares = discountShares(amounts, discount);
  for (size_t i = 0; i < billed.size(); ++i) {
    sales::SalesInvoiceLineWrite w;
    w.lineKind = "Service";
    w.sourceId = billed[i]->serviceID;
    w.qty = Decimal::from_int(1);
    w.unitPrice = billed[i]->amount;
    w.discountAmount = shares[i];
    out.push_back(w);
  }
  // With no billable line the booking's own service is charged on a single line. Lacking a service
  // amount, the price is built back from the total: 90 after a discount of 10 gives a price of
  // 100, and the line comes to 90 again.
  if (out.empty()) {
    sales::SalesInvoiceLineWrite w;
    w.lineKind = "Service";
    w.sourceId = b.serviceID;
    w.qty = Decimal::from_int(1);
    w.unitPrice = above(b.serviceAmount) ? b.serviceAmount : total + discount;
    w.discountAmount = discount;
    out.push_back(w);
  }
  // Counted before the room line is added, so that the cents adjustment at the end stays off the
  // room.
  const size_t services = out.size();
  if (b.stayEnabled && b.stayRoomID.value_or(0) > 0 && above(b.stayAmount)) {
    sales::SalesInvoiceLineWrite w;
    w.lineKind = "RoomCharge";
    w.sourceId = *b.stayRoomID;
    // Hours count only for the "Hourly" mode, in any letter case; other modes count nights. A
    // count below 1 becomes 1, which also keeps the division for the unit price valid. A stay of
    // 300 over 3 nights without a unit price is charged at 100 a night.
    int64_t qty = core::text::equal_fold(b.stayBillingMode, "Hourly") ? b.stayHours : b.stayNights;
    if (qty < 1) qty = 1;
    w.qty = Decimal::from_int(qty);
    w.unitPrice = above(b.stayUnitPrice) ? b.stayUnitPrice : roundCents(b.stayAmount / w.qty);
    w.discountAmount = b.stayDiscountAmount;
    if (b.stayTaxID.value_or(0) > 0) w.taxId = b.stayTaxID;
    out.push_back(w);
  }
  centsOnLargestService(out, services);
  return out;
}

sales::SalesInvoiceNorm prepareReceptionSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                     const BillingActor& by, Decimal total, Decimal discount,
                                                     const ReceptionBookingRow& booking) {
  sales::ensureSalesInvoiceSchema(ctx, db);
  // Refused before the look-ups, as the branch is part of the payer the currency is picked for.
  if (by.branchID < 1) throw core::Error::coded(codes::kBranchRequired);
  const handler::DocumentPayer payer{.branchID = by.branchID,
                                     .paymentMethodID = by.paymentMethodID,
                                     .bankAccountID = by.bankAccountID};
  const int64_t currency =
      picked(ctx, db, "currencyRequired", [&](db::Tx& tx) { return handler::pickDocumentCurrencyID(ctx, tx, payer); });
  // The invoice's pay line uses this credit method and not by.paymentMethodID, which here only
  // helps to pick the currency. The method the customer pays with belongs to the receipt.
  const int64_t credit =
      picked(ctx, db, "paymentMethodRequired", [&](db::Tx& tx) { return handler::pickCreditPaymentMethodID(ctx, tx); });
  sales::SalesInvoiceWriteRequest req;
  req.docDate = core::formatLocalRFC3339(core::systemClock().wallNow());
  req.salesChannel = "Reception";
  req.fulfillmentMode = "Immediate";
  req.customerId = booking.patientID;
  req.branchId = by.branchID;
  req.currencyId = currency;
  req.exchangeRate = Decimal::from_int(1);
  if (booking.departmentID > 0) req.departmentId = booking.departmentID;
  req.notes = core::text::trimToVarchar222(fmt::format("Reception booking #{}", booking.id));
  req.lines = receptionInvoiceLines(booking, total, discount);
  sales::SalesInvoicePayLineWrite pay;
  pay.paymentMethodId = credit;
  pay.amount = total;
  req.payLines = {pay};
  sales::SalesInvoiceNorm n = sales::normalizeSalesInvoiceWrite(ctx, db, req, 0, true);
  // The credit is what the computed lines come to (a room's tax included),
  // so the pay line and the total never disagree.
  for (auto& p : n.payLines) p.write.amount = n.netTotal;
  // Nothing counts as paid on the invoice itself; receipts lower the open credit later. If the
  // lines compute to 330 where the given total was 300, the pay line and the credit total both
  // become 330.
  n.creditTotal = n.netTotal;
  n.paidTotal = Decimal();
  return n;
}

void requireReceptionPayCurrency(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                 const BillingActor& by, int64_t currency) {
  const handler::DocumentPayer payer{.branchID = by.branchID,
                                     .paymentMethodID = by.paymentMethodID,
                                     .bankAccountID = by.bankAccountID};
  // Without a currency the check uses the same pick as prepareReceptionSalesInvoice, so the payer
  // is tested against the currency a new invoice would get.
  if (currency < 1)
    currency = picked(ctx, db, "currencyRequired",
                      [&](db::Tx& tx) { return handler::pickDocumentCurrencyID(ctx, tx, payer); });
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  handler::requirePaidInCurrency(ctx, tx, currency, payer);
}

namespace {

int64_t insertReceptionSalesInvoiceTx(const core::Context& ctx, db::Tx& tx, const BillingActor& by,
                                      const sales::SalesInvoiceNorm& n) {
  // The header goes first because the lines and pay lines are saved under its id. The invoice is
  // not posted here; both callers do that next.
  const sales::InsertedSalesInvoice ins = sales::insertSalesInvoice(ctx, tx, n, by.userID);
  sales::saveSalesInvoiceLines(ctx, tx, ins.id, n.lines, by.userID, true);
  sales::saveSalesInvoicePayLines(ctx, tx, ins.id, n.payLines, by.userID, true);
  return ins.id;
}

}  // namespace

int64_t writePostedReceptionSalesInvoiceTx(const core::Context& ctx, db::Tx& tx, const BillingActor& by,
                                           const sales::SalesInvoiceNorm& n) {
  const int64_t id = insertReceptionSalesInvoiceTx(ctx, tx, by, n);
  // Runs in the transaction that inserted the invoice, so the caller's commit or rollback covers
  // the insert and the posting together.
  sales::postSalesInvoiceByIDTx(ctx, tx, by.userID, id);
  return id;
}

int64_t writePostedReceptionSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                         const BillingActor& by, const sales::SalesInvoiceNorm& n) {
  int64_t id = 0;
  {
    // Declared before the transaction and therefore released after it: the numbering turn is held
    // until the commit is through. The block ends both before the posting starts.
    const db::NumberTurn turn(ctx, db, sales::salesInvoiceNumbering(n.documentNo));
    db::Tx tx = db->begin(ctx);
    id = insertReceptionSalesInvoiceTx(ctx, tx, by, n);
    tx.commit();
  }
  // Posting is given the database and not the transaction above, so it works on an invoice that is
  // already committed, and an error thrown here does not undo the insert.
  sales::postSalesInvoiceByID(ctx, db, by.userID, id);
  return id;
}

sales::SalesInvoiceNorm prepareReceptionDeltaSalesInvoice(const core::Context& ctx,
                                                          const std::shared_ptr<db::Database>& db,
                                                          const BillingActor& by, Decimal amount,
                                                          const ReceptionBookingRow& booking) {
  if (!above(amount)) throw core::Error::coded(codes::kInvalidAmount);
  int64_t service = 0;
  // The last line with a service wins: services 4, 7 and 0 give 7. The booking's own service is
  // used only when no line has one.
  for (auto it = booking.lines.rbegin(); it != booking.lines.rend() && service <= 0; ++it) service = it->serviceID;
  if (service <= 0) service = booking.serviceID;
  if (service <= 0) throw core::Error::coded(codes::kServiceRequired);
  // A stripped copy steers receptionInvoiceLines into its single line case: no lines, no stay, no
  // discount, and the extra amount as the service's price. The booking's id, patient and
  // department stay, so the invoice still refers to the right customer.
  ReceptionBookingRow only = booking;
  only.lines.clear();
  only.stayEnabled = false;
  only.stayAmount = only.stayDiscountAmount = only.discountAmount = Decimal();
  only.serviceID = service;
  only.serviceAmount = amount;
  return prepareReceptionSalesInvoice(ctx, db, by, amount, Decimal(), only);
}

int64_t createPostedReceptionDeltaSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                               const BillingActor& by, Decimal amount,
                                               const ReceptionBookingRow& booking) {
  // The invoice is prepared in full before the writer is entered, so an invalid amount or a
  // missing service throws before anything is inserted.
  return writePostedReceptionSalesInvoice(ctx, db, by, prepareReceptionDeltaSalesInvoice(ctx, db, by, amount, booking));
}

Decimal salesInvoiceReceiptOpenBalance(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                       int64_t invoiceID) {
  // No invoice means nothing open and gives zero, while an id that finds no live invoice is an
  // error.
  if (invoiceID <= 0) return Decimal();
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  auto r =
      tx.query_row(ctx,
                   "SELECT COALESCE(\"salesInvoiceCreditTotal\", 0), COALESCE(\"salesInvoiceStatus\", '') FROM "
                   "\"salesInvoice\" WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                   {invoiceID});
  if (!r) throw core::Error::coded(codes::kInvalidSalesInvoice);
  if (r->get_string(1) != states::document::kPosted) throw core::Error::coded(codes::kSourceInvoiceNotPosted);
  const vouchers::InvoiceOpenParts parts = vouchers::loadSalesInvoiceReceiptOpenPartsTx(ctx, tx, invoiceID, 0);
  // A credit of 500 with 50 returned and 200 paid leaves 250 open. With 100 returned and 450 paid
  // the result would be -50 and is given as 0, so a caller is not offered a negative amount to
  // collect.
  const Decimal open = r->get_decimal(0) - parts.ReturnedTotal - parts.AlreadyPaid;
  return open < Decimal() ? Decimal() : open;
}

void retargetReceptionBookingSalesInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t bookingID, int64_t invoiceID,
                                            int64_t userID) {
  // Both ids must be real before the link is written; otherwise the booking could be pointed at
  // invoice 0.
  if (bookingID <= 0 || invoiceID <= 0) throw core::Error::coded(codes::kInvalidSalesInvoice);
  tx.exec(ctx,
          "UPDATE \"receptionBooking\" SET \"receptionBookingSalesInvoiceId\" = ?, \"receptionBookingUserId\" = ?, "
          "\"receptionBookingDateTime\" = CURRENT_TIMESTAMP WHERE \"receptionBookingId\" = ? AND "
          "\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE",
          {invoiceID, userID, bookingID});
}

namespace {

// The receipt of amount against the invoice, which it settles in the
// invoice's own money.
vouchers::PostedReceipt receptionReceiptOf(const BillingActor& by, int64_t invoiceID, int64_t paymentMethodID,
                                           const banking::operationalPayCollectDetails& details, Decimal amount,
                                           Decimal cashTendered, const ReceptionBookingRow& booking,
                                           const vouchers::ReceiptCurrency& currency) {
  if (paymentMethodID < 1) throw core::Error::coded(codes::kPaymentMethodRequired);
  banking::operationalPayCollectDetails channel = details;
  // The tendered cash comes from its own argument and replaces whatever details held. Zero or a
  // negative value is stored as zero.
  channel.cashTendered = above(cashTendered) ? cashTendered : Decimal();
  return {.branchID = by.branchID,
          .userID = by.userID,
          .customerID = booking.patientID,
          .invoiceID = invoiceID,
          .paymentMethodID = paymentMethodID,
          .details = channel,
          .amount = amount,
          .notes = fmt::format("Reception collect booking #{}", booking.id),
          .currency = currency};
}

}  // namespace

vouchers::ReceiptCurrency salesInvoiceReceiptCurrency(const core::Context& ctx, const db::Querier& q,
                                                      int64_t invoiceID) {
  vouchers::ReceiptCurrency currency;
  // An id outside the positive 32-bit range skips the query and gets the default currency, as does
  // an invoice that is not found or has no currency.
  if (invoiceID <= 0 || invoiceID > INT32_MAX) return currency;
  auto r = q.query_row(ctx,
                       "SELECT COALESCE(\"salesInvoiceCurrencyId\", 0), COALESCE(\"salesInvoiceExchangeRate\", 1) "
                       "FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
                       {invoiceID});
  if (r && r->get_int64(0) > 0) {
    currency.id = r->get_int64(0);
    // A stored rate of zero or less is ignored, and the rate stays at the struct's default.
    if (r->get_decimal(1) > Decimal()) currency.rate = r->get_decimal(1);
  }
  return currency;
}

// Applies the same rules as the query above to an invoice that is prepared but not yet inserted,
// so a receipt can be prepared alongside it.
vouchers::ReceiptCurrency salesInvoiceReceiptCurrency(const sales::SalesInvoiceNorm& n) {
  vouchers::ReceiptCurrency currency;
  if (n.currencyID.value_or(0) > 0) {
    currency.id = *n.currencyID;
    if (n.exchangeRate > Decimal()) currency.rate = n.exchangeRate;
  }
  return currency;
}

ReceptionReceipt createPostedReceptionReceipt(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                              const BillingActor& by, int64_t invoiceID, int64_t paymentMethodID,
                                              const banking::operationalPayCollectDetails& details, Decimal amount,
                                              Decimal cashTendered, const ReceptionBookingRow& booking) {
  // Nothing to collect is not an error: an empty receipt comes back and nothing is written, even
  // without a payment method.
  if (!above(amount)) return {};
  // receptionReceiptOf tests this too, but its arguments are evaluated first; testing here spares
  // the currency query for a call that has to fail.
  if (paymentMethodID < 1) throw core::Error::coded(codes::kPaymentMethodRequired);
  const auto made =
      vouchers::createPostedReceipt(ctx, db,
                                    receptionReceiptOf(by, invoiceID, paymentMethodID, details, amount, cashTendered,
                                                       booking, salesInvoiceReceiptCurrency(ctx, db, invoiceID)));
  return {made.first, made.second};
}

std::optional<vouchers::PreparedReceipt> prepareReceptionReceipt(
    const core::Context& ctx, const std::shared_ptr<db::Database>& db, const BillingActor& by, int64_t paymentMethodID,
    const banking::operationalPayCollectDetails& details, Decimal amount, Decimal cashTendered,
    const ReceptionBookingRow& booking, const vouchers::ReceiptCurrency& currency) {
  if (!above(amount)) return std::nullopt;
  // The invoice id is 0 because the invoice may not exist yet; createPostedReceptionReceiptTx
  // supplies the real one. Building the receipt before the transaction opens means a missing
  // payment method throws without starting one.
  const vouchers::PostedReceipt receipt =
      receptionReceiptOf(by, 0, paymentMethodID, details, amount, cashTendered, booking, currency);
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  return vouchers::prepareReceipt(ctx, tx, receipt);
}

ReceptionReceipt createPostedReceptionReceiptTx(const core::Context& ctx, db::Tx& tx,
                                                const std::optional<vouchers::PreparedReceipt>& receipt,
                                                int64_t invoiceID) {
  // An empty optional is what prepareReceptionReceipt gives for an amount of zero or less, so
  // callers can pass its result on without testing it.
  if (!receipt) return {};
  const auto made = vouchers::createPostedReceiptTx(ctx, tx, *receipt, invoiceID);
  return {made.first, made.second};
}

// Reads how the money was paid and leaves cashTendered alone, since receptionReceiptOf sets that
// from a separate argument.
banking::operationalPayCollectDetails readPayChannel(const nlohmann::json& j) {
  banking::operationalPayCollectDetails d;
  d.sourceBankAccountId = handler::bodyInteger(j, "sourceBankAccountId");
  d.bankCardTypeId = handler::bodyInteger(j, "bankCardTypeId");
  d.beneficiaryBankDetailsId = handler::bodyInteger(j, "beneficiaryBankDetailsId");
  d.instrumentRef = handler::bodyText(j, "instrumentRef");
  d.chequeNo = handler::bodyText(j, "chequeNo");
  d.chequeDate = handler::bodyText(j, "chequeDate");
  d.walletCode = handler::bodyText(j, "walletCode");
  return d;
}

void replyCollectSyncFailed(http::Ctx& c, const ReceptionReceipt& receipt) {
  // The error still carries the receipt's id and number, so the client can tell which receipt it
  // concerns.
  c.json(500, nlohmann::ordered_json{{"status", "error"},
                                     {"message", "collectSyncFailed"},
                                     {"receiptVoucherId", receipt.id},
                                     {"receiptDocumentNo", receipt.documentNo}});
}

// fn may run several times, each time in a new transaction, so it must set its results afresh and
// leave no effects outside the transaction it is given.
void retryReceptionTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int attempts,
                      const std::function<void(db::Tx&)>& fn) {
  if (attempts < 1) attempts = 1;
  for (int attempt = 1;; ++attempt) {
    try {
      // The booking's row is read under its lock inside: waiting a while
      // beats failing on a desk's save of the same booking.
      db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(10));
      fn(tx);
      tx.commit();
      return;
    } catch (const std::exception&) {
      // With 3 attempts the first two failures are dropped and the third is rethrown. Any standard
      // exception counts, coded errors and a failed commit included, and the next try follows
      // without a pause. A cancelled context ends the loop at once. The failed transaction is
      // already destroyed when this runs, so its locks do not stand in the way of the next one.
      if (attempt >= attempts || !ctx.err().empty()) throw;
    }
  }
}

}  // namespace qorvan::reception
