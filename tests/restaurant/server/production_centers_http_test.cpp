// The production center routes of two branches: kinds and the flags they
// force, names unique over every branch, the printer check, the branch a
// write may touch, and the list.
#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "dining_fixture.hpp"
#include "printing/printer_schema.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Works as two kitchen users, one in each branch, so a test can pit a center of one branch against
// requests from the other. The helpers go through the HTTP routes, while rows the routes do not
// write, such as printers, are inserted by SQL.
class ProductionCentersHttp : public testsupport::DiningHttp {
 public:
  // The centre screens are the kitchen display's capability.
  void SetUp() override {
    // The base set-up has to run first, since the two users below are made in the branches it
    // leaves behind.
    DiningHttp::SetUp();
    // The inherited waiter token is replaced by one that holds ops.kds, so requests sent with
    // waiter act as kitchen staff of branch.
    waiter = user("chef", branch, {"ops.kds"});
    north = user("north-chef", otherBranch, {"ops.kds"});
  }
  // Posts a center and hands back the stored item as the server answered it. The status is checked
  // with EXPECT because gtest's ASSERT macros return without a value and so only fit void
  // functions; the reply's body is printed when the center was refused.
  json create(const json& body, const std::string& tok = "") {
    auto r = post("/production-centers", body, tok);
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"];
  }
  // Gives 0 when the answer carries no id, and the delete route refuses 0 as an invalid id, so a
  // failed creation does not hit some other row later.
  int64_t center(const json& body, const std::string& tok = "") { return create(body, tok).value("id", int64_t{0}); }
  // Leaves out the /api/v1 prefix, which the tables of raw requests have to put in front
  // themselves.
  static std::string path(int64_t id) { return "/production-centers/" + std::to_string(id); }
  // Creates the printer table on first use, so a test that needs the table to be absent must look
  // before it calls this.
  int64_t printer(const std::string& name, bool deleted) {
    printing::ensurePrinterSchema(inst.ctx(), inst.db());
    return id("INSERT INTO \"printer\" (\"printerTxt\", \"printerIsDeleted\") VALUES (?, ?) RETURNING \"printerId\"",
              {name, deleted});
  }
};

// A kind overrides the flags sent with it, and a center without display loses reject and prepare
// as well. PrinterOnly with all four flags sent true therefore keeps only printing, and
// DisplayOnly drops printing although canPrint was true.
TEST_F(ProductionCentersHttp, KindsForceTheirFlags) {
  struct Case {
    const char* name;
    json body;
    std::string type;
    bool print, display, reject, prepare, serve;
  };
  // The last case sends no kind and only canDisplay false and canServe true: the kind falls back
  // to Kitchen, printing stays on by default, reject and prepare go off with the display, and
  // canServe is kept as sent.
  const std::vector<Case> cases = {
      {"no kind, no flags", {{"txt", "Hot line"}}, "Kitchen", true, true, true, true, false},
      {"kind with spaces", {{"txt", "Bar"}, {"type", " Bar "}}, "Bar", true, true, true, true, false},
      {"display only stores no printing",
       {{"txt", "Screen"}, {"type", "DisplayOnly"}, {"canPrint", true}},
       "DisplayOnly",
       false,
       true,
       true,
       true,
       false},
      {"printer only with every flag",
       {{"txt", "Printer"},
        {"type", "PrinterOnly"},
        {"canPrint", true},
        {"canDisplay", true},
        {"canReject", true},
        {"canPrepare", true}},
       "PrinterOnly",
       true,
       false,
       false,
       false,
       false},
      {"no display alone",
       {{"txt", "Pass"}, {"canDisplay", false}, {"canServe", true}},
       "Kitchen",
       true,
       false,
       false,
       false,
       true},
  };
  for (const auto& c : cases) {
    // The cases share one database, so each uses a name of its own; a repeated name would be
    // refused with 409.
    const json item = create(c.body);
    EXPECT_EQ(item.value("type", ""), c.type) << c.name;
    EXPECT_EQ(item.value("canPrint", false), c.print) << c.name;
    EXPECT_EQ(item.value("canDisplay", false), c.display) << c.name;
    EXPECT_EQ(item.value("canReject", false), c.reject) << c.name;
    EXPECT_EQ(item.value("canPrepare", false), c.prepare) << c.name;
    // The fallback is true here, unlike for the flags above, so an answer that lacks canServe
    // fails the four cases that expect false.
    EXPECT_EQ(item.value("canServe", true), c.serve) << c.name;
    EXPECT_EQ(item["branchId"], branch) << c.name;
    EXPECT_TRUE(item.value("isActive", false)) << c.name;
  }
}

// Each row pins one refusal, and rows with two faults pin which check comes first: a blank name is
// reported before a bad kind, and before the lookup of a center that does not exist.
TEST_F(ProductionCentersHttp, RefusalsOfTheWrites) {
  // Held by the other branch, this name and code show that uniqueness reaches over branches and
  // ignores case and outer blanks: GRILL and " g1 " both collide.
  const int64_t theirs = center({{"txt", "Grill"}, {"code", "G1"}}, north);
  const int64_t gone = center({{"txt", "Old bar"}, {"code", "OB"}});
  // An ASSERT, since the row about a deleted center and the reuse of its name at the end mean
  // nothing unless this deletion worked.
  ASSERT_EQ(as(waiter, "DELETE", path(gone)).status, 200);
  // Bodies are raw text so that malformed JSON and wrong types can be sent. An id of 99999999999
  // is a valid number but exceeds the 32-bit limit of 2147483647, and is answered as not found,
  // while x and 0 are invalid ids.
  const std::vector<testsupport::RequestCase> cases = {
      {"broken body", "POST", "/api/v1/production-centers", "[1]", "400 invalid request body"},
      {"text for a flag", "POST", "/api/v1/production-centers", R"({"txt":"A","canPrint":"yes"})",
       "400 invalid request body"},
      {"lower-case kind", "POST", "/api/v1/production-centers", R"({"txt":"A","type":"kitchen"})", "400 invalidType"},
      {"blank name before the kind", "POST", "/api/v1/production-centers", R"({"txt":" ","type":"x"})",
       "400 nameRequired"},
      {"another branch's name in other case", "POST", "/api/v1/production-centers", R"({"txt":"GRILL"})",
       "409 nameExists"},
      {"another branch's code", "POST", "/api/v1/production-centers", R"({"txt":"Fryer","code":" g1 "})",
       "409 codeExists"},
      {"a branch not the session's", "POST", "/api/v1/production-centers",
       json({{"txt", "Fryer"}, {"branchId", otherBranch}}).dump(), "403 branchScopeMismatch"},
      {"missing center", "PUT", "/api/v1/production-centers/999", R"({"txt":"New"})", "404 notFound"},
      {"missing center, blank name first", "PUT", "/api/v1/production-centers/999", R"({"txt":""})", "400 nameRequired"},
      {"another branch's center", "PUT", "/api/v1" + path(theirs), R"({"txt":"Mine now"})", "404 notFound"},
      {"a deleted center", "PUT", "/api/v1" + path(gone), R"({"txt":"Back"})", "404 notFound"},
      {"bad path id", "PUT", "/api/v1/production-centers/x", R"({"txt":"A"})", "400 invalid id"},
      {"id beyond INTEGER", "PUT", "/api/v1/production-centers/99999999999", R"({"txt":"Huge"})", "404 notFound"},
      {"delete another branch's", "DELETE", "/api/v1" + path(theirs), "", "404 notFound"},
      {"delete bad id", "DELETE", "/api/v1/production-centers/0", "", "400 invalid id"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(testsupport::serve(*router, c.method, c.target, waiter, c.body)), c.want) << c.name;
  }
  // Read straight from the table, so the refused rename is shown to have left the other branch's
  // row as it was, whatever the reply said.
  EXPECT_EQ(text("SELECT \"productionCenterTxt\" FROM \"productionCenter\" WHERE \"productionCenterId\" = ?", {theirs}),
            "Grill");
  // A deleted center's name and code are free again.
  EXPECT_EQ(post("/production-centers", {{"txt", "old BAR"}, {"code", "ob"}}).status, 201);
}

TEST_F(ProductionCentersHttp, UpdatesKeepTheirOwnNameAndDeletesOnce) {
  const int64_t c = center({{"txt", "Pastry"}, {"code", "P1"}, {"type", "Dessert"}});
  // Sends the center's own name and code again. The uniqueness check must leave out the row being
  // changed, or each edit that keeps the name would end in 409. The notes come back without their
  // outer blanks.
  auto put = as(waiter, "PUT", path(c), {{"txt", "Pastry"}, {"code", "P1"}, {"type", "Coffee"}, {"notes", " hot "}});
  ASSERT_EQ(put.status, 200) << put.res.body;
  EXPECT_EQ(put.json()["item"]["type"], "Coffee");
  EXPECT_EQ(put.json()["item"]["notes"], "hot");
  // A center without branch is one the branch may change (and then owns).
  const int64_t shared =
      id("INSERT INTO \"productionCenter\" (\"productionCenterTxt\") VALUES ('Shared') "
         "RETURNING \"productionCenterId\"");
  auto own = as(waiter, "PUT", path(shared), {{"txt", "Shared"}});
  ASSERT_EQ(own.status, 200) << own.res.body;
  EXPECT_EQ(own.json()["item"]["branchId"], branch);
  EXPECT_EQ(as(waiter, "DELETE", path(c)).status, 200);
  // The second delete no longer finds the center, so a repeated request is told apart from the one
  // that did the work.
  EXPECT_EQ(refusal(as(waiter, "DELETE", path(c))), "404 notFound");
}

TEST_F(ProductionCentersHttp, TheDefaultPrinterMustBeALivePrinter) {
  // A printer id of -1 means no printer: the center is accepted and null is stored.
  const json none = create({{"txt", "No printer"}, {"defaultPrinterId", -1}});
  EXPECT_TRUE(none["defaultPrinterId"].is_null());
  // Has to stand before the first printer() call, which creates the table. It shows that saving a
  // center without a printer neither needs the printer table nor makes it.
  EXPECT_FALSE(db::tableExists(inst.ctx(), inst.db(), "printer"));
  const int64_t dead = printer("Old", true);
  const int64_t live = printer("Kitchen printer", false);
  // Both refused posts can use the name A, because neither leaves a row behind.
  EXPECT_EQ(refusal(post("/production-centers", {{"txt", "A"}, {"defaultPrinterId", dead}})), "400 invalidPrinter");
  // 1 shifted left by 40 does not fit a 32-bit id, so the body itself is refused before any
  // printer is looked up, hence a different message from the deleted printer's.
  EXPECT_EQ(refusal(post("/production-centers", {{"txt", "A"}, {"defaultPrinterId", int64_t{1} << 40}})),
            "400 invalid request body");
  EXPECT_EQ(create({{"txt", "Printed"}, {"defaultPrinterId", live}})["defaultPrinterId"], live);
}

TEST_F(ProductionCentersHttp, TheListShowsTheBranchsCentersAndThoseWithout) {
  // An empty list asked for with all=1 still reports page 1 and a page size of 1, not 0, and items
  // is an empty array rather than null.
  auto empty = as(waiter, "GET", "/production-centers?all=1");
  ASSERT_EQ(empty.status, 200) << empty.res.body;
  EXPECT_EQ(empty.json()["page"], 1);
  EXPECT_EQ(empty.json()["pageSize"], 1);
  EXPECT_EQ(empty.json()["items"], json::array());
  // Asked while no center exists, so the suggested numbering begins at 001.
  EXPECT_EQ(as(waiter, "GET", "/production-centers/suggest-code").json()["code"], "PC-001");

  // Bravo is made before Alpha so that the order by id differs from the order by name, which lets
  // the checks below tell the two apart.
  center({{"txt", "Bravo"}, {"type", "Bar"}});
  center({{"txt", "Alpha"}, {"type", "DisplayOnly"}});
  center({{"txt", "Charlie"}, {"type", "PrinterOnly"}});
  center({{"txt", "Elsewhere"}}, north);
  // Delta has no branch, so both branches list it, and it is inactive yet still shown unless the
  // caller filters.
  id("INSERT INTO \"productionCenter\" (\"productionCenterTxt\", \"productionCenterIsActive\") VALUES ('Delta', "
     "FALSE) RETURNING \"productionCenterId\"");
  using V = std::vector<std::string>;
  // Without sortBy the list follows the ids. Elsewhere, made before Delta by the other branch, is
  // left out.
  EXPECT_EQ(names("/production-centers"), (V{"Bravo", "Alpha", "Charlie", "Delta"}));
  // The sort key is matched without regard to case, so TXT sorts by name.
  EXPECT_EQ(names("/production-centers?sortBy=TXT&sortDir=desc"), (V{"Delta", "Charlie", "Bravo", "Alpha"}));
  // Charlie drops out because PrinterOnly forced its display flag off when it was created.
  EXPECT_EQ(names("/production-centers?canDisplayOnly=true"), (V{"Bravo", "Alpha", "Delta"}));
  EXPECT_EQ(names("/production-centers?activeOnly=1&type=Bar"), (V{"Bravo"}));
  // Only the "ar" in Charlie matches. Bravo's kind, Bar, contains the same letters, so the search
  // does not look at the kind.
  EXPECT_EQ(names("/production-centers?search=ar"), (V{"Charlie"}));
  EXPECT_EQ(names("/production-centers", north), (V{"Elsewhere", "Delta"}));
  // An unknown sort key falls back to id. With one center a page, page 2 is the second by id,
  // Alpha, while totalCount still gives all 4 that the branch sees.
  auto paged = as(waiter, "GET", "/production-centers?pageSize=1&page=2&sortBy=Price");
  EXPECT_EQ(paged.json()["sortBy"], "id");
  EXPECT_EQ(paged.json()["totalCount"], 4);
  EXPECT_EQ(paged.json()["items"].size(), 1u);
  EXPECT_EQ(paged.json()["items"][0]["txt"], "Alpha");
  // Another branch's query branch is refused before the list.
  EXPECT_EQ(refusal(as(waiter, "GET", "/production-centers?branchId=" + std::to_string(otherBranch))),
            "403 branchScopeMismatch");
}

// Schema checks may cost something on the first requests, but once they are remembered these
// routes must run no DDL and no probes, which the two counters of the db layer show.
TEST_F(ProductionCentersHttp, SteadyRequestsRunNoSchemaWork) {
  // Creates the printer table up front, so the printer check on the centers below has a table to
  // read.
  const int64_t live = printer("Pass printer", false);
  // A first run that made tables runs once more before it is remembered.
  for (const char* name : {"Warm", "Warmer"}) {
    ASSERT_EQ(as(waiter, "GET", "/production-centers").status, 200);
    center({{"txt", name}, {"defaultPrinterId", live}});
    ASSERT_EQ(as(waiter, "GET", "/pos/ops-notifications").status, 200);
  }
  // The counters are read only after both warm-up rounds; taken earlier they would include the
  // work of the first run. Update, suggest-code and delete were not part of the warm-up, yet they
  // must not move the counters either.
  const uint64_t ddl = db::schemaDDLCount(), probes = db::schemaProbeCount();
  const int64_t c = center({{"txt", "Steady"}, {"defaultPrinterId", live}});
  EXPECT_EQ(as(waiter, "PUT", path(c), {{"txt", "Steady"}}).status, 200);
  EXPECT_EQ(as(waiter, "GET", "/production-centers?canDisplayOnly=1").status, 200);
  EXPECT_EQ(as(waiter, "GET", "/production-centers/suggest-code").status, 200);
  EXPECT_EQ(as(waiter, "GET", "/pos/ops-notifications").status, 200);
  EXPECT_EQ(as(waiter, "DELETE", path(c)).status, 200);
  EXPECT_EQ(db::schemaDDLCount(), ddl);
  EXPECT_EQ(db::schemaProbeCount(), probes);
}

}  // namespace
