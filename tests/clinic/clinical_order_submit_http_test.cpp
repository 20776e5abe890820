// An exam's drafts become orders of its booking's episode once: a pharmacy
// order with its drugs and one lab and one radiology order with the tests,
// whatever the spelling of a test's kind, however many submit at once.
#include <gtest/gtest.h>

#include <string>

#include "clinic/exam_schema.hpp"
#include "clinical_order_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Each round makes its own booking and exam, so rounds don't affect each other's counts.
constexpr int kRounds = 20;

class SubmitOrders : public ClinicalOrdersHttp {
 protected:
  void SetUp() override {
    // The base makes the branch that the doctor belongs to. It leaves the pharmacist in token,
    // which is replaced here; the pharmacist's session stays at hand in its own member.
    ClinicalOrdersHttp::SetUp();
    // drug() and test() write to exam tables, so their schema is made before a test body runs.
    clinic::ensureClinicalExamExtSchema(inst.ctx(), inst.db());
    token = user("doctor", {"clinic.doctor"}, branch);
  }
  int64_t booking() {
    // The second patient stands in the doctor column. The booking's episode column is left unset,
    // so it is the submission that has to fill it.
    return id(
        "INSERT INTO \"receptionBooking\" (\"receptionBookingPatientAccountId\", "
        "\"receptionBookingDoctorAccountId\", \"receptionBookingDepartmentId\", \"receptionBookingServiceId\", "
        "\"receptionBookingAppointmentAt\", \"receptionBookingStatus\", \"receptionBookingIsDeleted\", "
        "\"receptionBookingDateTime\") VALUES (?, ?, ?, 0, CURRENT_TIMESTAMP, 'InExam', FALSE, "
        "CURRENT_TIMESTAMP) RETURNING \"receptionBookingId\"",
        {patient, patient2, department});
  }
  int64_t exam(int64_t bookingID) {
    // The patient is written even when the booking is 0, so an exam without a booking still names
    // its patient.
    return id(
        "INSERT INTO \"clinicalExam\" (\"clinicalExamReceptionBookingId\", \"clinicalExamPatientAccountId\", "
        "\"clinicalExamIsDeleted\") VALUES (?, ?, FALSE) RETURNING \"clinicalExamId\"",
        {bookingID, patient});
  }
  void drug(int64_t examID, db::Value itemID, const std::string& txt, double qty, db::Value dose = {},
            db::Value body = {}, db::Value status = std::string("Draft")) {
    // The status defaults to "Draft", the state a submission picks up; another value makes a line
    // that it must pass over.
    exec(
        "INSERT INTO \"clinicalExamDrugLine\" (\"clinicalExamDrugLineExamId\", \"clinicalExamDrugLineItemId\", "
        "\"clinicalExamDrugLineItemTxt\", \"clinicalExamDrugLineQty\", \"clinicalExamDrugLineDoseTxt\", "
        "\"clinicalExamDrugLineDoseBody\", \"clinicalExamDrugLineStatus\", \"clinicalExamDrugLineIsDeleted\") "
        "VALUES (?, ?, ?, ?, ?, ?, ?, FALSE)",
        {examID, itemID, txt, qty, dose, body, status});
  }
  void test(int64_t examID, int64_t serviceID, db::Value kind, db::Value status = std::string("Draft")) {
    // The service text has a space on both sides on purpose: the orders are expected to show
    // "Test", which proves the trimming.
    exec(
        "INSERT INTO \"clinicalExamLabLine\" (\"clinicalExamLabLineExamId\", \"clinicalExamLabLineServiceId\", "
        "\"clinicalExamLabLineServiceTxt\", \"clinicalExamLabLineOrderKind\", \"clinicalExamLabLineStatus\", "
        "\"clinicalExamLabLineIsDeleted\") VALUES (?, ?, ' Test ', ?, ?, FALSE)",
        {examID, serviceID, kind, status});
  }
  Reply submit(int64_t examID) { return post(path("clinical-exams", examID, "/submit-orders")); }
  // "kind: serviceId..." per lab order of the exam.
  std::vector<std::string> labOrders(int64_t examID) {
    // Gives one string per order line, such as "Lab 3 Test Requested", so an order with two tests
    // yields two entries. An order without lines doesn't appear, because of the inner join.
    // Sorting by order id and then line id keeps the result stable.
    std::vector<std::string> out;
    auto rows = inst.db()->query(inst.ctx(),
                                 "SELECT o.\"labOrderKind\", l.\"labOrderLineServiceId\", o.\"labOrderEpisodeId\", "
                                 "l.\"labOrderLineServiceTxt\", l.\"labOrderLineStatus\" FROM \"labOrder\" o JOIN "
                                 "\"labOrderLine\" l ON l.\"labOrderLineOrderId\" = o.\"labOrderId\" WHERE "
                                 "o.\"labOrderExamId\" = ? ORDER BY o.\"labOrderId\", l.\"labOrderLineId\"",
                                 {examID});
    while (rows.next())
      out.push_back(rows.get_string(0) + " " + std::to_string(rows.get_int64(1)) + " " + rows.get_string(3) + " " +
                    rows.get_string(4));
    return out;
  }
  int64_t drafts(int64_t examID) {
    // Adds up the drafts left in both tables, so 0 means that neither a drug nor a test is
    // waiting.
    return count(
               "SELECT COUNT(*) FROM \"clinicalExamDrugLine\" WHERE \"clinicalExamDrugLineExamId\" = ? AND "
               "\"clinicalExamDrugLineStatus\" = 'Draft'",
               {examID}) +
           count(
               "SELECT COUNT(*) FROM \"clinicalExamLabLine\" WHERE \"clinicalExamLabLineExamId\" = ? AND "
               "\"clinicalExamLabLineStatus\" = 'Draft'",
               {examID});
  }
};

TEST_F(SubmitOrders, WithoutABookingThereIsNoEpisode) {
  const int64_t e = exam(0);
  drug(e, item("Any", 1), "Any", 1);
  EXPECT_EQ(refusal(submit(e)), "400 episodeRequired");
  // The refusal must leave the draft as it was, so that it can still be submitted once there is a
  // booking.
  EXPECT_EQ(drafts(e), 1);
  // An id of 0 is refused as invalid, while a well-formed id that matches no exam is not found.
  expectRefusals({{"exam 0", "POST", "/api/v1/clinical-exams/0/submit-orders", "", "400 invalidId"},
                  {"no such exam", "POST", "/api/v1/clinical-exams/99999/submit-orders", "", "404 notFound"}});
}

TEST_F(SubmitOrders, ABookingWithoutDraftsGetsItsEpisodeAndNoOrder) {
  const int64_t b = booking(), e = exam(b);
  // The exam's one line is already "Submitted", so there is nothing to order.
  drug(e, item("Done", 1), "Done", 1, {}, {}, std::string("Submitted"));
  auto r = submit(e);
  ASSERT_EQ(r.status, 200) << r.res.body;
  // A pharmacyOrderId of 0 in a successful reply means that no pharmacy order was made.
  EXPECT_EQ(r.json()["pharmacyOrderId"], 0);
  // The episode is made even though no order needs it. COALESCE turns an unset column into 0,
  // which then fails the comparison.
  EXPECT_GT(count("SELECT COALESCE(\"receptionBookingVisitEpisodeId\", 0) FROM \"receptionBooking\" WHERE "
                  "\"receptionBookingId\" = ?",
                  {b}),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"pharmacyOrder\""), 0);
}

TEST_F(SubmitOrders, DraftsBecomeOrdersOnce) {
  const int64_t b = booking(), e = exam(b);
  const int64_t amox = item("Amoxicillin", 12.5);
  const int64_t cbc = service("CBC"), chest = service("Chest"), urine = service("Urine"), skull = service("Skull");
  // Covers three rules at once: a quantity of 0 is ordered as 1, the dose body wins over the dose
  // text "ignored", and the first line of the body becomes the short dose, here "1 capsule".
  drug(e, amox, " Amoxicillin 500 ", 0, std::string("ignored"),
       std::string("  1 capsule\r\nevery 8 hours\nafter food "));
  // A drug without an item is still ordered, at a price of 0. It has no body, so its dose text is
  // used, trimmed.
  drug(e, db::Value(), "Herbal tea", 2, std::string(" twice daily "));
  // Already submitted, so it must not become a third line of the order.
  drug(e, amox, "old", 1, {}, {}, std::string("Submitted"));
  // The four kinds show how spelling is handled: a missing kind and "lab" end up as Lab,
  // "Radiology" and " RADIOLOGY" as Radiology.
  test(e, cbc, db::Value());
  test(e, chest, std::string("Radiology"));
  test(e, urine, std::string("lab"));
  test(e, skull, std::string(" RADIOLOGY"));
  // A test without a service reaches no order, as the expected list shows, yet it must not stay a
  // draft either: drafts(e) is 0 afterwards.
  test(e, 0, std::string("Lab"));
  auto r = submit(e);
  ASSERT_EQ(r.status, 200) << r.res.body;
  const int64_t po = r.json()["pharmacyOrderId"];
  ASSERT_GT(po, 0);
  // Read back from the booking, since the order must hang on the very episode that the booking
  // names.
  const int64_t ep = count(
      "SELECT \"receptionBookingVisitEpisodeId\" FROM \"receptionBooking\" WHERE "
      "\"receptionBookingId\" = ?",
      {b});
  EXPECT_EQ(count("SELECT \"pharmacyOrderEpisodeId\" FROM \"pharmacyOrder\" WHERE \"pharmacyOrderId\" = ?", {po}), ep);
  EXPECT_EQ(orderStatus(po), "Submitted");
  const std::string doctor = token;
  // The order is read as the pharmacist. The doctor's session is put back right after, so the
  // second submission runs as the same user as the first.
  token = pharmacist;
  const json got = get(path("pharmacy-orders", po)).json();
  token = doctor;
  EXPECT_EQ(got["item"]["examId"], e);
  ASSERT_EQ(got["lines"].size(), 2u);
  EXPECT_EQ(got["lines"][0]["itemTxt"], "Amoxicillin 500");
  EXPECT_EQ(got["lines"][0]["qty"], 1);
  EXPECT_EQ(got["lines"][0]["unitPrice"], 12.5);
  EXPECT_EQ(got["lines"][0]["doseTxt"], "1 capsule");
  // Only the outer blanks are trimmed; the breaks inside the text stay as they were typed, "\r\n"
  // included.
  EXPECT_EQ(got["lines"][0]["doseBody"], "1 capsule\r\nevery 8 hours\nafter food");
  EXPECT_EQ(got["lines"][0]["status"], "Submitted");
  EXPECT_EQ(got["lines"][1]["itemId"], 0);
  EXPECT_EQ(got["lines"][1]["unitPrice"], 0);
  EXPECT_EQ(got["lines"][1]["doseTxt"], "twice daily");
  // The tests were entered as cbc, chest, urine, skull. Here they are grouped by order, Lab before
  // Radiology, and inside an order they keep the sequence of entry.
  const std::vector<std::string> want = {"Lab " + std::to_string(cbc) + " Test Requested",
                                         "Lab " + std::to_string(urine) + " Test Requested",
                                         "Radiology " + std::to_string(chest) + " Test Requested",
                                         "Radiology " + std::to_string(skull) + " Test Requested"};
  EXPECT_EQ(labOrders(e), want);
  EXPECT_EQ(drafts(e), 0);
  EXPECT_EQ(charges(), 0) << "ordering charges nothing";

  // Submitting again finds no drafts, which is a plain success with an id of 0 and not a refusal.
  // The orders of the first time stay unchanged.
  auto again = submit(e);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.json()["pharmacyOrderId"], 0);
  EXPECT_EQ(labOrders(e), want);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"pharmacyOrder\""), 1);

  // Only tests: lab orders, no pharmacy order.
  const int64_t e2 = exam(booking());
  // A new booking and exam with a test but no drug.
  test(e2, cbc, std::string("Lab"));
  auto only = submit(e2);
  EXPECT_EQ(only.json()["pharmacyOrderId"], 0);
  EXPECT_EQ(labOrders(e2).size(), 1u);
}

TEST_F(SubmitOrders, TwoSubmissionsOrderEachLineOnce) {
  const int64_t drugItem = item("Raced", 1), cbc = service("CBC");
  for (int i = 0; i < kRounds; ++i) {
    const int64_t e = exam(booking());
    drug(e, drugItem, "Raced", 1);
    test(e, cbc, std::string("Lab"));
    test(e, cbc, std::string("Radiology"));
    const std::string p = path("clinical-exams", e, "/submit-orders");
    // Both succeed, because the request that comes second finds no drafts left. The replies can't
    // tell whether a line was ordered twice, so the counts below have to.
    EXPECT_EQ(race(p, p), (std::multiset<std::string>{"200", "200"})) << i;
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"pharmacyOrder\" WHERE \"pharmacyOrderExamId\" = ?", {e}), 1) << i;
    // Two entries are the one Lab and the one Radiology test; if both requests ordered them there
    // would be four.
    EXPECT_EQ(labOrders(e).size(), 2u) << i;
    // Follows the exam to its booking and on to the episode the booking names, so 1 means that
    // this link leads to an existing episode.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"visitEpisode\" v JOIN \"receptionBooking\" b ON "
                    "b.\"receptionBookingVisitEpisodeId\" = v.\"visitEpisodeId\" JOIN \"clinicalExam\" x ON "
                    "x.\"clinicalExamReceptionBookingId\" = b.\"receptionBookingId\" WHERE x.\"clinicalExamId\" = ?",
                    {e}),
              1)
        << i;
  }
}

}  // namespace
}  // namespace qorvan::testsupport
