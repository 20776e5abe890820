// The doctor's lists through the real router: whose queue a session sees,
// which bookings wait on a day (line doctors, status words, the day's last
// instant), the paused exams of any day, the completed exams, a patient's
// exams and one exam by id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/permission_store.hpp"
#include "clinic/exam_schema.hpp"
#include "exam_save_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Checks the read side of the clinical exams: the doctor's queue, paused and completed exams, a
// patient's exams and a single exam. Bookings and exams are written with fixed dates, statuses and
// doctors, and the JSON answers are reduced to lists of ids, so both membership and order are
// compared. The session matters as much as the data, since the doctor a request ends up with
// depends on the user's tokens and employee. list() sends whatever session token holds, so a test
// changes user by assigning token.
class ExamLists : public ExamSaveHttp {
 protected:
  void SetUp() override {
    ExamSaveHttp::SetUp();
    clinic::ensureClinicalExamExtSchema(inst.ctx(), inst.db());
    owner = token;
    other = party("Dr Karim", 0);
    // Never a booking's header doctor here, only the doctor of a service line, so finding the
    // booking under this id proves that lines are searched.
    lineDoctor = party("Dr Line", 0);
  }
  // A user of the exam screens with the tokens and employee party; its
  // session token.
  std::string desk(const std::string& name, std::vector<std::string> tokens, std::optional<int64_t> employee) {
    // The role comes first, as its id goes into both the token rows and the user. The menu entries
    // open the screens, while the tokens decide whose work is seen.
    const int64_t role =
        addMenuRole(inst, name + " desk", {"doctor-waiting", "reception-exam", "reception-exam-completed"});
    auth::syncRoleTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), role, tokens, std::nullopt);
    inst.addUser({.username = name, .password = name + "-pw-1", .roleID = role, .employeeID = employee});
    return signInThrough(*router, inst, name, name + "-pw-1");
  }
  // The status is stored exactly as given, blanks and case included, so tests can check how the
  // lists read untidy values.
  int64_t exam(int64_t bookingID, const std::string& status, int64_t doctorID, const std::string& at) {
    return id(
        "INSERT INTO \"clinicalExam\" (\"clinicalExamReceptionBookingId\", \"clinicalExamStatus\", "
        "\"clinicalExamDoctorAccountId\", \"clinicalExamPatientAccountId\", \"clinicalExamDateTime\", "
        "\"clinicalExamIsDeleted\") VALUES (?, ?, ?, ?, CAST(? AS TIMESTAMP), FALSE) RETURNING \"clinicalExamId\"",
        {bookingID, status, doctorID, patient, at});
  }
  json list(const std::string& target) {
    auto r = get(target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.res.body;
    return r.json();
  }
  // An item without the key gives 0 instead of being dropped, so the comparison still fails
  // visibly. Paused entries carry their id under examId.
  static std::vector<int64_t> ids(const json& items, const char* key = "id") {
    std::vector<int64_t> out;
    for (const auto& i : items) out.push_back(i.value(key, int64_t{0}));
    return out;
  }
  std::string owner;
  int64_t other = 0, lineDoctor = 0;
};

TEST_F(ExamLists, TheQueueOfTheDay) {
  // The blanks and lower case here, and the capitals of the next booking, must not keep either out
  // of the queue.
  const int64_t waiting = booking({.at = "2025-03-01 09:00:00", .status = " waiting ", .queueNo = 7});
  // A fraction before midnight still belongs to the day, while the booking at 00:00:00 below
  // belongs to the next. A day's end set at 23:59:59 would lose this one.
  const int64_t inExam = booking({.at = "2025-03-01 23:59:59.9", .status = "INEXAM", .queueNo = 8});
  const int64_t onLine = booking({.doctor = other, .at = "2025-03-01 10:00:00", .status = "Waiting", .queueNo = 9});
  line({.booking = onLine, .doctor = lineDoctor, .primary = true});
  // On the right day for the right doctor, but none of these three statuses waits.
  for (const char* status : {"Booked", "ExamPaused", "Done"}) booking({.at = "2025-03-01 11:00:00", .status = status});
  booking({.at = "2025-03-02 00:00:00", .status = "Waiting"});

  json q = list("/api/v1/clinical-exams/doctor-queue?date=2025-03-01&doctorId=" + std::to_string(doctor));
  EXPECT_EQ(q["date"], "2025-03-01");
  EXPECT_EQ(q["doctorId"], doctor);
  EXPECT_EQ(ids(q["waiting"]), (std::vector<int64_t>{waiting, inExam}));
  EXPECT_EQ(q["waiting"][0]["seq"], 1);
  EXPECT_EQ(q["waiting"][0]["queueLetter"], "A");
  // The letter is followed by the queue number padded to two digits: 7 gives A07.
  EXPECT_EQ(q["waiting"][0]["queueDisplay"], "A07");
  EXPECT_EQ(q["waiting"][0]["patientTxt"], "Ali Hassan Omar");
  EXPECT_EQ(q["waiting"][0]["serviceTxt"], "Consultation");
  EXPECT_EQ(q["waiting"][0]["doctorTxt"], "Dr Salma");
  // Served on a line: in the line doctor's queue, with the header's doctor.
  q = list("/api/v1/clinical-exams/doctor-queue?date=2025-03-01&doctorId=" + std::to_string(lineDoctor));
  EXPECT_EQ(ids(q["waiting"]), (std::vector<int64_t>{onLine}));
  // The line decides whose queue the booking joins, yet the answer still shows the doctor of the
  // booking itself.
  EXPECT_EQ(q["waiting"][0]["doctorId"], other);
  // Everyone's (the owner has no employee party).
  EXPECT_EQ(ids(list("/api/v1/clinical-exams/doctor-queue?date=2025-03-01")["waiting"]),
            (std::vector<int64_t>{waiting, inExam, onLine}));
  // The booking at midnight, and only that one, turns up on the following day.
  EXPECT_TRUE(
      list("/api/v1/clinical-exams/doctor-queue?date=2025-03-02&doctorId=" + std::to_string(doctor))["waiting"].size() ==
      1);
  // A day the database cannot read is bad input.
  EXPECT_EQ(refusal(get("/api/v1/clinical-exams/doctor-queue?date=not-a-day")), "400 dataError");

  // A paused exam of any day is listed until its booking is back in exam.
  const int64_t pausedBooking = booking({.at = "2024-01-05 09:00:00", .status = "ExamPaused"});
  const int64_t paused = exam(pausedBooking, " ExamPaused ", doctor, "2024-01-05 09:30:00");
  // Another doctor's paused exam, which the doctor filter has to leave out.
  exam(booking({.at = "2024-01-05 09:00:00", .status = "ExamPaused"}), "ExamPaused", other, "2024-01-05 09:40:00");
  q = list("/api/v1/clinical-exams/doctor-queue?date=2025-03-01&doctorId=" + std::to_string(doctor));
  // The request asks for a day in 2025 and the exam is from 2024: the date limits the waiting list
  // but not the paused one.
  EXPECT_EQ(ids(q["paused"], "examId"), (std::vector<int64_t>{paused}));
  EXPECT_EQ(q["paused"][0]["examAt"], "2024/01/05 09:30");
  EXPECT_EQ(q["paused"][0]["bookingId"], pausedBooking);
  // Only the booking changes; the exam row still says ExamPaused. Its leaving the list shows that
  // the booking's status is read too.
  exec("UPDATE \"receptionBooking\" SET \"receptionBookingStatus\" = 'InExam' WHERE \"receptionBookingId\" = ?",
       {pausedBooking});
  EXPECT_TRUE(
      list("/api/v1/clinical-exams/doctor-queue?date=2025-03-01&doctorId=" + std::to_string(doctor))["paused"].empty());
}

TEST_F(ExamLists, WhoseWorkASessionSees) {
  // One waiting booking for each of two doctors makes the count telling: 0 is nobody's work, 1 one
  // doctor's and 2 everyone's.
  booking({.at = "2025-03-01 09:00:00", .status = "Waiting"});
  booking({.doctor = other, .at = "2025-03-01 09:30:00", .status = "Waiting"});
  const std::string day = "/api/v1/clinical-exams/doctor-queue?date=2025-03-01";
  // Four kinds of session: a doctor held to their own work, a doctor's user with no employee, a
  // doctor who may look at others, and a ward user without the doctor token.
  const std::string locked = desk("salma", {"clinic.doctor"}, doctor);
  const std::string unlinked = desk("nour", {"clinic.doctor"}, std::nullopt);
  const std::string bypass = desk("hani", {"clinic.doctor", "clinic.doctor.bypass"}, doctor);
  const std::string ward = desk("ward", {"hospital.admit"}, std::nullopt);
  // The expected doctorId is the one the server settled on, not the one asked for. A doctor's user
  // with neither employee nor choice gets an empty queue, whereas the ward user gets everyone's.
  // An id above 2147483647 also answers 0 but lists nobody, unlike -3, which counts as no choice.
  const struct {
    const char* name;
    std::string session, query;
    int64_t doctorId;
    size_t waiting;
  } cases[] = {
      {"locked asks for another", locked, "&doctorId=" + std::to_string(other), doctor, 1},
      {"unlinked without a doctor", unlinked, "", 0, 0},
      {"unlinked names one", unlinked, "&doctorId=" + std::to_string(other), other, 1},
      {"unlinked names a text", unlinked, "&doctorId=x", 0, 0},
      {"bypass sees its own", bypass, "", doctor, 1},
      {"bypass names another", bypass, "&doctorId=" + std::to_string(other), other, 1},
      {"bypass names 0", bypass, "&doctorId=0", doctor, 1},
      {"ward without employee", ward, "&doctorId=-3", 0, 2},
      {"beyond INTEGER", ward, "&doctorId=99999999999", 0, 0},
  };
  for (const auto& c : cases) {
    // get() sends the session held in token, so this line makes both requests below run as the
    // case's user.
    token = c.session;
    json q = list(day + c.query);
    EXPECT_EQ(q["doctorId"], c.doctorId) << c.name;
    EXPECT_EQ(q["waiting"].size(), c.waiting) << c.name;
    EXPECT_TRUE(q["paused"].is_array()) << c.name;
    // The completed list must settle on the same doctor as the queue for the same session and
    // query.
    json done = list("/api/v1/clinical-exams/completed?date=2025-03-01" + c.query);
    EXPECT_EQ(done["doctorId"], c.doctorId) << c.name;
  }
}

TEST_F(ExamLists, CompletedPatientAndOneExam) {
  const int64_t doneBooking = booking({.at = "2025-03-01 09:00:00", .status = "Done", .queueNo = 7});
  // The exam is only paused, but its booking is done, which is enough to list it as completed.
  const int64_t pausedOfDone = exam(doneBooking, "ExamPaused", doctor, "2025-03-01 09:10:00");
  // Finished counts as completed, and so does " done " with its blanks in the next exam;
  // InProgress does not. This one also sits in the day's last instant.
  const int64_t finished = exam(booking({.status = "InExam"}), "Finished", doctor, "2025-03-01 23:59:59.9");
  const int64_t others = exam(booking({.status = "InExam"}), " done ", other, "2025-03-01 10:00:00");
  exam(booking({.status = "InExam"}), "InProgress", doctor, "2025-03-01 10:00:00");
  exam(booking({.status = "Done"}), "Done", doctor, "2025-03-02 00:00:00");

  json c = list("/api/v1/clinical-exams/completed?date=2025-03-01&doctorId=" + std::to_string(doctor));
  // Latest first: 23:59:59.9 comes before 09:10, although the 09:10 exam was inserted earlier.
  EXPECT_EQ(ids(c["items"]), (std::vector<int64_t>{finished, pausedOfDone}));
  EXPECT_EQ(c["items"][1]["queueDisplay"], "A07");
  EXPECT_EQ(c["items"][1]["examAt"], "2025/03/01 09:10");
  EXPECT_EQ(c["items"][1]["doctorTxt"], "Dr Salma");
  EXPECT_EQ(ids(list("/api/v1/clinical-exams/completed?date=2025-03-01")["items"]),
            (std::vector<int64_t>{finished, others, pausedOfDone}));

  const int64_t someoneElse = party("Mona Said", 6);
  // exam() stores the fixture's patient for each row, so one exam is moved to a second patient to
  // show that the list separates them.
  exec("UPDATE \"clinicalExam\" SET \"clinicalExamPatientAccountId\" = ? WHERE \"clinicalExamId\" = ?",
       {someoneElse, others});
  json p = list("/api/v1/clinical-exams/by-patient/" + std::to_string(someoneElse));
  EXPECT_EQ(ids(p["items"]), (std::vector<int64_t>{others}));
  // Blanks are ignored when choosing rows but kept in the answer, which gives the status as
  // stored.
  EXPECT_EQ(p["items"][0]["status"], " done ");
  EXPECT_EQ(p["items"][0]["doctorTxt"], "Dr Karim");

  json one = list("/api/v1/clinical-exams/" + std::to_string(finished));
  EXPECT_EQ(one["item"]["id"], finished);
  EXPECT_EQ(one["item"]["status"], "Finished");
  // An exam without any lines must still answer arrays; a null would fail the check.
  for (const char* key : {"drugLines", "labLines", "procedureLines", "icdCodes", "vitalValues", "dynamicValues"})
    EXPECT_TRUE(one[key].is_array()) << key;
  // Done only after the exam was read successfully, so the 404 below comes from the deletion mark
  // alone.
  exec("UPDATE \"clinicalExam\" SET \"clinicalExamIsDeleted\" = TRUE WHERE \"clinicalExamId\" = ?", {finished});
  // Text and zero are malformed ids and give 400, while a number too large for the column is
  // treated like an unknown exam and gives 404.
  expectRefusals({
      {"a text", "GET", "/api/v1/clinical-exams/x", "", "400 invalidId"},
      {"zero", "GET", "/api/v1/clinical-exams/0", "", "400 invalidId"},
      {"deleted", "GET", "/api/v1/clinical-exams/" + std::to_string(finished), "", "404 notFound"},
      {"beyond INTEGER", "GET", "/api/v1/clinical-exams/99999999999", "", "404 notFound"},
      {"patient a text", "GET", "/api/v1/clinical-exams/by-patient/x", "", "400 invalidId"},
  });
}

}  // namespace
}  // namespace qorvan::testsupport
