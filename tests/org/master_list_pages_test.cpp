// The master lists read their totals kept and their pages down an index:
// the text masters, the warehouse and branch trees. Each page and total must
// equal the plain read of the table, and a page must not walk the table.
// A search most rows match reads its total kept and walks the sort's index
// for its page; one few rows match reads them through the text index, made
// at the start for a large table.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/schema.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "masters/tree_page.hpp"
#include "masters/txt_master.hpp"
#include "org/org_routes_fixture.hpp"
#include "support/held_background.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

const org::TxtMaster& payTypes() { return org::txtMasterBySlug("pay-types"); }

class MasterListPages : public testsupport::SignedInRoutes {
 protected:
  std::vector<int64_t> ids(const std::string& sql, const std::vector<db::Value>& p = {}) {
    std::vector<int64_t> out;
    for (auto r = mainDb.db()->query(ctx, sql, p); r.next();) out.push_back(r.get_int64(0));
    return out;
  }
  // The ids of a page of the list and its total.
  std::pair<std::vector<int64_t>, int64_t> page(const std::string& target) { return listPage(target); }
  static std::string plural(const std::string& t) { return t == "branch" ? "branches" : t + "s"; }
  static std::vector<int64_t> slice(const std::vector<int64_t>& all, size_t skip, size_t take) {
    if (skip >= all.size()) return {};
    return {all.begin() + skip, all.begin() + std::min(all.size(), skip + take)};
  }
  // n rows named by the expression over :i; some deleted, three types.
  void seedPayTypes(int n,
                    const std::string& name =
                        "IIF(:i <= 39 AND MOD(:i, 2) = 0, 'Pay ' || MOD(:i, 13), 'Pay ' || MOD(:i, 13) || ' x' || :i)") {
    ASSERT_EQ(page("/api/v1/pay-types").second, 0);
    exec("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(n) +
         ") DO BEGIN "
         "INSERT INTO \"payType\" (\"payTypeTxt\", \"payTypeIsDeleted\", \"payTypeType\") "
         "VALUES (" +
         name +
         ", MOD(:i, 11) = 0, MOD(:i, 3)); "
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

  // Three in four names hold "10" (most rows match it); every name is its
  // own.
  void seedSearchedPayTypes(int n) {
    seedPayTypes(n, "IIF(MOD(:i, 4) <> 0, 'Pay 10-' || :i, 'Other ' || :i)");
    // The next start indexes the names of a table this large; a list
    // finding it not checked since the schema changed checks it again.
    org::warmTxtMasterSearch(ctx, mainDb.db(), payTypes());
    useIndex("/api/v1/pay-types");
  }
  // The same shape over code, name and second name: "10" in the names of
  // three in four, the codes and second names hold the number.
  void seedSearchedTree(const std::string& t, const std::string& list, int n) {
    ASSERT_EQ(req("GET", "/api/v1/" + list).status, 200);
    exec("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(n) +
         ") DO BEGIN INSERT INTO \"" + t + "\" (\"" + t + "Code\", \"" + t + "Txt\", \"" + t + "Txt2\", \"" + t +
         "IsDeleted\") VALUES ('C-' || :i, IIF(MOD(:i, 4) <> 0, 'Store 10-' || :i, 'Depot ' || :i), "
         "IIF(MOD(:i, 5) = 0, NULL, 'Site ' || :i), MOD(:i, 13) = 0); i = i + 1; END END");
    org::warmTreeSearch(ctx, mainDb.db(), t);
    useIndex("/api/v1/" + list);
  }
  // A page of ten of more than moreThan rows, read without walking the
  // table (its statement prepared and warm first, the folds it asked for
  // done).
  void expectPageOfTenReadsFew(const std::string& table, const std::string& target, int64_t moreThan) {
    page(target);
    app.background.drain();
    // The request's own queued work waits: its reads are not the page's.
    const testsupport::HeldBackground held(app.background);
    const int64_t before = testsupport::recordReads(mainDb.db(), table);
    const auto [got, total] = page(target);
    const int64_t read = testsupport::recordReads(mainDb.db(), table) - before;
    EXPECT_EQ(got.size(), 10u) << target;
    EXPECT_GT(total, moreThan) << target;
    EXPECT_LT(read, 400) << target;
  }
  void useIndex(const std::string& list) {
    page(list + "?search=zz");
    app.background.drain();
  }
  // The kept keys of a search, made as the background would.
  void keep(const handler::KeptSearchCount& k, const std::string& search, std::optional<int64_t> group = {}) {
    app.background.drain();  // a list's own settle may have made it
    handler::settleKeptSearchCount(ctx, mainDb.db(), k, search, group);
  }
  int64_t keys(const handler::KeptSearchCount& k) {
    return count("SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyList\" STARTING WITH ?", {k.list});
  }

  struct Tree {
    std::string table, list;
  };
  const std::vector<Tree> trees{{"warehouse", "warehouses"}, {"branch", "branches"}};
  const std::vector<std::string> searches{"10", "y 10-7", "10-12", "OTHER 2", "ore 10-3", "1", "zz", "Site 1", "c-17"};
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
  for (const auto& c : cases) expectPageOfTenReadsFew(c.table, c.target, 500);
}

TEST_F(MasterListPages, TextMasterSearchPagesAndTotalsEqualThePlainRead) {
  seedSearchedPayTypes(2000);
  const std::string live = " FROM \"payType\" WHERE \"payTypeIsDeleted\" IS DISTINCT FROM TRUE";
  auto check = [&](const std::string& when) {
    for (const auto& s : searches) {
      for (const std::string type : {"", "1"}) {
        std::string where = " AND \"payTypeTxt\" CONTAINING ?";
        std::vector<db::Value> params{s};
        if (!type.empty()) {
          where = " AND \"payTypeType\" = ?" + where;
          params.insert(params.begin(), db::Value(int64_t{1}));
        }
        for (const std::string sort : {"id", "txt"}) {
          for (const std::string dir : {"asc", "desc"}) {
            const std::string d = dir == "desc" ? " DESC" : " ASC";
            const std::string order = sort == "txt" ? "\"payTypeTxt\"" + d + ", \"payTypeId\"" + d : "\"payTypeId\"" + d;
            const auto want = ids("SELECT \"payTypeId\"" + live + where + " ORDER BY " + order, params);
            for (int pageNo : {1, 4}) {
              const std::string target = "/api/v1/pay-types?pageSize=9&page=" + std::to_string(pageNo) +
                                         "&sortBy=" + sort + "&sortDir=" + dir + "&search=" + s +
                                         (type.empty() ? "" : "&type=" + type);
              const auto [got, total] = page(target);
              EXPECT_EQ(total, static_cast<int64_t>(want.size())) << when << " " << target;
              EXPECT_EQ(got, slice(want, (pageNo - 1) * 9, 9)) << when << " " << target;
            }
          }
        }
      }
    }
  };
  check("counted");
  const auto& kept = org::txtMasterSearch(payTypes()).kept;
  keep(kept, "10");
  keep(kept, "10", 1);
  keep(kept, "10-12");
  ASSERT_EQ(keys(kept), 3);
  exec("UPDATE \"payType\" SET \"payTypeTxt\" = 'Renamed ' || \"payTypeId\" WHERE MOD(\"payTypeId\", 17) = 1");
  exec("UPDATE \"payType\" SET \"payTypeType\" = 1 WHERE MOD(\"payTypeId\", 19) = 2");
  exec("UPDATE \"payType\" SET \"payTypeIsDeleted\" = TRUE WHERE MOD(\"payTypeId\", 23) = 3");
  check("kept, rows written since");
}

TEST_F(MasterListPages, TreeSearchPagesAndTotalsEqualThePlainRead) {
  for (const auto& tree : trees) {
    const std::string& t = tree.table;
    seedSearchedTree(t, tree.list, 2000);
    const std::string id = "g.\"" + t + "Id\"";
    const std::string live = " FROM \"" + t + "\" g WHERE g.\"" + t + "IsDeleted\" IS DISTINCT FROM TRUE AND (g.\"" +
                             t + "Code\" CONTAINING ? OR g.\"" + t + "Txt\" CONTAINING ? OR g.\"" + t +
                             "Txt2\" CONTAINING ?)";
    auto check = [&](const std::string& when) {
      for (const auto& s : searches) {
        for (const std::string sort : {"id", "txt", "code"}) {
          for (const std::string dir : {"asc", "desc"}) {
            const std::string d = dir == "desc" ? " DESC" : " ASC";
            std::string order = id + d;
            if (sort == "txt") order = "g.\"" + t + "Txt\"" + d;
            if (sort == "code") order = "COALESCE(g.\"" + t + "Code\", '')" + d;
            const auto want = ids("SELECT " + id + live + " ORDER BY " + order, {s, s, s});
            for (int pageNo : {1, 3}) {
              const std::string target = "/api/v1/" + tree.list + "?pageSize=11&page=" + std::to_string(pageNo) +
                                         "&sortBy=" + sort + "&sortDir=" + dir + "&search=" + s;
              const auto [got, total] = page(target);
              EXPECT_EQ(total, static_cast<int64_t>(want.size())) << when << " " << target;
              EXPECT_EQ(got, slice(want, (pageNo - 1) * 11, 11)) << when << " " << target;
            }
          }
        }
      }
    };
    check(t + " counted");
    const auto& kept = org::treeSearch(t).kept;
    keep(kept, "10");
    keep(kept, "c-17");
    ASSERT_EQ(keys(kept), 2);
    exec("UPDATE \"" + t + "\" SET \"" + t + "Txt2\" = 'Ten 10 ' || \"" + t + "Id\" WHERE MOD(\"" + t + "Id\", 17) = 1");
    exec("UPDATE \"" + t + "\" SET \"" + t + "Txt\" = 'Moved ' || \"" + t + "Id\", \"" + t +
         "Code\" = NULL WHERE MOD(\"" + t + "Id\", 19) = 2");
    exec("UPDATE \"" + t + "\" SET \"" + t + "IsDeleted\" = TRUE WHERE MOD(\"" + t + "Id\", 23) = 3");
    check(t + " kept, rows written since");
  }
}

TEST_F(MasterListPages, KeptSearchTotalsStayExactAfterConcurrentWriters) {
  seedSearchedPayTypes(1500);
  seedSearchedTree("warehouse", "warehouses", 1500);
  const auto& payKept = org::txtMasterSearch(payTypes()).kept;
  const auto& storeKept = org::treeSearch("warehouse").kept;
  keep(payKept, "10");
  keep(payKept, "10", 1);
  keep(storeKept, "10");
  // The writes' own schema steps made once, before the writers.
  ASSERT_EQ(req("POST", "/api/v1/pay-types", {{"txt", "first 10"}}).status, 201);
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([this, w] {
      for (int i = 0; i < 8; ++i) {
        const std::string name = (i % 2 ? "w10-" : "w-") + std::to_string(w) + "-" + std::to_string(i);
        auto r = req("POST", "/api/v1/pay-types", {{"txt", name}, {"type", i % 3}});
        EXPECT_EQ(r.status, 201) << r.res.body;
        if (r.status != 201) continue;
        const int64_t made = r.json()["item"]["id"].get<int64_t>();
        if (i % 3 == 0) {
          EXPECT_EQ(req("PUT", "/api/v1/pay-types/" + std::to_string(made), {{"txt", name + "-plain"}}).status, 200);
        }
        if (i % 4 == 1) {
          EXPECT_EQ(req("DELETE", "/api/v1/pay-types/" + std::to_string(made)).status, 200);
        }
        // The tree's rows by any writer, one of them rolled back.
        db::Tx tx = mainDb.db()->begin(ctx, db::TxOptions::read_write());
        tx.exec(ctx, "INSERT INTO \"warehouse\" (\"warehouseCode\", \"warehouseTxt\") VALUES (?, ?)",
                {"WC-" + std::to_string(w) + "-" + std::to_string(i), name});
        tx.exec(ctx,
                "UPDATE \"warehouse\" SET \"warehouseTxt2\" = IIF(\"warehouseTxt2\" CONTAINING '10', 'plain', "
                "'x10') WHERE \"warehouseId\" = ?",
                {int64_t{w * 40 + i + 1}});
        if (i % 5 == 4) {
          tx.rollback();
        } else {
          tx.commit();
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  const std::string pay =
      "SELECT COUNT(*) FROM \"payType\" WHERE \"payTypeIsDeleted\" IS DISTINCT FROM TRUE "
      "AND \"payTypeTxt\" CONTAINING '10'";
  const std::string store =
      "SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseIsDeleted\" IS DISTINCT FROM TRUE AND "
      "(\"warehouseCode\" CONTAINING '10' OR \"warehouseTxt\" CONTAINING '10' OR \"warehouseTxt2\" CONTAINING '10')";
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(page("/api/v1/pay-types?pageSize=1&search=10").second, count(pay));
    EXPECT_EQ(page("/api/v1/pay-types?pageSize=1&search=10&type=1").second, count(pay + " AND \"payTypeType\" = 1"));
    EXPECT_EQ(page("/api/v1/warehouses?pageSize=1&search=10").second, count(store));
  };
  check("touched since the keys");
  ASSERT_TRUE(handler::settleKeptSearchCount(ctx, mainDb.db(), payKept));
  ASSERT_TRUE(handler::settleKeptSearchCount(ctx, mainDb.db(), storeKept));
  check("folded");
  EXPECT_EQ(keys(payKept), 2);
  EXPECT_EQ(keys(storeKept), 1);
}

// A start indexes the searched texts of a large table once: the next start
// runs no DDL, and a small table is searched without an index.
TEST_F(MasterListPages, WarmupIndexesLargeSearchedTablesOnce) {
  ASSERT_EQ(page("/api/v1/warehouses").second, 0);
  const auto warm = [&] {
    const uint64_t ddl = db::schemaDDLCount();
    org::warmTxtMasterSearch(ctx, mainDb.db(), payTypes());
    org::warmTreeSearch(ctx, mainDb.db(), "warehouse");
    return db::schemaDDLCount() - ddl;
  };
  seedSearchedPayTypes(1200);
  EXPECT_EQ(warm(), 0u) << "made by the seed's own start";
  EXPECT_TRUE(db::tableExists(ctx, mainDb.db(), "payTypeSearchText"));
  EXPECT_FALSE(db::tableExists(ctx, mainDb.db(), "warehouseSearchText"));
  EXPECT_EQ(count("SELECT COUNT(DISTINCT \"payTypeSearchTextOwnerId\") FROM \"payTypeSearchText\" WHERE "
                  "\"payTypeSearchTextKind\" >= 0"),
            1200);
  EXPECT_EQ(page("/api/v1/warehouses?search=10").second, 0);
}

// A search most rows match reads its page down the sort's index and its
// total kept; one few rows match reads them through the text index: neither
// reads the table.
TEST_F(MasterListPages, SearchPagesDoNotReadTheTable) {
  seedSearchedPayTypes(3000);
  seedSearchedTree("warehouse", "warehouses", 3000);
  keep(org::txtMasterSearch(payTypes()).kept, "10");
  keep(org::treeSearch("warehouse").kept, "10");
  struct Case {
    std::string table, target;
    int64_t moreThan;
  };
  const Case cases[] = {
      {"payType", "/api/v1/pay-types?pageSize=10&search=10", 999},
      {"payType", "/api/v1/pay-types?pageSize=10&search=10&sortBy=txt&sortDir=desc", 999},
      {"payType", "/api/v1/pay-types?pageSize=10&search=Other 17", 9},
      {"payType", "/api/v1/pay-types?pageSize=10&search=y 10-29&sortBy=txt", 9},
      {"warehouse", "/api/v1/warehouses?pageSize=10&search=10", 999},
      {"warehouse", "/api/v1/warehouses?pageSize=10&search=10&sortBy=code&sortDir=desc", 999},
      {"warehouse", "/api/v1/warehouses?pageSize=10&search=Depot 17", 9},
      {"warehouse", "/api/v1/warehouses?pageSize=10&search=Site 29&sortBy=txt", 9},
  };
  for (const auto& c : cases) expectPageOfTenReadsFew(c.table, c.target, c.moreThan);
}

// A tree of more parents than the list ranks: the page by the parent's name
// reads the named parents down the name's index and the rows under none
// (roots, and children of a deleted or an unnamed parent) in id order.
TEST_F(MasterListPages, ParentSortOfManyParentsEqualsThePlainRead) {
  for (const std::string t : {"warehouse", "branch"}) {
    ASSERT_EQ(req("GET", "/api/v1/" + plural(t)).status, 200);
    const std::string id = t + "Id", txt = t + "Txt", code = t + "Code", del = t + "IsDeleted", par = t + "ParentId";
    exec(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE first INTEGER; BEGIN "
        "WHILE (i <= 1300) DO BEGIN INSERT INTO \"" +
        t + "\" (\"" + txt + "\", \"" + code + "\", \"" + del +
        "\") VALUES (IIF(:i = 7, '', 'Root ' || LPAD(MOD(:i * 389, 1300), 4, '0')), 'R' || :i, :i = 9); "
        "i = i + 1; END first = (SELECT MIN(\"" +
        id + "\") FROM \"" + t +
        "\"); i = 1; "
        "WHILE (i <= 1300) DO BEGIN INSERT INTO \"" +
        t + "\" (\"" + txt + "\", \"" + code + "\", \"" + del + "\", \"" + par +
        "\") VALUES ('Child ' || :i, 'C' || :i, MOD(:i, 50) = 3, :first + :i - 1); "
        "i = i + 1; END END");
    const std::string g = "g.\"" + id + "\"";
    const std::string from = " FROM \"" + t + "\" g LEFT JOIN \"" + t + "\" p ON p.\"" + id + "\" = g.\"" + par +
                             "\" AND p.\"" + del + "\" IS DISTINCT FROM TRUE WHERE g.\"" + del +
                             "\" IS DISTINCT FROM TRUE";
    for (const std::string dir : {"asc", "desc"}) {
      const std::string d = dir == "desc" ? " DESC" : " ASC";
      const auto want = ids("SELECT " + g + from + " ORDER BY COALESCE(p.\"" + txt + "\", '')" + d + ", " + g);
      // Pages of the walk, and past it (sorted) where no rows tie.
      const std::vector<int> pages =
          dir == "asc" ? std::vector<int>{1, 3, 118, 120, 200, 234} : std::vector<int>{1, 3, 100, 115};
      for (int pageNo : pages) {
        const std::string target =
            "/api/v1/" + plural(t) + "?pageSize=11&sortBy=parent&sortDir=" + dir + "&page=" + std::to_string(pageNo);
        const auto [got, total] = page(target);
        EXPECT_EQ(total, static_cast<int64_t>(want.size())) << target;
        EXPECT_EQ(got, slice(want, (pageNo - 1) * 11, 11)) << target;
      }
    }
  }
}

// A search sorted by the parent's name: siblings tie, and so do the rows
// under no live named parent. Every page of each way is the slice of one
// order: the pages together hold each match once, keys in order, also
// after writes of another transaction (a match added, a parent renamed, a
// match deleted, a child moved); the pages after the first read their own
// rows, not every match again.
TEST_F(MasterListPages, ASearchByParentPagesHoldEveryMatchOnce) {
  for (const std::string t : {"warehouse", "branch"}) {
    ASSERT_EQ(req("GET", "/api/v1/" + plural(t)).status, 200);
    const std::string id = t + "Id", txt = t + "Txt", code = t + "Code", del = t + "IsDeleted", par = t + "ParentId";
    // 60 parents (one deleted), 40 matching roots, 600 children of which
    // one in three matches, ten under each parent.
    exec(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE first INTEGER; BEGIN "
        "WHILE (i <= 60) DO BEGIN INSERT INTO \"" +
        t + "\" (\"" + txt + "\", \"" + code + "\", \"" + del + "\") VALUES ('Parent ' || MOD(:i * 7, 60), 'P' || :i, " +
        ":i = 5); i = i + 1; END first = (SELECT MIN(\"" + id + "\") FROM \"" + t +
        "\"); i = 1; WHILE (i <= 40) DO BEGIN INSERT INTO \"" + t + "\" (\"" + txt + "\", \"" + code +
        "\") VALUES ('Zq root ' || :i, 'R' || :i); i = i + 1; END i = 1; "
        "WHILE (i <= 600) DO BEGIN INSERT INTO \"" +
        t + "\" (\"" + txt + "\", \"" + code + "\", \"" + par +
        "\") VALUES (IIF(MOD(:i, 3) = 0, 'Zq child ', 'Kid ') || :i, " +
        "'C' || :i, :first + MOD(:i * 13, 60)); i = i + 1; END END");
    app.background.drain();
    const std::string g = "g.\"" + id + "\"";
    const std::string from = " FROM \"" + t + "\" g LEFT JOIN \"" + t + "\" p ON p.\"" + id + "\" = g.\"" + par +
                             "\" AND p.\"" + del + "\" IS DISTINCT FROM TRUE WHERE g.\"" + del +
                             "\" IS DISTINCT FROM TRUE AND (g.\"" + txt + "\" CONTAINING 'zq' OR g.\"" + code +
                             "\" CONTAINING 'zq')";
    const std::string tbl = "\"" + t + "\"";
    const std::string writes[] = {
        "",
        "INSERT INTO " + tbl + " (\"" + txt + "\", \"" + code + "\", \"" + par + "\") SELECT 'Zq new', 'N1', MIN(\"" +
            id + "\") FROM " + tbl,
        "UPDATE " + tbl + " SET \"" + txt + "\" = 'Aa parent' WHERE \"" + txt + "\" = 'Parent 42'",
        "UPDATE " + tbl + " SET \"" + del + "\" = TRUE WHERE \"" + txt + "\" IN ('Zq child 3', 'Zq root 7')",
        "UPDATE " + tbl + " SET \"" + par + "\" = NULL WHERE \"" + txt + "\" = 'Zq child 9'",
    };
    for (const std::string& w : writes) {
      if (!w.empty()) exec(w);
      app.background.drain();
      // The parent's text of each match, in the order the pages must keep.
      std::map<int64_t, std::string> keyOf;
      for (auto r = mainDb.db()->query(ctx, "SELECT " + g + ", COALESCE(p.\"" + txt + "\", '')" + from); r.next();)
        keyOf[r.get_int64(0)] = r.get_string(1);
      ASSERT_GT(keyOf.size(), 230u);
      const auto matches = static_cast<int64_t>(keyOf.size());
      for (const std::string dir : {"asc", "desc"}) {
        SCOPED_TRACE(fmt::format("{} {} after '{}'", t, dir, w));
        std::vector<int64_t> got;
        int64_t laterReads = 0;
        for (int64_t pageNo = 1; pageNo <= (matches + 10) / 11; ++pageNo) {
          const std::string target = "/api/v1/" + plural(t) + "?pageSize=11&search=zq&sortBy=parent&sortDir=" + dir +
                                     "&page=" + std::to_string(pageNo);
          const int64_t before = testsupport::recordReads(mainDb.db(), t);
          const auto [rows, total] = page(target);
          if (pageNo > 1) laterReads += testsupport::recordReads(mainDb.db(), t) - before;
          EXPECT_EQ(total, matches) << target;
          got.insert(got.end(), rows.begin(), rows.end());
        }
        std::set<int64_t> once(got.begin(), got.end());
        EXPECT_EQ(static_cast<int64_t>(got.size()), matches);
        EXPECT_EQ(once.size(), got.size()) << "a match on two pages";
        for (const int64_t m : once) EXPECT_TRUE(keyOf.contains(m)) << m << " matches no more";
        for (size_t i = 1; i < got.size(); ++i) {
          const std::string& a = keyOf[got[i - 1]];
          const std::string& b = keyOf[got[i]];
          EXPECT_TRUE(dir == "asc" ? a <= b : a >= b) << "at " << i << ": " << a << " then " << b;
        }
        if (t == "branch") {
          // Each page's rows and their parents, against every match and its
          // parent read again for each page.
          EXPECT_LT(laterReads, 40 * (matches + 10) / 11) << "rows read by the pages after the first";
        }
      }
    }
  }
}
}  // namespace
