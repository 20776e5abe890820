/*
 * Keeps counters in the database that rise with writes to bookings and the tables around them, and
 * keeps finished day lists in memory for as long as those counters stand still. Triggers call
 * procedures that add one to a day's count or to the shared links' count. A reader sums both into
 * a version, asks for a kept list under that version, and stores a new one when there is none.
 * ensureReceptionDayVersions has to run first, as it creates the tables, procedures and triggers.
 * The kept lists are shared by the whole process under one mutex.
 */
#include "reception/server/booking_day_versions.hpp"

#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/ensure_once.hpp"
#include "db/rows.hpp"
#include "db/schema_cache.hpp"
#include "masters/txt_master.hpp"

namespace qorvan::reception {
namespace {

// A procedure that adds one to the count of table's row keyed by the
// values of keys (column, value) and the writer's slot; a writer whose slot's
// row another transaction holds counts on a row of its own transaction (the
// slot column's negated transaction number) instead. head: the procedure's
// parameters and its first statements.
std::string countingProcedure(const std::string& name, const std::string& head, const std::string& table,
                              const std::vector<std::pair<std::string, std::string>>& keys,
                              const std::string& slotColumn, const std::string& slot) {
  // Builds an update that turns into an insert when no row was there. On connection 12 a day's
  // first write inserts a row with count 1 and the next raises it to 2. If another transaction
  // holds that row, transaction 900 counts on slot -900 instead; connection numbers are positive,
  // so the two kinds do not meet, and the sum still rises by one.
  const auto add = [&](const std::string& ownSlot) {
    std::string where, columns, values;
    for (const auto& [column, value] : keys) {
      where += "\"" + column + "\" = " + value + " AND ";
      columns += "\"" + column + "\", ";
      values += value + ", ";
    }
    return "UPDATE \"" + table + "\" SET \"" + table + "Count\" = \"" + table + "Count\" + 1 WHERE " + where + "\"" +
           slotColumn + "\" = " + ownSlot + "; IF (ROW_COUNT = 0) THEN INSERT INTO \"" + table + "\" (" + columns +
           "\"" + slotColumn + "\", \"" + table + "Count\") VALUES (" + values + ownSlot + ", 1); ";
  };
  // The three ENDs close the handler, the inner block and the BEGIN that head leaves open, so head
  // must open exactly one block.
  return "CREATE OR ALTER PROCEDURE \"" + name + "\" " + head + " BEGIN " + add(slot) + "WHEN ANY DO BEGIN " +
         add("-CURRENT_TRANSACTION") + "END END END";
}

// A day's count: a row per attachment.
const std::string kBump =
    countingProcedure("receptionDayVersionBump", "(D DATE) AS BEGIN IF (D IS NULL) THEN EXIT;", "receptionDayVersion",
                      {{"receptionDayVersionDay", ":D"}}, "receptionDayVersionAttachment", "CURRENT_CONNECTION");

// Finds the day through the booking. If the booking is gone, D stays NULL and
// receptionDayVersionBump leaves without counting.
constexpr const char* kBumpBooking =
    "CREATE OR ALTER PROCEDURE \"receptionDayVersionOfBooking\" (B INTEGER) AS "
    "DECLARE D DATE; BEGIN "
    "IF (B IS NULL) THEN EXIT; "
    "SELECT CAST(\"receptionBookingAppointmentAt\" AS DATE) FROM \"receptionBooking\" "
    "WHERE \"receptionBookingId\" = :B INTO :D; "
    "EXECUTE PROCEDURE \"receptionDayVersionBump\" (:D); "
    "END";

// An update within one day counts that day once; a move from the 3rd to the 4th counts both, as
// the booking leaves one list and enters the other.
constexpr const char* kBookingTrigger =
    "CREATE OR ALTER TRIGGER \"receptionDayVersion_booking\" FOR \"receptionBooking\" ACTIVE AFTER INSERT OR "
    "UPDATE OR DELETE POSITION 1 AS BEGIN "
    "IF (NOT INSERTING) THEN EXECUTE PROCEDURE \"receptionDayVersionBump\" "
    "(CAST(OLD.\"receptionBookingAppointmentAt\" AS DATE)); "
    "IF (INSERTING OR (UPDATING AND CAST(NEW.\"receptionBookingAppointmentAt\" AS DATE) IS DISTINCT FROM "
    "CAST(OLD.\"receptionBookingAppointmentAt\" AS DATE))) THEN EXECUTE PROCEDURE \"receptionDayVersionBump\" "
    "(CAST(NEW.\"receptionBookingAppointmentAt\" AS DATE)); "
    "END";

// The links' count: one of 64 rows by attachment (links are written seldom,
// two writers of one row wait little).
const std::string kLinkBump = countingProcedure("receptionLinkVersionBump", "AS BEGIN", "receptionLinkVersion", {},
                                                "receptionLinkVersionSlot", "MOD(CURRENT_CONNECTION, 64)");

// The tables a day list's row takes values from besides the bookings.
constexpr const char* kLinkTables[] = {"account", "department", "service", "paymentMethod",
                                       "room",    "building",   "roomType"};

// The links' count is part of the version of every day range, so one change in such a table
// outdates all kept lists.
std::string linkTrigger(const std::string& table) {
  return "CREATE OR ALTER TRIGGER \"receptionLinks_" + table + "\" FOR \"" + table +
         "\" ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 30 AS BEGIN EXECUTE PROCEDURE "
         "\"receptionLinkVersionBump\"; END";
}

// The trigger of a table whose rows name their booking in column.
std::string childTrigger(const std::string& name, const std::string& table, const std::string& column) {
  // Follows the booking trigger's pattern: the old booking's day is counted on update and delete,
  // the new one's on insert or when the row moves to another booking.
  return "CREATE OR ALTER TRIGGER \"" + name + "\" FOR \"" + table +
         "\" ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 1 AS BEGIN "
         "IF (NOT INSERTING) THEN EXECUTE PROCEDURE \"receptionDayVersionOfBooking\" (OLD.\"" +
         column +
         "\"); "
         "IF (INSERTING OR (UPDATING AND NEW.\"" +
         column + "\" IS DISTINCT FROM OLD.\"" + column +
         "\")) THEN EXECUTE PROCEDURE \"receptionDayVersionOfBooking\" (NEW.\"" + column +
         "\"); "
         "END";
}

}  // namespace

void ensureReceptionDayVersions(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::createTableIfMissing(ctx, db, "receptionDayVersion",
                            "CREATE TABLE \"receptionDayVersion\" (\"receptionDayVersionDay\" DATE NOT NULL, "
                            "\"receptionDayVersionAttachment\" BIGINT NOT NULL, \"receptionDayVersionCount\" BIGINT "
                            "NOT NULL, CONSTRAINT \"PK_receptionDayVersion\" PRIMARY KEY (\"receptionDayVersionDay\", "
                            "\"receptionDayVersionAttachment\"))");
  org::createTableIfMissing(ctx, db, "receptionLinkVersion",
                            "CREATE TABLE \"receptionLinkVersion\" (\"receptionLinkVersionSlot\" BIGINT NOT NULL "
                            "PRIMARY KEY, \"receptionLinkVersionCount\" BIGINT NOT NULL)");
  std::string triggers = "'receptionDayVersion_booking', 'receptionDayVersion_line', 'receptionDayVersion_installment'";
  for (const char* t : kLinkTables) triggers += std::string(", 'receptionLinks_") + t + "'";
  // Looks for the three procedures and for three plus seven, so ten, active triggers. It goes by
  // name and active flag, not by body; when all are there, no DDL runs. One missing or switched
  // off has all of them created again.
  const auto r = db->query_row(
      ctx,
      "SELECT (SELECT COUNT(*) FROM RDB$PROCEDURES WHERE TRIM(RDB$PROCEDURE_NAME) IN ('receptionDayVersionBump', "
      "'receptionDayVersionOfBooking', 'receptionLinkVersionBump')), (SELECT COUNT(*) FROM RDB$TRIGGERS WHERE "
      "TRIM(RDB$TRIGGER_NAME) IN (" +
          triggers + ") AND COALESCE(RDB$TRIGGER_INACTIVE, 0) = 0) FROM RDB$DATABASE");
  if (r && r->get_int64(0) == 3 && r->get_int64(1) == 3 + int64_t(std::size(kLinkTables))) return;
  // Order matters: the tables exist by now, each procedure comes before whatever calls it, and the
  // triggers follow their procedures.
  db->exec_ddl(ctx, kBump);
  db->exec_ddl(ctx, kBumpBooking);
  db->exec_ddl(ctx, kBookingTrigger);
  db->exec_ddl(ctx, childTrigger("receptionDayVersion_line", "receptionBookingLine", "receptionBookingLineBookingId"));
  db->exec_ddl(ctx, childTrigger("receptionDayVersion_installment", "receptionInstallment",
                                 "receptionInstallmentBookingId"));
  db->exec_ddl(ctx, kLinkBump);
  for (const char* t : kLinkTables) db->exec_ddl(ctx, linkTrigger(t));
}

// Sums the rows, since one day's count is spread over several slots: 1 and 2 on two connections
// make 3. Days without rows add 0. The sum says nothing about which days it covers, so versions
// compare only for the same range. Only the date part, the first ten characters, is used.
ReceptionDayVersion readReceptionDayVersion(const core::Context& ctx, db::Tx& tx, const std::string& fromDB,
                                            const std::string& toDB) {
  const auto r = tx.query_row(ctx,
                              "SELECT (SELECT COALESCE(SUM(\"receptionDayVersionCount\"), 0) FROM "
                              "\"receptionDayVersion\" WHERE \"receptionDayVersionDay\" BETWEEN CAST(CAST(? AS "
                              "VARCHAR(10)) AS DATE) AND CAST(CAST(? AS VARCHAR(10)) AS DATE)), (SELECT "
                              "COALESCE(SUM(\"receptionLinkVersionCount\"), 0) FROM \"receptionLinkVersion\") "
                              "FROM RDB$DATABASE",
                              {fromDB.substr(0, 10), toDB.substr(0, 10)});
  if (!r) return {};
  return {r->get_int64(0), r->get_int64(1)};
}

namespace {

// lists and order hold the same keys, and bytes is the sum of the kept bodies' sizes; all of it
// changes only under mu. The lists are shared and const, so one already handed out outlives its
// removal here.
struct Kept {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<const KeptReceptionDayList>> lists;
  std::deque<std::string> order;  // oldest first
  size_t bytes = 0;
};

Kept& kept() {
  static Kept k;
  return k;
}

constexpr size_t kKeptLists = 32;
// 67,108,864 bytes, counted from the bodies alone, without keys or other overhead.
constexpr size_t kKeptBytes = size_t{64} << 20;

}  // namespace

// Gives null for an unknown key, another version or another schema generation. An outdated list is
// left in place until a new one under its key replaces it or it is pushed out.
std::shared_ptr<const KeptReceptionDayList> keptReceptionDayList(const std::string& key,
                                                                 const ReceptionDayVersion& version) {
  Kept& k = kept();
  std::lock_guard lk(k.mu);
  const auto it = k.lists.find(key);
  if (it == k.lists.end() || it->second->version != version || it->second->schemaGeneration != db::schemaGeneration())
    return nullptr;
  return it->second;
}

// The list must not be null, and its version should be the one read for the data in its body,
// since later lookups compare only that.
void keepReceptionDayList(const std::string& key, std::shared_ptr<const KeptReceptionDayList> list) {
  Kept& k = kept();
  std::lock_guard lk(k.mu);
  // Takes the list and its bytes away but leaves order alone, so each caller has to remove the key
  // there itself.
  const auto drop = [&](const std::string& name) {
    if (const auto it = k.lists.find(name); it != k.lists.end()) {
      k.bytes -= it->second->body.size();
      k.lists.erase(it);
    }
  };
  // The old entry goes first, because emplace would not overwrite it and order would name the key
  // twice.
  drop(key);
  std::erase(k.order, key);
  // The size is read before the move on the next line empties the pointer.
  k.bytes += list->body.size();
  k.lists.emplace(key, std::move(list));
  k.order.push_back(key);
  // Pushes out by age of storing, not by last use: the 33rd list removes the first. The newest
  // always stays, even when its body alone exceeds the byte limit.
  while (k.order.size() > 1 && (k.order.size() > kKeptLists || k.bytes > kKeptBytes)) {
    drop(k.order.front());
    k.order.pop_front();
  }
}

}  // namespace qorvan::reception
