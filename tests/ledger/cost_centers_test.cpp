// Cost centres: the write rules, the delete guard and the list filters.
#include <gtest/gtest.h>

#include "ledger/errors.hpp"
#include "ledger/ledger_fixture.hpp"

namespace qorvan::ledger::testing {
namespace {

using json = nlohmann::json;

// Builds small trees of cost centres through the ledger fixture, then checks the rows, pages and
// refusals that the create, update, delete and list calls answer. The tests take ids from add or
// from a created row and pass them on as parents, targets or expected list results, so the order
// of the calls decides both the tree and the id order. Refusals are run as closures: answerOf is
// compared with the status and code together, errorOf with the code alone, where an empty string
// means the call was accepted.
class CostCenters : public LedgerDb {
 public:
  // Without a parent the body has no parentId key at all, rather than a null one, and the node
  // becomes a root.
  int64_t add(const std::string& name, std::optional<int64_t> parent = std::nullopt) {
    json body = {{"txt", name}};
    if (parent) body["parentId"] = *parent;
    return createCostCenter(body)["id"].get<int64_t>();
  }
};

TEST_F(CostCenters, CreateTrimsAndDefaultsAndAnswersTheRow) {
  auto row = createCostCenter({{"txt", "  Sales  "}, {"type", " dept "}, {"description", " d "}});
  EXPECT_EQ(row["txt"], "Sales");
  EXPECT_EQ(row["type"], "dept");
  EXPECT_EQ(row["description"], "d");
  EXPECT_EQ(row["isActive"], true);
  EXPECT_TRUE(row["parentId"].is_null());
  EXPECT_EQ(row["parentTxt"], "");
  EXPECT_EQ(row["credit"], 0.0);
  EXPECT_EQ(row["hasChildren"], false);
  // The vectors are compared in order, so this pins the sequence of the keys as well as their
  // names. A sorted json object would put credit first and fail.
  const std::vector<std::string> keys = {"id",          "txt",    "isActive", "type",  "parentId",   "parentTxt",
                                         "description", "credit", "debit",    "total", "hasChildren"};
  std::vector<std::string> got;
  for (auto& [k, v] : row.items()) got.push_back(k);
  EXPECT_EQ(got, keys);
  // The answered row has no user id, so the stored row is read to see that user 7 was recorded.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"costCenter\" WHERE \"costCenterUserId\" = 7"), 1);
}

TEST_F(CostCenters, WriteRules) {
  // One chain of three levels lets root be offered itself, its child and a deeper descendant as
  // parent. Gone is deleted beforehand, so its id was once valid but no longer names a live node.
  const int64_t root = add("Root");
  const int64_t child = add("Child", root);
  const int64_t grandchild = add("Grandchild", child);
  const int64_t gone = add("Gone");
  deleteCostCenter(gone);

  struct Case {
    const char* name;
    std::function<void()> run;
    std::string err;
  };
  // The cases share one tree and run in turn. Each is refused, so none changes what the next one
  // finds.
  const std::vector<Case> cases = {
      {"blank name",
       [&] {
         createCostCenter({{"txt", "   "}});
       },
       "400 nameRequired"},
      {"missing name", [&] { createCostCenter(json::object()); }, "400 nameRequired"},
      {"deleted parent",
       [&] {
         createCostCenter({{"txt", "X"}, {"parentId", gone}});
       },
       "400 invalidParent"},
      {"absent parent",
       [&] {
         createCostCenter({{"txt", "X"}, {"parentId", 99999}});
       },
       "400 invalidParent"},
      {"parent beyond any id",
       [&] {
         // 1LL << 40 is 1099511627776, past the 32-bit range. It must get the same answer as an
         // absent parent, not a failure from the database.
         createCostCenter({{"txt", "X"}, {"parentId", 1LL << 40}});
       },
       "400 invalidParent"},
      {"itself as parent",
       [&] {
         updateCostCenter(root, {{"txt", "Root"}, {"parentId", root}});
       },
       "400 invalidParent"},
      {"child as parent",
       [&] {
         updateCostCenter(root, {{"txt", "Root"}, {"parentId", child}});
       },
       "400 invalidParent"},
      {"grandchild as parent",
       [&] {
         // Comparing only the direct parent would miss this loop; the check has to climb from
         // grandchild through child to reach root.
         updateCostCenter(root, {{"txt", "Root"}, {"parentId", grandchild}});
       },
       "400 invalidParent"},
      {"name in another case",
       [&] {
         createCostCenter({{"txt", "rOOT"}});
       },
       "409 nameExists"},
      {"rename onto another name",
       [&] {
         updateCostCenter(child, {{"txt", "grandCHILD"}});
       },
       "409 nameExists"},
      {"update of a deleted node",
       [&] {
         updateCostCenter(gone, {{"txt", "Gone"}});
       },
       "404 notFound"},
      {"update of id 0",
       [&] {
         // Ids 0 and -1 are refused as malformed with 400, while a positive id without a live row,
         // such as 99999, gets 404.
         updateCostCenter(0, {{"txt", "Zero"}});
       },
       "400 invalid id"},
      {"delete with a live child", [&] { deleteCostCenter(root); }, "409 hasChildren"},
      {"delete of a deleted node", [&] { deleteCostCenter(gone); }, "404 notFound"},
      {"delete of an absent node", [&] { deleteCostCenter(99999); }, "404 notFound"},
      {"delete of id -1", [&] { deleteCostCenter(-1); }, "400 invalid id"},
  };
  for (const auto& c : cases) EXPECT_EQ(answerOf(c.run), c.err) << c.name;

  // Bodies of the wrong shape are refused before any of these.
  EXPECT_FALSE(CostCenterWriteRequest::fromJSON(json::array()));
  // A number sent as a string is not converted; the whole body is refused.
  EXPECT_FALSE(CostCenterWriteRequest::fromJSON({{"parentId", "3"}}));
}

TEST_F(CostCenters, ParentZeroOrNegativeMakesARoot) {
  for (int64_t parent : {0, -5}) {
    // The parent value is part of the name because a second root of the same name would be refused
    // as nameExists.
    auto row = createCostCenter({{"txt", "Root " + std::to_string(parent)}, {"parentId", parent}});
    EXPECT_TRUE(row["parentId"].is_null()) << parent;
  }
}

TEST_F(CostCenters, UpdateReplacesEveryField) {
  const int64_t root = add("Root");
  const int64_t node = createCostCenter({{"txt", "Node"}, {"parentId", root}, {"isActive", false}, {"type", "t"}})["id"];
  // Only txt is sent, so each field left out returns to its default instead of keeping its stored
  // value: the parent goes from root to null, isActive from false to true and type from "t" to "".
  auto row = updateCostCenter(node, {{"txt", "Node"}});
  EXPECT_TRUE(row["parentId"].is_null());
  EXPECT_EQ(row["isActive"], true);
  EXPECT_EQ(row["type"], "");

  // A node may keep its own name; a deleted node's name is free again.
  EXPECT_EQ(updateCostCenter(node, {{"txt", "NODE"}})["txt"], "NODE");
  deleteCostCenter(node);
  // The deleted row still holds "NODE", which differs only in case, so this create would be
  // refused if deleted rows counted.
  EXPECT_EQ(createCostCenter({{"txt", "node"}})["txt"], "node");
}

TEST_F(CostCenters, ParentShowsChildrenAndCanGoOnceTheyAreDeleted) {
  const int64_t root = add("Root");
  const int64_t child = add("Child", root);
  // The "root" filter leaves Child out, so the page holds Root alone.
  auto page = listCostCenters(allRows(), std::string("root"));
  ASSERT_EQ(page.Items.size(), 1u);
  EXPECT_EQ(page.Items[0]["hasChildren"], true);
  deleteCostCenter(child);
  EXPECT_EQ(errorOf([&] { deleteCostCenter(root); }), "");
}

TEST_F(CostCenters, DeepChainsAreWalkedSixtyFourNodesUp) {
  // top <- n1 <- ... <- n64: from n63 the walk meets top at its 64th
  // comparison; from n64 it stops one node short of it.
  const int64_t top = add("top");
  // Index 0 is top, so chain[k] is the id of nk.
  std::vector<int64_t> chain{top};
  for (int i = 1; i <= 64; ++i) chain.push_back(add("n" + std::to_string(i), chain.back()));
  // The node offered as parent is itself the first comparison: n63 is 1, n1 is 63 and top is 64.
  EXPECT_EQ(errorOf([&] { updateCostCenter(top, {{"txt", "top"}, {"parentId", chain[63]}}); }), "invalidParent");
  EXPECT_EQ(errorOf([&] { updateCostCenter(top, {{"txt", "top"}, {"parentId", chain[64]}}); }), "");
}

TEST_F(CostCenters, ListFilters) {
  const int64_t a = add("Alpha");
  const int64_t b = add("beta");
  const int64_t child = add("Gamma", a);

  struct Case {
    // The raw query text: nullopt applies no filter, while an empty string asks for the roots.
    std::optional<std::string> parent;
    std::vector<int64_t> ids;  // empty with err set
    std::string err;
  };
  // Blanks and case are ignored, and a lone 0 means the roots, yet "00" is refused. A well-formed
  // id that matches nothing, even one past 32 bits, gives an empty page here, though a create
  // refuses it as a parent.
  const std::vector<Case> cases = {
      {std::nullopt, {a, b, child}, ""},        {std::string(""), {a, b}, ""},
      {std::string("ROOT"), {a, b}, ""},        {std::string(" 0 "), {a, b}, ""},
      {std::to_string(a), {child}, ""},         {std::string("99999"), {}, ""},
      {std::string("99999999999"), {}, ""},     {std::string("abc"), {}, "invalidParent"},
      {std::string("-1"), {}, "invalidParent"}, {std::string("00"), {}, "invalidParent"},
  };
  for (const auto& c : cases) {
    const std::string label = c.parent ? "parentId=" + *c.parent : "no parentId";
    if (!c.err.empty()) {
      EXPECT_EQ(errorOf([&] { listCostCenters(allRows(), c.parent); }), c.err) << label;
      continue;
    }
    auto page = listCostCenters(allRows(), c.parent);
    std::vector<int64_t> ids;
    for (auto& r : page.Items) ids.push_back(r["id"]);
    // The order counts too: the ids are expected as created, a, b, child.
    EXPECT_EQ(ids, c.ids) << label;
    // The total counts the filtered rows, so for parent a it is 1, not 3.
    EXPECT_EQ(page.TotalCount, static_cast<int64_t>(c.ids.size())) << label;
  }
}

TEST_F(CostCenters, ListSortSearchAndEmptyAll) {
  // Added out of alphabetical order, so that sorting by id and by name give different results.
  add("beta");
  add("Alpha");
  add("gamma");
  struct Case {
    const char* sortBy;
    // The sort key the answer reports: "TXT" comes back as "txt", and the unknown "name" falls
    // back to "id".
    const char* echo;
    std::vector<std::string> names;
  };
  for (const Case& c : std::vector<Case>{{"TXT", "txt", {"Alpha", "beta", "gamma"}},
                                         {"name", "id", {"beta", "Alpha", "gamma"}},
                                         {"", "id", {"beta", "Alpha", "gamma"}}}) {
    http::ListQuery q = allRows();
    q.SortBy = c.sortBy;
    auto page = listCostCenters(q, std::nullopt);
    std::vector<std::string> names;
    for (auto& r : page.Items) names.push_back(r["txt"]);
    EXPECT_EQ(names, c.names) << c.sortBy;
    EXPECT_EQ(page.Query.SortBy, c.echo) << c.sortBy;
  }

  http::ListQuery q = allRows();
  // Matches inside "gamma" whatever the case; neither other name contains it.
  q.Search = "AMM";
  auto found = listCostCenters(q, std::nullopt);
  ASSERT_EQ(found.Items.size(), 1u);
  EXPECT_EQ(found.Items[0]["txt"], "gamma");

  q.Search = "nothing like it";
  auto none = listCostCenters(q, std::nullopt);
  EXPECT_EQ(none.TotalCount, 0);
  // With no rows found the answer is still page 1 with a size of 1, not 0, and the items are an
  // empty array rather than null.
  EXPECT_EQ(none.Query.Page, 1);
  EXPECT_EQ(none.Query.PageSize, 1);
  EXPECT_TRUE(none.Items.is_array());
  EXPECT_TRUE(none.Items.empty());
}

}  // namespace
}  // namespace qorvan::ledger::testing
