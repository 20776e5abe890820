// The repair's closing steps that move no money: rejection of the priced
// repair back to work, the customer's evaluation and the delivery, through
// the real router.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "sales/workshop_marks/states.hpp"
#include "tickets_fixture.hpp"

namespace {

using namespace qorvan;
using json = nlohmann::json;

// Fixture with one user who may reject, evaluate and deliver. He has no right to cancel, so the
// test that cancels makes its own user.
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
  // Request 999 does not exist, yet the answer is about the reason: a blank reason is refused
  // before the request is looked up.
  EXPECT_EQ(refusal(as(closer, "POST", req(999, "invoice/reject"), {{"reason", "   "}})), "400 rejectReasonRequired");
  EXPECT_EQ(refusal(as(closer, "POST", "/maintenance-requests/x/invoice/reject", {{"reason", "r"}})), "400 notFound");
  const int64_t t = inWork(1);
  const int64_t r = requestOf(t);
  // Kept as text so that the later comparison covers the whole timestamp. A rejection sends the
  // request back to InRepair, but the time it first went into repair has to survive that.
  const std::string firstInRepair = text(
      "SELECT CAST(\"maintenanceRequestInRepairAt\" AS VARCHAR(40)) FROM \"maintenanceRequest\" WHERE "
      "\"maintenanceRequestId\" = ?",
      {r});
  // While the ticket is still in work there is nothing to approve or reject. The technician's
  // submit below is what brings the request to a status that can be rejected.
  EXPECT_EQ(refusal(as(closer, "POST", req(r, "invoice/reject"), {{"reason", "too dear"}})), "400 requestNotApprovable");
  ASSERT_EQ(as(coord, "PUT", tk(t), {{"diagnosedFault", "d"}, {"actionsTaken", "a"}}).status, 200);
  ASSERT_EQ(as(ali.tok, "POST", tk(t, "submit")).status, 200);
  auto ok = as(closer, "POST", req(r, "invoice/reject"), {{"reason", " too dear "}});
  ASSERT_EQ(ok.status, 200) << ok.res.body;
  // One rejection moves two records, the request to InRepair and its ticket to InWork. If only the
  // request moved, the technician could not edit the ticket he has to work on again.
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
  // The first rejection took the request out of the approvable status, so repeating it is refused
  // until the ticket is submitted again.
  EXPECT_EQ(refusal(as(closer, "POST", req(r, "invoice/reject"), {{"reason", "again"}})), "400 requestNotApprovable");
}

TEST_F(Closing, EvaluationAndDeliveryCloseTheRepair) {
  const int64_t north = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
  // This user has the same two rights as the closer for these steps but belongs to another branch,
  // so his refusals come from the branch check alone.
  const std::string away = user("away", north, {"maintenance.evaluate", "maintenance.request.deliver"});
  const int64_t a = request(dev, "Approved", 1);
  const int64_t b = request(dev, "Approved", 2);
  struct Case {
    const char* name;
    std::string tok, target;
    json body;
    std::string want;
  };
  // The pairs fix the order of the checks. For a missing request a score of 0 is reported before
  // the 404, but for a request of another branch the 403 comes before a bad score or a body of the
  // wrong shape, so an outsider learns nothing about the body rules.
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

  // The text is 3004 characters with its blanks. The stored length of 3000 shows that the blanks
  // are trimmed and that none of the 3000 letters is cut off.
  const std::string notes = "  " + std::string(3000, 'n') + "  ";
  ASSERT_EQ(as(closer, "POST", req(a, "evaluate"), {{"score", 5}, {"notes", notes}}).status, 200);
  EXPECT_EQ(requestStatus(a), "Evaluated");
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ? AND "
            "\"maintenanceRequestEvaluationScore\" = 5 AND CHAR_LENGTH(\"maintenanceRequestEvaluationNotes\") = 3000",
            {a}),
      1);
  // The evaluation moved the request to Evaluated, from which it can be delivered but not
  // evaluated a second time.
  EXPECT_EQ(refusal(as(closer, "POST", req(a, "evaluate"), {{"score", 4}})), "400 requestNotEvaluable");
  ASSERT_EQ(as(closer, "POST", req(a, "deliver")).status, 200);
  EXPECT_EQ(requestStatus(a), "Delivered");

  // Delivered without evaluation, then no evaluation and no second delivery.
  ASSERT_EQ(as(closer, "POST", req(b, "deliver")).status, 200);
  EXPECT_EQ(refusal(as(closer, "POST", req(b, "evaluate"), {{"score", 3}})), "400 requestNotEvaluable");
  EXPECT_EQ(refusal(as(closer, "POST", req(b, "deliver"))), "400 requestNotDeliverable");
  // Both ways to delivery, with an evaluation and straight from Approved, must stamp the delivery
  // time, hence 2.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestDeliveredAt\" IS NOT NULL"), 2);
}

// Each step that moves a request from its own status, tried on a request in
// every status (stored in lower case too): it moves only from the statuses
// declared for it, to the status declared for it, and refuses the rest with
// its own code, leaving the request as it was.
TEST_F(Closing, EachStepMovesARequestOnlyAsDeclared) {
  namespace rr = states::repair_request;
  const std::string canceller = user("canceller", branch, {"maintenance.request.cancel"});
  // One step with a valid body and a user who holds its right, so that the request's status is the
  // only thing left that can refuse it.
  struct Step {
    std::string_view step;
    std::string token;
    json body;
    const char* refused;
    // A request already where the step puts it, when refused otherwise.
    const char* again = nullptr;
  };
  const std::vector<Step> steps = {
      {rr::kCancel,
       canceller,
       {{"cancelReason", "no longer wanted"}},
       "400 requestNotCancellable",
       "400 alreadyCancelled"},
      {rr::kReject, closer, {{"reason", "too dear"}}, "400 requestNotApprovable"},
      {rr::kEvaluate, closer, {{"score", 4}}, "400 requestNotEvaluable"},
      {rr::kDeliver, closer, nullptr, "400 requestNotDeliverable"},
  };
  // Raised before each use, so the first request gets 101 and no two requests in the loops share a
  // number.
  int64_t seq = 100;
  for (const auto& s : steps) {
    for (const std::string_view word : rr::kWords) {
      for (const bool lower : {false, true}) {
        std::string stored(word);
        if (lower)
          std::transform(stored.begin(), stored.end(), stored.begin(),
                         [](unsigned char ch) { return char(std::tolower(ch)); });
        const int64_t r = request(dev, stored, ++seq);
        // The step's name also serves as the end of its route, so a declared step whose name
        // differs from the route would fail here.
        const auto res = as(s.token, "POST", req(r, std::string(s.step)), s.body);
        const std::string where = std::string(s.step) + " from " + stored;
        // The expected result comes from the declared moves, so this loop proves that the routes
        // agree with the table. The table's own rules are checked in the test that follows.
        if (rr::mayTake(s.step, stored)) {
          EXPECT_EQ(res.status, 200) << where << ": " << res.res.body;
          EXPECT_EQ(requestStatus(r), rr::targetOf(s.step)) << where;
        } else {
          // Cancelling a request stored as "cancelled" answers alreadyCancelled, as the comparison
          // ignores case. Delivering a delivered one has no such code and answers
          // requestNotDeliverable.
          const bool there = s.again && core::text::equal_fold(stored, rr::targetOf(s.step));
          EXPECT_EQ(refusal(res), there ? s.again : s.refused) << where;
          // Compared with the word exactly as stored, so a refused step may not even rewrite
          // "received" in its usual spelling.
          EXPECT_EQ(requestStatus(r), stored) << where;
        }
      }
    }
  }
}

// The moves themselves: every step has one target, and nothing leaves a
// closed request.
TEST(RepairRequestMoves, NoStepLeavesAClosedRequestAndEachStepHasOneTarget) {
  namespace rr = states::repair_request;
  for (const auto& m : rr::kMoves) {
    EXPECT_TRUE(core::isState(rr::kWords, m.from)) << m.step;
    EXPECT_TRUE(core::isState(rr::kWords, m.to)) << m.step;
    // targetOf takes only the step, so if a step were listed with two different targets, at least
    // one of its rows would fail here.
    EXPECT_EQ(rr::targetOf(m.step), m.to) << m.step;
    for (const std::string_view closed : {rr::kCancelled, rr::kDelivered, rr::kReturnedUnrepaired})
      EXPECT_NE(m.from, closed) << m.step;
  }
  // Stored words are matched without regard to case or surrounding blanks. An unknown step is
  // answered with false instead of an error.
  EXPECT_TRUE(rr::mayTake(rr::kDeliver, "  evaluated "));
  EXPECT_FALSE(rr::mayTake(rr::kDeliver, "Delivered"));
  EXPECT_FALSE(rr::mayTake("no-such-step", "Received"));
}

}  // namespace
