// The warehouse list's total of a search many rows match before the search
// has a kept key (the key is made in the background, seconds over a large
// table): counted from the text index's owners less the deleted rows among
// them, without reading the matching rows, then answered from this
// process's count while no write touches the search; a write by another
// transaction (insert, rename, delete) makes it count again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "masters/tree_page.hpp"
#include "org/org_routes_fixture.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;

namespace {

constexpr const char* kMatches =
    " FROM \"warehouse\" g WHERE g.\"warehouseIsDeleted\" IS DISTINCT FROM TRUE AND (g.\"warehouseCode\" "
    "CONTAINING '10' OR g.\"warehouseTxt\" CONTAINING '10' OR g.\"warehouseTxt2\" CONTAINING '10')";

class WarehouseSearchCount : public testsupport::SignedInRoutes {
 protected:
  // Three in four names hold "10"; one row in thirteen deleted, matching or
  // not; the text index made as a start makes it over a large table.
  void seed(int n) {
    ASSERT_EQ(req("GET", "/api/v1/warehouses").status, 200);
    exec("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(n) +
         ") DO BEGIN INSERT INTO \"warehouse\" (\"warehouseCode\", \"warehouseTxt\", \"warehouseTxt2\", "
         "\"warehouseIsDeleted\") VALUES ('C-' || :i, IIF(MOD(:i, 4) <> 0, 'Store 10-' || :i, 'Depot ' || :i), "
         "IIF(MOD(:i, 5) = 0, NULL, 'Site ' || :i), MOD(:i, 13) = 0); i = i + 1; END END");
    org::warmTreeSearch(ctx, mainDb.db(), "warehouse");
    // The list finds the index made since it last looked and checks it.
    listPage("/api/v1/warehouses?search=zz");
    app.background.drain();
  }
  std::vector<int64_t> plainIds(const std::string& order, int take) {
    std::vector<int64_t> out;
    for (auto r = mainDb.db()->query(ctx, "SELECT FIRST " + std::to_string(take) + " g.\"warehouseId\"" +
                                              std::string(kMatches) + " ORDER BY " + order);
         r.next();)
      out.push_back(r.get_int64(0));
    return out;
  }
  int64_t reads(const std::string& table) { return testsupport::recordReads(mainDb.db(), table); }
};

TEST_F(WarehouseSearchCount, ADenseSearchIsCountedFromTheIndexAndThenAnsweredWithoutReadingIt) {
  seed(3000);
  const int64_t matches = count(std::string("SELECT COUNT(*)") + kMatches);
  ASSERT_GT(matches, 2000);
  // No key is made meanwhile: the list answers as it does before one stands.
  app.background.hold();
  const std::string search = "/api/v1/warehouses?pageSize=10&search=10";
  listPage("/api/v1/warehouses?pageSize=10&search=11");  // the list's statements prepared
  int64_t before = reads("warehouse");
  auto [got, total] = listPage(search);
  EXPECT_EQ(total, matches);
  EXPECT_EQ(got, plainIds("g.\"warehouseId\"", 10));
  EXPECT_LT(reads("warehouse") - before, matches / 4) << "warehouse records read by the first count";
  for (const char* order : {"", "&sortBy=txt&sortDir=desc", "&sortBy=code&page=2"}) {
    before = reads("warehouseSearchText");
    const int64_t rowsBefore = reads("warehouse");
    std::tie(got, total) = listPage(search + order);
    EXPECT_EQ(total, matches) << order;
    EXPECT_LT(reads("warehouseSearchText") - before, 10) << "texts read again " << order;
    EXPECT_LT(reads("warehouse") - rowsBefore, matches / 4) << "rows read again " << order;
  }
  app.background.release();
  app.background.drain();
}

// Each write, committed by another transaction while the search has no key,
// moves the total and the page as the plain read of the table sees them.
TEST_F(WarehouseSearchCount, WritesOfOtherTransactionsMoveTheCountedTotalAndPage) {
  seed(1500);
  app.background.hold();
  const std::string search = "/api/v1/warehouses?pageSize=10&sortDir=desc&search=10";
  struct Write {
    const char* what;
    std::string sql;
    int64_t moves;
  };
  const std::string newest = "(SELECT MAX(\"warehouseId\") FROM \"warehouse\")";
  const Write writes[] = {
      {"insert", "INSERT INTO \"warehouse\" (\"warehouseCode\", \"warehouseTxt\") VALUES ('N-1', 'New 10')", 1},
      {"insert of no match", "INSERT INTO \"warehouse\" (\"warehouseCode\", \"warehouseTxt\") VALUES ('N-2', 'New')", 0},
      {"rename of the newest match",
       "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Renamed' WHERE \"warehouseTxt\" = 'New 10'", -1},
      {"rename into a match", "UPDATE \"warehouse\" SET \"warehouseTxt2\" = 'x10' WHERE \"warehouseId\" = " + newest, 1},
      // Its code holds the search still.
      {"rename off one column of three",
       "UPDATE \"warehouse\" SET \"warehouseTxt\" = 'Plain', \"warehouseTxt2\" = NULL WHERE \"warehouseCode\" = 'C-10'",
       0},
      {"rename off the last column",
       "UPDATE \"warehouse\" SET \"warehouseCode\" = 'C-ten' WHERE \"warehouseCode\" = 'C-10'", -1},
      {"delete", "UPDATE \"warehouse\" SET \"warehouseIsDeleted\" = TRUE WHERE \"warehouseId\" = " + newest, -1},
      {"undelete", "UPDATE \"warehouse\" SET \"warehouseIsDeleted\" = FALSE WHERE \"warehouseCode\" = 'C-1001'", 1},
  };
  auto [got, total] = listPage(search);
  int64_t want = count(std::string("SELECT COUNT(*)") + kMatches);
  ASSERT_EQ(total, want);
  // The count kept from here on answers until a write touches the search.
  ASSERT_EQ(listPage(search).second, want);
  for (const Write& w : writes) {
    SCOPED_TRACE(w.what);
    exec(w.sql);
    want += w.moves;
    ASSERT_EQ(count(std::string("SELECT COUNT(*)") + kMatches), want) << "the fixture's write";
    std::tie(got, total) = listPage(search);
    EXPECT_EQ(total, want);
    EXPECT_EQ(got, plainIds("g.\"warehouseId\" DESC", 10));
    EXPECT_EQ(listPage(search).second, want) << "answered again";
  }
  // A delete through the list's own route.
  const int64_t first = count("SELECT \"warehouseId\" FROM \"warehouse\" WHERE \"warehouseCode\" = 'C-1'");
  ASSERT_EQ(req("DELETE", "/api/v1/warehouses/" + std::to_string(first)).status, 200);
  std::tie(got, total) = listPage(search);
  EXPECT_EQ(total, --want) << "deleted through the route";
  EXPECT_EQ(got, plainIds("g.\"warehouseId\" DESC", 10));
  // A write rolled back moves nothing.
  {
    db::Tx tx = mainDb.db()->begin(ctx, db::TxOptions::read_write());
    tx.exec(ctx, "INSERT INTO \"warehouse\" (\"warehouseCode\", \"warehouseTxt\") VALUES ('N-3', 'Gone 10')");
    tx.rollback();
  }
  EXPECT_EQ(listPage(search).second, want) << "rolled back";
  app.background.release();
  app.background.drain();
  EXPECT_EQ(listPage(search).second, want) << "its key made";
}

}  // namespace
