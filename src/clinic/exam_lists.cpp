// The doctor's desk: the day's queue with the paused exams, the exams
// completed on a day, a patient's exams and one exam by its id.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "auth/permission_tokens.hpp"
#include "clinic/exam_read.hpp"
#include "clinic/exam_schema.hpp"
#include "clinic/module.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "reception/server/booking_rules.hpp"
#include "reception/server/booking_schema.hpp"
#include "reception/server/booking_scope.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"

namespace qorvan::clinic {

// Decides whose exams a request covers. A doctor the user is locked to wins, then the id in the
// parameter, then the user's own EmployeeID. The result {12, false} means doctor 12, {0, false}
// means no filter by doctor, and {0, true} means there is nothing to show.
DoctorExamScope resolveDoctorExamScope(const session::UserInfo& user, std::string_view doctorParam) {
  // Returning at once keeps the parameter from choosing another doctor for a locked user.
  if (auto locked = reception::clinicLockedDoctorAccountID(user)) return {*locked, false};
  int64_t doctor = 0;
  if (const std::string_view p = core::text::trim_space(doctorParam); !p.empty())
    doctor = core::text::parse_int64(p).value_or(0);
  // Reached with no usable parameter: blank, "abc", "0" and "-5" all leave doctor at 0 or less and
  // fall back to the user's own id.
  if (doctor <= 0 && user.EmployeeID.value_or(0) > 0) doctor = *user.EmployeeID;
  // A user with clinic.doctor but no bypass, and no doctor id by now, gets an empty scope. Without
  // this the 0 below would show that user the exams of every doctor.
  if (doctor <= 0 && auth::OperationAllowed(user, "clinic.doctor") &&
      !auth::OperationAllowed(user, "clinic.doctor.bypass"))
    return {0, true};
  return {doctor > 0 ? doctor : 0, false};
}

namespace {

using ordered_json = nlohmann::ordered_json;

// A NULL time becomes an empty string; otherwise the text looks like 2024/03/05 09:07.
std::string examAt(const db::Row& r, int col) {
  if (r.is_null(col)) return "";
  return core::formatDBTimeLayout(core::Time::from_civil(r.get_time(col)), "%Y/%m/%d %H:%M");
}

// The day asked for, or today's on the server's clock.
std::string dayOf(const http::Ctx& c) {
  // The parameter is only trimmed here, not checked as a date. It reaches the queries as a bound
  // value.
  std::string day(core::text::trim_space(c.req().query_param("date").value_or("")));
  if (!day.empty()) return day;
  const core::CivilTime now = core::LocalCivil(reception::receptionNow());
  return fmt::format("{:04}-{:02}-{:02}", now.year, now.month, now.day);
}

// The day's window as the database reads it; a text it cannot read fails
// the query.
constexpr const char* kWindow =
    "BETWEEN CAST(CAST(? AS VARCHAR(40)) AS TIMESTAMP) AND CAST(CAST(? AS VARCHAR(40)) AS TIMESTAMP)";

// Each row of the query, numbered by its place; one that cannot be read is
// left out and logs a line.
template <typename F>
ordered_json rowsOf(const core::Context& ctx, db::Tx& tx, const std::string& sql, const std::vector<db::Value>& params,
                    F&& row) {
  ordered_json out = ordered_json::array();
  int64_t seq = 0;
  for (auto r = tx.query(ctx, sql, params); r.next();) {
    // Counted before the row is read, so a row left out leaves a gap: if the second of three
    // fails, the others keep seq 1 and 3.
    ++seq;
    try {
      out.push_back(row(r, seq));
    } catch (const std::exception& e) {
      // With an error on the context the failure is the request's and not the row's, so it ends
      // the list instead of being logged row by row.
      if (!ctx.err().empty()) throw;
      core::log_warn("exam lists: row {} was not read, it is left out: {}", seq, e.what());
    }
  }
  return out;
}

// Reads the department's queue letter at letterCol and its code in the column right after, so a
// query using this must select the two side by side: columns 2 and 3 in waitingList, 7 and 8 in
// completedList.
std::string queueDisplayOf(const db::Row& r, int letterCol, int64_t queueNo) {
  return reception::receptionQueueDisplay(reception::receptionQueueLetterFromDept(r.get_string(letterCol),
                                                                                  r.get_string(letterCol + 1)),
                                          queueNo);
}

// NULLS LAST puts exams without a time at the end, and the id settles the order of exams with the
// same time. The query must name the exam table "e".
constexpr const char* kNewestFirst = " ORDER BY e.\"clinicalExamDateTime\" DESC NULLS LAST, e.\"clinicalExamId\" DESC";

// Exams ("e") of the doctor when one is in scope, newest first.
void ofDoctorNewestFirst(std::string& sql, std::vector<db::Value>& params, int64_t doctor) {
  // Appends to a statement that already has its WHERE clause and whose earlier parameters are
  // already in params, since placeholders are matched by position. It also closes the statement
  // with the ORDER BY, so no condition can be added afterwards.
  if (doctor > 0) {
    sql += " AND e.\"clinicalExamDoctorAccountId\" = ?";
    params.push_back(doctor);
  }
  sql += kNewestFirst;
}

// Carries no table alias: the SQL before it must end in one and a dot, such as "p." or "dr.".
constexpr const char* kLiveAccount = "\"accountIsDeleted\" IS DISTINCT FROM TRUE";

// The day's bookings that are waiting or in the exam, by appointment time. With a doctor of 0 the
// whole clinic's queue is returned.
ordered_json waitingList(const core::Context& ctx, db::Tx& tx, const std::string& day, int64_t doctor) {
  // The tests for deleted accounts, services and departments stand in the joins and not in the
  // WHERE clause, so a booking whose patient or service was deleted stays in the queue with an
  // empty name.
  std::string sql =
      std::string(
          "SELECT b.\"receptionBookingId\", COALESCE(b.\"receptionBookingQueueNo\", 0), "
          "COALESCE(d.\"departmentQueueLetter\", ''), COALESCE(d.\"departmentCode\", ''), "
          "COALESCE(p.\"accountTxt\", ''), COALESCE(s.\"serviceTxt\", ''), COALESCE(b.\"receptionBookingNote1\", ''), "
          "COALESCE(b.\"receptionBookingStatus\", ''), COALESCE(b.\"receptionBookingDoctorAccountId\", 0), "
          "COALESCE(dr.\"accountTxt\", '') FROM \"receptionBooking\" b "
          "LEFT JOIN \"account\" p ON p.\"accountId\" = b.\"receptionBookingPatientAccountId\" AND p.") +
      kLiveAccount + " LEFT JOIN \"account\" dr ON dr.\"accountId\" = b.\"receptionBookingDoctorAccountId\" AND dr." +
      kLiveAccount +
      " LEFT JOIN \"service\" s ON s.\"serviceId\" = b.\"receptionBookingServiceId\" AND s.\"serviceIsDeleted\" IS "
      "DISTINCT FROM TRUE LEFT JOIN \"department\" d ON d.\"departmentId\" = b.\"receptionBookingDepartmentId\" AND "
      "d.\"departmentIsDeleted\" IS DISTINCT FROM TRUE WHERE b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE AND "
      "b.\"receptionBookingAppointmentAt\" " +
      kWindow + " AND UPPER(TRIM(COALESCE(b.\"receptionBookingStatus\", ''))) IN ('WAITING', 'INEXAM')";
  // The two ends of kWindow, in the order of its placeholders. For 2024-03-05 they are 2024-03-05
  // 00:00:00 and 2024-03-05 23:59:59.999, both included.
  std::vector<db::Value> params = {day + " 00:00:00", day + " 23:59:59.999"};
  if (doctor > 0) {
    // A booking belongs to the doctor through its own column or through one of its live lines.
    // EXISTS keeps a booking with several matching lines to one row, where a join would repeat it.
    // The id is bound twice, once per placeholder.
    sql +=
        " AND (b.\"receptionBookingDoctorAccountId\" = ? OR EXISTS (SELECT 1 FROM \"receptionBookingLine\" l WHERE "
        "l.\"receptionBookingLineBookingId\" = b.\"receptionBookingId\" AND l.\"receptionBookingLineIsDeleted\" IS "
        "DISTINCT FROM TRUE AND l.\"receptionBookingLineDoctorAccountId\" = ?))";
    params.push_back(doctor);
    params.push_back(doctor);
  }
  // A booking without a queue number counts as 0 and so comes before the numbered ones, which
  // start higher if they are positive.
  sql += " ORDER BY COALESCE(b.\"receptionBookingQueueNo\", 0), b.\"receptionBookingId\"";
  return rowsOf(ctx, tx, sql, params, [](const db::Row& r, int64_t seq) {
    const int64_t queueNo = r.get_int64(1);
    // The status is sent as stored; trimming and upper case apply only to the comparison in the
    // query.
    return ordered_json{{"seq", seq},
                        {"id", r.get_int64(0)},
                        {"queueNo", queueNo},
                        {"queueLetter", reception::receptionQueueLetterFromDept(r.get_string(2), r.get_string(3))},
                        {"queueDisplay", queueDisplayOf(r, 2, queueNo)},
                        {"patientTxt", r.get_string(4)},
                        {"serviceTxt", r.get_string(5)},
                        {"notes", r.get_string(6)},
                        {"status", r.get_string(7)},
                        {"doctorId", r.get_int64(8)},
                        {"doctorTxt", r.get_string(9)}};
  });
}

// Paused exams of any day, so one left over from yesterday still shows. An exam whose booking is
// INEXAM is left out. The COALESCE on the booking's status matters: for an exam without a booking
// it compares '' with 'INEXAM' and keeps the exam, whereas a bare NULL would drop it.
ordered_json pausedList(const core::Context& ctx, db::Tx& tx, int64_t doctor) {
  std::string sql =
      std::string(
          "SELECT e.\"clinicalExamId\", e.\"clinicalExamReceptionBookingId\", COALESCE(p.\"accountTxt\", ''), "
          "e.\"clinicalExamDateTime\", COALESCE(e.\"clinicalExamStatus\", ''), "
          "COALESCE(e.\"clinicalExamDoctorAccountId\", 0) FROM \"clinicalExam\" e "
          "LEFT JOIN \"receptionBooking\" b ON b.\"receptionBookingId\" = e.\"clinicalExamReceptionBookingId\" "
          "LEFT JOIN \"account\" p ON p.\"accountId\" = e.\"clinicalExamPatientAccountId\" AND p.") +
      kLiveAccount +
      " WHERE e.\"clinicalExamIsDeleted\" IS DISTINCT FROM TRUE AND UPPER(TRIM(COALESCE(e.\"clinicalExamStatus\", ''))) "
      "= 'EXAMPAUSED' AND UPPER(TRIM(COALESCE(b.\"receptionBookingStatus\", ''))) <> 'INEXAM'";
  std::vector<db::Value> params;
  ofDoctorNewestFirst(sql, params, doctor);
  return rowsOf(ctx, tx, sql, params, [](const db::Row& r, int64_t seq) {
    return ordered_json{{"seq", seq},
                        {"examId", r.get_int64(0)},
                        {"bookingId", r.get_int64(1)},
                        {"patientTxt", r.get_string(2)},
                        {"examAt", examAt(r, 3)},
                        {"status", r.get_string(4)},
                        {"doctorId", r.get_int64(5)}};
  });
}

// An exam counts as completed when its own status is DONE or FINISHED, or when its booking is
// DONE, even if the exam's status says otherwise. The day is matched against the exam's time and
// not the appointment's.
ordered_json completedList(const core::Context& ctx, db::Tx& tx, const std::string& day, int64_t doctor) {
  std::string sql =
      std::string(
          "SELECT e.\"clinicalExamId\", e.\"clinicalExamReceptionBookingId\", COALESCE(p.\"accountTxt\", ''), "
          "e.\"clinicalExamDateTime\", COALESCE(dr.\"accountTxt\", ''), "
          "COALESCE(e.\"clinicalExamDiagnosisTxt\", ''), COALESCE(b.\"receptionBookingQueueNo\", 0), "
          "COALESCE(d.\"departmentQueueLetter\", ''), COALESCE(d.\"departmentCode\", '') "
          "FROM \"clinicalExam\" e "
          "LEFT JOIN \"account\" p ON p.\"accountId\" = e.\"clinicalExamPatientAccountId\" AND p.") +
      kLiveAccount + " LEFT JOIN \"account\" dr ON dr.\"accountId\" = e.\"clinicalExamDoctorAccountId\" AND dr." +
      kLiveAccount +
      " LEFT JOIN \"receptionBooking\" b ON b.\"receptionBookingId\" = e.\"clinicalExamReceptionBookingId\" "
      "LEFT JOIN \"department\" d ON d.\"departmentId\" = b.\"receptionBookingDepartmentId\" AND "
      "d.\"departmentIsDeleted\" IS DISTINCT FROM TRUE WHERE e.\"clinicalExamIsDeleted\" IS DISTINCT FROM TRUE AND "
      "e.\"clinicalExamDateTime\" " +
      kWindow +
      " AND (UPPER(TRIM(COALESCE(e.\"clinicalExamStatus\", ''))) IN ('DONE', 'FINISHED') OR "
      "UPPER(TRIM(COALESCE(b.\"receptionBookingStatus\", ''))) = 'DONE')";
  // The window's two values must come before the doctor's id, which ofDoctorNewestFirst adds after
  // them.
  std::vector<db::Value> params = {day + " 00:00:00", day + " 23:59:59.999"};
  ofDoctorNewestFirst(sql, params, doctor);
  return rowsOf(ctx, tx, sql, params, [](const db::Row& r, int64_t seq) {
    // 0 when the exam has no booking or the booking has no number, because the query coalesces it.
    const int64_t queueNo = r.get_int64(6);
    return ordered_json{{"seq", seq},
                        {"id", r.get_int64(0)},
                        {"receptionBookingId", r.get_int64(1)},
                        {"patientTxt", r.get_string(2)},
                        {"examAt", examAt(r, 3)},
                        {"doctorTxt", r.get_string(4)},
                        {"diagnosisTxt", r.get_string(5)},
                        {"queueNo", queueNo},
                        {"queueDisplay", queueDisplayOf(r, 7, queueNo)}};
  });
}

// A doctor id no INTEGER holds has no work.
DoctorExamScope scopeOf(const handler::Work& w, const http::Ctx& c) {
  // An absent parameter is passed as empty text, which lets the resolver fall back to the user's
  // own id.
  DoctorExamScope s = resolveDoctorExamScope(w.user(), c.req().query_param("doctorId").value_or(""));
  if (!handler::fitsIntegerColumn(s.doctorID)) s.empty = true;
  return s;
}

// Refuses text that is not a number and ids below 1. An id too large for the column passes, so a
// caller that binds it to a query itself tests it first.
int64_t positivePathID(const http::Ctx& c, const char* name) {
  const auto id = core::text::parse_int64(c.param(name));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  return *id;
}

}  // namespace

// Answers the waiting and the paused exams together, both read in one transaction for the same
// doctor scope.
void ListDoctorExamQueue(http::Ctx& c) {
  const std::string day = dayOf(c);
  handler::Work w(c);
  w.ensure(ensureClinicalExamExtSchema);
  const DoctorExamScope scope = scopeOf(w, c);
  ordered_json out{{"status", "ok"}, {"date", day}, {"doctorId", scope.empty ? 0 : scope.doctorID}};
  // An empty scope answers the same shape with two empty arrays and doctorId 0, without running
  // either query. It must be caught here, because a doctor id of 0 would make the lists drop their
  // filter.
  if (scope.empty) {
    out["waiting"] = ordered_json::array();
    out["paused"] = ordered_json::array();
    c.json(200, out);
    return;
  }
  const auto& ctx = w.ctx();
  w.read([&](db::Tx& tx) {
    out["waiting"] = waitingList(ctx, tx, day, scope.doctorID);
    // Only the paused list may fail on its own. An error in the waiting list above is outside this
    // try and fails the request, while one here still lets the queue be answered.
    try {
      out["paused"] = pausedList(ctx, tx, scope.doctorID);
    } catch (const std::exception& e) {
      if (!ctx.err().empty()) throw;
      core::log_warn("doctor queue: the paused exams were not read, the list answers empty: {}", e.what());
      out["paused"] = ordered_json::array();
    }
  });
  c.json(200, out);
}

void ListCompletedClinicalExams(http::Ctx& c) {
  const std::string day = dayOf(c);
  handler::Work w(c);
  w.ensure(ensureClinicalExamExtSchema);
  const DoctorExamScope scope = scopeOf(w, c);
  ordered_json out{{"status", "ok"}, {"date", day}, {"doctorId", scope.empty ? 0 : scope.doctorID}};
  // The scope is tested before the query for the same reason as in the queue: an id of 0 would
  // list the completed exams of every doctor.
  if (scope.empty) out["items"] = ordered_json::array();
  else out["items"] = w.read([&](db::Tx& tx) { return completedList(w.ctx(), tx, day, scope.doctorID); });
  c.json(200, out);
}

// A patient's live exams, whichever doctor held them. The patient is not looked up, so an unknown
// id answers an empty list and not a refusal.
void ListPatientClinicalExams(http::Ctx& c) {
  const int64_t patient = positivePathID(c, "patientId");
  handler::Work w(c);
  w.ensure(ensureClinicalExamExtSchema);
  ordered_json items = ordered_json::array();
  // An id too large for the column skips the query and leaves the array empty, like a patient
  // without exams.
  if (handler::fitsIntegerColumn(patient))
    items = w.read([&](db::Tx& tx) {
      return rowsOf(
          w.ctx(), tx,
          std::string(
              "SELECT e.\"clinicalExamId\", e.\"clinicalExamReceptionBookingId\", "
              "COALESCE(e.\"clinicalExamStatus\", ''), e.\"clinicalExamDateTime\", COALESCE(dr.\"accountTxt\", ''), "
              "COALESCE(e.\"clinicalExamDiagnosisTxt\", ''), COALESCE(e.\"clinicalExamGrowthJson\", '') FROM "
              "\"clinicalExam\" e LEFT JOIN \"account\" dr ON dr.\"accountId\" = e.\"clinicalExamDoctorAccountId\" "
              "AND dr.") +
              kLiveAccount +
              " WHERE e.\"clinicalExamPatientAccountId\" = ? AND e.\"clinicalExamIsDeleted\" IS DISTINCT FROM TRUE" +
              kNewestFirst,
          {db::Value(patient)}, [](const db::Row& r, int64_t) {
            // The place number is ignored, so these items carry no seq. The growth data goes out
            // as the stored text inside a JSON string, and the reader has to parse it.
            return ordered_json{{"id", r.get_int64(0)},         {"receptionBookingId", r.get_int64(1)},
                                {"status", r.get_string(2)},    {"examAt", examAt(r, 3)},
                                {"doctorTxt", r.get_string(4)}, {"diagnosisTxt", r.get_string(5)},
                                {"growthJson", r.get_string(6)}};
          });
    });
  c.json(200, ordered_json{{"status", "ok"}, {"items", std::move(items)}});
}

void GetClinicalExamById(http::Ctx& c) {
  const int64_t id = positivePathID(c, "id");
  handler::Work w(c);
  w.ensure(ensureClinicalExamExtSchema);
  auto exam = w.read([&](db::Tx& tx) { return loadClinicalExamByID(w.ctx(), tx, id); });
  // The refusal comes before the reply is built, because the next line dereferences the exam and
  // moves it away.
  if (!exam) throw core::Error::refusal(codes::kNotFound);
  c.json(200, clinicalExamReply(w, std::move(*exam)));
}

}  // namespace qorvan::clinic
