// The print queue as operators see it: the list's filters and rows, the
// status set by hand, the retry, and a retry racing an agent's claim.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/text.hpp"
#include "kitchen_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::Reply;

namespace {

class PrintQueue : public testsupport::KitchenHttp {
 public:
  void SetUp() override {
    // The base makes the branch, printer and kitchen that job fills in, so it must run first.
    KitchenHttp::SetUp();
    printer2 = id("INSERT INTO \"printer\" (\"printerTxt\") VALUES ('Bar printer') RETURNING \"printerId\"");
    operatorTok = user("printdesk", branch, {"ops.print"});
  }
  // A job set straight in the database; its id.
  int64_t job(const std::string& status, int64_t attempts = 0, std::optional<int64_t> branchID = {},
              std::optional<std::string> lease = {}, std::string error = "") {
    // The lease is bound twice: once as the owner and once to decide whether a lease time is set,
    // so a job has both or neither. The casts give the parameter a type, which a bare ? IS NULL
    // would not have. The next attempt lies five minutes ahead, so a job is not due until
    // something changes that.
    return id(
        "INSERT INTO \"printQueueJob\" (\"printQueueJobCenterId\", \"printQueueJobPrinterId\", "
        "\"printQueueJobBranchId\", \"printQueueJobStatus\", \"printQueueJobKind\", \"printQueueJobPayload\", "
        "\"printQueueJobAttempts\", \"printQueueJobLeaseOwner\", \"printQueueJobLeasedAt\", "
        "\"printQueueJobErrorTxt\", \"printQueueJobNextAttemptAt\", \"printQueueJobIsDeleted\") "
        "VALUES (?, ?, ?, ?, 'Kitchen', 'ticket', ?, CAST(? AS VARCHAR(222)), "
        "CASE WHEN CAST(? AS VARCHAR(222)) IS NULL THEN NULL ELSE CURRENT_TIMESTAMP END, ?, "
        "DATEADD(MINUTE, 5, CURRENT_TIMESTAMP), FALSE) RETURNING \"printQueueJobId\"",
        {kitchen, printer, branchID.value_or(branch), status, attempts, lease, lease, error});
  }
  std::vector<std::string> statuses(const std::string& target) {
    auto r = as(operatorTok, "GET", target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.res.body;
    std::vector<std::string> out;
    // The parsed reply is kept in a variable because the loop refers into it; a temporary would be
    // gone before the first pass.
    const json j = r.json();
    for (const auto& it : j["items"]) out.push_back(it["status"].get<std::string>());
    return out;
  }
  std::string col(int64_t jobID, const std::string& expr) {
    // The expression becomes part of the SQL, so a test can join several columns into one text.
    // The cast lets numbers and times be compared as strings.
    return text("SELECT CAST(" + expr + " AS VARCHAR(300)) FROM \"printQueueJob\" WHERE \"printQueueJobId\" = ?",
                {jobID});
  }
  Reply setStatus(int64_t jobID, const json& body, const std::string& tok = "") {
    return as(tok.empty() ? operatorTok : tok, "POST", "/pos/print-queue/" + std::to_string(jobID) + "/status", body);
  }
  Reply retry(int64_t jobID, const std::string& tok = "") {
    return as(tok.empty() ? operatorTok : tok, "POST", "/pos/print-queue/" + std::to_string(jobID) + "/retry");
  }

  std::string operatorTok;
  int64_t printer2 = 0;
};

TEST_F(PrintQueue, TheListFiltersByStatusAndPendingAndShowsTheBranchOnly) {
  // Inserted in this order and listed newest first, so the expected lists run backwards from
  // Cancelled to Queued.
  for (const char* s : {"Queued", "Printing", "Printed", "Failed", "Cancelled"}) job(s);
  job("Queued", 0, otherBranch);
  // Pending means Queued, Printing or Failed. The flag is read from 1 or true; TRUE in capitals
  // filters nothing. The status is trimmed but keeps its case, so printed gives an empty list with
  // status 200, not an error. An empty centerId counts as no filter.
  const struct {
    const char* query;
    std::vector<std::string> want;  // newest first
  } cases[] = {
      {"?status=Queued&pendingOnly=1", {"Queued"}},
      {"?pendingOnly=1", {"Failed", "Printing", "Queued"}},
      {"?pendingOnly=true", {"Failed", "Printing", "Queued"}},
      {"?pendingOnly=TRUE", {"Cancelled", "Failed", "Printed", "Printing", "Queued"}},
      {"?status=%20Printed%20", {"Printed"}},
      {"?status=printed", {}},
      {"", {"Cancelled", "Failed", "Printed", "Printing", "Queued"}},
      {"?centerId=", {"Cancelled", "Failed", "Printed", "Printing", "Queued"}},
  };
  for (const auto& c : cases) EXPECT_EQ(statuses(std::string("/pos/print-queue") + c.query), c.want) << c.query;
  // The centre and printer names ride along; ids the database cannot read
  // fail there.
  auto r = as(operatorTok, "GET", "/pos/print-queue?status=Queued");
  // Of the two Queued jobs only this branch's is listed, so the first item is the one made in the
  // loop.
  const json item = r.json()["items"][0];
  EXPECT_EQ(item["centerTxt"], "Kitchen");
  EXPECT_EQ(item["printerTxt"], "Pass");
  EXPECT_EQ(item["kind"], "Kitchen");
  // The insert in job names no copies, so 1 is what a job gets without them.
  EXPECT_EQ(item["copies"], 1);
  // A job without a lease shows an empty text here, not null.
  EXPECT_EQ(item["leasedAt"], "");
  EXPECT_NE(item["nextAttemptAt"], "");
  // The database refuses the text; the error model answers it as the
  // sender's fault.
  auto unread = as(operatorTok, "GET", "/pos/print-queue?centerId=x");
  EXPECT_EQ(unread.status, 400);
  EXPECT_EQ(unread.json()["message"], "dataError");
  // The jobs made here belong to the kitchen, so the bar's list is empty.
  EXPECT_EQ(statuses("/pos/print-queue?centerId=" + std::to_string(bar)).size(), 0u);
}

TEST_F(PrintQueue, TheListHoldsTheNewest200) {
  // One block inserts 205 rows, i from 0 to 204, five more than the list returns. The ids run on
  // without gaps, which the check of newest - 199 below relies on.
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 205) DO BEGIN "
      "INSERT INTO \"printQueueJob\" (\"printQueueJobBranchId\", \"printQueueJobStatus\", \"printQueueJobIsDeleted\") "
      "VALUES (" +
      std::to_string(branch) + ", 'Queued', FALSE); i = i + 1; END END");
  auto r = as(operatorTok, "GET", "/pos/print-queue");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json items = r.json()["items"];
  ASSERT_EQ(items.size(), 200u);
  const int64_t newest = count("SELECT MAX(\"printQueueJobId\") FROM \"printQueueJob\"");
  EXPECT_EQ(items[0]["id"], newest);
  EXPECT_EQ(items[199]["id"], newest - 199);
  // These rows name no printer: the job must stay in the list with an empty name, not drop out.
  EXPECT_EQ(items[0]["printerTxt"], "");
}

// Each job starts with 4 attempts and the error "old". Failed and Printing add one and give 5;
// Printed and Cancelled leave 4. A blank error text clears the old one, and a refused status
// changes neither column.
TEST_F(PrintQueue, AStatusSetByHandCountsAttemptsAndKeepsOrClearsTheError) {
  const struct {
    const char* status;
    const char* errorTxt;
    int want;
    const char* attempts;
    const char* error;
  } cases[] = {
      {"Failed", "jammed", 200, "5", "jammed"}, {" Printing ", "", 200, "5", ""}, {"Printed", "", 200, "4", ""},
      {"Cancelled", "  ", 200, "4", ""},        {"printed", "", 400, "4", "old"},
  };
  for (const auto& c : cases) {
    const int64_t j = job("Queued", 4, {}, {}, "old");
    auto r = setStatus(j, {{"status", c.status}, {"errorTxt", c.errorTxt}});
    EXPECT_EQ(r.status, c.want) << c.status << ": " << r.res.body;
    if (c.want == 200) {
      // The reply carries the trimmed word, so " Printing " comes back as Printing.
      EXPECT_EQ(r.json()["statusValue"], core::text::trim_space(c.status)) << c.status;
    }
    EXPECT_EQ(col(j, "\"printQueueJobAttempts\""), c.attempts) << c.status;
    EXPECT_EQ(col(j, "\"printQueueJobErrorTxt\""), c.error) << c.status;
  }
  // The word is checked before any row is looked for.
  auto bad = setStatus(999999, {{"status", "printed"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["message"], "invalidStatus");
  // A text longer than its column is refused by the database, nothing kept.
  const int64_t long_ = job("Queued", 1);
  auto tooLong = setStatus(long_, {{"status", "Failed"}, {"errorTxt", std::string(223, 'e')}});
  EXPECT_EQ(tooLong.status, 400);
  EXPECT_EQ(tooLong.json()["message"], "dataError");
  // Neither the status nor the attempt count has moved, so the refused update left no part behind.
  EXPECT_EQ(col(long_, "\"printQueueJobStatus\" || '/' || \"printQueueJobAttempts\""), "Queued/1");
  // A job of another branch is answered as if it did not exist.
  auto other = setStatus(job("Queued", 0, otherBranch), {{"status", "Cancelled"}});
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.json()["message"], "notFound");
  // The job exists and is the branch's own; it is the body, an array instead of an object, that is
  // refused.
  EXPECT_EQ(setStatus(job("Queued"), json::array()).status, 400);
}

TEST_F(PrintQueue, ARetryPutsAFailedCancelledOrStuckJobBackDueNow) {
  // Printing may be retried even while an agent holds the lease, which frees a job whose agent has
  // gone. Printed and Queued are refused with 409.
  const struct {
    const char* status;
    std::optional<std::string> lease;
    int want;
  } cases[] = {
      {"Cancelled", {}, 200}, {"Failed", {}, 200}, {"Printing", std::string("agent-1"), 200},
      {"Printed", {}, 409},   {"Queued", {}, 409},
  };
  for (const auto& c : cases) {
    const int64_t j = job(c.status, 3, {}, c.lease, "paper out");
    auto r = retry(j);
    EXPECT_EQ(r.status, c.want) << c.status << ": " << r.res.body;
    if (c.want != 200) {
      EXPECT_EQ(r.json()["message"], "retryNotAllowed");
      EXPECT_EQ(col(j, "\"printQueueJobStatus\""), c.status);
      // A refused job was not reset, so the checks below do not apply to it.
      continue;
    }
    // Expected is Queued, 0 attempts, an error that is empty but not NULL (that would show as a
    // dash), and no lease owner or time.
    EXPECT_EQ(col(j,
                  "\"printQueueJobStatus\" || '/' || \"printQueueJobAttempts\" || '/' || "
                  "COALESCE(\"printQueueJobErrorTxt\", '-') || '/' || COALESCE(\"printQueueJobLeaseOwner\", '-') || "
                  "'/' || COALESCE(CAST(\"printQueueJobLeasedAt\" AS VARCHAR(30)), '-')"),
              "Queued/0//-/-")
        << c.status;
    // The job was made due in five minutes, so "due" shows that the retry moved the time.
    EXPECT_EQ(col(j, "CASE WHEN \"printQueueJobNextAttemptAt\" <= CURRENT_TIMESTAMP THEN 'due' ELSE 'not' END"), "due");
  }
  // A retry across branches answers 409, where setting the status by hand answers 404.
  auto other = retry(job("Failed", 0, otherBranch));
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.json()["message"], "retryNotAllowed");
  // Only the print desk's right reaches the queue.
  EXPECT_EQ(retry(job("Failed"), cook).status, 403);
}

TEST_F(PrintQueue, ARetryRacingAnAgentsClaimLeavesOneConsistentJob) {
  for (int round = 0; round < 20; ++round) {
    const int64_t j = job("Failed", 4, {}, {}, "jam");
    // Takes away the five-minute wait set by job and dates the row a second back, so the wait
    // cannot hold off a claim in the race.
    exec(
        "UPDATE \"printQueueJob\" SET \"printQueueJobNextAttemptAt\" = NULL, "
        "\"printQueueJobDateTime\" = DATEADD(SECOND, -1, CURRENT_TIMESTAMP) WHERE \"printQueueJobId\" = ?",
        {j});
    Reply retried, claimed;
    std::thread a([&] { retried = retry(j); });
    std::thread b([&] { claimed = as(operatorTok, "POST", "/pos/print-queue/claim", {{"agentId", "agent-7"}}); });
    // Both threads are joined before the ASSERTs: these leave the function on failure, and
    // destroying a thread not yet joined ends the program.
    a.join();
    b.join();
    ASSERT_EQ(retried.status, 200) << retried.res.body;
    ASSERT_EQ(claimed.status, 200) << claimed.res.body;
    const std::string state = col(j,
                                  "\"printQueueJobStatus\" || '/' || \"printQueueJobAttempts\" || '/' || "
                                  "COALESCE(\"printQueueJobLeaseOwner\", '-') || '/' || "
                                  "IIF(\"printQueueJobLeasedAt\" IS NULL, 'free', 'held')");
    // Either the retry has the last word and the job is queued and free, or the agent claims it
    // after the retry, counting 1 from the reset 0. Printing/5 would mean the reset was lost, and
    // Queued with a held lease would be a mix of both writes.
    EXPECT_TRUE(state == "Queued/0/-/free" || state == "Printing/1/agent-7/held") << state;
    // The next round's claim must find only that round's job.
    exec("DELETE FROM \"printQueueJob\"");
  }
}

}  // namespace
