/*
 * Lists, creates and applies the deposits taken for an admission or an episode, and collects their
 * money as a posted sales invoice with a posted receipt. A create commits the deposit row first
 * and then collects in two further transactions, so a failure on the way is undone by a
 * compensating transaction, not by a rollback. The ids of the documents made so far travel in a
 * CollectedDeposit owned by the caller, which tells the undo what to withdraw. An applied deposit
 * also has a negative charge line on its episode, written at creation or when a "Held" one is
 * applied.
 */
#include "hospital/admission_deposits.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "banking/payment_method_schema.hpp"
#include "clinic/clinic_schema.hpp"
#include "core/apierr.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "db/database_lock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/handle_identity.hpp"
#include "db/number_claims.hpp"
#include "handler/branch_scope.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/document_writes.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/credit_invoice.hpp"
#include "hospital/hospital_clock.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "ledger/journal_writer.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "reception/server/booking_billing.hpp"
#include "sales/invoice_journal.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_post_by_id.hpp"
#include "vouchers/collection_undo.hpp"
#include "vouchers/posted_receipts.hpp"
#include "vouchers/voucher_records.hpp"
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

// Guards the hook that receiptFault returns: setDepositReceiptFault replaces it and a running
// collection copies it, possibly on different threads.
std::mutex faultMu;
// Empty until a test sets it, and an empty hook is skipped by the collection.
std::function<void(int64_t)>& receiptFault() {
  static std::function<void(int64_t)> f;
  return f;
}

// replyReceiptFailed chooses its answer by the code, so a refusal of the collection has to be
// thrown as a coded error to keep its 4xx status.
[[noreturn]] void refuse(std::string_view code) { throw core::Error::coded(std::string(code)); }

// The codes of a collection refused for its input: 400 with receiptFailed.
constexpr std::array<std::string_view, 19> kInputCodes = {"invalidAmount",
                                                          "branchRequired",
                                                          "invalidCustomer",
                                                          "cardTypeRequired",
                                                          "currencyRequired",
                                                          "customerRequired",
                                                          "payLinesRequired",
                                                          "sourceGlRequired",
                                                          "walletCodeRequired",
                                                          "bankAccountRequired",
                                                          "beneficiaryRequired",
                                                          "bankCardTypeRequired",
                                                          "invalidPaymentMethod",
                                                          "paymentMethodRequired",
                                                          "sourceAccountRequired",
                                                          "customerAccountRequired",
                                                          "manualChargeTxtRequired",
                                                          "paymentAllocationMismatch",
                                                          "sourceBankAccountRequired"};

// Deposit 12 with the notes "cash" reads "Admission deposit #12 — cash"; blank notes leave
// "Admission deposit #12". The cut comes after the joining, so long notes lose their end and the
// deposit's number stays.
std::string depositText(int64_t depositID, const std::string& notes) {
  const std::string base = "Admission deposit #" + std::to_string(depositID);
  const std::string n = core::text::trimmed(notes);
  return core::text::trimToVarchar222(n.empty() ? base : base + " \u2014 " + n);
}

// The live method asked for; an unknown one is "paymentMethodRequired".
int64_t requestedMethod(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t asked) {
  // An id below 1 is refused without a look-up.
  if (asked < 1) refuse(codes::kPaymentMethodRequired);
  int64_t id = 0;
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  try {
    id = handler::pickPreferredPaymentMethodID(ctx, tx, asked);
  } catch (const std::exception&) {
    // A failed look-up leaves id at 0 and so ends in the same "paymentMethodRequired" as an
    // unknown method. Only when the request's context has ended does the failure itself go on.
    if (!ctx.err().empty()) throw;
  }
  tx.commit();
  if (id < 1) refuse(codes::kPaymentMethodRequired);
  return id;
}

// The structs here use 0 for "none"; the columns get NULL for it, so no row points at an id 0.
db::Value positiveOrNull(int64_t v) { return v > 0 ? db::Value(v) : db::Value(); }

// Marks the deposit and its charge line as deleted inside the caller's transaction, so neither
// goes without the other. A deposit that was never applied has no line, and the first statement
// then changes nothing.
void withdrawDepositTx(const core::Context& ctx, db::Tx& tx, int64_t depositID, const db::Value& user,
                       const core::CivilTime& at) {
  tx.exec(ctx,
          "UPDATE \"visitChargeLine\" SET \"visitChargeLineIsDeleted\" = TRUE, \"visitChargeLineUserId\" = ?, "
          "\"visitChargeLineDateTime\" = ? WHERE \"visitChargeLineSourceKind\" = 'Deposit' AND "
          "\"visitChargeLineSourceId\" = ? AND \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE",
          {user, at, depositID});
  tx.exec(ctx,
          "UPDATE \"admissionDeposit\" SET \"admissionDepositIsDeleted\" = TRUE, \"admissionDepositUserId\" = ?, "
          "\"admissionDepositDateTime\" = ? WHERE \"admissionDepositId\" = ?",
          {user, at, depositID});
}

// Reads by position: the order must stay that of the SELECT in ListAdmissionDeposits, which
// replaces NULL with 0 or "" before the values get here.
json depositItem(const db::Rows& r) {
  return {
      {"id", r.get_int64(0)},        {"admissionId", r.get_int64(1)},          {"episodeId", r.get_int64(2)},
      {"patientId", r.get_int64(3)}, {"amount", r.get_decimal(4).to_double()}, {"status", r.get_string(5)},
      {"notes", r.get_string(6)},    {"salesInvoiceId", r.get_int64(7)},       {"receiptVoucherId", r.get_int64(8)}};
}

// Writes the deposit as a credit on the episode. The quantity is 1, so unit price and amount are
// the same negative value: a deposit of 150 gives -150 in both and lowers a sum over the episode's
// lines by 150. It runs in the transaction that sets the status "Applied", so the status and the
// credit appear together.
void insertDepositChargeTx(const core::Context& ctx, db::Tx& tx, int64_t episodeID, int64_t depositID, Decimal amount,
                           const std::string& notes, int64_t userID, const core::CivilTime& at) {
  const Decimal credit = -reception::roundCents(amount);
  tx.exec(ctx,
          "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
          "\"visitChargeLineSourceId\", \"visitChargeLineLineKind\", \"visitChargeLineQty\", "
          "\"visitChargeLineUnitPrice\", \"visitChargeLineAmount\", \"visitChargeLineStatus\", "
          "\"visitChargeLineNotes\", \"visitChargeLineIsDeleted\", \"visitChargeLineUserId\", "
          "\"visitChargeLineDateTime\") VALUES (?, 'Deposit', ?, 'ManualCharge', 1, ?, ?, 'Approved', ?, FALSE, ?, ?)",
          {episodeID, depositID, credit, credit, core::text::trimToVarchar222(notes), userID, at});
}

// An id of 0 means the body did not give it. CreateAdmissionDeposit may still fill the episode and
// the patient from the admission.
struct CreateBody {
  int64_t admissionID = 0, episodeID = 0, patientID = 0, paymentMethodID = 0;
  Decimal amount;
  std::string notes;
  bool applyNow = false, collect = true;
  banking::operationalPayCollectDetails details;
};

// Checks types only: a key of the wrong type makes the whole body unreadable, while an absent one
// takes its default. Whether the ids and the amount are sufficient is for CreateAdmissionDeposit
// to decide.
std::optional<CreateBody> parseCreate(const std::string& text) {
  const std::optional<json> j = core::parseJsonBody(text);
  if (!j || !j->is_object()) return std::nullopt;
  CreateBody b;
  std::optional<int64_t> admission, episode, patient, method;
  std::optional<Decimal> amount;
  std::optional<bool> applyNow, collect;
  if (!handler::readInteger(*j, "admissionId", admission) || !handler::readInteger(*j, "episodeId", episode) ||
      !handler::readInteger(*j, "patientId", patient) || !handler::readInteger(*j, "paymentMethodId", method) ||
      !handler::readDecimal(*j, "amount", amount) || !handler::readText(*j, "notes", b.notes) ||
      !handler::readBool(*j, "applyNow", applyNow) || !handler::readBool(*j, "createReceiptVoucher", collect))
    return std::nullopt;
  // A pay channel that cannot be read counts as a malformed body, like the keys above, instead of
  // surfacing as an error of its own.
  try {
    b.details = reception::readPayChannel(*j);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  b.admissionID = admission.value_or(0);
  b.episodeID = episode.value_or(0);
  b.patientID = patient.value_or(0);
  b.paymentMethodID = method.value_or(0);
  b.amount = amount.value_or(Decimal());
  b.applyNow = applyNow.value_or(false);
  // Collecting is the default: a client that wants the deposit row alone must send
  // createReceiptVoucher as false.
  b.collect = collect.value_or(true);
  return b;
}

// The reply of a failed collection: 400 for a refusal of its input, else
// the error reply; receiptFailed either way.
void replyReceiptFailed(http::Ctx& c, const std::exception& e) {
  // A failure that is no core::Error gets an empty code, which matches none of the input codes and
  // takes the 500 path below.
  const std::string code = [&] {
    if (const auto* ce = dynamic_cast<const core::Error*>(&e)) return ce->code();
    return std::string();
  }();
  // Looked up before the status table, so these codes answer 400 here whatever status they carry
  // elsewhere.
  for (std::string_view k : kInputCodes) {
    if (code == k) {
      c.json_text(400, json{{"status", "error"}, {"message", code}, {"receiptFailed", true}}.dump());
      return;
    }
  }
  // Any other business refusal (a cash box in another currency, a method's
  // limits) keeps the status its code has.
  if (const int status = code.empty() ? 500 : core::apierr::StatusOf(e); status >= 400 && status < 500) {
    // A coded 409, for example, stays a 409 with its code as the message. A code whose status is
    // 500 or more falls through to the error reply.
    c.json_text(status, json{{"status", "error"}, {"message", code}, {"receiptFailed", true}}.dump());
    return;
  }
  const json extra = {{"receiptFailed", true}};
  c.json_text(500, core::apierr::ErrorJSONExtra(&e, &extra).dump());
}

}  // namespace

// Writes the invoice and then the receipt for a deposit row that is already committed. The ids are
// put into written as their transactions succeed, so after a throw the caller can still read from
// it what was posted and hand that to compensateAbandonedDepositReceipt. The returned value is a
// copy of written.
CollectedDeposit createPostedAdmissionDepositReceipt(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                     const DepositCollection& d, CollectedDeposit& written) {
  if (d.patientID < 1 || d.amount.micros() <= 0) refuse(codes::kInvalidAmount);
  // Ensured here as well, since a caller other than CreateAdmissionDeposit may not have done it.
  sales::ensureSalesInvoicePostSchemas(ctx, db);
  vouchers::ensureReceiptVoucherSchema(ctx, db);
  if (d.branchID < 1) refuse(codes::kBranchRequired);
  // The id the look-up settles on, not the one asked for, is used for the money, the pay rules and
  // the receipt below.
  const int64_t method = requestedMethod(ctx, db, d.paymentMethodID);
  const CreditMoney money = pickCreditInvoiceMoney(ctx, db,
                                                   {.branchID = d.branchID,
                                                    .paymentMethodID = method,
                                                    .bankAccountID = d.details.sourceBankAccountId.value_or(0)},
                                                   true);
  banking::enforceOperationalPayCollect(ctx, db, method, &d.details);

  // One text serves the invoice, its line and the receipt, so the documents can be matched to the
  // deposit by its number.
  const std::string text = depositText(d.depositID, d.notes);
  // Both documents read and checked before anything is written.
  const sales::SalesInvoiceNorm invoice = prepareCreditInvoice(ctx, db,
                                                               {.customerID = d.patientID,
                                                                .branchID = d.branchID,
                                                                .userID = d.userID,
                                                                .salesChannel = "AdmissionDeposit",
                                                                .notes = text,
                                                                .lineTxt = text,
                                                                .lineNotes = text,
                                                                .amount = d.amount},
                                                               money);
  const vouchers::PreparedReceipt receipt = [&] {
    // Ends with the lambda, so this reading transaction is no longer open when the writes begin.
    db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
    return vouchers::prepareReceipt(ctx, tx,
                                    {.branchID = d.branchID,
                                     .userID = d.userID,
                                     .customerID = d.patientID,
                                     .paymentMethodID = method,
                                     .details = d.details,
                                     .amount = d.amount,
                                     .notes = text,
                                     .currency = {money.currencyID}});
  }();
  // The invoice saved and posted in one transaction, the receipt saved and
  // posted with the deposit's record of both in a second: a failure of the
  // receipt leaves the posted invoice for the undo, and nothing half made.
  {
    // The block ends this turn once the invoice is committed, before the receipt's turn is taken.
    const db::NumberTurn turn(ctx, db, sales::salesInvoiceNumbering(invoice.documentNo));
    // The function may run more than once after a conflict, so it writes only through tx. The id
    // is assigned from the finished call, hence never from an attempt that was rolled back.
    written.salesInvoiceID = handler::writeRerunOnConflict(ctx, db, [&](db::Tx& tx) {
      return reception::writePostedReceptionSalesInvoiceTx(ctx, tx, {.userID = d.userID}, invoice);
    });
  }
  {
    // The hook is copied under the mutex and called after its release: a hook that sets or clears
    // itself would otherwise lock faultMu twice. It runs with the invoice posted and no receipt
    // yet, so a throw from it puts the caller's undo to the test at that point.
    std::function<void(int64_t)> fault;
    {
      std::lock_guard<std::mutex> g(faultMu);
      fault = receiptFault();
    }
    if (fault) fault(written.salesInvoiceID);
  }
  const db::NumberTurn turn(ctx, db, vouchers::postedReceiptNumbering());
  const auto [id, number] = handler::writeRerunOnConflict(ctx, db, [&](db::Tx& tx) {
    // The receipt is made against the invoice just posted, so the invoice's id must be known by
    // now.
    const auto made = vouchers::createPostedReceiptTx(ctx, tx, receipt, written.salesInvoiceID);
    // In the receipt's transaction, so the deposit names its two documents only if the receipt is
    // committed too. After a failure the row does not hold the invoice's id; written does.
    tx.exec(ctx,
            "UPDATE \"admissionDeposit\" SET \"admissionDepositSalesInvoiceId\" = ?, "
            "\"admissionDepositReceiptVoucherId\" = ?, \"admissionDepositUserId\" = ?, "
            "\"admissionDepositDateTime\" = ? WHERE \"admissionDepositId\" = ?",
            {positiveOrNull(written.salesInvoiceID), positiveOrNull(made.first), d.userID, d.recordedAt, d.depositID});
    return made;
  });
  // Set after the commit, so a failed receipt leaves these two as the caller passed them.
  written.receiptVoucherID = id;
  written.receiptDocumentNo = number;
  return written;
}

// Undoes a collection that failed part way. The documents, the charge line and the deposit are
// withdrawn in one transaction, so they are committed together or stay as they were.
void compensateAbandonedDepositReceipt(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t userID,
                                       int64_t depositID, int64_t salesInvoiceID, int64_t receiptVoucherID) {
  const db::Value user = positiveOrNull(userID);
  try {
    // Bounds the wait for rows another transaction holds; running out of it is a failure like the
    // others and ends in the log below.
    db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(handler::kLockedWriteWaitSeconds));
    const core::CivilTime at = core::LocalCivil(handler::wallNowTime());
    vouchers::withdrawCollectedDocumentsTx(ctx, tx, {salesInvoiceID}, {receiptVoucherID}, userID, at);
    // With a deposit id of 0 only the documents are withdrawn.
    if (depositID > 0) withdrawDepositTx(ctx, tx, depositID, user, at);
    tx.commit();
  } catch (const std::exception& e) {
    // The failure is logged, not thrown, so the caller can still answer with the reason the
    // collection failed. The logged ids are what is needed to find the documents left behind. An
    // ended context is thrown on.
    if (!ctx.err().empty()) throw;
    core::log_error("admissionDeposit {}: not withdrawn after its failed collection (sales invoice {}, receipt {}): {}",
                    depositID, salesInvoiceID, receiptVoucherID, e.what());
  }
}

void ListAdmissionDeposits(http::Ctx& c) {
  // Lenient on purpose of listing: an absent, unreadable or non-positive value means no filter,
  // not a refusal. "7" filters by 7, while "abc" and "-1" list as if the parameter were not there.
  auto filter = [&](const char* name) -> int64_t {
    const std::optional<std::string> v = c.req().query_param(name);
    if (!v) return 0;
    const std::optional<int64_t> n = core::text::parse_int64(core::text::trim_space(*v));
    return n && *n > 0 ? *n : 0;
  };
  const int64_t admission = filter("admissionId"), episode = filter("episodeId");
  handler::Work w(c);
  w.ensure(ensureHospitalWaveGSchema);
  std::string sql =
      "SELECT \"admissionDepositId\", COALESCE(\"admissionDepositAdmissionId\", 0), "
      "COALESCE(\"admissionDepositEpisodeId\", 0), COALESCE(\"admissionDepositPatientAccountId\", 0), "
      "COALESCE(\"admissionDepositAmount\", 0), COALESCE(\"admissionDepositStatus\", ''), "
      "COALESCE(\"admissionDepositNotes\", ''), COALESCE(\"admissionDepositSalesInvoiceId\", 0), "
      "COALESCE(\"admissionDepositReceiptVoucherId\", 0) FROM \"admissionDeposit\" WHERE "
      "\"admissionDepositIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  if (admission > 0) {
    sql += " AND \"admissionDepositAdmissionId\" = ?";
    // An id beyond INTEGER is bound as 0, which positiveOrNull keeps out of this column on create,
    // so the list comes back empty instead of the statement failing.
    params.emplace_back(handler::fitsIntegerColumn(admission) ? admission : 0);
  }
  if (episode > 0) {
    sql += " AND \"admissionDepositEpisodeId\" = ?";
    params.emplace_back(handler::fitsIntegerColumn(episode) ? episode : 0);
  }
  // The placeholders are positional and this call adds to the same params, so its condition has to
  // be appended in step with the two filters above.
  sql += handler::branchViaFilterSQL(w, "\"admissionDepositEpisodeId\"", "visitEpisode", params);
  sql += " ORDER BY \"admissionDepositId\" DESC";
  json items = json::array();
  w.read([&](db::Tx& tx) {
    db::Rows r = tx.query(w.ctx(), sql, params);
    while (r.next()) {
      // A row that cannot be read is left out and the others are still listed. If the context has
      // ended, the failure goes on, so a cut-off list is not sent as a full one.
      try {
        items.push_back(depositItem(r));
      } catch (const std::exception&) {
        if (!w.ctx().err().empty()) throw;
      }
    }
  });
  c.json_text(200, json{{"status", "ok"}, {"items", std::move(items)}}.dump());
}

// Runs in this order: checks of the body, schemas, missing ids from the admission, numbering
// turns, lock, deposit row, collection. The deposit is committed before the collection starts, so
// from then on a failure must be compensated.
void CreateAdmissionDeposit(http::Ctx& c) {
  std::optional<CreateBody> b = parseCreate(c.req().body);
  // Either id is enough at this point: an admission can still supply its episode below.
  if (!b || !(b->amount > Decimal()) || (b->admissionID < 1 && b->episodeID < 1))
    throw core::Error::refusal(codes::kInvalidBody);
  // Refused before a Work is made, so such a request takes no database handle.
  if (b->collect && b->paymentMethodID < 1) throw core::Error::refusal(codes::kPaymentMethodRequired);

  handler::Work w(c);
  w.ensure(ensureHospitalWaveGSchema);
  w.ensure(clinic::ensureVisitEpisodeSchema);
  if (b->collect) {
    try {
      w.ensure(banking::ensurePaymentMethodSchema);
    } catch (const std::exception& e) {
      // A failed ensure does not stop the request, because the tables may already be there; if
      // they are not, the collection fails later and is undone.
      if (!w.ctx().err().empty()) throw;
      core::log_warn("admissionDeposit: payment methods not ensured, the collection goes on: {}", e.what());
    }
    // The documents' tables, before the deposit's transaction.
    w.ensure(sales::ensureSalesInvoicePostSchemas);
    w.ensure(vouchers::ensureReceiptVoucherSchema);
  }
  // Fills only what the body left out; ids it sent win. With admissionId 5 and patientId 9 against
  // an admission of episode 40 and patient 8, the deposit gets episode 40 and patient 9.
  if (b->admissionID > 0 && (b->episodeID < 1 || b->patientID < 1)) {
    try {
      const std::optional<db::Row> r =
          w.db()->query_row(w.ctx(),
                            "SELECT \"admissionVisitEpisodeId\", \"admissionPatientAccountId\" FROM \"admission\" WHERE "
                            "\"admissionId\" = ? AND \"admissionIsDeleted\" IS DISTINCT FROM TRUE",
                            {b->admissionID});
      if (r) {
        if (b->episodeID < 1 && !r->is_null(0)) b->episodeID = r->get_int64(0);
        if (b->patientID < 1 && !r->is_null(1)) b->patientID = r->get_int64(1);
      }
    } catch (const std::exception&) {
      // A failed look-up is treated like an admission that was not found: the ids stay as sent,
      // and the checks that follow refuse the ones still missing.
      if (!w.ctx().err().empty()) throw;
    }
  }
  // The episode is needed in either case, the patient only as the customer of the documents.
  // Without a collection the patient may stay empty and is stored as NULL.
  if (b->episodeID < 1) throw core::Error::refusal(codes::kEpisodeRequired);
  if (b->collect && b->patientID < 1) throw core::Error::refusal(codes::kCustomerRequired);

  // The numbering turns of the invoice and the receipt, in that order, before
  // the admission's lock: that lock keeps a transaction open on the
  // request's attachment, and a turn taken under it is this writer's alone,
  // so every other deposit of the process would queue behind its commit.
  std::optional<db::NumberTurn> invoiceTurn, receiptTurn;
  // Declared outside this block, the turns last until the handler returns. They are also declared
  // before held, so the lock is released first and the turns after it.
  if (b->collect) {
    invoiceTurn.emplace(w.ctx(), w.db(), sales::salesInvoiceNumbering(""));
    receiptTurn.emplace(w.ctx(), w.db(), vouchers::postedReceiptNumbering());
  }
  // The deposit, its documents and their undo of one admission take turns,
  // so an undo never meets a second deposit's documents half made.
  const db::DatabaseLock held(w.ctx(), w.db(), b->admissionID > 0 ? "admission" : "visitEpisode",
                              b->admissionID > 0 ? b->admissionID : b->episodeID);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;
  const core::CivilTime now = localReading(hospitalClock(c));
  const std::string notes = core::text::trimToVarchar222(b->notes);
  // A transaction of its own: the row must be committed and have its id before the collection,
  // whose texts carry the id and whose second transaction updates the row.
  const int64_t id = w.write([&](db::Tx& tx) {
    const int64_t id =
        tx.query_row(w.ctx(),
                     "INSERT INTO \"admissionDeposit\" (\"admissionDepositAdmissionId\", \"admissionDepositEpisodeId\", "
                     "\"admissionDepositPatientAccountId\", \"admissionDepositAmount\", \"admissionDepositStatus\", "
                     "\"admissionDepositNotes\", \"admissionDepositIsDeleted\", \"admissionDepositUserId\", "
                     "\"admissionDepositDateTime\") VALUES (?, ?, ?, ?, ?, ?, FALSE, ?, ?) RETURNING "
                     "\"admissionDepositId\"",
                     {positiveOrNull(b->admissionID), b->episodeID, positiveOrNull(b->patientID), b->amount,
                      b->applyNow ? "Applied" : "Held", notes, user, now})
            ->get_int64(0);
    // With applyNow the status is "Applied" from the start, so its credit line has to be written
    // in this same transaction.
    if (b->applyNow) {
      // Notes "cash" give the line "Deposit cash"; without notes it is just "Deposit".
      const std::string charge = notes.empty() ? "Deposit" : "Deposit " + notes;
      insertDepositChargeTx(w.ctx(), tx, b->episodeID, id, b->amount, charge, user, now);
    }
    return id;
  });
  // The episode is returned because it may have come from the admission and not from the client.
  json reply = {{"status", "ok"},
                {"id", id},
                {"depositStatus", b->applyNow ? "Applied" : "Held"},
                {"episodeId", b->episodeID}};
  // Without a collection the reply carries no keys for an invoice or a receipt.
  if (!b->collect) {
    c.json_text(200, reply.dump());
    return;
  }
  // Lives outside the try, so the ids written before a throw can be read in the handler.
  CollectedDeposit written;
  try {
    createPostedAdmissionDepositReceipt(w.ctx(), w.db(),
                                        {.patientID = b->patientID,
                                         .paymentMethodID = b->paymentMethodID,
                                         .depositID = id,
                                         .userID = user,
                                         .branchID = w.branch(),
                                         .notes = b->notes,
                                         .details = b->details,
                                         .amount = b->amount,
                                         .recordedAt = localReading(hospitalClock(c))},
                                        written);
  } catch (const std::exception& e) {
    if (!w.ctx().err().empty()) throw;
    // Withdraws the deposit along with its documents, while the lock on the admission or episode
    // is still held. A client that tries again therefore does not leave two live deposits.
    compensateAbandonedDepositReceipt(w.ctx(), w.db(), user, id, written.salesInvoiceID, written.receiptVoucherID);
    replyReceiptFailed(c, e);
    return;
  }
  reply["salesInvoiceId"] = written.salesInvoiceID;
  reply["receiptVoucherId"] = written.receiptVoucherID;
  reply["receiptDocumentNo"] = written.receiptDocumentNo;
  c.json_text(200, reply.dump());
}

// Turns a "Held" deposit into an "Applied" one and credits its episode. No invoice or receipt is
// made here.
void ApplyAdmissionDeposit(http::Ctx& c) {
  const std::optional<int64_t> id = core::text::parse_int64(c.param("id"));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  handler::Work w(c);
  w.ensure(ensureHospitalWaveGSchema);
  w.ensure(clinic::ensureVisitEpisodeSchema);
  // No row can have such an id, so it is answered as not found without reaching the statement.
  if (!handler::fitsIntegerColumn(*id)) throw core::Error::refusal(codes::kNotFound);
  const std::optional<db::Row> r = w.db()->query_row(
      w.ctx(),
      "SELECT COALESCE(\"admissionDepositEpisodeId\", 0), COALESCE(\"admissionDepositAmount\", 0), "
      "COALESCE(\"admissionDepositStatus\", '') FROM \"admissionDeposit\" WHERE \"admissionDepositId\" = ? AND "
      "\"admissionDepositIsDeleted\" IS DISTINCT FROM TRUE",
      {*id});
  if (!r) throw core::Error::refusal(codes::kNotFound);
  // An early answer for the plain case. The status may change after this read, so the conditioned
  // UPDATE below is what decides.
  if (!core::text::equal_fold(r->get_string(2), "Held")) throw core::Error::refusal(codes::kDepositNotHeld);
  const int64_t episode = r->get_int64(0);
  const Decimal amount = r->get_decimal(1);
  // A credit needs an episode to stand on and an amount above 0, so a row lacking either is
  // refused before anything changes.
  if (episode < 1 || !(amount > Decimal())) throw core::Error::refusal(codes::kEpisodeRequired);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;
  const core::CivilTime now = localReading(hospitalClock(c));
  // The change conditioned on "Held" first: of two applies at once one
  // changes the row, the other waits for it and then finds it applied.
  writeRerunOnConflict(w, [&](db::Tx& tx) {
    // The condition compares the status trimmed and in upper case, so "held" matches as it does in
    // the check above.
    const int64_t changed =
        tx.exec(w.ctx(),
                "UPDATE \"admissionDeposit\" SET \"admissionDepositStatus\" = 'Applied', "
                "\"admissionDepositUserId\" = ?, \"admissionDepositDateTime\" = ? WHERE \"admissionDepositId\" = ? AND "
                "\"admissionDepositIsDeleted\" IS DISTINCT FROM TRUE AND "
                "UPPER(TRIM(COALESCE(\"admissionDepositStatus\", ''))) = 'HELD'",
                {user, now, *id});
    // The second of two applies changes 0 rows and stops here; the throw rolls its transaction
    // back before a second credit line is written.
    if (changed == 0) throw core::Error::refusal(codes::kDepositNotHeld);
    insertDepositChargeTx(w.ctx(), tx, episode, *id, amount, "Deposit applied", user, now);
  });
  c.json_text(200, json{{"status", "ok"}, {"id", *id}, {"depositStatus", "Applied"}}.dump());
}

namespace testing {
// Passing an empty function removes the hook. It applies to the whole process, so a test that sets
// one has to clear it again.
void setDepositReceiptFault(std::function<void(int64_t salesInvoiceID)> fn) {
  std::lock_guard<std::mutex> g(faultMu);
  receiptFault() = std::move(fn);
}
}  // namespace testing

}  // namespace qorvan::hospital
