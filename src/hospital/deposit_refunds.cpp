/*
 * Works out the credit an admission's deposits leave, brings it onto the patient's card as sales
 * returns and pays it out in cash. The figures come from the episode's charge lines, the posted
 * returns of its deposit invoices and the charge lines that earlier refunds wrote. A refund runs
 * in a fixed order under the admission's lock: read the credit, settle the returns, write the
 * positive charge line, then post the payment voucher. These steps commit separately, so a voucher
 * that fails is answered by marking the charge line deleted, while the returns stay.
 */
#include "hospital/deposit_refunds.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "clinic/clinic_schema.hpp"
#include "clinic/request_parts.hpp"
#include "clinic/visit_episodes.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database_lock.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "hospital/cash_refund.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/hospital_clock.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "org/branches.hpp"
#include "purchases/purchase_invoices.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "sales/credit_docs.hpp"
#include "sales/return_post.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "clinic/codes.hpp"
#include "handler/codes.hpp"
#include "hospital/codes.hpp"
#include "masters/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"

namespace qorvan::hospital {
namespace {

using core::Decimal;
using nlohmann::json;

// Marks the charge lines written by refunds. The insert, the read-back of its id and refundedOf
// must all use the same text, or the settlement would miss what was already paid out.
constexpr std::string_view kRefundSource = "DepositRefund";

// One collected deposit with the invoice that billed it. The deposit's amount is the ceiling for
// what may be returned of that invoice.
struct DepositInvoice {
  int64_t depositID = 0, invoiceID = 0;
  Decimal amount;
};

// The episode's applied deposits that were collected, oldest first.
std::vector<DepositInvoice> collectedAppliedDeposits(const core::Context& ctx, const db::Querier& q, int64_t episodeID) {
  std::vector<DepositInvoice> out;
  db::Rows r = q.query(ctx,
                       "SELECT \"admissionDepositId\", \"admissionDepositSalesInvoiceId\", "
                       "COALESCE(\"admissionDepositAmount\", 0) FROM \"admissionDeposit\" WHERE "
                       "\"admissionDepositEpisodeId\" = ? AND \"admissionDepositIsDeleted\" IS DISTINCT FROM TRUE AND "
                       "UPPER(TRIM(COALESCE(\"admissionDepositStatus\", ''))) = 'APPLIED' AND "
                       "COALESCE(\"admissionDepositSalesInvoiceId\", 0) > 0 ORDER BY \"admissionDepositId\"",
                       {episodeID});
  while (r.next()) out.push_back({r.get_int64(0), r.get_int64(1), r.get_decimal(2)});
  return out;
}

// What posted returns already gave back of one invoice.
Decimal returnedOf(const core::Context& ctx, const db::Querier& q, int64_t invoiceID) {
  // Every posted return of the invoice counts, not just those written here, so a return made
  // elsewhere also uses up the deposit's room.
  auto r = q.query_row(ctx,
                       "SELECT COALESCE(SUM(\"salesReturnNetTotal\"), 0) FROM \"salesReturn\" WHERE "
                       "\"salesReturnOriginalSalesInvoiceId\" = ? AND \"salesReturnStatus\" = 'Posted' AND "
                       "\"salesReturnIsDeleted\" IS DISTINCT FROM TRUE",
                       {invoiceID});
  return r ? r->get_decimal(0) : Decimal();
}

// What the episode's refunds took back out of its credit.
Decimal refundedOf(const core::Context& ctx, const db::Querier& q, int64_t episodeID) {
  // Refund lines carry positive amounts, so the sum is what was paid out. A line marked deleted
  // after a failed voucher drops out of it.
  auto r = q.query_row(ctx,
                       "SELECT COALESCE(SUM(\"visitChargeLineAmount\"), 0) FROM \"visitChargeLine\" WHERE "
                       "\"visitChargeLineEpisodeId\" = ? AND \"visitChargeLineSourceKind\" = ? AND "
                       "\"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE",
                       {episodeID, std::string(kRefundSource)});
  return r ? r->get_decimal(0) : Decimal();
}

// What posting a return needs. Both settleAdmissionDepositCredit and the refund handler run this
// before a return's transaction is opened.
void ensureReturnSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  sales::ensureSalesReturnSchema(ctx, db);
  purchases::ensurePurchaseInvoiceSchema(ctx, db);
  stock::ensureItemWarehouseQuantityDecimal(ctx, db);
  org::ensureBranchSchema(ctx, db);
}

// Gives back part of one deposit invoice in a transaction of its own. If a later deposit's return
// fails, the earlier ones stay committed, and the next settlement counts them as given. The number
// turn is taken before the transaction begins and is released after it ends.
void postDepositReturn(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                       const clinic::DepositCreditSettle& s, const DepositInvoice& d, Decimal amount) {
  const db::NumberTurn turn(ctx, db, {"salesReturn"});
  db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(handler::kLockedWriteWaitSeconds));
  sales::postAmountReturnTx(ctx, tx,
                            {.invoiceID = d.invoiceID,
                             .customerID = s.patientID,
                             .branchID = s.branchID,
                             .userID = s.userID,
                             .text = "Unused admission deposit #" + std::to_string(d.depositID),
                             .amount = amount});
  tx.commit();
}

struct StoredAdmission {
  int64_t episodeID = 0, patientID = 0;
};

// An id too large for the column is not sent to the database and ends as not found, like a missing
// or deleted admission. A NULL episode or patient comes back as 0, which the refund handler
// refuses.
StoredAdmission admissionOf(const handler::Work& w, int64_t id) {
  std::optional<db::Row> r;
  if (handler::fitsIntegerColumn(id)) {
    r = w.db()->query_row(w.ctx(),
                          "SELECT COALESCE(\"admissionVisitEpisodeId\", 0), COALESCE(\"admissionPatientAccountId\", 0) "
                          "FROM \"admission\" WHERE \"admissionId\" = ? AND \"admissionIsDeleted\" IS DISTINCT FROM TRUE",
                          {id});
  }
  if (!r) throw core::Error::refusal(codes::kNotFound);
  return {r->get_int64(0), r->get_int64(1)};
}

void ensureRefundSchemas(handler::Work& w) {
  w.ensure(ensureHospitalWaveGSchema);
  w.ensure(clinic::ensureAdmissionORSchema);
  w.ensure(clinic::ensureVisitEpisodeSchema);
}

}  // namespace

Decimal episodeDepositCredit(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t episodeID) {
  if (episodeID < 1) return {};
  const Decimal total = clinic::sumApprovedUninvoicedVisitCharges(ctx, db, episodeID);
  // Deposits count as negative charges, so the sign is turned: a total of -180 is a credit of 180,
  // while 0 or 50 still owed gives 0.
  return total < Decimal() ? -total : Decimal();
}

// Say deposits of 100 and 200 stand against charges of 120: the credit is 180, nothing is returned
// yet, so 100 goes back on the first invoice and 80 on the second. Run again, 180 is already given
// and the need is 0. After a refund of 50 the credit is 130 and the card shows 180 - 50 = 130, so
// the need is still 0.
void settleAdmissionDepositCredit(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  const clinic::DepositCreditSettle& s) {
  // Without an episode or a patient there is nothing to settle, and the call returns quietly
  // instead of refusing.
  if (s.episodeID < 1 || s.patientID < 1) return;
  ensureHospitalWaveGSchema(ctx, db);
  ensureReturnSchemas(ctx, db);
  const db::Querier q(db);
  const std::vector<DepositInvoice> deposits = collectedAppliedDeposits(ctx, q, s.episodeID);
  if (deposits.empty()) return;
  std::vector<Decimal> returned;
  Decimal given;
  for (const DepositInvoice& d : deposits) {
    // Kept in step with deposits: returned[i] belongs to deposits[i], and the loop below relies on
    // that.
    returned.push_back(returnedOf(ctx, q, d.invoiceID));
    given += returned.back();
  }
  // The card already shows what returns gave less what refunds paid out.
  Decimal need =
      reception::roundCents(episodeDepositCredit(ctx, db, s.episodeID) - (given - refundedOf(ctx, q, s.episodeID)));
  for (size_t i = 0; i < deposits.size() && need > Decimal(); ++i) {
    const Decimal room = deposits[i].amount - returned[i];
    // A deposit whose invoice was already returned in full is passed over, and the need moves on
    // to the next one.
    if (!(room > Decimal())) continue;
    const Decimal part = std::min(room, need);
    postDepositReturn(ctx, db, s, deposits[i], part);
    need -= part;
  }
}

// Answers the credit as it stands at this moment, 0 for an admission without an episode. The
// refund does not rely on this figure; it works the credit out again under its lock.
void GetAdmissionDepositRefund(http::Ctx& c) {
  const int64_t id = clinic::pathIDOf(c);
  handler::Work w(c);
  ensureRefundSchemas(w);
  const StoredAdmission a = admissionOf(w, id);
  const Decimal credit = episodeDepositCredit(w.ctx(), w.db(), a.episodeID);
  c.json_text(200, json{{"status", "ok"}, {"episodeId", a.episodeID}, {"creditLeft", credit.to_double()}}.dump());
}

void RefundAdmissionDepositCredit(http::Ctx& c) {
  const int64_t id = clinic::pathIDOf(c);
  const json b = clinic::objectBody(c);
  const int64_t methodID = clinic::intKey(b, "paymentMethodId");
  // Rounded before the checks, so the amount compared with the credit is the very amount that is
  // paid.
  const Decimal asked = reception::roundCents(clinic::moneyKey(b, "amount"));
  const std::string notes = core::text::trimmed(clinic::textKey(b, "notes"));
  if (asked < Decimal()) throw core::Error::refusal(codes::kInvalidAmount);
  banking::operationalPayCollectDetails details;
  for (auto [key, out] : {std::pair{"sourceBankAccountId", &details.sourceBankAccountId},
                          std::pair{"bankCardTypeId", &details.bankCardTypeId},
                          std::pair{"beneficiaryBankDetailsId", &details.beneficiaryBankDetailsId}}) {
    // Each id is read straight into its field of details; one that cannot be read as an integer
    // refuses the whole body.
    if (!handler::readInteger(b, key, *out)) clinic::badBody();
  }
  details.instrumentRef = clinic::textKey(b, "instrumentRef");
  details.chequeNo = clinic::textKey(b, "chequeNo");
  details.chequeDate = clinic::textKey(b, "chequeDate");
  details.walletCode = clinic::textKey(b, "walletCode");
  if (methodID < 1) throw core::Error::refusal(codes::kPaymentMethodRequired);

  handler::Work w(c);
  ensureRefundSchemas(w);
  w.ensure(ensureReturnSchemas);
  const StoredAdmission a = admissionOf(w, id);
  if (a.episodeID < 1) throw core::Error::refusal(codes::kEpisodeRequired);
  if (a.patientID < 1) throw core::Error::refusal(codes::kCustomerRequired);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;
  // One admission's discharge, transfers and refunds take turns.
  const db::DatabaseLock held(w.ctx(), w.db(), "admission", id);
  // Read only once the lock is held: of two refunds for the same admission, the second sees the
  // credit the first one left.
  const Decimal credit = reception::roundCents(episodeDepositCredit(w.ctx(), w.db(), a.episodeID));
  if (!(credit > Decimal())) throw core::Error::refusal(codes::kNoDepositCredit);
  // An amount of 0 asks for the whole credit. With a credit of 180, 0 pays 180, 50 pays 50 and 200
  // is refused.
  const Decimal amount = asked.is_zero() ? credit : asked;
  if (amount > credit) throw core::Error::refusal(codes::kRefundExceedsCredit);
  // The card shows the credit before the money leaves against it.
  settleAdmissionDepositCredit(
      w.ctx(), w.db(), {.episodeID = a.episodeID, .patientID = a.patientID, .userID = user, .branchID = w.branch()});

  const core::CivilTime now = localReading(hospitalClock(c));
  const std::string text = notes.empty() ? "Deposit refund admission #" + std::to_string(id) : notes;
  // The positive line takes the credit away: a total of -180 plus a refund of 180 is 0. It is
  // committed before the voucher is made, so the credit is already used up when the money goes
  // out.
  const int64_t line = w.write([&](db::Tx& tx) {
    clinic::insertVisitChargeLine(w.ctx(), tx,
                                  {.episodeID = a.episodeID,
                                   .sourceKind = std::string(kRefundSource),
                                   .sourceID = id,
                                   .lineKind = "ManualCharge",
                                   .qty = Decimal::from_int(1),
                                   .unitPrice = amount,
                                   .amount = amount,
                                   .notes = text,
                                   .userID = user,
                                   .at = now});
    // Reads back the id of the line just inserted, which is needed to mark it deleted if the
    // voucher fails. The highest id is the right one because the lock keeps other refunds of this
    // admission from adding a line meanwhile.
    return tx
        .query_row(w.ctx(),
                   "SELECT MAX(\"visitChargeLineId\") FROM \"visitChargeLine\" WHERE \"visitChargeLineEpisodeId\" = ? "
                   "AND \"visitChargeLineSourceKind\" = ? AND \"visitChargeLineSourceId\" = ?",
                   {a.episodeID, std::string(kRefundSource), id})
        ->get_int64(0);
  });
  const clinic::CashRefundResult r = createPostedPatientCashRefundPV(w.ctx(), w.db(),
                                                                     {.patientID = a.patientID,
                                                                      .paymentMethodID = methodID,
                                                                      .userID = user,
                                                                      .branchID = w.branch(),
                                                                      .notes = text,
                                                                      .details = details,
                                                                      .amount = amount});
  // A failed voucher can be reported in the result instead of being thrown, so this must be tested
  // before the success answer.
  if (!r.error.empty()) {
    // No money left: the credit stands as it stood.
    try {
      w.write([&](db::Tx& tx) {
        tx.exec(w.ctx(),
                "UPDATE \"visitChargeLine\" SET \"visitChargeLineIsDeleted\" = TRUE, \"visitChargeLineUserId\" = ?, "
                "\"visitChargeLineDateTime\" = ? WHERE \"visitChargeLineId\" = ?",
                {user, now, line});
      });
    } catch (const std::exception& e) {
      // A failure to mark the line is logged with the admission and line ids, and the caller still
      // gets the voucher's own error. An error of the context is passed on.
      if (!w.ctx().err().empty()) throw;
      core::log_warn("admission {}: refund line {} kept after its failed voucher: {}", id, line, e.what());
    }
    json reply = {{"status", "error"}, {"message", r.error}};
    // The result can carry a voucher id together with an error; the caller is then told which
    // voucher it is.
    if (r.paymentVoucherID > 0) reply["paymentVoucherId"] = r.paymentVoucherID;
    c.json_text(400, reply.dump());
    return;
  }
  // The credit left is worked out from the figure read under the lock, not read again: 180 less a
  // refund of 50 answers 130.
  c.json_text(200, json{{"status", "ok"},
                        {"refunded", amount.to_double()},
                        {"paymentVoucherId", r.paymentVoucherID},
                        {"paymentDocumentNo", r.documentNo},
                        {"creditLeft", (credit - amount).to_double()}}
                       .dump());
}

}  // namespace qorvan::hospital
