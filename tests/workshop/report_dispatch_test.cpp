// The report route through the real router: the slug check, the two report
// routes registered before it, and every one of the 24 slugs on an empty
// workshop answering the list reply without schema work once warm.
#include "auth/menu_presets.hpp"
#include "db/schema.hpp"
#include "report_fixture.hpp"

namespace qorvan::testsupport {
namespace {

TEST_F(WorkshopReports, EverySlugAnswersTheListReply) {
  const nlohmann::json keys = {"status", "items",  "page",    "pageSize", "totalCount",
                               "search", "sortBy", "sortDir", "all"};
  const auto pass = [&]() {
    for (const std::string& slug : auth::maintenanceReportSlugs()) {
      const Answer a = get(reader, slug, "?search=q&sortBy=id&sortDir=desc&page=2&pageSize=7");
      ASSERT_EQ(a.status, 200) << slug << " " << a.body.dump();
      nlohmann::json got = nlohmann::json::array();
      for (const auto& [k, v] : a.body.items()) got.push_back(k);
      std::sort(got.begin(), got.end());
      nlohmann::json want = keys;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << slug;
      EXPECT_EQ(a.body["status"], "ok") << slug;
      EXPECT_EQ(a.body["page"], 2) << slug;
      EXPECT_EQ(a.body["pageSize"], 7) << slug;
      EXPECT_EQ(a.body["search"], "q") << slug;
      EXPECT_EQ(a.body["sortBy"], "id") << slug;
      EXPECT_EQ(a.body["sortDir"], "desc") << slug;
      EXPECT_EQ(a.body["all"], false) << slug;
      EXPECT_EQ(a.body["totalCount"], slug == "executive-summary" ? 8 : 0) << slug;
    }
  };
  pass();
  EXPECT_EQ(auth::maintenanceReportSlugs().size(), 24u);
  // Warm: a steady report runs no schema work.
  const uint64_t ddl = db::schemaDDLCount();
  pass();
  EXPECT_EQ(db::schemaDDLCount(), ddl);
}

TEST_F(WorkshopReports, TheSlugDecidesTheReport) {
  struct Case {
    std::string slug;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Damages", 400, "invalidReportSlug"}, {"damage", 400, "invalidReportSlug"},
      {"nothing", 400, "invalidReportSlug"}, {"damages", 200, ""},
      {"executive-summary", 200, ""},
  };
  for (const Case& c : cases) {
    const Answer a = get(reader, c.slug);
    EXPECT_EQ(a.status, c.status) << c.slug << " " << a.body.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(a.body, (nlohmann::json{{"status", "error"}, {"message", c.message}})) << c.slug;
    }
  }
  // The two routes before the dispatcher answer with their own handlers.
  const Answer summary = get(reader, "summary");
  EXPECT_EQ(summary.status, 200);
  EXPECT_TRUE(summary.body.contains("requestCountsByStatus"));
  const Answer overdue = get(reader, "sla-overdue", "?slaKind=both");
  EXPECT_EQ(overdue.status, 400);
  EXPECT_EQ(overdue.body["message"], "invalidSlaKind");
  // The reports need "maintenance.reports.read".
  EXPECT_EQ(get(clerk, "damages").status, 403);
  EXPECT_EQ(get(viewer, "Damages").status, 403);
}

}  // namespace
}  // namespace qorvan::testsupport
