// The discharge summary of an admission through the router: its parts from
// the records around the stay, and the billed total.
#include <gtest/gtest.h>

#include <string>

#include "clinic/exam_schema.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "ward_fixture.hpp"

namespace qorvan::hospital::testing {
namespace {

using nlohmann::json;

// Rows are written straight into the tables and read back through the router, so a test can put a
// charge in whatever status it wants and see only what the route makes of it.
class DischargeReport : public WardHttp {
 protected:
  // The status check does not stop the test, so after a failed request the caller goes on with
  // whatever the reply's "report" holds.
  json report(int64_t admissionID) {
    auto r = read("/admissions/" + std::to_string(admissionID) + "/discharge-report");
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["report"];
  }
  // The quantity is fixed at 1, so the one amount serves as both unit price and line amount.
  void charge(int64_t episodeID, double amount, const std::string& status, const std::string& notes) {
    exec(
        "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
        "\"visitChargeLineLineKind\", \"visitChargeLineQty\", \"visitChargeLineUnitPrice\", \"visitChargeLineAmount\", "
        "\"visitChargeLineStatus\", \"visitChargeLineNotes\", \"visitChargeLineIsDeleted\") "
        "VALUES (?, 'Manual', 'ManualCharge', 1, ?, ?, ?, ?, FALSE)",
        {episodeID, amount, amount, status, notes});
  }
};

TEST_F(DischargeReport, GathersTheStayAndCountsBilledCharges) {
  noInvoices();
  const int64_t doctor = party("Dr Salma", 5);
  const int64_t r = room({.number = "D1"});
  const int64_t aid = admitID(patient, r, {{"attendingDoctorId", doctor}});
  const int64_t episode = episodeOf(aid);
  // The rows below hang on this episode, so a stay without one must stop the test here.
  ASSERT_GT(episode, 0);
  // Of the three lines only the approved one is billed: 10.125 becomes a total of 10.13, while 5
  // (Internal) and 2 (Cancelled) add nothing. 10.125 is exact in binary, so this is a true tie and
  // shows that halves round up.
  charge(episode, 10.125, "Approved", "Dressing");
  charge(episode, 5, "Internal", "Staff");
  charge(episode, 2, "Cancelled", "Void");
  exec(
      "INSERT INTO \"surgicalCase\" (\"surgicalCaseEpisodeId\", \"surgicalCaseMedicalOperationId\", "
      "\"surgicalCaseStatus\", \"surgicalCaseIsDeleted\") VALUES (?, ?, 'Completed', FALSE)",
      {episode, operation("Appendectomy")});

  json rep = report(aid);
  EXPECT_EQ(rep["patientTxt"], "Ali Hassan");
  EXPECT_EQ(rep["status"], "Admitted");
  EXPECT_EQ(rep["roomTxt"], "Room D1");
  EXPECT_EQ(rep["episodeId"], episode);
  EXPECT_EQ(rep["dischargeAt"], "");
  EXPECT_EQ(rep["notes"], "");
  // The size is asserted because the next checks index into the array. All three lines are listed,
  // the unbilled ones too, and each amount keeps its third decimal; only the total is rounded.
  ASSERT_EQ(rep["charges"].size(), 3u);
  EXPECT_EQ(rep["charges"][0]["amount"], 10.125);
  EXPECT_EQ(rep["charges"][2]["status"], "Cancelled");
  EXPECT_EQ(rep["chargesTotal"], 10.13);
  EXPECT_EQ(rep["procedures"], json::array({"Appendectomy (Completed)"}));
  EXPECT_EQ(rep["icdCodes"], json::array());  // no coded-diagnosis table yet
  EXPECT_EQ(rep["drugs"], json::array());

  // The discharge invoices the episode first: the invoiced lines still count.
  exec(
      "UPDATE \"visitChargeLine\" SET \"visitChargeLineStatus\" = 'Invoiced' WHERE \"visitChargeLineEpisodeId\" = ? "
      "AND \"visitChargeLineStatus\" = 'Approved'",
      {episode});
  // Only the approved line was moved to Invoiced, so an unchanged 10.13 means both statuses count
  // towards the total.
  ASSERT_EQ(call("POST", path("admissions", aid, "/discharge")).status, 200);
  rep = report(aid);
  EXPECT_EQ(rep["chargesTotal"], 10.13);
  EXPECT_EQ(rep["status"], "Discharged");
  EXPECT_NE(rep["dischargeAt"], "");
}

// The diagnosis is the newest exam's, while the codes are gathered across the patient's exams,
// newest code first and at most 20.
TEST_F(DischargeReport, DiagnosesComeFromThePatientsExams) {
  clinic::ensureClinicalExamSchema(inst.ctx(), inst.db());
  hospital::ensureHospitalWaveHSchema(inst.ctx(), inst.db());
  hospital::ensureHospitalExtSchema(inst.ctx(), inst.db());
  const int64_t r = room({.number = "D2"});
  const int64_t aid = admitID(patient, r);
  // The second stay belongs to another patient and exists only to carry an exam that must not show
  // up.
  const int64_t booking = openStay(r, patient), other = openStay(r, patient2);
  auto exam = [&](int64_t b, const std::string& diagnosis) {
    return id(
        "INSERT INTO \"clinicalExam\" (\"clinicalExamReceptionBookingId\", \"clinicalExamDiagnosisTxt\", "
        "\"clinicalExamIsDeleted\") VALUES (?, ?, FALSE) RETURNING \"clinicalExamId\"",
        {b, diagnosis});
  };
  // The foreign exam is inserted last, so a report that took the newest exam without looking at
  // the patient would return it instead of "Appendicitis".
  const int64_t older = exam(booking, "Fever");
  const int64_t newer = exam(booking, "Appendicitis");
  exam(other, "Someone else's");
  // Odd codes go to the older exam and even ones to the newer. K25 is odd and still comes first,
  // so the order follows the codes and not the exams. With 25 links and a limit of 20, the last
  // one listed is K6 (25 - 19).
  for (int i = 1; i <= 25; ++i) {
    const int64_t code =
        id("INSERT INTO \"icdCode\" (\"icdCodeCode\", \"icdCodeTxt\", \"icdCodeIsDeleted\") "
           "VALUES (?, ?, FALSE) RETURNING \"icdCodeId\"",
           {"K" + std::to_string(i), "code " + std::to_string(i)});
    exec(
        "INSERT INTO \"clinicalExamIcd\" (\"clinicalExamIcdExamId\", \"clinicalExamIcdCodeId\", "
        "\"clinicalExamIcdIsDeleted\") VALUES (?, ?, FALSE)",
        {i % 2 ? older : newer, code});
  }
  const json rep = report(aid);
  EXPECT_EQ(rep["diagnosisTxt"], "Appendicitis");
  ASSERT_EQ(rep["icdCodes"].size(), 20u);
  EXPECT_EQ(rep["icdCodes"][0], (json{{"code", "K25"}, {"txt", "code 25"}}));
  EXPECT_EQ(rep["icdCodes"][19]["code"], "K6");

  // Without an episode nothing of the stay is read.
  const int64_t bare =
      id("INSERT INTO \"admission\" (\"admissionPatientAccountId\", \"admissionStatus\", "
         "\"admissionIsDeleted\") VALUES (?, 'Admitted', FALSE) RETURNING \"admissionId\"",
         {patient});
  // The admission is the same patient's, who does have exams, yet the diagnosis stays empty:
  // without an episode the report gives 0, empty text and empty arrays rather than an error.
  const json none = report(bare);
  EXPECT_EQ(none["episodeId"], 0);
  EXPECT_EQ(none["diagnosisTxt"], "");
  EXPECT_EQ(none["charges"], json::array());
  EXPECT_EQ(none["procedures"], json::array());
  EXPECT_EQ(none["chargesTotal"], 0);

  // The same id answered 200 a moment ago, so the 404 below comes from the deleted flag alone.
  exec("UPDATE \"admission\" SET \"admissionIsDeleted\" = TRUE WHERE \"admissionId\" = ?", {bare});
  // 99999999999 does not fit in 32 bits but is still a well-formed id, so it is looked up and not
  // found instead of being refused as invalid.
  struct Case {
    std::string target, want;
  } cases[] = {{"/admissions/abc/discharge-report", "400 invalidId"},
               {"/admissions/" + std::to_string(bare) + "/discharge-report", "404 notFound"},
               {"/admissions/99999999999/discharge-report", "404 notFound"}};
  for (const Case& c : cases) EXPECT_EQ(outcome(read(c.target)), c.want) << c.target;
}

}  // namespace
}  // namespace qorvan::hospital::testing
