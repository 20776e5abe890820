/*
 * Gives tests a ready doctor, patient and service, and lets them write bookings and lines in any
 * state without going through the create route and its checks. SetUp asks for the booking list
 * first, then stores the ids that later serve as defaults. The insert helpers fill in those ids
 * wherever a test leaves a 0, and return the new row's id. The two read helpers go back through
 * HTTP, so a test compares what was written by SQL with what the server reports.
 */
#pragma once
// Bookings on a signed-in installation: the catalogue fixture's
// departments, a doctor and patients, and bookings and lines written by SQL
// after a first day list has made their tables.
#include <string>

#include "services_fixture.hpp"

namespace qorvan::testsupport {

class BookingsHttp : public ServicesHttp {
 protected:
  void SetUp() override {
    ServicesHttp::SetUp();
    auto r = get("/api/v1/reception-bookings");
    // A fatal failure ends this function alone. A derived SetUp continues after it, and gtest then
    // skips the test body.
    ASSERT_EQ(r.status, 200) << r.res.body;
    doctor = party("Dr Salma", 0);
    patient = party("Ali Hassan Omar", 6);
    exec(
        "UPDATE \"account\" SET \"accountCode\" = 'P-1', \"accountPhone1\" = '01005551234', "
        "\"accountAllergies\" = 'penicillin' WHERE \"accountId\" = ?",
        {patient});
    exec("UPDATE \"department\" SET \"departmentQueueLetter\" = 'a' WHERE \"departmentId\" = ?", {dept[0]});
    service =
        id("INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\", \"serviceDirectSalePrice\") "
           "VALUES ('CONS', 'Consultation', 100) RETURNING \"serviceId\"");
  }

  // An id left at 0 means the fixture's own row. Tests name just the fields they care about, in
  // the order declared here.
  struct Booking {
    int64_t department = 0, doctor = 0, service = 0, patient = 0;
    std::string at = "2025-03-01 10:00:00";
    std::string status = "Booked";
    int64_t queueNo = 0;
    double serviceAmount = 0;
    std::string note2;
  };
  // Because 0 is replaced, this can't write a booking without a department, doctor, service or
  // patient. An unset note is stored as an empty string, not as NULL.
  int64_t booking(const Booking& b) {
    return id(
        "INSERT INTO \"receptionBooking\" (\"receptionBookingPatientAccountId\", \"receptionBookingDepartmentId\", "
        "\"receptionBookingDoctorAccountId\", \"receptionBookingServiceId\", \"receptionBookingAppointmentAt\", "
        "\"receptionBookingStatus\", \"receptionBookingQueueNo\", \"receptionBookingServiceAmount\", "
        "\"receptionBookingIsDeleted\", \"receptionBookingDateTime\", \"receptionBookingNote2\") "
        "VALUES (?, ?, ?, ?, CAST(? AS TIMESTAMP), ?, ?, ?, FALSE, CURRENT_TIMESTAMP, ?) RETURNING \"receptionBookingId\"",
        {b.patient ? b.patient : patient, b.department ? b.department : dept[0], b.doctor ? b.doctor : doctor,
         b.service ? b.service : service, b.at, b.status, b.queueNo, b.serviceAmount, b.note2});
  }
  struct Line {
    // The booking id has no default and must be given. The other ids fall back as they do for a
    // booking.
    int64_t booking = 0, service = 0, department = 0, doctor = 0;
    bool primary = false;
    int64_t sortOrder = 1, queueNo = 0;
    double amount = 0;
  };
  // Writes the line and nothing else: the booking's own amount and queue number aren't adjusted to
  // match.
  int64_t line(const Line& l) {
    return id(
        "INSERT INTO \"receptionBookingLine\" (\"receptionBookingLineBookingId\", \"receptionBookingLineServiceId\", "
        "\"receptionBookingLineDepartmentId\", \"receptionBookingLineDoctorAccountId\", \"receptionBookingLineAmount\", "
        "\"receptionBookingLineIsPrimary\", \"receptionBookingLineSortOrder\", \"receptionBookingLineQueueNo\", "
        "\"receptionBookingLineIsDeleted\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, FALSE) RETURNING \"receptionBookingLineId\"",
        {l.booking, l.service ? l.service : service, l.department ? l.department : dept[0],
         l.doctor ? l.doctor : doctor, l.amount, l.primary, l.sortOrder, l.queueNo});
  }
  // A service with phases of the given prices.
  int64_t phasedService(const std::string& code, std::initializer_list<double> prices) {
    // The service gets no direct sale price, so its prices are those of its phases.
    const int64_t s =
        id("INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\") VALUES (?, ?) RETURNING \"serviceId\"",
           {code, "Service " + code});
    // A braced list is evaluated from left to right, so the values after ++n see the new number.
    // Prices {50, 30} give phases 1 and 2, each with its number as its execution order too.
    int n = 0;
    for (double p : prices)
      id("INSERT INTO \"servicePhase\" (\"serviceId\", \"servicePhaseNumber\", \"servicePhaseExecutionOrder\", "
         "\"servicePhaseTxt\", \"servicePhasePrice\") VALUES (?, ?, ?, ?, ?) RETURNING \"servicePhaseId\"",
         {s, ++n, n, "Phase " + std::to_string(n), p});
    return s;
  }
  // The query is appended as it stands, so it must be empty or start with a question mark.
  nlohmann::json day(const std::string& query) {
    auto r = get("/api/v1/reception-bookings" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
  nlohmann::json one(int64_t bid) {
    auto r = get("/api/v1/reception-bookings/" + std::to_string(bid));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"];
  }

  int64_t doctor = 0, patient = 0, service = 0;
};

}  // namespace qorvan::testsupport
