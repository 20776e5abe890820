// The stock document lists read as page ids with kept counts, their
// searches through a text index of the numbers and kinds and the
// warehouses' names: every page, order and total equal to the whole-match
// sort they replaced (ties newest first), after concurrent writers too (and
// while the index is first filled), without walking the table.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "handler/kept_counts.hpp"
#include "stock/stock_docs_fixture.hpp"
#include "stock/stock_list_page.hpp"
#include "support/record_reads.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

struct List {
  const char* path;
  const char* table;
  std::vector<std::string> warehouses;  // columns
  std::vector<std::string> sorts;       // the warehouse sorts' names, in the columns' order
  const char* kind;                     // the kind column, or ""
  json line;
};

const List kLists[] = {
    {"stock-adjustments", "stockAdjustment", {"stockAdjustmentWarehouseId"}, {"warehouse"}, "", {{"qtyDelta", 1}}},
    {"stock-issue-receipts",
     "stockIssueReceipt",
     {"stockIssueReceiptWarehouseId"},
     {"warehouse"},
     "stockIssueReceiptKind",
     {{"qty", 1}}},
    {"stock-takes", "stockTake", {"stockTakeWarehouseId"}, {"warehouse"}, "", {{"systemQty", 1}, {"countedQty", 2}}},
    {"stock-transfers",
     "stockTransfer",
     {"stockTransferFromWarehouseId", "stockTransferToWarehouseId"},
     {"fromWarehouse", "toWarehouse"},
     "",
     {{"qty", 1}}},
};

class StockDocListPages : public testsupport::StockDocs {
 protected:
  void SetUp() override {
    StockDocs::SetUp();
    item = addItem("Apple");
    north = addWarehouse("North");
    annex = addWarehouse("Annex");
    northToo = addWarehouse("Middle");
    old = addWarehouse("Old");
    db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseIsDeleted\" = TRUE WHERE \"warehouseId\" = ?", {old});
    for (const auto& l : kLists) ASSERT_EQ(get(std::string("/api/v1/") + l.path).status, 200) << l.path;
    stock::ensureStockDocumentListIndexes(ctx(), db());
    if (indexAtStart()) stock::ensureStockDocumentSearchIndexes(ctx(), db());
  }
  virtual bool indexAtStart() const { return true; }

  std::string warehouseOf(int shift) const {
    return fmt::format("DECODE(MOD(:i + {}, 6), 0, {}, 1, {}, 2, {}, 3, {}, 4, NULL, 99999)", shift, north, annex,
                       northToo, old);
  }

  // n documents of the list: numbers (a tenth none), dates and statuses
  // repeated (some none), the warehouses live, of one name, deleted,
  // missing and none; every ninth deleted.
  void seed(const List& l, int n) {
    const std::string t = l.table;
    std::string cols, values;
    for (size_t i = 0; i < l.warehouses.size(); ++i) {
      cols += ", \"" + l.warehouses[i] + "\"";
      values += ", " + warehouseOf(static_cast<int>(i) * 2);
    }
    if (*l.kind) {
      cols += fmt::format(", \"{}\"", l.kind);
      values += ", IIF(MOD(:i, 2) = 0, 'Issue', 'Receipt')";
    }
    db()->exec(
        ctx(),
        fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {0}) DO BEGIN "
                    "INSERT INTO \"{1}\" (\"{1}DocumentNo\", \"{1}Date\", \"{1}Status\", \"{1}IsDeleted\"{2}) VALUES "
                    "(IIF(MOD(:i, 10) = 3, NULL, 'D-' || LPAD(MOD(:i * 37, 1000), 4, '0') || '-' || :i), "
                    "IIF(MOD(:i, 13) = 5, NULL, DATEADD(MOD(:i * 7, 12) DAY TO TIMESTAMP '2025-01-01 08:00:00')), "
                    "DECODE(MOD(:i, 4), 0, 'Posted', 1, 'Draft', 2, NULL, 'Draft'), MOD(:i, 9) = 0{3}); "
                    "i = i + 1; END END",
                    n, t, cols, values));
  }

  // n documents a minute apart, every fiftieth deleted: the number and
  // status SQL of :i, a column's warehouse of :i shifted by twice its place.
  void seedMinutes(const List& l, int n, const std::string& number, const std::string& status,
                   const std::function<std::string(int)>& warehouse) {
    std::string cols, values;
    for (size_t i = 0; i < l.warehouses.size(); ++i) {
      cols += ", \"" + l.warehouses[i] + "\"";
      values += ", " + warehouse(static_cast<int>(i) * 2);
    }
    db()->exec(ctx(), fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {0}) DO BEGIN "
                                  "INSERT INTO \"{1}\" (\"{1}DocumentNo\", \"{1}Date\", \"{1}Status\", "
                                  "\"{1}IsDeleted\"{2}) VALUES ({3}, DATEADD(:i MINUTE TO TIMESTAMP '2025-01-01 "
                                  "08:00:00'), {4}, MOD(:i, 50) = 7{5}); i = i + 1; END END",
                                  n, l.table, cols, number, status, values));
  }

  void settle(const List& l) {
    const stock::StockListTable& t = stock::stockListTableOf(l.table);
    for (const auto& k : stock::stockListKeptCounts(t)) handler::settleKeptCount(ctx(), db(), k, 0);
    for (const auto& k : stock::stockListLaterByStatus(t)) handler::settleKeptCount(ctx(), db(), k, 0);
    if (const auto k = stock::stockListPairsByStatus(t)) handler::settleKeptCount(ctx(), db(), *k, 0);
  }

  struct Filter {
    std::string query, where;
  };
  // The search's plain match, its text as {0}.
  static std::string searchMatch(const List& l) {
    std::string search = fmt::format(" AND (COALESCE(h.\"{}DocumentNo\", '') CONTAINING '{{0}}'", l.table);
    for (size_t i = 0; i < l.warehouses.size(); ++i)
      search += fmt::format(" OR COALESCE(w{}.\"warehouseTxt\", '') CONTAINING '{{0}}'", i + 1);
    if (*l.kind) search += fmt::format(" OR COALESCE(h.\"{}\", '') CONTAINING '{{0}}'", l.kind);
    return search + ")";
  }
  std::vector<Filter> filters(const List& l) const {
    const std::string t = l.table;
    const std::string wh = std::to_string(north);
    const std::string search = searchMatch(l);
    const std::string param = l.warehouses.size() > 1 ? "fromWarehouseId" : "warehouseId";
    const std::string onWh = fmt::format(" AND h.\"{}\" = {}", l.warehouses[0], wh);
    const std::string posted = fmt::format(" AND h.\"{}Status\" = 'Posted'", t);
    std::vector<Filter> out = {
        {"", ""},
        {"status=Posted", posted},
        {param + "=" + wh, onWh},
        {param + "=" + wh + "&status=Posted", onWh + posted},
        {"dateFrom=2025-01-06", fmt::format(" AND h.\"{}Date\" >= TIMESTAMP '2025-01-06 00:00:00'", t)},
        {"search=orth", fmt::format(fmt::runtime(search), "orth")},
        {"search=D-0", fmt::format(fmt::runtime(search), "D-0")},
        {"search=D-0&status=Draft", fmt::format(fmt::runtime(search), "D-0") + " AND h.\"" + t + "Status\" = 'Draft'"},
        // A few numbers; a warehouse's name under a filter; a deleted
        // warehouse's name; a kind; a key the index does not fold exactly.
        {"search=037", fmt::format(fmt::runtime(search), "037")},
        {"search=annex&" + param + "=" + wh, fmt::format(fmt::runtime(search), "annex") + onWh},
        {"search=old", fmt::format(fmt::runtime(search), "old")},
        {"search=ceipt", fmt::format(fmt::runtime(search), "ceipt")},
        {"search=h%20M", fmt::format(fmt::runtime(search), "h M")},
    };
    if (l.warehouses.size() > 1) {
      out.push_back({"toWarehouseId=" + wh, fmt::format(" AND h.\"{}\" = {}", l.warehouses[1], wh)});
      out.push_back(
          {"toWarehouseId=" + wh + "&status=Posted", fmt::format(" AND h.\"{}\" = {}", l.warehouses[1], wh) + posted});
    }
    if (*l.kind) out.push_back({"kind=Issue", fmt::format(" AND h.\"{}\" = 'Issue'", l.kind)});
    return out;
  }

  std::string joins(const List& l) const {
    std::string out;
    for (size_t i = 0; i < l.warehouses.size(); ++i)
      out += fmt::format(
          " LEFT JOIN \"warehouse\" w{0} ON w{0}.\"warehouseId\" = h.\"{1}\" AND w{0}.\"warehouseIsDeleted\" IS "
          "DISTINCT FROM TRUE",
          i + 1, l.warehouses[i]);
    return out;
  }

  // The whole match sorted, as the list read it before.
  std::vector<int64_t> wholeSort(const List& l, const std::string& where, const std::string& key,
                                 const std::string& dir) {
    std::vector<int64_t> out;
    for (auto r = db()->query(ctx(), fmt::format("SELECT h.\"{0}Id\" FROM \"{0}\" h{1} WHERE h.\"{0}IsDeleted\" IS "
                                                 "DISTINCT FROM TRUE{2} ORDER BY {3} {4}, h.\"{0}Id\" DESC",
                                                 l.table, joins(l), where, key, dir));
         r.next();)
      out.push_back(r.get_int64(0));
    return out;
  }

  // Each sort the list offers and its key as wholeSort orders by it.
  static std::vector<std::pair<std::string, std::string>> sortsOf(const List& l) {
    const std::string t = l.table;
    std::vector<std::pair<std::string, std::string>> sorts = {{"id", fmt::format("h.\"{}Id\"", t)},
                                                              {"documentNo", fmt::format("h.\"{}DocumentNo\"", t)},
                                                              {"docDate", fmt::format("h.\"{}Date\"", t)},
                                                              {"status", fmt::format("h.\"{}Status\"", t)}};
    for (size_t i = 0; i < l.sorts.size(); ++i)
      sorts.push_back({l.sorts[i], fmt::format("w{}.\"warehouseTxt\"", i + 1)});
    return sorts;
  }

  void expectPagesAsBefore(const List& l, const std::string& when) {
    const auto sorts = sortsOf(l);
    for (const auto& f : filters(l)) {
      for (const auto& [by, key] : sorts) {
        for (const char* dir : {"asc", "desc"}) {
          const std::vector<int64_t> all = wholeSort(l, f.where, key, dir);
          for (int page : {1, 3, 9}) {
            const std::string target =
                fmt::format("/api/v1/{}?pageSize=7&page={}&sortBy={}&sortDir={}&{}", l.path, page, by, dir, f.query);
            const json body = get(target).json();
            ASSERT_EQ(body["totalCount"], all.size()) << when << " " << target;
            std::vector<int64_t> want, got;
            for (size_t at = (page - 1) * 7u; at < all.size() && at < page * 7u; ++at) want.push_back(all[at]);
            for (const auto& row : body["items"]) got.push_back(row["id"].get<int64_t>());
            EXPECT_EQ(got, want) << when << " " << target;
          }
        }
      }
    }
  }

  // n live warehouses named <prefix> || i, the prefix an SQL text of i.
  void addWarehouses(int n, const std::string& prefix) {
    db()->exec(ctx(), fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {}) DO BEGIN "
                                  "INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ({} || :i); "
                                  "i = i + 1; END END",
                                  n, prefix));
  }

  // The i-th writer's document of the list, created through the route in
  // one of two warehouses (pairs), then posted, deleted or left (by i).
  void writeOne(const List& l, int i, json body) {
    json line = l.line;
    line["itemId"] = item;
    body["lines"] = json::array({line});
    body["docDate"] = "2025-01-08";
    if (l.warehouses.size() > 1) {
      body["fromWarehouseId"] = i % 2 ? north : annex;
      body["toWarehouseId"] = i % 2 ? annex : northToo;
    } else {
      body["warehouseId"] = i % 2 ? north : annex;
    }
    if (*l.kind) body["kind"] = i % 2 ? "in" : "out";
    const int64_t id = create(l.path, body)["id"];
    if (i % 3 == 1) {
      EXPECT_EQ(post(l.path, id).status, 200);
    } else if (i % 3 == 2) {
      EXPECT_EQ(call("DELETE", std::string("/api/v1/") + l.path + "/" + std::to_string(id)).status, 200);
    }
  }

  // rows documents of each list, most in warehouses named "Store ...",
  // counted and kept, the text index filled.
  void seedStoreSearch(int rows) {
    db()->exec(ctx(),
               "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Store ' || \"warehouseTxt\" WHERE "
               "\"warehouseId\" IN (?, ?)",
               {north, annex});
    // Six in ten of a column's documents in a named warehouse; a transfer's
    // two columns apart, so a fifth are of neither; a seventh numbered with
    // the search.
    const auto warehouse = [&](int shift) {
      return fmt::format("DECODE(MOD(:i + {}, 10), 0, {}, 1, {}, 2, NULL, 3, 99999, IIF(MOD(:i, 4) < 2, {}, {}))",
                         shift, northToo, old, north, annex);
    };
    for (const auto& l : kLists) {
      seedMinutes(l, rows, "IIF(MOD(:i, 7) = 0, 'STORE-', 'N-') || :i",
                  "DECODE(MOD(:i, 3), 0, 'Posted', 1, 'Draft', NULL)", warehouse);
      settle(l);
      ASSERT_EQ(get(std::string("/api/v1/") + l.path + "?search=store").status, 200);
    }
    app.background.drain();
  }

  // A document of each list inserted in a warehouse named "Store ..." and
  // one in none (numbered with the search), and documents deleted, each by
  // its own transaction.
  void writeInAndOutOfTheStoreSearch() {
    for (const auto& l : kLists) {
      for (const int64_t w : {north, northToo})
        insertPosted(l, w == north ? "N-new" : "STORE-new", w, "2025-01-02 08:00:00");
      deleteSome(l);
    }
  }

  // A posted document of the list numbered so, each warehouse column w, in
  // its own transaction.
  void insertPosted(const List& l, const std::string& number, int64_t w, const std::string& at) {
    std::string cols, values;
    std::vector<db::Value> args{number};
    for (const std::string& col : l.warehouses) {
      cols += ", \"" + col + "\"";
      values += ", ?";
      args.emplace_back(w);
    }
    db()->exec(ctx(),
               fmt::format("INSERT INTO \"{0}\" (\"{0}DocumentNo\", \"{0}Date\", \"{0}Status\"{1}) VALUES (?, "
                           "TIMESTAMP '{3}', 'Posted'{2})",
                           l.table, cols, values, at),
               args);
  }
  void deleteSome(const List& l) {
    db()->exec(ctx(), fmt::format("UPDATE \"{0}\" SET \"{0}IsDeleted\" = TRUE WHERE MOD(\"{0}Id\", 97) = 5", l.table));
  }

  // The first page of ten of target as all (the whole match sorted) gives
  // it, with fewer than bound records of the list and its text index read
  // when a bound is given: the connections' reads, not the engine's sweep
  // of the versions writes leave.
  void expectFirstPage(const List& l, const std::string& target, const std::vector<int64_t>& all,
                       const std::string& when, std::optional<int64_t> bound) {
    const testsupport::HeldBackground held(app.background);
    const std::string index = std::string(l.table) + "SearchText";
    const auto reads = [&] {
      return testsupport::recordReads(db(), index, true) + testsupport::recordReads(db(), l.table, true);
    };
    const int64_t before = reads();
    const json body = get(target).json();
    const int64_t read = reads() - before;
    ASSERT_EQ(body["totalCount"], all.size()) << when << " " << target;
    std::vector<int64_t> got;
    for (const auto& row : body["items"]) got.push_back(row["id"].get<int64_t>());
    EXPECT_EQ(got, std::vector<int64_t>(all.begin(), all.begin() + std::min<ptrdiff_t>(10, all.size())))
        << when << " " << target;
    if (bound) {
      EXPECT_LT(read, *bound) << when << " " << target;
    }
  }

  int64_t item = 0, north = 0, annex = 0, northToo = 0, old = 0;
};

TEST_F(StockDocListPages, PagesOrdersAndTotalsAsTheWholeSortGaveThem) {
  for (const auto& l : kLists) {
    SCOPED_TRACE(l.path);
    seed(l, 90);
    expectPagesAsBefore(l, "seeded, counted");
    settle(l);
    expectPagesAsBefore(l, "seeded, kept");
  }

  // Writers at once on every list: creates through the route, posts (a move
  // between statuses), deletions, and moves between warehouses, each in its
  // own transaction.
  {
    std::vector<std::jthread> writers;
    for (const auto& l : kLists) {
      writers.emplace_back([&] {
        for (int i = 0; i < 6; ++i) {
          writeOne(l, i, {});
          try {
            db()->exec(
                ctx(),
                fmt::format(
                    "UPDATE \"{0}\" SET \"{1}\" = ? WHERE \"{0}Id\" = (SELECT MIN(\"{0}Id\") + CAST(? AS INTEGER) FROM \"{0}\")",
                    l.table, l.warehouses[0]),
                {i % 2 ? northToo : north, i});
          } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
          }
        }
      });
    }
  }
  for (const auto& l : kLists) {
    SCOPED_TRACE(l.path);
    expectPagesAsBefore(l, "after writers");
  }
}

// The index is filled while writers create, post and delete documents and
// move them between warehouses: searches before and after it, and after a
// warehouse is renamed, answer the plain containing match.
class StockDocListFirstFill : public StockDocListPages {
 protected:
  bool indexAtStart() const override { return false; }
};

TEST_F(StockDocListFirstFill, SearchesAsAPlainMatchWithWritersRacingTheFirstFill) {
  for (const auto& l : kLists) seed(l, 60);
  expectPagesAsBefore(kLists[3], "before the index");
  {
    std::vector<std::jthread> writers;
    writers.emplace_back([&] { stock::ensureStockDocumentSearchIndexes(core::Context::background(), db()); });
    for (const auto& l : kLists) {
      writers.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
          writeOne(l, i, {{"documentNo", fmt::format("D-037-w{}", i)}});
          EXPECT_EQ(get(std::string("/api/v1/") + l.path + "?search=037").status, 200);
        }
      });
    }
  }
  app.background.drain();
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Annex 037' WHERE \"warehouseId\" = ?", {annex});
  for (const auto& l : kLists) {
    SCOPED_TRACE(l.path);
    // Filled on the database (this process's memory of the ensure is
    // forgotten by any later schema step).
    db::Tx tx = db()->begin(ctx(), db::TxOptions::snapshot_read_only());
    ASSERT_TRUE(db::textSearchIndexStands(ctx(), tx, stock::stockListSearchIndex(stock::stockListTableOf(l.table))));
    tx.commit();
    expectPagesAsBefore(l, "after the fill");
  }
}

TEST_F(StockDocListPages, APageReadsItsRowsNotTheTable) {
  for (const auto& l : kLists) {
    SCOPED_TRACE(l.path);
    seed(l, 600);
    settle(l);
    const std::string base = std::string("/api/v1/") + l.path + "?pageSize=10&page=3&";
    ASSERT_EQ(get(base).status, 200);
    std::vector<std::string> queries = {"sortBy=id&sortDir=desc",         "sortBy=documentNo&sortDir=asc",
                                        "sortBy=documentNo&sortDir=desc", "sortBy=docDate&sortDir=asc",
                                        "sortBy=docDate&sortDir=desc",    "sortBy=status&sortDir=asc",
                                        "sortBy=status&sortDir=desc",     "status=Posted&sortBy=id&sortDir=desc"};
    for (const auto& s : l.sorts) {
      queries.push_back("sortBy=" + s + "&sortDir=asc");
      queries.push_back("sortBy=" + s + "&sortDir=desc");
    }
    // A search of a few numbers, in any order: the rows the index names
    // (the server's own ensure of it, after schema work, done first).
    ASSERT_EQ(get(base + "search=D-0").status, 200);
    app.background.drain();
    queries.push_back("search=D-02&sortBy=documentNo&sortDir=asc");
    queries.push_back("search=D-01&sortBy=docDate&sortDir=desc");
    for (const auto& q : queries) {
      const int64_t before = testsupport::recordReads(db(), l.table);
      const json body = get(base + q).json();
      const int64_t read = testsupport::recordReads(db(), l.table) - before;
      ASSERT_EQ(body["items"].size(), 10u) << q;
      // The whole-match sort read every one of the 600. A date's ties at
      // the page's edges are read whole (about 50 rows a day).
      EXPECT_LT(read, 200) << q;
    }
  }
}

// A search many documents match (a number's mark on every fifth, a
// warehouse's name on every sixth): its total comes from the text index and
// the kept counts, its page from a walk down the sort's index, so a page
// reads about the rows before it, not every match.
TEST_F(StockDocListPages, ADenseSearchReadsThePageNotEveryMatch) {
  constexpr int kRows = 3000;
  for (const auto& l : kLists) {
    SCOPED_TRACE(l.path);
    const std::string t = l.table;
    seedMinutes(l, kRows, "'N-' || :i || IIF(MOD(:i, 5) = 0, '-X7', '')", "IIF(MOD(:i, 3) = 0, 'Posted', 'Draft')",
                [&](int shift) { return warehouseOf(shift); });
    settle(l);
    const std::string base = std::string("/api/v1/") + l.path + "?pageSize=10&";
    ASSERT_EQ(get(base + "search=X7").status, 200);
    app.background.drain();
    struct Case {
      std::string query, where;
    };
    std::vector<Case> cases;
    const std::string mark = fmt::format(" AND h.\"{}DocumentNo\" CONTAINING 'X7'", t);
    for (const char* q : {"sortBy=id&sortDir=asc", "sortBy=id&sortDir=desc&page=4", "sortBy=documentNo&sortDir=asc",
                          "sortBy=docDate&sortDir=desc&page=2", "sortBy=status&sortDir=desc"})
      cases.push_back({std::string("search=X7&") + q, mark});
    // A warehouse's documents are counted from the kept counts where the
    // list has one warehouse column.
    if (l.warehouses.size() == 1)
      cases.push_back({"search=orth&sortBy=id&sortDir=desc",
                       fmt::format(" AND COALESCE(w1.\"warehouseTxt\", '') CONTAINING 'orth'")});
    const std::vector<std::pair<std::string, std::string>> keys = {{"sortBy=id", fmt::format("h.\"{}Id\"", t)},
                                                                   {"sortBy=documentNo",
                                                                    fmt::format("h.\"{}DocumentNo\"", t)},
                                                                   {"sortBy=docDate", fmt::format("h.\"{}Date\"", t)},
                                                                   {"sortBy=status", fmt::format("h.\"{}Status\"", t)}};
    for (const auto& c : cases) {
      std::string key, dir = c.query.find("sortDir=desc") != std::string::npos ? "desc" : "asc";
      for (const auto& [by, k] : keys)
        if (c.query.find(by + "&") != std::string::npos) key = k;
      const size_t at = c.query.find("page=");
      const size_t pageNo = at == std::string::npos ? 1 : std::stoul(c.query.substr(at + 5));
      const std::vector<int64_t> all = wholeSort(l, c.where, key, dir);
      ASSERT_GT(all.size(), 400u) << c.query;
      const int64_t before = testsupport::recordReads(db(), t);
      const json body = get(base + c.query).json();
      const int64_t read = testsupport::recordReads(db(), t) - before;
      EXPECT_EQ(body["totalCount"], all.size()) << c.query;
      std::vector<int64_t> want(all.begin() + static_cast<ptrdiff_t>((pageNo - 1) * 10),
                                all.begin() + static_cast<ptrdiff_t>(pageNo * 10)),
          got;
      for (const auto& row : body["items"]) got.push_back(row["id"].get<int64_t>());
      EXPECT_EQ(got, want) << c.query;
      // Every match read is over 400; the walk to a page of the fourth
      // is about 250 rows, with the 60 deleted ones the count looks at.
      EXPECT_LT(read, 360) << c.query;
    }
  }
}

// Very many warehouses, of which the documents sit in a few: a search
// matching many warehouses' names reads the names of the warehouses the
// documents hold, not every warehouse's, and answers the plain match after
// other transactions insert documents, move them, rename warehouses and
// delete warehouses and documents.
TEST_F(StockDocListPages, ASearchAmongManyWarehousesReadsOnlyThoseTheDocumentsHold) {
  constexpr int kWarehouses = 2000;
  addWarehouses(kWarehouses, "'Northern '");
  const auto northern = [&](int i) {
    return db()
        ->query_row(ctx(), "SELECT \"warehouseId\" FROM \"warehouse\" WHERE \"warehouseTxt\" = ?",
                    {"Northern " + std::to_string(i)})
        ->get_int64(0);
  };
  const int64_t n5 = northern(5), n7 = northern(7), n12 = northern(12);
  for (const auto& l : kLists) {
    seed(l, 90);
    for (const std::string& col : l.warehouses)
      db()->exec(ctx(),
                 fmt::format("UPDATE \"{0}\" SET \"{1}\" = IIF(MOD(\"{0}Id\", 3) = 0, ?, ?) WHERE "
                             "MOD(\"{0}Id\", 7) = 2",
                             l.table, col),
                 {n5, n7});
    settle(l);
    ASSERT_EQ(get(std::string("/api/v1/") + l.path + "?search=orth").status, 200);
  }
  app.background.drain();

  const auto expectSearches = [&](const std::string& when) {
    for (const auto& l : kLists) {
      SCOPED_TRACE(l.path);
      std::vector<std::pair<std::string, std::string>> sorts = {{"id", fmt::format("h.\"{}Id\"", l.table)},
                                                                {"documentNo",
                                                                 fmt::format("h.\"{}DocumentNo\"", l.table)},
                                                                {"status", fmt::format("h.\"{}Status\"", l.table)}};
      for (size_t i = 0; i < l.sorts.size(); ++i)
        sorts.push_back({l.sorts[i], fmt::format("w{}.\"warehouseTxt\"", i + 1)});
      // Every warehouse's name, the documents' own numbers, both.
      for (const char* text : {"orth", "D-01", "r"}) {
        for (const auto& [by, key] : sorts) {
          for (const char* dir : {"asc", "desc"}) {
            const std::vector<int64_t> all = wholeSort(l, fmt::format(fmt::runtime(searchMatch(l)), text), key, dir);
            for (int page : {1, 2}) {
              const std::string target = fmt::format("/api/v1/{}?pageSize=7&page={}&sortBy={}&sortDir={}&search={}",
                                                     l.path, page, by, dir, text);
              const int64_t before = testsupport::recordReads(db(), "warehouse");
              const json body = get(target).json();
              const int64_t read = testsupport::recordReads(db(), "warehouse") - before;
              ASSERT_EQ(body["totalCount"], all.size()) << when << " " << target;
              std::vector<int64_t> want, got;
              for (size_t at = (page - 1) * 7u; at < all.size() && at < page * 7u; ++at) want.push_back(all[at]);
              for (const auto& row : body["items"]) got.push_back(row["id"].get<int64_t>());
              EXPECT_EQ(got, want) << when << " " << target;
              // Reading every warehouse's name reads over 2000; a
              // document's warehouse is read for its match and its row.
              EXPECT_LT(read, 400) << when << " " << target;
            }
          }
        }
      }
    }
  };
  expectSearches("seeded");

  for (const auto& l : kLists) {
    // A new document in a warehouse that held none.
    json line = l.line;
    line["itemId"] = item;
    json body = {{"lines", json::array({line})}, {"documentNo", "NEW-1"}, {"docDate", "2025-01-08"}};
    if (*l.kind) body["kind"] = "in";
    if (l.warehouses.size() > 1) {
      body["fromWarehouseId"] = n12;
      body["toWarehouseId"] = annex;
    } else {
      body["warehouseId"] = n12;
    }
    create(l.path, body);
    // A document moved to a matching warehouse, one deleted.
    db()->exec(ctx(),
               fmt::format("UPDATE \"{0}\" SET \"{1}\" = ? WHERE \"{0}Id\" = (SELECT MIN(\"{0}Id\") FROM \"{0}\" "
                           "WHERE \"{1}\" = ?)",
                           l.table, l.warehouses.back()),
               {n7, annex});
    db()->exec(ctx(),
               fmt::format("UPDATE \"{0}\" SET \"{0}IsDeleted\" = TRUE WHERE \"{0}Id\" = (SELECT MIN(\"{0}Id\") "
                           "FROM \"{0}\" WHERE \"{1}\" = ? AND \"{0}IsDeleted\" IS DISTINCT FROM TRUE)",
                           l.table, l.warehouses.front()),
               {n5});
  }
  expectSearches("documents written");
  // A held warehouse renamed out of the match and one into it; a held one
  // deleted.
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Nord' WHERE \"warehouseId\" = ?", {north});
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Annex north' WHERE \"warehouseId\" = ?", {annex});
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseIsDeleted\" = TRUE WHERE \"warehouseId\" = ?", {n5});
  expectSearches("warehouses written");
}

// Documents in more warehouses than one list of ids holds: the search tests
// every warehouse's name again, with the same answer.
TEST_F(StockDocListPages, ASearchOverDocumentsInTooManyWarehousesAnswersThePlainMatch) {
  constexpr int kWarehouses = 2000;
  addWarehouses(kWarehouses, "IIF(MOD(:i, 3) = 0, 'Northern ', 'Southern ')");
  for (const auto& l : {kLists[0], kLists[3]}) {
    SCOPED_TRACE(l.path);
    seed(l, kWarehouses + 400);
    // Each document in a warehouse of its own.
    for (const std::string& col : l.warehouses)
      db()->exec(ctx(), fmt::format("UPDATE \"{0}\" SET \"{1}\" = (SELECT MAX(\"warehouseId\") FROM \"warehouse\") - "
                                    "MOD(\"{0}Id\", {2}) WHERE MOD(\"{0}Id\", 40) <> 1",
                                    l.table, col, kWarehouses));
    ASSERT_GT(db()->query_row(ctx(), fmt::format("SELECT COUNT(DISTINCT \"{1}\") FROM \"{0}\" WHERE "
                                                 "\"{0}IsDeleted\" IS DISTINCT FROM TRUE",
                                                 l.table, l.warehouses.front()))
                  ->get_int64(0),
              1500);
    settle(l);
    ASSERT_EQ(get(std::string("/api/v1/") + l.path + "?search=orth").status, 200);
    app.background.drain();
    for (const char* text : {"orth", "D-01"}) {
      for (const char* dir : {"asc", "desc"}) {
        const std::vector<int64_t> all =
            wholeSort(l, fmt::format(fmt::runtime(searchMatch(l)), text), fmt::format("h.\"{}Id\"", l.table), dir);
        const std::string target =
            fmt::format("/api/v1/{}?pageSize=7&page=2&sortBy=id&sortDir={}&search={}", l.path, dir, text);
        const json body = get(target).json();
        ASSERT_EQ(body["totalCount"], all.size()) << target;
        std::vector<int64_t> want(all.begin() + 7, all.begin() + 14), got;
        for (const auto& row : body["items"]) got.push_back(row["id"].get<int64_t>());
        EXPECT_EQ(got, want) << target;
      }
    }
  }
}

// A search most documents match through their warehouses' names, alone,
// with a status, sorted by a warehouse: the total from the kept counts (a
// transfer's documents of neither named warehouse read), the page from the
// warehouses' groups or a walk down the sort's index, not every match read
// and sorted; equal to the plain match after other transactions insert,
// rename and delete.
TEST_F(StockDocListPages, ASearchMostDocumentsMatchByWarehouseReadsThePageNotEveryMatch) {
  seedStoreSearch(3000);

  const auto expectPages = [&](const std::string& when, bool bounded) {
    for (const auto& l : kLists) {
      SCOPED_TRACE(l.path);
      const std::string t = l.table;
      std::vector<std::pair<std::string, std::string>> sorts = {{"id", fmt::format("h.\"{}Id\"", t)},
                                                                {"docDate", fmt::format("h.\"{}Date\"", t)},
                                                                {"status", fmt::format("h.\"{}Status\"", t)}};
      for (size_t i = 0; i < l.sorts.size(); ++i)
        sorts.push_back({l.sorts[i], fmt::format("w{}.\"warehouseTxt\"", i + 1)});
      const std::string match = fmt::format(fmt::runtime(searchMatch(l)), "store");
      const std::vector<std::pair<std::string, std::string>> filters = {
          {"search=store", match},
          {"search=store&status=Posted", match + fmt::format(" AND h.\"{}Status\" = 'Posted'", t)},
          {"search=Store&status=Draft", match + fmt::format(" AND h.\"{}Status\" = 'Draft'", t)}};
      for (const auto& [query, where] : filters) {
        for (const auto& [by, key] : sorts) {
          for (const char* dir : {"asc", "desc"}) {
            const std::vector<int64_t> all = wholeSort(l, where, key, dir);
            for (int page : {1, 3, 40}) {
              const std::string target =
                  fmt::format("/api/v1/{}?pageSize=10&page={}&sortBy={}&sortDir={}&{}", l.path, page, by, dir, query);
              json body;
              int64_t read = 0;
              {
                // Not the reads of an earlier page's work in the background.
                const testsupport::HeldBackground held(app.background);
                const int64_t before = testsupport::recordReads(db(), t);
                body = get(target).json();
                read = testsupport::recordReads(db(), t) - before;
              }
              ASSERT_EQ(body["totalCount"], all.size()) << when << " " << target;
              std::vector<int64_t> want, got;
              for (size_t at = (page - 1) * 10u; at < all.size() && at < page * 10u; ++at) want.push_back(all[at]);
              for (const auto& row : body["items"]) got.push_back(row["id"].get<int64_t>());
              EXPECT_EQ(got, want) << when << " " << target;
              // Every match read is over 1000 (status=Posted) or 2000; a
              // transfer's documents of neither named warehouse are 600.
              // The ascending status sort, and a transfer's by its
              // destination under a status (not kept so), still sort the
              // matches.
              const bool sorted = (by == "status" && std::string(dir) == "asc") ||
                                  (by == "toWarehouse" && query.find("status") != std::string::npos);
              if (bounded && page < 40 && !sorted) {
                EXPECT_LT(read, 900) << when << " " << target;
              }
            }
          }
        }
      }
    }
  };
  expectPages("seeded", true);

  // Other transactions: a document of each list inserted in a named
  // warehouse and one in none, documents deleted, a warehouse renamed out
  // of the match and one into it.
  writeInAndOutOfTheStoreSearch();
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Nord' WHERE \"warehouseId\" = ?", {north});
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Middle store' WHERE \"warehouseId\" = ?", {northToo});
  expectPages("warehouses renamed", false);
}

// The same dense search sorted by status ascending (each status's matches
// counted, its rows down its index), a transfer's by its destination under
// a status (its rows per status kept), and far pages of the plain orders
// (from the marks of the search's walk): the page's rows read, not every
// match; equal to the plain match after other transactions insert, rename
// a warehouse and delete, before and after the marks are taken again.
TEST_F(StockDocListPages, ADenseSearchSortedByStatusOrFarDownReadsThePage) {
  seedStoreSearch(3000);

  struct Case {
    std::string query, where, key, dir;
    std::vector<int> pages;
    // Bounded once the marks are taken; a status's matches here are too
    // few for marks of their own (the page is read from its status's first
    // row), so those are not.
    bool far = false, bounded = true;
  };
  const auto cases = [&](const List& l) {
    const std::string t = l.table;
    const std::string match = fmt::format(fmt::runtime(searchMatch(l)), "store");
    const std::string posted = match + fmt::format(" AND h.\"{}Status\" = 'Posted'", t);
    const std::string id = fmt::format("h.\"{}Id\"", t), status = fmt::format("h.\"{}Status\"", t);
    std::vector<Case> out = {
        {"search=store&sortBy=status&sortDir=asc", match, status, "asc", {1, 3}, false},
        {"search=store&sortBy=status&sortDir=asc&status=Posted", posted, status, "asc", {1, 3}, false},
        {"search=Store&sortBy=status&sortDir=asc&status=Draft",
         match + fmt::format(" AND h.\"{}Status\" = 'Draft'", t),
         status,
         "asc",
         {1, 3},
         false},
        {"search=store&sortBy=status&sortDir=desc", match, status, "desc", {120}, true, false},
        {"search=store&sortBy=status&sortDir=asc", match, status, "asc", {130}, true, false},
        {"search=store&sortBy=id&sortDir=desc", match, id, "desc", {150}, true},
        {"search=store&sortBy=id&sortDir=asc", match, id, "asc", {140}, true},
        {"search=store&sortBy=docDate&sortDir=desc", match, fmt::format("h.\"{}Date\"", t), "desc", {150}, true},
    };
    if (l.warehouses.size() > 1) {
      for (const char* dir : {"asc", "desc"})
        out.push_back({fmt::format("search=store&sortBy=toWarehouse&sortDir={}&status=Posted", dir),
                       posted,
                       "w2.\"warehouseTxt\"",
                       dir,
                       {1, 3},
                       false});
    }
    return out;
  };
  // Each case's pages as the plain match gives them; their reads bounded
  // (far pages: once their marks are taken).
  const auto expectPages = [&](const std::string& when, bool bounded, bool marked) {
    for (const auto& l : kLists) {
      SCOPED_TRACE(l.path);
      for (const Case& k : cases(l)) {
        const std::vector<int64_t> all = wholeSort(l, k.where, k.key, k.dir);
        for (int page : k.pages) {
          const std::string target = fmt::format("/api/v1/{}?pageSize=10&page={}&{}", l.path, page, k.query);
          // Not the reads of an earlier page's work in the background.
          app.background.drain();
          app.background.hold();
          const int64_t before = testsupport::recordReads(db(), l.table);
          const json body = get(target).json();
          const int64_t read = testsupport::recordReads(db(), l.table) - before;
          app.background.release();
          ASSERT_EQ(body["totalCount"], all.size()) << when << " " << target;
          std::vector<int64_t> want, got;
          for (size_t at = (page - 1) * 10u; at < all.size() && at < page * 10u; ++at) want.push_back(all[at]);
          for (const auto& row : body["items"]) got.push_back(row["id"].get<int64_t>());
          EXPECT_EQ(got, want) << when << " " << target;
          // Every match is over 1000 (of a status) or 2000; a transfer's
          // documents of neither named warehouse are 600.
          if (bounded && k.bounded && (!k.far || marked)) {
            EXPECT_LT(read, 900) << when << " " << target;
          }
        }
      }
    }
  };
  // The first far pages settle the counts of changes, the next ask their
  // marks to be taken.
  expectPages("seeded", true, false);
  app.background.drain();
  expectPages("seeded, counted", true, false);
  app.background.drain();
  expectPages("seeded, marked", true, true);

  // Other transactions: documents inserted in a named warehouse and in
  // none, some deleted, a warehouse renamed out of the match and one into
  // it; the marks taken before them hold no more.
  writeInAndOutOfTheStoreSearch();
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Nord' WHERE \"warehouseId\" = ?", {north});
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Middle store' WHERE \"warehouseId\" = ?", {northToo});
  expectPages("written", false, false);
  app.background.drain();
  expectPages("written, marked again", false, false);
}

// Searches that match through the documents' own numbers (a mark on a
// sixth of them, and one character found in many) in every sort, under
// a status or a warehouse, near and far down: each page and total as the
// plain match gives them, and no warehouse's row read for each document
// tested (the warehouses whose name matches are read once, as ids), also
// after other transactions insert documents, rename a warehouse into the
// search and delete documents.
TEST_F(StockDocListPages, ANumberSearchReadsTheDocumentsNotTheirWarehouses) {
  constexpr int kRows = 2400, kPageSize = 10;
  for (const auto& l : kLists) {
    seedMinutes(l, kRows, "'N-' || :i || IIF(MOD(:i, 6) = 3, '-K4', '')",
                "DECODE(MOD(:i, 3), 0, 'Posted', 1, 'Draft', NULL)", [&](int shift) { return warehouseOf(shift); });
    settle(l);
    ASSERT_EQ(get(std::string("/api/v1/") + l.path + "?search=K4").status, 200);
  }
  app.background.drain();

  const auto expectPages = [&](const std::string& when, bool bounded) {
    for (const auto& l : kLists) {
      SCOPED_TRACE(l.path);
      const std::string t = l.table;
      const auto sorts = sortsOf(l);
      const std::string param = l.warehouses.size() > 1 ? "fromWarehouseId" : "warehouseId";
      std::vector<Filter> filters;
      for (const char* search : {"K4", "7"}) {
        const std::string match = fmt::format(fmt::runtime(searchMatch(l)), search);
        filters.push_back({fmt::format("search={}", search), match});
        filters.push_back(
            {fmt::format("search={}&status=Posted", search), match + fmt::format(" AND h.\"{}Status\" = 'Posted'", t)});
        // A warehouse whose name matches once written: all its documents.
        for (const int64_t w : {north, northToo})
          filters.push_back({fmt::format("search={}&{}={}", search, param, w),
                             match + fmt::format(" AND h.\"{}\" = {}", l.warehouses[0], w)});
      }
      for (const Filter& f : filters) {
        for (const auto& [by, key] : sorts) {
          for (const char* dir : {"asc", "desc"}) {
            const std::vector<int64_t> all = wholeSort(l, f.where, key, dir);
            const int last = std::max<int>(1, static_cast<int>((all.size() + kPageSize - 1) / kPageSize));
            for (int page : std::set<int>{1, std::min(3, last), last}) {
              const std::string target = fmt::format("/api/v1/{}?pageSize={}&page={}&sortBy={}&sortDir={}&{}", l.path,
                                                     kPageSize, page, by, dir, f.query);
              // The last twice: as a first page, then from the marks it
              // asked for.
              for (int again = 0; again < (page == last ? 2 : 1); ++again) {
                app.background.drain();
                const int64_t before = testsupport::recordReads(db(), "warehouse");
                const json body = get(target).json();
                const int64_t read = testsupport::recordReads(db(), "warehouse") - before;
                ASSERT_EQ(body["totalCount"], all.size()) << when << " " << target;
                std::vector<int64_t> want, got;
                for (size_t at = (page - 1) * size_t{kPageSize}; at < all.size() && at < page * size_t{kPageSize}; ++at)
                  want.push_back(all[at]);
                for (const auto& row : body["items"]) got.push_back(row["id"].get<int64_t>());
                EXPECT_EQ(got, want) << when << " " << target;
                // The page's rows' names and the few warehouses': testing
                // each document by its warehouse's name read a warehouse per
                // document (over 100 here).
                if (bounded) {
                  EXPECT_LT(read, 60) << when << " " << target;
                }
              }
            }
          }
        }
      }
    }
  };
  expectPages("seeded", true);

  // Other transactions: a document numbered with the mark and one not,
  // a warehouse renamed so that its documents match, some deleted.
  for (const auto& l : kLists) {
    for (const char* number : {"N-new-K4", "N-new-77"}) insertPosted(l, number, annex, "2025-01-01 09:30:00");
    deleteSome(l);
  }
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Middle K4 7' WHERE \"warehouseId\" = ?", {northToo});
  expectPages("written", false);
}

// A one-character search, alone, that most documents match (by number or by
// a warehouse's name) keeps its count, and by status or warehouse its
// matches per status or warehouse of the column: once its keys are made the page reads its own
// rows, not every document; equal to the plain match after other
// transactions insert, delete and rename a warehouse, before and after the
// keys are folded.
TEST_F(StockDocListPages, AOneCharacterSearchKeepsItsCountsInsteadOfTestingEveryDocument) {
  constexpr int kRows = 2400;
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Northeast' WHERE \"warehouseId\" = ?", {north});
  for (const auto& l : kLists) {
    seedMinutes(l, kRows, "'N-' || :i", "DECODE(MOD(:i, 3), 0, 'Posted', 1, 'Draft', NULL)",
                [&](int shift) { return warehouseOf(shift); });
    settle(l);
  }
  // "1": over half the numbers; "e": Northeast, Annex and Middle, half a
  // column's documents (more of a transfer's two).
  const auto expectPages = [&](const std::string& when, bool bounded, bool everyOrder) {
    for (const auto& l : kLists) {
      SCOPED_TRACE(l.path);
      for (const char* text : {"1", "e"}) {
        const std::string where = fmt::format(fmt::runtime(searchMatch(l)), text);
        for (const auto& [by, key] : sortsOf(l)) {
          for (const std::string dir : {"asc", "desc"}) {
            // The plain orders one way each (their walks are the lists'
            // own); after the keys are made, the groups' one way too.
            const bool plain = by == "id" || by == "docDate" || by == "documentNo";
            if (plain ? (by == "documentNo") != (dir == "asc") || (!everyOrder && by != "id")
                      : !everyOrder && dir == "asc")
              continue;
            const std::vector<int64_t> all = wholeSort(l, where, key, dir);
            const std::string target =
                fmt::format("/api/v1/{}?pageSize=10&sortBy={}&sortDir={}&search={}", l.path, by, dir, text);
            const auto [reply, read] = getReading(target, l.table);
            const json body = reply.json();
            ASSERT_EQ(body["totalCount"], all.size()) << when << " " << target;
            std::vector<int64_t> got;
            for (const auto& row : body["items"]) got.push_back(row["id"].get<int64_t>());
            EXPECT_EQ(got, std::vector<int64_t>(all.begin(), all.begin() + std::min<ptrdiff_t>(10, all.size())))
                << when << " " << target;
            // Counting the matches read all 2400 documents; the page walks
            // a few dozen of them.
            if (bounded) {
              EXPECT_LT(read, 400) << when << " " << target;
            }
          }
        }
      }
    }
  };
  // The first requests count and ask for the keys.
  expectPages("counted", false, true);
  app.background.drain();
  expectPages("kept", true, true);

  // Other transactions: a posted document of each list in Annex and one in
  // North, documents posted and deleted, then Annex renamed out of the "e"
  // search and Old (deleted) into it.
  for (const auto& l : kLists) {
    insertPosted(l, "N-9001", annex, "2025-01-02 08:00:00");
    insertPosted(l, "N-9002", north, "2025-01-03 08:00:00");
    db()->exec(ctx(), fmt::format("UPDATE \"{0}\" SET \"{0}Status\" = 'Posted' WHERE MOD(\"{0}Id\", 89) = 3", l.table));
    deleteSome(l);
  }
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Anx' WHERE \"warehouseId\" = ?", {annex});
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Olden' WHERE \"warehouseId\" = ?", {old});
  expectPages("written", false, false);
  app.background.drain();
  expectPages("folded", true, false);
}

// A number search many documents match, alone, once the text index serves
// it: its total (and its matches per status and warehouse for those sorts)
// comes from the search's kept counts, not from every match's entry in the
// index and the deleted documents, and stays the plain match after other
// transactions insert, renumber and delete documents and rename a
// warehouse into the search and out of it, before and after their fold.
TEST_F(StockDocListPages, AServedSearchManyDocumentsMatchKeepsItsCounts) {
  constexpr int kRows = 2400;
  for (const auto& l : kLists) {
    seedMinutes(l, kRows, "'N-' || :i || IIF(MOD(:i, 2) = 0, '-Q4', '')", "IIF(MOD(:i, 3) = 0, 'Posted', 'Draft')",
                [&](int shift) { return warehouseOf(shift); });
    settle(l);
  }
  // After the writes, each order one way until the folds are done.
  const auto expectPages = [&](const std::string& when, bool bounded, bool bothWays = true) {
    for (const auto& l : kLists) {
      SCOPED_TRACE(l.path);
      const std::string where = fmt::format(fmt::runtime(searchMatch(l)), "Q4");
      for (const auto& [by, key] : sortsOf(l)) {
        for (const std::string dir : {"asc", "desc"}) {
          if (!bothWays && dir == (by == "documentNo" ? "desc" : "asc")) continue;
          const std::vector<int64_t> all = wholeSort(l, where, key, dir);
          ASSERT_GT(all.size(), 1000u) << when;
          // Counting through the index read the 1200 matches' entries; the
          // page walks a few dozen documents.
          expectFirstPage(l, fmt::format("/api/v1/{}?pageSize=10&sortBy={}&sortDir={}&search=Q4", l.path, by, dir), all,
                          when, bounded ? std::optional<int64_t>(400) : std::nullopt);
        }
      }
    }
  };
  expectPages("counted", false);
  app.background.drain();
  expectPages("kept", true);

  for (const auto& l : kLists) {
    insertPosted(l, "N-new-Q4", north, "2025-01-02 08:00:00");
    insertPosted(l, "N-new", annex, "2025-01-03 08:00:00");
    db()->exec(ctx(), fmt::format("UPDATE \"{0}\" SET \"{0}DocumentNo\" = 'N-was-' || \"{0}Id\" WHERE MOD(\"{0}Id\", "
                                  "89) = 4",
                                  l.table));
    deleteSome(l);
  }
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'MQ4' WHERE \"warehouseId\" = ?", {northToo});
  expectPages("written", false, false);
  app.background.drain();
  expectPages("folded", false, false);
  db()->exec(ctx(), "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Middle' WHERE \"warehouseId\" = ?", {northToo});
  expectPages("renamed back", false, false);
}

// A deleted warehouse's documents rank as no name: sorted by warehouse, a
// search's matches among them come down the warehouse column's index from
// the newest, not sorted out of every document of that warehouse.
TEST_F(StockDocListPages, ASearchByWarehouseReadsADeletedWarehousesDocumentsDownItsIndex) {
  constexpr int kRows = 2400;
  for (const auto& l : kLists) {
    SCOPED_TRACE(l.path);
    // Half the documents in the deleted warehouse, half in North; the
    // search matches the eleven newest of the deleted one's.
    seedMinutes(l, kRows, fmt::format("'N-' || :i || IIF(:i > {} AND MOD(:i, 2) = 0, '-Z9', '')", kRows - 22),
                "'Draft'", [&](int) { return fmt::format("IIF(MOD(:i, 2) = 0, {}, {})", old, north); });
    settle(l);
    const std::string where = fmt::format(fmt::runtime(searchMatch(l)), "Z9");
    for (size_t i = 0; i < l.sorts.size(); ++i) {
      for (const std::string dir : {"asc", "desc"}) {
        const std::vector<int64_t> all = wholeSort(l, where, fmt::format("w{}.\"warehouseTxt\"", i + 1), dir);
        ASSERT_EQ(all.size(), 11u);
        // Sorting the deleted warehouse's read all its 1200 documents.
        expectFirstPage(l, fmt::format("/api/v1/{}?pageSize=10&sortBy={}&sortDir={}&search=Z9", l.path, l.sorts[i], dir),
                        all, "", 200);
      }
    }
  }
}

// A served search many documents match under a status or one warehouse
// alone: its total comes from the search's kept counts of that status or
// warehouse, and stays the plain match after other transactions insert,
// post, move and delete documents, before and after their fold.
TEST_F(StockDocListPages, AServedSearchUnderAStatusOrAWarehouseKeepsItsCounts) {
  constexpr int kRows = 3600;
  for (const auto& l : kLists) {
    seedMinutes(l, kRows, "'N-' || :i || IIF(MOD(:i, 2) = 0, '-Q4', '')", "IIF(MOD(:i, 3) = 0, 'Posted', 'Draft')",
                [&](int) { return fmt::format("IIF(MOD(:i, 5) = 0, {}, {})", annex, north); });
    settle(l);
  }
  const auto expectPages = [&](const std::string& when, bool bounded) {
    for (const auto& l : kLists) {
      SCOPED_TRACE(l.path);
      const std::string t = l.table, search = fmt::format(fmt::runtime(searchMatch(l)), "Q4");
      const std::string param = l.warehouses.size() > 1 ? "toWarehouseId" : "warehouseId";
      const std::string column = l.warehouses.back();
      const std::vector<Filter> filters = {{"status=Draft", search + fmt::format(" AND h.\"{}Status\" = 'Draft'", t)},
                                           {param + "=" + std::to_string(north),
                                            search + fmt::format(" AND h.\"{}\" = {}", column, north)}};
      for (const auto& f : filters) {
        for (const auto& [by, dir] : std::vector<std::pair<std::string, std::string>>{
                 {"id", "desc"}, {"docDate", "asc"}, {"documentNo", "asc"}, {"status", "desc"}}) {
          std::string key;
          for (const auto& [name, k] : sortsOf(l))
            if (name == by) key = k;
          const std::vector<int64_t> all = wholeSort(l, f.where, key, dir);
          ASSERT_GT(all.size(), 1000u) << when;
          // Counting read over a thousand matches; the page walks a few
          // dozen documents.
          expectFirstPage(l,
                          fmt::format("/api/v1/{}?pageSize=10&sortBy={}&sortDir={}&search=Q4&{}", l.path, by, dir,
                                      f.query),
                          all, when, bounded ? std::optional<int64_t>(400) : std::nullopt);
        }
      }
    }
  };
  expectPages("counted", false);
  app.background.drain();
  expectPages("kept", true);

  for (const auto& l : kLists) {
    insertPosted(l, "N-new-Q4", north, "2025-01-02 08:00:00");
    db()->exec(ctx(), fmt::format("UPDATE \"{0}\" SET \"{0}Status\" = 'Posted' WHERE MOD(\"{0}Id\", 89) = 4", l.table));
    db()->exec(ctx(),
               fmt::format("UPDATE \"{0}\" SET \"{1}\" = ? WHERE MOD(\"{0}Id\", 83) = 5", l.table, l.warehouses.back()),
               {annex});
    deleteSome(l);
  }
  expectPages("written", false);
  app.background.drain();
  expectPages("folded", false);
}

}  // namespace
