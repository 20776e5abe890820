// Surgical cases: the list, scheduling with the team and a sterilisation
// order in one transaction, and completion with materials, charges and the
// episode invoice. A completion spans transactions (the materials and the
// invoice are written on their own), so it holds the case's process lock
// from its read to its reply: a second completion finds it "Completed".
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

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
#include "db/schema.hpp"
#include "handler/document_writes.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "http/lists/list_query.hpp"
#include "handler/branch_scope.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "reception/server/booking_rules.hpp"
#include "reception/server/booking_stay.hpp"
#include "reception/server/hooks.hpp"
#include "clinic/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"

namespace qorvan::clinic {
namespace {

using core::Decimal;

// Used in both directions: for the members of a scheduling request, and for the rows read back at
// completion, when the shares become charges.
struct TeamMember {
  int64_t employeeID = 0;
  std::string role;
  Decimal share;
};

// The schedule: the appointment text read to the minute, else the request
// time.
core::CivilTime scheduleOf(const std::string& text, const core::CivilTime& now) {
  // A case sent without a time is scheduled at the request's own time.
  if (core::text::trimmed(text).empty()) return now;
  try {
    return core::LocalCivil(reception::parseReceptionAppointment(text));
  } catch (const core::Error&) {
    // Text that cannot be read as an appointment does not refuse the case. Only core::Error is
    // caught, so other exceptions pass through.
    return now;
  }
}

// The parts of a case that its completion works with, copied out of the row so they outlive the
// transaction that read them.
struct StoredCase {
  int64_t episodeID = 0, operationID = 0, roomID = 0;
  Decimal amount;
  std::string status;
};

// WITH LOCK keeps the row locked until the transaction ends, so another transaction cannot change
// the case between the caller's check and its write. A missing or deleted case and an id too large
// for the column are all answered as not found.
StoredCase lockedCase(const core::Context& ctx, db::Tx& tx, int64_t id) {
  std::optional<db::Row> r;
  if (handler::fitsIntegerColumn(id)) {
    r = tx.query_row(ctx,
                     "SELECT COALESCE(\"surgicalCaseEpisodeId\", 0), COALESCE(\"surgicalCaseMedicalOperationId\", 0), "
                     "COALESCE(\"surgicalCaseOrRoomId\", 0), COALESCE(\"surgicalCaseAmount\", 0), "
                     "COALESCE(\"surgicalCaseStatus\", '') FROM \"surgicalCase\" WHERE \"surgicalCaseId\" = ? "
                     "AND \"surgicalCaseIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                     {id});
  }
  if (!r) throw core::Error::refusal(codes::kNotFound);
  // The positions follow both the SELECT above and the member order of StoredCase; a change to one
  // needs the other two.
  return {r->get_int64(0), r->get_int64(1), r->get_int64(2), r->get_decimal(3), r->get_string(4)};
}

// CompleteSurgicalCase calls this twice, before the materials and again before the status changes.
// The episode is required because the charges and the invoice are written to it.
void requireOpenCase(const StoredCase& s) {
  if (core::text::equal_fold(s.status, "Completed")) throw core::Error::refusal(codes::kAlreadyCompleted);
  if (s.episodeID < 1) throw core::Error::refusal(codes::kEpisodeRequired);
}

// The operating room "فارغة" when no other active case and no open stay
// holds it.
void releaseOrRoomIfNoActiveSurgicalCase(const core::Context& ctx, const db::Querier& q, int64_t roomID,
                                         int64_t caseID) {
  if (roomID < 1) return;
  // The case itself is excluded by id, so its own row cannot keep the room occupied.
  auto r = q.query_row(ctx,
                       "SELECT COUNT(*) FROM \"surgicalCase\" WHERE \"surgicalCaseOrRoomId\" = ? "
                       "AND \"surgicalCaseId\" <> ? AND \"surgicalCaseIsDeleted\" IS DISTINCT FROM TRUE "
                       "AND COALESCE(\"surgicalCaseStatus\", '') NOT IN ('Completed', 'Cancelled')",
                       {roomID, caseID});
  if (r && r->get_int64(0) > 0) return;
  reception::releaseRoomIfNoActiveStay(ctx, q, roomID, 0);
}

}  // namespace

void ListSurgicalCases(http::Ctx& c) {
  // Not const, because applyListAll takes it once the total is known.
  http::ListQuery q = http::parseListQuery(c);
  const std::string status = core::text::trimmed(c.req().query_param("status").value_or(""));
  handler::Work w(c);
  w.ensure(ensureAdmissionORSchema);
  std::string where = "s.\"surgicalCaseIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  if (!status.empty()) {
    where += " AND s.\"surgicalCaseStatus\" = ?";
    // Each filter adds its SQL and its parameters together, in the order status, branch, search.
    // The placeholders are positional, so a new filter has to do both at the same point.
    params.emplace_back(status);
  }
  where += handler::branchViaFilterSQL(w, "s.\"surgicalCaseEpisodeId\"", "visitEpisode", params);
  if (!q.Search.empty()) {
    static constexpr std::string_view exprs[] = {"o.\"medicalOperationTxt\"", "p.\"accountTxt\"",
                                                 "CAST(s.\"surgicalCaseId\" AS VARCHAR(20))"};
    where += " AND (" + handler::containingSQL(exprs, q.Search, params) + ")";
  }
  // Shared by the count and the page, since the search expressions use the aliases o and p in
  // both. The LEFT JOINs keep cases that have no room, no surgeon or an unknown operation.
  static constexpr std::string_view from =
      " FROM \"surgicalCase\" s LEFT JOIN \"medicalOperation\" o ON o.\"medicalOperationId\" = "
      "s.\"surgicalCaseMedicalOperationId\" LEFT JOIN \"room\" r ON r.\"roomId\" = s.\"surgicalCaseOrRoomId\" "
      "LEFT JOIN \"account\" p ON p.\"accountId\" = s.\"surgicalCasePrimarySurgeonId\" WHERE ";
  int64_t total = 0;
  nlohmann::json items = nlohmann::json::array();
  // The count and the page are read in one transaction.
  w.read([&](db::Tx& tx) {
    total = tx.query_row(w.ctx(), "SELECT COUNT(*)" + std::string(from) + where, params)->get_int64(0);
    // Leaves only the lambda. The items stay empty, and repliedAllTooLarge finds the same
    // condition after the read and writes the reply.
    if (q.All && total > http::kListMaxRows) return;
    http::applyListAll(q, total);
    // Built after applyListAll, so the skip and the size come from the final query settings.
    const std::vector<db::Value> page = pageParams(q, params);
    auto rows = tx.query(w.ctx(),
                         "SELECT s.\"surgicalCaseId\", COALESCE(s.\"surgicalCaseEpisodeId\", 0), "
                         "COALESCE(s.\"surgicalCaseMedicalOperationId\", 0), COALESCE(o.\"medicalOperationTxt\", ''), "
                         "COALESCE(s.\"surgicalCaseOrRoomId\", 0), COALESCE(r.\"roomNumber\", ''), "
                         "COALESCE(s.\"surgicalCasePrimarySurgeonId\", 0), COALESCE(p.\"accountTxt\", ''), "
                         "COALESCE(s.\"surgicalCaseStatus\", ''), s.\"surgicalCaseScheduledAt\", "
                         "COALESCE(s.\"surgicalCaseAmount\", 0)" +
                             std::string(from) + where +
                             " ORDER BY s.\"surgicalCaseId\" DESC OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
                         page);
    while (rows.next()) {
      // A case without a schedule is listed with an empty text instead of null.
      const auto at = rows.opt_time(9);
      items.push_back({{"id", rows.get_int64(0)},
                       {"episodeId", rows.get_int64(1)},
                       {"medicalOperationId", rows.get_int64(2)},
                       {"medicalOperationTxt", rows.get_string(3)},
                       {"orRoomId", rows.get_int64(4)},
                       {"orRoomNumber", rows.get_string(5)},
                       {"primarySurgeonId", rows.get_int64(6)},
                       {"primarySurgeonTxt", rows.get_string(7)},
                       {"status", rows.get_string(8)},
                       {"scheduledAt", at ? core::formatDBTimeRFC3339(core::TimeFromLocal(*at)) : ""},
                       {"amount", rows.get_decimal(10).to_double()}});
    }
  });
  if (repliedAllTooLarge(c, q, total)) return;
  http::listJSON(c, items, total, q);
}

// Validates the whole body first, then ensures the schemas and checks the episode, and only then
// opens the write that stores the case, its team and the sterilisation order. The room is marked
// after the commit.
void CreateSurgicalCase(http::Ctx& c) {
  const nlohmann::json b = objectBody(c);
  const int64_t operationID = intKey(b, "medicalOperationId"), episodeID = intKey(b, "episodeId");
  if (operationID < 1) badBody();
  if (episodeID < 1) throw core::Error::refusal(codes::kEpisodeRequired);
  const int64_t roomID = intKey(b, "orRoomId"), surgeonID = intKey(b, "primarySurgeonId");
  const std::string scheduledAt = textKey(b, "scheduledAt");
  const Decimal amount = moneyKey(b, "amount");
  std::vector<TeamMember> team;
  // An absent or null team means no team, and anything else must be an array. The contains test
  // has to come first: b is const, and operator[] on a const JSON object requires the key to
  // exist.
  if (b.contains("team") && !b["team"].is_null()) {
    if (!b["team"].is_array()) badBody();
    for (const auto& m : b["team"]) {
      if (!m.is_object()) badBody();
      const int64_t employee = intKey(m, "employeeId");
      const std::string role = core::text::trimToVarchar222(textKey(m, "roleTxt"));
      const Decimal share = moneyKey(m, "shareAmount");
      // A member without an employee is dropped, but only after its keys were read, so a wrongly
      // typed share still refuses the request.
      if (employee > 0) team.push_back({employee, role, share});
    }
  }

  handler::Work w(c);
  w.ensure(ensureAdmissionWriteSchemas);
  // The sterilisation order's table and its case link, before the case's
  // transaction begins.
  w.ensure(hospital::ensureHospitalWaveHSchema);
  try {
    // A failure here does not stop the scheduling unless the request's context has ended.
    w.ensure(hospital::ensureHospitalExtSchema);
  } catch (const std::exception&) {
    if (!w.ctx().err().empty()) throw;
  }
  // Checked before the transaction, so an unknown episode is refused with its own code and nothing
  // is written.
  if (!visitEpisodeExists(w.ctx(), w.db(), episodeID)) throw core::Error::refusal(codes::kInvalidEpisode);
  const core::CivilTime now = requestTime();
  const core::CivilTime at = scheduleOf(scheduledAt, now);
  const int64_t user = w.user().ID;
  const int64_t id = w.write([&](db::Tx& tx) {
    // The room and the surgeon are optional: an id below 1 is stored as NULL, not as 0.
    const int64_t caseID =
        tx.query_row(w.ctx(),
                     "INSERT INTO \"surgicalCase\" (\"surgicalCaseEpisodeId\", \"surgicalCaseMedicalOperationId\", "
                     "\"surgicalCaseOrRoomId\", \"surgicalCaseScheduledAt\", \"surgicalCaseStatus\", "
                     "\"surgicalCasePrimarySurgeonId\", \"surgicalCaseAmount\", \"surgicalCaseIsDeleted\", "
                     "\"surgicalCaseUserId\", \"surgicalCaseDateTime\") VALUES (?, ?, ?, ?, 'Scheduled', ?, ?, FALSE, ?, ?) "
                     "RETURNING \"surgicalCaseId\"",
                     {episodeID, operationID, positiveOrNull(roomID), at, positiveOrNull(surgeonID), amount, user, now})
            ->get_int64(0);
    // The members refer to the case by the id just returned, and they commit or roll back with it.
    for (const TeamMember& m : team) {
      tx.exec(w.ctx(),
              "INSERT INTO \"surgicalCaseTeam\" (\"surgicalCaseTeamCaseId\", \"surgicalCaseTeamEmployeeId\", "
              "\"surgicalCaseTeamRoleTxt\", \"surgicalCaseTeamShareAmount\", \"surgicalCaseTeamIsDeleted\", "
              "\"surgicalCaseTeamUserId\", \"surgicalCaseTeamDateTime\") VALUES (?, ?, ?, ?, FALSE, ?, ?)",
              {caseID, m.employeeID, m.role, m.share, user, now});
    }
    auto op = tx.query_row(w.ctx(),
                           "SELECT TRIM(COALESCE(\"medicalOperationTxt\", '')) FROM \"medicalOperation\" "
                           "WHERE \"medicalOperationId\" = ? AND \"medicalOperationIsDeleted\" IS DISTINCT FROM TRUE",
                           {operationID});
    std::string set = op ? op->get_string(0) : "";
    // Covers an operation that is unknown, deleted, unnamed or named only with blanks, so the
    // sterilisation order does not go out without an item text.
    if (set.empty()) set = "Surgical set";
    tx.exec(w.ctx(),
            "INSERT INTO \"cssdOrder\" (\"cssdOrderItemTxt\", \"cssdOrderQty\", \"cssdOrderStatus\", "
            "\"cssdOrderNotes\", \"cssdOrderSurgicalCaseId\", \"cssdOrderIsDeleted\", \"cssdOrderUserId\", "
            "\"cssdOrderDateTime\") VALUES (?, 1, 'Requested', 'Auto from OR case', ?, FALSE, ?, ?)",
            {core::text::trimToVarchar222(set), caseID, user, now});
    return caseID;
  });
  // Runs after the commit, so a failure to mark the room is logged and the case stays scheduled.
  bestEffort(w.ctx(), "the operating room's mark", [&] { markRoomOccupied(w.ctx(), w.db(), roomID); });
  c.json(200, {{"status", "ok"}, {"id", id}});
}

// Works in steps that commit separately: check the case, consume the materials, then set the
// status and add the charges in one transaction, release the room and issue the invoice. An error
// up to the charges is reported as a failure; from the room's release on, the case is already
// completed.
void CompleteSurgicalCase(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  handler::Work w(c);
  w.ensure(ensureAdmissionWriteSchemas);
  const core::CivilTime now = requestTime();
  const int64_t user = w.user().ID;
  // Has to be a named object: it holds the lock until the function returns, while an unnamed
  // temporary would let go at the end of its own statement.
  const db::DatabaseLock held(w.ctx(), w.db(), "surgicalCase", id);
  // The row lock taken in here ends with this transaction, so across the later steps it is held
  // that keeps a second completion out. The lambda only reads, which makes running it again
  // harmless.
  const StoredCase s = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    StoredCase r = lockedCase(w.ctx(), tx, id);
    requireOpenCase(r);
    return r;
  });
  if (s.operationID > 0) {
    try {
      // Comes before the status changes, so an error from the materials leaves the case open.
      hospitalHooksOf(w.ctx()).consumeCaseMaterials(w.ctx(), w.db(),
                                                    {.caseID = id,
                                                     .operationID = s.operationID,
                                                     .episodeID = s.episodeID,
                                                     .userID = user,
                                                     .branchID = w.branch(),
                                                     .at = now});
    } catch (const core::Error& e) {
      // Translates the hook's error into the clinic's own code; every other error goes on
      // unchanged.
      if (e.is("warehouseRequired")) throw core::Error::refusal(codes::kWarehouseRequired);
      throw;
    }
  }
  // Locks and checks the case again, because the first check's row lock is gone by now. The status
  // and all charge lines share this transaction, so a charge that fails also leaves the case not
  // completed.
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    requireOpenCase(lockedCase(w.ctx(), tx, id));
    tx.exec(w.ctx(),
            "UPDATE \"surgicalCase\" SET \"surgicalCaseStatus\" = 'Completed', \"surgicalCaseUserId\" = ?, "
            "\"surgicalCaseDateTime\" = ? WHERE \"surgicalCaseId\" = ?",
            {user, now, id});
    // A case without an amount is completed with no charge for the operation itself; the team's
    // shares are still considered below.
    if (s.amount > Decimal() && s.operationID > 0) {
      testing::chargeLineFault("SurgicalCase");
      // The quantity is 1, so the unit price and the amount are the same figure. The source kind
      // and id tie the line back to this case.
      insertVisitChargeLine(w.ctx(), tx,
                            {.episodeID = s.episodeID,
                             .sourceKind = "SurgicalCase",
                             .sourceID = id,
                             .lineKind = "MedicalOperation",
                             .refID = s.operationID,
                             .qty = Decimal::from_int(1),
                             .unitPrice = s.amount,
                             .amount = s.amount,
                             .notes = "Operation",
                             .userID = user,
                             .at = now});
    }
    // Ordered by id, so the charges follow the order in which the members were entered.
    auto rows = tx.query(w.ctx(),
                         "SELECT COALESCE(\"surgicalCaseTeamEmployeeId\", 0), "
                         "TRIM(COALESCE(\"surgicalCaseTeamRoleTxt\", '')), COALESCE(\"surgicalCaseTeamShareAmount\", 0) "
                         "FROM \"surgicalCaseTeam\" WHERE \"surgicalCaseTeamCaseId\" = ? "
                         "AND \"surgicalCaseTeamIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"surgicalCaseTeamId\"",
                         {id});
    // All members are read before the first charge is inserted, so the reading of the rows is
    // finished when the writes begin.
    std::vector<TeamMember> team;
    while (rows.next()) team.push_back({rows.get_int64(0), rows.get_string(1), rows.get_decimal(2)});
    for (const TeamMember& m : team) {
      // Members without an employee or with no share above 0 get no line. A case amount of 1000
      // with shares of 200 and 0 gives two lines, 1000 and 200.
      if (m.employeeID < 1 || !(m.share > Decimal())) continue;
      testing::chargeLineFault("SurgicalCaseTeam");
      // The lines of all members share the case as their source; refID tells them apart by
      // employee.
      insertVisitChargeLine(w.ctx(), tx,
                            {.episodeID = s.episodeID,
                             .sourceKind = "SurgicalCaseTeam",
                             .sourceID = id,
                             .lineKind = "ManualCharge",
                             .refID = m.employeeID,
                             .qty = Decimal::from_int(1),
                             .unitPrice = m.share,
                             .amount = m.share,
                             .notes = m.role.empty() ? "Surgical team share" : m.role,
                             .userID = user,
                             .at = now});
    }
  });
  // Placed after the commit, so the room is judged with this case already completed, and a failure
  // is logged without undoing the completion.
  bestEffort(w.ctx(), "the operating room's release",
             [&] { releaseOrRoomIfNoActiveSurgicalCase(w.ctx(), w.db(), s.roomID, id); });
  nlohmann::json reply = {{"status", "ok"}, {"episodeId", s.episodeID}};
  // Issued last, because it needs the charges committed above. The hook gets the database and not
  // a tx, so the invoice is no part of the completion's transaction.
  const reception::VisitInvoice inv =
      reception::receptionHooksOf(w.ctx()).issueVisitInvoice(w.ctx(), w.db(), s.episodeID, "", user, w.branch());
  // An invoice that was not issued does not turn the reply into an error, since the completion
  // stands. The reply stays 200 and carries invoiceFailed with the reason.
  if (inv.error.empty() && inv.salesInvoiceID > 0) {
    reply["salesInvoiceId"] = inv.salesInvoiceID;
  } else {
    reply["invoiceFailed"] = true;
    // With no error text and no invoice id, the reason given is that there were no approved
    // charges.
    reply["invoiceError"] = inv.error.empty() ? "noApprovedCharges" : inv.error;
  }
  c.json(200, reply);
}

}  // namespace qorvan::clinic
