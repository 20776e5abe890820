#pragma once
// Posted receipts: a receipt voucher of a customer's money with one pay line
// and one allocation to an invoice, saved and posted at once. Installments,
// bookings, deposits and deliveries collect through it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "banking/pay_collect.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/number_claims.hpp"
#include "vouchers/voucher_norm.hpp"

namespace qorvan::vouchers {

// Posts the stored draft receipt in a transaction of its own: its journal
// and status, without paying installments down (the caller marks its part).
void postReceiptVoucherByID(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t userID,
                            int64_t id);
// The same post in the caller's lock time-out transaction: the row locked
// and its status read again; one already posted is left as it is.
void postReceiptVoucherTx(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

// The receipt's currency: the invoice's at its rate, so the allocation is
// in the invoice's own money; id 0 takes the document currency of the
// branch and the method (pickDocumentCurrencyID) at rate 1.
struct ReceiptCurrency {
  int64_t id = 0;
  core::Decimal rate = core::Decimal::from_int(1);
};

// The instrument reference noting cash handed over beyond the amount
// ("cashTendered:<2 places>" after it, once); otherwise as given.
std::string mergeCashTenderedInstrumentRef(std::string_view ref, core::Decimal tendered, core::Decimal amount);

// One receipt of a customer's money against one invoice.
struct PostedReceipt {
  int64_t branchID = 0, userID = 0, customerID = 0, invoiceID = 0, paymentMethodID = 0;
  banking::operationalPayCollectDetails details;
  core::Decimal amount;
  // The voucher's notes; a wallet code is marked after them. Cash handed
  // over beyond the amount (details.cashTendered) is noted on the pay line.
  std::string notes;
  ReceiptCurrency currency = {};
};

// Saves the receipt (one pay line of the confirmed method with its channel
// fields, one allocation) in the session's branch by its user, and posts
// it; (voucher id, number). A failed post leaves the voucher a Draft.
std::pair<int64_t, std::string> createPostedReceipt(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                    const PostedReceipt& receipt);

// A receipt of createPostedReceipt read and checked but for its allocation
// (its invoiceID is not read): what a caller prepares before the turn of
// its numbering, so that its transaction reads only the invoice.
struct PreparedReceipt {
  int64_t userID = 0;
  VoucherWriteRequest request;
  VoucherNorm head;
};
PreparedReceipt prepareReceipt(const core::Context& ctx, db::Tx& tx, const PostedReceipt& receipt);
// The numbering of the receipts createPostedReceipt makes (blank numbers):
// a caller of createPostedReceiptTx takes its turn before its transaction
// begins.
db::Numbering postedReceiptNumbering();
// The prepared receipt allocated to the invoice (it may be the caller's
// own, posted in tx), saved and posted in the caller's lock time-out
// transaction under that turn; the caller has ensured the receipt tables.
// A failed post is thrown, and the caller's rollback leaves no draft.
std::pair<int64_t, std::string> createPostedReceiptTx(const core::Context& ctx, db::Tx& tx,
                                                      const PreparedReceipt& receipt, int64_t invoiceID);

}  // namespace qorvan::vouchers
