// The payment-method and bank-account searches through the real router:
// once their text indexes are filled, every page and total is still the
// containing match over every row.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "banking/bank_accounts.hpp"
#include "banking/banking_fixture.hpp"
#include "banking/payment_methods.hpp"
#include "db/text_search.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "http/lists/list_query.hpp"
#include "masters/listed_page.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// Checks the two banking list routes against a second reading of the same rows. The seeding writes
// numbered rows straight into the database; a test then asks the routes for pages and compares
// each reply with the list functions called directly, or with plain SQL. Such a comparison takes
// separate reads, so it runs only while no writer is active: writer threads are joined first, and
// searches sent while they run are checked for their status alone. Background work is drained
// wherever a test needs the indexes or the kept search keys to be finished.
class ListedSearch : public testsupport::BankingRoutes {
 protected:
  // Accounts and methods with numbered names, a long second text, notes in
  // lower case and every seventh deleted; the methods name an account.
  void seed(int n) {
    // Both lists are requested once before the direct inserts, so whatever a list's first request
    // sets up is in place ahead of the numbered rows. A failed ASSERT leaves only this function;
    // the calling test goes on.
    ASSERT_EQ(send("GET", "/payment-methods").status, 200);
    ASSERT_EQ(send("GET", "/bank-accounts").status, 200);
    // The block runs i from 0 to n - 1 and writes an account, then the method that names it by the
    // returned id. Remainders decide what a row holds: i = 42 gives a live 'Account 0042' with a
    // NULL IBAN (a multiple of 3) and a live 'Tender 0042' without notes, while i = 41 leaves 6 on
    // division by 7, so both its rows are deleted. The tests pick row numbers by these remainders,
    // so changing them can delete a row a test expects to be live.
    exec(fmt::format(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE a INTEGER; BEGIN WHILE (i < {}) DO BEGIN "
        "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountNumber\", \"bankAccountIban\", "
        "\"bankAccountIsDeleted\") VALUES ('Account ' || LPAD(:i, 4, '0'), 'no-' || :i, "
        "IIF(MOD(:i, 3) = 0, NULL, 'SA' || LPAD(:i, 22, '0')), MOD(:i, 7) = 6) RETURNING \"bankAccountId\" INTO a; "
        "INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodTxt2\", \"payMethodNotes\", "
        "\"payMethodBankAccountId\", \"payMethodIsDeleted\") VALUES ('Tender ' || LPAD(:i, 4, '0'), "
        "'Long description of tender number ' || :i, IIF(MOD(:i, 5) = 0, 'note-x ' || :i, NULL), :a, "
        "MOD(:i, 7) = 6); i = i + 1; END END",
        n));
  }
  // The route's reply against the list read without the index.
  void expectAsBefore(const std::string& when, const std::vector<std::string>& searches) {
    const auto pmJoins = banking::paymentMethodJoinsOf(ctx, mainDb.db());
    const auto baJoins = banking::bankAccountJoinsOf(ctx, mainDb.db());
    struct Shape {
      std::string sort, dir, page;
    };
    // Each shape goes to both lists with the same sort name; the direct read and the route get
    // equal values, so they must agree whatever a list makes of the name. With seven rows to a
    // page, page 2 asks for matches 8 to 14.
    const std::vector<Shape> shapes = {{"", "asc", "1"}, {"txt", "asc", "2"}, {"id", "desc", "1"}, {"bank", "desc", "1"}};
    for (const std::string& s : searches) {
      for (const Shape& sh : shapes) {
        for (const bool methods : {true, false}) {
          // These parameters and the ones in the URL below must stay the same. One added on a
          // single side would compare two different pages.
          const http::ListQuery q = http::parseListQuery(http::QueryParams{
              {"search", s}, {"pageSize", "7"}, {"page", sh.page}, {"sortBy", sh.sort}, {"sortDir", sh.dir}});
          // The snapshot holds the direct read's total and items to one state of the tables. It
          // ends before the request is sent, so the two sides can be compared only if no row
          // changes in between.
          db::Tx tx = mainDb->begin(ctx, db::TxOptions::snapshot_read_only());
          const banking::ListPage old = methods ? banking::listPaymentMethods(ctx, tx, pmJoins, q, {})
                                                : banking::listBankAccounts(ctx, tx, baJoins, q, "", "");
          tx.commit();
          const std::string target =
              fmt::format("/{}?pageSize=7&page={}&sortBy={}&sortDir={}&search={}",
                          methods ? "payment-methods" : "bank-accounts", sh.page, sh.sort, sh.dir, urlEncoded(s));
          const auto r = send("GET", target);
          ASSERT_EQ(r.status, 200) << r.res.body;
          const json body = r.json();
          EXPECT_EQ(body["totalCount"], old.TotalCount) << when << " " << target;
          // The direct items are parsed and dumped again as nlohmann::json, which sorts object
          // keys, so a different key order does not count as a difference while any differing
          // value does.
          EXPECT_EQ(body["items"].dump(), json::parse(old.Items.dump()).dump()) << when << " " << target;
        }
      }
    }
  }
  // The searches vary in letter case, in the column they hit and in how many rows they find. After
  // seeding, "TENDER 004" finds tenders 0040 to 0049 without the deleted 0041 and 0048: eight
  // rows, a full page of seven and one row on page 2. "zzzq" is in none of the seeded texts and
  // covers the empty page, and "7" is a single character.
  static std::vector<std::string> searches() {
    return {"0042",
            "TENDER 004",
            "tender 0",
            "NOTE-X 1",
            "zzzq",
            "7",
            "sa0000000000000000000012",
            "Long description of tender number 12",
            "no-12",
            "Account 00"};
  }
  // Returns the first column of the first row, so it serves for fetching an id as well as for a
  // COUNT. A query without rows gives 0.
  int64_t count(const std::string& sql) {
    db::Tx tx = mainDb->begin(ctx, db::TxOptions::read_only());
    auto r = tx.query_row(ctx, sql);
    tx.commit();
    return r ? r->get_int64(0) : 0;
  }
  // True only when the indexes of both lists are filled. Both tables must have a search index,
  // since the pointers are dereferenced unchecked.
  bool ready() {
    return db::textSearchIndexReady(ctx, mainDb.db(), *banking::paymentMethodListed().searchIndex) &&
           db::textSearchIndexReady(ctx, mainDb.db(), *banking::bankAccountListed().searchIndex);
  }
};

// Before the indexes, while route writers race their first filling, after
// it and after renames and deletions, every search answers as the full read.
TEST_F(ListedSearch, SearchesAsBeforeWithWritersRacingTheFirstFill) {
  // Enough rows that the first filling, started by the first search, is
  // still running when the writers come.
  seed(2000);
  // Guards the premise of the first comparison: were the indexes already filled, the reads before
  // them would not be tested.
  ASSERT_FALSE(ready());
  expectAsBefore("before the indexes", searches());
  {
    // The jthreads join at the end of this block, so all their writes are done before the
    // background work is drained.
    std::vector<std::jthread> writers;
    for (int w = 0; w < 3; ++w)
      writers.emplace_back([&, w] {
        for (int i = 0; i < 4; ++i) {
          // Each new name or number contains "0042", so the rows belong in a search that is also
          // run before and after the filling. Each of the three writers adds four rows to a list
          // and deletes its second, which leaves nine live ones.
          const int64_t m = created("/payment-methods", {{"txt", fmt::format("Raced 0042{}{}", w, i)}});
          const int64_t a = created("/bank-accounts", {{"name", fmt::format("Raced account {}{}", w, i)},
                                                       {"accountNumber", fmt::format("0042-{}{}", w, i)}});
          if (i == 1) {
            EXPECT_EQ(send("DELETE", "/payment-methods/" + std::to_string(m)).status, 200);
            EXPECT_EQ(send("DELETE", "/bank-accounts/" + std::to_string(a)).status, 200);
          }
          // The rows change under these searches, so there is no fixed page to compare with and
          // only the status is checked.
          EXPECT_EQ(send("GET", "/payment-methods?search=0042").status, 200);
          EXPECT_EQ(send("GET", "/bank-accounts?search=0042").status, 200);
        }
      });
    // Texts written before the filling, changed while it runs.
    writers.emplace_back([&] {
      exec("UPDATE \"paymentMethod\" SET \"payMethodTxt\" = 'Renamed x' WHERE \"payMethodTxt\" = 'Tender 0042'");
      exec("UPDATE \"bankAccount\" SET \"bankAccountIban\" = NULL WHERE \"bankAccountName\" = 'Account 0142'");
    });
  }
  // Draining comes after the writers have joined, so work their requests put in the background is
  // finished too before the indexes are expected to be ready.
  app.background.drain();
  ASSERT_TRUE(ready());
  std::vector<std::string> after = searches();
  after.push_back("raced");
  after.push_back("renamed");
  expectAsBefore("after the fill", after);
  // Written after it: names that move in and out of a search, a deletion.
  exec("UPDATE \"paymentMethod\" SET \"payMethodTxt\" = 'Tender 0042' WHERE \"payMethodTxt\" = 'Renamed x'");
  // Tender 0100 is live and has the note 'note-x 100', 100 being a multiple of 5. The new note
  // takes it out of "NOTE-X 1" and into "renamed" while its name stays the same.
  exec("UPDATE \"paymentMethod\" SET \"payMethodNotes\" = 'Renamed too' WHERE \"payMethodTxt\" = 'Tender 0100'");
  exec("UPDATE \"bankAccount\" SET \"bankAccountName\" = 'Renamed account' WHERE \"bankAccountName\" = 'Account 0042'");
  exec("UPDATE \"bankAccount\" SET \"bankAccountIsDeleted\" = TRUE WHERE \"bankAccountName\" = 'Account 0242'");
  // 301 is a multiple of 7, so this row is live and the route can rename it. It then joins the
  // "0042" search by its new name.
  const int64_t renamed = count("SELECT \"payMethodId\" FROM \"paymentMethod\" WHERE \"payMethodTxt\" = 'Tender 0301'");
  EXPECT_EQ(send("PUT", "/payment-methods/" + std::to_string(renamed), {{"txt", "Tender 0042 again"}}).status, 200);
  // Nothing is drained between the last writes and this comparison, so the searches must show
  // those writes at once.
  expectAsBefore("written after", after);
}

// A steady rare search reads the rows the index names, not every row.
TEST_F(ListedSearch, ASteadyRareSearchReadsItsMatchesNotTheTable) {
  seed(3000);
  for (const org::ListedTable* t : {&banking::paymentMethodListed(), &banking::bankAccountListed()})
    handler::settleKeptCount(ctx, mainDb.db(), org::listedKeptCount(*t), 0);
  for (const char* path : {"/payment-methods?search=0042", "/bank-accounts?search=0042"}) {
    SCOPED_TRACE(path);
    // The first request and the drain let the work that a first search starts come to an end, and
    // the second runs with that work done, so the request measured below is a repeated one.
    ASSERT_EQ(send("GET", path).status, 200);
    app.background.drain();
    ASSERT_EQ(send("GET", path).status, 200);
    // Both tables are measured for each path, because a method names an account and its list could
    // read the other table in full.
    for (const char* table : {"paymentMethod", "bankAccount"}) {
      const int64_t before = testsupport::recordReads(mainDb.db(), table);
      const auto r = send("GET", path);
      ASSERT_EQ(r.status, 200);
      // Without a match the limit on reads would prove little. Seven seeded accounts match "0042":
      // 0042 by name, and 421, 422, 424, 425, 427 and 428 by the zeros before them in the IBAN.
      EXPECT_GT(r.json()["totalCount"].get<int64_t>(), 0);
      // The reads are taken as a difference around one request. Reading the whole table would add
      // at least the 3,000 seeded rows, far over the limit of 200.
      EXPECT_LT(testsupport::recordReads(mainDb.db(), table) - before, 200) << table;
    }
  }
}

// A search most rows match takes its total from the kept search count: in
// every order each way, pages and totals are the containing match over every
// row (equal names by id), while route writers add, rename and delete rows
// and after; and a page reads a few rows, not the table.
TEST_F(ListedSearch, ADenseSearchPagesInEveryOrderAsTheWholeSort) {
  seed(2400);
  for (const org::ListedTable* t : {&banking::paymentMethodListed(), &banking::bankAccountListed()})
    handler::settleKeptCount(ctx, mainDb.db(), org::listedKeptCount(*t), 0);
  struct List {
    std::string path, table, id, where;
    std::vector<std::string> searches;
    // Sorts whose keys differ from row to row, and the others.
    std::vector<std::pair<std::string, std::string>> unique;
    // Many rows share a value in these sorts, so plain SQL by key and id is not used for them;
    // they are compared with the direct list read instead.
    std::vector<std::string> shared;
  };
  const std::vector<List> lists = {
      {"/payment-methods",
       "paymentMethod",
       "payMethodId",
       "\"payMethodIsDeleted\" IS DISTINCT FROM TRUE AND (\"payMethodTxt\" CONTAINING ? OR \"payMethodTxt2\" "
       "CONTAINING ? OR \"payMethodType\" CONTAINING ? OR \"payMethodNotes\" CONTAINING ?)",
       {"TENDER", "number", "note-x", "OF tender"},
       {{"id", "\"payMethodId\""}, {"txt", "\"payMethodTxt\""}},
       {"type", "active", "branch"}},
      {"/bank-accounts",
       "bankAccount",
       "bankAccountId",
       "\"bankAccountIsDeleted\" IS DISTINCT FROM TRUE AND (\"bankAccountName\" CONTAINING ? OR "
       "\"bankAccountNumber\" CONTAINING ? OR \"bankAccountIban\" CONTAINING ?)",
       {"account", "NO-", "sa00"},
       {{"id", "\"bankAccountId\""}, {"name", "\"bankAccountName\""}},
       {"bank", "type", "branch", "formType"}},
  };
  // The list's CONTAINING parameter for each column.
  const auto searchParams = [](const List& l, const std::string& s) {
    // Makes one value for each question mark in the condition, four for methods and three for
    // accounts, so a column added to the condition needs no change here.
    return std::vector<db::Value>(std::count(l.where.begin(), l.where.end(), '?'), db::Value(s));
  };
  const auto wholeCount = [&](const List& l, const std::string& s) {
    return mainDb.db()
        ->query_row(ctx, fmt::format("SELECT COUNT(*) FROM \"{}\" WHERE {}", l.table, l.where), searchParams(l, s))
        ->get_int64(0);
  };
  const auto target = [](const List& l, const std::string& s, const std::string& sort, const std::string& dir,
                         int page) {
    return fmt::format("{}?search={}&sortBy={}&sortDir={}&pageSize=23&page={}", l.path, urlEncoded(s), sort, dir, page);
  };
  // The keys: the first read counts, its key is made in the background
  // (not for the notes: too few hold it), a blank in it too.
  for (int i = 0; i < 2; ++i) {
    for (const List& l : lists)
      for (const std::string& s : l.searches) ASSERT_EQ(send("GET", target(l, s, "", "asc", 1)).status, 200);
    app.background.drain();
  }
  // The lists have seven searches between them, four and three, and "note-x" gets no key, which
  // leaves six.
  ASSERT_EQ(count("SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyList\" IN ('paymentMethod', "
                  "'bankAccount')"),
            6);
  const auto expectWholeSort = [&](const std::string& when) {
    const auto pmJoins = banking::paymentMethodJoinsOf(ctx, mainDb.db());
    const auto baJoins = banking::bankAccountJoinsOf(ctx, mainDb.db());
    for (const List& l : lists) {
      for (const std::string& s : l.searches) {
        for (const std::string dir : {"asc", "desc"}) {
          for (const auto& [sort, column] : l.unique) {
            std::vector<int64_t> want;
            for (db::Rows r =
                     mainDb.db()->query(ctx,
                                        fmt::format("SELECT \"{}\" FROM \"{}\" WHERE {} ORDER BY {} {}, \"{}\" {}",
                                                    l.id, l.table, l.where, column, dir, l.id, dir),
                                        searchParams(l, s));
                 r.next();)
              want.push_back(r.get_int64(0));
            // The rows fetched and the rows counted by the same condition must agree, which also
            // shows that no write came between the two statements.
            EXPECT_EQ(static_cast<int64_t>(want.size()), wholeCount(l, s));
            for (const int page : {1, 2, 9}) {
              SCOPED_TRACE(fmt::format("{}: {} {} by {} {} page {}", when, l.path, s, sort, dir, page));
              const auto r = send("GET", target(l, s, sort, dir, page));
              ASSERT_EQ(r.status, 200) << r.res.body;
              const json body = r.json();
              EXPECT_EQ(body["totalCount"], static_cast<int64_t>(want.size()));
              std::vector<int64_t> got;
              for (const auto& it : body["items"]) got.push_back(it["id"]);
              // Page 9 covers positions 184 to 206 counted from 0. Both ends are cut to the number
              // of matches, so a page past the end expects an empty list instead of reading beyond
              // the vector.
              const size_t from = std::min<size_t>((page - 1) * 23, want.size()),
                           to = std::min<size_t>(from + 23, want.size());
              EXPECT_EQ(got, std::vector<int64_t>(want.begin() + from, want.begin() + to));
            }
          }
          // Equal keys in the order the whole read gives them, its total the
          // count over every row.
          for (const std::string& sort : l.shared) {
            SCOPED_TRACE(fmt::format("{}: {} {} by {} {}", when, l.path, s, sort, dir));
            const http::ListQuery q = http::parseListQuery(
                http::QueryParams{{"search", s}, {"pageSize", "23"}, {"page", "2"}, {"sortBy", sort}, {"sortDir", dir}});
            db::Tx tx = mainDb->begin(ctx, db::TxOptions::snapshot_read_only());
            const banking::ListPage old = l.table == "paymentMethod"
                                              ? banking::listPaymentMethods(ctx, tx, pmJoins, q, {})
                                              : banking::listBankAccounts(ctx, tx, baJoins, q, "", "");
            tx.commit();
            const auto r = send("GET", target(l, s, sort, dir, 2));
            ASSERT_EQ(r.status, 200) << r.res.body;
            const json body = r.json();
            EXPECT_EQ(body["totalCount"], wholeCount(l, s));
            EXPECT_EQ(body["totalCount"], old.TotalCount);
            EXPECT_EQ(body["items"].dump(), json::parse(old.Items.dump()).dump());
          }
        }
      }
    }
  };
  expectWholeSort("kept");
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < 3; ++w)
      writers.emplace_back([&, w] {
        // Of a writer's five rows in each list, numbers 0 and 3 stay, 1 and 4 are deleted and 2 is
        // renamed, so the kept counts have to go up and down at the same time.
        for (int i = 0; i < 5; ++i) {
          const int64_t m = created("/payment-methods", {{"txt", fmt::format("Tender raced {}{}", w, i)}});
          const int64_t a = created("/bank-accounts", {{"name", fmt::format("Account raced {}{}", w, i)},
                                                       {"accountNumber", fmt::format("no-raced-{}{}", w, i)}});
          if (i % 3 == 1) {
            EXPECT_EQ(send("DELETE", "/payment-methods/" + std::to_string(m)).status, 200);
            EXPECT_EQ(send("DELETE", "/bank-accounts/" + std::to_string(a)).status, 200);
          } else if (i % 3 == 2) {
            EXPECT_EQ(
                send("PUT", "/payment-methods/" + std::to_string(m), {{"txt", fmt::format("Cash {}{}", w, i)}}).status,
                200);
            // Name and number are both replaced, since the account would otherwise still match
            // "account" by the one or "NO-" by the other.
            EXPECT_EQ(send("PUT", "/bank-accounts/" + std::to_string(a),
                           {{"name", fmt::format("Vault {}{}", w, i)}, {"accountNumber", fmt::format("v-{}{}", w, i)}})
                          .status,
                      200);
          }
          EXPECT_EQ(send("GET", "/payment-methods?search=tender&sortBy=txt&sortDir=desc").status, 200);
          EXPECT_EQ(send("GET", "/bank-accounts?search=account&sortBy=name").status, 200);
        }
      });
    // Seeded rows renamed out of a search and back, deleted.
    writers.emplace_back([&] {
      for (int i = 0; i < 6; ++i) {
        // The long text still contains "tender", so these methods go on matching "TENDER"; what
        // changes is their place in the order by name.
        exec("UPDATE \"paymentMethod\" SET \"payMethodTxt\" = ? WHERE \"payMethodTxt\" = ?",
             {fmt::format("Renamed {}", i), fmt::format("Tender {:04}", 100 + i)});
        exec("UPDATE \"bankAccount\" SET \"bankAccountIsDeleted\" = TRUE WHERE \"bankAccountName\" = ?",
             {fmt::format("Account {:04}", 200 + i)});
        // Tenders 0700 to 0705 leave remainders 0 to 5 on division by 7, so none was seeded as
        // deleted and the route finds each one to delete.
        const int64_t gone =
            count(fmt::format("SELECT \"payMethodId\" FROM \"paymentMethod\" WHERE \"payMethodTxt\" = 'Tender {:04}'",
                              700 + i));
        EXPECT_EQ(send("DELETE", "/payment-methods/" + std::to_string(gone)).status, 200);
        // The account drops out of "NO-" but keeps its name, so it stays in "account": one write
        // changes the count of one search and not of the other.
        exec("UPDATE \"bankAccount\" SET \"bankAccountNumber\" = 'x' WHERE \"bankAccountName\" = ?",
             {fmt::format("Account {:04}", 300 + i)});
      }
      exec("UPDATE \"paymentMethod\" SET \"payMethodTxt\" = 'Tender back' WHERE \"payMethodTxt\" = 'Renamed 0'");
    });
  }
  // The writes read over the kept keys, then folded into them.
  expectWholeSort("after writers");
  // Folding waits until the background work is finished; the same comparison then runs again,
  // because folding must change neither a page nor a total.
  app.background.drain();
  for (const org::ListedTable* t : {&banking::paymentMethodListed(), &banking::bankAccountListed()})
    handler::settleKeptSearchCount(ctx, mainDb.db(), *t->keptSearch);
  expectWholeSort("folded");

  for (const List& l : lists) {
    // The kept ones.
    for (const std::string& s : {l.searches[0], l.searches[1]}) {
      const int64_t before = testsupport::recordReads(mainDb.db(), l.table);
      const auto r = send("GET", fmt::format("{}?search={}&pageSize=10", l.path, urlEncoded(s)));
      ASSERT_EQ(r.status, 200);
      // A full page shows that the few reads measured below did produce rows.
      ASSERT_EQ(r.json()["items"].size(), 10u);
      // The count read every one of the 2,400 rows.
      EXPECT_LT(testsupport::recordReads(mainDb.db(), l.table) - before, 200) << l.path << " " << s;
    }
  }
}

}  // namespace
