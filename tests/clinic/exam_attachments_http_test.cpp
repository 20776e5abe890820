// An exam's attachments through the real router: the checks of an add in
// their order, a long name stored cut and answered whole, and removals that
// name no live attachment of the exam.
#include <gtest/gtest.h>

#include <string>

#include "clinic/exam_schema.hpp"
#include "clinic_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Adds, lists and removes attachments over HTTP on exams inserted as bare rows. The second exam
// exists only so that a removal can be tried under the wrong parent. The steps of the test build
// on each other: refusals while the list is empty, one add, then removals that need the attachment
// still live until the right exam removes it.
class ExamAttachments : public ClinicHttp {
 protected:
  void SetUp() override {
    ClinicHttp::SetUp();
    clinic::ensureClinicalExamAttachmentSchema(inst.ctx(), inst.db());
    exam =
        id("INSERT INTO \"clinicalExam\" (\"clinicalExamReceptionBookingId\", \"clinicalExamIsDeleted\") "
           "VALUES (1, FALSE) RETURNING \"clinicalExamId\"");
    other =
        id("INSERT INTO \"clinicalExam\" (\"clinicalExamReceptionBookingId\", \"clinicalExamIsDeleted\") "
           "VALUES (2, FALSE) RETURNING \"clinicalExamId\"");
  }
  // Hides the path helper that the other clinic tests use: inside this class, path() always builds
  // an attachments address.
  std::string path(int64_t examID, const std::string& tail = "") {
    return "/api/v1/clinical-exams/" + std::to_string(examID) + "/attachments" + tail;
  }
  int64_t exam = 0, other = 0;
};

TEST_F(ExamAttachments, AddListAndRemove) {
  const std::string e = path(exam);
  expectRefusals({
      {"letters", "POST", "/api/v1/clinical-exams/x/attachments", R"({"txt":"Scan","fileId":5})", "400 invalidId"},
      {"not a body", "POST", e, "[]", "400 invalidBody"},
      {"blank name with a file", "POST", e, R"({"txt":"   ","fileId":5})", "400 nameRequired"},
      {"no file", "POST", e, R"({"txt":"Scan","fileId":0})", "400 fileRequired"},
      {"null file", "POST", e, R"({"txt":"Scan","fileId":null})", "400 fileRequired"},
      {"unknown exam", "POST", path(999999), R"({"txt":"Scan","fileId":5})", "404 notFound"},
      {"unknown exam's list", "GET", path(999999), "", "404 notFound"},
  });
  // Still empty after the refusals, so none of the refused adds stored a row.
  auto empty = get(e);
  ASSERT_EQ(empty.status, 200) << empty.res.body;
  EXPECT_TRUE(empty.json()["items"].empty());

  const std::string longName(300, 'n');
  // The blanks around the name are trimmed, while all 300 characters come back in the answer to
  // the add.
  auto r = send("POST", e, {{"txt", "  " + longName + "  "}, {"fileId", 424242}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json item = r.json()["item"];
  EXPECT_EQ(item["txt"], longName);
  EXPECT_EQ(item["fileId"], 424242) << "a file id naming no file is stored";
  const int64_t att = item["id"];
  // The stored name is cut to 222 characters, so this answer and the table differ for longer
  // names.
  EXPECT_EQ(text("SELECT \"clinicalExamAttachmentTxt\" FROM \"clinicalExamAttachment\" WHERE "
                 "\"clinicalExamAttachmentId\" = ?",
                 {att})
                .size(),
            222u);
  auto listed = get(e);
  ASSERT_EQ(listed.status, 200) << listed.res.body;
  EXPECT_EQ(listed.json()["items"].size(), 1u);

  // The attachment is live, but the exam in the address must be its own.
  EXPECT_EQ(refusal(call("DELETE", path(other, "/" + std::to_string(att)))), "404 notFound");
  EXPECT_EQ(get(e).json()["items"].size(), 1u) << "removed under another exam, it stays";
  EXPECT_EQ(call("DELETE", path(exam, "/" + std::to_string(att))).status, 200);
  // A second removal finds nothing live and is refused, unlike an id of 0, which is rejected as
  // malformed.
  EXPECT_EQ(refusal(call("DELETE", path(exam, "/" + std::to_string(att)))), "404 notFound");
  EXPECT_EQ(refusal(call("DELETE", path(exam, "/0"))), "400 invalidId");
  EXPECT_TRUE(get(e).json()["items"].empty());
}

}  // namespace
}  // namespace qorvan::testsupport
