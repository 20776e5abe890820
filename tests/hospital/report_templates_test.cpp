// Exam report templates and doctors' print layouts through the real router:
// the seeds (once, also under concurrent first requests, and again when none
// is live), paging and search, the message-only refusals, and the layout
// save's rules.
#include "registers_fixture.hpp"

#include <thread>

#include "db/schema.hpp"

namespace qorvan::hospital::testing {
namespace {

using nlohmann::json;

class ReportTemplates : public RegistersHttp {
 protected:
  // The query is appended as it stands, so it brings its own ? and its percent escapes. The check
  // is an EXPECT because a fatal gtest assertion can't sit in a function that returns a value.
  json list(const std::string& query = "") {
    auto r = as("GET", "/exam-report-templates" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
  std::vector<std::string> names(const json& reply) {
    std::vector<std::string> out;
    for (const auto& it : reply["items"]) out.push_back(it["txt"]);
    return out;
  }
  // IS DISTINCT FROM TRUE counts a row whose flag is NULL as live; a plain <> TRUE would drop it.
  int64_t liveTemplates() {
    return count(
        "SELECT COUNT(*) FROM \"examReportTemplate\" WHERE \"examReportTemplateIsDeleted\" IS DISTINCT FROM TRUE");
  }
};

const std::vector<std::string> kSeedsNewestFirst = {"تقرير متابعة / تحويل", "تقرير طبي عام (لمن يهمه الأمر)",
                                                    "تقرير راحة مرضية"};

// Eight requests race to seed an empty table. Exactly 3 rows may result; a check and an insert
// that were not serialized could leave up to 24.
TEST_F(ReportTemplates, ConcurrentFirstRequestsSeedThreeTemplatesOnce) {
  std::vector<std::thread> threads;
  std::vector<int> statuses(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { statuses[i] = as("GET", "/exam-report-templates").status; });
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"examReportTemplate\""), 3);
  // Read after the racing requests have set up the schema, so the comparison covers the single
  // list() that follows.
  const uint64_t ddl = db::schemaDDLCount();
  const json r = list();
  EXPECT_EQ(db::schemaDDLCount(), ddl) << "a steady list runs no DDL";
  EXPECT_EQ(names(r), kSeedsNewestFirst);
  EXPECT_FALSE(r.contains("status"));
  EXPECT_EQ(r["totalCount"], 3);
  const std::string sickLeave = r["items"][2]["html"];
  for (const char* p : {"{{patientName}}", "{{patientCode}}", "{{examDate}}", "{{dayName}}", "{{doctorName}}",
                        "report-signature", "line-height: 1.65"})
    EXPECT_NE(sickLeave.find(p), std::string::npos) << p;
}

// Seeding depends on live templates being there, not on its having run before: with the three
// seeds deleted, the next list brings three more under new ids.
TEST_F(ReportTemplates, DeletingTheLastTemplateSeedsThreeNewOnes) {
  const json first = list();
  for (const auto& it : first["items"]) {
    const auto r = as("DELETE", "/exam-report-templates/" + std::to_string(it["id"].get<int64_t>()));
    EXPECT_EQ(r.res.body, R"({"success":true})");
  }
  const json again = list();
  EXPECT_EQ(names(again), kSeedsNewestFirst);
  // With the newest first, items[2] has the lowest new id and items[0] the highest old one, so
  // this single comparison shows that no old row was revived.
  EXPECT_GT(again["items"][2]["id"], first["items"][0]["id"]);
  const int64_t gone = first["items"][0]["id"];
  // One body serves the three methods. PUT needs the valid name in it, or it could be refused for
  // the name with a 400 before the lookup gives the 404.
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    const auto r = as(method, "/exam-report-templates/" + std::to_string(gone), json{{"txt", "x"}});
    EXPECT_EQ(r.status, 404) << method;
    EXPECT_EQ(r.res.body, R"({"message":"not found"})") << method;
  }
}

TEST_F(ReportTemplates, WritesAnswerTheRecordOrAPlainMessage) {
  list();
  // The name is stored trimmed, and html left out comes back as an empty string rather than null.
  auto r = as("POST", "/exam-report-templates", {{"txt", "  AB Referral "}});
  EXPECT_EQ(r.status, 201);
  const int64_t id = r.json()["id"];
  EXPECT_EQ(r.json(), (json{{"id", id}, {"txt", "AB Referral"}, {"html", ""}}));
  EXPECT_EQ(liveTemplates(), 4);
  const std::string html = "<p> {{patientName}} </p>";
  r = as("PUT", "/exam-report-templates/" + std::to_string(id), {{"txt", "Referral"}, {"html", html}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), (json{{"id", id}, {"txt", "Referral"}, {"html", html}}));
  EXPECT_EQ(as("GET", "/exam-report-templates/" + std::to_string(id)).json()["html"], html);

  struct Case {
    const char* name;
    std::string method, target, body, want;
  };
  const std::vector<Case> cases = {
      {"a blank name", "POST", "/exam-report-templates", R"({"txt":"   "})", R"(400 {"message":"name required"})"},
      {"a blank name on update", "PUT", "/exam-report-templates/1", R"({"txt":""})",
       R"(400 {"message":"name required"})"},
      {"not JSON", "POST", "/exam-report-templates", "{", R"(400 {"message":"invalid request body"})"},
      {"a name of the wrong type", "POST", "/exam-report-templates", R"({"txt":5})",
       R"(400 {"message":"invalid request body"})"},
      {"id 0", "GET", "/exam-report-templates/0", "", R"(400 {"message":"invalid id"})"},
      {"id letters", "DELETE", "/exam-report-templates/ab", "", R"(400 {"message":"invalid id"})"},
  };
  for (const auto& c : cases) {
    // Built by hand because the body has to travel as raw text: a lone opening brace is no JSON
    // value that as() could take. The path prefix, content type and token are therefore set here.
    testsupport::Call call{.method = c.method, .target = "/api/v1" + c.target, .body = c.body};
    call.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + owner}};
    const auto got = testsupport::serve(*router, call);
    EXPECT_EQ(std::to_string(got.status) + " " + got.res.body, c.want) << c.name;
  }
}

TEST_F(ReportTemplates, PagingAndSearch) {
  list();
  // Three seeds and four extras give the total of 7 that the unfiltered cases expect.
  for (int i = 1; i <= 4; ++i) as("POST", "/exam-report-templates", {{"txt", fmt::format("Extra {}", i)}});
  // items is the number of rows on the page, total the number of matches over all pages. page and
  // pageSize are the values in effect after correction, not those sent.
  struct Case {
    const char* name;
    std::string query;
    size_t items;
    int64_t page, pageSize, total;
  };
  // Size 0 or text falls back to 50, 1000 is capped at 500, and page -3 becomes 1. At size 2 the 7
  // rows fill pages of 2, 2, 2 and 1, so page 4 has one. Of the forms tried, just the lower-case
  // all=true returns the full list, and pageSize still reports 2. The search is trimmed and
  // ignores case: %20eXtRa%203%20 decodes to " eXtRa 3 " and finds Extra 3.
  const std::vector<Case> cases = {
      {"defaults", "", 7, 1, 50, 7},
      {"page size 0", "?pageSize=0", 7, 1, 50, 7},
      {"page size 1000", "?pageSize=1000", 7, 1, 500, 7},
      {"page -3", "?page=-3&pageSize=2", 2, 1, 2, 7},
      {"page 4 of 2", "?page=4&pageSize=2", 1, 4, 2, 7},
      {"all=TRUE keeps paging", "?all=TRUE&pageSize=2", 2, 1, 2, 7},
      {"all=1 keeps paging", "?all=1&pageSize=2", 2, 1, 2, 7},
      {"all=true", "?all=true&pageSize=2", 7, 1, 2, 7},
      {"not a number", "?page=x&pageSize=y", 7, 1, 50, 7},
      {"search in other case", "?search=%20eXtRa%203%20", 1, 1, 50, 1},
      {"search for %", "?search=%25", 7, 1, 50, 7},
  };
  for (const auto& c : cases) {
    const json r = list(c.query);
    EXPECT_EQ(r["items"].size(), c.items) << c.name;
    EXPECT_EQ(r["page"], c.page) << c.name;
    EXPECT_EQ(r["pageSize"], c.pageSize) << c.name;
    EXPECT_EQ(r["totalCount"], c.total) << c.name;
  }
  EXPECT_EQ(names(list("?page=1&pageSize=2")), (std::vector<std::string>{"Extra 4", "Extra 3"}));
  EXPECT_EQ(names(list("?search=ab")).size(), 0u);
  as("POST", "/exam-report-templates", {{"txt", "AB Note"}});
  EXPECT_EQ(names(list("?search=ab")), (std::vector<std::string>{"AB Note"}));
}

class PrintLayouts : public RegistersHttp {
 protected:
  testsupport::Reply put(int64_t doctor, const json& body) {
    return as("PUT", fmt::format("/accounts/{}/doctor-exam-print-templates", doctor), body);
  }
  json layouts(int64_t doctor) {
    auto r = as("GET", fmt::format("/accounts/{}/doctor-exam-print-templates", doctor));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
};

// A save works by kind: it updates or adds the kinds named in the body and answers with the
// doctor's full list, so the size stays 4 when only lab is sent again.
TEST_F(PrintLayouts, OneLiveLayoutPerKindAndTheSavesRules) {
  const int64_t doctor = party("Dr Hany");
  EXPECT_EQ(layouts(doctor), json::array());
  // Seven items leave four layouts. " lab " is trimmed and replaces the earlier lab, so thermal
  // wins over A4; Lab with a capital and invoice are skipped without failing the save.
  auto r =
      put(doctor, json::array({{{"reportKind", "lab"}, {"paperSize", "A4"}, {"bgImageId", 9}},
                               {{"reportKind", " lab "}, {"paperSize", "thermal"}, {"bgImageId", 9}},
                               {{"reportKind", "Lab"}, {"paperSize", "A4"}},
                               {{"reportKind", "invoice"}, {"paperSize", "A4"}},
                               {{"reportKind", "drugs"}, {"paperSize", "a4"}, {"fieldsJson", "{bad"}},
                               {{"reportKind", "report"}, {"fieldsJson", "[1]"}, {"fields", {{{"x", 1}}}}},
                               {{"reportKind", "growth"}, {"paperSize", "Letter"}, {"fieldsJson", " {\"a\":2} "}}}));
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json saved = r.json();
  ASSERT_TRUE(saved.is_array());
  ASSERT_EQ(saved.size(), 4u);
  struct Want {
    const char* kind;
    const char* paper;
    json bg;
    std::string fieldsJson;
    json fields;
  };
  // a4, Letter and a missing size all become A5. Broken fieldsJson becomes an empty list, a fields
  // value wins over the fieldsJson beside it, and fieldsJson alone is stored without its outer
  // blanks.
  const std::vector<Want> want = {
      {"lab", "thermal", 9, "[]", json::array()},
      {"drugs", "A5", nullptr, "[]", json::array()},
      {"report", "A5", nullptr, R"([{"x":1}])", json::array({{{"x", 1}}})},
      {"growth", "A5", nullptr, R"({"a":2})", {{"a", 2}}},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(saved[i]["reportKind"], want[i].kind) << i;
    EXPECT_EQ(saved[i]["paperSize"], want[i].paper) << i;
    EXPECT_EQ(saved[i]["bgImageId"], want[i].bg) << i;
    EXPECT_EQ(saved[i]["fieldsJson"], want[i].fieldsJson) << i;
    EXPECT_EQ(saved[i]["fields"], want[i].fields) << i;
    EXPECT_EQ(saved[i]["doctorAccountId"], doctor) << i;
  }
  // The keys in their order, the list bare.
  EXPECT_EQ(r.res.body.rfind("[{\"id\":", 0), 0u);
  // Searched in the raw text, because nlohmann::json sorts the keys of an object and a parsed
  // comparison would miss a change of order.
  EXPECT_NE(r.res.body.find("\"paperSize\":\"thermal\",\"bgImageId\":9,\"fieldsJson\":\"[]\",\"fields\":[]}"),
            std::string::npos);

  // Leaving out the background image clears it; other kinds stay.
  r = put(doctor, json::array({{{"reportKind", "lab"}, {"paperSize", "A4"}}}));
  EXPECT_EQ(r.json()[0]["bgImageId"], nullptr);
  EXPECT_EQ(r.json()[0]["paperSize"], "A4");
  EXPECT_EQ(r.json().size(), 4u);
  EXPECT_EQ(put(doctor, json::array()).json(), layouts(doctor));
  // Put straight into the table, since a save would have turned this text into an empty list. A
  // read hands out the stored text unchanged, and only its parsed form falls back.
  exec(
      "UPDATE \"doctorExamPrintTemplate\" SET \"doctorExamPrintTemplateFieldsJson\" = 'not json' WHERE "
      "\"doctorExamPrintTemplateReportKind\" = 'growth'");
  EXPECT_EQ(layouts(doctor)[3]["fieldsJson"], "not json");
  EXPECT_EQ(layouts(doctor)[3]["fields"], json::array());

  const int64_t gone = party("Dr Gone");
  exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = ?", {gone});
  struct Case {
    const char* name;
    std::string method, target, body, want;
  };
  // The PUT bodies for the missing accounts are valid, so just the account can cause the 404. A
  // GET for an unknown account is no error and gives an empty list.
  const std::vector<Case> cases = {
      {"an unknown account", "PUT", "/accounts/999999/doctor-exam-print-templates", "[]",
       R"(404 {"message":"account not found"})"},
      {"a deleted account", "PUT", fmt::format("/accounts/{}/doctor-exam-print-templates", gone), "[]",
       R"(404 {"message":"account not found"})"},
      {"an unknown account's layouts", "GET", "/accounts/999999/doctor-exam-print-templates", "", "200 []"},
      {"id 0", "GET", "/accounts/0/doctor-exam-print-templates", "", R"(400 {"message":"invalid account id"})"},
      {"an object body", "PUT", fmt::format("/accounts/{}/doctor-exam-print-templates", doctor), "{}",
       R"(400 {"message":"invalid request body"})"},
      {"an item of the wrong shape", "PUT", fmt::format("/accounts/{}/doctor-exam-print-templates", doctor),
       R"([{"reportKind":3}])", R"(400 {"message":"invalid request body"})"},
  };
  for (const auto& c : cases) {
    testsupport::Call call{.method = c.method, .target = "/api/v1" + c.target, .body = c.body};
    call.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + owner}};
    const auto got = testsupport::serve(*router, call);
    EXPECT_EQ(std::to_string(got.status) + " " + got.res.body, c.want) << c.name;
  }
}

}  // namespace
}  // namespace qorvan::hospital::testing
