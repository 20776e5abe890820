// The currencies list and the cost centres by type read their totals kept
// and their pages down the sort's index instead of counting and sorting
// every row. Each page, each way, must equal the slice of the whole list as
// the plain query sorts it, before and after writers on another
// connection; and a page must not walk the table.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "org/org_routes_fixture.hpp"
#include "support/held_background.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

class OwnColumnSorts : public testsupport::SignedInRoutes {
 protected:
  // The rows of a page and the list's total.
  std::pair<std::vector<json>, int64_t> rows(const std::string& target) {
    auto r = req("GET", target);
    EXPECT_EQ(r.status, 200) << target << " " << r.res.body;
    const json j = r.json();
    return {j["items"].get<std::vector<json>>(), j.value("totalCount", int64_t{-1})};
  }
  std::vector<int64_t> ids(const std::string& sql) {
    std::vector<int64_t> out;
    for (auto r = mainDb.db()->query(ctx, sql, {}); r.next();) out.push_back(r.get_int64(0));
    return out;
  }
  // The sort's value per id, as text compares ("-" for NULL).
  std::map<int64_t, std::string> values(const std::string& sql) {
    std::map<int64_t, std::string> out;
    for (auto r = mainDb.db()->query(ctx, sql, {}); r.next();) out[r.get_int64(0)] = r.opt_string(1).value_or("-");
    return out;
  }
  // Each page of size 7 (and one past the end) against the plain order
  // (plainSQL with {0} the direction). key: the sort's value per id,
  // compared where the old list left the order of ties open; empty: ties by
  // id, the ids compared.
  void expectPages(const std::string& list, const std::string& sort, const std::string& plainSQL,
                   const std::map<int64_t, std::string>& key, const std::string& when) {
    const bool byId = key.empty();
    for (const std::string dir : {"asc", "desc"}) {
      const auto all = ids(fmt::format(fmt::runtime(plainSQL), dir == "desc" ? "DESC" : "ASC"));
      const int64_t size = 7, last = (static_cast<int64_t>(all.size()) + size - 1) / size;
      std::vector<int64_t> seen;
      for (int64_t at = 1; at <= last + 1; ++at) {
        const std::string target =
            fmt::format("/api/v1/{}?sortBy={}&sortDir={}&pageSize={}&page={}", list, sort, dir, size, at);
        const auto [got, total] = rows(target);
        EXPECT_EQ(total, static_cast<int64_t>(all.size())) << when << " " << target;
        const size_t from = std::min(all.size(), static_cast<size_t>((at - 1) * size));
        const size_t to = std::min(all.size(), from + size);
        ASSERT_EQ(got.size(), to - from) << when << " " << target;
        for (size_t i = 0; i < got.size(); ++i) {
          const int64_t id = got[i]["id"].get<int64_t>();
          seen.push_back(id);
          if (byId) EXPECT_EQ(id, all[from + i]) << when << " " << target << " row " << i;
          else EXPECT_EQ(key.at(id), key.at(all[from + i])) << when << " " << target << " row " << i;
        }
      }
      // Every live row once, over the pages.
      std::sort(seen.begin(), seen.end());
      auto want = all;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(seen, want) << when << " " << list << " " << sort << " " << dir;
    }
  }
  // A warm page of 10 of many rows reads fewer than bound of them.
  void expectFewReads(const std::string& table, const std::string& target, int64_t bound) {
    rows(target);
    app.background.drain();
    // The request's own queued work waits: its reads are not the page's.
    const testsupport::HeldBackground held(app.background);
    const int64_t before = testsupport::recordReads(mainDb.db(), table);
    EXPECT_EQ(rows(target).first.size(), 10u) << target;
    EXPECT_LT(testsupport::recordReads(mainDb.db(), table) - before, bound) << target;
  }
};

// Currencies: names of their own; second names, rates and times with ties,
// NULLs, '' and spaces; some deleted, some of another kind.
TEST_F(OwnColumnSorts, CurrencyPagesEqualThePlainReadAfterWriters) {
  ASSERT_EQ(rows("/api/v1/currencies").second, 1);
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 240) DO BEGIN "
      "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyTxt2\", \"currencyValue\", \"currencyIsDeleted\", "
      "\"currencyType\", \"currencyDateTime\") VALUES ('Cur ' || :i, "
      "DECODE(MOD(:i, 9), 0, NULL, 1, '', 2, ' ', 'T' || MOD(:i, 17)), "
      "IIF(MOD(:i, 10) = 0, NULL, MOD(:i * 7, 23) + 1), MOD(:i, 11) = 0, IIF(MOD(:i, 13) = 0, 1, 0), "
      "IIF(MOD(:i, 8) = 0, NULL, DATEADD(MOD(:i, 30) DAY TO TIMESTAMP '2026-01-01 10:00:00'))); "
      "i = i + 1; END END");
  const std::string live =
      "SELECT \"currencyId\" FROM \"currency\" WHERE \"currencyIsDeleted\" IS DISTINCT FROM TRUE AND "
      "COALESCE(\"currencyType\", 0) = 0";
  struct Case {
    std::string sort, column;
  };
  const Case cases[] = {{"id", "currencyId"},
                        {"txt", "currencyTxt"},
                        {"txt2", "currencyTxt2"},
                        {"value", "currencyValue"},
                        {"datetime", "currencyDateTime"}};
  const auto check = [&](const std::string& when) {
    for (const auto& c : cases) {
      const std::string col = "\"" + c.column + "\"";
      const std::string plain = live + " ORDER BY " + col + " {0}, \"currencyId\"";
      const auto key = c.sort == "id" ? std::map<int64_t, std::string>{}
                                      : values("SELECT \"currencyId\", TRIM(TRAILING FROM CAST(" + col +
                                               " AS VARCHAR(240))) FROM \"currency\"");
      expectPages("currencies", c.sort, plain, key, when);
    }
  };
  check("before writers");
  // Writers on another connection: a rate, a second name and a time
  // changed, a row deleted, one of another kind made ours, one added.
  exec("UPDATE \"currency\" SET \"currencyValue\" = 999, \"currencyTxt2\" = 'ZZ' WHERE \"currencyTxt\" = 'Cur 5'");
  exec("UPDATE \"currency\" SET \"currencyDateTime\" = NULL WHERE \"currencyTxt\" = 'Cur 7'");
  exec("UPDATE \"currency\" SET \"currencyIsDeleted\" = TRUE WHERE \"currencyTxt\" = 'Cur 3'");
  exec("UPDATE \"currency\" SET \"currencyType\" = 0 WHERE \"currencyTxt\" = 'Cur 26'");
  exec(
      "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyTxt2\", \"currencyValue\", \"currencyType\") "
      "VALUES ('Cur new', '', 0.5, 0)");
  check("after writers");
}

TEST_F(OwnColumnSorts, CurrencyPagesDoNotWalkTheTable) {
  ASSERT_EQ(rows("/api/v1/currencies").second, 1);
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 400) DO BEGIN "
      "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyTxt2\", \"currencyValue\", \"currencyIsDeleted\", "
      "\"currencyType\") VALUES ('Cur ' || :i, 'C' || :i, :i, MOD(:i, 11) = 0, IIF(MOD(:i, 13) = 0, 1, 0)); "
      "i = i + 1; END END");
  for (const std::string sort : {"id", "txt", "txt2", "value", "datetime"}) {
    for (const std::string dir : {"asc", "desc"}) {
      expectFewReads("currency", "/api/v1/currencies?pageSize=10&page=2&sortBy=" + sort + "&sortDir=" + dir, 120);
    }
  }
}

// Cost centres by type: the type's index walks while NULLs and texts at or
// below '' do not both stand among the live rows; else the rows are sorted.
TEST_F(OwnColumnSorts, CostCentreTypePagesEqualThePlainRead) {
  ASSERT_EQ(rows("/api/v1/cost-centers").second, 0);
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 200) DO BEGIN "
      "INSERT INTO \"costCenter\" (\"costCenterTxt\", \"costCenterType\", \"costCenterIsDeleted\") "
      "VALUES ('CC ' || :i, IIF(MOD(:i, 3) = 0, NULL, 'Type ' || MOD(:i, 7)), MOD(:i, 11) = 0); "
      "i = i + 1; END END");
  const std::string plain =
      "SELECT c.\"costCenterId\" FROM \"costCenter\" c WHERE c.\"costCenterIsDeleted\" IS DISTINCT FROM TRUE "
      "ORDER BY COALESCE(c.\"costCenterType\", '') {0}, c.\"costCenterId\" {0}";
  struct Step {
    std::string name, sql;
  };
  // Each step on what the one before left, as writers on another
  // connection would.
  const Step steps[] = {
      {"NULLs and names", ""},
      {"a name changed, a row deleted, a NULL added",
       "EXECUTE BLOCK AS BEGIN "
       "UPDATE \"costCenter\" SET \"costCenterType\" = 'AAA' WHERE \"costCenterTxt\" = 'CC 3'; "
       "UPDATE \"costCenter\" SET \"costCenterIsDeleted\" = TRUE WHERE \"costCenterTxt\" = 'CC 4'; "
       "INSERT INTO \"costCenter\" (\"costCenterTxt\") VALUES ('CC new'); END"},
      {"a deleted '' beside the NULLs",
       "UPDATE \"costCenter\" SET \"costCenterType\" = '' WHERE \"costCenterTxt\" = 'CC 11'"},
      {"a live '' beside the NULLs",
       "UPDATE \"costCenter\" SET \"costCenterType\" = '' WHERE \"costCenterTxt\" = 'CC 5'"},
      {"the '' gone", "UPDATE \"costCenter\" SET \"costCenterType\" = 'A' WHERE \"costCenterTxt\" = 'CC 5'"},
      {"spaces beside the NULLs",
       "UPDATE \"costCenter\" SET \"costCenterType\" = '  ' WHERE \"costCenterTxt\" = 'CC 7'"},
      {"no NULL left, '' and names",
       "UPDATE \"costCenter\" SET \"costCenterType\" = IIF(MOD(\"costCenterId\", 2) = 0, '', 'B') "
       "WHERE \"costCenterType\" IS NULL"},
  };
  for (const auto& s : steps) {
    if (!s.sql.empty()) exec(s.sql);
    expectPages("cost-centers", "type", plain, {}, s.name);
  }
}

TEST_F(OwnColumnSorts, CostCentreTypePagesOfNullTypesDoNotWalkTheTable) {
  ASSERT_EQ(rows("/api/v1/cost-centers").second, 0);
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 400) DO BEGIN "
      "INSERT INTO \"costCenter\" (\"costCenterTxt\", \"costCenterType\") "
      "VALUES ('CC ' || :i, IIF(MOD(:i, 5) = 0, 'Type ' || MOD(:i, 3), NULL)); i = i + 1; END END");
  for (const std::string dir : {"asc", "desc"}) {
    expectFewReads("costCenter", "/api/v1/cost-centers?pageSize=10&page=2&sortBy=type&sortDir=" + dir, 120);
  }
}

}  // namespace
