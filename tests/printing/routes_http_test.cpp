// The report engine's rows through the real router and middleware, signed
// in on a fresh installation: the refusals, the status without an engine,
// what reaches a stand-in engine, the download's name, the rate limit and
// the timing lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "printing/server/report_engine_routes.hpp"
#include "support/log_capture.hpp"
#include "support/signed_in_http.hpp"
#include "engine_fixture.hpp"

namespace qorvan::printingtest {
namespace {

using nlohmann::json;
using testsupport::RequestCase;

// A title, one column and one row pass the pdf row's checks, so the tests copy this and change one
// thing. In nlohmann's braces a list of pairs that start with a string becomes an object and other
// lists become arrays; the extra pair around the column and the row makes each an array of one
// object.
const json kConfig = {{"meta", {{"title", "Sales"}}},
                      {"table", {{"columns", {{{"key", "a"}, {"label", "A"}}}}, {"rows", {{{"a", 1}}}}}}};

// extra holds the fields beside the configuration, such as locale or fileName. config is set last
// and replaces one in extra.
std::string pdfBody(const json& config, const json& extra = json::object()) {
  json b = extra;
  b["config"] = config;
  return b.dump();
}

class ReportRoutes : public testsupport::SignedInHttp {
 protected:
  // The base signs in first. No engine is set here, so a test runs without one unless it calls
  // useStandIn.
  void SetUp() override {
    SignedInHttp::SetUp();
    // The sign-in's warm-up finds no engine; let it finish before a test
    // sets one.
    ASSERT_TRUE(printing::reportengine::waitPrewarmIdle(std::chrono::seconds(10)));
  }
  void TearDown() override { engine.clean(); }
  // The one-shot stand-in alone: it answers the configuration it got.
  void useStandIn() {
    if (platform::lookPath("node").empty()) GTEST_SKIP() << "node is not installed";
    engine.make();
    // With server.js gone there is no daemon script to start, and the PDF comes from cli.js, which
    // writes its input after a fixed prefix. That echo is what received() reads.
    fs::remove(engine.root / "server.js");
  }
  // The configuration the stand-in engine received.
  static json received(const testsupport::Reply& r) {
    EXPECT_TRUE(r.res.body.starts_with("%PDF-cli ")) << r.res.body;
    // Cuts the prefix and parses the rest. Exceptions are off, so text that is not JSON gives a
    // discarded value instead of a throw.
    return json::parse(r.res.body.substr(std::string("%PDF-cli ").size()), nullptr, false);
  }
  // Built before SetUp and destroyed after TearDown, so the environment settings it holds are put
  // back only once the daemon is stopped and the folder removed.
  StandIn engine;
};

TEST_F(ReportRoutes, Refusals) {
  // One copy has an empty rows array, the other a configuration locale outside ar and en; both are
  // sent to the pdf row and to the dry validation.
  json table = kConfig;
  table["table"]["rows"] = json::array();
  json fr = kConfig;
  fr["locale"] = "fr";
  // An empty object counts as a config, so it gets past "config is required" and its errors come
  // back joined by "; ". The case with a number as fileName also sends an empty config, yet is
  // answered as an invalid body: the field's type is checked before the configuration's content.
  expectRefusals({
      {"pdf: not JSON", "POST", "/api/v1/reports/engine/pdf", "{", "400 invalid request body"},
      {"pdf: a text fileName of another kind", "POST", "/api/v1/reports/engine/pdf", R"({"config":{},"fileName":3})",
       "400 invalid request body"},
      {"pdf: no config", "POST", "/api/v1/reports/engine/pdf", "{}", "400 config is required"},
      {"pdf: no rows", "POST", "/api/v1/reports/engine/pdf", pdfBody(table), "400 config.table.rows is required"},
      {"pdf: no meta, no table", "POST", "/api/v1/reports/engine/pdf", pdfBody(json::object()),
       "400 meta.title is required; table is required"},
      {"pdf: a configuration locale fr", "POST", "/api/v1/reports/engine/pdf", pdfBody(fr),
       "400 locale must be ar or en"},
      {"validate: not JSON", "POST", "/api/v1/reports/engine/validate", "[", "400 invalid request body"},
      {"validate: no config", "POST", "/api/v1/reports/engine/validate", "{}", "400 config is required"},
  });
  // Empty rows pass the dry validation.
  auto r = call("POST", "/api/v1/reports/engine/validate", pdfBody(table));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), json({{"status", "ok"}, {"validation", {{"ok", true}}}}));
  // The configuration that the pdf row answers with 400 comes back here as ok false with the same
  // message in a list.
  r = call("POST", "/api/v1/reports/engine/validate", pdfBody(fr));
  EXPECT_EQ(r.json()["validation"], json({{"ok", false}, {"errors", {"locale must be ar or en"}}}));
}

TEST_F(ReportRoutes, WithoutAnEngine) {
  auto status = get("/api/v1/reports/engine/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.json(), json({{"status", "ok"},
                                 {"engine",
                                  {{"ok", false},
                                   {"nodeModulesOk", false},
                                   {"error", "report-engine root not found"},
                                   {"daemonHealthy", false},
                                   {"daemonServerOk", false}}}}));
  testsupport::LogCapture log;
  // The spaces are trimmed before the value is compared, so " 1 " switches the timing lines on.
  core::env::ScopedSet timing("QORVAN_REPORT_TIMING", std::string(" 1 "));
  EXPECT_EQ(refusal(call("POST", "/api/v1/reports/engine/pdf", pdfBody(kConfig))), "503 reportEngineUnavailable");
  auto marks = log.matching("[report-timing] ");
  // One line for each step, the failing one included: the request ends in 503 and still reports
  // its time, and the last line carries the total.
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_TRUE(marks[0].find("[report-timing] open databases: +") != std::string::npos) << marks[0];
  EXPECT_TRUE(marks[1].find("[report-timing] enrich config: +") != std::string::npos) << marks[1];
  EXPECT_TRUE(marks[2].find("[report-timing] generate pdf: +") != std::string::npos) << marks[2];
  EXPECT_TRUE(marks[2].find(" (total ") != std::string::npos) << marks[2];
  // Only the written form counts: "true" leaves timing off. The capture still holds the three
  // earlier lines, so an unchanged count of 3 means the second request added none.
  core::env::ScopedSet off("QORVAN_REPORT_TIMING", std::string("true"));
  call("POST", "/api/v1/reports/engine/pdf", pdfBody(kConfig));
  EXPECT_EQ(log.matching("[report-timing] ").size(), 3u);
}

// A signed-in user learns the engine's state, not the machine's folders:
// the engine's files are named within the folder that holds it.
TEST_F(ReportRoutes, TheStatusNamesNoFolderOfTheMachine) {
  useStandIn();
  auto status = get("/api/v1/reports/engine/status");
  ASSERT_EQ(status.status, 200) << status.res.body;
  const json e = status.json()["engine"];
  EXPECT_EQ(e["ok"], true) << e.dump();
  EXPECT_EQ(e["root"], "report-engine");
  EXPECT_EQ(e["cliPath"], "report-engine/cli.js");
  EXPECT_FALSE(e.contains("nodeExecutable")) << "node on PATH lies outside the installation";
  EXPECT_EQ(status.res.body.find(engine.base.string()), std::string::npos) << status.res.body;
  // A quote followed by a slash is how an absolute path would start in the JSON, so this also
  // catches folders outside the temporary one, such as node's.
  EXPECT_EQ(status.res.body.find("\"/"), std::string::npos) << "no absolute path: " << status.res.body;
}

TEST_F(ReportRoutes, TheEngineGetsTheRequestLocaleAndTheDownloadItsName) {
  useStandIn();
  // The request's locale is trimmed and is not held to ar or en, unlike the locale inside the
  // configuration, which Refusals shows being turned down for the same fr.
  auto r = call("POST", "/api/v1/reports/engine/pdf", pdfBody(kConfig, {{"locale", " fr "}, {"fileName", "report"}}));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.res.body.size()));
  EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"report.pdf\"");
  json got = received(r);
  EXPECT_EQ(got["locale"], "fr");
  EXPECT_EQ(got["printMeta"]["language"], "fr");
  // The request sends no printMeta; the name is filled in from the signed-in user, while the table
  // below passes through unchanged.
  EXPECT_EQ(got["printMeta"]["userFullName"], "amira");
  EXPECT_EQ(got["table"], kConfig["table"]);

  // Without a request locale: Arabic.
  got = received(call("POST", "/api/v1/reports/engine/pdf", pdfBody(kConfig)));
  EXPECT_EQ(got["locale"], "ar");

  struct Case {
    std::string sent, want;
  };
  // An extension already there is kept in its own case; spaces at the ends go, and slash,
  // backslash and quote each become an underscore; an empty name takes the default.
  const std::vector<Case> names = {
      {"Report.PDF", "Report.PDF"},
      {" a/b\\c\"d ", "a_b_c_d.pdf"},
      {"", "qorvan-report.pdf"},
  };
  for (const auto& c : names) {
    auto d = call("POST", "/api/v1/reports/engine/pdf", pdfBody(kConfig, {{"fileName", c.sent}}));
    EXPECT_EQ(d.header("Content-Disposition"), "attachment; filename=\"" + c.want + "\"") << c.sent;
  }
}

TEST_F(ReportRoutes, TheBrandBranchReplacesTheSessionsWhenAbove0) {
  useStandIn();
  const int64_t main = inst.insertID("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
  const int64_t north = inst.insertID("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  // The user belongs to Main, so a report headed North can only come from the request's
  // brandBranchId.
  inst.addUser({.username = "hala",
                .password = "pass-word-2",
                .roleID = testsupport::addMenuRole(inst, "Sales reports", {"report-sales-period"}),
                .branchID = main});
  token = testsupport::signInThrough(*router, inst, "hala", "pass-word-2");
  struct Case {
    json brand;
    std::string branch;
  };
  // 0 and -4 fall back to the session's branch, while the real id of North replaces it. The user's
  // name stays the same in each case, as only the branch is swapped.
  for (const auto& c : std::vector<Case>{{0, "Main"}, {-4, "Main"}, {north, "North"}}) {
    auto got = received(call("POST", "/api/v1/reports/engine/pdf", pdfBody(kConfig, {{"brandBranchId", c.brand}})));
    EXPECT_EQ(got["meta"]["branch"], c.branch) << c.brand;
    EXPECT_EQ(got["printMeta"]["userFullName"], "hala");
  }
}

TEST_F(ReportRoutes, OnlyForTheReportScreens) {
  // Signed in, but with a role whose menu has no report screen. The body is a valid one, so the
  // 403 comes from the role and not from the content.
  inst.addUser({.username = "sami",
                .password = "pass-word-3",
                .roleID = testsupport::addMenuRole(inst, "Tables", {"dining-table-list"})});
  token = testsupport::signInThrough(*router, inst, "sami", "pass-word-3");
  for (const char* target : {"/api/v1/reports/engine/pdf", "/api/v1/reports/engine/validate"}) {
    EXPECT_EQ(call("POST", target, pdfBody(kConfig)).status, 403) << target;
  }
  EXPECT_EQ(get("/api/v1/reports/engine/status").status, 403);
}

TEST_F(ReportRoutes, The21stPdfWithinAMinuteIsRefused) {
  // This unsigned call does not use up the allowance: the 20 signed-in calls after it still get
  // through.
  EXPECT_EQ(call("POST", "/api/v1/reports/engine/pdf", "{}", false).status, 401);
  // Requests refused with 400 count towards the limit too, so the test needs no engine to reach
  // it.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(refusal(call("POST", "/api/v1/reports/engine/pdf", "{}")), "400 config is required") << i;
  }
  EXPECT_EQ(refusal(call("POST", "/api/v1/reports/engine/pdf", "{}")), "429 too many requests");
  // The other rows have no limit.
  EXPECT_EQ(call("POST", "/api/v1/reports/engine/validate", "{}").status, 400);
}

TEST(ReportPdfFileName, Cleaned) {
  struct Case {
    std::string sent, want;
  };
  const std::string n118(118, 'n');
  // The extension is added before the cut to 120 bytes and is not put back afterwards: 118 letters
  // plus ".pdf" make 122 bytes and end in ".p", and 130 letters lose the extension altogether.
  const std::vector<Case> cases = {
      {"report", "report.pdf"},
      {"Report.PDF", "Report.PDF"},
      {"x/y\\z\"w.pdf", "x_y_z_w.pdf"},
      {"   ", "qorvan-report.pdf"},
      {n118, n118 + ".p"},
      {std::string(130, 'n') + ".pdf", std::string(120, 'n')},
      // The cut counts bytes, even inside a character.
      {std::string(119, 'n') + "\xD8\xAA.pdf", std::string(119, 'n') + "\xD8"},
  };
  for (const auto& c : cases) EXPECT_EQ(printing::sanitizeReportPdfFileName(c.sent), c.want) << c.sent;
}

TEST(ShortDuration, GoLikeForms) {
  using namespace std::chrono;
  // The unit follows the size and trailing zeros are dropped: 1500 ms becomes 1.5s, 1234
  // microseconds become 1.234ms, and from a minute on the parts are written side by side, as in
  // 1m30s. Zero is written in seconds.
  EXPECT_EQ(printing::shortDuration(milliseconds(250)), "250ms");
  EXPECT_EQ(printing::shortDuration(milliseconds(1500)), "1.5s");
  EXPECT_EQ(printing::shortDuration(microseconds(1234)), "1.234ms");
  EXPECT_EQ(printing::shortDuration(nanoseconds(0)), "0s");
  EXPECT_EQ(printing::shortDuration(seconds(90)), "1m30s");
}

}  // namespace
}  // namespace qorvan::printingtest
