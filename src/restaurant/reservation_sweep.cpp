/*
 * Keeps a branch's reservations current as a side task of a read: overdue ones become no-shows,
 * and a user is reminded of those about to start. Both jobs take their minutes from branch
 * settings and select reservations that are Pending or Confirmed with no visit attached. Earlier
 * reminders are recognised by a marker in the notification body, so the text that is written and
 * the text that is searched must stay in step. runReservationUpkeep runs both jobs and logs their
 * failures instead of passing them on.
 */
#include "restaurant/reservation_sweep.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/dbtime.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "db/handle_identity.hpp"
#include "db/querier.hpp"
#include "sales/till/branch_settings.hpp"

namespace qorvan::restaurant {
namespace {

namespace text = core::text;

// Written with each reminder and used to find earlier ones; changing it would make existing
// reminders invisible to the search.
constexpr const char* kKind = "reservation.upcoming";
// Three characters long, which is the 3 added to the tail's length in reminderBody.
constexpr const char* kDot = " \u00b7 ";
constexpr std::size_t kNotificationChars = 222;

// One run per database, branch and user at a time.
std::mutex& remindLock(const std::string& key) {
  // guard protects the map only while a key is looked up or added. The returned reference outlives
  // it because map nodes do not move and no entry is erased.
  static std::mutex guard;
  static std::map<std::string, std::mutex> locks;
  std::lock_guard<std::mutex> g(guard);
  return locks[key];
}

// Whether the body carries the marker as a whole: not followed by a digit.
bool holdsMarker(std::string_view body, std::string_view marker) {
  // For marker "reservationId:12", a body holding "reservationId:123" matches as text but is
  // followed by a digit, so the search moves on from the next position.
  for (std::size_t at = body.find(marker); at != std::string_view::npos; at = body.find(marker, at + 1)) {
    const std::size_t after = at + marker.size();
    if (after >= body.size() || body[after] < '0' || body[after] > '9') return true;
  }
  return false;
}

// The name is shortened first, so the marker and the start always fit.
std::string reminderBody(std::string_view contact, const std::string& marker, const std::string& start) {
  const std::string tail = marker + kDot + start;
  const std::string name(text::trim_space(contact));
  if (name.empty()) return core::text::trimToVarchar222(tail);
  // A tail of 40 characters leaves 222 - 43 = 179 for the name. The inner min keeps the unsigned
  // subtraction from wrapping when the tail alone fills the limit.
  const std::size_t room = kNotificationChars - std::min(kNotificationChars, text::rune_count(tail) + 3);
  // Trimmed again because the cut may fall just after a space; if nothing is left, the separator
  // is dropped as well.
  const std::string cut(text::trim_space(text::first_runes(name, room)));
  return core::text::trimToVarchar222(cut.empty() ? tail : cut + kDot + tail);
}

}  // namespace

// Accepts 0 to 1440 minutes, one day; a missing, unreadable or out-of-range setting gives the
// fallback, so 1500 does not become 1440.
int64_t reservationMinutesSetting(const ledger::BranchSettings& settings, std::string_view key, int64_t fallback) {
  auto it = settings.find(key);
  if (it == settings.end()) return fallback;
  auto v = text::parse_int64(text::trim_space(it->second));
  return v && *v >= 0 && *v <= 1440 ? *v : fallback;
}

int64_t sweepReservationNoShows(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID) {
  if (branchID <= 0) return 0;
  const ledger::BranchSettings settings = pos::loadPosBranchSettingsMap(ctx, db::Querier(db), branchID);
  const int64_t grace = reservationMinutesSetting(settings, kReservationGraceKey, 15);
  try {
    // The comparison is strict: with 15 minutes of grace, a 19:00 start is still kept at 19:15:00
    // and becomes a no-show after that. A reservation with a visit id above 0 is left alone.
    return db->exec(ctx,
                    "UPDATE \"diningTableReservation\" SET \"diningTableReservationStatus\" = 'NoShow', "
                    "\"diningTableReservationDateTime\" = CURRENT_TIMESTAMP "
                    "WHERE \"diningTableReservationBranchId\" = ? "
                    "AND \"diningTableReservationIsDeleted\" IS DISTINCT FROM TRUE "
                    "AND \"diningTableReservationStatus\" IN ('Pending', 'Confirmed') "
                    "AND COALESCE(\"diningTableReservationVisitId\", 0) <= 0 "
                    "AND \"diningTableReservationStartAt\" IS NOT NULL "
                    "AND DATEADD(? MINUTE TO \"diningTableReservationStartAt\") < CURRENT_TIMESTAMP",
                    {branchID, grace});
  } catch (const std::exception& e) {
    if (!db::is_lock_conflict(e)) throw;
    // A reservation another request is writing is swept by a later request.
    core::log_warn("reservation sweep of branch {} met a locked row and leaves it to the next run", branchID);
    return 0;
  }
}

// Collects the due reservations first, then checks and writes them one by one. Returns the number
// of reminders written, 0 also when another run holds the lock.
int64_t notifyUpcomingReservations(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID,
                                   int64_t userID) {
  if (branchID <= 0 || userID <= 0) return 0;
  const ledger::BranchSettings settings = pos::loadPosBranchSettingsMap(ctx, db::Querier(db), branchID);
  const int64_t remind = reservationMinutesSetting(settings, kReservationRemindKey, 30);
  // A setting of 0 turns reminders off.
  if (remind == 0) return 0;
  // Held until the function returns, so two threads of this process cannot both find a reminder
  // missing and both insert it. try_to_lock makes the second one leave at once instead of waiting.
  std::unique_lock<std::mutex> held(remindLock(fmt::format("{}|{}|{}", db::handleIdentity(ctx, db), branchID, userID)),
                                    std::try_to_lock);
  if (!held.owns_lock()) return 0;

  struct Due {
    int64_t id;
    std::string contact, label;
    core::CivilTime start;
  };
  // Filled completely before any reminder is looked up, so the result set is closed when the
  // queries per reservation start.
  std::vector<Due> due;
  {
    // The start is kept to the second: one at the current second is due.
    db::Rows rows = db->query(ctx,
                              "SELECT r.\"diningTableReservationId\", r.\"diningTableReservationContactName\", "
                              "t.\"diningTableTxt\", t.\"diningTableNumber\", r.\"diningTableReservationStartAt\" "
                              "FROM \"diningTableReservation\" r LEFT JOIN \"diningTable\" t "
                              "ON t.\"diningTableId\" = r.\"diningTableReservationDiningTableId\" "
                              "WHERE r.\"diningTableReservationBranchId\" = ? "
                              "AND r.\"diningTableReservationIsDeleted\" IS DISTINCT FROM TRUE "
                              "AND r.\"diningTableReservationStatus\" IN ('Pending', 'Confirmed') "
                              "AND COALESCE(r.\"diningTableReservationVisitId\", 0) <= 0 "
                              "AND r.\"diningTableReservationStartAt\" >= CURRENT_TIMESTAMP(0) "
                              "AND r.\"diningTableReservationStartAt\" <= DATEADD(? MINUTE TO CURRENT_TIMESTAMP) "
                              "ORDER BY r.\"diningTableReservationStartAt\", r.\"diningTableReservationId\"",
                              {branchID, remind});
    while (rows.next()) {
      const std::string name(text::trim_space(rows.opt_string(2).value_or("")));
      due.push_back({rows.get_int64(0), std::string(text::trim_space(rows.opt_string(1).value_or(""))),
                     !name.empty() ? name : std::string(text::trim_space(rows.opt_string(3).value_or(""))),
                     rows.get_time(4)});
    }
  }
  int64_t written = 0;
  for (const Due& d : due) {
    const std::string marker = fmt::format("reservationId:{}", d.id);
    bool found = false;
    try {
      // CONTAINING also matches longer ids that begin with the same digits, so each candidate body
      // is checked again by holdsMarker.
      db::Rows rows = db->query(ctx,
                                "SELECT \"opsNotificationBody\" FROM \"opsNotification\" "
                                "WHERE \"opsNotificationUserId\" = ? AND \"opsNotificationKind\" = ? "
                                "AND \"opsNotificationIsDeleted\" IS DISTINCT FROM TRUE "
                                "AND \"opsNotificationBody\" CONTAINING ?",
                                {userID, kKind, marker});
      while (!found && rows.next()) found = holdsMarker(rows.opt_string(0).value_or(""), marker);
    } catch (const std::exception& e) {
      // Once the context carries an error the work stops here; otherwise found stays false and the
      // reminder is written.
      if (!ctx.err().empty()) throw;
      // A reminder too many beats a reminder missed.
      core::log_warn("reservation {}: earlier reminders not read, writing one: {}", d.id, e.what());
    }
    if (found) continue;
    const std::string title = core::text::trimToVarchar222(
        d.label.empty() ? std::string("Reservation soon") : std::string("Reservation") + kDot + d.label);
    // The body includes the marker, which is what stops the next run from writing this reminder
    // again for the user.
    db->exec(ctx,
             "INSERT INTO \"opsNotification\" (\"opsNotificationUserId\", \"opsNotificationKind\", "
             "\"opsNotificationTitle\", \"opsNotificationBody\", \"opsNotificationIsRead\", "
             "\"opsNotificationIsDeleted\", \"opsNotificationDateTime\") "
             "VALUES (?, ?, ?, ?, FALSE, FALSE, CURRENT_TIMESTAMP)",
             {userID, kKind, title, reminderBody(d.contact, marker, core::formatLocalReadingRFC3339(d.start))});
    ++written;
  }
  return written;
}

// Each job has its own try block, so a failed sweep does not keep the reminders from running. With
// no user id above 0 the sweep still runs and the reminder step returns at once.
void runReservationUpkeep(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID,
                          int64_t userID) {
  if (branchID <= 0) return;
  try {
    sweepReservationNoShows(ctx, db, branchID);
  } catch (const std::exception& e) {
    core::log_warn("reservation sweep of branch {} failed, the read goes on: {}", branchID, e.what());
  }
  try {
    notifyUpcomingReservations(ctx, db, branchID, userID);
  } catch (const std::exception& e) {
    core::log_warn("reservation reminders of branch {} failed, the read goes on: {}", branchID, e.what());
  }
}

}  // namespace qorvan::restaurant
