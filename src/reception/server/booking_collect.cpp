// Taking a booking's money: the first collection bills it (a posted credit
// invoice, linked once) and takes what is paid now; later ones take money
// against the open balance, a plan, or an extension's delta invoice. The
// invoice, the receipts, the booking's amounts and the invoice of the visit's
// approved charges with its receipt are written in one transaction; the
// visit's episode and charges (the clinic's) before it are not. The booking's database lock spans the
// request: two collections, a collection and an installment payment, or a
// collection and a delete of one booking queue.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/apierr.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "db/database_lock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/handle_identity.hpp"
#include "handler/locked_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "reception/server/booking_billing.hpp"
#include "reception/server/booking_installments.hpp"
#include "reception/server/booking_pricing.hpp"
#include "reception/server/booking_read.hpp"
#include "reception/server/booking_rules.hpp"
#include "reception/server/booking_schema.hpp"
#include "reception/server/booking_write.hpp"
#include "reception/server/booking_scope.hpp"
#include "reception/server/hooks.hpp"
#include "reception/server/module.hpp"
#include "sales/invoice_numbers.hpp"
#include "vouchers/posted_receipts.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "reception/server/codes.hpp"
#include "sales/installment_parts/states.hpp"

namespace qorvan::reception {

namespace {

using core::Decimal;
using ordered_json = nlohmann::ordered_json;

// Strictly more than zero, down to one micro, so a zero amount never calls for a payment method, a
// receipt or a plan.
bool above(Decimal v) { return v > Decimal::from_micros(0); }
Decimal smaller(Decimal a, Decimal b) { return a < b ? a : b; }

// The parsed pay request. An amount that was not sent stays empty and is read as zero where it is
// used; a missing installment count or period becomes 0, which the plan checks refuse as below 1.
struct CollectBody {
  std::optional<Decimal> paidAmount, discountAmount, cashTendered;
  std::string payNote, mode, installmentFirstDue;
  std::optional<int64_t> paymentMethodId;
  int64_t installmentCount = 0, installmentPeriodDays = 0;
  banking::operationalPayCollectDetails details;

  // All or nothing: a body that is no object, or has one field of the wrong type, gives nullopt,
  // which PayReceptionBooking answers as an invalid body. No half-read body reaches the money
  // code.
  static std::optional<CollectBody> fromJSON(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    try {
      CollectBody b;
      // Throws on an unreadable number so that the catch below rejects the whole body, instead of
      // an amount silently counting as not sent.
      const auto number = [&](const char* key, std::optional<Decimal>& out) {
        if (!handler::readDecimal(j, key, out)) throw std::invalid_argument(key);
      };
      number("paidAmount", b.paidAmount);
      number("discountAmount", b.discountAmount);
      number("cashTendered", b.cashTendered);
      b.payNote = handler::bodyText(j, "payNote");
      b.mode = handler::bodyText(j, "mode");
      b.installmentFirstDue = handler::bodyText(j, "installmentFirstDue");
      b.paymentMethodId = handler::bodyInteger(j, "paymentMethodId");
      b.installmentCount = handler::bodyInteger(j, "installmentCount").value_or(0);
      b.installmentPeriodDays = handler::bodyInteger(j, "installmentPeriodDays").value_or(0);
      b.details = readPayChannel(j);
      return b;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
};

// Marked noreturn, so the mode chains below can end in a refusal without giving the amount to take
// a value.
[[noreturn]] void refuse(std::string_view code) { receptionWriteError(core::Error::coded(std::string(code))); }

// A document step's failure: its code as a 400.
template <typename F>
decltype(auto) documentStep(const core::Context& ctx, F&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    // When the context itself has an error the exception goes up unchanged, so a request that has
    // ended is not answered as if its document had been refused.
    if (!ctx.err().empty()) throw;
    throw core::Error::refusal(400, core::apierr::ClientMessage(&e));
  }
}

// A desk's save of the booking holds its row a moment: the collection waits
// for it rather than failing.
constexpr int kCollectLockWaitSeconds = 10;

bool isInstallmentMode(std::string_view m) { return m == "installmentFull" || m == "installmentRemain"; }

// The state of one collection, shared by its steps. It keeps references to the request's Work and
// body, so both must outlive it; booking is the row as read under the booking's lock.
// PayReceptionBooking fills it by position, so the order of the members matters.
struct Collect {
  handler::Work& w;
  const CollectBody& body;
  int64_t id;
  ReceptionBookingRow booking;
  Decimal visitDue, paid;
  std::string mode;
  BillingActor by;
  ReceptionReceipt first;
  // Nothing for an id that is missing, zero or negative: the booking's payment method column is
  // then written as NULL, and any take above zero is refused.
  std::optional<int64_t> method() const {
    return body.paymentMethodId.value_or(0) > 0 ? body.paymentMethodId : std::nullopt;
  }

  // The receipt of amount the collection takes, read and checked before its
  // transaction (nothing for none).
  std::optional<vouchers::PreparedReceipt> prepareReceipt(Decimal amount, const vouchers::ReceiptCurrency& currency) {
    // A negative tendered cash counts as 0 here; unlike the paid amount and the discount it is not
    // refused earlier.
    return documentStep(w.ctx(), [&] {
      return prepareReceptionReceipt(w.ctx(), w.db(), by, body.paymentMethodId.value_or(0), body.details, amount,
                                     std::max(body.cashTendered.value_or(Decimal()), Decimal()), booking, currency);
    });
  }

  // The episode's approved charges as one invoice and what is left of the
  // take against it, checked before the collection's transaction and
  // written in it (visitStepTx): a refusal of either leaves nothing. The
  // episode's lock is held from here to the end of the request.
  struct VisitStep {
    PreparedVisitInvoice invoice;
    std::optional<vouchers::PreparedReceipt> receipt;
    std::optional<db::DatabaseLock> held;
    const sales::SalesInvoiceNorm* bill() const { return invoice.invoice ? &*invoice.invoice : nullptr; }
  };
  // Nothing to do without an episode or without charges due. With charges due the visit is
  // invoiced even when toVisit is 0; the invoice then simply gets no receipt.
  std::optional<VisitStep> prepareVisit(int64_t episode, Decimal toVisit) {
    if (episode <= 0 || !above(visitDue)) return std::nullopt;
    VisitStep v;
    // Locked before the charges are prepared and kept in the returned step, so the invoice written
    // later rests on what was read under the same lock. The booking's own lock is already held, so
    // the order is booking first, then episode.
    v.held.emplace(w.ctx(), w.db(), "visitEpisode", episode);
    v.invoice = receptionHooksOf(w.ctx()).prepareVisitInvoice(w.ctx(), w.db(), episode, "", by.userID, by.branchID);
    // Finding no approved charges is no failure: without an invoice the step is dropped just below
    // and the booking's own collection goes on.
    if (!v.invoice.error.empty() && v.invoice.error != "noApprovedCharges")
      throw core::Error::refusal(400, v.invoice.error);
    if (!v.invoice.invoice) return std::nullopt;
    v.receipt = prepareReceipt(toVisit, salesInvoiceReceiptCurrency(*v.invoice.invoice));
    return v;
  }
  // The visit's invoice and its receipt in tx; the invoice's id (0 for none).
  int64_t visitStepTx(db::Tx& tx, const std::optional<VisitStep>& v) {
    // The invoice is written first because the receipt is allocated to its id.
    if (!v) return 0;
    const int64_t invoice = receptionHooksOf(w.ctx()).writeVisitInvoiceTx(w.ctx(), tx, v->invoice, by.userID);
    const ReceptionReceipt r = createPostedReceptionReceiptTx(w.ctx(), tx, v->receipt, invoice);
    // The answer names one receipt: the booking's own when there is one, the visit's only when
    // nothing was taken for the booking.
    if (first.id == 0) first = r;
    return invoice;
  }

  // fn(tx) in the collection's one transaction, the booking's row locked
  // first (gone is the code): under the turns of the invoices' numbering
  // when it saves bills, then of the receipts' when it takes money, always
  // in that order, taken before it begins and let go after it has ended.
  template <typename F>
  void inOneTransaction(std::initializer_list<const sales::SalesInvoiceNorm*> bills, bool takes, std::string_view gone,
                        F&& fn) {
    documentStep(w.ctx(), [&] {
      // Declared before the receipts' turn and outside the transaction's callback: locals are
      // destroyed in reverse order, so the receipts' turn is let go first, and both only once the
      // transaction is over.
      std::vector<std::unique_ptr<db::NumberTurn>> invoiceTurns;
      std::optional<db::NumberTurn> receiptTurn;
      for (const sales::SalesInvoiceNorm* bill : bills)
        if (bill)
          invoiceTurns.push_back(
              std::make_unique<db::NumberTurn>(w.ctx(), w.db(), sales::salesInvoiceNumbering(bill->documentNo)));
      if (takes) receiptTurn.emplace(w.ctx(), w.db(), vouchers::postedReceiptNumbering());
      handler::writeRerunOnConflict(
          w,
          [&](db::Tx& tx) {
            // The callback can run again after a conflict. A receipt left from the rolled-back run
            // would otherwise keep its id here, and the later "first.id == 0" checks would answer
            // with a receipt that does not exist.
            first = {};
            // Locks the row before any document is written, so a booking that has gone ends the
            // transaction with the caller's code before a number is used in it.
            if (!lockReceptionBookingRow(w.ctx(), tx, id)) throw core::Error::coded(std::string(gone));
            fn(tx);
          },
          kCollectLockWaitSeconds);
    });
  }
};

core::Time firstDueOf(const CollectBody& b) {
  return withReceptionReply([&] { return parseInstallmentFirstDue(b.installmentFirstDue); });
}

// Bills the booking and takes the first money. Everything that can be refused from the input is
// settled first, the documents are prepared next, and only then does one transaction write them.
// Example without tax: service 100, stay 50 and discount 10 bill 140; with visit charges of 30 the
// amount due is 170.
void firstCollection(Collect& k, const core::Time& appointment) {
  const auto& ctx = k.w.ctx();
  ReceptionBookingRow& b = k.booking;
  const Decimal zero;
  // Negative service or stay amounts count as zero, so they cannot lower the bill.
  const Decimal service = b.serviceAmount < zero ? zero : b.serviceAmount;
  const Decimal stay = b.stayEnabled && b.stayAmount >= zero ? b.stayAmount : zero;
  Decimal discount = k.body.discountAmount.value_or(Decimal());
  std::vector<DiscountLine> lines;
  for (const auto& l : b.lines) lines.push_back({l.serviceID, l.amount, l.baseAmount, l.discountAmount});
  // The cap is worked out from the booking's lines, with the header's service passed along too. A
  // discount is refused outright when nothing accepts one, and otherwise when it exceeds the
  // allowed sum.
  const DiscountCap cap =
      k.w.read([&](db::Tx& tx) { return maxReceptionDiscountForBooking(ctx, tx, lines, b.serviceID, b.serviceAmount); });
  if (above(discount) && !cap.anyAccepts) refuse("discountNotAllowed");
  if (above(discount) && discount > cap.allowed) refuse("discountExceedsMax");
  // The discount reaches the services only, never the stay: 120 against a service of 100 becomes
  // 100, and the room is still billed in full.
  if (discount > service) discount = service;
  // The booking owes what its invoice comes to: the lines as computed, a
  // room's tax included.
  const sales::SalesInvoiceNorm bill = documentStep(ctx, [&] {
    // Prepared before the pay mode is looked at, because the amounts below need the total with
    // tax: if tax adds 15 to the 140 above, the booking owes 155. Nothing is written yet.
    return prepareReceptionSalesInvoice(ctx, k.w.db(), k.by, roundCents(stay + service - discount), discount, b);
  });
  const Decimal total = bill.netTotal;
  const Decimal due = roundCents(k.visitDue + total);
  std::optional<core::Time> firstDue;
  // Checked even when the payment turns out to cover everything and no plan is made.
  if (isInstallmentMode(k.mode)) {
    if (k.body.installmentCount < 1 || k.body.installmentPeriodDays < 1) refuse("invalidInstallment");
    firstDue = firstDueOf(k.body);
  }
  Decimal take;
  // Full ignores the paid amount sent. Partial and installmentRemain must stay below what is due,
  // and may be 0, which bills the booking without a receipt. installmentFull caps the paid amount
  // at what is due instead of refusing it.
  if (k.mode == "full") take = due;
  else if (k.mode == "partial" || k.mode == "installmentRemain") {
    if (k.paid >= due) refuse("invalidPartialAmount");
    take = k.paid;
  } else if (k.mode == "installmentFull") take = smaller(due, k.paid);
  else refuse("invalidPayMode");
  // Money goes to the booking first and to the visit with what is over. With 140 for the booking
  // and 30 for the visit, a take of 150 gives 140 and 10, and nothing is left on the booking.
  const Decimal toBooking = smaller(total, take);
  const Decimal toVisit = smaller(k.visitDue, roundCents(take - toBooking));
  // Only the booking's own rest: unpaid visit charges are neither counted here nor spread over
  // installments.
  const Decimal left = roundCents(total - toBooking);
  const bool plan = isInstallmentMode(k.mode) && above(left);
  if (plan)
    withReceptionReply([&] { checkInstallmentPlan(k.body.installmentCount, k.body.installmentPeriodDays, left); });
  if (above(take) && !k.method()) refuse("paymentMethodRequired");

  const int64_t currency = bill.currencyID.value_or(0);
  // Hands over the bill's currency so that the check uses the very currency the invoice was
  // computed in, rather than picking one again.
  if (above(toBooking)) documentStep(ctx, [&] { requireReceptionPayCurrency(ctx, k.w.db(), k.by, currency); });
  const std::optional<vouchers::PreparedReceipt> receipt =
      k.prepareReceipt(toBooking, salesInvoiceReceiptCurrency(bill));
  // Collecting moves a booked-like booking to waiting; a booking in another status keeps it. A
  // queue number is fetched only for a waiting booking that has none, so an existing number stays.
  std::string status = b.status;
  if (receptionStatusIsBookedLike(status)) status = states::booking::kWaiting;
  int64_t queueNo = b.queueNo;
  if (status == states::booking::kWaiting && queueNo <= 0)
    queueNo = k.w.read([&](db::Tx& tx) { return nextReceptionQueueNo(ctx, tx, appointment, b.departmentID); });
  const std::string note = core::text::trimToVarchar222(k.body.payNote);
  // Prepared last, after the booking's own checks, so the episode's lock is not taken for a
  // collection those checks refuse.
  const std::optional<Collect::VisitStep> visit = k.prepareVisit(b.visitEpisodeID, toVisit);

  // The invoice saved and posted, its receipt, the plan, the booking's
  // amounts and the visit's invoice with its receipt in one transaction: a
  // refusal anywhere leaves none of them.
  k.inOneTransaction(
      {&bill, visit ? visit->bill() : nullptr}, above(toBooking) || (visit && visit->receipt), "notFound",
      [&](db::Tx& tx) {
        // The invoice comes first because the receipt, the plan and the booking row all carry its
        // id.
        const int64_t invoice = writePostedReceptionSalesInvoiceTx(ctx, tx, k.by, bill);
        k.first = createPostedReceptionReceiptTx(ctx, tx, receipt, invoice);
        if (plan)
          insertReceptionInstallments(ctx, tx, k.id, invoice, k.by.userID, left, *firstDue, k.body.installmentCount,
                                      k.body.installmentPeriodDays);
        // Counted after the plan is inserted: the booking is marked paid only when nothing is left
        // and no installment is open.
        const int64_t open = countOpenReceptionInstallments(ctx, tx, k.id);
        const auto m = k.method();
        // The last condition lets the row take an invoice only while it has none, which is what
        // links the invoice once.
        const int64_t changed = tx.exec(
            ctx,
            "UPDATE \"receptionBooking\" SET \"receptionBookingIsPaid\" = ?, \"receptionBookingPaidAmount\" = ?, "
            "\"receptionBookingDiscountAmount\" = ?, \"receptionBookingRemainingAmount\" = ?, "
            "\"receptionBookingSalesInvoiceId\" = ?, \"receptionBookingPayNote\" = ?, "
            "\"receptionBookingPaymentMethodId\" = ?, \"receptionBookingStatus\" = ?, \"receptionBookingQueueNo\" = ?, "
            "\"receptionBookingUserId\" = ?, \"receptionBookingDateTime\" = CURRENT_TIMESTAMP "
            "WHERE \"receptionBookingId\" = ? AND \"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE "
            "AND COALESCE(\"receptionBookingSalesInvoiceId\", 0) = 0",
            {!above(left) && open == 0, toBooking, discount, left, invoice, note, m ? db::Value(*m) : db::Value(),
             status, queueNo, k.by.userID, k.id});
        // No row changed means the booking already had an invoice or was deleted. The throw rolls
        // back the invoice, receipt and plan written above, so no second bill remains.
        if (changed == 0) throw core::Error::coded(codes::kInvoiceLinked);
        k.visitStepTx(tx, visit);
      });
  // A booking without lines has none to number.
  if (status == states::booking::kWaiting && !b.lines.empty())
    numberBookingLinesAfterCommit(k.w, k.id, receptionDBText(appointment));
}

// Takes money on a booking that already has an invoice and returns the id of the visit's invoice,
// 0 for none. It settles the take from the mode, splits it between booking and visit, splits the
// booking's share between the old invoice and a delta invoice, then writes all of it in one
// transaction.
int64_t laterCollection(Collect& k) {
  const auto& ctx = k.w.ctx();
  ReceptionBookingRow& b = k.booking;
  const Decimal remaining = b.remainingAmount;
  const Decimal due = roundCents(k.visitDue + remaining);
  // Decides what an installment mode means: with no open installments it starts a plan, otherwise
  // it pays towards the existing one.
  const int64_t openBefore = b.openInstallmentCount;
  Decimal paid = k.paid, take;
  bool newPlan = false;
  std::optional<core::Time> firstDue;
  if (k.mode == "full") take = due;
  else if (k.mode == "partial") {
    if (paid >= due) refuse("invalidPartialAmount");
    take = paid;
  } else if (isInstallmentMode(k.mode) && openBefore == 0) {
    if (k.body.installmentCount < 1 || k.body.installmentPeriodDays < 1) refuse("invalidInstallment");
    firstDue = firstDueOf(k.body);
    // The plan covers only the booking's rest, so the take never exceeds it and no money reaches
    // the visit in this mode; due visit charges may still be invoiced, without a receipt.
    if (paid > remaining) paid = remaining;
    if (k.mode == "installmentRemain" && (!above(remaining) || paid >= remaining)) refuse("invalidPartialAmount");
    take = paid;
    newPlan = true;
  } else if (isInstallmentMode(k.mode)) {
    if (!above(remaining)) refuse("invalidPayMode");
    // With installments open, installmentFull settles the whole rest whatever was sent: 30 sent
    // against a rest of 90 takes 90. Without open installments the same request takes 30 and plans
    // the other 60.
    if (k.mode == "installmentFull") paid = remaining;
    if (!above(paid)) refuse("invalidPartialAmount");
    take = smaller(remaining, paid);
  } else {
    refuse("invalidPayMode");
  }
  if (above(take) && !k.method()) refuse("paymentMethodRequired");
  const Decimal toBooking = smaller(remaining, take);
  const Decimal toVisit = smaller(k.visitDue, roundCents(take - toBooking));
  const Decimal left = roundCents(remaining - toBooking);
  if (newPlan && above(left))
    withReceptionReply([&] { checkInstallmentPlan(k.body.installmentCount, k.body.installmentPeriodDays, left); });

  int64_t invoice = b.salesInvoiceID;
  // What the linked invoice can still take. The gap below is the part of the rest it does not
  // cover: a rest of 150 against a balance of 100 leaves a gap of 50.
  const Decimal balance = documentStep(ctx, [&] { return salesInvoiceReceiptOpenBalance(ctx, k.w.db(), invoice); });
  const Decimal gap = roundCents(remaining - balance);
  if (above(toBooking)) documentStep(ctx, [&] { requireReceptionPayCurrency(ctx, k.w.db(), k.by); });
  // What the old invoice still takes, and what goes beyond it onto an
  // extension's delta invoice.
  const Decimal onOld = above(toBooking) ? smaller(toBooking, balance) : Decimal();
  const Decimal beyond = above(toBooking) ? roundCents(toBooking - onOld) : Decimal();
  Decimal deltaAmount;
  // The delta invoice bills the whole gap, not just the money beyond: 50 is billed and 20 received
  // on it. A take of 80 fits the old invoice and creates no delta. With no balance left on the old
  // invoice the gap is billed even if nothing is taken.
  if (above(gap) && (!above(balance) || toBooking > balance)) deltaAmount = gap;
  else if (above(beyond)) deltaAmount = beyond;
  std::optional<sales::SalesInvoiceNorm> deltaBill;
  if (above(deltaAmount))
    deltaBill =
        documentStep(ctx, [&] { return prepareReceptionDeltaSalesInvoice(ctx, k.w.db(), k.by, deltaAmount, b); });
  // Each receipt takes the currency and rate of the invoice it is for, so the two are prepared
  // separately. A zero share gives no receipt.
  const std::optional<vouchers::PreparedReceipt> onOldReceipt =
      k.prepareReceipt(onOld, salesInvoiceReceiptCurrency(ctx, k.w.db(), invoice));
  const std::optional<vouchers::PreparedReceipt> beyondReceipt =
      deltaBill ? k.prepareReceipt(beyond, salesInvoiceReceiptCurrency(*deltaBill)) : std::nullopt;
  const Decimal oldLeft = roundCents(balance - onOld);
  // The booking moves to the delta invoice once the old one can take no more, so the next
  // collection measures its open balance there.
  const bool retarget = deltaBill && (!above(oldLeft) || !above(balance));
  const std::optional<Collect::VisitStep> visit = k.prepareVisit(b.visitEpisodeID, toVisit);

  // The delta invoice, the receipts, the plan, the booking's amounts and the
  // visit's invoice with its receipt in one transaction.
  const std::string note = core::text::trimToVarchar222(k.body.payNote);
  int64_t visitInvoice = 0;
  k.inOneTransaction(
      {deltaBill ? &*deltaBill : nullptr, visit ? visit->bill() : nullptr},
      above(toBooking) || (visit && visit->receipt), "alreadyPaid", [&](db::Tx& tx) {
        const int64_t delta = deltaBill ? writePostedReceptionSalesInvoiceTx(ctx, tx, k.by, *deltaBill) : 0;
        // Old invoice first, then the delta; the first receipt that has an id is the one the
        // answer names.
        for (const auto& [on, receipt] : {std::pair{invoice, &onOldReceipt}, std::pair{delta, &beyondReceipt}}) {
          const ReceptionReceipt r = createPostedReceptionReceiptTx(ctx, tx, *receipt, on);
          if (k.first.id == 0) k.first = r;
        }
        // A new plan hangs on the invoice the booking ends up with, so its installments are not
        // tied to the one just used up.
        const int64_t billed = retarget ? delta : invoice;
        if (retarget) retargetReceptionBookingSalesInvoiceTx(ctx, tx, k.id, delta, k.by.userID);
        if (newPlan && above(left))
          insertReceptionInstallments(ctx, tx, k.id, billed, k.by.userID, left, *firstDue, k.body.installmentCount,
                                      k.body.installmentPeriodDays);
        else if (above(toBooking)) applyReceptionInstallmentPayment(ctx, tx, k.id, k.by.userID, toBooking);
        const int64_t open = countOpenReceptionInstallments(ctx, tx, k.id);
        const auto m = k.method();
        // The row must still owe at least what was read at the start, less one micro of tolerance:
        // for 90 it needs 89.999999, and a row at 60 fails. A rest of 0 would give a negative
        // floor, which becomes -1 so that a row at zero passes.
        const Decimal floor = remaining - Decimal::from_micros(1);
        // The paid amount is added to what the row holds, while the remaining amount is set
        // outright; the condition on the remaining amount keeps that overwrite from hiding another
        // payment.
        const int64_t changed = tx.exec(
            ctx,
            "UPDATE \"receptionBooking\" SET \"receptionBookingIsPaid\" = ?, \"receptionBookingPaidAmount\" = "
            "COALESCE(\"receptionBookingPaidAmount\", 0) + ?, \"receptionBookingRemainingAmount\" = ?, "
            "\"receptionBookingPayNote\" = ?, \"receptionBookingPaymentMethodId\" = ?, \"receptionBookingUserId\" = ?, "
            "\"receptionBookingDateTime\" = CURRENT_TIMESTAMP WHERE \"receptionBookingId\" = ? AND "
            "\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE AND COALESCE(\"receptionBookingRemainingAmount\", 0) >= ?",
            {!above(left) && open == 0, toBooking, left, note, m ? db::Value(*m) : db::Value(), k.by.userID, k.id,
             floor < Decimal() ? Decimal::from_int(-1) : floor});
        // Rolls back the delta invoice, the receipts and the installment changes as well.
        if (changed == 0) throw core::Error::coded(codes::kAlreadyPaid);
        visitInvoice = k.visitStepTx(tx, visit);
      });
  return visitInvoice;
}

}  // namespace

// Checks the request before any database work, locks and loads the booking, brings its visit
// charges up to date, refuses what cannot be collected, then hands over to firstCollection or
// laterCollection, depending on whether an invoice is linked.
void PayReceptionBooking(http::Ctx& c) {
  const auto parsed = core::text::parse_int64(c.param("id"));
  if (!parsed || *parsed < 1) throw core::Error::refusal(codes::kInvalidId);
  const int64_t id = *parsed;
  std::optional<CollectBody> body;
  if (auto j = core::parseJsonBody(c.req().body)) body = CollectBody::fromJSON(*j);
  if (!body) throw core::Error::refusal(codes::kInvalidBody);
  if (body->paidAmount.value_or(Decimal()) < Decimal() || body->discountAmount.value_or(Decimal()) < Decimal())
    refuse("invalidAmount");

  handler::Work w(c, handler::Timeout::Posting);
  // Done before the lock and the transactions, since the calls that save and post invoices expect
  // their schemas to be in place.
  ensureMoneyWrites(w);
  const auto& ctx = w.ctx();
  // An id too large for the column cannot belong to a booking, so it is answered as not found
  // without a query.
  if (!handler::fitsIntegerColumn(id)) throw core::Error::refusal(codes::kNotFound);
  // Taken before the row is loaded, so that the amounts worked out below are not read while
  // another collection of this booking is still running.
  const db::DatabaseLock held(ctx, w.db(), "receptionBooking", id);
  auto loaded = getReceptionBookingByID(ctx, w.db(), id);
  if (!loaded) throw core::Error::refusal(codes::kNotFound);
  Collect k{
      w,  *body,
      id, std::move(*loaded),
      {}, {},
      {}, {w.branch(), w.user().ID, body->paymentMethodId.value_or(0), body->details.sourceBankAccountId.value_or(0)},
      {}};
  ReceptionBookingRow& b = k.booking;

  const ReceptionHooks hooks = receptionHooksOf(ctx);
  const auto refreshCharges = [&] {
    try {
      hooks.upsertVisitCharges(ctx, w.db(), id, k.by.userID, k.by.branchID);
    } catch (const std::exception& e) {
      // A failed refresh is only logged, and the booking's own money is still collected; an error
      // of the context does stop the request. The two steps alike below follow the same rule.
      if (!ctx.err().empty()) throw;
      core::log_warn("booking {}: its visit charges were not refreshed, the collection goes on: {}", id, e.what());
    }
  };
  const auto chargesOf = [&](int64_t episode) {
    try {
      return hooks.visitCharges(ctx, w.db(), episode);
    } catch (const std::exception& e) {
      if (!ctx.err().empty()) throw;
      core::log_warn("booking {}: its visit charges could not be summed, none are collected: {}", id, e.what());
      // Counts as no charges: the booking is collected alone and the visit step is skipped.
      return Decimal();
    }
  };
  // The episode first, so that the charges are written to it once.
  if (b.visitEpisodeID <= 0 && b.patientID > 0) {
    try {
      b.visitEpisodeID = std::max<int64_t>(hooks.ensureVisitEpisode(ctx, w.db(), id, k.by.userID), 0);
    } catch (const std::exception& e) {
      if (!ctx.err().empty()) throw;
      core::log_warn("booking {}: no visit episode, no visit charges are collected: {}", id, e.what());
    }
  }
  // Refreshed before they are summed, so the sum includes what this refresh wrote.
  refreshCharges();
  if (b.visitEpisodeID > 0) k.visitDue = chargesOf(b.visitEpisodeID);
  k.visitDue = roundCents(k.visitDue);
  const Decimal due = roundCents(k.visitDue + b.remainingAmount);
  // A billed booking is closed only when neither it nor its visit owes anything; one marked paid
  // without an invoice can still be collected for its visit charges.
  if (b.salesInvoiceID > 0 && !above(due)) refuse("alreadyPaid");
  if (b.salesInvoiceID <= 0 && b.isPaid && !above(k.visitDue)) refuse("alreadyPaid");
  const core::Time appointment = withReceptionReply([&] { return parseReceptionAppointment(b.appointmentAt); });
  // A past appointment blocks only a first billing with no visit charges due; money owed on an
  // existing invoice can still be taken.
  if (receptionAppointmentIsPast(appointment) && b.salesInvoiceID <= 0 && !above(k.visitDue))
    refuse("pastDateReadOnly");
  k.paid = roundCents(body->paidAmount.value_or(Decimal()));
  k.mode = std::string(core::text::trim_space(body->mode));
  if (k.mode.empty()) k.mode = "full";

  const bool later = b.salesInvoiceID > 0;
  int64_t visitInvoice = 0;
  if (later) visitInvoice = laterCollection(k);
  else firstCollection(k, appointment);
  // Read again after the commit, so the answer shows the amounts, status and invoice as stored,
  // not the row loaded at the start.
  const auto row = getReceptionBookingByID(ctx, w.db(), id);
  // By now the documents are posted, so this failure does not undo the collection.
  if (!row) throw core::Error("the collected booking could not be read back");
  ordered_json out{{"status", "ok"},
                   {"item", row->toJSON()},
                   {"receiptVoucherId", k.first.id},
                   {"receiptDocumentNo", k.first.documentNo}};
  if (later) out["visitSalesInvoiceId"] = visitInvoice;
  c.json(200, out);
}

}  // namespace qorvan::reception
