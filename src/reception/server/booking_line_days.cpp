/*
 * Keeps a side table with a row for a booking line, holding the line's department and its
 * booking's appointment, and supplies the SQL that searches it by department and day. Setup goes
 * from table to indexes to triggers, then copies the stored lines in one transaction whose marker
 * row lets a later run stop early. From then on one trigger carries over changes to the lines and
 * the other changes to a booking's appointment or deletion. The search text joins these rows with
 * the booking headers, so the setup has to run before a query uses it.
 */
#include "reception/server/booking_line_days.hpp"

#include "core/error.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "masters/txt_master.hpp"

namespace qorvan::reception {
namespace {

// Put after a deleted flag, this is true for FALSE and for NULL alike, so a row whose flag was not
// set counts as live. A plain "<> TRUE" would give NULL there and drop the row.
constexpr const char* kLive = " IS DISTINCT FROM TRUE";

}  // namespace

void ensureReceptionLineDays(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::createTableIfMissing(ctx, db, "receptionLineDay",
                            "CREATE TABLE \"receptionLineDay\" (\"receptionLineDayLineId\" INTEGER NOT NULL PRIMARY KEY, "
                            "\"receptionLineDayBookingId\" INTEGER, \"receptionLineDayDepartmentId\" INTEGER, "
                            "\"receptionLineDayAt\" TIMESTAMP, \"receptionLineDayIsLive\" BOOLEAN)");
  // The department is matched by equality and the time by a range, so with the department first a
  // day is one stretch of the index.
  db::ensureCreateIndexFromDDL(ctx, db,
                               "CREATE INDEX \"IX_receptionLineDay_deptDay\" ON \"receptionLineDay\" "
                               "(\"receptionLineDayDepartmentId\", \"receptionLineDayAt\")");
  // The booking trigger finds its rows by booking id, which the other index does not lead with.
  db::ensureCreateIndexFromDDL(ctx, db,
                               "CREATE INDEX \"IX_receptionLineDay_booking\" ON \"receptionLineDay\" "
                               "(\"receptionLineDayBookingId\")");
  // A row of line 0 marks the lines there copied in.
  const auto r = db->query_row(
      ctx,
      "SELECT (SELECT COUNT(*) FROM \"receptionLineDay\" WHERE \"receptionLineDayLineId\" = 0), (SELECT COUNT(*) FROM "
      "RDB$TRIGGERS WHERE TRIM(RDB$TRIGGER_NAME) IN ('receptionLineDay_line', 'receptionLineDay_booking') AND "
      "COALESCE(RDB$TRIGGER_INACTIVE, 0) = 0) FROM RDB$DATABASE");
  // The marker alone is not enough: with a trigger absent or inactive, changes may have gone by
  // uncopied, so the triggers are made again and the rows rebuilt.
  if (r && r->get_int64(0) > 0 && r->get_int64(1) == 2) return;
  // The triggers first, so that a line written while the others are copied
  // gets its row from one or the other.
  const std::string lineLive = std::string("NEW.\"receptionBookingLineIsDeleted\"") + kLive;
  // An update that leaves the mirrored columns as they were, such as new notes, writes nothing
  // here. The live tests give true or false and not NULL, so a plain <> can compare them. The time
  // is NULL when the line's booking is deleted or has no appointment.
  db->exec_ddl(ctx,
               "CREATE OR ALTER TRIGGER \"receptionLineDay_line\" FOR \"receptionBookingLine\" ACTIVE AFTER INSERT OR "
               "UPDATE OR DELETE POSITION 0 AS BEGIN "
               "IF (DELETING) THEN DELETE FROM \"receptionLineDay\" WHERE \"receptionLineDayLineId\" = "
               "OLD.\"receptionBookingLineId\"; "
               "ELSE IF (INSERTING OR NEW.\"receptionBookingLineId\" <> OLD.\"receptionBookingLineId\" OR "
               "NEW.\"receptionBookingLineDepartmentId\" IS DISTINCT FROM OLD.\"receptionBookingLineDepartmentId\" OR "
               "NEW.\"receptionBookingLineBookingId\" IS DISTINCT FROM OLD.\"receptionBookingLineBookingId\" OR (" +
                   lineLive + ") <> (OLD.\"receptionBookingLineIsDeleted\"" + kLive +
                   ")) THEN UPDATE OR INSERT INTO \"receptionLineDay\" (\"receptionLineDayLineId\", "
                   "\"receptionLineDayBookingId\", \"receptionLineDayDepartmentId\", \"receptionLineDayAt\", "
                   "\"receptionLineDayIsLive\") VALUES (NEW.\"receptionBookingLineId\", "
                   "NEW.\"receptionBookingLineBookingId\", NEW.\"receptionBookingLineDepartmentId\", (SELECT "
                   "b.\"receptionBookingAppointmentAt\" FROM \"receptionBooking\" b WHERE b.\"receptionBookingId\" = "
                   "NEW.\"receptionBookingLineBookingId\" AND b.\"receptionBookingIsDeleted\"" +
                   kLive + "), " + lineLive + ") MATCHING (\"receptionLineDayLineId\"); END");
  // Moving or deleting a booking need not touch its lines, so the line trigger would miss it. A
  // deleted booking's rows stay with a NULL time, which no day range matches, and restoring the
  // booking puts its appointment back.
  db->exec_ddl(ctx,
               std::string("CREATE OR ALTER TRIGGER \"receptionLineDay_booking\" FOR \"receptionBooking\" ACTIVE AFTER "
                           "UPDATE OR DELETE POSITION 0 AS BEGIN "
                           "IF (DELETING) THEN UPDATE \"receptionLineDay\" SET \"receptionLineDayAt\" = NULL WHERE "
                           "\"receptionLineDayBookingId\" = OLD.\"receptionBookingId\"; "
                           "ELSE IF (NEW.\"receptionBookingAppointmentAt\" IS DISTINCT FROM "
                           "OLD.\"receptionBookingAppointmentAt\" OR (NEW.\"receptionBookingIsDeleted\"") +
                   kLive + ") <> (OLD.\"receptionBookingIsDeleted\"" + kLive +
                   ")) THEN UPDATE \"receptionLineDay\" SET \"receptionLineDayAt\" = "
                   "IIF(NEW.\"receptionBookingIsDeleted\"" +
                   kLive +
                   ", NEW.\"receptionBookingAppointmentAt\", NULL) WHERE \"receptionLineDayBookingId\" = "
                   "NEW.\"receptionBookingId\"; END");
  // The clearing, the copy and the marker take effect together at the commit, so the marker cannot
  // be seen without the copied rows.
  db::Tx tx = db->begin(ctx);
  // Rows the new triggers have already written would clash with the copy on the primary key.
  tx.exec(ctx, "DELETE FROM \"receptionLineDay\"");
  // The LEFT JOIN keeps a line whose booking is not found, with a NULL time, as the line trigger
  // would.
  tx.exec(ctx,
          std::string("INSERT INTO \"receptionLineDay\" (\"receptionLineDayLineId\", \"receptionLineDayBookingId\", "
                      "\"receptionLineDayDepartmentId\", \"receptionLineDayAt\", \"receptionLineDayIsLive\") SELECT "
                      "l.\"receptionBookingLineId\", l.\"receptionBookingLineBookingId\", "
                      "l.\"receptionBookingLineDepartmentId\", IIF(b.\"receptionBookingIsDeleted\"") +
              kLive + ", b.\"receptionBookingAppointmentAt\", NULL), l.\"receptionBookingLineIsDeleted\"" + kLive +
              " FROM \"receptionBookingLine\" l LEFT JOIN \"receptionBooking\" b ON b.\"receptionBookingId\" = "
              "l.\"receptionBookingLineBookingId\"");
  // The marker's other columns stay NULL, so the department search cannot return it.
  tx.exec(ctx, "INSERT INTO \"receptionLineDay\" (\"receptionLineDayLineId\") VALUES (0)");
  tx.commit();
}

// The bookings' own department by its index of department and day: an
// index made on an empty table keeps statistics that tell the optimizer
// the day's index is as good, and it reads the whole day.
std::string receptionDepartmentDayIds() {
  // UNION drops duplicates, so a booking named by its header and by two lines comes out once. The
  // range is half open: from "2024-05-01 00:00:00" up to but not including "2024-05-02 00:00:00",
  // each text filling the 19 characters of the cast. The PLAN names its index, so the statement
  // cannot be prepared without it.
  return "(SELECT k.\"receptionLineDayBookingId\" FROM \"receptionLineDay\" k WHERE "
         "k.\"receptionLineDayDepartmentId\" = ? AND k.\"receptionLineDayAt\" >= CAST(CAST(? AS VARCHAR(19)) AS "
         "TIMESTAMP) AND k.\"receptionLineDayAt\" < CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP) AND "
         "k.\"receptionLineDayIsLive\" IS TRUE UNION SELECT x.\"receptionBookingId\" FROM \"receptionBooking\" x WHERE "
         "x.\"receptionBookingDepartmentId\" = ? AND x.\"receptionBookingAppointmentAt\" >= CAST(CAST(? AS "
         "VARCHAR(19)) AS TIMESTAMP) AND x.\"receptionBookingAppointmentAt\" < CAST(CAST(? AS VARCHAR(19)) AS "
         "TIMESTAMP) PLAN (X INDEX (\"IX_receptionBooking_deptDay\"))) u (id)";
}

}  // namespace qorvan::reception
