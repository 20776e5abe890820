// The list's filters, sorting and paging, the code suggestion, and the
// refusals of the service rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// The tests count on starting with no services: the first suggestion must be SVC-001, and four
// creates must give a totalCount of 4.
class ServiceRoutes : public testsupport::ServicesHttp {};

TEST_F(ServiceRoutes, TheFirstCodeSuggestionAndThePathRefusals) {
  auto r = get("/api/v1/services/suggest-code");
  EXPECT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json().value("code", ""), "SVC-001");
  const int64_t gone = create(svc("SVC-001"));
  // The suggestion moves on once SVC-001 is stored; with nothing created in between it would stay
  // the same.
  EXPECT_EQ(get("/api/v1/services/suggest-code").json().value("code", ""), "SVC-002");
  ASSERT_EQ(call("DELETE", path(gone)).status, 200);
  // Each row holds a name, method, path, body and the expected status with its code. An id above
  // the INTEGER range, such as 99999999999, is a well-formed number and so answers 404, while 0
  // and a word answer 400. The bad body sent to the deleted id expects 400 and not 404, so the
  // body is parsed before the row is looked up.
  expectRefusals({
      {"id 0", "GET", "/api/v1/services/0", "", "400 invalidId"},
      {"a word", "GET", "/api/v1/services/x", "", "400 invalidId"},
      {"beyond INTEGER", "GET", "/api/v1/services/99999999999", "", "404 notFound"},
      {"deleted", "GET", path(gone), "", "404 notFound"},
      {"update of a deleted one", "PUT", path(gone), svc("Z").dump(), "404 notFound"},
      {"update with a word", "PUT", "/api/v1/services/x", svc("Z").dump(), "400 invalidId"},
      {"update with no JSON", "PUT", path(gone), "nope", "400 invalidRequestBody"},
      {"delete 0", "DELETE", "/api/v1/services/0", "", "400 invalidId"},
      {"delete beyond INTEGER", "DELETE", "/api/v1/services/99999999999", "", "404 notFound"},
      {"create with no JSON", "POST", "/api/v1/services", "[", "400 invalidRequestBody"},
  });
}

TEST_F(ServiceRoutes, FiltersAndSorting) {
  // The order of these four creates matters, because the unsorted lists below are expected in id
  // order.
  const int64_t all = create(svc("ALL"));
  const int64_t lab =
      create(svc("LAB", {{"allDepartments", false}, {"departmentId", dept[0]}, {"defaultOrderKind", "lab"}}));
  const int64_t ray = create(svc("RAY", {{"allDepartments", false},
                                         {"departmentId", dept[2]},
                                         {"defaultOrderKind", "Radiology"},
                                         {"showInReception", true}}));
  // No order kind is sent here or for ALL, yet both are expected under orderKind=lab, so a missing
  // kind counts as Lab.
  const int64_t den = create(
      svc("DEN", {{"allDepartments", false}, {"departmentId", dept[1]}, {"showInExam", true}, {"isActive", false}}));
  // The ids are compared as vectors, so a right set in the wrong order fails too.
  struct Case {
    std::string query;
    std::vector<int64_t> want;
  };
  // A department filter also returns the all-department service, which is why an id matching no
  // row still gives ALL. Values that can't be used (abc, 0, showInReception=1) switch their filter
  // off instead of refusing the request. An unknown sort key falls back to id but keeps its
  // direction, hence the reversed ids for price.
  const std::vector<Case> cases = {
      {"", {all, lab, ray, den}},  // inactive services are listed
      {"?departmentId=abc", {all, lab, ray, den}},
      {"?departmentId=0", {all, lab, ray, den}},
      {"?departmentId=" + std::to_string(dept[2]), {all, ray}},
      {"?departmentId=99999999999", {all}},
      {"?orderKind=lab", {all, lab, den}},
      {"?showInReception=1", {all, lab, ray, den}},
      {"?showInReception=%20TRUE", {ray}},
      {"?showInExam=true", {den}},
      {"?search=ra", {ray}},
      // Names Dental, Lab, Radiology; none for the all-department one.
      {"?sortBy=Department&sortDir=DESC", {ray, lab, den, all}},
      {"?sortBy=code", {all, den, lab, ray}},
      {"?sortBy=price&sortDir=desc", {den, ray, lab, all}},
      {"?pageSize=2&page=2", {ray, den}},
      {"?pageSize=2&page=9", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.query), c.want) << c.query;
  auto r = get("/api/v1/services?sortBy=Department&sortDir=DESC");
  EXPECT_EQ(r.json()["sortBy"], "department");
  EXPECT_EQ(r.json()["sortDir"], "desc");
  EXPECT_EQ(get("/api/v1/services?sortBy=price").json()["sortBy"], "id");
  EXPECT_EQ(get("/api/v1/services?sortBy=displayorder").json()["sortBy"], "displayOrder");
  // The total counts every match and not the page's rows, so it stays 4 on a page past the end.
  EXPECT_EQ(get("/api/v1/services?pageSize=2&page=9").json()["totalCount"], 4);
}

TEST_F(ServiceRoutes, AllAnswersUpToTenThousandServices) {
  // One statement puts in codes B0 to B9999 directly, without a request per row. That is exactly
  // the limit, so the next create is the one that tips the list over.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10000) DO BEGIN "
      "INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\", \"serviceIsAllDepartments\") "
      "VALUES ('B' || :i, 'Bulk', TRUE); i = i + 1; END END");
  auto r = get("/api/v1/services?all=1");
  ASSERT_EQ(r.status, 200) << r.res.body.substr(0, 300);
  EXPECT_EQ(r.json()["items"].size(), 10000u);
  EXPECT_EQ(r.json()["page"], 1);
  create(svc("ONE-MORE"));
  EXPECT_EQ(refusal(get("/api/v1/services?all=true")), "400 allTooLarge");
}

}  // namespace
