// The branch list's total of a search many branches match before the search
// has a kept key (made in the background, seconds over a large table):
// counted from the text index's owners less the deleted branches among them,
// without reading the matching rows, then answered again from this process's
// count while no write touches the search; a write of another transaction
// (insert, rename, delete) makes it count again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "masters/tree_page.hpp"
#include "org/org_routes_fixture.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;

namespace {

constexpr const char* kMatches =
    " FROM \"branch\" g WHERE g.\"branchIsDeleted\" IS DISTINCT FROM TRUE AND (g.\"branchCode\" CONTAINING '10' "
    "OR g.\"branchTxt\" CONTAINING '10' OR g.\"branchTxt2\" CONTAINING '10')";

class BranchSearchCount : public testsupport::SignedInRoutes {
 protected:
  // Two in three names hold "10"; one branch in eleven deleted, matching or
  // not; the text index made as a start makes it over a large table.
  void seed(int n) {
    ASSERT_EQ(req("GET", "/api/v1/branches").status, 200);
    exec("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(n) +
         ") DO BEGIN INSERT INTO \"branch\" (\"branchCode\", \"branchTxt\", \"branchTxt2\", \"branchIsDeleted\") "
         "VALUES ('B-' || :i, IIF(MOD(:i, 3) <> 0, 'Shop 10-' || :i, 'Outlet ' || :i), "
         "IIF(MOD(:i, 7) = 0, NULL, 'Town ' || :i), MOD(:i, 11) = 0); i = i + 1; END END");
    org::warmTreeSearch(ctx, mainDb.db(), "branch");
    // The list finds the index made since it last looked and checks it.
    listPage("/api/v1/branches?search=zz");
    app.background.drain();
  }
  std::vector<int64_t> plainIds(const std::string& order, int take) {
    std::vector<int64_t> out;
    for (auto r = mainDb.db()->query(ctx, "SELECT FIRST " + std::to_string(take) + " g.\"branchId\"" +
                                              std::string(kMatches) + " ORDER BY " + order);
         r.next();)
      out.push_back(r.get_int64(0));
    return out;
  }
  int64_t matches() { return count(std::string("SELECT COUNT(*)") + kMatches); }
  int64_t reads(const std::string& table) { return testsupport::recordReads(mainDb.db(), table); }
};

TEST_F(BranchSearchCount, ADenseSearchIsCountedFromTheIndexWithoutReadingItsMatches) {
  seed(3000);
  const int64_t want = matches();
  ASSERT_GT(want, 1800);
  // No key is made meanwhile: the list answers as it does before one stands.
  app.background.hold();
  const std::string search = "/api/v1/branches?pageSize=10&search=10";
  listPage("/api/v1/branches?pageSize=10&search=11");  // the list's statements prepared
  struct Case {
    const char* sort;
    std::string order;
  };
  const Case cases[] = {
      {"", "g.\"branchId\""},
      {"&sortBy=txt&sortDir=desc", "g.\"branchTxt\" DESC"},
      {"&sortBy=code&page=2", "COALESCE(g.\"branchCode\", '')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sort);
    const int64_t before = reads("branch");
    auto [got, total] = listPage(search + c.sort);
    EXPECT_EQ(total, want);
    std::vector<int64_t> plain = plainIds(c.order, 20);
    if (std::string(c.sort).find("page=2") != std::string::npos) {
      plain.erase(plain.begin(), plain.begin() + 10);
    } else {
      plain.resize(10);
    }
    EXPECT_EQ(got, plain);
    EXPECT_LT(reads("branch") - before, want / 4) << "branch records read";
  }
  app.background.release();
  app.background.drain();
}

// Each write, committed by another transaction while the search has no key,
// moves the total and the page as the plain read of the table sees them.
TEST_F(BranchSearchCount, WritesOfOtherTransactionsMoveTheCountedTotalAndPage) {
  seed(1500);
  app.background.hold();
  const std::string search = "/api/v1/branches?pageSize=10&sortDir=desc&search=10";
  struct Write {
    const char* what;
    std::string sql;
    int64_t moves;
  };
  const std::string newest = "(SELECT MAX(\"branchId\") FROM \"branch\")";
  const Write writes[] = {
      {"insert", "INSERT INTO \"branch\" (\"branchCode\", \"branchTxt\") VALUES ('N-1', 'New 10')", 1},
      {"insert of no match", "INSERT INTO \"branch\" (\"branchCode\", \"branchTxt\") VALUES ('N-2', 'New')", 0},
      {"rename of the newest match", "UPDATE \"branch\" SET \"branchTxt\" = 'Renamed' WHERE \"branchTxt\" = 'New 10'",
       -1},
      {"rename into a match", "UPDATE \"branch\" SET \"branchTxt2\" = 'x10' WHERE \"branchId\" = " + newest, 1},
      // Its code holds the search still.
      {"rename off one column of three",
       "UPDATE \"branch\" SET \"branchTxt\" = 'Plain', \"branchTxt2\" = NULL WHERE \"branchCode\" = 'B-10'", 0},
      {"rename off the last column", "UPDATE \"branch\" SET \"branchCode\" = 'B-ten' WHERE \"branchCode\" = 'B-10'", -1},
      {"delete", "UPDATE \"branch\" SET \"branchIsDeleted\" = TRUE WHERE \"branchId\" = " + newest, -1},
      {"undelete", "UPDATE \"branch\" SET \"branchIsDeleted\" = FALSE WHERE \"branchCode\" = 'B-1100'", 1},
  };
  int64_t want = matches();
  ASSERT_EQ(listPage(search).second, want);
  // The count kept from here on answers until a write touches the search.
  ASSERT_EQ(listPage(search).second, want);
  for (const Write& w : writes) {
    SCOPED_TRACE(w.what);
    exec(w.sql);
    want += w.moves;
    ASSERT_EQ(matches(), want) << "the fixture's write";
    auto [got, total] = listPage(search);
    EXPECT_EQ(total, want);
    EXPECT_EQ(got, plainIds("g.\"branchId\" DESC", 10));
    EXPECT_EQ(listPage(search).second, want) << "answered again";
  }
  // A delete through the list's own route.
  const int64_t first = count("SELECT \"branchId\" FROM \"branch\" WHERE \"branchCode\" = 'B-1'");
  ASSERT_EQ(req("DELETE", "/api/v1/branches/" + std::to_string(first)).status, 200);
  auto [got, total] = listPage(search);
  EXPECT_EQ(total, --want) << "deleted through the route";
  EXPECT_EQ(got, plainIds("g.\"branchId\" DESC", 10));
  // A write rolled back moves nothing.
  {
    db::Tx tx = mainDb.db()->begin(ctx, db::TxOptions::read_write());
    tx.exec(ctx, "INSERT INTO \"branch\" (\"branchCode\", \"branchTxt\") VALUES ('N-3', 'Gone 10')");
    tx.rollback();
  }
  EXPECT_EQ(listPage(search).second, want) << "rolled back";
  app.background.release();
  app.background.drain();
}

}  // namespace
