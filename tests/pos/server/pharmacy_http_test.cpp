// The pharmacy counter: the pharmacist's checklist, modifiers, and the
// waiting line of one branch.
#include <gtest/gtest.h>

#include <string>

#include "concurrent_calls.hpp"
#include "pos/server/pharmacy_routes.hpp"
#include "sales/till/cash_sessions.hpp"
#include "pos_fixture.hpp"
#include "sales/invoice_schema.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Sends requests to the pharm-assist, modifiers and pharm-queue routes and compares the replies
// with the rows in the tables. The setup creates the schemas and two users with the same right,
// one in the fixture's branch and one in the other. Waiting-line requests all pass through one
// helper, which falls back to the first of these users when no token is given; the helpers that
// list and create entries build on it. Rows that need an unusual state, such as a NULL flag or no
// branch, are written straight into the tables by SQL.
class PosPharmacyHttp : public testsupport::PosHttp {
 public:
  // The base setup comes first because the lines after it use its instance, branches and user
  // helper. The tables are created here since some tests insert into them or count their rows
  // before any route has been called.
  void SetUp() override {
    PosHttp::SetUp();
    pos::ensurePosPharmAssistSchema(inst.ctx(), inst.db());
    pos::ensurePosModifierSchema(inst.ctx(), inst.db());
    pos::ensurePosPharmQueueSchema(inst.ctx(), inst.db());
    sales::ensureSalesInvoiceSchema(inst.ctx(), inst.db());
    pos::ensurePosCashSessionSchema(inst.ctx(), inst.db());
    // The two pharmacists differ in branch but not in rights, so a refusal or an empty list for
    // the second one comes from the branch rule and not from a missing right.
    pharmacist = user("pharmacist", branch, {"pharmacy.dispense"});
    northPharmacist = user("north", otherBranch, {"pharmacy.dispense"});
  }
  // The path is appended as it stands, so it may be an id with an action, as in "/5/status", or a
  // query, as in "?sessionId=7".
  testsupport::Reply queue(const std::string& method, const std::string& path = "", const json& body = nullptr,
                           const std::string& tok = "") {
    return as(tok.empty() ? pharmacist : tok, method, "/pos/pharm-queue" + path, body);
  }
  // The ids the branch's list shows, newest first.
  std::string listed(const std::string& query = "", const std::string& tok = "") {
    auto r = queue("GET", query, nullptr, tok);
    // EXPECT is used because ASSERT needs a function that returns void; after a bad status the
    // helper still goes on to read the reply.
    EXPECT_EQ(r.status, 200) << r.res.body;
    std::string out;
    // The parsed reply is held in a variable because the loop below walks a part of it, which has
    // to outlive the loop.
    const json reply = r.json();
    // The ids are joined in reply order and not sorted, so comparing the text checks the order
    // too: entries 4, 3 and 2 give "4,3,2", and an empty list gives "".
    for (const auto& e : reply["items"]) out += (out.empty() ? "" : ",") + std::to_string(e["id"].get<int64_t>());
    return out;
  }
  // Creates an entry as the default pharmacist. The id falls back to 0 if the item carries none.
  int64_t entry(const json& body) {
    auto r = queue("POST", "", body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  // Only the branch is filled in, which is all these tests need to tell an own invoice from
  // another branch's.
  int64_t invoiceOf(int64_t branchID) {
    return id("INSERT INTO \"salesInvoice\" (\"salesInvoiceBranchId\") VALUES (?) RETURNING \"salesInvoiceId\"",
              {branchID});
  }
  std::string pharmacist, northPharmacist;
};

// The steps build on each other: a read before any save, then refused requests, then two saves of
// the same session, which must share one row.
TEST_F(PosPharmacyHttp, ChecklistOfASession) {
  // "%204" decodes to " 4", and the reply has sessionId 4, so blanks around the number are
  // accepted.
  auto blank = as(cashier, "GET", "/pos/pharm-assist?sessionId=%204");
  ASSERT_EQ(blank.status, 200) << blank.res.body;
  // The whole reply is compared, so an added or missing field fails as well. Id 0 marks a
  // checklist that has not been saved.
  EXPECT_EQ(blank.json(), (json{{"status", "success"},
                                {"item",
                                 {{"id", 0},
                                  {"sessionId", 4},
                                  {"checkRx", false},
                                  {"checkInteract", false},
                                  {"checkCounsel", false},
                                  {"note", ""},
                                  {"userId", 0},
                                  {"dateTime", ""}}}}));
  // Reading an unsaved session must not create its row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posPharmAssist\""), 0);

  struct Case {
    const char* name;
    const char* method;
    std::string target;
    json body;
    std::string want;
  } refusals[] = {
      {"read of session 0", "GET", "/pos/pharm-assist?sessionId=0", nullptr, "400 sessionIdRequired"},
      {"read without session", "GET", "/pos/pharm-assist", nullptr, "400 sessionIdRequired"},
      {"read of session abc", "GET", "/pos/pharm-assist?sessionId=abc", nullptr, "400 sessionIdRequired"},
      {"save of session 0", "PUT", "/pos/pharm-assist", {{"sessionId", 0}, {"checkRx", true}}, "400 sessionIdRequired"},
      {"save of session -2", "PUT", "/pos/pharm-assist", {{"sessionId", -2}}, "400 sessionIdRequired"},
      {"save with a tick as text", "PUT", "/pos/pharm-assist", {{"sessionId", 4}, {"checkRx", "yes"}}, "400 invalidBody"},
  };
  // These run before the first save. The row count of 1 near the end of the test therefore also
  // shows that a refused save of session 0 or -2 left no row behind.
  for (const auto& c : refusals) EXPECT_EQ(refusal(as(cashier, c.method, c.target, c.body)), c.want) << c.name;

  auto first = as(cashier, "PUT", "/pos/pharm-assist",
                  {{"sessionId", 4},
                   {"checkRx", true},
                   {"checkInteract", true},
                   {"checkCounsel", true},
                   {"note", std::string(300, 'n')}});
  ASSERT_EQ(first.status, 200) << first.res.body;
  // A note that is too long is cut and not refused: 300 characters go in and 222 come back.
  EXPECT_EQ(first.json()["item"]["note"], std::string(222, 'n'));
  // The body names no user, so the id is that of the caller.
  EXPECT_EQ(first.json()["item"]["userId"], cashierID);
  // This save leaves out two of the ticks that were set before. They must come back false, because
  // a save replaces the whole checklist and does not merge into it. The note of three blanks is
  // trimmed to empty.
  auto second = as(cashier, "PUT", "/pos/pharm-assist", {{"sessionId", 4}, {"checkRx", true}, {"note", "   "}});
  ASSERT_EQ(second.status, 200) << second.res.body;
  const json item = second.json()["item"];
  // The same id shows that the second save updated the session's row.
  EXPECT_EQ(item["id"], first.json()["item"]["id"]);
  EXPECT_EQ(item["checkRx"], true);
  EXPECT_EQ(item["checkInteract"], false);
  EXPECT_EQ(item["checkCounsel"], false);
  EXPECT_EQ(item["note"], "");
  EXPECT_FALSE(item["dateTime"].get<std::string>().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posPharmAssist\""), 1);
  // The read must return exactly what the save replied, the stored time included.
  EXPECT_EQ(as(cashier, "GET", "/pos/pharm-assist?sessionId=4").json()["item"], item);
}

// Five rows go in and three come back. The expected ids 1, 4 and 5 rely on the table being empty
// at the start, so a row inserted earlier would shift them.
TEST_F(PosPharmacyHttp, ModifiersListedUnlessInactiveOrDeleted) {
  // A NULL active flag counts as active: M1 is listed, with isActive true.
  exec(
      "INSERT INTO \"posModifier\" (\"posModifierCode\", \"posModifierName\", \"posModifierPrice\", "
      "\"posModifierIsActive\", \"posModifierIsDeleted\") VALUES "
      "('M1', 'Syrup', 2.5, NULL, FALSE)");
  exec(
      "INSERT INTO \"posModifier\" (\"posModifierCode\", \"posModifierName\", \"posModifierIsActive\") "
      "VALUES ('M2', 'Box', FALSE)");
  exec(
      "INSERT INTO \"posModifier\" (\"posModifierCode\", \"posModifierName\", \"posModifierIsDeleted\") "
      "VALUES ('M3', 'Bag', TRUE)");
  exec("INSERT INTO \"posModifier\" (\"posModifierCode\", \"posModifierName\") VALUES ('M4', 'Syrup')");
  // No code and no price are given; the reply shows them as "" and 0.0, not as null.
  exec("INSERT INTO \"posModifier\" (\"posModifierName\") VALUES ('Cup')");
  auto r = as(cashier, "GET", "/pos/modifiers");
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The list goes by name and not by insertion: Cup was added last but comes first. The two Syrup
  // rows follow, id 1 before id 4.
  EXPECT_EQ(r.json()["items"],
            (json::array({{{"id", 5}, {"code", ""}, {"name", "Cup"}, {"price", 0.0}, {"isActive", true}},
                          {{"id", 1}, {"code", "M1"}, {"name", "Syrup"}, {"price", 2.5}, {"isActive", true}},
                          {{"id", 4}, {"code", "M4"}, {"name", "Syrup"}, {"price", 0.0}, {"isActive", true}}})));
}

// The entries accepted in the first half are the data for the list filters in the second half, so
// a new accepted case changes the expected lists too.
TEST_F(PosPharmacyHttp, QueueEntriesOfTheBranch) {
  // One invoice in each branch: linking the own one is accepted, while the other one is answered
  // with notFound, just like an invoice that does not exist.
  const int64_t inv = invoiceOf(branch), northInvoice = invoiceOf(otherBranch);
  // The wanted text joins status and message. A success has no message, hence "200 " with a
  // trailing blank.
  struct Create {
    const char* name;
    json body;
    std::string want;
    std::string status;
    int64_t lineCount;
  } creates[] = {
      {"done in lower case", {{"status", "done"}, {"customerLabel", " Huda "}}, "200 ", "Done", 0},
      {"no status", {{"lineCount", -4}, {"salesInvoiceId", -1}}, "200 ", "Waiting", 0},
      {"own invoice, session 7", {{"salesInvoiceId", inv}, {"sessionId", 7}, {"lineCount", 3}}, "200 ", "Waiting", 3},
      {"session 8", {{"sessionId", 8}}, "200 ", "Waiting", 0},
      {"Shipped", {{"status", "Shipped"}}, "400 invalidStatus", "", 0},
      {"another branch's invoice", {{"salesInvoiceId", northInvoice}}, "404 notFound", "", 0},
      {"line count as text", {{"lineCount", "3"}}, "400 invalidBody", "", 0},
  };
  std::vector<int64_t> ids;
  // Order matters here. Accepted entries are collected in turn, so ids[0] is the done one, ids[1]
  // has neither status nor session, and ids[2] and ids[3] belong to sessions 7 and 8.
  for (const auto& c : creates) {
    auto r = queue("POST", "", c.body);
    EXPECT_EQ(refusal(r), c.want) << c.name << ": " << r.res.body;
    if (r.status != 200) continue;
    const json item = r.json()["item"];
    // The stored spelling is returned whatever case was sent: "done" becomes "Done", and a missing
    // status becomes "Waiting".
    EXPECT_EQ(item["status"], c.status) << c.name;
    // A negative count is raised to zero: -4 comes back as 0.
    EXPECT_EQ(item["lineCount"], c.lineCount) << c.name;
    EXPECT_EQ(item["branchId"], branch) << c.name;
    ids.push_back(item["id"].get<int64_t>());
  }
  // This must stop the test on failure, as the lines below index four ids.
  ASSERT_EQ(ids.size(), 4u);
  // Four rows for seven requests: the three refused ones wrote nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posPharmQueue\""), 4);
  EXPECT_EQ(text("SELECT \"posPharmQueueCustomerLabel\" FROM \"posPharmQueue\" WHERE \"posPharmQueueId\" = ?", {ids[0]}),
            "Huda");
  // An invoice id of -1 is stored as no link, which the helper shows as "<null>".
  EXPECT_EQ(text("SELECT \"posPharmQueueSalesInvoiceId\" FROM \"posPharmQueue\" WHERE \"posPharmQueueId\" = ?",
                 {ids[1]}),
            "<null>");
  // Short names for the lists below: d is the done entry, w the waiting one without a session, s7
  // and s8 those of the two sessions.
  const std::string d = std::to_string(ids[0]), w = std::to_string(ids[1]), s7 = std::to_string(ids[2]),
                    s8 = std::to_string(ids[3]);
  struct List {
    const char* query;
    std::string want;
  } lists[] = {
      {"", s8 + "," + s7 + "," + w},
      {"?includeDone=TRUE", s8 + "," + s7 + "," + w + "," + d},
      {"?includeDone=%201%20", s8 + "," + s7 + "," + w + "," + d},
      {"?includeDone=yes", s8 + "," + s7 + "," + w},
      {"?includeDone=0", s8 + "," + s7 + "," + w},
      {"?sessionId=7", s7 + "," + w},
      {"?sessionId=7&includeDone=true", s7 + "," + w + "," + d},
      {"?sessionId=x", s8 + "," + s7 + "," + w},
  };
  // A session filter also keeps entries that have no session: "?sessionId=7" shows s7 and w but
  // drops s8. A session that is not a number is ignored. Done entries appear for "true" in any
  // case or "1", blanks allowed, while "yes" leaves them hidden.
  for (const auto& l : lists) EXPECT_EQ(listed(l.query), l.want) << l.query;
  // Done entries are included here, so the empty list cannot come from the status filter.
  EXPECT_EQ(listed("?includeDone=true", northPharmacist), "");
}

TEST_F(PosPharmacyHttp, StatusChangesAndRemovals) {
  // An empty body is enough for an entry, and it starts as "Waiting", which is why the first
  // advance below gives "Dispensing".
  const int64_t id = entry(json::object());
  const std::string path = "/" + std::to_string(id);
  std::string walk;
  // Three advances reach "Done"; the next is refused.
  for (int i = 0; i < 4; ++i) {
    // No body is sent, which asks for the next status in line; a body with a status sets that one
    // instead.
    auto r = queue("POST", path + "/status");
    walk += (walk.empty() ? "" : ", ") + (r.status == 200 ? r.json()["item"]["status"].get<std::string>() : refusal(r));
  }
  EXPECT_EQ(walk, "Dispensing, Ready, Done, 400 invalidStatus");
  // The cases share one entry and run in order. The first brings it back from "Done", the refusals
  // must leave it there, and the last two need the removal before them.
  struct Case {
    const char* name;
    std::string method, path;
    json body;
    std::string tok;
    std::string want;
  } cases[] = {
      {"back to waiting", "POST", path + "/status", {{"status", " waiting "}}, "", "200 "},
      {"a status outside the four", "POST", path + "/status", {{"status", "Shipped"}}, "", "400 invalidStatus"},
      {"another branch", "POST", path + "/status", json::object(), northPharmacist, "404 notFound"},
      {"another branch removes", "DELETE", path, nullptr, northPharmacist, "404 notFound"},
      {"a bad id", "POST", "/0/status", json::object(), "", "400 invalidId"},
      {"an id beyond INTEGER", "DELETE", "/99999999999", nullptr, "", "404 notFound"},
      {"a cashier without the token", "GET", "", nullptr, cashier, "403 forbiddenOperation"},
      {"removed", "DELETE", path, nullptr, "", "200 "},
      {"removed twice", "DELETE", path, nullptr, "", "404 notFound"},
      {"status of a removed entry", "POST", path + "/status", json::object(), "", "404 notFound"},
  };
  // An id of 99999999999 is above the INTEGER limit of 2147483647 and must be answered as
  // notFound, not as a database error. An id of 0 is refused earlier, as invalidId.
  for (const auto& c : cases) EXPECT_EQ(refusal(queue(c.method, c.path, c.body, c.tok)), c.want) << c.name;
  // The row is still in the table after the removal, so deleting only marks it. Its status shows
  // that the other branch's request and the one after the removal did not advance it.
  EXPECT_EQ(text("SELECT \"posPharmQueueStatus\" FROM \"posPharmQueue\" WHERE \"posPharmQueueId\" = ?", {id}),
            "Waiting");
}

// Entries stored without a branch are placed by the list call itself, through their invoice or
// their cash session.
TEST_F(PosPharmacyHttp, OlderEntriesTakeTheBranchOfTheirLinks) {
  // A new branch with its own pharmacist, so the list below holds nothing but the entries made
  // here.
  const int64_t branch3 = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Third') RETURNING \"branchId\"");
  const std::string third = user("third", branch3, {"pharmacy.dispense"});
  const int64_t inv = invoiceOf(branch3);
  const int64_t cash =
      id("INSERT INTO \"posCashSession\" (\"posCashSessionBranchId\") VALUES (?) "
         "RETURNING \"posCashSessionId\"",
         {branch3});
  // The insert leaves the branch column out, so it stays NULL until a list call places the row.
  auto older = [&](const db::Value& invoice, const db::Value& session) {
    return id(
        "INSERT INTO \"posPharmQueue\" (\"posPharmQueueSalesInvoiceId\", \"posPharmQueueSessionId\") "
        "VALUES (?, ?) RETURNING \"posPharmQueueId\"",
        {invoice, session});
  };
  const int64_t byInvoice = older(inv, db::Value()), bySession = older(db::Value(), cash);
  // Neither can be placed: one names an invoice that does not exist, the other has no link at all.
  const int64_t orphan = older(int64_t{987654}, db::Value()), bare = older(db::Value(), db::Value());
  EXPECT_EQ(listed("", third), std::to_string(bySession) + "," + std::to_string(byInvoice));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posPharmQueue\" WHERE \"posPharmQueueBranchId\" IS NULL "
                  "AND \"posPharmQueueId\" IN (?, ?)",
                  {orphan, bare}),
            2);
  // Rows no link can place are left alone, and two lists meeting a row to
  // place both answer.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // A fresh unplaced row each round gives the two calls something to compete for.
    older(inv, db::Value());
    // The second caller belongs to another branch, yet its list may meet the same row. Neither
    // call may fail because the other got there first.
    auto [a, b] = testsupport::together([&] { return queue("GET", "", nullptr, third); },
                                        [&] { return queue("GET", "", nullptr, pharmacist); });
    ASSERT_EQ(refusal(a) + "& " + refusal(b), "200 & 200 ") << a.res.body << b.res.body;
  }
  // The twenty rows of the loop have all been placed; the two left over are the orphan and the
  // bare one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"posPharmQueue\" WHERE \"posPharmQueueBranchId\" IS NULL"), 2);
}

}  // namespace
