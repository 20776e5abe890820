/*
 * Tracks which service phases of a booking line are done, and keeps a summary flag on the line in
 * step with them. Listing a line's phases first seeds its progress rows under the line's lock,
 * then reads phases and progress joined. A line whose service has no live phases counts as
 * complete throughout. The stored flag is preferred to the counts when summaries are filled, and
 * the carry-forward query filters on it. Code that changes progress rows must therefore call
 * recomputeLinePhasesComplete, or both will go by the old flag.
 */
#include "reception/server/booking_phases.hpp"

#include <fmt/format.h>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "db/database.hpp"
#include "db/rows.hpp"
#include "handler/document_writes.hpp"
#include "handler/work.hpp"
#include "reception/server/booking_schema.hpp"
#include "reception/server/codes.hpp"

namespace qorvan::reception {
namespace {

// A NULL completed flag counts as not done, because IS TRUE rejects it.
int64_t countCompleted(const core::Context& ctx, const db::Querier& q, int64_t lineID) {
  auto r = q.query_row(ctx,
                       "SELECT COUNT(*) FROM \"bookingServicePhaseProgress\" "
                       "WHERE \"bookingServicePhaseProgressBookingLineId\" = ? "
                       "AND \"bookingServicePhaseProgressIsDeleted\" IS DISTINCT FROM TRUE "
                       "AND \"bookingServicePhaseProgressIsCompleted\" IS TRUE",
                       {lineID});
  return r ? r->get_int64(0) : 0;
}

// Also stamps the line's user and time, even when the flag keeps its value.
void storeFlag(const core::Context& ctx, const db::Querier& q, int64_t lineID, bool flag, int64_t userID) {
  q.exec(ctx,
         "UPDATE \"receptionBookingLine\" SET \"receptionBookingLinePhasesComplete\" = ?, "
         "\"receptionBookingLineUserId\" = ?, \"receptionBookingLineDateTime\" = CURRENT_TIMESTAMP "
         "WHERE \"receptionBookingLineId\" = ?",
         {flag, userID, lineID});
}

}  // namespace

// The work passed in should be repeatable: write through the given Tx and reset any captured
// results at its start, so that a rerun does not add to what an earlier attempt left.
void runLockedRerun(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                    const std::function<void(db::Tx&)>& fn) {
  handler::writeRerunOnConflict(ctx, db, fn);
}

// Callers take 0 as "nothing to complete". A line without a service id gets that answer without a
// query.
int64_t countServicePhases(const core::Context& ctx, const db::Querier& q, int64_t serviceID) {
  if (serviceID <= 0) return 0;
  auto r = q.query_row(ctx,
                       "SELECT COUNT(*) FROM \"servicePhase\" WHERE \"serviceId\" = ? "
                       "AND \"servicePhaseIsDeleted\" IS DISTINCT FROM TRUE",
                       {serviceID});
  return r ? r->get_int64(0) : 0;
}

// Works out total, completed count and flag for one line in memory; it reads the database but does
// not store the result.
void fillLinePhaseSummary(const core::Context& ctx, const db::Querier& q, ReceptionBookingLine& line) {
  line.phasesTotalCount = countServicePhases(ctx, q, line.serviceID);
  // With no live phases the completed count is set to 0 without looking at progress rows, so the
  // line never shows more done than its total.
  if (line.phasesTotalCount <= 0) {
    line.phasesComplete = true;
    line.phasesCompletedCount = 0;
    return;
  }
  line.phasesCompletedCount = countCompleted(ctx, q, line.id);
  // The stored flag wins, and the counts decide only when it is NULL. With NULL, 2 of 3 gives
  // false and 3 of 3 gives true; a stored true stays true even at 2 of 3.
  line.phasesComplete = line.storedPhasesComplete.value_or(line.phasesCompletedCount >= line.phasesTotalCount);
}

void enrichReceptionBookingLinesPhaseSummary(const core::Context& ctx, const db::Querier& q,
                                             std::vector<ReceptionBookingLine>& lines) {
  // In a transaction the caller ensured the schema before it began.
  if (q.db()) ensureBookingServicePhaseProgressSchema(ctx, q.db());
  // Each line with phases costs two count queries, so ten such lines cost twenty.
  for (auto& l : lines) fillLinePhaseSummary(ctx, q, l);
}

// Finds unfinished lines in the patient's other bookings, highest booking id first. The SQL
// narrows the candidates, then the phase summary makes the final choice.
std::vector<ReceptionBookingLine> listCarryForwardBookingLines(const core::Context& ctx, const db::Querier& q,
                                                               int64_t patientID, int64_t bookingID, int64_t doctorID,
                                                               int64_t departmentID) {
  std::vector<ReceptionBookingLine> out;
  if (patientID <= 0) return out;
  if (q.db()) ensureBookingServicePhaseProgressSchema(ctx, q.db());
  // IS DISTINCT FROM TRUE lets lines with a NULL flag through as well as false ones; their counts
  // are checked after the query. Cancelled and no-show bookings are left out whatever the case or
  // outer spaces of their status.
  std::string sql = fmt::format(
      "{}{}", kReceptionBookingLineSelect,
      "JOIN \"receptionBooking\" b ON b.\"receptionBookingId\" = l.\"receptionBookingLineBookingId\" "
      "WHERE l.\"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE "
      "AND b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE "
      "AND b.\"receptionBookingPatientAccountId\" = ? AND b.\"receptionBookingId\" <> ? "
      "AND UPPER(TRIM(COALESCE(b.\"receptionBookingStatus\", ''))) NOT IN ('CANCELLED', 'NOSHOW') "
      "AND l.\"receptionBookingLinePhasesComplete\" IS DISTINCT FROM TRUE "
      "AND (EXISTS (SELECT 1 FROM \"servicePhase\" sp WHERE sp.\"serviceId\" = l.\"receptionBookingLineServiceId\" "
      "AND sp.\"servicePhaseIsDeleted\" IS DISTINCT FROM TRUE) "
      "OR EXISTS (SELECT 1 FROM \"bookingServicePhaseProgress\" g "
      "WHERE g.\"bookingServicePhaseProgressBookingLineId\" = l.\"receptionBookingLineId\" "
      "AND g.\"bookingServicePhaseProgressIsDeleted\" IS DISTINCT FROM TRUE)) ");
  // Values must follow the order of the question marks: patient, booking, then the one optional
  // filter added below.
  std::vector<db::Value> params{patientID, bookingID};
  // The doctor takes precedence, and the department is used only without one. With neither id,
  // lines of all doctors and departments are returned.
  if (doctorID > 0) {
    sql += "AND l.\"receptionBookingLineDoctorAccountId\" = ? ";
    params.emplace_back(doctorID);
  } else if (departmentID > 0) {
    sql += "AND l.\"receptionBookingLineDepartmentId\" = ? ";
    params.emplace_back(departmentID);
  }
  sql +=
      "ORDER BY b.\"receptionBookingId\" DESC, COALESCE(l.\"receptionBookingLineSortOrder\", 0), "
      "l.\"receptionBookingLineId\"";
  for (auto r = q.query(ctx, sql, params); r.next();) {
    ReceptionBookingLine l = scanReceptionBookingLine(r);
    // These two fields tell the line apart from the current booking's own and keep the booking it
    // came from.
    l.isCarryForward = true;
    l.sourceBookingID = lineBookingID(r);
    out.push_back(std::move(l));
  }
  std::vector<ReceptionBookingLine> kept;
  // The summaries run their own queries, so they wait until the candidate query has been read to
  // its end.
  for (auto& l : out) {
    fillLinePhaseSummary(ctx, q, l);
    // Settles the lines whose flag was NULL: 3 of 3 is dropped, 1 of 3 is kept. A line without
    // live phases comes out of the summary as complete and is dropped too.
    if ((l.phasesTotalCount <= 0 && l.phasesCompletedCount <= 0) || l.phasesComplete) continue;
    kept.push_back(std::move(l));
  }
  return kept;
}

// Gives a line one open progress row per live phase, once. Repeating the call is harmless, because
// a single live row stops the seeding and existing ticks are left alone. A line that does not
// exist is passed over without an error.
void seedBookingLinePhaseProgress(const core::Context& ctx, db::Tx& tx, int64_t lineID, int64_t serviceID,
                                  int64_t userID) {
  // The line's lock makes a second first listing wait, then find the rows.
  if (!tx.query_row(ctx,
                    "SELECT \"receptionBookingLineId\" FROM \"receptionBookingLine\" "
                    "WHERE \"receptionBookingLineId\" = ? WITH LOCK",
                    {lineID}))
    return;
  const int64_t n = countServicePhases(ctx, tx, serviceID);
  // Nothing to seed, so the line is stored as complete at once.
  if (n <= 0) {
    storeFlag(ctx, tx, lineID, true, userID);
    return;
  }
  // This check must come after the lock. Made before it, two first listings could both find no
  // rows and both insert a full set. The flag is left as it is when rows exist.
  auto any = tx.query_row(ctx,
                          "SELECT FIRST 1 1 FROM \"bookingServicePhaseProgress\" "
                          "WHERE \"bookingServicePhaseProgressBookingLineId\" = ? "
                          "AND \"bookingServicePhaseProgressIsDeleted\" IS DISTINCT FROM TRUE",
                          {lineID});
  if (any) return;
  // The ids are collected first, so the select is finished before the inserts begin.
  std::vector<int64_t> phases;
  for (auto r = tx.query(ctx,
                         "SELECT \"servicePhaseId\" FROM \"servicePhase\" WHERE \"serviceId\" = ? "
                         "AND \"servicePhaseIsDeleted\" IS DISTINCT FROM TRUE "
                         "ORDER BY COALESCE(\"servicePhaseExecutionOrder\", 0), COALESCE(\"servicePhaseNumber\", 0), "
                         "\"servicePhaseId\"",
                         {serviceID});
       r.next();)
    phases.push_back(r.get_int64(0));
  for (int64_t phase : phases)
    tx.exec(ctx,
            "INSERT INTO \"bookingServicePhaseProgress\" (\"bookingServicePhaseProgressBookingLineId\", "
            "\"bookingServicePhaseProgressServicePhaseId\", \"bookingServicePhaseProgressIsCompleted\", "
            "\"bookingServicePhaseProgressMaterialsConsumed\", \"bookingServicePhaseProgressIsDeleted\", "
            "\"bookingServicePhaseProgressUserId\", \"bookingServicePhaseProgressDateTime\") "
            "VALUES (?, ?, FALSE, FALSE, FALSE, ?, CURRENT_TIMESTAMP)",
            {lineID, phase, userID});
  // There is at least one phase and every row is new and open, so the flag is false without
  // counting. It also replaces a NULL, after which the stored value decides in
  // fillLinePhaseSummary.
  storeFlag(ctx, tx, lineID, false, userID);
}

// The last two keys are left out when unset rather than sent as empty or 0, so a reader must allow
// for their absence.
nlohmann::ordered_json PhaseProgress::toJSON() const {
  nlohmann::ordered_json j = {{"servicePhaseId", servicePhaseID},
                              {"phaseNumber", phaseNumber},
                              {"executionOrder", executionOrder},
                              {"txt", txt},
                              {"txt2", txt2},
                              {"phasePrice", phasePrice},
                              {"isCompleted", isCompleted},
                              {"materialsConsumed", materialsConsumed}};
  if (!completedAt.empty()) j["completedAt"] = completedAt;
  if (completedBookingID > 0) j["completedBookingId"] = completedBookingID;
  return j;
}

// Listing is also a write: the first call for a line seeds its rows and stamps the line with
// userID.
std::vector<PhaseProgress> loadBookingLinePhaseProgress(const core::Context& ctx,
                                                        const std::shared_ptr<db::Database>& db, int64_t lineID,
                                                        int64_t serviceID, int64_t userID) {
  // The schema is ensured before the transaction starts, as the seeding inside it does not do so
  // itself.
  ensureBookingServicePhaseProgressSchema(ctx, db);
  runLockedRerun(ctx, db, [&](db::Tx& tx) { seedBookingLinePhaseProgress(ctx, tx, lineID, serviceID, userID); });
  std::vector<PhaseProgress> out;
  // The query starts from the service's phases, and the conditions on progress sit in the join. A
  // phase added after seeding has no progress row but is still listed, as not completed; moving
  // those conditions to WHERE would drop it.
  for (auto r = db->query(
           ctx,
           std::string(
               "SELECT p.\"servicePhaseId\", COALESCE(p.\"servicePhaseNumber\", 0), "
               "COALESCE(p.\"servicePhaseExecutionOrder\", 0), COALESCE(p.\"servicePhaseTxt\", ''), "
               "COALESCE(p.\"servicePhaseTxt2\", ''), COALESCE(p.\"servicePhasePrice\", 0), "
               "g.\"bookingServicePhaseProgressIsCompleted\", g.\"bookingServicePhaseProgressMaterialsConsumed\", "
               "g.\"bookingServicePhaseProgressCompletedAt\", g.\"bookingServicePhaseProgressCompletedBookingId\" "
               "FROM \"servicePhase\" p LEFT JOIN \"bookingServicePhaseProgress\" g "
               "ON g.\"bookingServicePhaseProgressServicePhaseId\" = p.\"servicePhaseId\" "
               "AND g.\"bookingServicePhaseProgressBookingLineId\" = ? "
               "AND g.\"bookingServicePhaseProgressIsDeleted\" IS DISTINCT FROM TRUE "
               "WHERE p.\"serviceId\" = ? AND p.\"servicePhaseIsDeleted\" IS DISTINCT FROM TRUE "
               "ORDER BY COALESCE(p.\"servicePhaseExecutionOrder\", 0), COALESCE(p.\"servicePhaseNumber\", 0), "
               "p.\"servicePhaseId\""),
           {lineID, serviceID});
       r.next();) {
    PhaseProgress p;
    p.servicePhaseID = r.get_int64(0);
    p.phaseNumber = r.get_int64(1);
    p.executionOrder = r.get_int64(2);
    p.txt = r.get_string(3);
    p.txt2 = r.get_string(4);
    p.phasePrice = r.get_decimal(5).to_double();
    p.isCompleted = r.opt_bool(6).value_or(false);
    p.materialsConsumed = r.opt_bool(7).value_or(false);
    // Stays empty when the time is NULL, which makes toJSON leave the key out.
    if (auto t = r.opt_time(8)) p.completedAt = core::formatDBTimeRFC3339(core::TimeFromLocal(*t));
    p.completedBookingID = r.opt_int64(9).value_or(0);
    out.push_back(std::move(p));
  }
  return out;
}

// Brings the stored flag back in line with the progress rows. Run it after the rows have changed
// and on the same Querier, so that inside a transaction it counts the changes not yet committed.
PhasesComplete recomputeLinePhasesComplete(const core::Context& ctx, const db::Querier& q, int64_t lineID,
                                           int64_t userID) {
  auto r =
      q.query_row(ctx,
                  "SELECT \"receptionBookingLineServiceId\" FROM \"receptionBookingLine\" "
                  "WHERE \"receptionBookingLineId\" = ? AND \"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE",
                  {lineID});
  // A deleted line is refused like a missing one, before anything is written.
  if (!r) throw core::Error::coded(codes::kLineNotFound);
  PhasesComplete out;
  // The service id comes from the line itself, so a caller cannot pass one that does not match;
  // NULL counts as no service.
  out.total = countServicePhases(ctx, q, r->opt_int64(0).value_or(0));
  if (out.total <= 0) {
    storeFlag(ctx, q, lineID, true, userID);
    out.complete = true;
    out.total = 0;
    return out;
  }
  out.completed = countCompleted(ctx, q, lineID);
  // With 2 of 3 the flag goes to false, with 3 of 3 to true. It is written both ways, so unticking
  // a phase reopens a line that was complete.
  out.complete = out.completed >= out.total;
  storeFlag(ctx, q, lineID, out.complete, userID);
  return out;
}

// Meant for a line with no progress yet: it looks only at whether the service has phases. On a
// line whose phases are all ticked it would store false, where recomputeLinePhasesComplete would
// store true.
void setNewLinePhasesCompleteFlag(const core::Context& ctx, const db::Querier& q, int64_t lineID, int64_t serviceID,
                                  int64_t userID) {
  storeFlag(ctx, q, lineID, countServicePhases(ctx, q, serviceID) <= 0, userID);
}

}  // namespace qorvan::reception
