// The print agents' protocol through the real router: a stand-in agent
// claims due jobs, prints them into a recording printer and reports them;
// stale leases, failures with their delays, counts and racing agents.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "printing/print_jobs.hpp"
#include "restaurant/server/kitchen_fixture.hpp"
#include "support/statement_texts.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::Reply;

namespace {

// The members are public because RecordingAgent, which is not derived from this fixture, claims
// and completes through them.
class PrintAgents : public testsupport::KitchenHttp {
 public:
  void SetUp() override {
    KitchenHttp::SetUp();
    // Two agents with the same right in different branches: the first is the default sender of
    // claim and complete, the second shows what another branch sees.
    agentTok = user("agent", branch, {"ops.print"});
    northAgent = user("north-agent", otherBranch, {"ops.print"});
  }
  // Writes the row directly, so a test can build jobs without a printer or a branch, where nullopt
  // is stored as NULL. The due time is counted from the database's clock, and each job asks for
  // two copies.
  int64_t job(std::optional<int64_t> printerID, std::optional<int64_t> branchID, int dueInSeconds = 0,
              const std::string& payload = "ticket") {
    return id(
        "INSERT INTO \"printQueueJob\" (\"printQueueJobPrinterId\", \"printQueueJobBranchId\", "
        "\"printQueueJobStatus\", \"printQueueJobKind\", \"printQueueJobPayload\", \"printQueueJobAttempts\", "
        "\"printQueueJobCopies\", \"printQueueJobNextAttemptAt\", \"printQueueJobIsDeleted\") "
        "VALUES (?, ?, 'Queued', 'Receipt', ?, 0, 2, DATEADD(SECOND, ?, CURRENT_TIMESTAMP), FALSE) "
        "RETURNING \"printQueueJobId\"",
        {printerID, branchID, payload, dueInSeconds});
  }
  // An empty token means the branch's own agent.
  Reply claim(const json& body, const std::string& tok = "") {
    return as(tok.empty() ? agentTok : tok, "POST", "/pos/print-queue/claim", body);
  }
  Reply complete(int64_t jobID, const json& body, const std::string& tok = "") {
    return as(tok.empty() ? agentTok : tok, "POST", "/pos/print-queue/" + std::to_string(jobID) + "/complete", body);
  }
  std::vector<int64_t> ids(const Reply& r) {
    std::vector<int64_t> out;
    const json j = r.json();
    for (const auto& it : j["items"]) out.push_back(it["id"].get<int64_t>());
    return out;
  }
  // expr goes into the statement as it is, so it can join several columns into one text; the cast
  // lets numbers be compared as strings.
  std::string col(int64_t jobID, const std::string& expr) {
    return text("SELECT CAST(" + expr + " AS VARCHAR(300)) FROM \"printQueueJob\" WHERE \"printQueueJobId\" = ?",
                {jobID});
  }

  std::string agentTok, northAgent;
};

// A stand-in agent: claims, prints each copy into its record and reports.
struct RecordingAgent {
  PrintAgents& t;
  std::string id;
  std::vector<std::string> printed;
  // Claims once, prints and completes each job it got, and returns the number of jobs, not of
  // copies. Fields in extra override the agent's id and the limit of 50.
  int run(const json& extra = json::object()) {
    json body = {{"agentId", id}, {"limit", 50}};
    body.update(extra);
    auto r = t.claim(body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    int n = 0;
    const json reply = r.json();
    for (const auto& job : reply["items"]) {
      // A job made by job() has two copies, so its payload is recorded twice.
      for (int c = 0; c < job["copies"].get<int>(); ++c) printed.push_back(job["payload"].get<std::string>());
      // Reports with the id from the reply, not its own: the server may have cut a long one, and a
      // completion must name the lease's owner as stored.
      auto done = t.complete(job["id"].get<int64_t>(), {{"agentId", reply["agentId"]}});
      EXPECT_EQ(done.status, 200) << done.res.body;
      ++n;
    }
    return n;
  }
};

TEST_F(PrintAgents, AClaimHandsOutOnlyTheBranchsDueJobsWithAPrinter) {
  const int64_t due = job(printer, branch, 0, "due");
  job(std::nullopt, branch);   // no printer
  job(printer, branch, 600);   // not yet due
  job(printer, otherBranch);   // another branch
  job(printer, std::nullopt);  // no branch
  RecordingAgent agent{*this, "till-agent"};
  EXPECT_EQ(agent.run(), 1);
  EXPECT_EQ(agent.printed, (std::vector<std::string>{"due", "due"}));
  // Printed after one attempt, with the lease owner cleared and the print time set.
  EXPECT_EQ(col(due,
                "\"printQueueJobStatus\" || '/' || \"printQueueJobAttempts\" || '/' || "
                "COALESCE(\"printQueueJobLeaseOwner\", '-') || '/' || "
                "IIF(\"printQueueJobPrintedAt\" IS NULL, 'no', 'ok')"),
            "Printed/1/-/ok");
  auto sum = as(agentTok, "GET", "/pos/print-queue/summary");
  ASSERT_EQ(sum.status, 200) << sum.res.body;
  // The two queued jobs are the one without a printer and the one due in ten minutes. The job
  // without a branch and the other branch's job are not counted here.
  EXPECT_EQ(sum.json()["summary"],
            (json{{"queued", 2}, {"printing", 0}, {"printed", 1}, {"failed", 0}, {"cancelled", 0}}));
  auto north = as(northAgent, "GET", "/pos/print-queue/summary");
  EXPECT_EQ(north.json()["summary"]["queued"], 1);
  // With no rows left for the branch, the summary must still give a 0 for each status.
  exec("DELETE FROM \"printQueueJob\" WHERE \"printQueueJobBranchId\" = ?", {otherBranch});
  EXPECT_EQ(as(northAgent, "GET", "/pos/print-queue/summary").json()["summary"],
            (json{{"queued", 0}, {"printing", 0}, {"printed", 0}, {"failed", 0}, {"cancelled", 0}}));
}

TEST_F(PrintAgents, TheLimitIsTenByDefaultAndAtMostFifty) {
  // The jobs of the first claim stay leased, so 60 are made to serve both: 10 for the limit of 0
  // and 50 for the limit of 51.
  for (int i = 0; i < 60; ++i) job(printer, branch);
  EXPECT_EQ(ids(claim({{"agentId", "a"}, {"limit", 0}})).size(), 10u);
  EXPECT_EQ(ids(claim({{"agentId", "a"}, {"limit", 51}})).size(), 50u);
  // An id of spaces counts as missing, while a number in its place makes the whole body invalid.
  EXPECT_EQ(claim({{"agentId", "  "}}).json()["message"], "agentIdRequired");
  EXPECT_EQ(claim({{"agentId", 5}}).json()["message"], "invalidBody");
}

// Each size claims through one statement: agents asking for other sizes
// would otherwise fill every attachment's statement cache.
TEST_F(PrintAgents, ClaimsOfOtherSizesRunTheSameStatements) {
  for (int i = 0; i < 12; ++i) job(printer, branch);
  // Collects the statements run during one claim. The size check inside makes sure that the claim
  // really took as many jobs as asked; two and then three fit into the twelve.
  const auto claimOf = [&](int limit) {
    return testsupport::statementTextsOf([&] {
      EXPECT_EQ(ids(claim({{"agentId", "a"}, {"limit", limit}})).size(), size_t(limit));
    });
  };
  const auto a = claimOf(2);
  // An empty list means the limit is not written into the statement's text, so the claim of 3
  // reuses the statements of the claim of 2.
  EXPECT_EQ(testsupport::numbersWrittenInto(a, claimOf(3)), std::vector<std::string>{});
}

TEST_F(PrintAgents, ALongAgentIdIsCutAndFailuresComeBackLaterThenFail) {
  const int64_t j = job(printer, branch);
  const std::string longID(230, 'x');
  auto r = claim({{"agentId", longID}});
  ASSERT_EQ(ids(r), std::vector<int64_t>{j});
  const std::string echoed = r.json()["agentId"];
  // The id of 230 characters is cut to 222 for the lease, and the reply carries the cut form.
  EXPECT_EQ(echoed.size(), 222u);
  // The uncut id does not match the stored owner, so the lease counts as lost; the echoed id works
  // on the same job just after. An ok of null is taken as success.
  auto lost = complete(j, {{"agentId", longID}});
  EXPECT_EQ(lost.status, 409);
  EXPECT_EQ(lost.json()["message"], "leaseLost");
  EXPECT_EQ(complete(j, {{"agentId", echoed}, {"ok", nullptr}}).json()["statusValue"], "Printed");
  // Failures: the fourth queues again 80 s later, the fifth ends it.
  const int64_t f = job(printer, branch);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    // A failed job gets a later due time, so it is moved into the past before each claim;
    // otherwise the next round would find nothing.
    exec(
        "UPDATE \"printQueueJob\" SET \"printQueueJobNextAttemptAt\" = DATEADD(SECOND, -1, CURRENT_TIMESTAMP) "
        "WHERE \"printQueueJobId\" = ?",
        {f});
    ASSERT_EQ(ids(claim({{"agentId", "a"}})), std::vector<int64_t>{f}) << attempt;
    auto done = complete(f, {{"agentId", "a"}, {"ok", false}, {"errorTxt", " paper out "}});
    ASSERT_EQ(done.status, 200) << done.res.body;
    EXPECT_EQ(done.json()["attempts"], attempt);
    // Attempts 1 to 4 put the job back in the queue, and the fifth failure is final.
    EXPECT_EQ(done.json()["statusValue"], attempt < 5 ? "Queued" : "Failed");
    if (attempt == 4) {
      // Both times come from the row itself, so the 80 seconds do not depend on when this query
      // runs.
      EXPECT_EQ(col(f, "DATEDIFF(SECOND FROM \"printQueueJobDateTime\" TO \"printQueueJobNextAttemptAt\")"), "80");
    }
  }
  EXPECT_EQ(col(f, "\"printQueueJobErrorTxt\""), "paper out");
  // An unknown job and a job of another branch get the same 404.
  EXPECT_EQ(complete(99999, {{"agentId", "a"}}).status, 404);
  EXPECT_EQ(complete(job(printer, otherBranch), {{"agentId", "a"}}).status, 404);
}

TEST_F(PrintAgents, StaleLeasesReturnToTheQueueOrFail) {
  const int64_t young = job(printer, branch), old = job(printer, branch);
  // There is no WHERE, so both jobs become leases that are three minutes old, held by an agent
  // that is gone. The attempts alone tell them apart: 2 for young and 5 for old.
  exec(
      "UPDATE \"printQueueJob\" SET \"printQueueJobStatus\" = 'Printing', \"printQueueJobLeaseOwner\" = 'gone', "
      "\"printQueueJobLeasedAt\" = DATEADD(MINUTE, -3, CURRENT_TIMESTAMP), \"printQueueJobAttempts\" = "
      "IIF(\"printQueueJobId\" = ?, 2, 5)",
      {young});
  // The claim itself clears stale leases first. young returns to the queue and is leased again at
  // once, which takes its attempts from 2 to 3 and leaves the expiry as its error text; old has
  // used its five attempts and fails instead.
  auto r = claim({{"agentId", "fresh"}});
  EXPECT_EQ(ids(r), std::vector<int64_t>{young});
  EXPECT_EQ(col(young, "\"printQueueJobErrorTxt\" || '/' || \"printQueueJobAttempts\""), "leaseExpired/3");
  EXPECT_EQ(col(old, "\"printQueueJobStatus\" || '/' || \"printQueueJobErrorTxt\""), "Failed/maxAttempts");
}

TEST_F(PrintAgents, RacingAgentsHoldEachJobOnce) {
  // The order of the two threads differs from run to run, so the race is repeated, each time on an
  // emptied queue.
  for (int round = 0; round < 20; ++round) {
    exec("DELETE FROM \"printQueueJob\"");
    std::set<int64_t> all;
    // Five jobs are fewer than the default limit of ten, so either agent could take them all and
    // both compete for the same rows.
    for (int i = 0; i < 5; ++i) all.insert(job(printer, branch));
    Reply a, b;
    std::thread ta([&] { a = claim({{"agentId", "a"}}); });
    std::thread tb([&] { b = claim({{"agentId", "b"}}); });
    ta.join();
    tb.join();
    ASSERT_EQ(a.status, 200) << a.res.body;
    ASSERT_EQ(b.status, 200) << b.res.body;
    // A multiset keeps duplicates: equality with all shows that no job was left out, and the size
    // of 5 that none was handed to both agents.
    std::multiset<int64_t> held;
    for (int64_t i : ids(a)) held.insert(i);
    for (int64_t i : ids(b)) held.insert(i);
    EXPECT_EQ(std::set<int64_t>(held.begin(), held.end()), all);
    EXPECT_EQ(held.size(), 5u);
  }
}

TEST_F(PrintAgents, ACompletionRacingAnotherAgentsClaimLeavesThatLease) {
  for (int round = 0; round < 20; ++round) {
    const int64_t j = job(printer, branch);
    ASSERT_EQ(ids(claim({{"agentId", "first"}})), std::vector<int64_t>{j});
    // The first lease went stale and came back; a second agent claims while
    // the first reports late.
    exec(
        "UPDATE \"printQueueJob\" SET \"printQueueJobLeasedAt\" = DATEADD(MINUTE, -4, CURRENT_TIMESTAMP) "
        "WHERE \"printQueueJobId\" = ?",
        {j});
    Reply late, second;
    std::thread ta([&] { late = complete(j, {{"agentId", "first"}}); });
    std::thread tb([&] { second = claim({{"agentId", "second"}}); });
    ta.join();
    tb.join();
    const bool claimed = !ids(second).empty();
    const std::string state = col(j, "\"printQueueJobStatus\" || '/' || COALESCE(\"printQueueJobLeaseOwner\", '-')");
    if (claimed) {
      // Whichever came first, the second agent's lease stands, or the job
      // was printed before the second agent took it again.
      EXPECT_TRUE(state == "Printing/second" || state == "Printed/-") << state << " " << late.res.body;
      // A refused report means the second claim came first, so its lease must be untouched.
      if (late.status == 409) {
        EXPECT_EQ(state, "Printing/second");
      }
    } else {
      // Nothing claimed means the late report won: the job is printed and its lease cleared, which
      // leaves the second agent nothing to take.
      EXPECT_EQ(state, "Printed/-") << late.res.body;
    }
    // Empties the queue, so that the next round's first claim finds its own job alone.
    exec("DELETE FROM \"printQueueJob\"");
  }
}

TEST_F(PrintAgents, AJobQueuedInARolledBackTransactionIsNeverSeen) {
  for (int round = 0; round < 20; ++round) {
    {
      db::Tx tx = inst.db()->begin(inst.ctx());
      // Queues inside the caller's transaction, so the job exists only if that transaction
      // commits; here it is rolled back before an agent asks.
      printing::enqueuePrintJobTx(inst.ctx(), tx, {.printerId = printer, .branchId = branch, .kind = "Receipt"});
      tx.rollback();
    }
    EXPECT_EQ(ids(claim({{"agentId", "a"}})).size(), 0u);
  }
  // A claim shows due jobs only; the count also rules out a row left behind in some other state.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"printQueueJob\""), 0);
}

}  // namespace
