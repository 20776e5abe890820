/*
 * Stores how many bookings a doctor takes per slot and answers requests for that setting, alone or
 * next to the doctor's bookings of one day. Numbers pass through the same bounding before they are
 * written and after they are read, so a row with odd values still gives a usable capacity. The
 * write handler and the reader pick the row by the same rule, the highest id not marked deleted,
 * so an update changes the row that later reads see. The handlers ensure the extension schema
 * first, because the reader does not.
 */
#include "hospital/doctor_capacity.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>

#include "clinic/request_parts.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/work.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/register_input.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "reception/server/booking_schema.hpp"

namespace qorvan::hospital {
namespace {

// Clamps before narrowing to int, so the casts cannot overflow. Too small a value is replaced, not
// refused: 0 bookings and 4 minutes give 1 and 15, while 3 and 5 stay as they are.
reception::SlotCapacity bounded(int64_t maxPerSlot, int64_t slotMinutes) {
  reception::SlotCapacity cap;
  cap.maxPerSlot = maxPerSlot < 1 ? 1 : static_cast<int>(std::min<int64_t>(maxPerSlot, INT32_MAX));
  cap.slotMinutes = slotMinutes < 5 ? 15 : static_cast<int>(std::min<int64_t>(slotMinutes, INT32_MAX));
  return cap;
}

// A year-month-day that names a real day.
std::optional<core::CivilTime> dayOf(std::string_view text) {
  text = core::text::trim_space(text);
  // The fixed length and the digit check below leave stoi only short runs of digits, so it cannot
  // throw here. 2024-3-5 already fails on its length of 8.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const int y = std::stoi(std::string(text.substr(0, 4)));
  const int m = std::stoi(std::string(text.substr(5, 2)));
  const int d = std::stoi(std::string(text.substr(8, 2)));
  if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  // The range checks above let 2023-02-29 through; this calendar test is what rejects it.
  if (!ymd.ok()) return std::nullopt;
  return core::CivilTime{y, m, d};
}

}  // namespace

reception::SlotCapacity doctorSlotCapacity(const core::Context& ctx, const db::Querier& q, int64_t doctorID) noexcept {
  try {
    const std::optional<db::Row> r = q.query_row(
        ctx,
        "SELECT FIRST 1 COALESCE(\"doctorScheduleCapacityMaxPerSlot\", 1), "
        "COALESCE(\"doctorScheduleCapacitySlotMinutes\", 15) FROM \"doctorScheduleCapacity\" "
        "WHERE \"doctorScheduleCapacityDoctorAccountId\" = ? AND \"doctorScheduleCapacityIsDeleted\" IS DISTINCT "
        "FROM TRUE ORDER BY \"doctorScheduleCapacityId\" DESC",
        {doctorID});
    // NULL columns were already read as 1 and 15 by the query; bounded then corrects stored
    // numbers that are out of range.
    if (r) return bounded(r->get_int64(0), r->get_int64(1));
  } catch (const std::exception&) {
    // The defaults hold: a booking check never fails on the capacity.
  }
  // Reached both when the doctor has no live row and when the read threw, so the caller cannot
  // tell the two apart.
  return {};
}

// Bounds the body's numbers, then looks for the doctor's row and writes it in one transaction. A
// second PUT for the same doctor changes the existing row instead of adding another.
void UpsertDoctorScheduleCapacity(http::Ctx& c) {
  const int64_t doctor = pathRowID(c, "doctorId");
  const nlohmann::json b = clinic::objectBody(c);
  const reception::SlotCapacity cap = bounded(clinic::intKey(b, "maxPerSlot"), clinic::intKey(b, "slotMinutes"));
  handler::Work w(c);
  w.ensure(ensureHospitalExtSchema);
  const core::CivilTime now = nowOf(c);
  w.write([&](db::Tx& tx) {
    const std::optional<db::Row> newest = tx.query_row(
        w.ctx(),
        "SELECT FIRST 1 \"doctorScheduleCapacityId\" FROM \"doctorScheduleCapacity\" "
        "WHERE \"doctorScheduleCapacityDoctorAccountId\" = ? AND \"doctorScheduleCapacityIsDeleted\" IS DISTINCT "
        "FROM TRUE ORDER BY \"doctorScheduleCapacityId\" DESC",
        {doctor});
    // Older live rows of the same doctor stay untouched; the reader passes over them because it
    // also orders by id descending.
    if (newest) {
      tx.exec(w.ctx(),
              "UPDATE \"doctorScheduleCapacity\" SET \"doctorScheduleCapacityMaxPerSlot\" = ?, "
              "\"doctorScheduleCapacitySlotMinutes\" = ?, \"doctorScheduleCapacityUserId\" = ?, "
              "\"doctorScheduleCapacityDateTime\" = ? WHERE \"doctorScheduleCapacityId\" = ?",
              {cap.maxPerSlot, cap.slotMinutes, userOf(w), now, newest->get_int64(0)});
      return;
    }
    tx.exec(w.ctx(),
            "INSERT INTO \"doctorScheduleCapacity\" (\"doctorScheduleCapacityDoctorAccountId\", "
            "\"doctorScheduleCapacityMaxPerSlot\", \"doctorScheduleCapacitySlotMinutes\", "
            "\"doctorScheduleCapacityIsDeleted\", \"doctorScheduleCapacityUserId\", \"doctorScheduleCapacityDateTime\") "
            "VALUES (?, ?, ?, FALSE, ?, ?)",
            {doctor, cap.maxPerSlot, cap.slotMinutes, userOf(w), now});
  });
  c.json(200, {{"status", "ok"}});
}

void GetDoctorScheduleCapacity(http::Ctx& c) {
  const int64_t doctor = pathRowID(c, "doctorId");
  handler::Work w(c);
  w.ensure(ensureHospitalExtSchema);
  const reception::SlotCapacity cap = doctorSlotCapacity(w.ctx(), w.db(), doctor);
  c.json(200, {{"status", "ok"}, {"maxPerSlot", cap.maxPerSlot}, {"slotMinutes", cap.slotMinutes}});
}

void ListDoctorDaySchedule(http::Ctx& c) {
  const int64_t doctor = pathRowID(c, "doctorId");
  const core::CivilTime now = nowOf(c);
  // A missing, malformed or impossible date falls back to the start of today instead of refusing
  // the request.
  const core::CivilTime day = dayOf(c.req().query_param("date").value_or("")).value_or(startOfDay(now));
  // The end is exclusive, so a booking at midnight belongs to the later day only: 2024-03-05
  // covers 00:00 that day up to, but not including, 00:00 on 2024-03-06.
  const core::CivilTime next = shifted(day, std::chrono::hours(24));
  handler::Work w(c);
  w.ensure(ensureHospitalExtSchema);
  w.ensure(reception::ensureReceptionBookingSchema);
  const reception::SlotCapacity cap = doctorSlotCapacity(w.ctx(), w.db(), doctor);
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  w.read([&](db::Tx& tx) {
    // A booking without a status is listed: COALESCE turns NULL into an empty string, where a bare
    // NULL in NOT IN would drop the row. The left join keeps bookings whose patient has no account
    // row, with an empty patientTxt.
    db::Rows r = tx.query(
        w.ctx(),
        "SELECT b.\"receptionBookingId\", COALESCE(b.\"receptionBookingQueueNo\", 0), "
        "COALESCE(CAST(b.\"receptionBookingAppointmentAt\" AS VARCHAR(30)), ''), "
        "COALESCE(b.\"receptionBookingStatus\", ''), COALESCE(a.\"accountTxt\", '') FROM \"receptionBooking\" b "
        "LEFT JOIN \"account\" a ON a.\"accountId\" = b.\"receptionBookingPatientAccountId\" "
        "WHERE b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE AND b.\"receptionBookingDoctorAccountId\" = ? "
        "AND b.\"receptionBookingAppointmentAt\" >= CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP) "
        "AND b.\"receptionBookingAppointmentAt\" < CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP) "
        "AND COALESCE(b.\"receptionBookingStatus\", '') NOT IN ('Cancelled', 'NoShow') "
        "ORDER BY b.\"receptionBookingAppointmentAt\", b.\"receptionBookingId\"",
        {doctor, localText(day), localText(next)});
    while (r.next()) {
      // The try covers the reads of a single row; a failure of next() lies outside it and ends the
      // whole read.
      try {
        items.push_back({{"id", r.get_int64(0)},
                         {"queueNo", r.get_int64(1)},
                         {"appointmentAt", r.get_string(2)},
                         {"status", r.get_string(3)},
                         {"patientTxt", r.get_string(4)}});
      } catch (const std::exception&) {
        // an unreadable row is left out
      }
    }
  });
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"},
                                          {"maxPerSlot", cap.maxPerSlot},
                                          {"slotMinutes", cap.slotMinutes},
                                          {"items", items}}
                       .dump());
}

}  // namespace qorvan::hospital
