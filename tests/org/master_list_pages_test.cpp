// The master lists read their totals kept and their pages down an index:
// the text masters, the warehouse and branch trees. Each page and total must
// equal the plain read of the table, and a page must not walk the table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "handler/kept_counts.hpp"
#include "masters/tree_page.hpp"
#include "masters/txt_master.hpp"
#include "org/org_routes_fixture.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

class MasterListPages : public testsupport::SignedInRoutes {
 protected:
  std::vector<int64_t> ids(const std::string& sql, const std::vector<db::Value>& p = {}) {
    std::vector<int64_t> out;
    for (auto r = mainDb.db()->query(ctx, sql, p); r.next();) out.push_back(r.get_int64(0));
    return out;
  }
  // The ids of a page of the list and its total.
  std::pair<std::vector<int64_t>, int64_t> page(const std::string& target) {
    auto r = req("GET", target);
    EXPECT_EQ(r.status, 200) << target << " " << r.res.body;
    const json j = r.json();
    std::vector<int64_t> out;
    for (const auto& i : j["items"]) out.push_back(i["id"].get<int64_t>());
    return {out, j.value("totalCount", int64_t{-1})};
  }
  static std::string plural(const std::string& t) { return t == "branch" ? "branches" : t + "s"; }
  static std::vector<int64_t> slice(const std::vector<int64_t>& all, size_t skip, size_t take) {
    if (skip >= all.size()) return {};
    return {all.begin() + skip, all.begin() + std::min(all.size(), skip + take)};
  }
  void seedPayTypes(int n) {
    ASSERT_EQ(page("/api/v1/pay-types").second, 0);
    exec("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(n) +
         ") DO BEGIN "
         "INSERT INTO \"payType\" (\"payTypeTxt\", \"payTypeIsDeleted\", \"payTypeType\") "
         "VALUES (IIF(:i <= 39 AND MOD(:i, 2) = 0, 'Pay ' || MOD(:i, 13), 'Pay ' || MOD(:i, 13) || ' x' || :i), "
         "MOD(:i, 11) = 0, MOD(:i, 3)); "
         "i = i + 1; END END");
  }
  // Roots of names out of case order, one empty, one deleted; children
  // under each, a few deleted, one without a code. (Equal short names of
  // the text masters in different types.)
  void seedTree(const std::string& t, int children) {
    ASSERT_EQ(req("GET", "/api/v1/" + plural(t)).status, 200);
    const std::string id = t + "Id", txt = t + "Txt", code = t + "Code", del = t + "IsDeleted", par = t + "ParentId";
    for (const char* name : {"Delta", "alpha", "Bravo", "", "Gone"}) {
      exec("INSERT INTO \"" + t + "\" (\"" + txt + "\", \"" + code + "\", \"" + del + "\") VALUES (?, ?, ?)",
           {std::string(name), std::string("R-") + name, std::string(name) == "Gone"});
    }
    exec(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE base INTEGER; BEGIN "
        "base = (SELECT \"" +
        id + "\" FROM \"" + t + "\" WHERE \"" + txt + "\" = 'Delta'); WHILE (i <= " + std::to_string(children) +
        ") DO BEGIN INSERT INTO \"" + t + "\" (\"" + txt + "\", \"" + code + "\", \"" + del + "\", \"" + par +
        "\") VALUES ('W ' || :i, IIF(:i = 3, NULL, 'C' || LPAD(MOD(:i * 37, 1000), 4, '0') || :i), MOD(:i, 7) = 0, "
        ":base + MOD(:i, 5)); i = i + 1; END END");
  }
};

TEST_F(MasterListPages, TextMasterPagesAndTotalsEqualThePlainRead) {
  seedPayTypes(300);
  const std::string live = " FROM \"payType\" WHERE \"payTypeIsDeleted\" IS DISTINCT FROM TRUE";
  struct Case {
    std::string query, where;
    std::vector<db::Value> params;
  };
  const Case filters[] = {{"", "", {}},
                          {"&type=1", " AND \"payTypeType\" = ?", {int64_t{1}}},
                          {"&search=x1", " AND \"payTypeTxt\" CONTAINING ?", {std::string("x1")}},
                          {"&type=2&search=Pay 1",
                           " AND \"payTypeType\" = ? AND \"payTypeTxt\" CONTAINING ?",
                           {int64_t{2}, std::string("Pay 1")}},
                          {"&type=9", " AND \"payTypeType\" = ?", {int64_t{9}}}};
  for (const auto& f : filters) {
    for (const std::string sort : {"id", "txt"}) {
      for (const std::string dir : {"asc", "desc"}) {
        const std::string d = dir == "desc" ? " DESC" : " ASC";
        const std::string order = sort == "txt" ? "\"payTypeTxt\"" + d + ", \"payTypeId\"" + d : "\"payTypeId\"" + d;
        const auto want = ids("SELECT \"payTypeId\"" + live + f.where + " ORDER BY " + order, f.params);
        for (int pageNo : {1, 3}) {
          const std::string target = "/api/v1/pay-types?pageSize=9&page=" + std::to_string(pageNo) + "&sortBy=" + sort +
                                     "&sortDir=" + dir + f.query;
          const auto [got, total] = page(target);
          EXPECT_EQ(total, static_cast<int64_t>(want.size())) << target;
          EXPECT_EQ(got, slice(want, (pageNo - 1) * 9, 9)) << target;
        }
      }
    }
  }
}

TEST_F(MasterListPages, TextMasterTotalStaysExactAfterConcurrentWriters) {
  seedPayTypes(50);
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([this, w] {
      for (int i = 0; i < 6; ++i) {
        auto r = req("POST", "/api/v1/pay-types",
                     {{"txt", "w" + std::to_string(w) + "-" + std::to_string(i)}, {"type", i % 2}});
        EXPECT_EQ(r.status, 201) << r.res.body;
        if (r.status == 201 && i % 3 == 0) {
          const int64_t id = r.json()["item"]["id"].get<int64_t>();
          EXPECT_EQ(req("DELETE", "/api/v1/pay-types/" + std::to_string(id)).status, 200);
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  const std::string live = "SELECT COUNT(*) FROM \"payType\" WHERE \"payTypeIsDeleted\" IS DISTINCT FROM TRUE";
  auto check = [&] {
    EXPECT_EQ(page("/api/v1/pay-types?pageSize=1").second, count(live));
    EXPECT_EQ(page("/api/v1/pay-types?pageSize=1&type=1").second, count(live + " AND \"payTypeType\" = 1"));
  };
  check();
  handler::settleKeptCount(ctx, mainDb.db(), org::txtMasterKeptCount(org::txtMasterBySlug("pay-types")), 0);
  check();
}

TEST_F(MasterListPages, TreePagesAndTotalsEqualThePlainRead) {
  for (const std::string t : {"warehouse", "branch"}) {
    seedTree(t, 120);
    const std::string id = "g.\"" + t + "Id\"", txt = "g.\"" + t + "Txt\"";
    const std::string from = " FROM \"" + t + "\" g LEFT JOIN \"" + t + "\" p ON p.\"" + t + "Id\" = g.\"" + t +
                             "ParentId\" AND p.\"" + t + "IsDeleted\" IS DISTINCT FROM TRUE WHERE g.\"" + t +
                             "IsDeleted\" IS DISTINCT FROM TRUE";
    const int64_t root = count("SELECT \"" + t + "Id\" FROM \"" + t + "\" WHERE \"" + t + "Txt\" = 'Delta'");
    struct Case {
      std::string query, where;
      std::vector<db::Value> params;
    };
    const Case filters[] = {
        {"", "", {}},
        {"&search=W 1",
         " AND (g.\"" + t + "Code\" CONTAINING ? OR " + txt + " CONTAINING ? OR g.\"" + t + "Txt2\" CONTAINING ?)",
         {std::string("W 1"), std::string("W 1"), std::string("W 1")}},
        {"&parentId=" + std::to_string(root + 1), " AND g.\"" + t + "ParentId\" = ?", {root + 1}},
    };
    for (const auto& f : filters) {
      for (const std::string sort : {"id", "txt", "code", "parent"}) {
        // Ties of the parent's name only where the list breaks them by id.
        if (sort == "parent" && !f.query.empty()) continue;
        for (const std::string dir : {"asc", "desc"}) {
          const std::string d = dir == "desc" ? " DESC" : " ASC";
          std::string order = id + d;
          if (sort == "txt") order = txt + d;
          if (sort == "code") order = "COALESCE(g.\"" + t + "Code\", '')" + d;
          if (sort == "parent") order = "COALESCE(p.\"" + t + "Txt\", '')" + d + ", " + id;
          const auto want = ids("SELECT " + id + from + f.where + " ORDER BY " + order, f.params);
          for (int pageNo : {1, 2, 4}) {
            const std::string target = "/api/v1/" + plural(t) + "?pageSize=11&page=" + std::to_string(pageNo) +
                                       "&sortBy=" + sort + "&sortDir=" + dir + f.query;
            const auto [got, total] = page(target);
            EXPECT_EQ(total, static_cast<int64_t>(want.size())) << target;
            EXPECT_EQ(got, slice(want, (pageNo - 1) * 11, 11)) << target;
          }
        }
      }
    }
  }
}

// A first page reads the page's rows, not the table: the old list counted
// every row and sorted them all (with every row's parent joined).
TEST_F(MasterListPages, FirstPagesDoNotWalkTheTable) {
  seedPayTypes(3000);
  seedTree("warehouse", 3000);
  struct Case {
    std::string table, target;
  };
  const Case cases[] = {
      {"payType", "/api/v1/pay-types?pageSize=10&sortBy=txt&sortDir=desc"},
      {"payType", "/api/v1/pay-types?pageSize=10&sortBy=id&sortDir=desc"},
      {"payType", "/api/v1/pay-types?pageSize=10&sortBy=txt&type=1"},
      {"warehouse", "/api/v1/warehouses?pageSize=10&sortBy=parent&sortDir=desc"},
      {"warehouse", "/api/v1/warehouses?pageSize=10&sortBy=parent"},
      {"warehouse", "/api/v1/warehouses?pageSize=10&sortBy=code&sortDir=desc"},
      {"warehouse", "/api/v1/warehouses?pageSize=10&sortBy=txt"},
      {"warehouse", "/api/v1/warehouses?pageSize=10&sortBy=id&sortDir=desc"},
  };
  for (const auto& c : cases) {
    page(c.target);  // prepared and warm
    const int64_t before = testsupport::recordReads(mainDb.db(), c.table);
    const auto [got, total] = page(c.target);
    const int64_t read = testsupport::recordReads(mainDb.db(), c.table) - before;
    EXPECT_EQ(got.size(), 10u) << c.target;
    EXPECT_GT(total, 500) << c.target;
    EXPECT_LT(read, 400) << c.target;
  }
}

}  // namespace
