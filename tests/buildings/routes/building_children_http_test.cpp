// The rows under a building through the real router: employees, investors
// and documents, their party and duplicate rules, and the files database.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "buildings_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Drives the employee, investor and document routes of a building and checks each reply, then
// often the list, to see what was stored. Every test starts with one building, which the helpers
// use unless another is given. Rows that no route here writes, such as parties, masters and files,
// are planted by SQL through the fixture, and deletions and end dates are set the same way. Many
// steps build on rows left by earlier ones and read the list by position, so their order within a
// test matters.
class BuildingChildren : public testsupport::BuildingRoutes {
 protected:
  // The base set-up comes first: it signs in, switches the activity and prepares the account table
  // before a building can be posted.
  void SetUp() override {
    BuildingRoutes::SetUp();
    tower = building("Tower");
  }
  // Creates a row; its reply.
  Reply add(const std::string& kind, const json& body, int64_t b = 0) {
    // A building id of 0 stands for the tower, since no real row has that id.
    return api("POST", under(b ? b : tower, kind), body);
  }
  // Creates a row that must be accepted and gives its id for later paths. Use add instead where a
  // refusal is expected.
  int64_t added(const std::string& kind, const json& body, int64_t b = 0) {
    auto r = add(kind, body, b);
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  json items(const std::string& kind, int64_t b = 0) { return api("GET", under(b ? b : tower, kind)).json()["items"]; }
  // Sets the end of a row to a day relative to today.
  void endsOn(const std::string& table, int64_t id, int days) {
    // The day is counted from the database's own CURRENT_DATE, so 0 is today and -1 yesterday by
    // its clock, not the test's. The column names are built from the table name, as in
    // buildingEmployeeDateEnd.
    exec("UPDATE \"" + table + "\" SET \"" + table + "DateEnd\" = DATEADD(" + std::to_string(days) +
             " DAY TO CURRENT_DATE) WHERE \"" + table + "Id\" = ?",
         {id});
  }
  int64_t tower = 0;
};

TEST_F(BuildingChildren, PathsAndMissingBuildings) {
  // The row stays in the table with its deleted flag set, so the routes must check the flag and
  // not just the id.
  const int64_t gone = building("Gone");
  deleteRow("building", gone);
  for (const std::string kind : {"employees", "investors", "documents"}) {
    // Ids that are not positive numbers are refused with 400, while a well-formed id without a
    // live building gives 404. That includes 99999999999, which does not fit an INTEGER key.
    const std::vector<RequestCase> cases = {
        {"letters", "GET", "/api/v1/buildings/x/" + kind, "", "400 invalid buildingId"},
        {"zero", "POST", "/api/v1/buildings/0/" + kind, "{}", "400 invalid buildingId"},
        {"zero put", "PUT", "/api/v1/buildings/0/" + kind + "/1", "{}", "400 invalid buildingId"},
        {"zero delete", "DELETE", "/api/v1/buildings/0/" + kind + "/1", "", "400 invalid buildingId"},
        {"row 0", "PUT", "/api/v1" + under(tower, kind, 0), "{}", "400 invalid id"},
        {"delete row 0", "DELETE", "/api/v1" + under(tower, kind, 0), "", "400 invalid id"},
        {"deleted building", "GET", "/api/v1" + under(gone, kind), "", "404 notFound"},
        {"unknown building", "GET", "/api/v1" + under(9999, kind), "", "404 notFound"},
        {"beyond INTEGER", "GET", "/api/v1" + under(99999999999, kind), "", "404 notFound"},
    };
    // An empty body is sent as null, because parsing an empty string as JSON would throw.
    for (const auto& c : cases)
      EXPECT_EQ(refusalOf(c.method, c.target, c.body.empty() ? json(nullptr) : json::parse(c.body)), c.want)
          << kind << ": " << c.name;
    // The tower is a live building without rows, so its list is an empty array and not a 404; it
    // also shows that the refused requests stored nothing.
    EXPECT_EQ(items(kind), json::array()) << kind;
  }
}

TEST_F(BuildingChildren, EmployeeRules) {
  // Type 0 is accepted as an employee below and type 2 is refused as a customer.
  const int64_t hana = party("Hana", 0);
  const int64_t omar = party("Omar", 2);
  const int64_t gone = party("Gone", 0);
  deleteRow("account", gone);
  const int64_t typedJob = master("jobs", "Typed", 1);
  const int64_t oldJob = master("jobs", "Old");
  deleteRow("job", oldJob);
  const int64_t guard = master("jobs", "Guard");
  const int64_t other = building("Other");
  const std::string bad = "400 invalidAccount";
  struct Case {
    const char* name;
    json body;
    std::string want;
  } refused[] = {
      {"no party", json::object(), bad},
      {"party 0", {{"accountId", 0}}, bad},
      {"deleted party", {{"accountId", gone}}, bad},
      {"customer", {{"accountId", omar}}, bad},
      {"deleted job", {{"accountId", hana}, {"jobId", oldJob}}, "400 invalidJob"},
      {"job of type 1", {{"accountId", hana}, {"jobId", typedJob}}, "400 invalidJob"},
      {"30 February", {{"accountId", hana}, {"dateStart", "2024-02-30"}}, "400 invalidDate"},
  };
  // Each body breaks one rule, so the message tells which check answered.
  for (const auto& c : refused) EXPECT_EQ(said(add("employees", c.body)), c.want) << c.name;
  EXPECT_EQ(items("employees"), json::array());

  // Job 0 means no job: it is accepted and read back as null with an empty name. Notes are
  // trimmed, and a missing end date reads as an empty string.
  const int64_t first =
      added("employees", {{"accountId", hana}, {"jobId", 0}, {"dateStart", "2024-05-01"}, {"notes", "  night  "}});
  const json row = items("employees")[0];
  EXPECT_EQ(row["jobId"], nullptr);
  EXPECT_EQ(row["jobTxt"], "");
  EXPECT_EQ(row["accountTxt"], "Hana");
  EXPECT_EQ(row["dateEnd"], "");
  EXPECT_EQ(row["notes"], "night");
  // An end before the start is kept.
  const int64_t early =
      added("employees", {{"accountId", party("Rami", 0)}, {"dateStart", "2024-05-01"}, {"dateEnd", "2024-04-01"}});
  EXPECT_EQ(items("employees")[1]["dateEnd"], "2024-04-01");
  // Removed so that the next assignment made in the tower is again at index 1 of the list.
  EXPECT_EQ(api("DELETE", under(tower, "employees", early)).status, 200);

  // One open assignment per party and building.
  EXPECT_EQ(said(add("employees", {{"accountId", hana}, {"dateStart", "2030-01-01"}})), "409 duplicateEmployee");
  // The job is of type 1 and would be refused by itself, yet the reply is the duplicate: that
  // check answers before the one for the job.
  EXPECT_EQ(said(add("employees", {{"accountId", hana}, {"jobId", typedJob}})), "409 duplicateEmployee");
  // The same party may be employed in another building at the same time.
  EXPECT_EQ(added("employees", {{"accountId", hana}, {"jobId", guard}}, other) > 0, true);
  // An assignment that ends today is still open and blocks a second one; moved to yesterday it no
  // longer does.
  endsOn("buildingEmployee", first, 0);
  EXPECT_EQ(said(add("employees", {{"accountId", hana}})), "409 duplicateEmployee");
  endsOn("buildingEmployee", first, -1);
  const int64_t second = added("employees", {{"accountId", hana}, {"jobId", guard}});
  EXPECT_EQ(items("employees")[1]["jobTxt"], "Guard");
  // Its own party again.
  EXPECT_EQ(api("PUT", under(tower, "employees", second), {{"accountId", hana}}).status, 200);

  // The row exists but belongs to the tower, so a path through another building must not reach it.
  EXPECT_EQ(said(api("DELETE", under(other, "employees", second))), "404 notFound");
  EXPECT_EQ(api("DELETE", under(tower, "employees", second)).status, 200);
  EXPECT_EQ(said(api("DELETE", under(tower, "employees", second))), "404 notFound");
  EXPECT_EQ(said(api("PUT", under(tower, "employees", second), {{"accountId", hana}})), "404 notFound");
  // Rows of a deleted building are still deleted.
  deleteRow("building", tower);
  EXPECT_EQ(api("DELETE", under(tower, "employees", first)).status, 200);
}

TEST_F(BuildingChildren, TwoCreatesAtOnceGiveOneRow) {
  // Ten rounds give the two requests more chances to overlap. Each round uses a new party, since
  // an earlier one would already have its open row.
  for (int round = 0; round < 10; ++round) {
    const int64_t p = party("Racer " + std::to_string(round), 0);
    std::atomic<int> created{0}, refused{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; ++i) {
      ts.emplace_back([&] {
        // Both threads send the same body; a reply that is neither 201 nor the duplicate refusal
        // adds to no counter and so fails the round.
        auto r = add("employees", {{"accountId", p}});
        if (r.status == 201) ++created;
        if (said(r) == "409 duplicateEmployee") ++refused;
      });
    }
    // The lambdas hold references to this round's party and counters, so both threads must end
    // before the round does.
    for (auto& t : ts) t.join();
    EXPECT_EQ(created.load(), 1) << "round " << round;
    EXPECT_EQ(refused.load(), 1) << "round " << round;
  }
}

TEST_F(BuildingChildren, InvestorRules) {
  // Investors may be of party type 2, 3 or 4. The types on both sides of that range are tried,
  // including 0, which is the one employees use.
  struct TypeCase {
    int64_t type;
    bool passes;
  } types[] = {{2, true}, {3, true}, {4, true}, {0, false}, {1, false}, {5, false}, {6, false}, {7, false}};
  const int64_t shares = building("Shares");
  for (const auto& t : types) {
    auto r = add("investors", {{"accountId", party("Type " + std::to_string(t.type), t.type)}}, shares);
    // A created row has no message, so its text is 201 followed by a blank.
    EXPECT_EQ(said(r), t.passes ? "201 " : "400 invalidAccount") << t.type;
  }
  // The first accepted investor was sent without a share, and both figures read back as 0, not
  // null.
  const json none = items("investors", shares)[0];
  EXPECT_EQ(none["sharePercent"], 0);
  EXPECT_EQ(none["shareAmount"], 0);

  const int64_t a = party("A", 2), b = party("B", 3), c = party("C", 4);
  // Shares are stored as sent: 150 is above a whole and -10 below nothing, and both are kept.
  for (auto [p, share] : {std::pair{a, 150.0}, std::pair{b, -10.0}, std::pair{c, 60.0}})
    added("investors", {{"accountId", p}, {"sharePercent", share}, {"shareAmount", 1000.25}});
  const json rows = items("investors");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["sharePercent"], 150);
  EXPECT_EQ(rows[1]["sharePercent"], -10);
  EXPECT_EQ(rows[2]["shareAmount"], 1000.25);
  // Three of 60 % in one building.
  const int64_t threes = building("Threes");
  // Together they hold 180 %, and each is still accepted, so the sum over a building is not
  // limited.
  for (const char* n : {"P1", "P2", "P3"})
    added("investors", {{"accountId", party(n, 2)}, {"sharePercent", 60}}, threes);

  EXPECT_EQ(said(add("investors", {{"accountId", a}, {"sharePercent", 5}})), "409 duplicateInvestor");
  // A number sent as text fails while the body is read, before the duplicate rule that this party
  // would also break.
  EXPECT_EQ(said(add("investors", {{"accountId", a}, {"sharePercent", "5"}})), "400 invalid request body");
  // Ending the first share yesterday frees the party for a new row in the same building.
  endsOn("buildingInvestor", rows[0]["id"].get<int64_t>(), -1);
  EXPECT_EQ(add("investors", {{"accountId", a}, {"sharePercent", 5}}).status, 201);

  // Deleting a party leaves its investor row in the list: the id stays and only the name becomes
  // empty.
  deleteRow("account", b);
  EXPECT_EQ(items("investors")[1]["accountTxt"], "");
  EXPECT_EQ(items("investors")[1]["accountId"], b);
}

TEST_F(BuildingChildren, DocumentRules) {
  const int64_t scan = file("scan.png");
  const int64_t goneFile = file("gone.png");
  // The file is flagged in the files database, a different one from that of the documents, so the
  // route has to look there.
  deleteFile(goneFile);
  const int64_t typed = master("doc-categories", "Typed", 1);
  const int64_t oldCategory = master("doc-categories", "Old");
  deleteRow("docCategory", oldCategory);
  const int64_t typedSource = master("doc-sources", "Typed", 1);
  struct Case {
    const char* name;
    json body;
    std::string want;  // a refusal, or "" for a created row
    std::string key;
    json value;
  } cases[] = {
      {"spaces", {{"txt", "   "}}, "400 nameRequired", "", nullptr},
      {"file 0", {{"txt", "A"}, {"fileId", 0}}, "400 invalidFile", "", nullptr},
      {"file -3", {{"txt", "A"}, {"fileId", -3}}, "400 invalidFile", "", nullptr},
      {"deleted file", {{"txt", "A"}, {"fileId", goneFile}}, "400 invalidFile", "", nullptr},
      {"unknown file", {{"txt", "A"}, {"fileId", 4242}}, "400 invalidFile", "", nullptr},
      {"deleted category", {{"txt", "A"}, {"categoryId", oldCategory}}, "400 invalidCategory", "", nullptr},
      {"category of type 1", {{"txt", "A"}, {"categoryId", typed}}, "400 invalidCategory", "", nullptr},
      {"source of type 1", {{"txt", "A"}, {"sourceId", typedSource}}, "400 invalidSource", "", nullptr},
      {"bad expiry, no flag", {{"txt", "A"}, {"hasExpiry", false}, {"expiryDate", "soon"}}, "", "expiryDate", ""},
      {"bad expiry, flag", {{"txt", "A"}, {"hasExpiry", true}, {"expiryDate", "soon"}}, "400 invalidDate", "", nullptr},
      {"blank expiry, flag", {{"txt", "A"}, {"hasExpiry", true}, {"expiryDate", " "}}, "", "hasExpiry", true},
      {"live file", {{"txt", "Deed"}, {"fileId", scan}}, "", "fileName", "scan.png"},
  };
  // An empty want marks a row that must be created; its reply is then compared at one key.
  for (const auto& c : cases) {
    auto r = add("documents", c.body);
    if (!c.want.empty()) {
      EXPECT_EQ(said(r), c.want) << c.name;
      continue;
    }
    ASSERT_EQ(r.status, 201) << c.name << ": " << r.res.body;
    EXPECT_EQ(r.json()["item"][c.key], c.value) << c.name;
  }
  // Three cases create a row: the unflagged bad expiry, the blank expiry and the live file. None
  // keeps a date, as the text is dropped without the flag and a blank one is stored as NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"buildingDocument\" WHERE \"buildingDocumentExpiryDate\" IS NULL"), 3);
  const json listed = items("documents");
  ASSERT_EQ(listed.size(), 3u);
  // The case with the live file was the last one created, so it is third in the list.
  EXPECT_EQ(listed[2]["fileName"], "scan.png");

  // An update without a file keeps it, and checks it again.
  const int64_t deed = listed[2]["id"].get<int64_t>();
  auto kept = api("PUT", under(tower, "documents", deed), {{"txt", "Deed 2"}});
  ASSERT_EQ(kept.status, 200) << kept.res.body;
  EXPECT_EQ(kept.json()["item"]["fileId"], scan);
  // The next update does not name a file, but the kept one is now deleted and the whole update is
  // refused.
  deleteFile(scan);
  EXPECT_EQ(said(api("PUT", under(tower, "documents", deed), {{"txt", "Deed 3"}})), "400 invalidFile");
  // The path's building must own the document, otherwise it is not found.
  EXPECT_EQ(said(api("PUT", under(building("Other"), "documents", deed), {{"txt", "X"}})), "404 notFound");
}

TEST_F(BuildingChildren, DocumentsWhileTheFilesDatabaseIsDown) {
  const int64_t scan = file("scan.png");
  // Made while the files database still answers, since attaching a file needs it.
  const int64_t deed = added("documents", {{"txt", "Deed"}, {"fileId", scan}});
  // From here on the requests use a session for which the files database is down.
  token = signInFilesDown();
  auto listed = api("GET", under(tower, "documents"));
  ASSERT_EQ(listed.status, 200) << listed.res.body;
  // The list still answers with 200 and only leaves the file name empty.
  EXPECT_EQ(listed.json()["items"][0]["fileName"], "");
  EXPECT_EQ(said(add("documents", {{"txt", "Scan"}, {"fileId", scan}})), "503 filesDatabaseUnavailable");
  // This body names no file, but the row has one, which must be checked again and cannot be.
  EXPECT_EQ(said(api("PUT", under(tower, "documents", deed), {{"txt", "Kept"}})), "503 filesDatabaseUnavailable");
  // A document without a file does not need the files database, and neither does a delete.
  EXPECT_EQ(add("documents", {{"txt", "Paper"}}).status, 201);
  EXPECT_EQ(api("DELETE", under(tower, "documents", deed)).status, 200);
  EXPECT_EQ(said(api("DELETE", under(tower, "documents", deed))), "404 notFound");
}

}  // namespace
