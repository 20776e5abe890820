// The exam field catalogues through the real router: the tables and the
// default vital fields a fresh database gets, the stored definitions put
// right, the write rules of a field and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clinic/exam_schema.hpp"
#include "db/ensure_once.hpp"
#include "clinic_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Checks the catalogues of vital and dynamic exam fields: how they are seeded, repaired and
// written. Most checks compare a listing flattened to one text per field, so a single comparison
// covers code, kind, sizes, order and state. The schema call does its work once and is then
// remembered for the process. The repair test therefore damages rows, shows that a remembered call
// leaves them alone, and clears that memory before expecting them fixed.
class ExamFields : public ClinicHttp {
 protected:
  // "code kind width maxLength sort active" of each listed field.
  std::vector<std::string> listed(const std::string& catalog) {
    auto r = get("/api/v1/" + catalog);
    EXPECT_EQ(r.status, 200) << r.res.body;
    const json items = r.json()["items"];
    std::vector<std::string> out;
    // A missing key prints as blank, 0 or off rather than failing, so it shows up in the
    // comparison. A seeded field reads "temp decimal 90 5 1 on".
    for (const auto& it : items)
      out.push_back(it.value("code", "") + " " + it.value("dataKind", "") + " " +
                    std::to_string(it.value("widthPx", 0)) + " " + std::to_string(it.value("maxLength", 0)) + " " +
                    std::to_string(it.value("sortOrder", 0)) + (it.value("isActive", false) ? " on" : " off"));
    return out;
  }
  // Serves new and existing fields alike: a body with an id saves that field. Returns the answered
  // id, or 0 when there is none.
  int64_t written(const std::string& catalog, const json& body) {
    auto r = send("POST", "/api/v1/" + catalog, body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("id", int64_t{0});
  }
};

TEST(ExamFieldKinds, CanonicalWords) {
  // Blanks and case are ignored and synonyms map to one word. An unknown or empty word takes the
  // fallback, and with an empty fallback it becomes decimal.
  const struct {
    const char *raw, *fallback, *want;
  } cases[] = {
      {" DOUBLE ", "decimal", "float"}, {"int", "text", "integer"},  {"PERCENTAGE", "text", "percent"},
      {"number", "text", "decimal"},    {"fraction", "", "decimal"}, {"", "text", "text"},
      {"colour", "decimal", "decimal"}, {"colour", "text", "text"},  {"colour", "", "decimal"},
  };
  for (const auto& c : cases) EXPECT_EQ(clinic::normalizeExamFieldDataKind(c.raw, c.fallback), c.want) << c.raw;
}

TEST_F(ExamFields, FreshDatabaseSeedsAndSecondCallDoesNothing) {
  // The test makes no schema call of its own, so the tables and these eight fields must come from
  // the set-up or from this request. The order follows the sort numbers 1 to 8.
  EXPECT_EQ(listed("exam-vital-fields"),
            (std::vector<std::string>{"temp decimal 90 5 1 on", "pulse integer 90 3 2 on", "heartbeat integer 90 3 3 on",
                                      "respiration integer 90 3 4 on", "bps integer 90 3 5 on", "bpd integer 90 3 6 on",
                                      "height decimal 90 5 7 on", "weight decimal 90 5 8 on"}));
  // Firebird pads the names in its system tables with blanks, hence the TRIM. The tables were
  // created with quoted names, so the mixed case has to match exactly.
  for (const char* t : {"examVitalField", "examDynamicField", "clinicalExamVitalValue", "clinicalExamDynamicValue",
                        "clinicalExam", "clinicalExamDrugLine", "clinicalExamLabLine", "clinicalExamProcedureLine"})
    EXPECT_EQ(count("SELECT COUNT(*) FROM RDB$RELATIONS WHERE TRIM(RDB$RELATION_NAME) = ?", {std::string(t)}), 1) << t;
  for (const char* col : {"clinicalExamHeartRate", "clinicalExamRespiration", "clinicalExamOphthalmologyJson",
                          "clinicalExamReportHtml", "clinicalExamGrowthJson"})
    EXPECT_EQ(count("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE TRIM(RDB$RELATION_NAME) = 'clinicalExam' AND "
                    "TRIM(RDB$FIELD_NAME) = ?",
                    {std::string(col)}),
              1)
        << col;
  // Seeding again would show here as more than eight fields.
  EXPECT_EQ(listed("exam-vital-fields").size(), 8u);
  EXPECT_TRUE(listed("exam-dynamic-fields").empty());
  // The vital catalogue still starts at VIT-001 although it holds eight fields, whose codes are
  // words such as temp.
  for (const auto& [catalog, code] :
       {std::pair{"exam-dynamic-fields", "DYN-001"}, std::pair{"exam-vital-fields", "VIT-001"}}) {
    auto s = get(std::string("/api/v1/") + catalog + "/suggest-code");
    ASSERT_EQ(s.status, 200) << s.res.body;
    EXPECT_NE(s.res.body.find(code), std::string::npos) << s.res.body;
  }
}

TEST_F(ExamFields, StoredDefinitionsArePutRightAndBpsComesBack) {
  ASSERT_EQ(listed("exam-vital-fields").size(), 8u);
  // The run that made the tables runs once more, then is remembered.
  clinic::ensureClinicalExamExtSchema(inst.ctx(), inst.db());
  // The damage is done after the schema call has been remembered: a deleted default, a kind
  // written as a synonym with no width, and a field of unknown kind.
  exec("UPDATE \"examVitalField\" SET \"examVitalFieldIsDeleted\" = TRUE WHERE \"examVitalFieldCode\" = 'bps'");
  exec(
      "UPDATE \"examVitalField\" SET \"examVitalFieldDataKind\" = ' DOUBLE ', \"examVitalFieldWidthPx\" = NULL "
      "WHERE \"examVitalFieldCode\" = 'temp'");
  exec(
      "INSERT INTO \"examDynamicField\" (\"examDynamicFieldCode\", \"examDynamicFieldTxt\", \"examDynamicFieldDataKind\") "
      "VALUES ('mood', 'Mood', 'colour')");
  clinic::ensureClinicalExamExtSchema(inst.ctx(), inst.db());  // remembered: nothing runs
  // Seven, because bps is still deleted. IS DISTINCT FROM TRUE also counts rows whose flag is
  // NULL, which a plain comparison would drop.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"examVitalField\" WHERE \"examVitalFieldIsDeleted\" IS DISTINCT FROM TRUE"), 7);
  // A fresh process's first run: every step again.
  db::forgetEnsures();
  clinic::ensureClinicalExamExtSchema(inst.ctx(), inst.db());
  const auto vitals = listed("exam-vital-fields");
  ASSERT_EQ(vitals.size(), 8u);
  // The synonym is normalised to float, not reset to the seeded decimal, while the missing width
  // gets its default of 90.
  EXPECT_EQ(vitals[0], "temp float 90 5 1 on");
  // The deleted default is live again with its seeded kind, order and length, and exactly once.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"examVitalField\" WHERE \"examVitalFieldCode\" = 'bps' AND "
                  "\"examVitalFieldIsDeleted\" IS DISTINCT FROM TRUE AND \"examVitalFieldDataKind\" = 'integer' AND "
                  "\"examVitalFieldSortOrder\" = 5 AND \"examVitalFieldMaxLength\" = 3"),
            1);
  // An unknown kind becomes text in the dynamic catalogue. The width and length the insert left
  // out come back as 90 and 3.
  EXPECT_EQ(listed("exam-dynamic-fields"), (std::vector<std::string>{"mood text 90 3 0 on"}));
}

TEST_F(ExamFields, WritesHoldTheirLimitsAndRefusals) {
  // A width of 0 means the default 90, while other widths are held between 50 and 800: 30 gives 50
  // and 1000 gives 800. A length of 0 or -1 gives 3, and 500 is cut to 222.
  const struct {
    const char* name;
    json body;
    const char* want;
  } cases[] = {
      {"width 0", {{"txt", "A"}, {"widthPx", 0}, {"maxLength", 0}}, "decimal 90 3"},
      {"width 30", {{"txt", "B"}, {"widthPx", 30}, {"maxLength", -1}}, "decimal 50 3"},
      {"width 1000", {{"txt", "C"}, {"widthPx", 1000}, {"maxLength", 500}}, "decimal 800 222"},
      {"percentage", {{"txt", "D"}, {"dataKind", "PERCENTAGE"}}, "percent 90 3"},
  };
  for (const auto& c : cases) {
    const int64_t fid = written("exam-vital-fields", c.body);
    // Read from the table, so the limits are shown to apply to what is stored and not just to what
    // is answered.
    EXPECT_EQ(text("SELECT \"examVitalFieldDataKind\" || ' ' || \"examVitalFieldWidthPx\" || ' ' || "
                   "\"examVitalFieldMaxLength\" FROM \"examVitalField\" WHERE \"examVitalFieldId\" = ?",
                   {fid}),
              c.want)
        << c.name;
  }
  // An inactive field stays in the listing, marked off; only a removal takes it out.
  const int64_t off = written("exam-dynamic-fields", {{"txt", "Hidden"}, {"isActive", false}, {"code", "HB"}});
  EXPECT_EQ(listed("exam-dynamic-fields"), (std::vector<std::string>{"HB text 90 3 0 off"}));
  // Its own code again passes; another field's, in other case and blanks, not.
  EXPECT_EQ(written("exam-dynamic-fields", {{"id", off}, {"txt", "Hidden"}, {"code", "HB"}}), off);
  // Two fields without a code are both accepted, so a missing code does not count as a duplicate.
  written("exam-dynamic-fields", {{"txt", "No code 1"}});
  written("exam-dynamic-fields", {{"txt", "No code 2"}});
  expectRefusals({
      {"code in other case", "POST", "/api/v1/exam-dynamic-fields", R"({"txt":"X","code":" hb "})", "400 codeExists"},
      {"no name", "POST", "/api/v1/exam-vital-fields", R"({"txt":"  "})", "400 nameRequired"},
      {"not a body", "POST", "/api/v1/exam-vital-fields", "[]", "400 invalidBody"},
      {"letters", "DELETE", "/api/v1/exam-vital-fields/x", "", "400 invalidId"},
      {"zero", "DELETE", "/api/v1/exam-vital-fields/0", "", "400 invalidId"},
  });
  // Neither a removal nor a save naming an unknown id is refused; the save answers the id it was
  // sent.
  auto r = call("DELETE", "/api/v1/exam-vital-fields/999999");
  EXPECT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(written("exam-vital-fields", {{"id", 999999}, {"txt", "Nobody"}}), 999999);
  r = call("DELETE", "/api/v1/exam-dynamic-fields/" + std::to_string(off));
  EXPECT_EQ(r.status, 200) << r.res.body;
  // Three dynamic fields were written, HB and the two without a code, and HB has been removed.
  EXPECT_EQ(listed("exam-dynamic-fields").size(), 2u);
}

}  // namespace
}  // namespace qorvan::testsupport
