// The lab desk: orders of either kind, tests added by status, collection
// and results in one transaction each, components checked and flagged
// before approval, and the episode charged once per order.
#include <gtest/gtest.h>

#include <string>

#include "clinical_order_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Rounds of the approval race; a single pair of requests might not overlap and would prove little.
constexpr int kRounds = 20;

// Orders are inserted directly, so a test can begin in any status, even one the desk's routes
// would take several steps to reach.
class LabOrders : public ClinicalOrdersHttp {
 protected:
  void SetUp() override {
    ClinicalOrdersHttp::SetUp();
    // After the base set-up, so that the requests of these tests are made as the lab desk.
    token = labDesk;
  }
  // An order of the episode (0: by hand) in that status with one line per
  // service, all in the order's status.
  int64_t labOrder(const std::vector<int64_t>& services, std::string status = "Requested", int64_t ep = -1) {
    // The default -1 means the fixture's episode, 0 stores NULL for an order without one, and a
    // positive id names another episode.
    const int64_t o =
        id("INSERT INTO \"labOrder\" (\"labOrderEpisodeId\", \"labOrderPatientAccountId\", \"labOrderKind\", "
           "\"labOrderStatus\", \"labOrderIsDeleted\") VALUES (?, ?, 'Lab', ?, FALSE) RETURNING \"labOrderId\"",
           {ep < 0    ? db::Value(episode)
            : ep == 0 ? db::Value()
                      : db::Value(ep),
            patient, status});
    // Each line begins with the result 'kept', which later shows whether a step overwrote it. The
    // new ids are added at the end of testLines, so just after a call back() is the last line of
    // that order.
    for (int64_t s : services)
      testLines.push_back(
          id("INSERT INTO \"labOrderLine\" (\"labOrderLineOrderId\", \"labOrderLineServiceId\", "
             "\"labOrderLineServiceTxt\", \"labOrderLineResultTxt\", \"labOrderLineStatus\", "
             "\"labOrderLineIsDeleted\") VALUES (?, ?, 'Test', 'kept', ?, FALSE) RETURNING \"labOrderLineId\"",
             {o, s, status}));
    return o;
  }
  std::string labStatus(int64_t o) {
    return text("SELECT \"labOrderStatus\" FROM \"labOrder\" WHERE \"labOrderId\" = ?", {o});
  }
  json getOrder(int64_t o) {
    auto r = get(path("lab-orders", o));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
  Reply results(int64_t o, const json& lines) { return post(path("lab-orders", o, "/results"), {{"lines", lines}}); }
  // Line ids of all orders made so far in the test, in order of insertion; it is not cleared
  // between orders.
  std::vector<int64_t> testLines;
};

TEST_F(LabOrders, CreateChecksTheKindBeforeThePatient) {
  const int64_t cbc = service("CBC");
  struct Case {
    std::string name;
    json body;
    std::string want, kind;
  };
  // The kind is matched in any letter case and stored in one spelling, and a blank one means Lab.
  // The xray case is wrong in both kind and patient, so its answer shows which check comes first.
  const Case cases[] = {
      {"radiology in lower case", {{"patientAccountId", patient}, {"kind", "radiology"}}, "201", "Radiology"},
      {"blank kind", {{"patientAccountId", patient}, {"kind", "  "}}, "201", "Lab"},
      {"LAB", {{"patientAccountId", patient}, {"kind", "LAB"}}, "201", "Lab"},
      {"another word, unknown patient", {{"patientAccountId", 999999}, {"kind", "xray"}}, "400 invalidKind", ""},
      {"no patient", {{"kind", "Lab"}}, "400 patientRequired", ""},
      {"unknown patient", {{"patientAccountId", 999999}}, "400 invalidPatient", ""},
      {"lines not a list", {{"patientAccountId", patient}, {"lines", "x"}}, "400 invalidBody", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post("/api/v1/lab-orders", c.body);
    // Success is reduced to "201" so that one column of the table can hold both outcomes.
    EXPECT_EQ(r.status == 201 ? "201" : refusal(r), c.want) << r.res.body;
    if (r.status == 201) {
      EXPECT_EQ(r.json()["item"]["kind"], c.kind);
    }
  }
  // Four lines are sent and three kept: service 0 is dropped, a line without text takes the
  // service's name, an unknown service stays with an empty text, and a text of its own wins over
  // the name, trimmed.
  auto r = post("/api/v1/lab-orders", {{"patientAccountId", patient},
                                       {"notes", " fasting "},
                                       {"lines",
                                        {{{"serviceId", 0}},
                                         {{"serviceId", cbc}},
                                         {{"serviceId", 999999}},
                                         {{"serviceId", cbc}, {"serviceTxt", " Own "}}}}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  EXPECT_EQ(r.json()["item"]["notes"], "fasting");
  const json got = getOrder(r.json()["item"]["id"]);
  ASSERT_EQ(got["lines"].size(), 3u);
  EXPECT_EQ(got["lines"][0]["serviceTxt"], "CBC");
  EXPECT_EQ(got["lines"][1]["serviceTxt"], "");
  EXPECT_EQ(got["lines"][2]["serviceTxt"], "Own");
  // [] means the components were read and there are none; null is kept for components that could
  // not be read.
  EXPECT_EQ(got["lines"][0]["components"], json::array());
  EXPECT_EQ(got["item"]["status"], "Requested");
  // Among the orders made above, only the first case's is Radiology.
  EXPECT_EQ(get("/api/v1/lab-orders?kind=Radiology").json()["items"].size(), 1u);
  // The status filter is exact about letter case, unlike the kind on creation: the orders are
  // "Requested", so "requested" finds none.
  EXPECT_EQ(get("/api/v1/lab-orders?status=requested").json()["items"].size(), 0u);
}

TEST_F(LabOrders, LinesCollectionAndResultsByStatus) {
  const int64_t s = service("Glucose");
  struct Add {
    std::string status, want;
  };
  // Adding a test leaves the order's status as it was, and is refused once results have been
  // entered.
  for (const Add& a : {Add{"Requested", "200 Requested"}, Add{"Collected", "200 Collected"},
                       Add{"ResultEntered", "400 orderNotEditable"}, Add{"Approved", "400 orderNotEditable"}}) {
    const int64_t o = labOrder({}, a.status);
    auto r = post(path("lab-orders", o, "/lines"), {{"serviceId", s}});
    EXPECT_EQ(r.status == 200 ? "200 " + r.json()["item"]["status"].get<std::string>() : refusal(r), a.want) << a.status;
  }
  // A service text alone is not enough to add a line.
  EXPECT_EQ(refusal(post("/api/v1/lab-orders/1/lines", {{"serviceTxt", "x"}})), "400 serviceRequired");

  // Collecting a resulted order takes it back, the texts kept.
  const int64_t o = labOrder({s, s}, "ResultEntered");
  // The order just made has two lines, the last two in the vector, so its first is second from the
  // end.
  const int64_t firstLine = testLines[testLines.size() - 2];
  ASSERT_EQ(post(path("lab-orders", o, "/collect")).status, 200);
  EXPECT_EQ(labStatus(o), "Collected");
  for (const auto& l : getOrder(o)["lines"]) {
    EXPECT_EQ(l["status"], "Collected");
    EXPECT_EQ(l["resultTxt"], "kept");
  }
  const int64_t approved = labOrder({s}, "Approved");
  EXPECT_EQ(refusal(post(path("lab-orders", approved, "/collect"))), "400 alreadyApproved");
  // The line does belong to the order; the refusal comes from the order's status.
  EXPECT_EQ(refusal(results(approved, {{{"lineId", testLines.back()}}})), "400 alreadyApproved");

  // Results: [] refused; another order's line is left alone.
  EXPECT_EQ(refusal(results(o, json::array())), "400 linesRequired");
  const int64_t other = labOrder({s});
  const int64_t otherLine = testLines.back();
  // The foreign line does not fail the request: it is skipped, and the order's own line is still
  // saved.
  auto r = results(o, {{{"lineId", otherLine}, {"resultTxt", "stolen"}},
                       {{"lineId", firstLine}, {"resultTxt", " 5.4 mmol "}}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  // One line with a result is enough to move the order, although its second line is still only
  // collected.
  EXPECT_EQ(labStatus(o), "ResultEntered");
  EXPECT_EQ(labStatus(other), "Requested");
  const json lines = getOrder(o)["lines"];
  EXPECT_EQ(lines[0]["resultTxt"], "5.4 mmol");
  EXPECT_EQ(lines[0]["status"], "ResultEntered");
  EXPECT_EQ(lines[1]["status"], "Collected") << "a line not named keeps its status";
  EXPECT_EQ(getOrder(other)["lines"][0]["resultTxt"], "kept");
}

TEST_F(LabOrders, ApprovalChargesTheEpisodeOncePerOrder) {
  // Prices for the three outcomes: 80 is charged as it is, a missing price as 0, and a deleted
  // service as 0 despite its 30.
  const int64_t cbc = service("CBC", 80), xray = service("X-ray", db::Value()), gone = service("Gone", 30);
  exec("UPDATE \"service\" SET \"serviceIsDeleted\" = TRUE WHERE \"serviceId\" = ?", {gone});
  const int64_t hand = labOrder({cbc}, "Requested", 0);
  ASSERT_EQ(post(path("lab-orders", hand, "/approve")).status, 200);
  EXPECT_EQ(labStatus(hand), "Approved");
  EXPECT_EQ(charges(), 0) << "a hand order charges nothing";

  // The fourth line has service 0 and adds no charge, so four lines give three charges.
  const int64_t o = labOrder({cbc, xray, gone, 0});
  ASSERT_EQ(post(path("lab-orders", o, "/approve")).status, 200);
  const std::vector<std::string> want = {"LabOrder Service 80 x1 Test", "LabOrder Service 0 x1 Test",
                                         "LabOrder Service 0 x1 Test"};
  EXPECT_EQ(lines(episode), want);
  for (const auto& l : getOrder(o)["lines"]) EXPECT_EQ(l["status"], "Approved");
  // Again: nothing while one lives; all again once they were deleted.
  exec("UPDATE \"visitChargeLine\" SET \"visitChargeLineIsDeleted\" = TRUE WHERE \"visitChargeLineRefId\" = ?", {cbc});
  ASSERT_EQ(post(path("lab-orders", o, "/approve")).status, 200);
  // One of the three charges was deleted. The two still live block the whole order from being
  // charged again, so the missing one is not filled in.
  EXPECT_EQ(lines(episode).size(), 2u);
  exec("UPDATE \"visitChargeLine\" SET \"visitChargeLineIsDeleted\" = TRUE");
  ASSERT_EQ(post(path("lab-orders", o, "/approve")).status, 200);
  EXPECT_EQ(lines(episode), want);
  EXPECT_EQ(refusal(post("/api/v1/lab-orders/999999/approve")), "404 notFound");
}

TEST_F(LabOrders, ComponentsAreRequiredBeforeApprovalAndFlaggedOutOfRange) {
  const int64_t panel = service("Panel");
  const int64_t a = component(panel, "A"), b = component(panel, "B"), c = component(panel, "C");
  // The ranges overlap: 1 to 5 and 3 to 10. A value is in range when either rule accepts it, so
  // together they cover 1 to 10.
  rule(a, 1, 5);
  rule(a, 3, 10);
  const int64_t o = labOrder({panel});
  const int64_t line = testLines.back();
  // Sends components for the panel's one line; refused while the order is approved.
  auto set = [&](std::vector<json> comps) { return results(o, {{{"lineId", line}, {"components", comps}}}); };
  ASSERT_EQ(set({{{"componentId", a}, {"valueTxt", "4"}, {"numeric", 4}},
                 {{"componentId", b}, {"valueTxt", "x"}},
                 {{"componentId", c}, {"valueTxt", "   "}}})
                .status,
            200);
  // C was sent as spaces, which counts as no value, so the order cannot be approved yet.
  EXPECT_EQ(refusal(post(path("lab-orders", o, "/approve"))), "400 labComponentsIncomplete");
  EXPECT_EQ(labStatus(o), "ResultEntered");

  struct Case {
    double value;
    std::string flagIn, flagOut;
  };
  // Both ends are inclusive: 1 and 10 pass. Outside the ranges the flag becomes Abnormal, even
  // over one that was sent (11 with "Low"). In range the sent flag stays, as with 7 and "High". A
  // numeric of 0 is not flagged though it lies below both ranges, while -3 is.
  const Case cases[] = {{0.5, "", "Abnormal"}, {11, "Low", "Abnormal"}, {0, "", ""},         {1, "", ""},
                        {10, "", ""},          {7, "High", "High"},     {-3, "", "Abnormal"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    // The previous round left the order approved, and results would be refused in that status.
    exec("UPDATE \"labOrder\" SET \"labOrderStatus\" = 'ResultEntered' WHERE \"labOrderId\" = ?", {o});
    ASSERT_EQ(set({{{"componentId", a}, {"valueTxt", "v"}, {"numeric", k.value}, {"flag", k.flagIn}},
                   {{"componentId", b}, {"valueTxt", "x"}, {"numeric", 99}},
                   {{"componentId", c}, {"valueTxt", "y"}}})
                  .status,
              200);
    ASSERT_EQ(post(path("lab-orders", o, "/approve")).status, 200);
    const json comps = getOrder(o)["lines"][0]["components"];
    // The same three components are sent in each round, so a count of 3 shows that they replace
    // the earlier values and do not pile up.
    ASSERT_EQ(comps.size(), 3u);
    EXPECT_EQ(comps[0]["componentTxt"], "A");
    EXPECT_EQ(comps[0]["resultType"], "Numeric");
    EXPECT_EQ(comps[0]["flag"], k.flagOut);
    EXPECT_EQ(comps[1]["flag"], "") << "a component without rules is never flagged";
  }
  // An empty list keeps the set; an approved order is checked again.
  ASSERT_EQ(set({}).status, 400) << "approved: results refused";
  // Status set by hand to reopen the order, as the results route refuses an approved one.
  exec("UPDATE \"labOrder\" SET \"labOrderStatus\" = 'Collected' WHERE \"labOrderId\" = ?", {o});
  ASSERT_EQ(set({}).status, 200);
  EXPECT_EQ(getOrder(o)["lines"][0]["components"].size(), 3u);
  // Approved again by hand and then C's value blanked, so the next approval meets an already
  // approved order with a gap. It must be refused, not waved through on its status.
  exec("UPDATE \"labOrder\" SET \"labOrderStatus\" = 'Approved' WHERE \"labOrderId\" = ?", {o});
  exec(
      "UPDATE \"labOrderLineComponentResult\" SET \"labOrderLineComponentResultValueTxt\" = '' WHERE "
      "\"labOrderLineComponentResultComponentId\" = ?",
      {c});
  EXPECT_EQ(refusal(post(path("lab-orders", o, "/approve"))), "400 labComponentsIncomplete");

  // The service's components for the entry form; none gives [].
  auto r = get("/api/v1/services/" + std::to_string(panel) + "/result-components");
  ASSERT_EQ(r.status, 200) << r.res.body;
  ASSERT_EQ(r.json()["items"].size(), 3u);
  // The first component is A, with both of its rules.
  EXPECT_EQ(r.json()["items"][0]["rules"].size(), 2u);
  EXPECT_EQ(get("/api/v1/services/" + std::to_string(service("Plain")) + "/result-components").json()["items"],
            json::array());
  EXPECT_EQ(refusal(get("/api/v1/services/0/result-components")), "400 invalidId");
  EXPECT_EQ(get("/api/v1/services/" + std::to_string(panel)).status, 200) << "the service row still answers";
}

TEST_F(LabOrders, UnreadableComponentsLeaveTheLineWithNull) {
  const int64_t o = labOrder({service("Any")});
  // Dropping a column makes the query for components fail while the order and its lines can still
  // be read. The order must still answer 200, with null in place of the components.
  exec("ALTER TABLE \"labOrderLineComponentResult\" DROP \"labOrderLineComponentResultFlag\"");
  const json lines = getOrder(o)["lines"];
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0]["components"].is_null());
  EXPECT_EQ(lines[0]["serviceTxt"], "Test");
}

TEST_F(LabOrders, TwoApprovalsWriteOneSetOfCharges) {
  const int64_t cbc = service("CBC", 80), lipid = service("Lipids", 60);
  for (int i = 0; i < kRounds; ++i) {
    // A new episode for each round, so the charges counted below come from this round's order
    // alone.
    const int64_t ep = openEpisode();
    const int64_t o = labOrder({cbc, lipid}, "ResultEntered", ep);
    const std::string p = path("lab-orders", o, "/approve");
    // Neither request is refused: the one that comes second finds the charges already there and
    // still answers 200.
    EXPECT_EQ(race(p, p), (std::multiset<std::string>{"200", "200"})) << i;
    // Two services give two charges; four would mean that both approvals had written their own
    // set.
    EXPECT_EQ(lines(ep).size(), 2u) << i;
  }
}

}  // namespace
}  // namespace qorvan::testsupport
