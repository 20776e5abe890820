// The three hospital reports through the router on a clock set to
// 15 March 2024, and the day range they share.
#include <gtest/gtest.h>

#include <string>

#include "hospital/hospital_reports.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "ward_fixture.hpp"

namespace qorvan::hospital::testing {
namespace {

using nlohmann::json;

// Tests the date range parser directly, then calls each report over HTTP and compares its JSON
// with totals worked out by hand. The fixture sets the clock first because a request without dates
// takes its range from it, here 1 to 15 March. The helpers stay() and line() insert admissions and
// charge lines straight into the tables, so a test can place rows just inside and just outside
// that range or give them states a report must skip. A wrongly included row therefore shows up as
// a changed count or sum.
TEST(ReportDateRange, ReadsDaysDefaultsAndSwaps) {
  const core::CivilTime now{2024, 3, 15, 13, 45, 10};
  // An empty from becomes the first day of now's month and an empty to becomes today; the two are
  // put in order only after that. In the last case from defaults to 1 March 2024 while to is 31
  // December 2023, so the December day ends up as from and 1 March as to.
  struct Case {
    const char *from, *to;
    // wantEnd is the day after to, an exclusive end, so it has to roll over months: 29 February
    // 2024 gives 1 March.
    core::CivilTime wantFrom, wantTo, wantEnd;
  } cases[] = {
      {"", "", {2024, 3, 1}, {2024, 3, 15}, {2024, 3, 16}},
      {"2024-03-10", " 2024-03-01 ", {2024, 3, 1}, {2024, 3, 10}, {2024, 3, 11}},
      {"2024-02-28", "2024-02-29", {2024, 2, 28}, {2024, 2, 29}, {2024, 3, 1}},
      {"", "2023-12-31", {2023, 12, 31}, {2024, 3, 1}, {2024, 3, 2}},
  };
  for (const Case& c : cases) {
    const ReportDateRange r = parseReportDateRange(c.from, c.to, now);
    EXPECT_EQ(r.from, c.wantFrom) << c.from << " " << c.to;
    EXPECT_EQ(r.to, c.wantTo) << c.from << " " << c.to;
    EXPECT_EQ(rangeEnd(r), c.wantEnd) << c.from << " " << c.to;
  }
  // Only a zero-padded year-month-day naming a real day is accepted. Anything else must throw
  // rather than fall back to the default as an empty text does.
  for (const char* bad : {"10/03/2024", "2024-3-10", "2024-02-30", "2024-03-10T00:00", "yesterday"}) {
    // Each bad text is tried in both positions with the other left empty, so only the bad one can
    // cause the throw.
    EXPECT_THROW(parseReportDateRange(bad, "", now), core::Error) << bad;
    EXPECT_THROW(parseReportDateRange("", bad, now), core::Error) << bad;
  }
}

class HospitalReports : public WardHttp {
 protected:
  void SetUp() override {
    WardHttp::SetUp();
    // Comes after the base SetUp so that this is the time the tests run on; the expected default
    // range depends on it.
    clock.set({2024, 3, 15, 10, 0, 0});
  }
  // A missing out time and an episodeID of 0 are stored as NULL, while a room or doctor of 0 is
  // stored as the number 0.
  int64_t stay(int64_t patientID, const core::CivilTime& in, std::optional<core::CivilTime> out,
               const std::string& status = "Discharged", int64_t roomID = 0, int64_t doctorID = 0,
               int64_t episodeID = 0) {
    return id(
        "INSERT INTO \"admission\" (\"admissionPatientAccountId\", \"admissionAdmitAt\", \"admissionDischargeAt\", "
        "\"admissionStatus\", \"admissionRoomId\", \"admissionAttendingDoctorId\", \"admissionVisitEpisodeId\", "
        "\"admissionIsDeleted\") VALUES (?, ?, ?, ?, ?, ?, ?, FALSE) RETURNING \"admissionId\"",
        {patientID, in, out ? db::Value(*out) : db::Value(), status, roomID, doctorID,
         episodeID > 0 ? db::Value(episodeID) : db::Value()});
  }
  // The default time of 5 March lies inside the default range, so a test passes its own only to
  // put a line outside it.
  void line(int64_t episodeID, const std::string& source, int64_t ref, double amount, const std::string& status,
            const core::CivilTime& at = {2024, 3, 5, 12}) {
    exec(
        "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
        "\"visitChargeLineRefId\", \"visitChargeLineLineKind\", \"visitChargeLineAmount\", \"visitChargeLineStatus\", "
        "\"visitChargeLineIsDeleted\", \"visitChargeLineDateTime\") VALUES (?, ?, ?, 'ManualCharge', ?, ?, FALSE, ?)",
        {episodeID, source, ref, amount, status, at});
  }
};

TEST_F(HospitalReports, AverageLengthOfStay) {
  stay(patient, {2024, 3, 1, 8}, core::CivilTime{2024, 3, 3, 20});
  stay(patient2, {2024, 3, 4, 9}, core::CivilTime{2024, 3, 4, 9});  // a stay of 0
  stay(patient, {2024, 2, 1, 8}, core::CivilTime{2024, 2, 20, 8});  // outside the range
  // Without a discharge time this stay has no length yet and must not enter the count.
  stay(patient, {2024, 3, 14, 8}, std::nullopt, "Admitted");
  auto r = read("/hospital-reports/average-los");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json j = r.json();
  EXPECT_EQ(j["count"], 2);
  // Two days and twelve hours are 2.5 days; with the stay of 0 that makes 2.5 / 2 = 1.25, so a
  // zero stay still counts in the divisor.
  EXPECT_EQ(j["averageLosDays"], 1.25);
  ASSERT_EQ(j["items"].size(), 2u);
  EXPECT_EQ(j["items"][0]["losDays"], 0);  // newest discharge first
  EXPECT_EQ(j["items"][1]["losDays"], 2.5);
  EXPECT_EQ(j["items"][1]["patientTxt"], "Ali Hassan");
  EXPECT_EQ(j["items"][1]["admitAt"], "2024-03-01 08:00:00.0000");
  // The discharge decides whether a stay is in the range. February finds the one that ended on the
  // 20th.
  EXPECT_EQ(read("/hospital-reports/average-los?from=2024-02-01&to=2024-02-29").json()["count"], 1);
  // The whole of the last day is inside.
  EXPECT_EQ(read("/hospital-reports/average-los?from=2024-03-03&to=2024-03-03").json()["count"], 1);
  // Both parameters and all three reports must turn a parse failure into a 400.
  for (const char* t : {"/hospital-reports/average-los?from=10/03/2024", "/hospital-reports/doctor-revenue?to=x",
                        "/hospital-reports/room-occupancy-rate?from=2024-13-01"})
    EXPECT_EQ(outcome(read(t)), "400 invalidDate") << t;
}

TEST_F(HospitalReports, RoomOccupancy) {
  // Read before any room exists, so the percentage has to come out as 0 and not divide by the room
  // count.
  auto empty = read("/hospital-reports/room-occupancy-rate").json();
  EXPECT_EQ(empty["totalRooms"], 0);
  EXPECT_EQ(empty["occupancyPercent"], 0);
  EXPECT_EQ(empty["from"], "2024-03-01");
  EXPECT_EQ(empty["to"], "2024-03-15");
  std::vector<int64_t> rooms;
  for (int i = 0; i < 8; ++i) rooms.push_back(room({.number = "R" + std::to_string(i)}));
  for (int i = 0; i < 3; ++i) stay(patient, {2024, 3, 10}, std::nullopt, "Admitted", rooms[i]);
  stay(patient2, {2024, 3, 10}, std::nullopt, "Admitted", rooms[0]);  // the same room twice
  stay(patient2, {2024, 3, 1}, core::CivilTime{2024, 3, 2}, "Discharged", rooms[5]);
  hospital::ensureHospitalWaveGSchema(inst.ctx(), inst.db());
  // Two nights sit on the first and last day of the range and two lie one day outside it, so an
  // edge off by one day changes the count of 2.
  for (const core::CivilTime& night : {core::CivilTime{2024, 3, 1}, core::CivilTime{2024, 3, 15},
                                       core::CivilTime{2024, 3, 16}, core::CivilTime{2024, 2, 29}})
    exec("INSERT INTO \"nightAccrual\" (\"nightAccrualNightDate\", \"nightAccrualIsDeleted\") VALUES (?, FALSE)",
         {night});
  const json j = read("/hospital-reports/room-occupancy-rate").json();
  EXPECT_EQ(j["totalRooms"], 8);
  // Distinct rooms are counted, not stays: four admitted stays fill rooms 0, 1 and 2, and the
  // discharged one leaves room 5 free. That gives 3 of 8, or 37.5 percent.
  EXPECT_EQ(j["occupiedNow"], 3);
  EXPECT_EQ(j["occupancyPercent"], 37.5);
  EXPECT_EQ(j["nightAccrualsInRange"], 2);
}

TEST_F(HospitalReports, DoctorRevenueFollowsTheLineToItsDoctor) {
  const int64_t surgeonA = party("Surgeon A", 5), doctorB = party("Doctor B", 5), doctorC = party("Doctor C", 5);
  const int64_t admitted = openEpisode();
  stay(patient, {2024, 3, 1}, std::nullopt, "Admitted", 0, doctorB, admitted);
  // For this source the ref is the doctor's own account, which wins over the admission's doctor B.
  line(admitted, "SurgicalCaseTeam", surgeonA, 100, "Approved");
  // The status is matched without regard to case or outer spaces, so these 50 go to doctor B. The
  // Invoiced and Internal lines below add nothing.
  line(admitted, "SurgicalCase", 1, 50, " approved ");
  line(admitted, "SurgicalCase", 1, 70, "Invoiced");
  line(admitted, "EmployeeCost", 1, 30, "Internal");
  line(admitted, "SurgicalCase", 1, 1000, "Approved", {2024, 2, 10});  // before the range
  // A booking's episode goes to the booking's doctor.
  const int64_t booking = openStay(room({.number = "B1"}), patient2);
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingDoctorAccountId\" = ? WHERE \"receptionBookingId\" = ?",
       {doctorC, booking});
  const int64_t booked = openEpisode(patient2);
  exec("UPDATE \"visitEpisode\" SET \"visitEpisodeReceptionBookingId\" = ? WHERE \"visitEpisodeId\" = ?",
       {booking, booked});
  line(booked, "Reception", 1, 20.005, "Approved");
  line(booked, "Reception", 1, 10, "Approved");
  // Neither an admission doctor nor a booking: nobody's.
  line(openEpisode(), "Manual", 1, 500, "Approved");
  // A deleted episode bills nobody, whoever its lines name.
  const int64_t deleted = openEpisode();
  // Surgeon A would show 800 instead of 100 if the deleted episode were not skipped.
  line(deleted, "SurgicalCaseTeam", surgeonA, 700, "Approved");
  exec("UPDATE \"visitEpisode\" SET \"visitEpisodeIsDeleted\" = TRUE WHERE \"visitEpisodeId\" = ?", {deleted});

  auto r = read("/hospital-reports/doctor-revenue");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json j = r.json();
  ASSERT_EQ(j["items"].size(), 3u) << j.dump();
  EXPECT_EQ(j["items"][0], (json{{"doctorId", surgeonA}, {"doctorTxt", "Surgeon A"}, {"amount", 100}}));
  EXPECT_EQ(j["items"][1], (json{{"doctorId", doctorB}, {"doctorTxt", "Doctor B"}, {"amount", 50}}));
  EXPECT_EQ(j["items"][2]["doctorId"], doctorC);
  // 20.005 and 10 add up to 30.005, which is reported with two decimals as 30.01. The grand total
  // is then 100 + 50 + 30.01.
  EXPECT_EQ(j["items"][2]["amount"], 30.01);
  EXPECT_EQ(j["grandTotal"], 180.01);
  EXPECT_EQ(j["from"], "2024-03-01");
}

}  // namespace
}  // namespace qorvan::hospital::testing
