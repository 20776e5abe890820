// Admissions: admit with the room and companion charges in one transaction,
// list, move to another room with a charge or a cash refund, and discharge
// with the episode invoice. A transfer or discharge spans transactions (the
// refund voucher and the invoice are posted on their own), so it holds the
// admission's process lock from its read to its reply.
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

#include "clinic/admissions.hpp"
#include "clinic/clinic_schema.hpp"
#include "clinic/hooks.hpp"
#include "clinic/module.hpp"
#include "clinic/request_parts.hpp"
#include "clinic/visit_episodes.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "db/database_lock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/handle_identity.hpp"
#include "handler/branch_scope.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "reception/server/booking_stay.hpp"
#include "reception/server/hooks.hpp"
#include "clinic/codes.hpp"
#include "masters/codes.hpp"
#include "vouchers/hospital_tables/states.hpp"

namespace qorvan::clinic {

namespace testing {
namespace {
// Guards the function held by fault(): the setter replaces it and chargeLineFault copies it,
// possibly from different threads.
std::mutex faultMu;
// The static inside the function is built on first use, so the hook can be set without depending
// on the order in which globals are initialised.
std::function<void(std::string_view)>& fault() {
  static std::function<void(std::string_view)> f;
  return f;
}
}  // namespace
void setChargeLineFault(std::function<void(std::string_view)> f) {
  std::lock_guard<std::mutex> g(faultMu);
  fault() = std::move(f);
}
// The hook is copied under the lock and called after the lock is released. It may therefore throw,
// block or call setChargeLineFault itself; with the lock still held, that last call would
// deadlock, since std::mutex is not recursive.
void chargeLineFault(std::string_view sourceKind) {
  std::function<void(std::string_view)> f;
  {
    std::lock_guard<std::mutex> g(faultMu);
    f = fault();
  }
  if (f) f(sourceKind);
}
}  // namespace testing

namespace {

using core::Decimal;

// The tolerance for comparing money once it is turned into a double: anything within 1e-9 of zero
// counts as zero, while a single cent, 0.01 or -0.01, still counts as an amount.
constexpr double kZero = 1e-9;

// The stay pricing rule's price of the room; nothing when it cannot answer.
std::optional<Decimal> roomPrice(const handler::Work& w, int64_t roomID, std::string_view mode) {
  try {
    return reception::resolveRoomStayPricingMode(w.ctx(), w.db(), roomID, mode).unitPrice;
  } catch (const std::exception&) {
    // When the request's own context has failed, the error goes on to the caller. Any other
    // failure only means that there is no price, and the callers then fall back on their own
    // rules.
    if (!w.ctx().err().empty()) throw;
    return std::nullopt;
  }
}

// Filled by position in lockedAdmission, so the fields must stay in the order of the columns
// selected there. An id of 0 stands for a NULL column, and the users of these ids test for values
// below 1 or above 0.
struct StoredAdmission {
  int64_t roomID = 0, bedID = 0, episodeID = 0, patientID = 0;
  std::string status;
  Decimal rate;
};

// The live admission, its row locked to the end of tx; 404 without one.
StoredAdmission lockedAdmission(const core::Context& ctx, db::Tx& tx, int64_t id) {
  std::optional<db::Row> r;
  // An id too large for the column cannot name a row, so it skips the query and ends in the same
  // not-found refusal as an unknown id.
  if (handler::fitsIntegerColumn(id)) {
    r = tx.query_row(ctx,
                     "SELECT COALESCE(\"admissionRoomId\", 0), COALESCE(\"admissionBedId\", 0), "
                     "COALESCE(\"admissionVisitEpisodeId\", 0), COALESCE(\"admissionPatientAccountId\", 0), "
                     "COALESCE(\"admissionStatus\", ''), COALESCE(\"admissionDailyRate\", 0) FROM \"admission\" "
                     "WHERE \"admissionId\" = ? AND \"admissionIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                     {id});
  }
  if (!r) throw core::Error::refusal(codes::kNotFound);
  return {r->get_int64(0), r->get_int64(1), r->get_int64(2), r->get_int64(3), r->get_string(4), r->get_decimal(5)};
}

// Callers pass a row just read by lockedAdmission, so the status cannot change between this check
// and their update in the same transaction. The constant has to match the literal 'Admitted' that
// CreateAdmission inserts and releaseRoomAfterAdmissionMove counts.
void requireAdmitted(const StoredAdmission& a) {
  if (a.status != states::admission::kAdmitted) throw core::Error::refusal(codes::kNotAdmitted);
}

}  // namespace

void markRoomOccupied(const core::Context& ctx, const db::Querier& q, int64_t roomID) {
  if (roomID < 1) return;
  q.exec(ctx,
         "UPDATE \"room\" SET \"roomStatus\" = ?, \"roomDateTime\" = CURRENT_TIMESTAMP WHERE \"roomId\" = ? "
         "AND \"roomIsDeleted\" IS DISTINCT FROM TRUE",
         {std::string(kRoomOccupied), roomID});
}

// An id below 1 means no bed and does nothing, which lets transfer and discharge pass the stored
// or requested bed without testing it first.
void setBedStatus(const core::Context& ctx, const db::Querier& q, int64_t bedID, std::string_view status) {
  if (bedID < 1) return;
  q.exec(ctx, "UPDATE \"bed\" SET \"bedStatus\" = ? WHERE \"bedId\" = ?", {std::string(status), bedID});
}

void releaseRoomAfterAdmissionMove(const core::Context& ctx, const db::Querier& q, int64_t roomID, int64_t admissionID) {
  if (roomID < 1) return;
  // The admission being moved or discharged is left out of the count, so its own row never keeps
  // the room occupied. With admissions 40 and 41 both in room 12, discharging 40 still counts 41
  // and the room stays as it is; discharging 41 afterwards counts 0 and goes on to the check for
  // open stays.
  auto r = q.query_row(ctx,
                       "SELECT COUNT(*) FROM \"admission\" WHERE \"admissionRoomId\" = ? AND \"admissionId\" <> ? "
                       "AND \"admissionIsDeleted\" IS DISTINCT FROM TRUE AND \"admissionStatus\" = 'Admitted'",
                       {roomID, admissionID});
  if (r && r->get_int64(0) > 0) return;
  reception::releaseRoomIfNoActiveStay(ctx, q, roomID, 0);
}

// The whole body is read and checked before any database work. Only the patient and the room are
// required; the price is looked up before the transaction opens, and the room is marked after it
// has committed.
void CreateAdmission(http::Ctx& c) {
  const nlohmann::json b = objectBody(c);
  const int64_t patientID = intKey(b, "patientId"), roomID = intKey(b, "roomId");
  if (patientID < 1 || roomID < 1) badBody();
  const int64_t departmentID = intKey(b, "departmentId"), bedID = intKey(b, "bedId"),
                doctorID = intKey(b, "attendingDoctorId"), bookingID = intKey(b, "receptionBookingId");
  const bool isolation = boolKey(b, "isolationActive");
  Decimal rate = moneyKey(b, "dailyRate");
  std::string mode = core::text::trimmed(textKey(b, "billingMode"));
  if (mode.empty()) mode = "Daily";
  // The comparison ignores case, but the mode is stored as it was sent. Any mode other than hourly
  // is priced and charged as daily.
  const bool hourly = core::text::equal_fold(mode, "Hourly");
  int64_t hours = intKey(b, "hours");
  const Decimal companion = moneyKey(b, "companionAmount");
  const std::string companionNotes = core::text::trimmed(textKey(b, "companionNotes"));

  handler::Work w(c);
  w.ensure(ensureAdmissionWriteSchemas);
  const core::CivilTime now = requestTime();
  const int64_t user = w.user().ID;
  // A positive rate in the body wins over the room's price. If neither gives a positive rate, the
  // admission is still stored, but without a room charge line.
  if (!(rate > Decimal())) {
    if (auto price = roomPrice(w, roomID, hourly ? "Hourly" : "Daily")) rate = *price;
  }
  // An hourly stay is charged for at least one hour. For other modes the hours are stored as sent
  // and do not enter the charge.
  if (hourly && hours < 1) hours = 1;

  // The episode, the admission and its charge lines stand or fall together:
  // a failed line leaves no admitted patient without his charge.
  const auto [id, episodeID] = w.write([&](db::Tx& tx) {
    // Without a booking the patient gets a new episode; with one, the episode is found or created
    // through the booking, so charges of the same booking can meet on one episode. This has to
    // come first because the admission and both charge lines store the episode's id.
    const int64_t episode =
        bookingID < 1 ? insertVisitEpisode(w.ctx(), tx, patientID, w.branch(), "Admission", 0, user, now)
                      : ensureOrCreateVisitEpisodeForBooking(w.ctx(), tx, bookingID, patientID, w.branch(), user, now);
    if (episode < 1) throw core::Error::refusal(codes::kEpisodeRequired);
    const int64_t admission =
        tx.query_row(w.ctx(),
                     "INSERT INTO \"admission\" (\"admissionVisitEpisodeId\", \"admissionPatientAccountId\", "
                     "\"admissionDepartmentId\", \"admissionRoomId\", \"admissionBedId\", \"admissionAttendingDoctorId\", "
                     "\"admissionAdmitAt\", \"admissionStatus\", \"admissionIsolationActive\", \"admissionDailyRate\", "
                     "\"admissionBillingMode\", \"admissionHours\", \"admissionCompanionAmount\", "
                     "\"admissionReceptionBookingId\", \"admissionIsDeleted\", \"admissionUserId\", "
                     "\"admissionDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, 'Admitted', ?, ?, ?, ?, ?, ?, FALSE, ?, ?) "
                     "RETURNING \"admissionId\"",
                     {episode, patientID, positiveOrNull(departmentID), roomID, positiveOrNull(bedID),
                      positiveOrNull(doctorID), now, isolation, rate, mode, hours, companion, positiveOrNull(bookingID),
                      user, now})
            ->get_int64(0);
    // The bed's row is taken in the admission's transaction, so a retire
    // racing it fails or finds the patient; a retired bed takes no one.
    if (bedID > 0 && tx.exec(w.ctx(),
                             "UPDATE \"bed\" SET \"bedStatus\" = ? WHERE \"bedId\" = ? "
                             "AND \"bedIsDeleted\" IS DISTINCT FROM TRUE",
                             {std::string(kRoomOccupied), bedID}) == 0)
      throw core::Error::refusal(codes::kInvalidBed);
    // Three hours at 50.00 give quantity 3 and amount 150.00. A daily admission writes quantity 1,
    // so this line covers one day's rate however long the patient stays.
    if (rate > Decimal()) {
      const Decimal qty = Decimal::from_int(hourly ? hours : 1);
      testing::chargeLineFault("Admission");
      insertVisitChargeLine(w.ctx(), tx,
                            {.episodeID = episode,
                             .sourceKind = "Admission",
                             .sourceID = admission,
                             .lineKind = "RoomCharge",
                             .refID = roomID,
                             .qty = qty,
                             .unitPrice = rate,
                             .amount = reception::roundCents(rate * qty),
                             .notes = hourly ? "Admission hourly rate" : "Admission daily rate",
                             .userID = user,
                             .at = now});
    }
    // The companion's charge does not depend on the room's: it is written even when the room has
    // no rate. Both lines carry the admission's id as their source, and the source kind tells them
    // apart.
    if (companion > Decimal()) {
      testing::chargeLineFault("AdmissionCompanion");
      insertVisitChargeLine(w.ctx(), tx,
                            {.episodeID = episode,
                             .sourceKind = "AdmissionCompanion",
                             .sourceID = admission,
                             .lineKind = "ManualCharge",
                             .qty = Decimal::from_int(1),
                             .unitPrice = companion,
                             .amount = companion,
                             .notes = companionNotes.empty() ? "Companion" : companionNotes,
                             .userID = user,
                             .at = now});
    }
    return std::pair{admission, episode};
  });
  // This runs on the handle after the commit, so trouble with the room's mark cannot undo the
  // admission. The bed is different: its mark is part of the transaction and can refuse the
  // admission.
  bestEffort(w.ctx(), "the admitted room's mark", [&] { markRoomOccupied(w.ctx(), w.db(), roomID); });
  c.json(200, {{"status", "ok"}, {"id", id}, {"episodeId", episodeID}});
}

void ListAdmissions(http::Ctx& c) {
  const std::string status = core::text::trimmed(c.req().query_param("status").value_or(""));
  handler::Work w(c);
  w.ensure(ensureAdmissionORSchema);
  // Starts as an array because a default json value is null, and a list without rows must be
  // answered as [].
  nlohmann::json items = nlohmann::json::array();
  w.read([&](db::Tx& tx) {
    std::string sql =
        "SELECT a.\"admissionId\", COALESCE(a.\"admissionVisitEpisodeId\", 0), "
        "COALESCE(a.\"admissionPatientAccountId\", 0), COALESCE(p.\"accountTxt\", ''), "
        "COALESCE(a.\"admissionRoomId\", 0), COALESCE(r.\"roomNumber\", ''), COALESCE(r.\"roomTxt\", ''), "
        "COALESCE(a.\"admissionBedId\", 0), COALESCE(a.\"admissionStatus\", ''), "
        "COALESCE(CAST(a.\"admissionAdmitAt\" AS VARCHAR(30)), ''), "
        "COALESCE(CAST(a.\"admissionDischargeAt\" AS VARCHAR(30)), ''), COALESCE(a.\"admissionDailyRate\", 0) "
        "FROM \"admission\" a LEFT JOIN \"account\" p ON p.\"accountId\" = a.\"admissionPatientAccountId\" "
        "LEFT JOIN \"room\" r ON r.\"roomId\" = a.\"admissionRoomId\" "
        "WHERE a.\"admissionIsDeleted\" IS DISTINCT FROM TRUE";
    // The placeholders are positional, so values are added in the order their conditions join the
    // SQL text: the status first, then whatever the branch filter needs.
    std::vector<db::Value> params;
    if (!status.empty()) {
      sql += " AND a.\"admissionStatus\" = ?";
      params.push_back(status);
    }
    sql += handler::branchViaFilterSQL(w, "a.\"admissionVisitEpisodeId\"", "visitEpisode", params);
    auto rows = tx.query(w.ctx(), sql + " ORDER BY a.\"admissionId\" DESC", std::move(params));
    while (rows.next()) {
      // The indexes follow the SELECT list above, so a column added in the middle shifts all the
      // later ones.
      items.push_back({{"id", rows.get_int64(0)},
                       {"episodeId", rows.get_int64(1)},
                       {"patientId", rows.get_int64(2)},
                       {"patientTxt", rows.get_string(3)},
                       {"roomId", rows.get_int64(4)},
                       {"roomNumber", rows.get_string(5)},
                       {"roomTxt", rows.get_string(6)},
                       {"bedId", rows.get_int64(7)},
                       {"status", rows.get_string(8)},
                       {"admitAt", rows.get_string(9)},
                       {"dischargeAt", rows.get_string(10)},
                       {"dailyRate", rows.get_decimal(11).to_double()}});
    }
  });
  c.json(200, {{"status", "ok"}, {"items", items}});
}

// The move and its charge line commit together first; the room marks and the cash refund follow on
// their own. A failure in those later steps leaves the patient in the new room.
void TransferAdmissionRoom(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  const nlohmann::json b = objectBody(c);
  const int64_t roomID = intKey(b, "roomId");
  if (roomID < 1) badBody();
  const int64_t bedID = intKey(b, "bedId"), departmentID = intKey(b, "departmentId"),
                doctorID = intKey(b, "attendingDoctorId"), methodID = intKey(b, "paymentMethodId");
  const Decimal givenRate = moneyKey(b, "dailyRate"), givenCharge = moneyKey(b, "transferCharge");
  const std::string notes = core::text::trimmed(textKey(b, "notes"));
  const bool cashRefund = boolKey(b, "cashRefund");
  banking::operationalPayCollectDetails details;
  // Each key is paired with the field it fills. A key that cannot be read as an integer refuses
  // the request here, before the lock is taken or anything is written.
  for (auto [key, out] : {std::pair{"sourceBankAccountId", &details.sourceBankAccountId},
                          std::pair{"bankCardTypeId", &details.bankCardTypeId},
                          std::pair{"beneficiaryBankDetailsId", &details.beneficiaryBankDetailsId}}) {
    if (!handler::readInteger(b, key, *out)) badBody();
  }
  details.instrumentRef = textKey(b, "instrumentRef");
  details.chequeNo = textKey(b, "chequeNo");
  details.chequeDate = textKey(b, "chequeDate");
  details.walletCode = textKey(b, "walletCode");

  handler::Work w(c);
  w.ensure(ensureAdmissionWriteSchemas);
  const core::CivilTime now = requestTime();
  const int64_t user = w.user().ID;
  // The lock lives as long as this variable, so it has to be a named local that lasts to the end
  // of the function. DischargeAdmission takes the same name and id, so a discharge cannot run
  // between the move and its refund.
  const db::DatabaseLock held(w.ctx(), w.db(), "admission", id);
  // The rate is chosen in three steps: the one sent, then the room's daily price, then the rate
  // already stored. Zero marks the third case, because the stored rate is known only once the row
  // has been read inside the transaction.
  Decimal newRate = givenRate;
  if (!(newRate > Decimal())) {
    auto price = roomPrice(w, roomID, "Daily");
    newRate = price && *price > Decimal() ? *price : Decimal();
  }
  // Declared outside the transaction because the steps after the commit use them. The body may run
  // again after a conflict, so it assigns both afresh and adds nothing up.
  StoredAdmission before;
  Decimal charge;
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    before = lockedAdmission(w.ctx(), tx, id);
    requireAdmitted(before);
    const Decimal rate = newRate > Decimal() ? newRate : before.rate;
    // A charge of zero counts as not given and becomes the difference between the rates. Moving
    // from 300.00 to 450.00 charges 150.00; moving from 300.00 to 200.00 gives -100.00, which is a
    // refund. A charge that was sent is used as it is, whatever the rates are.
    charge = givenCharge.is_zero() ? reception::roundCents(rate - before.rate) : givenCharge;
    newRate = rate;
    // A department or doctor of 0 is bound as NULL, and COALESCE then keeps the stored one. The
    // bed has no such fallback: a move without a bed clears it, since the old bed belongs to the
    // place being left.
    tx.exec(w.ctx(),
            "UPDATE \"admission\" SET \"admissionRoomId\" = ?, \"admissionBedId\" = ?, "
            "\"admissionDepartmentId\" = COALESCE(?, \"admissionDepartmentId\"), "
            "\"admissionAttendingDoctorId\" = COALESCE(?, \"admissionAttendingDoctorId\"), "
            "\"admissionDailyRate\" = ?, \"admissionUserId\" = ?, \"admissionDateTime\" = ? WHERE \"admissionId\" = ?",
            {roomID, positiveOrNull(bedID), departmentID != 0 ? db::Value(departmentID) : db::Value(),
             doctorID != 0 ? db::Value(doctorID) : db::Value(), rate, user, now, id});
    // The old bed is emptied before the new one is taken. If both are the same bed, it ends up
    // occupied; in the reverse order it would be left marked empty under its patient.
    setBedStatus(w.ctx(), tx, before.bedID, kRoomEmpty);
    setBedStatus(w.ctx(), tx, bedID, kRoomOccupied);
    // A refund is written as a line with a negative amount, so the episode's charges already
    // reflect it before any cash is paid out. Without an episode there is nothing to attach a line
    // to, and the charge appears only in the reply.
    if (before.episodeID > 0 && !charge.is_zero()) {
      testing::chargeLineFault("AdmissionTransfer");
      const std::string text = !notes.empty()       ? notes
                               : charge > Decimal() ? "Room transfer / upgrade"
                                                    : "Room refund / downgrade";
      insertVisitChargeLine(w.ctx(), tx,
                            {.episodeID = before.episodeID,
                             .sourceKind = "AdmissionTransfer",
                             .sourceID = id,
                             .lineKind = "ManualCharge",
                             .refID = roomID,
                             .qty = Decimal::from_int(1),
                             .unitPrice = charge,
                             .amount = charge,
                             .notes = text,
                             .userID = user,
                             .at = now});
    }
  });
  // A move between beds of one room must not release that room. When the room does change, the
  // admission's row already points to the new one by now.
  if (before.roomID > 0 && before.roomID != roomID) {
    bestEffort(w.ctx(), "the left room's release",
               [&] { releaseRoomAfterAdmissionMove(w.ctx(), w.db(), before.roomID, id); });
  }
  bestEffort(w.ctx(), "the new room's mark", [&] { markRoomOccupied(w.ctx(), w.db(), roomID); });

  nlohmann::json reply = {{"status", "ok"}, {"transferCharge", charge.to_double()}, {"dailyRate", newRate.to_double()}};
  // Cash is paid out only when it was asked for and the charge is negative. The hook is given the
  // positive amount, so a charge of -100.00 is refunded as 100.00.
  if (cashRefund && charge.to_double() < -kZero) {
    std::string error;
    if (before.patientID < 1) {
      error = "customerRequired";
    } else if (methodID < 1) {
      error = "paymentMethodRequired";
    } else {
      const CashRefundResult r = hospitalHooksOf(w.ctx()).cashRefund(
          w.ctx(), w.db(),
          {.patientID = before.patientID,
           .paymentMethodID = methodID,
           .userID = user,
           .branchID = w.branch(),
           .notes = notes.empty() ? "Room transfer cash refund admission #" + std::to_string(id) : notes,
           .details = details,
           .amount = reception::roundCents(-charge)});
      error = r.error;
      if (error.empty()) {
        reply["paymentVoucherId"] = r.paymentVoucherID;
        reply["paymentDocumentNo"] = r.documentNo;
      }
    }
    // The move has already committed, so a refund that could not be made does not turn the reply
    // into an error: the status stays "ok" and these two keys tell the client that the money is
    // still to be settled.
    if (!error.empty()) {
      reply["cashRefundFailed"] = true;
      reply["cashRefundError"] = error;
    }
  }
  c.json(200, reply);
}

// The money is settled before the status changes. If the deposit credit or the invoice is refused,
// the patient stays admitted and the discharge can be requested again.
void DischargeAdmission(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  handler::Work w(c);
  w.ensure(ensureAdmissionWriteSchemas);
  const core::CivilTime now = requestTime();
  const int64_t user = w.user().ID;
  const db::DatabaseLock held(w.ctx(), w.db(), "admission", id);
  // This transaction only reads and checks. Its row lock ends with it, so the process lock above
  // is what keeps another transfer or discharge out while the invoice is being issued.
  const StoredAdmission a = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    StoredAdmission s = lockedAdmission(w.ctx(), tx, id);
    requireAdmitted(s);
    return s;
  });
  nlohmann::json reply = {{"status", "ok"}};
  if (a.episodeID > 0) {
    Decimal total;
    try {
      total = sumApprovedUninvoicedVisitCharges(w.ctx(), w.db(), a.episodeID);
    } catch (const std::exception&) {
      if (!w.ctx().err().empty()) throw;
    }
    reply["episodeId"] = a.episodeID;
    reply["approvedChargesTotal"] = total.to_double();
    // Deposits larger than the stay: the patient leaves owed the rest, and
    // his card shows it before he is discharged.
    if (total.to_double() < -kZero) {
      try {
        hospitalHooksOf(w.ctx()).settleDepositCredit(
            w.ctx(), w.db(),
            {.episodeID = a.episodeID, .patientID = a.patientID, .userID = user, .branchID = w.branch()});
      } catch (const core::Error& e) {
        if (!w.ctx().err().empty()) throw;
        // Refusals of the hook are wrapped in one discharge code with the original code as detail.
        // An error without a status counts as 400 and is wrapped; one without a code, or with a
        // status such as 503, passes through unchanged.
        if (e.code().empty() || e.status().value_or(400) >= 500) throw;
        throw core::Error::refusal(codes::kDepositCreditFailed, e.code());
      }
    }
    if (total.to_double() > kZero) {
      const reception::VisitInvoice inv =
          reception::receptionHooksOf(w.ctx()).issueVisitInvoice(w.ctx(), w.db(), a.episodeID, "", user, w.branch());
      // Having no approved charges is not a failure here: the discharge goes on and the reply has
      // no salesInvoiceId. Any other error stops it before the status changes.
      if (!inv.error.empty() && inv.error != "noApprovedCharges")
        throw core::Error::refusal(codes::kInvoiceFailed, inv.error);
      if (inv.error.empty() && inv.salesInvoiceID > 0) reply["salesInvoiceId"] = inv.salesInvoiceID;
    }
  }
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // The row is locked and checked again because the first transaction's lock is gone, and a
    // writer that does not take the process lock could have changed the admission since.
    requireAdmitted(lockedAdmission(w.ctx(), tx, id));
    tx.exec(w.ctx(),
            "UPDATE \"admission\" SET \"admissionStatus\" = 'Discharged', \"admissionDischargeAt\" = ?, "
            "\"admissionUserId\" = ?, \"admissionDateTime\" = ? WHERE \"admissionId\" = ?",
            {now, user, now, id});
  });
  // The release, the bed's mark and the episode's closing run after the commit and apart from one
  // another, so the discharge stands whatever becomes of them.
  bestEffort(w.ctx(), "the discharged room's release",
             [&] { releaseRoomAfterAdmissionMove(w.ctx(), w.db(), a.roomID, id); });
  bestEffort(w.ctx(), "the discharged bed's mark", [&] { setBedStatus(w.ctx(), w.db(), a.bedID, kRoomEmpty); });
  if (a.episodeID > 0) {
    bestEffort(w.ctx(), "the episode's closing", [&] {
      w.db()->exec(w.ctx(),
                   "UPDATE \"visitEpisode\" SET \"visitEpisodeStatus\" = 'Closed', \"visitEpisodeClosedAt\" = ?, "
                   "\"visitEpisodeUserId\" = ?, \"visitEpisodeDateTime\" = ? WHERE \"visitEpisodeId\" = ?",
                   {now, user, now, a.episodeID});
    });
  }
  c.json(200, reply);
}

}  // namespace qorvan::clinic
