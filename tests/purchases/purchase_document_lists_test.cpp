// The purchase order and return lists read down their sort indexes with a
// kept count, their searches through text indexes: every page, order and
// total as the whole-table sort gave them, after concurrent writers too
// (and while the order's index is first filled), and a page reads its
// rows, not the table.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "db/ensure_once.hpp"
#include "handler/kept_search_counts.hpp"
#include "purchases/purchase_fixture.hpp"
#include "purchases/purchase_orders.hpp"
#include "purchases/purchase_returns.hpp"
#include "support/held_background.hpp"
#include "support/record_reads.hpp"

namespace qorvan::purchases::testing {
namespace {

struct Sort {
  const char* by;
  std::string key;  // over the list's FROM
};
struct Filter {
  std::string query, where;
};
// One list: its route, table, the FROM its keys read, sorts and filters.
struct ListKind {
  const char* name;
  const char* path;
  std::string table, from, id;
  std::vector<Sort> sorts;
  std::vector<Filter> filters;
};

// A write of another transaction between reads; bounded: the read after
// it has its records read counted.
struct Write {
  const char* what;
  std::function<void()> run;
  bool bounded;
};

class PurchaseDocumentListsHttp : public PurchaseHttp {
 protected:
  void SetUp() override {
    PurchaseHttp::SetUp();
    otherBranch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
    third =
        id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('Beta 10', 1) RETURNING \"accountId\"");
    ensurePurchaseOrderListIndexes(inst.ctx(), inst.db());
    ensurePurchaseReturnListIndexes(inst.ctx(), inst.db());
    ensurePurchaseReturnSearchIndex(inst.ctx(), inst.db());
    ensurePurchaseReturnSearchCounts(inst.ctx(), inst.db());
    ensurePurchaseOrderSearchCounts(inst.ctx(), inst.db());
    // Last: schema work after it would leave it to a list's background
    // ensure.
    if (indexAtStart()) ensurePurchaseOrderSearchIndex(inst.ctx(), inst.db());
  }

  virtual bool indexAtStart() const { return true; }

  ListKind orders() const {
    const std::string b = std::to_string(branch), v = std::to_string(vendor);
    const auto search = [](const char* s) {
      return fmt::format(
          " AND (o.\"purchaseOrderDocumentNo\" CONTAINING '{0}' OR o.\"purchaseOrderExternalRef\" "
          "CONTAINING '{0}' OR v.\"accountTxt\" CONTAINING '{0}')",
          s);
    };
    return {"orders",
            "/api/v1/purchase-orders",
            "purchaseOrder",
            "FROM \"purchaseOrder\" o LEFT JOIN \"account\" v ON v.\"accountId\" = o.\"purchaseOrderVendorId\" "
            "AND v.\"accountIsDeleted\" IS DISTINCT FROM TRUE WHERE o.\"purchaseOrderIsDeleted\" IS DISTINCT FROM TRUE",
            "o.\"purchaseOrderId\"",
            {{"", "o.\"purchaseOrderId\""},
             {"date", "o.\"purchaseOrderDate\""},
             {"documentNo", "o.\"purchaseOrderDocumentNo\""},
             {"status", "o.\"purchaseOrderStatus\""},
             {"total", "o.\"purchaseOrderTotal\""},
             {"vendor", "v.\"accountTxt\""}},
            {{"", ""},
             {"branchId=" + b, " AND o.\"purchaseOrderBranchId\" = " + b},
             {"status=Confirmed", " AND o.\"purchaseOrderStatus\" = 'Confirmed'"},
             {"branchId=" + b + "&status=Draft",
              " AND o.\"purchaseOrderBranchId\" = " + b + " AND o.\"purchaseOrderStatus\" = 'Draft'"},
             {"vendorId=" + v, " AND o.\"purchaseOrderVendorId\" = " + v},
             {"search=10", search("10")},
             // A vendor's name alone, a number, a reference in a branch,
             // names and numbers under a status, a key the index does not
             // fold exactly.
             {"search=noor", search("noor")},
             {"search=PO-01", search("PO-01")},
             {"search=Q-1&branchId=" + b, search("Q-1") + " AND o.\"purchaseOrderBranchId\" = " + b},
             {"search=10&status=Draft", search("10") + " AND o.\"purchaseOrderStatus\" = 'Draft'"},
             {"search=a%20s", search("a s")}}};
  }
  ListKind returns() const {
    const std::string v = std::to_string(vendor);
    return {"returns",
            "/api/v1/purchase-returns",
            "purchaseReturn",
            "FROM \"purchaseReturn\" r WHERE r.\"purchaseReturnIsDeleted\" IS DISTINCT FROM TRUE",
            "r.\"purchaseReturnId\"",
            {{"", "r.\"purchaseReturnId\""},
             {"date", "r.\"purchaseReturnDate\""},
             {"documentNo", "r.\"purchaseReturnDocumentNo\""},
             {"status", "r.\"purchaseReturnStatus\""},
             {"total", "r.\"purchaseReturnTotal\""},
             {"vendor", "r.\"purchaseReturnVendorTxt\""}},
            {{"", ""},
             {"status=Posted", " AND r.\"purchaseReturnStatus\" = 'Posted'"},
             // The returns screen has no branch filter: the list ignores it.
             {"branchId=" + std::to_string(branch), ""},
             {"vendorId=" + v, " AND r.\"purchaseReturnVendorId\" = " + v},
             {"search=10",
              " AND (r.\"purchaseReturnDocumentNo\" CONTAINING '10' OR r.\"purchaseReturnExternalRef\" "
              "CONTAINING '10' OR r.\"purchaseReturnVendorTxt\" CONTAINING '10' OR "
              "r.\"purchaseReturnPurchaseInvoiceDocumentNo\" CONTAINING '10')"}}};
  }

  // n orders and n returns with repeated dates, totals, statuses and
  // vendors, in two branches and none, every ninth deleted.
  void seed(int n) {
    exec(fmt::format(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {0}) DO BEGIN "
        "INSERT INTO \"purchaseOrder\" (\"purchaseOrderDocumentNo\", \"purchaseOrderExternalRef\", "
        "\"purchaseOrderDate\", \"purchaseOrderVendorId\", \"purchaseOrderBranchId\", \"purchaseOrderStatus\", "
        "\"purchaseOrderTotal\", \"purchaseOrderIsDeleted\") VALUES ('PO-' || LPAD(:i, 4, '0'), 'Q-' || :i, "
        "DATEADD(MOD(:i * 7, 12) DAY TO TIMESTAMP '2025-01-01 08:00:00'), DECODE(MOD(:i, 4), 0, {1}, 1, {2}, 2, NULL, "
        "{3}), DECODE(MOD(:i, 3), 0, {4}, 1, {5}, NULL), DECODE(MOD(:i, 4), 0, 'Confirmed', 1, 'Cancelled', 'Draft'), "
        "DECODE(MOD(:i, 6), 0, 10, 1, 250.5, 2, NULL, 99), MOD(:i, 9) = 0); "
        "INSERT INTO \"purchaseReturn\" (\"purchaseReturnDocumentNo\", \"purchaseReturnExternalRef\", "
        "\"purchaseReturnDate\", \"purchaseReturnVendorId\", \"purchaseReturnVendorTxt\", "
        "\"purchaseReturnPurchaseInvoiceDocumentNo\", \"purchaseReturnBranchId\", \"purchaseReturnStatus\", "
        "\"purchaseReturnTotal\", \"purchaseReturnIsDeleted\") VALUES ('PR-' || LPAD(:i, 4, '0'), 'CN-' || :i, "
        "DATEADD(MOD(:i * 5, 12) DAY TO TIMESTAMP '2025-01-01 08:00:00'), IIF(MOD(:i, 2) = 0, {1}, {3}), "
        "DECODE(MOD(:i, 5), 0, 'Delta zz7', 1, 'Al Noor', 2, NULL, 'Beta'), 'PI-' || MOD(:i, 30), "
        "DECODE(MOD(:i, 3), 0, {4}, 1, {5}, NULL), DECODE(MOD(:i, 4), 0, 'Posted', 1, 'Cancelled', 'Draft'), "
        "DECODE(MOD(:i, 6), 0, 10, 1, 250.5, 2, NULL, 99), MOD(:i, 9) = 0); "
        "i = i + 1; END END",
        n, vendor, otherVendor, third, branch, otherBranch));
  }

  std::vector<int64_t> ids(const json& body) {
    std::vector<int64_t> out;
    for (const auto& i : body["items"]) out.push_back(i["id"].get<int64_t>());
    return out;
  }
  // The page as the list read it before: the whole match sorted.
  std::vector<int64_t> oldPage(const ListKind& k, const std::string& where, const std::string& key,
                               const std::string& dir, int pageSize, int page) {
    std::vector<int64_t> out;
    db::Rows r = inst.db()->query(inst.ctx(), fmt::format("SELECT FIRST {} SKIP {} {} {}{} ORDER BY {} {}", pageSize,
                                                          (page - 1) * pageSize, k.id, k.from, where, key, dir));
    while (r.next()) out.push_back(r.get_int64(0));
    return out;
  }
  // The sort key of each row, in the rows' order.
  std::vector<std::string> keysOf(const ListKind& k, const std::vector<int64_t>& rows, const std::string& key) {
    std::vector<std::string> out;
    for (const int64_t row : rows) {
      db::Rows r = inst.db()->query(inst.ctx(),
                                    fmt::format("SELECT COALESCE(CAST({} AS VARCHAR(100)), '<null>') {} AND {} = ?",
                                                key, k.from, k.id),
                                    {row});
      out.push_back(r.next() ? r.get_string(0) : "<none>");
    }
    return out;
  }

  // Every sort each way, every filter, two pages: the old page's keys and
  // the old total.
  void expectPagesAsBefore(const ListKind& k, const std::string& when) {
    for (const auto& f : k.filters) {
      const int64_t total = count(fmt::format("SELECT COUNT(*) {}{}", k.from, f.where));
      for (const auto& s : k.sorts) {
        for (const char* dir : {"asc", "desc"}) {
          for (int page : {1, 2}) {
            const std::string target =
                fmt::format("{}?pageSize=7&page={}&sortBy={}&sortDir={}&{}", k.path, page, s.by, dir, f.query);
            SCOPED_TRACE(fmt::format("{} {}", when, target));
            const auto r = get(target);
            ASSERT_EQ(r.status, 200) << r.res.body;
            const json body = r.json();
            EXPECT_EQ(body["totalCount"], total);
            // Rows tied on the key come in the order their records lie in,
            // which writers change: the page holds the same keys as the
            // whole sort's page, each row once and each a match.
            const std::vector<int64_t> got = ids(body);
            const std::vector<int64_t> all = oldPage(k, f.where, s.key, dir, 100000, 1);
            EXPECT_EQ(keysOf(k, got, s.key), keysOf(k, oldPage(k, f.where, s.key, dir, 7, page), s.key));
            EXPECT_EQ(std::set<int64_t>(got.begin(), got.end()).size(), got.size());
            for (const int64_t row : got) EXPECT_NE(std::find(all.begin(), all.end(), row), all.end()) << row;
          }
        }
      }
    }
  }

  // Writers at once, each change in its own transaction: new documents in
  // both branches, status moves, soft and hard deletions, branch moves and
  // rollbacks.
  void write(const ListKind& k) {
    const core::Context bg = core::Context::background();
    std::vector<int64_t> seeded;
    for (auto r = inst.db()->query(inst.ctx(), fmt::format("SELECT \"{0}Id\" FROM \"{0}\"", k.table)); r.next();)
      seeded.push_back(r.get_int64(0));
    std::vector<std::jthread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&, w] {
        std::mt19937 rng(40 + w);
        for (int i = 0; i < 12; ++i) {
          db::Tx tx = inst.db()->begin(bg, db::TxOptions::read_write());
          const int64_t s = seeded[rng() % seeded.size()];
          const std::vector<db::Value> branchOf{rng() % 3 ? db::Value(rng() % 2 ? branch : otherBranch) : db::Value(),
                                                s};
          try {
            switch (rng() % 5) {
              case 0:
                tx.exec(bg,
                        fmt::format("INSERT INTO \"{0}\" (\"{0}DocumentNo\", \"{0}Status\", \"{0}BranchId\", "
                                    "\"{0}Total\") VALUES (?, 'Draft', ?, 7)",
                                    k.table),
                        {fmt::format("W10-{}-{}", w, i), rng() % 2 ? branch : otherBranch});
                break;
              case 1:
                tx.exec(bg, fmt::format("UPDATE \"{0}\" SET \"{0}Status\" = 'Cancelled' WHERE \"{0}Id\" = ?", k.table),
                        {s});
                break;
              case 2:
                tx.exec(bg, fmt::format("UPDATE \"{0}\" SET \"{0}IsDeleted\" = TRUE WHERE \"{0}Id\" = ?", k.table), {s});
                break;
              case 3:
                tx.exec(bg, fmt::format("UPDATE \"{0}\" SET \"{0}BranchId\" = ? WHERE \"{0}Id\" = ?", k.table),
                        branchOf);
                break;
              default:
                tx.exec(bg, fmt::format("DELETE FROM \"{0}\" WHERE \"{0}Id\" = ?", k.table), {s});
                break;
            }
            if (rng() % 4 == 0) tx.rollback();
            else tx.commit();
          } catch (const core::Error&) {
            tx.rollback();  // a row another writer holds
          }
          // The list read meanwhile asks for folds.
          if (i % 4 == 0) {
            EXPECT_EQ(get(k.path).status, 200);
          }
        }
      });
    }
  }

  // A searched list read, page 2 of ten, after each write: its total and
  // rows as the whole match gives them, and for a bounded write and a paged
  // search fewer than 400 records of the table read (the count the list
  // keeps, and the page's walk down the index).
  struct Searched {
    std::string query, where;
    bool paged = true;
  };
  void expectSearchedThroughWrites(const ListKind& k, std::span<const Write> writes,
                                   std::span<const Searched> searches) {
    for (const Write& w : writes) {
      w.run();
      for (const Searched& f : searches) {
        const bool bounded = w.bounded && f.paged;
        const std::vector<int64_t> all = oldPage(k, f.where, k.id, "asc", 100000, 1);
        ASSERT_GE(all.size(), 20u);
        const std::string target = fmt::format("{}?pageSize=10&page=2&{}", k.path, f.query);
        SCOPED_TRACE(fmt::format("{}: {}", w.what, target));
        std::optional<testsupport::HeldBackground> held;
        if (bounded) held.emplace(app.background);
        const int64_t before = bounded ? ts::recordReads(inst.db(), k.table, true) : 0;
        const json body = get(target).json();
        if (bounded) {
          EXPECT_LT(ts::recordReads(inst.db(), k.table, true) - before, 400);
        }
        held.reset();
        EXPECT_EQ(body["totalCount"], static_cast<int64_t>(all.size()));
        EXPECT_EQ(ids(body), std::vector<int64_t>(all.begin() + 10, all.begin() + 20));
      }
      app.background.drain();
    }
  }

  int64_t otherBranch = 0, third = 0;
};

TEST_F(PurchaseDocumentListsHttp, PagesOrdersAndTotalsAsTheWholeSortGaveThem) {
  seed(120);
  for (const ListKind& k : {orders(), returns()}) {
    SCOPED_TRACE(k.name);
    expectPagesAsBefore(k, "seeded");
    write(k);
    app.background.drain();
    expectPagesAsBefore(k, "after writers");
  }
  // Orders saved, confirmed and deleted over their routes too.
  for (int i = 0; i < 3; ++i) {
    const json o = i == 1 ? order({{"branchId", branch}}) : confirmedOrder({{"branchId", i ? branch : otherBranch}});
    if (i == 1) {
      EXPECT_EQ(call("DELETE", path("/api/v1/purchase-orders", o["id"])).status, 200);
    }
  }
  expectPagesAsBefore(orders(), "after the routes");
}

// The order's index is filled while writers change orders: searches
// before and after it, and after vendors are renamed or deleted, answer
// the plain containing match.
class PurchaseOrderFirstFillHttp : public PurchaseDocumentListsHttp {
 protected:
  bool indexAtStart() const override { return false; }
};

TEST_F(PurchaseOrderFirstFillHttp, SearchesAsAPlainMatchWithWritersRacingTheFirstFill) {
  seed(120);
  expectPagesAsBefore(orders(), "before the index");
  {
    std::jthread fill([&] { ensurePurchaseOrderSearchIndex(core::Context::background(), inst.db()); });
    write(orders());
  }
  app.background.drain();
  ASSERT_TRUE(db::textSearchIndexReady(inst.ctx(), inst.db(), purchaseOrderSearchIndex()));
  expectPagesAsBefore(orders(), "after the fill");
  exec("UPDATE \"account\" SET \"accountTxt\" = 'Delta 10' WHERE \"accountId\" = ?", {otherVendor});
  exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = ?", {third});
  expectPagesAsBefore(orders(), "after the vendors changed");
}

TEST_F(PurchaseDocumentListsHttp, APageReadsItsRowsNotTheTable) {
  seed(600);
  const std::string b = std::to_string(branch);
  for (const ListKind& k : {orders(), returns()}) {
    // The kept count's base is written, and the indexes read, before the
    // reads are counted.
    ASSERT_EQ(get(std::string(k.path) + "?pageSize=10").status, 200);
    app.background.drain();
    for (const std::string& q :
         std::vector<std::string>{"", "sortBy=date&sortDir=desc", "sortBy=date&sortDir=asc", "sortBy=total&sortDir=desc",
                                  "sortBy=total&sortDir=asc", "sortBy=status&sortDir=asc&status=Draft",
                                  "sortBy=documentNo&sortDir=desc", "sortBy=documentNo&sortDir=asc", "branchId=" + b}) {
      const int64_t before = ts::recordReads(inst.db(), k.table);
      const json body = get(std::string(k.path) + "?pageSize=10&" + q).json();
      const int64_t read = ts::recordReads(inst.db(), k.table) - before;
      ASSERT_EQ(body["items"].size(), 10u) << k.name << " " << q;
      // The whole-table count and sort read every one of the 600.
      EXPECT_LT(read, 80) << k.name << " " << q;
    }
  }
  // The orders by vendor each way, and searches of most orders (a vendor's
  // name, kept counted) and of a few (a number): the page's rows and the
  // matches at most, never the table.
  const ListKind k = orders();
  struct Read {
    std::string query;
    int64_t reads;
  };
  // The kept count of orders per vendor is first read, and its base written.
  ASSERT_EQ(get(std::string(k.path) + "?sortBy=vendor").status, 200);
  app.background.drain();
  for (const Read& q : {Read{"sortBy=vendor&sortDir=asc", 80}, Read{"sortBy=vendor&sortDir=desc&page=3", 80},
                        Read{"search=noor", 80}, Read{"search=delta&page=2", 150}, Read{"search=PO-01", 400}}) {
    const int64_t before = ts::recordReads(inst.db(), k.table);
    const json body = get(std::string(k.path) + "?pageSize=10&" + q.query).json();
    const int64_t read = ts::recordReads(inst.db(), k.table) - before;
    ASSERT_EQ(body["items"].size(), 10u) << q.query;
    EXPECT_LT(read, q.reads) << q.query;
  }
}

// A search many orders match (numbers, references or a vendor's name), in
// a branch or all, reads its total from the count the first request made
// and then from its key, not from every match; writes of other
// transactions (an order saved, moved or deleted, a vendor renamed in or
// out) are in the next total and page.
TEST_F(PurchaseDocumentListsHttp, ADenseSearchKeepsItsCountThroughWritesOfOthers) {
  seed(9999);
  // Two in three in the branch: a search there matches over a thousand too.
  exec("UPDATE \"purchaseOrder\" SET \"purchaseOrderBranchId\" = ? WHERE \"purchaseOrderBranchId\" IS NULL", {branch});
  // The server starts again: the touches of the seed, before any key, are
  // dropped.
  db::forgetEnsures();
  ensurePurchaseOrderSearchIndex(inst.ctx(), inst.db());
  ensurePurchaseOrderSearchCounts(inst.ctx(), inst.db());
  handler::dropUnreadSearchTouches(inst.ctx(), inst.db(), *purchaseOrderSearchKeptCount().touches);
  ASSERT_EQ(count("SELECT COUNT(*) FROM \"purchaseOrderSearchTouch\""), 0);
  const std::string b = std::to_string(branch);
  const ListKind k = orders();
  const Write writes[] = {
      {"first", [] {}, false},
      {"second", [] {}, true},
      {"an order saved",
       [&] {
         exec(
             "INSERT INTO \"purchaseOrder\" (\"purchaseOrderDocumentNo\", \"purchaseOrderStatus\", "
             "\"purchaseOrderBranchId\", \"purchaseOrderTotal\") VALUES ('W-10', 'Draft', ?, 7)",
             {branch});
       },
       true},
      {"an order moved to the other branch",
       [&] {
         exec(
             "UPDATE \"purchaseOrder\" SET \"purchaseOrderBranchId\" = ? WHERE \"purchaseOrderId\" = (SELECT "
             "MAX(\"purchaseOrderId\") FROM \"purchaseOrder\" WHERE \"purchaseOrderDocumentNo\" CONTAINING '10' "
             "AND \"purchaseOrderBranchId\" = ?)",
             {otherBranch, branch});
       },
       true},
      {"an order deleted",
       [&] {
         exec(
             "UPDATE \"purchaseOrder\" SET \"purchaseOrderIsDeleted\" = TRUE WHERE \"purchaseOrderId\" = (SELECT "
             "MAX(\"purchaseOrderId\") FROM \"purchaseOrder\" WHERE \"purchaseOrderIsDeleted\" IS DISTINCT FROM "
             "TRUE AND \"purchaseOrderVendorId\" = ?)",
             {third});
       },
       true},
      {"a vendor of many orders renamed out",
       [&] { exec("UPDATE \"account\" SET \"accountTxt\" = 'Beta' WHERE \"accountId\" = ?", {third}); }, false},
      {"a vendor of many orders renamed in",
       [&] { exec("UPDATE \"account\" SET \"accountTxt\" = 'Beta 10' WHERE \"accountId\" = ?", {third}); }, false},
      {"after the fold", [] {}, true},
  };
  const auto search = [](const char* s) {
    return fmt::format(
        " AND (o.\"purchaseOrderDocumentNo\" CONTAINING '{0}' OR o.\"purchaseOrderExternalRef\" "
        "CONTAINING '{0}' OR v.\"accountTxt\" CONTAINING '{0}')",
        s);
  };
  const Filter searches[] = {{"search=10", search("10")},
                             {"search=10&branchId=" + b, search("10") + " AND o.\"purchaseOrderBranchId\" = " + b}};
  for (const Write& w : writes) {
    w.run();
    for (const Filter& f : searches) {
      const std::vector<int64_t> all = oldPage(k, f.where, k.id, "asc", 100000, 1);
      // Over a thousand but while the vendor is renamed out: a full page 2.
      ASSERT_GE(all.size(), 20u);
      const std::string target = fmt::format("{}?pageSize=10&page=2&{}", k.path, f.query);
      SCOPED_TRACE(fmt::format("{}: {}", w.what, target));
      // The whole count read every match, over a thousand. What the
      // background has queued runs before a bounded read and what this
      // request queues waits, so the reads are the request's own.
      std::optional<testsupport::HeldBackground> held;
      if (w.bounded) held.emplace(app.background);
      const int64_t before = w.bounded ? ts::recordReads(inst.db(), k.table, true) : 0;
      const json body = get(target).json();
      if (w.bounded) {
        EXPECT_LT(ts::recordReads(inst.db(), k.table, true) - before, 200);
      }
      held.reset();
      EXPECT_EQ(body["totalCount"], static_cast<int64_t>(all.size()));
      EXPECT_EQ(ids(body), std::vector<int64_t>(all.begin() + 10, all.begin() + 20));
    }
    // The keys are made, and the touches folded, in the background.
    app.background.drain();
  }
}

// A search under a status, in a branch or all, keeps its count too, its
// matches many or few (its count reads every order of the vendors it
// names, of each status), on a database whose log an older server made
// blind to the status; statuses moved by other transactions, an order saved
// and one deleted are in the next total and page.
TEST_F(PurchaseDocumentListsHttp, ASearchUnderAStatusKeepsItsCountThroughWritesOfOthers) {
  seed(9999);
  exec("UPDATE \"purchaseOrder\" SET \"purchaseOrderBranchId\" = ? WHERE \"purchaseOrderBranchId\" IS NULL", {branch});
  inst.db()->exec_ddl(inst.ctx(),
                      "CREATE OR ALTER TRIGGER \"purchaseOrderSearch_touch0\" FOR \"purchaseOrder\" ACTIVE AFTER "
                      "INSERT OR UPDATE OR DELETE POSITION 31 AS BEGIN IF (UPDATING AND NEW.\"purchaseOrderIsDeleted\" "
                      "IS NOT DISTINCT FROM OLD.\"purchaseOrderIsDeleted\") THEN EXIT; INSERT INTO "
                      "\"purchaseOrderSearchTouch\" (\"keptSearchTouchName\", \"keptSearchTouchOwnerId\") VALUES "
                      "('purchaseOrderSearch', NEW.\"purchaseOrderId\"); END");
  // The server starts again.
  db::forgetEnsures();
  ensurePurchaseOrderSearchIndex(inst.ctx(), inst.db());
  ensurePurchaseOrderSearchCounts(inst.ctx(), inst.db());
  handler::dropUnreadSearchTouches(inst.ctx(), inst.db(), *purchaseOrderSearchKeptCount().touches);
  const std::string b = std::to_string(branch);
  const ListKind k = orders();
  // Moves a matching order of one status to another.
  const auto move = [&](const char* from, const char* to) {
    exec(
        "UPDATE \"purchaseOrder\" SET \"purchaseOrderStatus\" = ? WHERE \"purchaseOrderId\" = (SELECT "
        "MAX(\"purchaseOrderId\") FROM \"purchaseOrder\" WHERE \"purchaseOrderStatus\" = ? AND "
        "\"purchaseOrderDocumentNo\" CONTAINING '10' AND \"purchaseOrderIsDeleted\" IS DISTINCT FROM TRUE)",
        {std::string(to), std::string(from)});
  };
  const Write writes[] = {
      // The log's trigger made again leaves the index to be found again
      // by the first request, and keys asked for at once may be made one
      // after another, at a later ask.
      {"first", [] {}, false},
      {"second", [] {}, false},
      {"third", [] {}, true},
      {"an order confirmed", [&] { move("Draft", "Confirmed"); }, true},
      {"an order cancelled", [&] { move("Confirmed", "Cancelled"); }, true},
      {"an order saved",
       [&] {
         exec(
             "INSERT INTO \"purchaseOrder\" (\"purchaseOrderDocumentNo\", \"purchaseOrderStatus\", "
             "\"purchaseOrderBranchId\", \"purchaseOrderTotal\") VALUES ('W-10', 'Cancelled', ?, 7)",
             {branch});
       },
       true},
      {"an order deleted",
       [&] {
         exec(
             "UPDATE \"purchaseOrder\" SET \"purchaseOrderIsDeleted\" = TRUE WHERE \"purchaseOrderId\" = (SELECT "
             "MAX(\"purchaseOrderId\") FROM \"purchaseOrder\" WHERE \"purchaseOrderStatus\" = 'Draft' AND "
             "\"purchaseOrderIsDeleted\" IS DISTINCT FROM TRUE AND \"purchaseOrderVendorId\" = ?)",
             {third});
       },
       true},
      {"after the fold", [] {}, true},
  };
  const auto search = [](const char* s, const char* status) {
    return fmt::format(
        " AND (o.\"purchaseOrderDocumentNo\" CONTAINING '{0}' OR o.\"purchaseOrderExternalRef\" "
        "CONTAINING '{0}' OR v.\"accountTxt\" CONTAINING '{0}') AND o.\"purchaseOrderStatus\" = '{1}'",
        s, status);
  };
  // Draft: the third vendor's ("Beta 10"), over a thousand; Cancelled and
  // Confirmed: by their numbers alone, a few dozen, whose page reads the
  // vendor's orders.
  const Searched searches[] = {{"search=10&status=Draft", search("10", "Draft"), true},
                               {"search=10&status=Draft&branchId=" + b,
                                search("10", "Draft") + " AND o.\"purchaseOrderBranchId\" = " + b, true},
                               {"search=10&status=Cancelled", search("10", "Cancelled"), false},
                               {"search=10&status=Confirmed&branchId=" + b,
                                search("10", "Confirmed") + " AND o.\"purchaseOrderBranchId\" = " + b, false}};
  // The whole count read every order of the vendors, thousands.
  expectSearchedThroughWrites(k, writes, searches);
}

// The returns the same way: a search under a status keeps its count, and
// posts, cancels, saves and deletions of other transactions are in the next
// total and page.
TEST_F(PurchaseDocumentListsHttp, AReturnSearchUnderAStatusKeepsItsCountThroughWritesOfOthers) {
  seed(6000);
  const ListKind k = returns();
  const auto move = [&](const char* from, const char* to) {
    exec(
        "UPDATE \"purchaseReturn\" SET \"purchaseReturnStatus\" = ? WHERE \"purchaseReturnId\" = (SELECT "
        "MAX(\"purchaseReturnId\") FROM \"purchaseReturn\" WHERE \"purchaseReturnStatus\" = ? AND "
        "\"purchaseReturnVendorTxt\" = 'Beta' AND \"purchaseReturnIsDeleted\" IS DISTINCT FROM TRUE)",
        {std::string(to), std::string(from)});
  };
  const Write writes[] = {
      // Keys asked for at once may be made one after another, at a later
      // ask.
      {"first", [] {}, false},
      {"second", [] {}, false},
      {"third", [] {}, true},
      {"a draft posted", [&] { move("Draft", "Posted"); }, true},
      {"a posted one cancelled", [&] { move("Posted", "Cancelled"); }, true},
      {"a draft saved",
       [&] {
         exec(
             "INSERT INTO \"purchaseReturn\" (\"purchaseReturnDocumentNo\", \"purchaseReturnVendorTxt\", "
             "\"purchaseReturnStatus\") VALUES ('W-1', 'Beta', 'Draft')");
       },
       true},
      {"a draft deleted",
       [&] {
         exec(
             "UPDATE \"purchaseReturn\" SET \"purchaseReturnIsDeleted\" = TRUE WHERE \"purchaseReturnId\" = "
             "(SELECT MIN(\"purchaseReturnId\") FROM \"purchaseReturn\" WHERE \"purchaseReturnStatus\" = "
             "'Draft' AND \"purchaseReturnIsDeleted\" IS DISTINCT FROM TRUE)");
       },
       true},
      {"after the fold", [] {}, true},
  };
  const auto beta = [](const char* status) {
    return fmt::format(
        " AND (r.\"purchaseReturnDocumentNo\" CONTAINING 'beta' OR r.\"purchaseReturnExternalRef\" CONTAINING "
        "'beta' OR r.\"purchaseReturnVendorTxt\" CONTAINING 'beta' OR r.\"purchaseReturnPurchaseInvoiceDocumentNo\" "
        "CONTAINING 'beta') AND r.\"purchaseReturnStatus\" = '{}'",
        status);
  };
  // Two in five returns are Beta's; half of all are drafts, a quarter
  // posted, a quarter cancelled.
  const Searched searches[] = {{"search=beta&status=Draft", beta("Draft")},
                               {"search=beta&status=Posted", beta("Posted")},
                               {"search=beta&status=Cancelled", beta("Cancelled")}};
  // The whole count read every return of the search, of every status.
  expectSearchedThroughWrites(k, writes, searches);
}

}  // namespace
}  // namespace qorvan::purchases::testing
