// The pending list, the flush and the retry of sales invoices through the
// real routes, and one sender per document when they meet the post's task.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "eta_standin.hpp"
#include "support/record_reads.hpp"
#include "support/statement_texts.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::Reply;

namespace {

class PendingRoutes : public testsupport::EtaHttp {
 protected:
  // A posted invoice with that e-invoice status, made without the post.
  int64_t pendingInvoice(int64_t branchID, const std::string& eStatus = "Pending",
                         const std::string& status = "Posted") {
    const int64_t id = draft(branchID);
    // An empty eStatus is stored as NULL rather than as empty text, so a test can ask for an
    // invoice that has no e-invoice status at all.
    setInvoice(id, "\"salesInvoiceStatus\" = ?, \"salesInvoiceEInvoiceStatus\" = ?",
               {status, eStatus.empty() ? db::Value() : db::Value(eStatus)});
    return id;
  }
  Reply flush(const std::string& body = "") { return call("POST", "/api/v1/sales-invoices/e-invoice/flush", body); }
  Reply retry(const std::string& id) { return call("POST", "/api/v1/sales-invoices/" + id + "/e-invoice/retry"); }
  // Keeps the order of the answer, so comparing with a vector checks the sorting as well as the
  // membership. The flush answers under "results", the list under "items".
  static std::vector<int64_t> ids(const json& list, const char* key = "results") {
    std::vector<int64_t> out;
    for (const auto& r : list[key]) out.push_back(r["id"].get<int64_t>());
    return out;
  }
  // n pending invoices of the branch in one statement, lowest id first.
  std::vector<int64_t> bulkPending(int64_t branchID, int n) {
    // The document numbers run from BULK-0 to BULK-(n-1) in step with the ids, which lets a test
    // tell the newest row by its number.
    m->exec("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(n) +
            ") DO BEGIN INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceStatus\", "
            "\"salesInvoiceEInvoiceStatus\", \"salesInvoiceBranchId\", \"salesInvoiceNetTotal\") VALUES ('BULK-' "
            "|| :i, 'Posted', 'Pending', " +
            std::to_string(branchID) + ", 1); i = i + 1; END END");
    std::vector<int64_t> out;
    // The prefix is the sole filter: a second bulkPending in the same test would also return the
    // rows of the first, whatever their branch.
    db::Rows rows = inst.db()->query(inst.ctx(),
                                     "SELECT \"salesInvoiceId\" FROM \"salesInvoice\" WHERE "
                                     "\"salesInvoiceDocumentNo\" STARTING WITH 'BULK-' ORDER BY 1");
    while (rows.next()) out.push_back(rows.get_int64(0));
    return out;
  }
};

}  // namespace

TEST_F(PendingRoutes, FlushPicksOnlyPendingDocumentsAndGoesOnAfterAStageError) {
  // Runs before any invoice exists: an empty batch is a success with zero counts, not an error.
  EXPECT_EQ(flush().res.body, R"({"status":"ok","okCount":0,"failCount":0,"results":[]})");
  const int64_t etaB = etaBranch(true), noSecret = etaBranch(false);
  const int64_t noVat = branch({{"branchEInvoiceProvider", "ZATCA"}});
  // Never picked: not posted, not pending, deleted.
  pendingInvoice(etaB, "Pending", "Draft");
  pendingInvoice(etaB, "Pending", "Cancelled");
  // The flush compares the invoice status exactly, so lower-case "posted" is left out here
  // although the retry route accepts it.
  pendingInvoice(etaB, "Pending", "posted");
  pendingInvoice(etaB, "Valid");
  pendingInvoice(etaB, "None");
  pendingInvoice(etaB, "");
  const int64_t deleted = pendingInvoice(etaB);
  setInvoice(deleted, "\"salesInvoiceIsDeleted\" = TRUE");

  // Ids rise in the order of creation and the flush works from the lowest id, so the refused
  // invoice sits between two others. The third result shows that the batch went on after the
  // failure.
  const int64_t sent = pendingInvoice(etaB, "Submitted");
  const int64_t rejected = pendingInvoice(noVat, "Rejected");
  const int64_t waiting = pendingInvoice(noSecret);
  auto r = flush();
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json j = r.json();
  EXPECT_EQ(ids(j), (std::vector<int64_t>{sent, rejected, waiting}));
  EXPECT_EQ(j["okCount"], 1);
  EXPECT_EQ(j["failCount"], 2);
  // A successful submission also stores text in the error column, so the expected value is read
  // from the row instead of being taken as empty.
  EXPECT_EQ(j["results"][0],
            json({{"id", sent}, {"eInvoiceStatus", "Valid"}, {"eInvoiceError", invoice(sent).error}, {"ok", true}}));
  // The stage failed before it gave a status, so the answer carries an empty one while the row
  // keeps "Rejected".
  EXPECT_EQ(j["results"][1],
            json({{"id", rejected}, {"eInvoiceStatus", ""}, {"eInvoiceError", "einvoiceStageRejected"}, {"ok", false}}));
  EXPECT_EQ(
      j["results"][2],
      json({{"id", waiting}, {"eInvoiceStatus", "Pending"}, {"eInvoiceError", "etaCredentialsMissing"}, {"ok", false}}));
  // One document for three results: the stage refusal and the missing credentials both end before
  // anything is sent to the ETA.
  EXPECT_EQ(eta.sent(), 1u);
  // The refused stage stored nothing.
  EXPECT_EQ(invoice(rejected).status, "Rejected");

  // By branch.
  r = flush(json{{"branchId", noSecret}}.dump());
  // The rejected invoice is still pending work at this point, so a flush without the filter would
  // return two ids. With the branch given, just the waiting one comes back.
  EXPECT_EQ(ids(r.json()), (std::vector<int64_t>{waiting}));
}

TEST_F(PendingRoutes, BatchSizesAndTheList) {
  const int64_t b = etaBranch(false);
  // 105 is more than the largest flush and the list's page, both 100, so either limit cuts
  // something off.
  const auto all = bulkPending(b, 105);
  ASSERT_EQ(all.size(), 105u);
  struct Case {
    std::string body;
    size_t want;
  } cases[] = {{"", 20},         {R"({"limit":500})", 100}, {R"({"limit":0})", 20}, {R"({"limit":"x"})", 20},
               {"not json", 20}, {R"({"limit":3})", 3}};
  // A limit of 500 is cut to 100 and 3 is taken as it is. Zero, text, an unreadable body and no
  // body all fall back to 20.
  for (const auto& c : cases) {
    auto r = flush(c.body);
    ASSERT_EQ(r.status, 200) << c.body << r.res.body;
    // The branch has no secret, so flushed invoices stay Pending and every case starts again from
    // the same lowest id. With a sending branch each case would find fewer rows.
    EXPECT_EQ(ids(r.json()), std::vector<int64_t>(all.begin(), all.begin() + long(c.want))) << c.body;
  }

  // The list: the 100 newest, their count, by branch when the id reads.
  auto list = get("/api/v1/sales-invoices/e-invoice/pending");
  ASSERT_EQ(list.status, 200) << list.res.body;
  json l = list.json();
  // The count is that of the items listed, 100, not of the 105 that are pending.
  EXPECT_EQ(l["totalCount"], 100);
  // Newest first: from all[104] down to all[5], which leaves out the five oldest.
  EXPECT_EQ(ids(l, "items"), std::vector<int64_t>(all.rbegin(), all.rbegin() + 100));
  EXPECT_EQ(l["items"][0]["provider"], "ETA");
  EXPECT_EQ(l["items"][0]["eInvoiceStatus"], "Pending");
  EXPECT_EQ(l["items"][0]["branchId"], b);
  EXPECT_EQ(l["items"][0]["documentNo"], "BULK-104");
  const int64_t other = etaBranch(false);
  const int64_t mine = pendingInvoice(other);
  // A branch id that is not a number or is zero counts as no filter. The newest invoice belongs to
  // the other branch, so finding it first shows that all branches are listed.
  for (const std::string q : {"?branchId=x", "?branchId=0", ""}) {
    EXPECT_EQ(get("/api/v1/sales-invoices/e-invoice/pending" + q).json()["items"][0]["id"], mine) << q;
  }
  // The %20 puts a blank before the id; it still reads as a number and filters.
  l = get("/api/v1/sales-invoices/e-invoice/pending?branchId=%20" + std::to_string(other)).json();
  EXPECT_EQ(ids(l, "items"), std::vector<int64_t>{mine});
  EXPECT_EQ(l["totalCount"], 1);
  EXPECT_NE(l["items"][0]["docDate"], "");
  // Deleting the branch does not hide its invoices from the list; their provider then reads as
  // None.
  m->exec("UPDATE \"branch\" SET \"branchIsDeleted\" = TRUE WHERE \"branchId\" = ?", {other});
  l = get("/api/v1/sales-invoices/e-invoice/pending?branchId=" + std::to_string(other)).json();
  EXPECT_EQ(l["items"][0]["provider"], "None");
}

// Each batch size selects through one statement: callers flushing other
// sizes would otherwise fill every attachment's statement cache.
TEST_F(PendingRoutes, FlushesOfOtherSizesRunTheSameStatements) {
  // Without credentials the flushed invoices stay Pending, so the second flush still finds enough
  // rows for its limit of 3.
  bulkPending(etaBranch(false), 10);
  const auto flushOf = [&](int limit) {
    return testsupport::statementTextsOf([&] {
      EXPECT_EQ(flush(json{{"limit", limit}}.dump()).json()["results"].size(), size_t(limit));
    });
  };
  const auto a = flushOf(2);
  EXPECT_EQ(testsupport::numbersWrittenInto(a, flushOf(3)), std::vector<std::string>{});
}

// The list reads its page down the pending invoices' own index: among
// thousands of invoices that are not pending it walks about as many as it
// lists, and lists what the pending condition over every invoice finds,
// newest first.
TEST_F(PendingRoutes, TheListReadsOnlyThePendingInvoices) {
  const int64_t b = etaBranch(false);
  struct Case {
    std::string eStatus, status;
    bool deleted, listed;
  } cases[] = {
      {"Pending", "Posted", false, true},  {"Submitted", "Posted", false, true},
      {"Rejected", "Posted", false, true}, {"Pending", "Draft", false, false},
      {"Pending", "posted", false, false}, {"Valid", "Posted", false, false},
      {"None", "Posted", false, false},    {"", "Posted", false, false},
      {"Pending", "Posted", true, false},  {"Rejected", "Cancelled", false, false},
  };
  std::vector<int64_t> want;
  // Two rounds put listed invoices on both sides of the 3000 finished ones, so a walk down the ids
  // to the older round would have to cross them all.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      const int64_t id = pendingInvoice(b, c.eStatus, c.status);
      if (c.deleted) setInvoice(id, "\"salesInvoiceIsDeleted\" = TRUE");
      // Inserted at the front because the list is newest first; three listed cases in two rounds
      // give six ids.
      if (c.listed) want.insert(want.begin(), id);
    }
    // Many posted invoices that are done, between the rounds.
    if (round == 0)
      m->exec(
          "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 3000) DO BEGIN INSERT INTO \"salesInvoice\" "
          "(\"salesInvoiceDocumentNo\", \"salesInvoiceStatus\", \"salesInvoiceEInvoiceStatus\", "
          "\"salesInvoiceBranchId\") VALUES ('DONE-' || :i, 'Posted', 'Valid', " +
          std::to_string(b) + "); i = i + 1; END END");
  }
  ASSERT_EQ(get("/api/v1/sales-invoices/e-invoice/pending").status, 200);  // its index made
  for (const std::string& q : std::vector<std::string>{"", "?branchId=" + std::to_string(b)}) {
    const int64_t before = testsupport::recordReads(inst.db(), "salesInvoice");
    auto r = get("/api/v1/sales-invoices/e-invoice/pending" + q);
    // The counter is read before and after the request, so the difference is what this one request
    // cost.
    const int64_t read = testsupport::recordReads(inst.db(), "salesInvoice") - before;
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(ids(r.json(), "items"), want) << q;
    // The table holds 3020 invoices and six are listed. A bound of 100 leaves room for some extra
    // reads but fails as soon as the finished invoices are walked.
    EXPECT_LT(read, 100) << q;
  }
}

TEST_F(PendingRoutes, RetryRefusalsAndTheStatusWords) {
  const int64_t etaB = etaBranch(true);
  const int64_t noVat = branch({{"branchEInvoiceProvider", "ZATCA"}});
  const int64_t deleted = pendingInvoice(etaB);
  setInvoice(deleted, "\"salesInvoiceIsDeleted\" = TRUE");
  auto id = [](int64_t v) { return std::to_string(v); };
  // The e-invoice status is compared by exact case, so "pending" is not retryable, while the
  // invoice status is not, as the " posted " retry below shows. A missing status is refused in the
  // same way as Valid.
  expectRefusals({
      {"not a number", "POST", "/api/v1/sales-invoices/abc/e-invoice/retry", "", "400 invalidId"},
      {"zero", "POST", "/api/v1/sales-invoices/0/e-invoice/retry", "", "400 invalidId"},
      {"negative", "POST", "/api/v1/sales-invoices/-4/e-invoice/retry", "", "400 invalidId"},
      {"deleted", "POST", "/api/v1/sales-invoices/" + id(deleted) + "/e-invoice/retry", "", "404 notFound"},
      {"draft", "POST", "/api/v1/sales-invoices/" + id(pendingInvoice(etaB, "Pending", "Draft")) + "/e-invoice/retry",
       "", "409 invoiceNotPosted"},
      {"valid", "POST", "/api/v1/sales-invoices/" + id(pendingInvoice(etaB, "Valid")) + "/e-invoice/retry", "",
       "409 eInvoiceNotRetryable"},
      {"none", "POST", "/api/v1/sales-invoices/" + id(pendingInvoice(etaB, "")) + "/e-invoice/retry", "",
       "409 eInvoiceNotRetryable"},
      {"lower-case pending", "POST",
       "/api/v1/sales-invoices/" + id(pendingInvoice(etaB, "pending")) + "/e-invoice/retry", "",
       "409 eInvoiceNotRetryable"},
      {"stage refused", "POST", "/api/v1/sales-invoices/" + id(pendingInvoice(noVat, "Rejected")) + "/e-invoice/retry",
       "", "500 einvoiceStageRejected"},
  });
  EXPECT_EQ(eta.sent(), 0u);
  // "posted" in any case is posted; the stored UUID is kept.
  const int64_t lower = pendingInvoice(etaB, "Submitted", " posted ");
  setInvoice(lower, "\"salesInvoiceEInvoiceUuid\" = 'kept-uuid'");
  auto r = retry(id(lower));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["id"], lower);
  EXPECT_EQ(r.json()["item"]["eInvoiceStatus"], "Valid");
  EXPECT_EQ(invoice(lower).uuid, "kept-uuid");
  EXPECT_EQ(eta.sent(), 1u);
}

TEST_F(PendingRoutes, ARetryDuringThePostsSubmissionSendsOnce) {
  // The slow answer holds the submission open for 1.2 seconds, time enough for the retry to arrive
  // while it runs.
  eta.submission.delay = std::chrono::milliseconds(1200);
  const int64_t id = draft(etaBranch(true));
  ASSERT_EQ(post(id).status, 200);
  // The post's task holds the document while the ETA answers slowly.
  for (int i = 0; i < 500 && eta.sent() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(eta.sent(), 1u);
  // A Submitted invoice can normally be retried, so this refusal comes from the submission in
  // progress. The retry is turned away and does not wait for its turn.
  EXPECT_EQ(refusal(retry(std::to_string(id))), "409 eInvoiceNotRetryable");
  // The final status is stored by the background task, so the row and the last count are read
  // after it has ended.
  app.background.drain();
  EXPECT_EQ(eta.sent(), 1u);
  EXPECT_EQ(invoice(id).status, "Valid");
}

TEST_F(PendingRoutes, TwoFlushesAtOnceSendEachDocumentOnce) {
  // Without a delay one flush could finish before the other starts, and the two would never
  // compete for a document.
  eta.submission.delay = std::chrono::milliseconds(200);
  const int64_t b = etaBranch(true);
  std::vector<int64_t> docs;
  for (int i = 0; i < 4; ++i) docs.push_back(pendingInvoice(b, "Submitted"));
  Reply a, c;
  std::thread t1([&] { a = flush(); });
  std::thread t2([&] { c = flush(); });
  t1.join();
  t2.join();
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(c.status, 200);
  // How the four documents split between the flushes is left open, so just the sums are checked. A
  // document taken by the other flush must not count as a failure.
  EXPECT_EQ(a.json()["okCount"].get<int>() + c.json()["okCount"].get<int>(), 4);
  EXPECT_EQ(a.json()["failCount"].get<int>() + c.json()["failCount"].get<int>(), 0);
  ASSERT_EQ(eta.sent(), 4u);
  std::set<std::string> internal;
  // Four arrivals could still be one document sent twice and another missed; four different
  // internal ids rule that out.
  for (const auto& d : eta.documents) internal.insert(d.value("internalID", ""));
  EXPECT_EQ(internal.size(), 4u);
  for (int64_t d : docs) EXPECT_EQ(invoice(d).status, "Valid") << d;
}
