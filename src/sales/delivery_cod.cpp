/*
 * Records the cash-on-delivery collection of a sales delivery and keeps its journal entry in step.
 * The request is parsed from JSON, then the apply function settles expected amount, status,
 * reference, payment method and the two account cards before it opens the writing transaction.
 * That transaction locks the delivery row, stores the collection and replaces the live entry if it
 * differs. It is run again after a lock conflict, so the writing step must stay repeatable.
 */
#include "sales/delivery_cod.hpp"

#include <chrono>
#include <climits>
#include <cmath>

#include "banking/bank_accounts.hpp"
#include "banking/pay_collect.hpp"
#include "banking/payment_method_schema.hpp"
#include "core/clock.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "handler/locked_writes.hpp"
#include "handler/request_input.hpp"
#include "ledger/branch_settings.hpp"
#include "ledger/card_balances.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journal_writer.hpp"
#include "sales/delivery_rules.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/invoice_precheck.hpp"
#include "banking/tender/bank_masters.hpp"
#include "banking/tender/payment_method_master.hpp"
#include "catalog/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/codes.hpp"

namespace qorvan::sales {
namespace {

namespace text = core::text;
using core::Decimal;

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

// Matched exactly, case included, so a request that sends "waived" is refused.
constexpr std::string_view kCodStatuses[] = {"Over", "Short", "Waived", "Partial", "Pending", "Collected"};
// Collections of one delivery wait this long for its row.
constexpr int kCodLockWaitSeconds = 10;

bool isCodStatus(std::string_view s) {
  for (auto w : kCodStatuses) {
    if (s == w) return true;
  }
  return false;
}

// Returns 0 for an id out of range, a missing account and an account without a card alike, so the
// caller can simply try its next source.
int64_t bankAccountCard(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id) {
  if (id <= 0 || id > INT32_MAX) return 0;
  banking::ensureBankAccountSchema(ctx, db);
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  auto a = vouchers::loadBankAccountMaster(ctx, tx, id);
  tx.commit();
  return a && a->accountCardID && *a->accountCardID > 0 ? *a->accountCardID : 0;
}

// The live entry's debit card, credit card and amount, from its two lines.
struct LiveEntry {
  int64_t id = 0, debitCard = 0, creditCard = 0;
  Decimal amount;
};
// The side holding a positive amount tells the debit card from the credit card, and the amount is
// taken from the debit line. A line without a card leaves 0, which never equals a resolved card,
// so such an entry is replaced when money is collected.
std::optional<LiveEntry> liveCodEntry(const core::Context& ctx, db::Tx& tx, int64_t deliveryID) {
  auto id = ledger::liveJournalOfSource(ctx, tx, kSalesDeliveryCodSource, deliveryID);
  if (!id) return std::nullopt;
  LiveEntry e;
  e.id = *id;
  db::Rows r = tx.query(ctx,
                        "SELECT \"journalEntryLineAccountCardId\" AS \"card\", \"journalEntryLineDebit\" AS \"dr\", "
                        "\"journalEntryLineCredit\" AS \"cr\" FROM \"journalEntryLine\" WHERE \"journalEntryId\" = ? "
                        "AND \"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"journalEntryLineSortOrder\"",
                        {*id});
  while (r.next()) {
    const Decimal dr = r.opt_decimal("dr").value_or(Decimal()), cr = r.opt_decimal("cr").value_or(Decimal());
    const int64_t card = r.opt_int64("card").value_or(0);
    if (dr > Decimal()) {
      e.debitCard = card;
      e.amount = dr;
    } else if (cr > Decimal()) {
      e.creditCard = card;
    }
  }
  return e;
}

void softDeleteEntry(const core::Context& ctx, db::Tx& tx, int64_t entryID, int64_t userID) {
  // Called ahead of the updates, while the entry and its lines are not yet marked deleted.
  ledger::noteJournalBalanceChangeTx(ctx, tx, entryID);
  tx.exec(ctx, "UPDATE \"journalEntryLine\" SET \"journalEntryLineIsDeleted\" = TRUE WHERE \"journalEntryId\" = ?",
          {entryID});
  tx.exec(ctx,
          "UPDATE \"journalEntry\" SET \"journalEntryIsDeleted\" = TRUE, \"journalEntryUserId\" = ?, "
          "\"journalEntryDateTime\" = CURRENT_TIMESTAMP WHERE \"journalEntryId\" = ?",
          {userID > 0 ? db::Value(userID) : db::Value(), entryID});
}

}  // namespace

// An empty result is the one sign of failure, whether the body isn't an object, the amount isn't a
// number or a reader throws. A missing or null amount is accepted and leaves the field's default.
std::optional<SalesDeliveryCodCollectRequest> SalesDeliveryCodCollectRequest::fromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  try {
    SalesDeliveryCodCollectRequest r;
    if (auto it = j.find("codCollectedAmount"); it != j.end() && !it->is_null()) {
      if (!it->is_number()) return std::nullopt;
      r.codCollectedAmount = handler::decimalValue(*it);
    }
    // A missing method becomes 0, which is refused later only if money was collected.
    r.paymentMethodId = handler::bodyIntCut(j, "paymentMethodId").value_or(0);
    r.codCollectionMethod = handler::bodyText(j, "codCollectionMethod");
    r.codCollectionReference = handler::bodyText(j, "codCollectionReference");
    r.instrumentRef = handler::bodyText(j, "instrumentRef");
    r.sourceBankAccountId = handler::bodyIntCut(j, "sourceBankAccountId");
    r.bankCardTypeId = handler::bodyIntCut(j, "bankCardTypeId");
    r.beneficiaryBankDetailsId = handler::bodyIntCut(j, "beneficiaryBankDetailsId");
    r.chequeNo = handler::bodyText(j, "chequeNo");
    r.chequeDate = handler::bodyText(j, "chequeDate");
    r.walletCode = handler::bodyText(j, "walletCode");
    r.codStatus = handler::bodyText(j, "codStatus");
    r.notes = handler::bodyText(j, "notes");
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// With 100 expected, 100 collected gives "Collected", 0 "Short", 40 "Partial" and 120 "Over". With
// nothing expected, 0 gives "Pending" and 5 gives "Over". "Waived" never comes from here; it has
// to be sent in the request.
std::string deriveCodStatus(Decimal expected, Decimal collected) {
  const Decimal zero;
  if (!(expected > zero)) return collected > zero ? "Over" : "Pending";
  const Decimal d = collected - expected;
  if (d.is_zero()) return "Collected";
  if (!(collected > zero)) return "Short";
  if (d > zero) return "Over";
  return "Partial";
}

// Adds the payment details as tags behind the reference: "R1" with card type 3 and cheque 77
// becomes "R1 cardType:3 cheque:77". Empty fields and ids of zero or less add no tag.
std::string appendCodCollectAuditRef(std::string_view reference, const SalesDeliveryCodCollectRequest& req) {
  std::string tags;
  auto add = [&](const std::string& t) {
    if (!tags.empty()) tags += ' ';
    tags += t;
  };
  if (req.bankCardTypeId && *req.bankCardTypeId > 0) add("cardType:" + std::to_string(*req.bankCardTypeId));
  if (req.beneficiaryBankDetailsId && *req.beneficiaryBankDetailsId > 0) {
    add("[beneficiary:" + std::to_string(*req.beneficiaryBankDetailsId) + "]");
  }
  if (auto c = text::trim_space(req.chequeNo); !c.empty()) add("cheque:" + std::string(c));
  if (auto c = text::trim_space(req.chequeDate); !c.empty()) add("chequeDate:" + std::string(c));
  const std::string_view r = text::trim_space(reference);
  std::string out;
  if (tags.empty()) {
    out = std::string(r);
  } else {
    out = r.empty() ? tags : std::string(r) + " " + tags;
    out = std::string(text::trim_space(out));
  }
  // The cut falls at the end, so in a long text the tags are lost before the reference is.
  return text::first_runes(out, 222);
}

// Returns the debit card first and the credit card second, both above zero, or throws.
std::pair<int64_t, int64_t> resolveSalesDeliveryCodJournalAccounts(const core::Context& ctx,
                                                                   const std::shared_ptr<db::Database>& db,
                                                                   const SalesDeliveryRow& delivery,
                                                                   const vouchers::paymentMethodMasterSnap& method,
                                                                   std::optional<int64_t> sourceBankAccountID) {
  const ledger::BranchSettings settings = pos::loadPosBranchSettingsMap(ctx, db, delivery.branchId.value_or(0));
  int64_t debit = 0;
  // Sources for the debit card from the most specific to the most general: the bank account sent
  // with the request, the method's own card, the card of the method's bank account, then the
  // branch's cash setting. Each is tried only while the ones before gave nothing.
  if (sourceBankAccountID && *sourceBankAccountID > 0) debit = bankAccountCard(ctx, db, *sourceBankAccountID);
  if (debit <= 0 && method.accountCardID && *method.accountCardID > 0) debit = *method.accountCardID;
  if (debit <= 0 && method.bankAccountID && *method.bankAccountID > 0) {
    debit = bankAccountCard(ctx, db, *method.bankAccountID);
  }
  if (debit <= 0) debit = ledger::posBranchSettingInt(&settings, "pos.cod.cashAccountCardId");
  if (debit <= 0) fail(codes::kPaymentGlRequired);

  // Crediting the customer's card from the invoice sets the collection against what that customer
  // owes. The branch's clearing account stands in when the invoice has no card.
  int64_t credit = 0;
  if (delivery.salesInvoiceId > 0 && delivery.salesInvoiceId <= INT32_MAX) {
    try {
      auto r = db->query_row(ctx,
                             "SELECT \"salesInvoiceCustomerAccountCardId\" AS \"c\" FROM \"salesInvoice\" "
                             "WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                             {delivery.salesInvoiceId});
      if (r) credit = r->opt_int64("c").value_or(0);
    } catch (const std::exception&) {
      // An ended context isn't an unread card; carrying on would pick the clearing account for a
      // request that is already over.
      if (!ctx.err().empty()) throw;
      credit = 0;  // an unread card counts as none: the clearing account takes it
    }
  }
  if (credit <= 0) credit = ledger::posBranchSettingInt(&settings, "pos.cod.clearingAccountCardId");
  if (credit <= 0) fail(codes::kCodClearingAccountRequired);
  return {debit, credit};
}

void applySalesDeliveryCodCollect(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  const SalesDeliveryRow& delivery, int64_t userID,
                                  const SalesDeliveryCodCollectRequest& req) {
  const Decimal zero;
  if (req.codCollectedAmount < zero) fail(codes::kNegativeNotAllowed);
  // The delivery's fee stands in when no expected amount is set, so 0 expected with a fee of 15
  // becomes 15. The result is also written back to the delivery as its expected amount.
  Decimal expected;
  if (delivery.codExpectedAmount > zero) {
    expected = delivery.codExpectedAmount;
  } else if (delivery.fee > zero) {
    expected = delivery.fee;
  }
  std::string status(text::trim_space(req.codStatus));
  // A status sent in the request wins over the derived one, even where the amounts would suggest
  // another.
  if (status.empty()) status = deriveCodStatus(expected, req.codCollectedAmount);
  if (!isCodStatus(status)) fail(codes::kInvalidCodStatus);
  // With nothing expected only a waiver passes; a derived "Pending" or "Over" stops here.
  if (status != "Waived" && !(expected > zero)) fail(codes::kCodExpectedRequired);

  std::string reference = text::trimToVarchar222(req.codCollectionReference);
  // The instrument reference is used only when no collection reference was sent. A wallet code is
  // then joined on, so "R1" and "W9" give "R1 / W9".
  if (reference.empty()) reference = text::trimToVarchar222(req.instrumentRef);
  if (auto wallet = text::trim_space(req.walletCode); !wallet.empty()) {
    reference = reference.empty() ? text::first_runes(wallet, 222)
                                  : text::trimToVarchar222(reference + " / " + std::string(wallet));
  }
  reference = appendCodCollectAuditRef(reference, req);

  // A waiver stores 0 whatever amount was sent. The steps below then write no entry and delete a
  // live one.
  const Decimal collected = status == "Waived" ? zero : req.codCollectedAmount;
  std::string method = text::trimToVarchar222(req.codCollectionMethod);
  std::optional<int64_t> methodID;
  int64_t debit = 0, credit = 0;
  // Without money there is nothing to book, so the method is only recorded, without the checks of
  // the other branch, and both cards stay 0.
  if (!(collected > zero)) {
    if (req.paymentMethodId >= 1) methodID = req.paymentMethodId;
    if (methodID && method.empty() && *methodID <= INT32_MAX) {
      banking::ensurePaymentMethodSchema(ctx, db);
      if (auto m = vouchers::loadPaymentMethodMaster(ctx, db, *methodID)) method = text::trimToVarchar222(m->txt);
    }
  } else {
    if (req.paymentMethodId < 1) fail(codes::kPaymentMethodRequired);
    banking::ensurePaymentMethodSchema(ctx, db);
    auto m = req.paymentMethodId <= INT32_MAX ? vouchers::loadPaymentMethodMaster(ctx, db, req.paymentMethodId)
                                              : std::nullopt;
    if (!m) fail(codes::kInvalidPaymentMethod);
    if (!m->isActive) fail(codes::kPaymentMethodInactive);
    if (!m->showInSales) fail(codes::kPaymentMethodNotForSales);
    // A method without a branch serves all branches. A delivery without one counts as branch 0 and
    // so can't use a method tied to a branch.
    if (m->branchID && *m->branchID > 0 && *m->branchID != delivery.branchId.value_or(0)) {
      fail(codes::kPaymentMethodBranchMismatch);
    }
    // Compared with the stored label letter by letter, Arabic part included, so the two texts must
    // be changed together.
    if (text::trim_space(m->payType) == "آجل (Credit)") fail(codes::kPaymentMethodCreditNotAllowed);
    methodID = m->id;
    // The method's own name replaces any text the request sent for it.
    method = text::trimToVarchar222(m->txt);
    banking::operationalPayCollectDetails details;
    details.sourceBankAccountId = req.sourceBankAccountId;
    details.bankCardTypeId = req.bankCardTypeId;
    details.beneficiaryBankDetailsId = req.beneficiaryBankDetailsId;
    details.instrumentRef = req.instrumentRef;
    details.chequeNo = req.chequeNo;
    details.chequeDate = req.chequeDate;
    details.walletCode = req.walletCode;
    banking::enforceOperationalPayCollect(ctx, db, m->id, &details);
    std::tie(debit, credit) = resolveSalesDeliveryCodJournalAccounts(ctx, db, delivery, *m, req.sourceBankAccountId);
    ledger::ensureJournalSchema(ctx, db);
  }

  const std::string notes = "COD collection " + delivery.invoiceDocumentNo;
  // May run several times, so it only reads the values settled above and changes none of them.
  auto collect = [&](db::Tx& tx) {
    // Collections of one delivery queue here, so the journal check below
    // sees the entry of the one before.
    if (!tx.query_row(ctx,
                      "SELECT \"salesDeliveryId\" FROM \"salesDelivery\" WHERE \"salesDeliveryId\" = ? "
                      "AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                      {delivery.id})) {
      fail(codes::kNotFound);
    }
    tx.exec(ctx,
            "UPDATE \"salesDelivery\" SET \"salesDeliveryCodExpectedAmount\" = ?, "
            "\"salesDeliveryCodCollectedAmount\" = ?, \"salesDeliveryCodCollectionMethod\" = ?, "
            "\"salesDeliveryCodPaymentMethodId\" = ?, \"salesDeliveryCodCollectionReference\" = ?, "
            "\"salesDeliveryCodStatus\" = ?, \"salesDeliveryCodCollectedAt\" = CURRENT_TIMESTAMP, "
            "\"salesDeliveryDateTime\" = CURRENT_TIMESTAMP, \"salesDeliveryCodCollectedBy\" = ?, "
            "\"salesDeliveryUserId\" = ? WHERE \"salesDeliveryId\" = ? "
            "AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE",
            {expected, collected, method, methodID ? db::Value(*methodID) : db::Value(), reference, status,
             userID > 0 ? db::Value(userID) : db::Value(), userID > 0 ? db::Value(userID) : db::Value(), delivery.id});
    // One live entry, matching what is stored: a differing one gives way.
    std::optional<LiveEntry> live;
    // With nothing collected, the entry's lines are read only if a live entry exists to be
    // removed.
    if (collected > zero || ledger::liveJournalOfSource(ctx, tx, kSalesDeliveryCodSource, delivery.id)) {
      live = liveCodEntry(ctx, tx, delivery.id);
    }
    // Only amount and cards are compared. Sending 100 twice keeps the first entry; correcting it
    // to 80 deletes that entry and writes one of 80; a waiver after that deletes it and writes
    // none.
    const bool same =
        live && collected > zero && live->amount == collected && live->debitCard == debit && live->creditCard == credit;
    if (live && !same) softDeleteEntry(ctx, tx, live->id, userID);
    if (collected > zero && !same) {
      const auto now = std::chrono::system_clock::to_time_t(core::systemClock().wallNow());
      // Only the branch is set here; currency and rate keep the stamp's defaults.
      ledger::JournalCurrencyStamp stamp;
      stamp.BranchID = delivery.branchId.value_or(0);
      ledger::insertTwoLineJournalEntryTx(ctx, tx, "JE-COD", kSalesDeliveryCodSource, delivery.id, debit, collected,
                                          notes, credit, userID, core::LocalCivil(core::Time::from_unix(now)), stamp);
    }
  };
  // A collection that met another's committed change of the row goes again
  // on the fresh row.
  handler::rerunAfterLockHandover(
      kCodLockWaitSeconds, 5,
      [&](const std::exception& e) { return db::find_db_error(e) && db::is_lock_conflict(e) && ctx.err().empty(); },
      [&] { handler::commitLockedTx(ctx, db, kCodLockWaitSeconds, collect); });
}

}  // namespace qorvan::sales
