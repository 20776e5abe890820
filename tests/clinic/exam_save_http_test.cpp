// Saving a booking's exam through the real router: lines replaced as sent
// (procedures only when sent), doses cut to their first line, the booking
// moved by the exam's status, the done save's stay guard and material
// catch-up, ICD codes, and refusals that store nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.hpp"
#include "exam_save_fixture.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

class ExamSave : public ExamSaveHttp {};

TEST_F(ExamSave, LinesAreReplacedAsSent) {
  const int64_t b = booking({.status = "Waiting"});
  // Each list mixes lines to keep with lines to drop: a drug with neither item nor text, a lab
  // line and a vital value with id 0, and a procedure with no service. Text alone keeps a drug
  // line but not a lab or procedure line.
  json j =
      saved({{"receptionBookingId", b},
             {"temp", 37.25},
             {"bloodType", "  A+ "},
             {"diagnosisTxt", std::string(300, 'd')},
             {"reportHtml", "<b>ok</b>"},
             {"drugLines",
              {{{"itemId", 0}, {"itemTxt", "  "}},
               {{"itemTxt", "Vitamin C"}, {"doseTxt", "once\nat night"}},
               {{"itemId", item}, {"itemTxt", "Gauze"}, {"doseBody", " 1 tab\r\nafter food "}, {"qty", 2}}}},
             {"labLines", {{{"serviceId", 0}, {"serviceTxt", "text alone"}}, {{"serviceId", service}}}},
             {"procedureLines", {{{"serviceId", service}, {"title", " "}, {"amount", 15}}, {{"title", "no service"}}}},
             {"vitalValues", {{{"fieldId", 3}, {"txt", "120"}}, {{"fieldId", 0}, {"txt", "dropped"}}}}});
  const int64_t exam = j["item"]["id"];
  // No status was sent, so the exam starts as InProgress and takes the waiting booking to InExam.
  EXPECT_EQ(j["item"]["status"], "InProgress");
  EXPECT_EQ(j["item"]["temp"], 37.25);
  EXPECT_EQ(j["item"]["pulse"], 0);  // absent is 0, not null
  EXPECT_EQ(j["item"]["bloodType"], "A+");
  // 300 characters were sent; the stored diagnosis is cut to 222.
  EXPECT_EQ(j["item"]["diagnosisTxt"].get<std::string>().size(), 222u);
  EXPECT_EQ(j["item"]["reportHtml"], "<b>ok</b>");
  EXPECT_EQ(bookingStatus(b), "InExam");
  // Three drugs were sent and the blank one dropped, so index 0 is Vitamin C. The size is asserted
  // because the lines below index into the list.
  ASSERT_EQ(j["drugLines"].size(), 2u) << j.dump();
  EXPECT_EQ(j["drugLines"][0]["itemId"], 0);
  EXPECT_EQ(j["drugLines"][0]["itemTxt"], "Vitamin C");
  // Only doseTxt was sent for this line, and it serves as the body too; the next line is the
  // reverse, with only doseBody sent.
  EXPECT_EQ(j["drugLines"][0]["doseBody"], "once\nat night");
  EXPECT_EQ(j["drugLines"][1]["doseTxt"], "1 tab\r\nafter food");
  EXPECT_EQ(j["drugLines"][1]["doseBody"], "1 tab\r\nafter food");
  EXPECT_EQ(j["drugLines"][1]["status"], "Draft");
  // The column keeps the first line alone, without the "\r" of a Windows line break: " 1
  // tab\r\nafter food " is stored as "1 tab", although the reply shows both lines.
  EXPECT_EQ(text("SELECT LIST(\"clinicalExamDrugLineDoseTxt\", '|') FROM \"clinicalExamDrugLine\" WHERE "
                 "\"clinicalExamDrugLineExamId\" = ? AND \"clinicalExamDrugLineIsDeleted\" = FALSE",
                 {exam}),
            "once|1 tab");
  // A drug without an item is stored as NULL, not as the 0 the reply shows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"clinicalExamDrugLine\" WHERE \"clinicalExamDrugLineExamId\" = ? AND "
                  "\"clinicalExamDrugLineItemId\" IS NULL",
                  {exam}),
            1);
  ASSERT_EQ(j["labLines"].size(), 1u);
  EXPECT_EQ(j["labLines"][0]["orderKind"], "Lab");
  ASSERT_EQ(j["procedureLines"].size(), 1u);
  EXPECT_EQ(j["procedureLines"][0]["title"], "#");
  EXPECT_EQ(j["procedureLines"][0]["amount"], 15);
  ASSERT_EQ(j["vitalValues"].size(), 1u);
  EXPECT_EQ(j["vitalValues"][0]["fieldId"], 3);

  // Without drug lines none stay; without procedure lines they stay. A
  // steady save, read or list runs no DDL.
  const auto ddl = db::schemaDDLCount();
  // The DDL counter was read after the first save, so tables made by that save do not count
  // against this one.
  j = saved({{"receptionBookingId", b}, {"status", "InProgress"}});
  EXPECT_EQ(j["item"]["id"], exam);
  EXPECT_TRUE(j["drugLines"].empty());
  EXPECT_TRUE(j["labLines"].empty());
  EXPECT_TRUE(j["vitalValues"].empty());
  EXPECT_EQ(j["procedureLines"].size(), 1u);
  // The first save stored 37.25. Leaving the field out resets it, so a save replaces the exam's
  // values and does not merge them.
  EXPECT_EQ(j["item"]["temp"], 0);
  // An empty list clears them; the booking still has one exam.
  j = saved({{"receptionBookingId", b}, {"procedureLines", json::array()}});
  // An absent list and an empty one differ for procedures: the previous save had no key and kept
  // the line, this one sends [] and removes it.
  EXPECT_TRUE(j["procedureLines"].empty());
  EXPECT_EQ(exams(b), 1);
  auto again = get("/api/v1/clinical-exams/by-booking/" + std::to_string(b));
  EXPECT_EQ(again.json()["item"]["id"], exam);
  for (const char* list : {"doctor-queue", "completed", "by-patient/1"})
    EXPECT_EQ(get(std::string("/api/v1/clinical-exams/") + list).status, 200) << list;
  EXPECT_EQ(db::schemaDDLCount(), ddl);
}

TEST_F(ExamSave, TheExamStatusMovesTheBooking) {
  // The exam's status is stored trimmed but in the letter case sent. Letter case matters for
  // "done", which moves nothing in lower case, but not for "inexam". An unfamiliar word such as
  // "Reviewed" is stored and leaves the booking alone. Done and NoShow bookings are not pulled
  // back into the exam, while a cancelled one does follow ExamPaused.
  const struct {
    const char *booking, *exam, *storedExam, *wantBooking;
  } cases[] = {
      {"Waiting", "done", "done", "Waiting"},
      {"Waiting", " inexam ", "inexam", "InExam"},
      {"Cancelled", "ExamPaused", "ExamPaused", "ExamPaused"},
      {"Done", "InProgress", "InProgress", "Done"},
      {"Waiting", "Finished", "Finished", "Done"},
      {"NoShow", "InExam", "InExam", "NoShow"},
      {"Waiting", "Reviewed", "Reviewed", "Waiting"},
      {"Waiting", "", "InProgress", "InExam"},
      {"Booked", "Done", "Done", "Done"},
  };
  for (const auto& c : cases) {
    // A new booking per case, so no exam or status carries over from the case before.
    const int64_t b = booking({.status = c.booking});
    json j = saved({{"receptionBookingId", b}, {"status", c.exam}});
    EXPECT_EQ(j["item"]["status"], c.storedExam) << c.booking << " " << c.exam;
    EXPECT_EQ(bookingStatus(b), c.wantBooking) << c.booking << " " << c.exam;
  }
}

TEST_F(ExamSave, RefusalsStoreNothing) {
  const int64_t b = booking({.status = "Waiting"});
  // Bodies are raw text so that broken JSON can be sent too. An id of the wrong type or too large
  // for the column is a bad body; a missing id and 0 are a missing booking; only a well-formed id
  // reaches the lookup and its 404.
  const struct {
    const char* name;
    std::string body;
    const char* want;
  } cases[] = {
      {"not JSON", "{", "400 invalidBody"},
      {"booking id a text", R"({"receptionBookingId":"1"})", "400 invalidBody"},
      {"lines not a list", R"({"receptionBookingId":)" + std::to_string(b) + R"(,"drugLines":{}})", "400 invalidBody"},
      {"codes of texts", R"({"receptionBookingId":)" + std::to_string(b) + R"(,"icdCodeIds":["3"]})", "400 invalidBody"},
      {"no booking", R"({"status":"Done"})", "400 bookingRequired"},
      {"booking 0", R"({"receptionBookingId":0})", "400 bookingRequired"},
      {"unknown booking", R"({"receptionBookingId":987654})", "404 notFound"},
      {"beyond INTEGER", R"({"receptionBookingId":99999999999})", "400 invalidBody"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(call("POST", "/api/v1/clinical-exams", c.body)), c.want) << c.name;
  // Two of the cases name this real booking, so a save that wrote before checking its lists would
  // leave an exam here.
  EXPECT_EQ(exams(b), 0);
  EXPECT_EQ(bookingStatus(b), "Waiting");
}

// One booking goes through three attempts in order: refused for the stay, refused for the stock,
// then accepted. The refusals must leave it untouched, or the last step would not start from a
// waiting booking with nothing issued.
TEST_F(ExamSave, DoneGuardsTheStayIssuesMaterialsAndFreesTheRoom) {
  // The room statuses are Arabic: occupied here, empty in the check after the accepted save.
  const int64_t room =
      id("INSERT INTO \"room\" (\"roomNumber\", \"roomTxt\", \"roomStatus\", \"roomIsActive\") "
         "VALUES ('101', 'Room 101', 'مشغولة', TRUE) RETURNING \"roomId\"");
  // A null check-out is bound as SQL NULL, which is what makes the stay count as not checked out.
  const auto stay = [&](int64_t b, const char* mode, const char* checkOut) {
    exec(
        "UPDATE \"receptionBooking\" SET \"receptionBookingStayEnabled\" = TRUE, \"receptionBookingStayRoomId\" = ?, "
        "\"receptionBookingStayOccupancyMode\" = ?, \"receptionBookingStayCheckOut\" = CAST(? AS TIMESTAMP) "
        "WHERE \"receptionBookingId\" = ?",
        {room, mode, checkOut ? db::Value(checkOut) : db::Value(), b});
  };
  // An open-ended stay not checked out: nothing is stored or issued.
  const int64_t open = phasedBooking();
  stay(open, "Open", nullptr);
  // A drug line is sent along, so there is something that could have been stored.
  EXPECT_EQ(refusal(save({{"receptionBookingId", open}, {"status", "Done"}, {"drugLines", {{{"itemTxt", "x"}}}}})),
            "400 stayCheckoutRequired");
  EXPECT_EQ(exams(open), 0);
  EXPECT_EQ(movements(), 0);
  EXPECT_EQ(bookingStatus(open), "Waiting");

  // A short material: the same.
  exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 1 WHERE \"itemWarehouseItemId\" = ?", {item});
  // With a check-out set the stay no longer blocks, and the save gets as far as the stock: 20
  // units needed, 1 on hand.
  stay(open, "Open", "2025-03-01 12:00:00");
  EXPECT_EQ(refusal(save({{"receptionBookingId", open}, {"status", "Done"}, {"icdCodeIds", {3}}})),
            "400 insufficientStock");
  EXPECT_EQ(exams(open), 0);
  // Counted without a filter on deleted rows: the code sent with the refused save must leave no
  // row at all.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"clinicalExamIcd\""), 0);
  EXPECT_EQ(bookingStatus(open), "Waiting");
  EXPECT_EQ(text("SELECT \"roomStatus\" FROM \"room\" WHERE \"roomId\" = ?", {room}), "مشغولة");

  // Enough stock: the phase's materials leave once and the room is free.
  exec("UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = 100 WHERE \"itemWarehouseItemId\" = ?", {item});
  json j = saved({{"receptionBookingId", open}, {"status", "Done"}});
  EXPECT_EQ(j["item"]["status"], "Done");
  EXPECT_EQ(bookingStatus(open), "Done");
  EXPECT_EQ(movements(), 1);
  // 100 on hand less 2 packs of 10.
  EXPECT_DOUBLE_EQ(onHand(), 80);
  EXPECT_EQ(text("SELECT \"roomStatus\" FROM \"room\" WHERE \"roomId\" = ?", {room}), "فارغة");
  // Saved as done again, nothing more leaves.
  saved({{"receptionBookingId", open}, {"status", "Finished"}});
  // "Finished" is a done status as well, so this save takes the same path and must find the phase
  // already issued.
  EXPECT_EQ(movements(), 1);
}

TEST_F(ExamSave, IcdCodesAreReplaced) {
  // The codes are inserted before any save, so their table must exist by now. The expected reply
  // relies on the new rows getting ids 1 to 5, matching the number in each code.
  hospital::ensureHospitalWaveHSchema(inst.ctx(), inst.db());
  for (int n = 1; n <= 5; ++n)
    id("INSERT INTO \"icdCode\" (\"icdCodeCode\", \"icdCodeTxt\") VALUES (?, ?) RETURNING \"icdCodeId\"",
       {"C" + std::to_string(n), "Code " + std::to_string(n)});
  const int64_t b = booking({.status = "Waiting"});
  // Repeats, 0 and negative ids are dropped without a refusal: five sent, 3 and 5 kept.
  json j = saved({{"receptionBookingId", b}, {"icdCodeIds", {3, 3, 5, 0, -1}}});
  EXPECT_EQ(j["icdCodes"], json::parse(R"([{"id":3,"code":"C3","txt":"Code 3"},{"id":5,"code":"C5","txt":"Code 5"}])"));
  // The codes are given twice, beside the item and inside it, and both copies must agree.
  EXPECT_EQ(j["item"]["icdCodes"], j["icdCodes"]);
  const int64_t exam = j["item"]["id"];
  EXPECT_EQ(get("/api/v1/clinical-exams/" + std::to_string(exam)).json()["icdCodes"], j["icdCodes"]);
  j = saved({{"receptionBookingId", b}, {"icdCodeIds", {5, 1}}});
  EXPECT_EQ(j["icdCodes"].size(), 2u);
  // Codes come back in the order sent, not by id: 5 was sent before 1.
  EXPECT_EQ(j["icdCodes"][0]["id"], 5);
  j = saved({{"receptionBookingId", b}, {"icdCodeIds", json::array()}});
  EXPECT_TRUE(j["icdCodes"].empty());
  // With no codes the list beside the item is empty, but the item has no such key at all.
  EXPECT_FALSE(j["item"].contains("icdCodes"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"clinicalExamIcd\" WHERE \"clinicalExamIcdIsDeleted\" IS DISTINCT FROM TRUE"),
            0);
}

}  // namespace
}  // namespace qorvan::testsupport
