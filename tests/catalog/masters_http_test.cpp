// The item lookup masters, departments and the group tree through the real
// route table and middleware, signed in on a fresh installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "catalog/item_schema.hpp"
#include "catalog/lookup_masters.hpp"
#include "db/schema.hpp"
#include "masters/txt_master.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "handler/app.hpp"
#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;
namespace ts = qorvan::testsupport;

// Adds direct SQL helpers to the signed-in HTTP fixture, so a test can compare what a route
// answers with what the tables hold. The helpers bypass routes and middleware, which also lets a
// test write states the routes would refuse.
class CatalogHttp : public ts::SignedInHttp {
 protected:
  // Reads the first column of the first row and does not check that there is one, so the SQL has
  // to return a row. A COUNT does; the other scalar queries here rely on a row the test made
  // earlier.
  int64_t count(const std::string& sql, db::Params p = {}) {
    return inst.db()->query_row(inst.ctx(), sql, p)->get_int64(0);
  }
  // The system table pads names with blanks, hence TRIM. The tables are made with quoted names, so
  // the comparison needs the exact case, such as iCategory.
  bool tableThere(const std::string& table) {
    return count("SELECT COUNT(*) FROM RDB$RELATIONS WHERE TRIM(RDB$RELATION_NAME) = ?", {table}) > 0;
  }
  void exec(const std::string& sql) { inst.db()->exec(inst.ctx(), sql); }
  // A status other than 201 is recorded without stopping the test, and an item without an id gives
  // 0, so a failed create can show up again further down as id 0.
  int64_t created(const std::string& path, const json& body) {
    auto r = send("POST", path, body);
    EXPECT_EQ(r.status, 201) << path << " " << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  // Keeps the order of the reply, so comparing with a vector checks the sorting as well as the
  // contents. The body is held in a named value because the loop refers into it, and its items key
  // must exist, since a const lookup adds no missing key.
  std::vector<int64_t> listedIDs(const std::string& target) {
    auto r = get(target);
    EXPECT_EQ(r.status, 200) << target << " " << r.res.body;
    std::vector<int64_t> ids;
    const json body = r.json();
    for (const auto& it : body["items"]) ids.push_back(it["id"]);
    return ids;
  }
};

// The table name is also the prefix of the column names: the tests below append Type or Txt to it,
// so iUnit gives iUnitType and iUnitTxt.
struct Master {
  const char* path;
  const char* table;
};
constexpr Master kMasters[] = {
    {"/api/v1/i-categories", "iCategory"},
    {"/api/v1/i-companies", "iCompany"},
    {"/api/v1/i-units", "iUnit"},
};

// Each master runs through one fixed sequence on a table nobody has used yet. The literal id 1 and
// the row counts depend on that, so a create added in the middle changes the expectations after
// it.
TEST_F(CatalogHttp, LookupMastersShareOneBehaviour) {
  for (const auto& m : kMasters) {
    SCOPED_TRACE(m.path);
    const std::string base = m.path;
    // Refused before the database is touched: the table is not made.
    expectRefusals({
        {"no txt", "POST", base, R"({})", "400 nameRequired"},
        {"blanks", "POST", base, R"({"txt":"   "})", "400 nameRequired"},
        {"txt of the wrong type", "POST", base, R"({"txt":5})", "400 invalid request body"},
        {"path id not a number", "PUT", base + "/abc", R"({"txt":"x"})", "400 invalid id"},
        {"path id zero", "DELETE", base + "/0", "", "400 invalid id"},
    });
    // This has to stand before the next GET, because listing is enough to make the table.
    EXPECT_FALSE(tableThere(m.table));

    // Listing all of an empty table gives an empty array, not null, and a page size of 1 rather
    // than 0.
    auto empty = get(base + "?all=yes");
    ASSERT_EQ(empty.status, 200) << empty.res.body;
    EXPECT_EQ(empty.json()["items"], json::array());
    EXPECT_EQ(empty.json()["page"], 1);
    EXPECT_EQ(empty.json()["pageSize"], 1);
    EXPECT_EQ(empty.json()["totalCount"], 0);

    // The blanks around the name are cut before it is stored. Id 1 also shows that the refused
    // creates above used up no identity value.
    auto box = send("POST", base, {{"txt", " Box "}});
    ASSERT_EQ(box.status, 201) << box.res.body;
    EXPECT_EQ(box.json()["item"], (json{{"id", 1}, {"txt", "Box"}}));
    const int64_t crate = created(base, {{"txt", "Crate"}});
    const std::string cratePath = base + "/" + std::to_string(crate);
    // Names are compared without regard to case, and the name is checked before the row is looked
    // up: id 999 with a taken name is a 409, and only with a free name does it become a 404.
    expectRefusals({
        {"same name in other case", "POST", base, R"({"txt":"box"})", "409 nameExists"},
        {"rename onto another live name", "PUT", cratePath, R"({"txt":"BOX"})", "409 nameExists"},
        {"missing id, name taken", "PUT", base + "/999", R"({"txt":"box"})", "409 nameExists"},
        {"missing id, free name", "PUT", base + "/999", R"({"txt":"Bag"})", "404 notFound"},
    });
    // A row does not collide with itself, so changing only the case of its own name passes the
    // uniqueness check.
    auto own = send("PUT", cratePath, {{"txt", "CRATE"}});
    ASSERT_EQ(own.status, 200) << own.res.body;
    EXPECT_EQ(own.json()["item"], (json{{"id", crate}, {"txt", "CRATE"}}));

    // Sorting: the key in capitals is the name; any other is the id.
    auto byName = get(base + "?sortBy=TXT&sortDir=desc");
    EXPECT_EQ(byName.json()["sortBy"], "txt");
    EXPECT_EQ(byName.json()["items"][0]["txt"], "CRATE");
    // Departments can be sorted by value, but these masters cannot, so here the key falls back to
    // id.
    EXPECT_EQ(get(base + "?sortBy=value").json()["sortBy"], "id");
    // The search matches inside a name: RAT is found in CRATE and not in Box.
    EXPECT_EQ(listedIDs(base + "?search=RAT"), std::vector<int64_t>{crate});
    // A page past the end is no error. With two rows and a page size of 1, page 3 is empty while
    // the total stays 2.
    auto beyond = get(base + "?page=3&pageSize=1");
    EXPECT_EQ(beyond.json()["items"], json::array());
    EXPECT_EQ(beyond.json()["totalCount"], 2);

    // Deleted twice; the name is then free for a new row.
    EXPECT_EQ(call("DELETE", base + "/1").status, 200);
    EXPECT_EQ(refusal(call("DELETE", base + "/1")), "404 notFound");
    EXPECT_EQ(refusal(call("PUT", base + "/1", R"({"txt":"Other"})")), "404 notFound");
    auto again = send("POST", base, {{"txt", "Box"}});
    ASSERT_EQ(again.status, 201) << again.res.body;
    // A higher id means a new row was inserted instead of the deleted one being brought back.
    EXPECT_GT(again.json()["item"]["id"].get<int64_t>(), crate);
    // Deleting only marks the row, so three remain: the deleted Box, CRATE and the new Box. All of
    // them carry type 0.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"" + std::string(m.table) + "\" WHERE \"" + m.table + "Type\" = 0"), 3);
  }
}

TEST_F(CatalogHttp, ListAllRefusesMoreThanTenThousandRows) {
  for (const auto& m : kMasters) {
    SCOPED_TRACE(m.path);
    // The list call makes the table that the block below inserts into.
    ASSERT_EQ(get(m.path).status, 200);
    const std::string t = m.table;
    // Runs i from 0 to 10000, which gives the 10001 names n0 to n10000, one more than the limit,
    // in a single statement instead of thousands of requests.
    exec(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10001) DO BEGIN "
        "INSERT INTO \"" +
        t + "\" (\"" + t + "Txt\") VALUES ('n' || :i); i = i + 1; END END");
    EXPECT_EQ(refusal(get(std::string(m.path) + "?all=1")), "400 allTooLarge");
    // The limit applies to the rows the search leaves, not to the size of the table, so a narrow
    // search may still ask for all.
    auto narrowed = get(std::string(m.path) + "?all=1&search=n999");
    ASSERT_EQ(narrowed.status, 200) << narrowed.res.body;
    EXPECT_EQ(narrowed.json()["totalCount"], 11);  // n999 and n9990 ... n9999
  }
}

TEST_F(CatalogHttp, Departments) {
  const std::string base = "/api/v1/i-departments";
  auto plain = send("POST", base, {{"txt", "Kitchen"}});
  ASSERT_EQ(plain.status, 201) << plain.res.body;
  EXPECT_EQ(plain.json()["item"], (json{{"id", 1}, {"txt", "Kitchen"}, {"value", 0}, {"productionCenterId", nullptr}}));
  // The omitted colour is stored as a real 0 and the omitted centre as NULL, so the reply does not
  // merely cover up a NULL colour.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"iDepartment\" WHERE \"iDepartmentValue\" = 0 "
                  "AND \"iDepartmentProductionCenterId\" IS NULL"),
            1);

  // What is sent as the centre and what should come back. Zero and negative ids mean no centre and
  // become null; 999 is kept although this test makes no such centre, so the id is not checked for
  // existence.
  struct Centre {
    json sent;
    json stored;
  };
  const Centre centres[] = {{0, nullptr}, {-3, nullptr}, {999, 999}};
  // Makes D0, D1 and D2 with ids 2, 3 and 4, which later steps use as literals. Only D2 holds a
  // centre.
  for (size_t i = 0; i < std::size(centres); ++i) {
    auto r = send("POST", base,
                  {{"txt", "D" + std::to_string(i)}, {"value", 0xDC2626}, {"productionCenterId", centres[i].sent}});
    ASSERT_EQ(r.status, 201) << r.res.body;
    EXPECT_EQ(r.json()["item"]["productionCenterId"], centres[i].stored) << centres[i].sent;
    EXPECT_EQ(r.json()["item"]["value"], 0xDC2626);
  }
  // Kitchen, D0 and D1 have no centre.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"iDepartment\" WHERE \"iDepartmentProductionCenterId\" IS NULL"), 3);
  auto listed = get(base + "?sortBy=VALUE&sortDir=desc");
  ASSERT_EQ(listed.status, 200) << listed.res.body;
  EXPECT_EQ(listed.json()["sortBy"], "value");
  // Three rows share the same colour and Kitchen has 0, so in descending order Kitchen is last, at
  // index 3, however the ties fall.
  EXPECT_EQ(listed.json()["items"][3]["id"], 1);
  EXPECT_EQ(get(base + "?sortBy=name").json()["sortBy"], "id");

  // A PUT with the name alone clears the colour and the centre.
  auto cleared = send("PUT", base + "/4", {{"txt", "d2"}});
  ASSERT_EQ(cleared.status, 200) << cleared.res.body;
  EXPECT_EQ(cleared.json()["item"], (json{{"id", 4}, {"txt", "d2"}, {"value", 0}, {"productionCenterId", nullptr}}));
  // The sum is 0 only if the colour was stored as 0 and the centre cleared: a NULL colour would
  // give -1, and a centre left in place would give 999.
  EXPECT_EQ(count("SELECT COALESCE(\"iDepartmentValue\", -1) + COALESCE(\"iDepartmentProductionCenterId\", 0) "
                  "FROM \"iDepartment\" WHERE \"iDepartmentId\" = 4"),
            0);

  // Values of the wrong JSON type fail while the body is read. 2147483648 is a valid number but
  // one more than INTEGER holds, so it gets as far as the insert and comes back as a data error.
  expectRefusals({
      {"colour as text", "POST", base, R"({"txt":"Bar","value":"#DC2626"})", "400 invalid request body"},
      {"centre as text", "POST", base, R"({"txt":"Bar","productionCenterId":"1"})", "400 invalid request body"},
      {"colour beyond INTEGER", "POST", base, R"({"txt":"Bar","value":2147483648})", "400 dataError"},
      {"same name", "POST", base, R"({"txt":"KITCHEN"})", "409 nameExists"},
      {"rename onto another", "PUT", base + "/2", R"({"txt":"kitchen"})", "409 nameExists"},
      {"missing id, name taken", "PUT", base + "/99", R"({"txt":"kitchen"})", "409 nameExists"},
      {"missing id", "PUT", base + "/99", R"({"txt":"Bar"})", "404 notFound"},
      {"blank name", "PUT", base + "/2", R"({"txt":" "})", "400 nameRequired"},
  });
  // Kitchen has to be deleted before the last create, which takes the same name in lower case and
  // would otherwise be a 409.
  EXPECT_EQ(call("DELETE", base + "/1").status, 200);
  EXPECT_EQ(refusal(call("DELETE", base + "/1")), "404 notFound");
  // The refused colour took an identity value.
  EXPECT_GT(created(base, {{"txt", "kitchen"}}), 4);
}

TEST_F(CatalogHttp, AnOldDepartmentTableGainsItsColumns) {
  // Builds the table by hand with two columns before any department request, so the first list
  // call finds an existing table and has to add the missing columns instead of creating it.
  exec(
      "CREATE TABLE \"iDepartment\" (\"iDepartmentId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
      "\"iDepartmentTxt\" VARCHAR(222), CONSTRAINT \"PK_iDepartment\" PRIMARY KEY (\"iDepartmentId\"))");
  exec("INSERT INTO \"iDepartment\" (\"iDepartmentTxt\") VALUES ('Old')");
  auto r = get("/api/v1/i-departments");
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The outer braces hold one object, so this is an array with a single item. The row from before
  // the change answers the same defaults as a new one.
  EXPECT_EQ(r.json()["items"], (json{{{"id", 1}, {"txt", "Old"}, {"value", 0}, {"productionCenterId", nullptr}}}));
  // Two columns were there and six were added.
  EXPECT_EQ(count("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE TRIM(RDB$RELATION_NAME) = 'iDepartment'"), 8);
  EXPECT_EQ(count("SELECT \"iDepartmentType\" FROM \"iDepartment\""), 0);
}

// Builds the chain A, B, C and a deleted group beside it, then moves and deletes step by step.
// Each block relies on the tree the block before it left.
TEST_F(CatalogHttp, GroupTree) {
  const std::string base = "/api/v1/i-groups";
  const int64_t a = created(base, {{"txt", " A "}});
  const int64_t b = created(base, {{"txt", "B"}, {"parentId", a}});
  const int64_t c = created(base, {{"txt", "C"}, {"parentId", b}});
  const int64_t gone = created(base, {{"txt", "Gone"}, {"parentId", 0}});
  ASSERT_EQ(call("DELETE", base + "/" + std::to_string(gone)).status, 200);
  const std::string aPath = base + "/" + std::to_string(a), cPath = base + "/" + std::to_string(c);

  // C lies under B and B under A, so putting A below C would close a loop. Names are unique over
  // the whole tree, not per parent: c is refused under A although C sits under B. A deleted group
  // cannot be a parent, neither on create nor on update.
  expectRefusals({
      {"A under its grandchild", "PUT", aPath, json{{"txt", "A"}, {"parentId", c}}.dump(), "400 invalidParent"},
      {"A under itself", "PUT", aPath, json{{"txt", "A"}, {"parentId", a}}.dump(), "400 invalidParent"},
      {"under a deleted group", "PUT", cPath, json{{"txt", "C"}, {"parentId", gone}}.dump(), "400 invalidParent"},
      {"create under a deleted group", "POST", base, json{{"txt", "D"}, {"parentId", gone}}.dump(), "400 invalidParent"},
      {"same name, other parent", "POST", base, json{{"txt", "c"}, {"parentId", a}}.dump(), "409 nameExists"},
      {"blank name", "POST", base, R"({"txt":"  "})", "400 nameRequired"},
      {"delete with a live child", "DELETE", aPath, "", "409 hasChildren"},
      {"list parent -3", "GET", base + "?parentId=-3", "", "400 invalidParent"},
      {"list parent x", "GET", base + "?parentId=x", "", "400 invalidParent"},
  });

  // Moves C from B up to A, so A now has two direct children. This also empties B, which must have
  // no live child when it is deleted below.
  auto moved = send("PUT", cPath, {{"txt", "C"}, {"parentId", a}});
  ASSERT_EQ(moved.status, 200) << moved.res.body;
  EXPECT_EQ(moved.json()["item"],
            (json{{"id", c}, {"txt", "C"}, {"parentId", a}, {"parentTxt", "A"}, {"hasChildren", false}}));
  EXPECT_EQ(listedIDs(base + "?parentId=" + std::to_string(a)), (std::vector<int64_t>{b, c}));
  // An id that no group has gives an empty list, whereas a negative or non-numeric parent is
  // refused.
  EXPECT_EQ(listedIDs(base + "?parentId=7"), std::vector<int64_t>{});
  // The word root in any case, an empty value and 0 all name the top level. The deleted group does
  // not appear there.
  for (const char* root : {"ROOT", "", "0"}) {
    EXPECT_EQ(listedIDs(base + "?parentId=" + root), std::vector<int64_t>{a}) << root;
  }

  // Without parentId the group goes to the top level.
  auto top = send("PUT", cPath, {{"txt", "C"}});
  ASSERT_EQ(top.status, 200) << top.res.body;
  EXPECT_EQ(top.json()["item"]["parentId"], nullptr);
  EXPECT_EQ(listedIDs(base + "?parentId=root"), (std::vector<int64_t>{a, c}));

  // Only deleted children: the delete passes.
  ASSERT_EQ(call("DELETE", base + "/" + std::to_string(b)).status, 200);
  // C has moved away and B is deleted, so A has no live child left. The flag in the list has to
  // follow the same rule as the delete check.
  auto listed = get(base + "?parentId=root");
  EXPECT_EQ(listed.json()["items"][0]["hasChildren"], false);
  EXPECT_EQ(call("DELETE", aPath).status, 200);
  EXPECT_EQ(refusal(call("DELETE", aPath)), "404 notFound");
}

// The masters searched through a text index over their names.
struct Searched {
  const char* path;
  // The table and column names are put between double quotes in the SQL, so they must match the
  // schema in case.
  const char* table;
  const char* txt;
  const char* deleted;
  const char* id;
  // Its index is made by the server's start over a table of many rows.
  const org::TxtMaster* warmed = nullptr;
};
// Built on first use and kept until the program ends, so the returned reference stays valid. The
// address of iUnitMaster() is stored, so it must refer to an object that lasts as long. The lists
// without a sixth value have no warmed master.
const std::vector<Searched>& searchedMasters() {
  static const std::vector<Searched> lists = {
      {"/api/v1/i-groups", "iGroup", "iGroupTxt", "iGroupIsDeleted", "iGroupId"},
      {"/api/v1/i-units", "iUnit", "iUnitTxt", "iUnitIsDeleted", "iUnitId", &catalog::iUnitMaster()},
      {"/api/v1/cost-centers", "costCenter", "costCenterTxt", "costCenterIsDeleted", "costCenterId"},
  };
  return lists;
}

class SearchedMasters : public CatalogHttp {
 protected:
  // rows names, every fifth holding "xq" once; one in a hundred rows, all
  // of them matches, deleted. Answers the live matches.
  int64_t seed(const Searched& l, int rows) {
    // The list call makes the table before the block below writes to it.
    EXPECT_EQ(get(l.path).status, 200);
    // With 3000 rows, 600 are multiples of 5 and hold xq; of these the 30 with remainder 5 modulo
    // 100 (5, 105, 205 and so on) are deleted. The number is padded to five digits, so sorting by
    // name follows the row number, and a test can address a row by name, such as Row 00010 xq.
    exec(
        fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {}) DO BEGIN "
                    "INSERT INTO \"{}\" (\"{}\", \"{}\") VALUES ('Row ' || LPAD(:i, 5, '0') || "
                    "IIF(MOD(:i, 5) = 0, ' xq', ''), MOD(:i, 100) = 5); i = i + 1; END END",
                    rows, l.table, l.txt, l.deleted));
    if (l.warmed) org::warmTxtMasterSearch(inst.ctx(), inst.db(), *l.warmed);
    // A first search fills the index in the background.
    EXPECT_EQ(get(std::string(l.path) + "?search=zz").status, 200);
    app.background.drain();
    // CONTAINING ignores case, so XQ finds xq. IS DISTINCT FROM TRUE also counts a row whose
    // deleted column is NULL as live.
    return count(fmt::format("SELECT COUNT(*) FROM \"{}\" WHERE \"{}\" IS DISTINCT FROM TRUE AND \"{}\" CONTAINING 'XQ'",
                             l.table, l.deleted, l.txt));
  }
};

// A search many rows match, through the text index, counts the owners its
// key names less the deleted rows among them: it reads fewer of the table's
// rows than it matches, in any order, and answers what the plain match over
// every row answers.
TEST_F(SearchedMasters, AFrequentSearchCountsFromTheTextIndexNotTheMatchedRows) {
  constexpr int kRows = 3000;
  for (const Searched& l : searchedMasters()) {
    SCOPED_TRACE(l.path);
    const int64_t matches = seed(l, kRows);
    // 600 less 30 is 570. If the seeding were off, the comparison of reads with matches below
    // would mean nothing, so the test stops here.
    ASSERT_EQ(matches, kRows / 5 - kRows / 100);
    const std::string search = std::string(l.path) + "?search=xQ&pageSize=20";
    // Sends the search once and waits for its background work, so the requests measured below meet
    // a finished index.
    ASSERT_EQ(get(search).status, 200);
    app.background.drain();
    // Each order, and its page as read from every row.
    struct Order {
      const char* query;
      const char* skip;
      std::string key;
    };
    // The skip must agree with the page in the query: page 3 at 20 rows a page skips 40. Without
    // sortBy the order is by ascending id.
    const Order orders[] = {
        {"", "0", fmt::format("\"{}\"", l.id)},
        {"&sortBy=txt&sortDir=desc", "0", fmt::format("\"{}\" DESC", l.txt)},
        {"&sortBy=id&sortDir=desc&page=3", "40", fmt::format("\"{}\" DESC", l.id)},
    };
    for (const Order& order : orders) {
      SCOPED_TRACE(order.query);
      std::vector<int64_t> want;
      // Takes the expected page straight from the table. The cursor belongs to the loop and is
      // gone before the read counter is taken.
      for (auto rows =
               inst.db()->query(inst.ctx(), fmt::format("SELECT FIRST 20 SKIP {} \"{}\" FROM \"{}\" WHERE \"{}\" "
                                                        "IS DISTINCT FROM TRUE AND \"{}\" CONTAINING 'XQ' "
                                                        "ORDER BY {}",
                                                        order.skip, l.id, l.table, l.deleted, l.txt, order.key));
           rows.next();)
        want.push_back(rows.get_int64(0));
      app.background.drain();
      // The counter is read directly before and after one request, with the background work
      // drained first, so reads by the expected query or a background job do not end up in the
      // difference.
      const int64_t before = ts::recordReads(inst.db(), l.table);
      const auto r = get(search + order.query);
      const int64_t read = ts::recordReads(inst.db(), l.table) - before;
      ASSERT_EQ(r.status, 200) << r.res.body;
      const json body = r.json();
      EXPECT_EQ(body["totalCount"], matches);
      std::vector<int64_t> ids;
      for (const auto& it : body["items"]) ids.push_back(it["id"]);
      EXPECT_EQ(ids, want);
      // A search that fetched each match from the master's table would read at least 570 of its
      // rows. Reads of other tables are not counted here.
      EXPECT_LT(read, matches) << l.table << " records read by one search";
    }
  }
}

// Over a log an import filled, a server's start drops the touches no key
// reads; then a dense search's first count is kept in memory, and the same
// search while its key is not made yet (a writer older than it still open)
// reads none of the index's texts, until a write moves its total.
TEST_F(SearchedMasters, ADenseSearchAnswersItsCountAgainWhileItsKeyIsToCome) {
  constexpr int kRows = 6000;
  for (const Searched& l : searchedMasters()) {
    SCOPED_TRACE(l.path);
    const int64_t matches = seed(l, kRows);
    // 6000 rows give 1200 names with xq, less 60 deleted: 1140 matches.
    ASSERT_GE(matches, 1000);
    // Runs only this one step of the server's start, with the app placed in its context.
    for (const auto& step : api::readAheadSteps(api::serverModules()))
      if (step.name == "dropUnreadSearchTouches") step.run(handler::withApp(inst.ctx(), app), inst.db());
    const std::string texts = std::string(l.table) + "SearchText";
    const std::string search = std::string(l.path) + "?search=xq&pageSize=20";
    // Open across the requests: the key waits for it.
    db::Tx older = inst.db()->begin(inst.ctx(), db::TxOptions::read_write());
    auto r = get(search);
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(r.json()["totalCount"], matches);
    // The total does not depend on the order, so the count kept from the first request has to
    // serve both. The limit of 10 leaves room for a few reads but not for counting more than a
    // thousand matches again.
    for (const char* order : {"", "&sortBy=txt&sortDir=asc"}) {
      const int64_t before = ts::recordReads(inst.db(), texts);
      r = get(search + order);
      ASSERT_EQ(r.status, 200) << r.res.body;
      EXPECT_EQ(r.json()["totalCount"], matches) << order;
      EXPECT_LT(ts::recordReads(inst.db(), texts) - before, 10) << texts << " records read " << order;
    }
    // A renamed row leaves the search: counted again.
    exec(fmt::format("UPDATE \"{}\" SET \"{}\" = 'Renamed' WHERE \"{}\" = 'Row 00010 xq'", l.table, l.txt, l.txt));
    // Row 10 is a live match, as 10 is a multiple of 5 and not one of the deleted numbers, so the
    // total falls by one. The update went straight to the database and not through a route, and
    // still the kept count may not be used.
    r = get(search);
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(r.json()["totalCount"], matches - 1);
    // The rollback comes before the drain because the key waits for this transaction.
    older.rollback();
    app.background.drain();
  }
}

TEST_F(CatalogHttp, GroupParentWalkReachesBeyondSixtyFourAncestors) {
  const std::string base = "/api/v1/i-groups";
  const int64_t top = created(base, {{"txt", "g0"}});
  int64_t parent = top;
  // Puts each group under the one before, so g70 ends up seventy levels below g0.
  for (int i = 1; i <= 70; ++i) parent = created(base, {{"txt", "g" + std::to_string(i)}, {"parentId", parent}});
  // Only a walk that climbs from g70 all the way to g0 notices the loop; one that stopped after 64
  // ancestors would let the move through.
  EXPECT_EQ(refusal(send("PUT", base + "/" + std::to_string(top), {{"txt", "g0"}, {"parentId", parent}})),
            "400 invalidParent");
  // A cycle written past the server ends the walk instead of looping.
  exec("UPDATE \"iGroup\" SET \"iGroupParentId\" = 3 WHERE \"iGroupId\" = 2");
  // Ids 2 and 3 are g1 and g2, since g0 took 1 in a fresh table. Now each is the parent of the
  // other.
  exec("UPDATE \"iGroup\" SET \"iGroupParentId\" = 2 WHERE \"iGroupId\" = 3");
  const int64_t loose = created(base, {{"txt", "loose"}});
  // The walk goes from 3 to 2 and back to 3 without meeting the moved group, so it has to end by
  // itself, and the move is allowed.
  EXPECT_EQ(send("PUT", base + "/" + std::to_string(loose), {{"txt", "loose"}, {"parentId", 3}}).status, 200);
}

TEST_F(CatalogHttp, RenamingAUnitMakesTheScaleRepairDue) {
  const int64_t sack = created("/api/v1/i-units", {{"txt", "Sack"}});
  // Makes the itemUnit table for the insert below, which writes the flag as FALSE directly.
  catalog::ensureItemSchema(inst.ctx(), inst.db());
  exec("INSERT INTO \"itemUnit\" (\"itemUnitUnitId\", \"itemUnitRequiresScale\") VALUES (" + std::to_string(sack) +
       ", FALSE)");
  const std::string weighed = "SELECT COUNT(*) FROM \"itemUnit\" WHERE \"itemUnitRequiresScale\" IS TRUE";
  catalog::ensureItemSchema(inst.ctx(), inst.db());
  EXPECT_EQ(count(weighed), 0);  // nothing written through the server since
  // The rename has to go through the route, since that is what makes the repair due. The next
  // ensure then sets the flag for the new name with its weight.
  ASSERT_EQ(send("PUT", "/api/v1/i-units/" + std::to_string(sack), {{"txt", "Sack 50 KG"}}).status, 200);
  catalog::ensureItemSchema(inst.ctx(), inst.db());
  EXPECT_EQ(count(weighed), 1);
}

}  // namespace
