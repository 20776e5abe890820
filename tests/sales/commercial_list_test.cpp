// The quote and order lists read down their date index with a kept count,
// their searches through a text index of the numbers and the customers'
// names: every page and total equal to the whole-table sort they replaced,
// after concurrent writers too (and while the index is first filled),
// without walking the table.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commercial_fixture.hpp"
#include "db/ensure_once.hpp"
#include "sales/commercial_list.hpp"
#include "support/held_background.hpp"
#include "support/record_reads.hpp"

namespace qorvan::testsupport {
namespace {

using json = nlohmann::json;

class SalesCommListHttp : public SalesCommHttp {
 protected:
  void SetUp() override {
    SalesCommHttp::SetUp();
    otherBranch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
    gone = party(2, "Acme Gone");
    exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = ?", {gone});
    sales::ensureSalesCommercialListIndexes(inst.ctx(), inst.db());
    if (indexAtStart()) sales::ensureSalesCommercialSearchIndexes(inst.ctx(), inst.db());
  }
  virtual bool indexAtStart() const { return true; }

  // n documents of the table with dates repeated in threes, in two
  // branches and none, of three customers (one deleted), every ninth
  // deleted.
  void seed(const std::string& t, int n) {
    exec(fmt::format(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= {1}) DO BEGIN "
        "INSERT INTO \"{0}\" (\"{0}DocumentNo\", \"{0}Date\", \"{0}CustomerId\", \"{0}BranchId\", \"{0}Status\", "
        "\"{0}Total\", \"{0}IsDeleted\") VALUES (IIF(MOD(:i, 11) = 4, NULL, 'D-' || LPAD(:i, 4, '0')), "
        "DATEADD((:i / 3) DAY TO TIMESTAMP '2025-01-01 08:00:00'), DECODE(MOD(:i, 3), 0, {2}, 1, {3}, {4}), "
        "DECODE(MOD(:i, 3), 0, {5}, 1, {6}, NULL), 'Draft', :i, MOD(:i, 9) = 0); i = i + 1; END END",
        t, n, acme, beta, gone, branch, otherBranch));
  }

  static std::vector<int64_t> ids(const json& body) {
    std::vector<int64_t> out;
    for (const auto& i : body["items"]) out.push_back(i["id"].get<int64_t>());
    return out;
  }

  // The rows as the list read them before: every match, sorted whole.
  std::vector<int64_t> oldRows(const std::string& t, const std::string& where) {
    std::vector<int64_t> out;
    db::Rows r = inst.db()->query(
        inst.ctx(),
        fmt::format("SELECT h.\"{0}Id\" FROM \"{0}\" h LEFT JOIN \"account\" a ON a.\"accountId\" = "
                    "h.\"{0}CustomerId\" AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
                    "WHERE h.\"{0}IsDeleted\" IS DISTINCT FROM TRUE{1} ORDER BY h.\"{0}Date\" DESC, h.\"{0}Id\" DESC",
                    t, where));
    while (r.next()) out.push_back(r.get_int64(0));
    return out;
  }

  struct Filter {
    std::string query, where;
  };
  std::vector<Filter> filters(const std::string& t) const {
    const auto search = [&](const char* s) {
      return fmt::format(" AND (COALESCE(h.\"{0}DocumentNo\", '') CONTAINING '{1}' OR a.\"accountTxt\" CONTAINING '{1}')",
                         t, s);
    };
    const std::string b = std::to_string(branch);
    return {{"", ""},
            {"branchId=" + b, fmt::format(" AND h.\"{}BranchId\" = {}", t, b)},
            {"search=acme", search("acme")},
            {"search=D-01", search("D-01")},
            {"search=1&branchId=" + b, search("1") + fmt::format(" AND h.\"{}BranchId\" = {}", t, b)},
            // A customer's name alone, most documents or a few, in a branch
            // too; a deleted customer's name; a number that a customer's
            // name also holds; texts the index's key does not fold exactly.
            {"search=beta", search("beta")},
            {"search=ores&branchId=" + b, search("ores") + fmt::format(" AND h.\"{}BranchId\" = {}", t, b)},
            {"search=gone", search("gone")},
            {"search=D-01&branchId=" + b, search("D-01") + fmt::format(" AND h.\"{}BranchId\" = {}", t, b)},
            {"search=D-08", search("D-08")},
            {"search=Acme%20T", search("Acme T")},
            {"search=d-0%C3%A9", search("d-0\xC3\xA9")}};
  }

  // Every filter, three pages and the whole list: the old rows and total.
  void expectPagesAsBefore(const std::string& root, const std::string& t, const std::string& when) {
    for (const auto& f : filters(t)) {
      const std::vector<int64_t> all = oldRows(t, f.where);
      for (int page : {1, 2, 40}) {
        const std::string target = fmt::format("{}?pageSize=7&page={}&{}", root, page, f.query);
        const json body = get(target).json();
        EXPECT_EQ(body["totalCount"], static_cast<int64_t>(all.size())) << when << " " << target;
        const size_t from = std::min<size_t>((page - 1) * 7, all.size()), to = std::min<size_t>(from + 7, all.size());
        EXPECT_EQ(ids(body), std::vector<int64_t>(all.begin() + from, all.begin() + to)) << when << " " << target;
      }
      const json whole = get(root + "?all=1&" + f.query).json();
      EXPECT_EQ(ids(whole), all) << when << " all " << f.query;
      EXPECT_EQ(whole["pageSize"], std::max<int64_t>(1, all.size())) << when << " all " << f.query;
    }
  }

  // The records of the table a page of 50 (query) read; its rows and total
  // those of all.
  int64_t readsOfPageAsBefore(const std::string& root, const std::string& query, const std::vector<int64_t>& all,
                              int64_t page) {
    const std::string table = root == kOrders ? "salesOrder" : "salesQuote";
    const int64_t before = recordReads(inst.db(), table);
    const json body = get(fmt::format("{}?pageSize=50&page={}&{}", root, page, query)).json();
    const int64_t read = recordReads(inst.db(), table) - before;
    EXPECT_EQ(body["totalCount"], static_cast<int64_t>(all.size()));
    const size_t from = std::min<size_t>((page - 1) * 50, all.size()), to = std::min<size_t>(from + 50, all.size());
    EXPECT_EQ(ids(body), std::vector<int64_t>(all.begin() + from, all.begin() + to));
    return read;
  }

  int64_t otherBranch = 0, gone = 0;
};

TEST_F(SalesCommListHttp, PagesAndTotalsAsTheWholeSortGaveThem) {
  struct Kind {
    std::string root, table;
  };
  for (const Kind& k : {Kind{kQuotes, "salesQuote"}, Kind{kOrders, "salesOrder"}}) {
    seed(k.table, 90);
    expectPagesAsBefore(k.root, k.table, "seeded");
    // Writers at once: saves in both branches and deletions of drafts,
    // each in its own transaction.
    {
      std::vector<std::jthread> writers;
      for (int w = 0; w < 6; ++w)
        writers.emplace_back([&, w] {
          for (int i = 0; i < 4; ++i) {
            json body = twoLines();
            body["branchId"] = w % 2 ? branch : otherBranch;
            body["customerId"] = w % 3 ? acme : beta;
            body["docDate"] = "2025-01-05";
            auto r = save(k.root, body);
            ASSERT_EQ(r.status, 200) << r.res.body;
            if (i == 2) {
              const std::string one = k.root + "/" + std::to_string(r.json()["item"]["id"].get<int64_t>());
              EXPECT_EQ(call("DELETE", one).status, 200);
            }
          }
        });
    }
    expectPagesAsBefore(k.root, k.table, "after writers");
  }
}

// The index is filled while writers save documents, some of a customer
// whose name holds numbers: searches before, during and after it answer
// the plain containing match.
class SalesCommFirstFillHttp : public SalesCommListHttp {
 protected:
  bool indexAtStart() const override { return false; }
};

TEST_F(SalesCommFirstFillHttp, SearchesAsAPlainMatchWithWritersRacingTheFirstFill) {
  const int64_t depot = party(2, "Depot D-08");
  for (const auto& [root, t] :
       {std::pair{kQuotes, std::string("salesQuote")}, std::pair{kOrders, std::string("salesOrder")}})
    seed(t, 90);
  expectPagesAsBefore(kQuotes, "salesQuote", "before the index");
  {
    std::vector<std::jthread> writers;
    writers.emplace_back([&] { sales::ensureSalesCommercialSearchIndexes(core::Context::background(), inst.db()); });
    for (int w = 0; w < 6; ++w)
      writers.emplace_back([&, w] {
        const std::string root = w % 2 ? kQuotes : kOrders;
        for (int i = 0; i < 5; ++i) {
          json body = twoLines();
          body["customerId"] = w % 3 ? depot : beta;
          body["documentNo"] = fmt::format("D-0{}{}", 8 - w % 2, w * 10 + i);
          body["docDate"] = "2025-01-05";
          auto r = save(root, body);
          ASSERT_EQ(r.status, 200) << r.res.body;
          if (i == 3) {
            EXPECT_EQ(call("DELETE", root + "/" + std::to_string(r.json()["item"]["id"].get<int64_t>())).status, 200);
          }
          EXPECT_EQ(get(root + "?search=D-08").status, 200);
        }
      });
  }
  app.background.drain();
  ASSERT_TRUE(db::textSearchIndexReady(inst.ctx(), inst.db(), sales::salesCommSearchIndex(sales::salesQuoteKind())));
  // A rename moves a customer's documents in or out of a search.
  exec("UPDATE \"account\" SET \"accountTxt\" = 'Beta D-01' WHERE \"accountId\" = ?", {beta});
  expectPagesAsBefore(kQuotes, "salesQuote", "after the fill");
  expectPagesAsBefore(kOrders, "salesOrder", "after the fill");
}

TEST_F(SalesCommListHttp, APageReadsItsRowsNotTheTable) {
  seed("salesOrder", 600);
  // The kept count's base is written, and the index read, before the reads
  // are counted.
  ASSERT_EQ(get(kOrders + "?pageSize=10").status, 200);
  for (const std::string& q : std::vector<std::string>{"page=1", "page=3", "branchId=" + std::to_string(branch)}) {
    const int64_t before = recordReads(inst.db(), "salesOrder");
    const json body = get(kOrders + "?pageSize=10&" + q).json();
    const int64_t read = recordReads(inst.db(), "salesOrder") - before;
    ASSERT_EQ(body["items"].size(), 10u) << q;
    // The whole-table sort read every one of the 600.
    EXPECT_LT(read, 80) << q;
  }
  // Searches of many documents (customers' names, kept counted, alone or
  // in a branch) and of a few (numbers, counted through the index): the
  // rows walked to the page and the matches, never the table (the
  // whole-table count and sort read all 600 twice).
  struct Search {
    std::string query;
    int64_t reads;
  };
  for (const Search& q :
       {Search{"search=beta", 80}, Search{"search=trading&page=2", 150}, Search{"search=Acme%20Trading&page=3", 200},
        Search{"search=D-05", 250}, Search{"search=acme&branchId=" + std::to_string(branch), 80}}) {
    const int64_t before = recordReads(inst.db(), "salesOrder");
    const json body = get(kOrders + "?pageSize=10&" + q.query).json();
    const int64_t read = recordReads(inst.db(), "salesOrder") - before;
    ASSERT_EQ(body["items"].size(), 10u) << q.query;
    EXPECT_LT(read, q.reads) << q.query;
  }
}

// A later page of a search most documents match (by a customer's name or
// by number) walks down the date index to it, reading fewer documents than
// all the matches that reading and sorting them took; its rows and total as
// the whole sort gave them, after another connection adds, renames the
// customer of and deletes documents.
TEST_F(SalesCommListHttp, ALaterPageOfADenseSearchWalksToItsRows) {
  seed("salesOrder", 6000);
  // Most documents of one customer.
  exec("UPDATE \"salesOrder\" SET \"salesOrderCustomerId\" = ? WHERE MOD(\"salesOrderId\", 10) <> 0", {beta});
  const auto search = [&](const char* s) {
    return fmt::format(
        " AND (COALESCE(h.\"salesOrderDocumentNo\", '') CONTAINING '{0}' OR a.\"accountTxt\" "
        "CONTAINING '{0}')",
        s);
  };
  const std::vector<std::pair<std::string, std::string>> searches = {{"search=stores", search("stores")}};
  // The kept counts and the searches' keys stand before the reads are
  // counted.
  for (const auto& [query, where] : searches) ASSERT_EQ(get(kOrders + "?pageSize=10&" + query).status, 200);
  app.background.drain();
  const auto expectPages = [&](const std::string& when) {
    for (const auto& [query, where] : searches) {
      const std::vector<int64_t> all = oldRows("salesOrder", where);
      ASSERT_GT(all.size(), 4500u) << query;
      ASSERT_EQ(get(kOrders + "?pageSize=10&" + query).status, 200);
      for (const int page : {50, 60}) {
        const std::string target = fmt::format("{}?pageSize=50&page={}&{}", kOrders, page, query);
        SCOPED_TRACE(when + ": " + target);
        const int64_t before = recordReads(inst.db(), "salesOrder");
        const json body = get(target).json();
        // Reading and sorting the matches read every one of them.
        if (page == 50) {
          EXPECT_LT(recordReads(inst.db(), "salesOrder") - before, 4000);
        }
        EXPECT_EQ(body["totalCount"], static_cast<int64_t>(all.size()));
        const size_t from = std::min<size_t>((page - 1) * 50, all.size()), to = std::min<size_t>(from + 50, all.size());
        EXPECT_EQ(ids(body), std::vector<int64_t>(all.begin() + from, all.begin() + to));
      }
    }
  };
  expectPages("seeded");
  exec(
      "INSERT INTO \"salesOrder\" (\"salesOrderDocumentNo\", \"salesOrderDate\", \"salesOrderCustomerId\", "
      "\"salesOrderBranchId\") VALUES ('D-NEW', TIMESTAMP '2025-03-01 08:00:00', ?, ?)",
      {beta, branch});
  exec("UPDATE \"salesOrder\" SET \"salesOrderIsDeleted\" = TRUE WHERE MOD(\"salesOrderId\", 97) = 3");
  exec(
      "UPDATE \"salesOrder\" SET \"salesOrderDocumentNo\" = 'X' || \"salesOrderDocumentNo\" "
      "WHERE MOD(\"salesOrderId\", 89) = 5");
  expectPages("after writes");
}

// A later page of a one-character search, of a number or of a name, tests
// each document it walks by its customer's id: it reads the matching
// customers once, not the customer of every document before the page; its
// rows and total as the whole sort gave them, also after another
// connection adds a document, renames a customer in and deletes documents.
TEST_F(SalesCommListHttp, ALaterPageOfAOneCharacterSearchReadsNoCustomerPerDocument) {
  seed("salesOrder", 6000);
  const std::string b = std::to_string(branch);
  const auto search = [&](const char* s) {
    return fmt::format(
        " AND (COALESCE(h.\"salesOrderDocumentNo\", '') CONTAINING '{0}' OR a.\"accountTxt\" CONTAINING '{0}')", s);
  };
  const std::vector<std::pair<std::string, std::string>> searches = {
      {"search=5", search("5")},
      {"search=c", search("c")},
      {"search=c&branchId=" + b, search("c") + " AND h.\"salesOrderBranchId\" = " + b}};
  for (const auto& [query, where] : searches) ASSERT_EQ(get(kOrders + "?pageSize=10&" + query).status, 200);
  app.background.drain();
  const auto expectPages = [&](const std::string& when, bool bounded) {
    for (const auto& [query, where] : searches) {
      const std::vector<int64_t> all = oldRows("salesOrder", where);
      ASSERT_GT(all.size(), 1000u) << query;
      for (const int page : {1, 12, 20}) {
        const std::string target = fmt::format("{}?pageSize=50&page={}&{}", kOrders, page, query);
        SCOPED_TRACE(when + ": " + target);
        const int64_t before = recordReads(inst.db(), "account");
        const json body = get(target).json();
        // Joining each walked document's customer read thousands.
        if (bounded) {
          EXPECT_LT(recordReads(inst.db(), "account") - before, 300);
        }
        EXPECT_EQ(body["totalCount"], static_cast<int64_t>(all.size()));
        const size_t from = std::min<size_t>((page - 1) * 50, all.size()), to = std::min<size_t>(from + 50, all.size());
        EXPECT_EQ(ids(body), std::vector<int64_t>(all.begin() + from, all.begin() + to));
      }
    }
  };
  expectPages("seeded", true);
  exec(
      "INSERT INTO \"salesOrder\" (\"salesOrderDocumentNo\", \"salesOrderDate\", \"salesOrderCustomerId\", "
      "\"salesOrderBranchId\") VALUES ('D-C5', TIMESTAMP '2025-03-01 08:00:00', ?, ?)",
      {beta, branch});
  exec("UPDATE \"account\" SET \"accountTxt\" = 'Beta Cargo' WHERE \"accountId\" = ?", {beta});
  exec("UPDATE \"salesOrder\" SET \"salesOrderIsDeleted\" = TRUE WHERE MOD(\"salesOrderId\", 97) = 3");
  expectPages("after writes", false);
  app.background.drain();
  expectPages("after the fold", false);
}

// A page past the middle of the list, or of a search most documents
// match, walks up from the list's far end: it reads the rows after it, not
// those before it; its rows and total as the whole sort gave them, also
// after another connection adds, renames the customer of and deletes
// documents.
TEST_F(SalesCommListHttp, APagePastTheMiddleWalksFromTheFarEnd) {
  const core::Context bg = core::Context::background();
  sales::ensureSalesCommercialSearchCounts(bg, inst.db());
  seed("salesOrder", 6000);
  exec("UPDATE \"salesOrder\" SET \"salesOrderCustomerId\" = ? WHERE MOD(\"salesOrderId\", 10) <> 0", {beta});
  // The server starts again: the seed's touches are dropped.
  db::forgetEnsures();
  sales::ensureSalesCommercialSearchCounts(bg, inst.db());
  const auto search = [](const char* s) {
    return fmt::format(
        " AND (COALESCE(h.\"salesOrderDocumentNo\", '') CONTAINING '{0}' OR a.\"accountTxt\" CONTAINING '{0}')", s);
  };
  struct Case {
    std::string query, where;
    bool most;  // most documents match: the far end passes few others
  };
  const std::string b = std::to_string(branch);
  // A branch of a third of the documents walks from the first row: the
  // other branches' documents may all lie at the far end.
  const Case cases[] = {{"", "", true},
                        {"branchId=" + b, " AND h.\"salesOrderBranchId\" = " + b, false},
                        {"search=stores", search("stores"), true},
                        {"search=D-", search("D-"), true}};
  // The kept counts and the searches' keys stand before the reads are
  // counted.
  for (const Case& c : cases) ASSERT_EQ(get(kOrders + "?pageSize=10&" + c.query).status, 200);
  app.background.drain();
  const auto expectPages = [&](const std::string& when) {
    for (const Case& c : cases) {
      const std::vector<int64_t> all = oldRows("salesOrder", c.where);
      const int64_t pages = (static_cast<int64_t>(all.size()) + 49) / 50;
      ASSERT_GT(pages, 20) << c.query;
      for (const int64_t page : {pages * 4 / 5, pages - 1, pages}) {
        SCOPED_TRACE(fmt::format("{}: page {} of {}", when, page, c.query));
        // The walk from the first row read four fifths of the list and more.
        const int64_t read = readsOfPageAsBefore(kOrders, c.query, all, page);
        if (c.most) {
          EXPECT_LT(read, 2000);
        }
      }
    }
  };
  expectPages("seeded");
  exec(
      "INSERT INTO \"salesOrder\" (\"salesOrderDocumentNo\", \"salesOrderDate\", \"salesOrderCustomerId\", "
      "\"salesOrderBranchId\") VALUES ('D-OLD', TIMESTAMP '2024-03-01 08:00:00', ?, ?)",
      {beta, branch});
  exec("UPDATE \"salesOrder\" SET \"salesOrderIsDeleted\" = TRUE WHERE MOD(\"salesOrderId\", 97) = 3");
  exec("UPDATE \"account\" SET \"accountTxt\" = 'Acme Stores' WHERE \"accountId\" = ?", {acme});
  app.background.drain();
  expectPages("after writes");
}

// A search of a customer's name whose documents are too few to walk to
// reads each customer's newest documents, not every one of them: so the
// first search after another connection renamed a customer of many
// documents (its kept count stale until a fold) answers at once, finding
// the new name and not the old, and so after a document of it is saved or
// deleted.
TEST_F(SalesCommListHttp, ARenamedCustomersSearchReadsAboutItsPage) {
  const core::Context bg = core::Context::background();
  sales::ensureSalesCommercialSearchCounts(bg, inst.db());
  const int64_t depot = party(2, "Depot");
  struct Kind {
    std::string root, table;
  };
  const Kind kinds[] = {{kQuotes, "salesQuote"}, {kOrders, "salesOrder"}};
  for (const Kind& k : kinds) {
    seed(k.table, 6000);
    exec(fmt::format("UPDATE \"{0}\" SET \"{0}CustomerId\" = ? WHERE MOD(\"{0}Id\", 20) = 5", k.table), {depot});
  }
  db::forgetEnsures();
  sales::ensureSalesCommercialSearchCounts(bg, inst.db());
  const auto search = [](const Kind& k, const char* s) {
    return fmt::format(" AND (COALESCE(h.\"{0}DocumentNo\", '') CONTAINING '{1}' OR a.\"accountTxt\" CONTAINING '{1}')",
                       k.table, s);
  };
  for (const Kind& k : kinds) ASSERT_EQ(get(k.root + "?pageSize=50&page=3&search=depot").status, 200);
  app.background.drain();
  struct Write {
    const char* what;
    std::function<void()> run;
  };
  const Write writes[] = {
      {"before", [] {}},
      {"renamed",
       [&] { exec("UPDATE \"account\" SET \"accountTxt\" = 'Quay Traders' WHERE \"accountId\" = ?", {depot}); }},
      {"a document saved",
       [&] {
         for (const Kind& k : kinds)
           exec(fmt::format("INSERT INTO \"{0}\" (\"{0}DocumentNo\", \"{0}Date\", \"{0}CustomerId\", \"{0}BranchId\") "
                            "VALUES ('Q-NEW', TIMESTAMP '2025-02-01 08:00:00', ?, ?)",
                            k.table),
                {depot, branch});
       }},
      {"a document deleted",
       [&] {
         for (const Kind& k : kinds)
           exec(fmt::format("UPDATE \"{0}\" SET \"{0}IsDeleted\" = TRUE WHERE \"{0}Id\" = (SELECT MIN(\"{0}Id\") FROM "
                            "\"{0}\" WHERE \"{0}CustomerId\" = ? AND \"{0}IsDeleted\" IS DISTINCT FROM TRUE)",
                            k.table),
                {depot});
       }},
  };
  for (const Write& w : writes) {
    w.run();
    for (const Kind& k : kinds) {
      for (const char* name : {"depot", "quay"}) {
        const std::vector<int64_t> all = oldRows(k.table, search(k, name));
        for (const int64_t page : {1, 3}) {
          SCOPED_TRACE(fmt::format("{}: {} page {} of {}", w.what, k.root, page, name));
          // Reading and sorting the customer's documents read all 300.
          EXPECT_LT(readsOfPageAsBefore(k.root, std::string("search=") + name, all, page), 260);
        }
      }
    }
  }
}

// A search many documents match, by number or by the customer's name, in
// a branch or all, reads its total from the count the first request made
// and then from its key, not from every match; writes of other
// transactions (a document saved or deleted, a customer renamed or
// deleted) are in the next total and page.
TEST_F(SalesCommListHttp, ADenseSearchKeepsItsCountThroughWritesOfOthers) {
  const core::Context bg = core::Context::background();
  struct Kind {
    std::string root, table;
  };
  const Kind kinds[] = {{kQuotes, "salesQuote"}, {kOrders, "salesOrder"}};
  sales::ensureSalesCommercialSearchCounts(bg, inst.db());
  // A customer of a few documents beside the seed's three of many.
  const int64_t depot = party(2, "Depot");
  for (const Kind& k : kinds) {
    seed(k.table, 6000);
    exec(fmt::format("UPDATE \"{0}\" SET \"{0}CustomerId\" = ? WHERE MOD(\"{0}Id\", 100) = 5", k.table), {depot});
  }
  // The server starts again: the touches of the seed, before any key, are
  // dropped.
  db::forgetEnsures();
  sales::ensureSalesCommercialSearchCounts(bg, inst.db());
  for (const Kind& k : kinds)
    ASSERT_EQ(
        inst.db()->query_row(inst.ctx(), fmt::format("SELECT COUNT(*) FROM \"{}SearchTouch\"", k.table))->get_int64(0),
        0);
  const std::string b = std::to_string(branch);
  // The writes, each committed by another transaction before the reads;
  // bounded: the reads walk to the page (a write of a customer of many
  // documents touches more than a read takes on: counted until a fold).
  const auto eachKind = [&](const std::string& sql, db::Params p) {
    for (const Kind& k : kinds) exec(fmt::format(fmt::runtime(sql), k.table), p);
  };
  struct Write {
    const char* what;
    std::function<void()> run;
    bool bounded;
  };
  const Write writes[] = {
      {"first", [] {}, false},
      {"second", [] {}, true},
      {"a document saved",
       [&] {
         eachKind(
             "INSERT INTO \"{0}\" (\"{0}DocumentNo\", \"{0}Date\", \"{0}CustomerId\", \"{0}BranchId\") "
             "VALUES ('D-ACME', TIMESTAMP '2025-06-01 08:00:00', ?, ?)",
             {beta, branch});
       },
       true},
      {"a few documents' customer renamed in",
       [&] { exec("UPDATE \"account\" SET \"accountTxt\" = 'Depot Acme' WHERE \"accountId\" = ?", {depot}); }, true},
      {"a document deleted",
       [&] {
         eachKind(
             "UPDATE \"{0}\" SET \"{0}IsDeleted\" = TRUE WHERE \"{0}Id\" = (SELECT MAX(\"{0}Id\") FROM \"{0}\" "
             "WHERE \"{0}IsDeleted\" IS DISTINCT FROM TRUE AND \"{0}CustomerId\" = ?)",
             {acme});
       },
       true},
      {"a few documents' customer deleted",
       [&] { exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = ?", {depot}); }, true},
      {"many documents' customer renamed in",
       [&] { exec("UPDATE \"account\" SET \"accountTxt\" = 'Beta Acme' WHERE \"accountId\" = ?", {beta}); }, false},
      {"after the fold", [] {}, true},
      {"many documents' customer renamed out",
       [&] { exec("UPDATE \"account\" SET \"accountTxt\" = 'Beta Stores' WHERE \"accountId\" = ?", {beta}); }, false},
  };
  for (const Write& w : writes) {
    w.run();
    for (const Kind& k : kinds) {
      const auto search = [&](const char* s) {
        return fmt::format(
            " AND (COALESCE(h.\"{0}DocumentNo\", '') CONTAINING '{1}' OR a.\"accountTxt\" CONTAINING '{1}')", k.table,
            s);
      };
      struct Search {
        std::string query, where;
      };
      // Names alone and numbers alone, all and in a branch; one character
      // of a number or of a name, which the text index does not narrow.
      const Search searches[] = {{"search=acme", search("acme")},
                                 {"search=D-", search("D-")},
                                 {"search=acme&branchId=" + b,
                                  search("acme") + fmt::format(" AND h.\"{}BranchId\" = {}", k.table, b)},
                                 {"search=5", search("5")},
                                 {"search=c&branchId=" + b,
                                  search("c") + fmt::format(" AND h.\"{}BranchId\" = {}", k.table, b)}};
      for (const Search& q : searches) {
        const std::vector<int64_t> all = oldRows(k.table, q.where);
        ASSERT_GE(all.size(), 1000u);
        const std::string target = fmt::format("{}?pageSize=10&page=2&{}", k.root, q.query);
        SCOPED_TRACE(fmt::format("{}: {}", w.what, target));
        // The whole count read every match, over a thousand. What the
        // background has queued runs before a bounded read and what this
        // request queues waits, so the reads are the request's own.
        std::optional<HeldBackground> held;
        if (w.bounded) held.emplace(app.background);
        const int64_t before = w.bounded ? recordReads(inst.db(), k.table, true) : 0;
        const json body = get(target).json();
        if (w.bounded) {
          EXPECT_LT(recordReads(inst.db(), k.table, true) - before, 200);
        }
        held.reset();
        EXPECT_EQ(body["totalCount"], static_cast<int64_t>(all.size()));
        EXPECT_EQ(ids(body), std::vector<int64_t>(all.begin() + 10, all.begin() + 20));
      }
    }
    // The keys are made, and the touches folded, in the background.
    if (&w != &writes[std::size(writes) - 1]) app.background.drain();
  }
}

}  // namespace
}  // namespace qorvan::testsupport
