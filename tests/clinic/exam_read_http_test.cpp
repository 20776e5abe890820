// A booking's exam read through the real router: none answers a null item;
// with two live exams the later one answers, with its lines as the exam
// screen shows them and its field values.
#include <gtest/gtest.h>

#include "clinic/exam_schema.hpp"
#include "clinic_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

class ExamRead : public ClinicHttp {};

TEST_F(ExamRead, ByBooking) {
  // The rows below go straight into the exam tables with no save beforehand, so the schema has to
  // be in place first.
  clinic::ensureClinicalExamExtSchema(inst.ctx(), inst.db());
  auto none = get("/api/v1/clinical-exams/by-booking/41");
  ASSERT_EQ(none.status, 200) << none.res.body;
  // The whole body is compared, so a booking without an exam answers with no line lists at all. An
  // unknown booking is a 200 here, while the malformed ids below are refused.
  EXPECT_EQ(none.json(), json::parse(R"({"status":"ok","item":null})"));
  EXPECT_EQ(refusal(get("/api/v1/clinical-exams/by-booking/x")), "400 invalidId");
  EXPECT_EQ(refusal(get("/api/v1/clinical-exams/by-booking/0")), "400 invalidId");

  // The exam that must lose: inserted first, for the same booking, and with no lines. Its status
  // 'Old' would show in the reply if the earlier row were picked.
  id("INSERT INTO \"clinicalExam\" (\"clinicalExamReceptionBookingId\", \"clinicalExamStatus\", "
     "\"clinicalExamIsDeleted\") VALUES (41, 'Old', FALSE) RETURNING \"clinicalExamId\"");
  const int64_t exam =
      id("INSERT INTO \"clinicalExam\" (\"clinicalExamReceptionBookingId\", \"clinicalExamStatus\", "
         "\"clinicalExamTemp\", \"clinicalExamIsDeleted\") VALUES (41, 'InProgress', 37.5, FALSE) "
         "RETURNING \"clinicalExamId\"");
  // The two dose columns differ on purpose: the text holds one line, the body two. The reply must
  // give the body's two lines under both names.
  exec(
      "INSERT INTO \"clinicalExamDrugLine\" (\"clinicalExamDrugLineExamId\", \"clinicalExamDrugLineItemTxt\", "
      "\"clinicalExamDrugLineDoseTxt\", \"clinicalExamDrugLineDoseBody\", \"clinicalExamDrugLineQty\", "
      "\"clinicalExamDrugLineIsDeleted\") VALUES (?, 'Paracetamol', '1 tab', '1 tab' || ASCII_CHAR(10) || "
      "'after food', 2, FALSE)",
      {exam});
  // No order kind is stored, and the reply is expected to fill in "Lab".
  exec(
      "INSERT INTO \"clinicalExamLabLine\" (\"clinicalExamLabLineExamId\", \"clinicalExamLabLineServiceTxt\", "
      "\"clinicalExamLabLineIsDeleted\") VALUES (?, 'CBC', FALSE)",
      {exam});
  // A title of spaces counts as blank and is shown as "#".
  exec(
      "INSERT INTO \"clinicalExamProcedureLine\" (\"clinicalExamProcedureLineExamId\", "
      "\"clinicalExamProcedureLineTitle\", \"clinicalExamProcedureLineIsDeleted\") VALUES (?, '  ', FALSE)",
      {exam});
  exec(
      "INSERT INTO \"clinicalExamVitalValue\" (\"clinicalExamVitalValueExamId\", \"clinicalExamVitalValueFieldId\", "
      "\"clinicalExamVitalValueTxt\", \"clinicalExamVitalValueIsDeleted\") VALUES (?, 3, '120', FALSE)",
      {exam});
  auto r = get("/api/v1/clinical-exams/by-booking/41");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json j = r.json();
  EXPECT_EQ(j["item"]["id"], exam);
  EXPECT_EQ(j["item"]["status"], "InProgress");
  EXPECT_EQ(j["item"]["temp"], 37.5);
  // Reads "1 tab" alone if the short column were passed through instead of the body.
  EXPECT_EQ(j["drugLines"][0]["doseTxt"], "1 tab\nafter food");
  EXPECT_EQ(j["drugLines"][0]["doseBody"], "1 tab\nafter food");
  EXPECT_EQ(j["labLines"][0]["orderKind"], "Lab");
  EXPECT_EQ(j["procedureLines"][0]["title"], "#");
  EXPECT_EQ(j["vitalValues"][0]["txt"], "120");
  EXPECT_TRUE(j["dynamicValues"].empty());
}

}  // namespace
}  // namespace qorvan::testsupport
