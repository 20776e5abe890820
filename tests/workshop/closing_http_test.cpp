// The repair's closing steps that move no money: rejection of the priced
// repair back to work, the customer's evaluation and the delivery, through
// the real router.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tickets_fixture.hpp"

namespace {

using namespace qorvan;
using json = nlohmann::json;

class Closing : public testsupport::WorkshopTickets {
 protected:
  void SetUp() override {
    WorkshopTickets::SetUp();
    closer = user("closer", branch,
                  {"maintenance.invoice.reject", "maintenance.evaluate", "maintenance.request.deliver",
                   "maintenance.invoice.approve"});
  }
  std::string closer;
};

TEST_F(Closing, RejectionSendsTheRepairBackToWork) {
  EXPECT_EQ(refusal(as(closer, "POST", req(999, "invoice/reject"), {{"reason", "   "}})), "400 rejectReasonRequired");
  EXPECT_EQ(refusal(as(closer, "POST", "/maintenance-requests/x/invoice/reject", {{"reason", "r"}})), "400 notFound");
  const int64_t t = inWork(1);
  const int64_t r = requestOf(t);
  const std::string firstInRepair = text(
      "SELECT CAST(\"maintenanceRequestInRepairAt\" AS VARCHAR(40)) FROM \"maintenanceRequest\" WHERE "
      "\"maintenanceRequestId\" = ?",
      {r});
  EXPECT_EQ(refusal(as(closer, "POST", req(r, "invoice/reject"), {{"reason", "too dear"}})), "400 requestNotApprovable");
  ASSERT_EQ(as(coord, "PUT", tk(t), {{"diagnosedFault", "d"}, {"actionsTaken", "a"}}).status, 200);
  ASSERT_EQ(as(ali.tok, "POST", tk(t, "submit")).status, 200);
  auto ok = as(closer, "POST", req(r, "invoice/reject"), {{"reason", " too dear "}});
  ASSERT_EQ(ok.status, 200) << ok.res.body;
  EXPECT_EQ(requestStatus(r), "InRepair");
  EXPECT_EQ(ticketStatus(t), "InWork");
  EXPECT_EQ(text("SELECT \"maintenanceRequestInvoiceRejectedReason\" FROM \"maintenanceRequest\" WHERE "
                 "\"maintenanceRequestId\" = ?",
                 {r}),
            "too dear");
  EXPECT_EQ(text("SELECT CAST(\"maintenanceRequestInRepairAt\" AS VARCHAR(40)) FROM \"maintenanceRequest\" WHERE "
                 "\"maintenanceRequestId\" = ?",
                 {r}),
            firstInRepair);
  EXPECT_EQ(refusal(as(closer, "POST", req(r, "invoice/reject"), {{"reason", "again"}})), "400 requestNotApprovable");
}

TEST_F(Closing, EvaluationAndDeliveryCloseTheRepair) {
  const int64_t north = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  const std::string away = user("away", north, {"maintenance.evaluate", "maintenance.request.deliver"});
  const int64_t a = request(dev, "Approved", 1);
  const int64_t b = request(dev, "Approved", 2);
  struct Case {
    const char* name;
    std::string tok, target;
    json body;
    std::string want;
  };
  const std::vector<Case> refusals = {
      {"score 0", closer, req(9999, "evaluate"), {{"score", 0}}, "400 evaluationScoreRequired"},
      {"score 6", closer, req(a, "evaluate"), {{"score", 6}}, "400 evaluationScoreRequired"},
      {"a body of the wrong shape", closer, req(a, "evaluate"), {{"score", "five"}}, "400 dataError"},
      {"missing", closer, req(9999, "evaluate"), {{"score", 5}}, "404 notFound"},
      {"another branch's delivery", away, req(a, "deliver"), nullptr, "403 forbiddenOperation"},
      {"another branch's evaluation of score 0", away, req(a, "evaluate"), {{"score", 0}}, "403 forbiddenOperation"},
      {"another branch's evaluation of the wrong shape",
       away,
       req(a, "evaluate"),
       {{"score", "five"}},
       "403 forbiddenOperation"},
      {"bad id", closer, "/maintenance-requests/0/deliver", nullptr, "400 notFound"},
  };
  for (const auto& c : refusals) EXPECT_EQ(refusal(as(c.tok, "POST", c.target, c.body)), c.want) << c.name;

  const std::string notes = "  " + std::string(3000, 'n') + "  ";
  ASSERT_EQ(as(closer, "POST", req(a, "evaluate"), {{"score", 5}, {"notes", notes}}).status, 200);
  EXPECT_EQ(requestStatus(a), "Evaluated");
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ? AND "
            "\"maintenanceRequestEvaluationScore\" = 5 AND CHAR_LENGTH(\"maintenanceRequestEvaluationNotes\") = 3000",
            {a}),
      1);
  EXPECT_EQ(refusal(as(closer, "POST", req(a, "evaluate"), {{"score", 4}})), "400 requestNotEvaluable");
  ASSERT_EQ(as(closer, "POST", req(a, "deliver")).status, 200);
  EXPECT_EQ(requestStatus(a), "Delivered");

  // Delivered without evaluation, then no evaluation and no second delivery.
  ASSERT_EQ(as(closer, "POST", req(b, "deliver")).status, 200);
  EXPECT_EQ(refusal(as(closer, "POST", req(b, "evaluate"), {{"score", 3}})), "400 requestNotEvaluable");
  EXPECT_EQ(refusal(as(closer, "POST", req(b, "deliver"))), "400 requestNotDeliverable");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestDeliveredAt\" IS NOT NULL"), 2);
}

}  // namespace
