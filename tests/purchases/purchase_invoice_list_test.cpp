// The purchase invoice list read down its sort indexes with a kept count
// and a text index: every page, order and total equal to the whole-table
// sort it replaced, after concurrent writers too, without walking the
// table; a search most invoices match keeps its count exact under writers;
// and the next lot number read down its index.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "handler/kept_search_counts.hpp"
#include "purchases/module.hpp"
#include "purchases/purchase_fixture.hpp"
#include "support/held_background.hpp"
#include "support/record_reads.hpp"

namespace qorvan::purchases::testing {
namespace {

constexpr const char* kInvoices = "/api/v1/purchase-invoices";

class PurchaseInvoiceListHttp : public PurchaseHttp {
 protected:
  void SetUp() override {
    PurchaseHttp::SetUp();
    otherBranch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
    ensurePurchaseInvoiceListIndexes(inst.ctx(), inst.db());
    ensurePurchaseInvoiceSearchIndex(inst.ctx(), inst.db());
  }

  // n invoices with repeated dates, totals, statuses and vendor names, in
  // two branches and none, every ninth deleted.
  void seed(int n) {
    exec(
        fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {0}) DO BEGIN "
                    "INSERT INTO \"purchaseInvoice\" (\"purchaseInvoiceDocumentNo\", \"purchaseInvoiceExternalRef\", "
                    "\"purchaseInvoiceDate\", \"purchaseInvoiceVendorId\", \"purchaseInvoiceVendorTxt\", "
                    "\"purchaseInvoiceBranchId\", \"purchaseInvoiceStatus\", \"purchaseInvoiceTotal\", "
                    "\"purchaseInvoiceIsDeleted\") VALUES ('PI-' || LPAD(:i, 4, '0'), 'SUP-' || :i, "
                    "DATEADD(MOD(:i * 7, 12) DAY TO TIMESTAMP '2025-01-01 08:00:00'), {1}, "
                    "DECODE(MOD(:i, 5), 0, 'Delta zz7', 1, 'Al Noor', 2, NULL, 'Beta'), "
                    "DECODE(MOD(:i, 3), 0, {2}, 1, {3}, NULL), DECODE(MOD(:i, 4), 0, 'Posted', 1, 'Cancelled', 'Draft'), "
                    "DECODE(MOD(:i, 6), 0, 10, 1, 250.5, 2, NULL, 99), MOD(:i, 9) = 0); "
                    "i = i + 1; END END",
                    n, vendor, branch, otherBranch));
  }

  std::vector<int64_t> ids(const json& body) {
    std::vector<int64_t> out;
    for (const auto& i : body["items"]) out.push_back(i["id"].get<int64_t>());
    return out;
  }

  // The page as the list read it before: the whole match sorted.
  std::vector<int64_t> oldPage(const std::string& where, const std::string& orderBy, const std::string& dir,
                               int pageSize, int page) {
    std::vector<int64_t> out;
    db::Rows r =
        inst.db()->query(inst.ctx(),
                         fmt::format("SELECT FIRST {} SKIP {} p.\"purchaseInvoiceId\" FROM \"purchaseInvoice\" p "
                                     "WHERE p.\"purchaseInvoiceIsDeleted\" IS DISTINCT FROM TRUE{} PLAN SORT (p NATURAL) "
                                     "ORDER BY {} {}",
                                     pageSize, (page - 1) * pageSize, where, orderBy, dir));
    while (r.next()) out.push_back(r.get_int64(0));
    return out;
  }
  // The sort key of each row, in the rows' order.
  std::vector<std::string> keysOf(const std::vector<int64_t>& rows, const std::string& key) {
    std::vector<std::string> out;
    for (const int64_t id : rows) {
      db::Rows r = inst.db()->query(inst.ctx(),
                                    fmt::format("SELECT COALESCE(CAST({} AS VARCHAR(100)), '<null>') FROM "
                                                "\"purchaseInvoice\" p WHERE p.\"purchaseInvoiceId\" = ?",
                                                key),
                                    {id});
      out.push_back(r.next() ? r.get_string(0) : "<none>");
    }
    return out;
  }
  int64_t oldCount(const std::string& where) {
    return count(
        "SELECT COUNT(*) FROM \"purchaseInvoice\" p WHERE p.\"purchaseInvoiceIsDeleted\" IS DISTINCT FROM TRUE" + where);
  }

  struct Filter {
    std::string query, where;
  };
  std::vector<Filter> filters() const {
    const std::string b = std::to_string(branch);
    const std::string search = [](const char* s) {
      return fmt::format(
          " AND (p.\"purchaseInvoiceDocumentNo\" CONTAINING '{0}' OR p.\"purchaseInvoiceExternalRef\" CONTAINING "
          "'{0}' OR p.\"purchaseInvoiceVendorTxt\" CONTAINING '{0}')",
          s);
    }("10");
    return {{"", ""},
            {"branchId=" + b, " AND p.\"purchaseInvoiceBranchId\" = " + b},
            {"status=Posted", " AND p.\"purchaseInvoiceStatus\" = 'Posted'"},
            {"branchId=" + b + "&status=Draft",
             " AND p.\"purchaseInvoiceBranchId\" = " + b + " AND p.\"purchaseInvoiceStatus\" = 'Draft'"},
            {"vendorId=" + std::to_string(vendor), " AND p.\"purchaseInvoiceVendorId\" = " + std::to_string(vendor)},
            {"search=10", search},
            {"search=zz7",
             " AND (p.\"purchaseInvoiceDocumentNo\" CONTAINING 'zz7' OR p.\"purchaseInvoiceExternalRef\" CONTAINING "
             "'zz7' OR p.\"purchaseInvoiceVendorTxt\" CONTAINING 'zz7')"},
            {"search=10&branchId=" + b, search + " AND p.\"purchaseInvoiceBranchId\" = " + b}};
  }

  // Every sort each way, every filter, two pages: the old page and total.
  void expectPagesAsBefore(const std::string& when) {
    struct Sort {
      const char* by;
      const char* key;
    };
    const Sort sorts[] = {{"", "p.\"purchaseInvoiceId\""},
                          {"date", "p.\"purchaseInvoiceDate\""},
                          {"documentNo", "p.\"purchaseInvoiceDocumentNo\""},
                          {"status", "p.\"purchaseInvoiceStatus\""},
                          {"total", "p.\"purchaseInvoiceTotal\""},
                          {"vendor", "p.\"purchaseInvoiceVendorTxt\""}};
    for (const auto& f : filters()) {
      const int64_t total = oldCount(f.where);
      for (const auto& s : sorts) {
        for (const char* dir : {"asc", "desc"}) {
          for (int page : {1, 2}) {
            const std::string target =
                fmt::format("{}?pageSize=7&page={}&sortBy={}&sortDir={}&{}", kInvoices, page, s.by, dir, f.query);
            const json body = get(target).json();
            EXPECT_EQ(body["totalCount"], total) << when << " " << target;
            // The rows a search names are sorted with their ties by id
            // (the whole sort gave ties of a search in no order of a key).
            const bool searched = f.query.starts_with("search");
            const std::string key = searched ? fmt::format("{} {}, p.\"purchaseInvoiceId\"", s.key, dir) : s.key;
            const std::vector<int64_t> want = oldPage(f.where, key, searched ? "ASC" : dir, 7, page);
            if (searched) {
              EXPECT_EQ(ids(body), want) << when << " " << target;
              continue;
            }
            // Rows tied on the key come in the order their records lie in,
            // which writers change, so the page holds the same keys as the
            // whole sort's page, each row once and each of them a match.
            const std::vector<int64_t> got = ids(body);
            const std::vector<int64_t> all = oldPage(f.where, key, dir, 100000, 1);
            EXPECT_EQ(keysOf(got, s.key), keysOf(want, s.key)) << when << " " << target;
            EXPECT_EQ(std::set<int64_t>(got.begin(), got.end()).size(), got.size()) << when << " " << target;
            for (const int64_t id : got)
              EXPECT_NE(std::find(all.begin(), all.end(), id), all.end()) << id << " " << when << " " << target;
          }
        }
      }
    }
  }

  int64_t otherBranch = 0;
};

TEST_F(PurchaseInvoiceListHttp, PagesOrdersAndTotalsAsTheWholeSortGaveThem) {
  seed(120);
  expectPagesAsBefore("seeded");

  // Writers at once: creates in both branches, cancels (a move between
  // statuses) and deletions, each in its own transaction.
  constexpr int kWriters = 6;
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w)
      writers.emplace_back([&, w] {
        for (int i = 0; i < 4; ++i) {
          auto r = send("POST", kInvoices,
                        invoiceBody({{"branchId", w % 2 ? branch : otherBranch},
                                     {"externalRef", fmt::format("W{}-{}", w, i)},
                                     {"docDate", "2025-01-05"}}));
          ASSERT_EQ(r.status, 201) << r.json().dump();
          const std::string one = std::string(kInvoices) + "/" + std::to_string(r.json()["item"]["id"].get<int64_t>());
          if (i == 1) {
            EXPECT_EQ(call("POST", one + "/cancel").status, 200);
          } else if (i == 2) {
            EXPECT_EQ(call("DELETE", one).status, 200);
          }
        }
      });
  }
  expectPagesAsBefore("after writers");
  EXPECT_EQ(get(std::string(kInvoices) + "?status=Cancelled").json()["totalCount"],
            oldCount(" AND p.\"purchaseInvoiceStatus\" = 'Cancelled'"));
}

TEST_F(PurchaseInvoiceListHttp, APageReadsItsRowsNotTheTable) {
  seed(600);
  // The kept count's base is written, and the indexes read, before the
  // reads are counted.
  ASSERT_EQ(get(std::string(kInvoices) + "?pageSize=10").status, 200);
  const std::string b = std::to_string(branch);
  for (const std::string& q :
       std::vector<std::string>{"sortBy=date&sortDir=desc", "sortBy=vendor&sortDir=asc", "sortBy=total&sortDir=desc",
                                "sortBy=status&sortDir=asc&branchId=" + b, "sortBy=documentNo&sortDir=desc",
                                "search=zz7&sortBy=date&sortDir=desc"}) {
    const int64_t before = ts::recordReads(inst.db(), "purchaseInvoice");
    const json body = get(std::string(kInvoices) + "?pageSize=10&" + q).json();
    const int64_t read = ts::recordReads(inst.db(), "purchaseInvoice") - before;
    ASSERT_EQ(body["items"].size(), 10u) << q;
    // The whole-table count and sort read every one of the 600.
    EXPECT_LT(read, q.starts_with("search") ? 250 : 80) << q;
  }
}

// As on a running server: the module's start-up steps, then searches that
// ask for their keys while invoices are saved, cancelled and deleted over
// the routes; the keys are made in the background and the totals stay those
// of CONTAINING, before, while and after the writers.
TEST_F(PurchaseInvoiceListHttp, ADenseSearchKeepsItsCountExactUnderWriters) {
  // Enough that each branch alone holds a search worth keeping.
  constexpr int kSeeded = 2600;
  exec(fmt::format(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {0}) DO BEGIN "
      "INSERT INTO \"purchaseInvoice\" (\"purchaseInvoiceDocumentNo\", \"purchaseInvoiceVendorTxt\", "
      "\"purchaseInvoiceBranchId\", \"purchaseInvoiceStatus\", \"purchaseInvoiceIsDeleted\") VALUES ('DN-' || :i, "
      "IIF(MOD(:i, 10) = 0, 'Beta', 'Vendor 10'), IIF(MOD(:i, 2) = 0, {1}, {2}), 'Draft', MOD(:i, 50) = 0); "
      "i = i + 1; END END",
      kSeeded, branch, otherBranch));
  std::vector<handler::WarmupStep> steps = purchases::module().warmup;
  std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.place < b.place; });
  for (const auto& s : steps) s.run(inst.ctx(), inst.db());

  const std::string b = std::to_string(branch), o = std::to_string(otherBranch);
  struct Case {
    std::string query, where;
  };
  const auto contains = [](const std::string& s) {
    return fmt::format(
        " AND (p.\"purchaseInvoiceDocumentNo\" CONTAINING '{0}' OR p.\"purchaseInvoiceExternalRef\" CONTAINING "
        "'{0}' OR p.\"purchaseInvoiceVendorTxt\" CONTAINING '{0}')",
        s);
  };
  const std::vector<Case> cases = {
      {"search=10", contains("10")},
      {"search=10&branchId=" + b, contains("10") + " AND p.\"purchaseInvoiceBranchId\" = " + b},
      {"search=10&branchId=" + o, contains("10") + " AND p.\"purchaseInvoiceBranchId\" = " + o},
      {"search=10&status=Draft", contains("10") + " AND p.\"purchaseInvoiceStatus\" = 'Draft'"},
      {"search=beta", contains("beta")},
  };
  const auto expectCounted = [&](const std::string& when) {
    for (const auto& c : cases) {
      const auto r = get(std::string(kInvoices) + "?pageSize=5&" + c.query);
      ASSERT_EQ(r.status, 200) << when << " " << c.query << ": " << r.res.body;
      EXPECT_EQ(r.json()["totalCount"], oldCount(c.where)) << when << " " << c.query;
    }
  };
  // The list's own keys (alone and per branch); a status's are kept apart.
  const auto keys = [&](const std::string& list = "purchaseInvoice") {
    return count(
        "SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyTouches\" = 'purchaseInvoiceSearch' "
        "AND \"keptSearchKeyText\" = '10' AND (\"keptSearchKeyList\" = ? OR \"keptSearchKeyList\" STARTING WITH ?)",
        {list, list + "@"});
  };
  ASSERT_TRUE(db::tableExists(inst.ctx(), inst.db(), "purchaseInvoiceSearchTouch")) << "made at start-up";
  expectCounted("before any key");

  // Writers over the routes: saves in both branches matching the search or
  // not, cancels and deletions, each in its own transaction.
  std::atomic<bool> writing{true};
  std::atomic<int> written{0};
  int rounds = 0;
  const auto startWriters = [&](std::vector<std::jthread>& writers) {
    ++rounds;
    for (int w = 0; w < 3; ++w)
      writers.emplace_back([&, w, round = rounds] {
        for (int i = 0; writing || i < 3; ++i) {
          auto r = send("POST", kInvoices,
                        invoiceBody({{"branchId", i % 2 ? branch : otherBranch},
                                     {"externalRef", fmt::format("{}-{}-{}-{}", i % 3 ? "X10" : "X", round, w, i)}}));
          ASSERT_EQ(r.status, 201) << r.res.body;
          ++written;
          const std::string one = std::string(kInvoices) + "/" + std::to_string(r.json()["item"]["id"].get<int64_t>());
          if (i % 4 == 1) {
            EXPECT_EQ(call("POST", one + "/cancel").status, 200);
          }
          if (i % 4 == 2) {
            EXPECT_EQ(call("DELETE", one).status, 200);
          }
        }
      });
  };
  {
    std::vector<std::jthread> writers;
    startWriters(writers);
    // The first searches count and ask for their keys, alone and in each
    // branch; a search with a status asks for its status's.
    for (int i = 0; i < 20 && (keys() < 3 || keys("purchaseInvoiceStatus") < 1); ++i) {
      for (int c = 0; c < 4; ++c) ASSERT_EQ(get(std::string(kInvoices) + "?" + cases[c].query).status, 200);
      app.background.drain();
    }
    writing = false;
  }
  EXPECT_GT(written, 0);
  ASSERT_EQ(keys(), 3) << "a key alone and one per branch, made while writers ran";
  EXPECT_EQ(keys("purchaseInvoiceStatus"), 1) << "the key of the drafts";
  expectCounted("keys made");

  // Reads and the folds they ask for beside the writers.
  writing = true;
  {
    std::vector<std::jthread> writers;
    startWriters(writers);
    for (int i = 0; i < 10; ++i) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(get(std::string(kInvoices) + "?" + cases[c].query).status, 200);
    }
    writing = false;
  }
  app.background.drain();
  expectCounted("after the writers");
  // Those reads may have asked for a fold; the reads below are the
  // request's own, not the fold's beside it.
  app.background.drain();
  // A search most invoices match reads its key, not each match.
  const int64_t before = ts::recordReads(inst.db(), "purchaseInvoice");
  ASSERT_EQ(get(std::string(kInvoices) + "?pageSize=10&search=10").status, 200);
  EXPECT_LT(ts::recordReads(inst.db(), "purchaseInvoice") - before, 300);
  handler::settleKeptSearchCount(core::Context::background(), inst.db(), purchaseInvoiceSearchKeptCount());
  expectCounted("folded");
}

// A search under a status, in a branch or all, keeps its count: after a
// start its total and page come from its key, not from every invoice the
// search names, and posts, cancels, saves and deletions of other
// transactions are in the next total and page.
TEST_F(PurchaseInvoiceListHttp, ASearchUnderAStatusKeepsItsCountThroughWritesOfOthers) {
  seed(6000);
  std::vector<handler::WarmupStep> steps = purchases::module().warmup;
  std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.place < b.place; });
  for (const auto& s : steps) s.run(inst.ctx(), inst.db());
  // Moves the newest live matching invoice of one status to another.
  const auto move = [&](const char* from, const char* to) {
    exec(
        "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceStatus\" = ? WHERE \"purchaseInvoiceId\" = (SELECT "
        "MAX(\"purchaseInvoiceId\") FROM \"purchaseInvoice\" WHERE \"purchaseInvoiceStatus\" = ? AND "
        "\"purchaseInvoiceVendorTxt\" = 'Beta' AND \"purchaseInvoiceIsDeleted\" IS DISTINCT FROM TRUE)",
        {std::string(to), std::string(from)});
  };
  struct Write {
    const char* what;
    std::function<void()> run;
    bool bounded;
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
             "INSERT INTO \"purchaseInvoice\" (\"purchaseInvoiceDocumentNo\", \"purchaseInvoiceVendorTxt\", "
             "\"purchaseInvoiceBranchId\", \"purchaseInvoiceStatus\") VALUES ('W-1', 'Beta', ?, 'Draft')",
             {branch});
       },
       true},
      {"a draft deleted",
       [&] {
         exec(
             "UPDATE \"purchaseInvoice\" SET \"purchaseInvoiceIsDeleted\" = TRUE WHERE \"purchaseInvoiceId\" = "
             "(SELECT MIN(\"purchaseInvoiceId\") FROM \"purchaseInvoice\" WHERE \"purchaseInvoiceStatus\" = "
             "'Draft' AND \"purchaseInvoiceBranchId\" = ? AND \"purchaseInvoiceIsDeleted\" IS DISTINCT FROM TRUE)",
             {branch});
       },
       true},
      {"after the fold", [] {}, true},
  };
  const std::string b = std::to_string(branch);
  const auto beta = [](const char* status) {
    return fmt::format(
        " AND (p.\"purchaseInvoiceDocumentNo\" CONTAINING 'beta' OR p.\"purchaseInvoiceExternalRef\" CONTAINING "
        "'beta' OR p.\"purchaseInvoiceVendorTxt\" CONTAINING 'beta') AND p.\"purchaseInvoiceStatus\" = '{}'",
        status);
  };
  // Two in five invoices are Beta's; half of all are drafts, a quarter
  // posted.
  const std::pair<std::string, std::string> searches[] = {{"search=beta&status=Draft", beta("Draft")},
                                                          {"search=beta&status=Draft&branchId=" + b,
                                                           beta("Draft") + " AND p.\"purchaseInvoiceBranchId\" = " + b},
                                                          {"search=beta&status=Posted", beta("Posted")}};
  for (const Write& w : writes) {
    w.run();
    for (const auto& [query, where] : searches) {
      const std::vector<int64_t> all = oldPage(where, "p.\"purchaseInvoiceId\"", "asc", 100000, 1);
      ASSERT_GE(all.size(), 20u);
      const std::string target = fmt::format("{}?pageSize=10&page=2&{}", kInvoices, query);
      SCOPED_TRACE(fmt::format("{}: {}", w.what, target));
      std::optional<testsupport::HeldBackground> held;
      if (w.bounded) held.emplace(app.background);
      const int64_t before = w.bounded ? ts::recordReads(inst.db(), "purchaseInvoice", true) : 0;
      const json body = get(target).json();
      // The whole count read every invoice of the search, of every status
      // and branch; the page walks down the index to its 20th match.
      if (w.bounded) {
        EXPECT_LT(ts::recordReads(inst.db(), "purchaseInvoice", true) - before, 400);
      }
      held.reset();
      EXPECT_EQ(body["totalCount"], static_cast<int64_t>(all.size()));
      EXPECT_EQ(ids(body), std::vector<int64_t>(all.begin() + 10, all.begin() + 20));
    }
    app.background.drain();
  }
}

TEST_F(PurchaseInvoiceListHttp, TheNextLotNumber) {
  const json inv = invoice();
  const int64_t invoiceID = inv["id"];
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> lots;  // lot, deleted
    const char* want;
  };
  const Case cases[] = {
      {"none", {}, "LOT-000001"},
      {"case and padding", {{"lot-000041", false}, {"LOT-7", false}, {"X-99", false}}, "LOT-000042"},
      {"longer number past shorter text", {{"LOT-999", false}, {"LOT-1000", false}}, "LOT-001001"},
      {"a sign makes the key longer", {{"LOT-99", false}, {"LOT-+500", false}, {"LOT-abc", false}}, "LOT-000501"},
      {"a signed number before a shorter one", {{"LOT-+1999", false}, {"LOT-999", false}}, "LOT-002000"},
      {"blanks and zeros", {{"LOT-120", false}, {" LOT- 00130 ", false}, {"LOT-9a", false}}, "LOT-000131"},
      {"a letter sorts first", {{"LOT-2x", false}, {"LOT-19", false}}, "LOT-000020"},
      {"zeros only", {{"LOT-00000", false}, {"LOT-3", false}}, "LOT-000004"},
      {"deleted lines", {{"LOT-5", false}, {"LOT-900", true}}, "LOT-000006"},
      {"negative", {{"LOT--50", false}}, "LOT-000001"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM \"purchaseInvoiceLine\"");
    for (const auto& [lot, deleted] : c.lots)
      exec(
          "INSERT INTO \"purchaseInvoiceLine\" (\"purchaseInvoiceId\", \"purchaseInvoiceLineLotNo\", "
          "\"purchaseInvoiceLineIsDeleted\") VALUES (?, ?, ?)",
          {invoiceID, lot, deleted});
    EXPECT_EQ(get(std::string(kInvoices) + "/suggest-lot-no").json()["lotNo"], c.want) << c.name;
  }

  // Many lots: the suggestion reads a few lines, not all of them.
  exec("DELETE FROM \"purchaseInvoiceLine\"");
  exec(fmt::format(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 400) DO BEGIN "
      "INSERT INTO \"purchaseInvoiceLine\" (\"purchaseInvoiceId\", \"purchaseInvoiceLineLotNo\", "
      "\"purchaseInvoiceLineIsDeleted\") VALUES ({}, IIF(MOD(:i, 4) = 0, NULL, 'LOT-' || LPAD(:i, 6, '0')), FALSE); "
      "i = i + 1; END END",
      invoiceID));
  const int64_t before = ts::recordReads(inst.db(), "purchaseInvoiceLine");
  EXPECT_EQ(get(std::string(kInvoices) + "/suggest-lot-no").json()["lotNo"], "LOT-000400");
  const int64_t read = ts::recordReads(inst.db(), "purchaseInvoiceLine") - before;
  EXPECT_LT(read, 40);
}

}  // namespace
}  // namespace qorvan::purchases::testing
