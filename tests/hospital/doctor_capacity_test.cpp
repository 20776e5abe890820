// Doctors' slot capacity through the real router and as the reception's
// slot check reads it, and a doctor's bookings of one day.
#include "registers_fixture.hpp"

#include "../reception/server/bookings_fixture.hpp"
#include "db/schema.hpp"
#include "hospital/doctor_capacity.hpp"
#include "reception/server/booking_schema.hpp"

namespace qorvan::hospital::testing {
namespace {

using nlohmann::json;

// The hospital's own routes are tested here; the booking check that uses the same numbers has its
// own fixture further down.
class DoctorCapacity : public RegistersHttp {
 protected:
  // Only the two capacity fields are copied out, so the comparisons do not depend on what else the
  // reply carries.
  json capacity(int64_t doctor) {
    auto r = as("GET", fmt::format("/doctor-schedule-capacity/{}", doctor));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return json{{"maxPerSlot", r.json()["maxPerSlot"]}, {"slotMinutes", r.json()["slotMinutes"]}};
  }
};

// Bounds hold on both sides: a bad value sent by a client is replaced when written, and a bad
// value already in the table is replaced when read.
TEST_F(DoctorCapacity, WritesAreBoundedAndTheNewestRowIsRead) {
  const int64_t doctor = party("Dr Rania");
  // A doctor without a row gets one booking per 15 minutes, both from the route and from the
  // function called directly.
  EXPECT_EQ(capacity(doctor), (json{{"maxPerSlot", 1}, {"slotMinutes", 15}}));
  const reception::SlotCapacity none = doctorSlotCapacity(ctx(), db(), doctor);
  EXPECT_EQ(none.maxPerSlot, 1);
  EXPECT_EQ(none.slotMinutes, 15);

  struct Case {
    const char* name;
    json body;
    int maxPerSlot, slotMinutes;
  };
  // The cases run in order against one doctor. Minutes below five fall back to 15 and are not
  // raised to 5, so 4 gives 15 while 5 stays. The empty object follows a stored maximum of 2 and
  // reads as 1, so a field left out is reset, not kept.
  const std::vector<Case> cases = {
      {"zero and three", {{"maxPerSlot", 0}, {"slotMinutes", 3}}, 1, 15},
      {"five minutes stay", {{"maxPerSlot", 3}, {"slotMinutes", 5}}, 3, 5},
      {"four becomes fifteen", {{"maxPerSlot", 2}, {"slotMinutes", 4}}, 2, 15},
      {"an empty object", json::object(), 1, 15},
      {"the last write wins", {{"maxPerSlot", 4}, {"slotMinutes", 20}}, 4, 20},
  };
  const std::string path = fmt::format("/doctor-schedule-capacity/{}", doctor);
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(as("PUT", path, c.body)), "ok") << c.name;
    EXPECT_EQ(capacity(doctor), (json{{"maxPerSlot", c.maxPerSlot}, {"slotMinutes", c.slotMinutes}})) << c.name;
  }
  // Five writes leave a single row, and the count does not filter on the deleted flag, so the
  // route changes the row in place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"doctorScheduleCapacity\" WHERE \"doctorScheduleCapacityDoctorAccountId\" = ?",
                  {doctor}),
            1);
  EXPECT_EQ(outcome(as("PUT", "/doctor-schedule-capacity/0", json::object())), "400 invalidId");
  EXPECT_EQ(outcome(as("GET", "/doctor-schedule-capacity/abc")), "400 invalidId");
  // The text is cut off JSON, so it has to be sent raw and not through a json value.
  EXPECT_EQ(raw("PUT", path, "[1"), "400 invalidBody");

  // Rows out of range in the database, and a second live row: the newest is read, bounded.
  exec(
      "INSERT INTO \"doctorScheduleCapacity\" (\"doctorScheduleCapacityDoctorAccountId\", "
      "\"doctorScheduleCapacityMaxPerSlot\", \"doctorScheduleCapacitySlotMinutes\", \"doctorScheduleCapacityIsDeleted\") "
      "VALUES (?, NULL, 2, FALSE)",
      {doctor});
  // The older row still holds 4 and 20. Reading 1 and 15 shows that the newer row was taken and
  // that its NULL and its 2 were each replaced by the default.
  EXPECT_EQ(capacity(doctor), (json{{"maxPerSlot", 1}, {"slotMinutes", 15}}));

  // Even with the table gone the function returns the defaults and does not throw, so a caller
  // gets a usable capacity. The drop comes last because the checks above need the table.
  db::dropTable(ctx(), db(), "doctorScheduleCapacity");
  const reception::SlotCapacity gone = doctorSlotCapacity(ctx(), db(), doctor);
  EXPECT_EQ(gone.maxPerSlot, 1);
  EXPECT_EQ(gone.slotMinutes, 15);
}

// The day runs from its own midnight up to, but not including, the next one, and the items come in
// order of appointment time.
TEST_F(DoctorCapacity, TheDayScheduleListsTheDoctorsLiveBookingsOfTheDay) {
  reception::ensureReceptionBookingSchema(ctx(), db());
  const int64_t doctor = party("Dr Tamer"), other = party("Dr Other"), patient = party("Yara Ali");
  // The status is a database value and not a string so that a row can be written with NULL. The
  // queue number is 3 on every row.
  const auto booking = [&](int64_t doc, const char* at, const db::Value& status, bool deleted = false) {
    return id(
        "INSERT INTO \"receptionBooking\" (\"receptionBookingPatientAccountId\", \"receptionBookingDepartmentId\", "
        "\"receptionBookingServiceId\", \"receptionBookingDoctorAccountId\", \"receptionBookingAppointmentAt\", "
        "\"receptionBookingStatus\", \"receptionBookingQueueNo\", \"receptionBookingIsDeleted\") "
        "VALUES (?, 1, 1, ?, CAST(? AS TIMESTAMP), ?, 3, ?) "
        "RETURNING \"receptionBookingId\"",
        {patient, doc, std::string(at), status, deleted});
  };
  // Midnight is the first moment that belongs to the day. The 16:30 row is inserted before the
  // 09:15 one, so insertion order would give a different list.
  const int64_t midnight = booking(doctor, "2024-05-01 00:00:00", "Booked");
  const int64_t later = booking(doctor, "2024-05-01 16:30:00", db::Value());
  const int64_t early = booking(doctor, "2024-05-01 09:15:00", "Done");
  // Each of these five differs from a listed booking in one respect: the next day's midnight,
  // cancelled, no-show, deleted, or another doctor's.
  booking(doctor, "2024-05-02 00:00:00", "Booked");
  booking(doctor, "2024-05-01 10:00:00", "Cancelled");
  booking(doctor, "2024-05-01 11:00:00", "NoShow");
  booking(doctor, "2024-05-01 12:00:00", "Booked", true);
  booking(other, "2024-05-01 12:00:00", "Booked");
  const int64_t march = booking(doctor, "2024-03-01 08:00:00", "Waiting");

  const auto day = [&](const std::string& query) {
    auto r = as("GET", fmt::format("/doctor-schedule/{}{}", doctor, query));
    EXPECT_EQ(r.status, 200) << r.res.body;
    const json body = r.json();
    std::vector<int64_t> ids;
    for (const auto& it : body["items"]) ids.push_back(it["id"]);
    return ids;
  };
  const std::vector<int64_t> today = {midnight, early, later};
  struct Case {
    const char* name;
    std::string query;
    std::vector<int64_t> want;
  };
  // A date that cannot be read is not refused but treated as today, which is 1 May 2024 here. The
  // encoded spaces around the March date are trimmed before it is read.
  const std::vector<Case> cases = {
      {"no date: today", "", today},
      {"a date that does not exist", "?date=2024-02-30", today},
      {"another form", "?date=01/03/2024", today},
      {"a date", "?date=%202024-03-01%20", {march}},
  };
  for (const auto& c : cases) EXPECT_EQ(day(c.query), c.want) << c.name;

  const json r = as("GET", fmt::format("/doctor-schedule/{}?date=2024-05-01", doctor)).json();
  EXPECT_EQ(r["maxPerSlot"], 1);
  EXPECT_EQ(r["slotMinutes"], 15);
  // The third item is the row with the NULL status, which is sent as an empty string. The time
  // carries four decimals of a second.
  EXPECT_EQ(r["items"][2], (json{{"id", later},
                                 {"queueNo", 3},
                                 {"appointmentAt", "2024-05-01 16:30:00.0000"},
                                 {"status", ""},
                                 {"patientTxt", "Yara Ali"}}));
}

// The reception's booking check with the hospital's capacity plugged in.
class SlotCheck : public testsupport::BookingsHttp {};

// The capacity is set to 2, so the second booking below already fails if the check falls back to
// the default of 1.
TEST_F(SlotCheck, TheBookingCheckReadsTheDoctorsCapacity) {
  exec("UPDATE \"department\" SET \"departmentShowInBooking\" = TRUE");
  exec("UPDATE \"account\" SET \"accountShowInReception\" = TRUE WHERE \"accountId\" = ?", {doctor});
  // The capacity table has to exist before the direct insert that follows.
  ensureHospitalExtSchema(inst.ctx(), inst.db());
  exec(
      "INSERT INTO \"doctorScheduleCapacity\" (\"doctorScheduleCapacityDoctorAccountId\", "
      "\"doctorScheduleCapacityMaxPerSlot\", \"doctorScheduleCapacitySlotMinutes\", \"doctorScheduleCapacityIsDeleted\") "
      "VALUES (?, 2, 15, FALSE)",
      {doctor});
  // Tomorrow is taken from the database's own date, so the appointments lie ahead whenever the
  // test runs. RDB$DATABASE is Firebird's one-row system table, and ten characters hold
  // yyyy-mm-dd.
  const std::string day = text("SELECT CAST(CURRENT_DATE + 1 AS VARCHAR(10)) FROM RDB$DATABASE");
  const auto book = [&](const std::string& at) {
    auto r = send("POST", "/api/v1/reception-bookings",
                  {{"patientId", patient},
                   {"departmentId", dept[0]},
                   {"doctorId", doctor},
                   {"serviceId", service},
                   {"appointmentAt", day + " " + at}});
    return r.status == 200 ? std::string("ok") : refusal(r);
  };
  // 10:00 and 10:05 fill the two places. 10:10 is less than 15 minutes from both and is refused,
  // while 10:30 is 25 minutes after the nearest booking and passes.
  EXPECT_EQ(book("10:00"), "ok");
  EXPECT_EQ(book("10:05"), "ok");
  EXPECT_EQ(book("10:10"), "409 doctorSlotTaken");
  EXPECT_EQ(book("10:30"), "ok");
}

}  // namespace
}  // namespace qorvan::hospital::testing
