// Text masters and typed trees through the real router.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "db/schema.hpp"
#include "db/schema_cache.hpp"
#include "session/pools.hpp"
#include "org/org_routes_fixture.hpp"
#include "org/txt_master.hpp"
#include "org/typed_tree.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::OrgRoutes;
using testsupport::refusal;

namespace {

// One session without any permission tokens serves a whole test, so these routes are exercised as
// a plain signed-in user. Requests pass through send; create and names add the status check and
// pick out the part of the answer that the tests compare.
class TxtMasters : public OrgRoutes {
 protected:
  void SetUp() override {
    OrgRoutes::SetUp();
    token = signIn({});
  }
  // GET and DELETE leave the body null, which is sent as an empty string.
  testsupport::Reply send(const std::string& method, const std::string& target, const json& body = nullptr) {
    return call(method, target, token, body.is_null() ? std::string() : body.dump());
  }
  // Returns the new id for use in later paths. It uses EXPECT because gtest's ASSERT macros can't
  // be used in a function that returns a value.
  int64_t create(const std::string& slug, const json& body) {
    auto r = send("POST", "/api/v1/" + slug, body);
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"]["id"].get<int64_t>();
  }
  // Returns a set, so the order of the list plays no part; the sorting test collects a vector
  // instead. Holding the answer in j keeps the items alive through the loop.
  std::set<std::string> names(const std::string& target) {
    auto r = send("GET", target);
    EXPECT_EQ(r.status, 200) << target << " " << r.res.body;
    std::set<std::string> out;
    const json j = r.json();
    for (const auto& i : j["items"]) out.insert(i["txt"]);
    return out;
  }
  std::string token;
};

TEST(TxtMasterRegistry, FortySlugsWithTheirTables) {
  const auto& m = org::txtMasters();
  EXPECT_EQ(m.size(), 40u);
  // The table name can't be worked out from the slug by one rule: "expense-types" leads to
  // expensesType and "diagnoses" to diagnosis. These pairs pin some of the irregular ones.
  const std::pair<const char*, const char*> spots[] = {
      {"expense-types", "expensesType"},     {"diagnoses", "diagnosis"}, {"a-classifications", "aClassification"},
      {"device-accessories", "deviceAccessory"}, {"user-roles", "userRole"}, {"service-notes", "serviceNote"}};
  for (const auto& [slug, table] : spots) {
    ASSERT_TRUE(m.contains(slug)) << slug;
    EXPECT_EQ(m.at(slug).Table, table);
  }
  EXPECT_FALSE(m.contains("expenses-types"));
  // The type column is the table name with "Type" added, even where that doubles the word: payType
  // gives payTypeType.
  for (const auto& [slug, master] : m) {
    EXPECT_TRUE(master.HasType) << slug;
    EXPECT_EQ(master.typeCol(), master.Table + "Type") << slug;
  }
}

TEST_F(TxtMasters, WritesFollowTheNameAndTypeRules) {
  EXPECT_EQ(send("GET", "/api/v1/expenses-types").status, 404);
  // Created without a type. The lists filtered by type=0 below include it, so a missing type is
  // stored as 0.
  const int64_t visa = create("pay-types", {{"txt", "visa"}});
  // The cases run in order on one table. Without a type the name is tested against all types; with
  // one, only within it, so "VISA" clashes under type 0 and passes under type 2. That type 2 row
  // is needed by the updates further down. 4294967296 is 2 to the power of 32: cut to 32 bits it
  // would become 0, so it is refused.
  struct Case {
    json body;
    int status;
    std::string message;  // empty: success
  } cases[] = {
      {{{"txt", " VISA "}}, 409, "nameExists"},
      {{{"txt", "VISA"}, {"type", 0}}, 409, "nameExists"},
      {{{"txt", "VISA"}, {"type", 2}}, 201, ""},
      {{{"txt", " \t "}}, 400, "nameRequired"},
      {{{"txt", std::string(223, 'x')}}, 400, "nameTooLong"},
      {{{"txt", 5}}, 400, "invalid request body"},
      {{{"txt", "big"}, {"type", 4294967296LL}}, 400, "invalid request body"},
      {{{"txt", "  cash  "}}, 201, ""},
  };
  for (const auto& c : cases) {
    auto r = send("POST", "/api/v1/pay-types", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.res.body;
    if (!c.message.empty()) EXPECT_EQ(r.json(), refusal(c.message)) << c.body.dump();
  }
  EXPECT_EQ(names("/api/v1/pay-types?type=2"), std::set<std::string>{"VISA"});
  EXPECT_EQ(names("/api/v1/pay-types?type=0"), (std::set<std::string>{"visa", "cash"}));

  // Its own name again, in other letter case; an update's type only scopes the name test.
  auto own = send("PUT", "/api/v1/pay-types/" + std::to_string(visa), {{"txt", "Visa"}, {"type", 2}});
  EXPECT_EQ(own.status, 409);
  own = send("PUT", "/api/v1/pay-types/" + std::to_string(visa), {{"txt", "Visa"}});
  EXPECT_EQ(own.status, 409) << "the type 2 row shares the name across types";
  // Within type 0 the only row with this name is the one being updated, so the new spelling goes
  // through.
  own = send("PUT", "/api/v1/pay-types/" + std::to_string(visa), {{"txt", "Visa"}, {"type", 0}});
  EXPECT_EQ(own.status, 200) << own.res.body;
  // The whole item is compared, so the answer holds just the id and the text, without the type.
  EXPECT_EQ(own.json()["item"], (json{{"id", visa}, {"txt", "Visa"}}));
  EXPECT_EQ(names("/api/v1/pay-types?type=0"), (std::set<std::string>{"Visa", "cash"}));

  EXPECT_EQ(send("DELETE", "/api/v1/pay-types/" + std::to_string(visa)).status, 200);
  for (const char* method : {"PUT", "DELETE"}) {
    auto r = send(method, "/api/v1/pay-types/" + std::to_string(visa), {{"txt", "again"}});
    EXPECT_EQ(r.status, 404) << method;
    EXPECT_EQ(r.json(), refusal("notFound")) << method;
  }
  // An id that isn't a number gets its own message, unlike a number that matches no live row.
  EXPECT_EQ(send("DELETE", "/api/v1/pay-types/abc").json(), refusal("invalid id"));
  // A deleted row's name is free again within its type; without a type the
  // type 2 row still holds it.
  EXPECT_EQ(send("POST", "/api/v1/pay-types", {{"txt", "visa"}}).json(), refusal("nameExists"));
  EXPECT_EQ(send("POST", "/api/v1/pay-types", {{"txt", "visa"}, {"type", 0}}).status, 201);
}

TEST_F(TxtMasters, ListFiltersSortsAndPages) {
  // The rows are made in the order b, a, c, so that sorting by id and sorting by name give
  // different results.
  for (auto [txt, type] : {std::pair{"b", 0}, {"a", 2}, {"c", 3}}) create("jobs", {{"txt", txt}, {"type", type}});
  // An unreadable type is dropped and all rows come back. An empty type gives way to typeId, but a
  // filled one wins over it. An unknown sort column falls back to id while the direction still
  // holds, so code with desc gives c, a, b.
  struct Case {
    std::string query;
    std::vector<std::string> names;
    std::string sortBy;
  } cases[] = {
      {"type=abc", {"b", "a", "c"}, "id"},
      {"type=&typeId=2", {"a"}, "id"},
      {"type=2&typeId=3", {"a"}, "id"},
      {"sortBy=TXT", {"a", "b", "c"}, "txt"},
      {"sortBy=code&sortDir=desc", {"c", "a", "b"}, "id"},
      {"search=B", {"b"}, "id"},
  };
  for (const auto& c : cases) {
    auto r = send("GET", "/api/v1/jobs?" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    std::vector<std::string> got;
    const json j = r.json();
    for (const auto& i : j["items"]) got.push_back(i["txt"]);
    EXPECT_EQ(got, c.names) << c.query;
    EXPECT_EQ(r.json()["sortBy"], c.sortBy) << c.query;
  }
  // With all=true the page size follows the number of rows, but for an empty table it is 1 and not
  // 0.
  auto empty = send("GET", "/api/v1/diagnoses?all=true").json();
  EXPECT_EQ(empty["items"], json::array());
  EXPECT_EQ(empty["page"], 1);
  EXPECT_EQ(empty["pageSize"], 1);
  EXPECT_EQ(empty["totalCount"], 0);
}

TEST_F(TxtMasters, AllIsBoundedAndAListCostsTwoStatements) {
  // The rows below are inserted by SQL and not through a route, so the table must be made first.
  org::ensureTxtMasterSchema(ctx, mainDb.db(), org::txtMasters().at("pay-types"));
  // A single Firebird block inserts n rows on the server, which saves thousands of separate
  // statements. The numbering starts at p0 on each call, so the second call repeats a name, which
  // the routes would refuse.
  auto fill = [&](int n) {
    mainDb.db()->exec(ctx, "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(n) +
                               ") DO BEGIN INSERT INTO \"payType\" (\"payTypeTxt\") VALUES ('p' || :i); "
                               "i = i + 1; END END");
  };
  fill(10000);
  auto all = send("GET", "/api/v1/pay-types?all=1");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(all.json()["items"].size(), 10000u);
  // As the server runs: the schema cache answers for pooled handles.
  db::setSchemaCachePoolCheck([](const std::shared_ptr<db::Database>& h) { return session::IsPooledMainDB(h); });
  // Takes the process-wide check away again on every way out, a failed ASSERT included, so that
  // later tests don't run with the cache switched on.
  struct Unset {
    ~Unset() { db::setSchemaCachePoolCheck(nullptr); }
  } unset;
  send("GET", "/api/v1/pay-types");  // the table is known from here on
  // The protected road's own share is what /auth/me costs.
  auto statementsOf = [&](const std::string& target) {
    const uint64_t before = db::statementsRun();
    EXPECT_EQ(send("GET", target).status, 200) << target;
    return db::statementsRun() - before;
  };
  // Both requests carry the same session work, and subtracting leaves what the list itself costs.
  // If /auth/me ran 3 statements, the list would have to run 5. The earlier request for the list
  // keeps the making of the table out of the count.
  EXPECT_EQ(statementsOf("/api/v1/pay-types?pageSize=5") - statementsOf("/api/v1/auth/me"), 2u);
  // This is row 10001, one above the bound. The request for all rows is then refused outright, not
  // cut to the first 10000.
  fill(1);
  EXPECT_EQ(send("GET", "/api/v1/pay-types?all=1").json(), refusal("allTooLarge"));
}

TEST_F(TxtMasters, IDValidTakesLiveRowsOfTypeZero) {
  const auto& m = org::txtMasters().at("doc-categories");
  org::ensureTxtMasterSchema(ctx, mainDb.db(), m);
  const int64_t live = create("doc-categories", {{"txt", "live"}});
  const int64_t typed = create("doc-categories", {{"txt", "typed"}, {"type", 1}});
  const int64_t gone = create("doc-categories", {{"txt", "gone"}});
  send("DELETE", "/api/v1/doc-categories/" + std::to_string(gone));
  // A NULL deletion mark has to count as live; a comparison with FALSE alone would lose this row.
  mainDb.db()->exec(ctx, "UPDATE \"docCategory\" SET \"docCategoryIsDeleted\" = NULL WHERE \"docCategoryId\" = ?",
                    {live});
  // Begun after the writes above, which its reads have to see.
  db::Tx tx = mainDb.db()->begin(ctx);
  // The row of type 1 is live and still not valid: the id must belong to a row of type 0.
  for (auto [id, valid] : {std::pair{live, true}, {typed, false}, {gone, false}, {int64_t{999}, false}}) {
    EXPECT_EQ(org::txtMasterIDValid(ctx, tx, m, id), valid) << id;
  }
}

// ---- typed trees ---------------------------------------------------------

TEST_F(TxtMasters, TreesKeepTheirNamesAndParentsApart) {
  // The same name in the customers tree is accepted right after this, since names are unique only
  // within one tree.
  const int64_t vendors = create("a-group-vendors", {{"txt", "Local"}});
  EXPECT_EQ(send("POST", "/api/v1/a-group-customers", {{"txt", "local"}}).status, 201);
  // A parent must be a node of the same tree and not the node itself. 99999999999 is too large for
  // a 32-bit id and counts as an unknown parent, not as a malformed body. A write to a node of
  // another tree answers "notFound", while a read of an unknown id answers "not found".
  struct Case {
    std::string method, target;
    json body;
    int status;
    std::string message;
  } cases[] = {
      {"POST", "/api/v1/a-group-vendors", {{"txt", "LOCAL"}}, 409, "nameExists"},
      {"POST", "/api/v1/a-group-customers", {{"txt", "x"}, {"parentId", vendors}}, 400, "invalidParent"},
      {"POST", "/api/v1/a-group-vendors", {{"txt", "x"}, {"parentId", 99999999999LL}}, 400, "invalidParent"},
      {"PUT", "/api/v1/a-group-vendors/" + std::to_string(vendors), {{"txt", "Local"}, {"parentId", vendors}}, 400,
       "invalidParent"},
      {"PUT", "/api/v1/a-group-customers/" + std::to_string(vendors), {{"txt", "y"}}, 404, "notFound"},
      {"DELETE", "/api/v1/a-group-customers/" + std::to_string(vendors), nullptr, 404, "notFound"},
      {"GET", "/api/v1/a-group-vendors/424242", nullptr, 404, "not found"},
      {"GET", "/api/v1/a-group-vendors?parentId=abc", nullptr, 400, "invalidParent"},
      {"GET", "/api/v1/a-group-vendors?parentId=-1", nullptr, 400, "invalidParent"},
      {"POST", "/api/v1/addresses", {{"txt", "  "}}, 400, "nameRequired"},
  };
  for (const auto& c : cases) {
    auto r = send(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << r.res.body;
    EXPECT_EQ(r.json(), refusal(c.message)) << c.method << " " << c.target;
  }
  // The read by id doesn't look at the tree: the vendor node is found through the customers route,
  // where the update and the delete above were refused.
  auto other = send("GET", "/api/v1/a-group-customers/" + std::to_string(vendors));
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.json()["item"]["txt"], "Local");
}

TEST_F(TxtMasters, PathsChildrenAndMoves) {
  const int64_t a = create("addresses", {{"txt", "A"}});
  const int64_t b = create("addresses", {{"txt", "B"}, {"parentId", a}});
  auto c = send("POST", "/api/v1/addresses", {{"txt", " C "}, {"parentId", b}});
  ASSERT_EQ(c.status, 201);
  // The path runs from the root down to the node, joined by " - ", and the name is trimmed before
  // it is stored. The expected id of b + 1 holds because the three nodes are inserted one after
  // another.
  EXPECT_EQ(c.json()["item"], (json{{"id", b + 1}, {"txt", "C"}, {"parentId", b}, {"parentTxt", "B"},
                                    {"pathTxt", "A - B - C"}, {"hasChildren", false}}));
  const int64_t cid = c.json()["item"]["id"];

  // A node under its own descendant.
  auto loop = send("PUT", "/api/v1/addresses/" + std::to_string(a), {{"txt", "A"}, {"parentId", cid}});
  EXPECT_EQ(loop.json(), refusal("invalidParent"));

  auto list = send("GET", "/api/v1/addresses?sortBy=PARENT").json();
  EXPECT_EQ(list["sortBy"], "parent");
  // Paths belong to the answers about a single node; list items carry none.
  for (const auto& item : list["items"]) EXPECT_FALSE(item.contains("pathTxt")) << item.dump();
  // ROOT in place of a number selects the nodes without a parent, here only A.
  auto roots = send("GET", "/api/v1/addresses?parentId=ROOT").json();
  ASSERT_EQ(roots["items"].size(), 1u);
  EXPECT_EQ(roots["items"][0]["hasChildren"], true);
  // Only direct children are listed, so B gives C alone.
  EXPECT_EQ(send("GET", "/api/v1/addresses?parentId=" + std::to_string(b)).json()["totalCount"], 1);

  // B can't be deleted while C is under it. The same request succeeds below, once C has been moved
  // away.
  EXPECT_EQ(send("DELETE", "/api/v1/addresses/" + std::to_string(b)).json(), refusal("hasChildren"));
  // Without parentId a node becomes a root.
  auto moved = send("PUT", "/api/v1/addresses/" + std::to_string(cid), {{"txt", "C"}});
  ASSERT_EQ(moved.status, 200);
  EXPECT_EQ(moved.json()["item"]["parentId"], nullptr);
  EXPECT_EQ(moved.json()["item"]["pathTxt"], "C");
  EXPECT_EQ(send("DELETE", "/api/v1/addresses/" + std::to_string(b)).status, 200);
  // A deleted node is still read by id, with its path.
  auto deleted = send("GET", "/api/v1/addresses/" + std::to_string(b)).json();
  EXPECT_EQ(deleted["item"]["pathTxt"], "A - B");
}

}  // namespace
