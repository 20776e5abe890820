// A booking's exam follows the booking's status changes at the desk:
// paused when the booking leaves the exam, resumed when it goes back in,
// completed when the booking is done, and left alone outside the exam.
#include <gtest/gtest.h>

#include <string>

#include "clinic/exam_schema.hpp"
#include "clinic_fixture.hpp"

namespace qorvan::testsupport {
namespace {

class ExamFollowsStatus : public ClinicHttp {};

TEST_F(ExamFollowsStatus, PausesResumesAndCompletes) {
  clinic::ensureClinicalExamExtSchema(inst.ctx(), inst.db());
  const int64_t booking =
      id("INSERT INTO \"receptionBooking\" (\"receptionBookingPatientAccountId\", \"receptionBookingDoctorAccountId\", "
         "\"receptionBookingDepartmentId\", \"receptionBookingServiceId\", \"receptionBookingAppointmentAt\", "
         "\"receptionBookingStatus\", \"receptionBookingIsDeleted\", \"receptionBookingDateTime\") VALUES (?, ?, ?, 0, "
         "CURRENT_TIMESTAMP, 'InExam', FALSE, CURRENT_TIMESTAMP) RETURNING \"receptionBookingId\"",
         {patient, patient2, department});
  const int64_t exam =
      id("INSERT INTO \"clinicalExam\" (\"clinicalExamReceptionBookingId\", \"clinicalExamStatus\", "
         "\"clinicalExamIsDeleted\") VALUES (?, ' inprogress ', FALSE) RETURNING \"clinicalExamId\"",
         {booking});
  const auto move = [&](const char* status) {
    auto r = send("POST", "/api/v1/reception-bookings/" + std::to_string(booking) + "/status", {{"status", status}});
    EXPECT_EQ(r.status, 200) << status << ": " << r.res.body;
    return text("SELECT \"clinicalExamStatus\" FROM \"clinicalExam\" WHERE \"clinicalExamId\" = ?", {exam});
  };
  const struct {
    const char* status;
    const char* exam;
  } steps[] = {
      {"Waiting", "ExamPaused"}, {"InExam", "InProgress"}, {"Done", "Done"}, {"Waiting", "Done"}, {"InExam", "Done"},
  };
  for (const auto& s : steps) EXPECT_EQ(move(s.status), s.exam) << s.status;
}

}  // namespace
}  // namespace qorvan::testsupport
