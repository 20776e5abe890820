// Lists of a few rows among many (the vendors beside many customers, the
// roots of a chart of many cards) and the chart's pages, through the real
// route table and middleware: the pages are those of a sort of every row,
// and a first page reads about its own rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <string>
#include <thread>
#include <vector>

#include "handler/kept_counts.hpp"
#include "ledger/account_card_schema.hpp"

#include "support/http_call.hpp"
#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

class FewOfManyPages : public ts::SignedInHttp {
 protected:
  std::vector<int64_t> ids(const std::string& sql, db::Params p = {}) {
    std::vector<int64_t> out;
    for (db::Rows r = inst.db()->query(inst.ctx(), sql, p); r.next();) out.push_back(r.get_int64(0));
    return out;
  }
  // Every page of path (pageSize n) in turn: the ids, and the totalCount
  // each page answered checked against want's size.
  std::vector<int64_t> pagedIds(const std::string& path, size_t want, int n = 37) {
    std::vector<int64_t> got;
    for (int page = 1; page < 200; ++page) {
      const json j = get(fmt::format("{}&pageSize={}&page={}", path, n, page)).json();
      EXPECT_EQ(j["totalCount"], want) << path;
      if (j["items"].empty()) break;
      for (const auto& it : j["items"]) got.push_back(it["id"]);
    }
    return got;
  }
};

// Twelve vendors beside 900 customers: each sort the party screens offer,
// each way, pages as a sort of every vendor, and a first page that does not
// walk the customers.
TEST_F(FewOfManyPages, VendorsBesideManyCustomers) {
  ASSERT_EQ(get("/api/v1/accounts?type=3").status, 200);
  inst.db()->exec(inst.ctx(),
                  "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE card INTEGER; BEGIN "
                  "WHILE (i <= 936) DO BEGIN card = NULL; "
                  "IF (MOD(:i, 78) = 0 AND MOD(:i, 156) <> 0) THEN INSERT INTO \"accountCard\" (\"accountCardCode\", "
                  "\"accountCardTxt\", \"accountCardIsDeleted\") VALUES ('V-' || :i, 'Vendor card ' || MOD(:i * 7, 13), "
                  "MOD(:i, 5) = 0) RETURNING \"accountCardId\" INTO :card; "
                  "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\", \"accountBalance\", "
                  "\"accountAccountCardId\", \"accountIsDeleted\") VALUES ('Party ' || LPAD(MOD(:i * 37, 937), 3, '0'), "
                  "IIF(MOD(:i, 78) = 0, 3, 2), 'P-' || LPAD(MOD(:i * 53, 937), 3, '0'), MOD(:i * 17, 941) - 400, :card, "
                  "MOD(:i, 23) = 0); i = i + 1; END END");
  const std::string live = "a.\"accountType\" = 3 AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE";
  struct Sort {
    std::string sortBy, orderBy;
  };
  const Sort sorts[] = {
      {"", "a.\"accountId\""},
      {"txt", "a.\"accountTxt\""},
      {"code", "a.\"accountCode\""},
      {"balance", "a.\"accountBalance\""},
      {"accountCard",
       "CASE WHEN ac.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE THEN "
       "COALESCE(ac.\"accountCardTxt\", '') ELSE '' END"},
  };
  for (const auto& s : sorts) {
    for (const std::string dir : {"asc", "desc"}) {
      const std::vector<int64_t> want =
          ids(fmt::format("SELECT a.\"accountId\" FROM \"account\" a LEFT JOIN \"accountCard\" ac ON "
                          "ac.\"accountCardId\" = a.\"accountAccountCardId\" WHERE {} ORDER BY {} {}, a.\"accountId\"",
                          live, s.orderBy, dir));
      ASSERT_EQ(want.size(), 12u);
      const std::string path = fmt::format("/api/v1/accounts?type=3&sortBy={}&sortDir={}", s.sortBy, dir);
      EXPECT_EQ(pagedIds(path, want.size(), 5), want) << path;
      const int64_t before = ts::recordReads(inst.db(), "account");
      EXPECT_EQ(get(path).json()["items"].size(), 12u);
      EXPECT_LT(ts::recordReads(inst.db(), "account") - before, 100) << path;
    }
  }
}

// A chart of 600 cards more, stored in the reverse of their ids, with names
// of three cards each, codes and types, some NULL, deleted ones, roots and
// two parents: each sort the chart offers each way, with and without a
// parent or a search, pages as a sort of every card (ties by id the sort's
// way), and a first page reads far fewer cards than each row's children.
TEST_F(FewOfManyPages, ChartPagesAreThoseOfASortOfEveryCard) {
  ASSERT_EQ(get("/api/v1/account-cards").status, 200);
  const int64_t parent = ids("SELECT \"accountCardId\" FROM \"accountCard\" WHERE \"accountCardCode\" = '113'").at(0);
  const int64_t other = ids("SELECT \"accountCardId\" FROM \"accountCard\" WHERE \"accountCardCode\" = '111'").at(0);
  ASSERT_NO_THROW(inst.db()->exec(
      inst.ctx(), fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 600; BEGIN WHILE (i >= 1) DO BEGIN "
                              "INSERT INTO \"accountCard\" (\"accountCardId\", \"accountCardCode\", \"accountCardTxt\", "
                              "\"accountCardType\", \"accountCardMainParentId\", \"accountCardIsDeleted\") VALUES "
                              "(5000 - :i, IIF(MOD(:i, 50) = 0, NULL, 'K-' || LPAD(MOD(:i * 37, 601), 3, '0')), "
                              "'Card ' || LPAD(MOD(:i * 13, 200), 3, '0'), IIF(MOD(:i, 3) = 0, 'main', 'detail'), "
                              "IIF(MOD(:i, 11) = 0, NULL, IIF(MOD(:i, 7) = 0, {}, {})), MOD(:i, 29) = 0); "
                              "i = i - 1; END END",
                              other, parent)));
  struct Sort {
    std::string sortBy, orderBy;
  };
  const Sort sorts[] = {
      {"", "a.\"accountCardId\""},
      {"txt", "a.\"accountCardTxt\""},
      {"code", "COALESCE(a.\"accountCardCode\", '')"},
      {"type", "COALESCE(a.\"accountCardType\", '')"},
      {"parent", "COALESCE(mp.\"accountCardTxt\", '')"},
  };
  struct Filter {
    std::string query, where;
    std::vector<db::Value> params;
  };
  const Filter filters[] = {
      {"", "", {}},
      {"&parentId=root", " AND a.\"accountCardMainParentId\" IS NULL", {}},
      {fmt::format("&parentId={}", parent), " AND a.\"accountCardMainParentId\" = ?", {db::Value(parent)}},
      {"&search=card%2001",
       " AND (a.\"accountCardTxt\" CONTAINING ? OR a.\"accountCardCode\" CONTAINING ?)",
       {db::Value(std::string("card 01")), db::Value(std::string("card 01"))}},
      {"&search=K-1",
       " AND (a.\"accountCardTxt\" CONTAINING ? OR a.\"accountCardCode\" CONTAINING ?)",
       {db::Value(std::string("K-1")), db::Value(std::string("K-1"))}},
  };
  for (const bool nullTypes : {false, true}) {
    // A NULL type sorts with '' : the sort by type may not walk its column.
    if (nullTypes)
      inst.db()->exec(inst.ctx(),
                      "UPDATE \"accountCard\" SET \"accountCardType\" = IIF(MOD(\"accountCardId\", 2) = 0, NULL, '') "
                      "WHERE MOD(\"accountCardId\", 13) = 0");
    for (const auto& s : sorts) {
      for (const std::string dir : {"asc", "desc"}) {
        for (const auto& f : filters) {
          const std::string tie = s.sortBy.empty() ? "" : fmt::format(", a.\"accountCardId\" {}", dir);
          const std::vector<int64_t> want =
              ids(fmt::format("SELECT a.\"accountCardId\" FROM \"accountCard\" a LEFT JOIN \"accountCard\" mp ON "
                              "mp.\"accountCardId\" = a.\"accountCardMainParentId\" AND mp.\"accountCardIsDeleted\" IS "
                              "DISTINCT FROM TRUE WHERE a.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE{} "
                              "ORDER BY {} {}{}",
                              f.where, s.orderBy, dir, tie),
                  f.params);
          ASSERT_FALSE(want.empty()) << f.query << s.sortBy;
          const std::string path = fmt::format("/api/v1/account-cards?sortBy={}&sortDir={}{}", s.sortBy, dir, f.query);
          EXPECT_EQ(pagedIds(path, want.size()), want) << path << " nullTypes " << nullTypes;
        }
        // The sort by parent reads every card's parent; the others walk
        // their index.
        if (s.sortBy == "parent") continue;
        for (const std::string f : {"", "&parentId=root"}) {
          const std::string path = fmt::format("/api/v1/account-cards?sortBy={}&sortDir={}{}", s.sortBy, dir, f);
          const int64_t before = ts::recordReads(inst.db(), "accountCard");
          const json j = get(path).json();
          EXPECT_EQ(j["items"].size(), std::min<size_t>(50, j["totalCount"].get<size_t>()));
          // Reading each row's children in full would be 50 x 600.
          EXPECT_LT(ts::recordReads(inst.db(), "accountCard") - before - j["totalCount"].get<int64_t>(), 2500) << path;
        }
      }
    }
  }
  // A page's rows carry their parent's name and whether a live card is
  // under them.
  for (const std::string& f : {std::string("&parentId=root"), "&parentId=" + std::to_string(other)}) {
    const json page = get("/api/v1/account-cards?sortBy=code&pageSize=500" + f).json();
    ASSERT_FALSE(page["items"].empty());
    for (const auto& it : page["items"]) {
      const int64_t id = it["id"];
      const bool children = !ids("SELECT \"accountCardId\" FROM \"accountCard\" WHERE \"accountCardMainParentId\" = ? "
                                 "AND \"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
                                 {id})
                                 .empty();
      EXPECT_EQ(it["hasChildren"], children) << id;
      if (it["mainParentId"] == other) {
        EXPECT_NE(it["mainParentTxt"], "") << id;
      }
    }
  }
}

// The chart's totals (every card, a parent's children, the roots, a
// search) are those of COUNT(*) after writers added, moved and deleted
// cards beside the reads, before and after the kept count folds.
TEST_F(FewOfManyPages, ChartTotalsStayExactBesideWriters) {
  ASSERT_EQ(get("/api/v1/account-cards").status, 200);
  const int64_t parent = ids("SELECT \"accountCardId\" FROM \"accountCard\" WHERE \"accountCardCode\" = '113'").at(0);
  const auto live = [&](const std::string& where, db::Params p = {}) {
    return ids("SELECT COUNT(*) FROM \"accountCard\" a WHERE a.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE" + where,
               p)
        .at(0);
  };
  const auto check = [&](const std::string& label) {
    EXPECT_EQ(get("/api/v1/account-cards").json()["totalCount"], live("")) << label;
    EXPECT_EQ(get("/api/v1/account-cards?parentId=" + std::to_string(parent)).json()["totalCount"],
              live(" AND a.\"accountCardMainParentId\" = ?", {parent}))
        << label;
    EXPECT_EQ(get("/api/v1/account-cards?parentId=root").json()["totalCount"],
              live(" AND a.\"accountCardMainParentId\" IS NULL"))
        << label;
    EXPECT_EQ(get("/api/v1/account-cards?search=w-").json()["totalCount"],
              live(" AND a.\"accountCardCode\" CONTAINING 'w-'"))
        << label;
  };
  check("before the writers");
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i) {
        const int n = w * 100 + i;
        inst.db()->exec(inst.ctx(),
                        "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", "
                        "\"accountCardMainParentId\") VALUES (?, ?, ?)",
                        {"W-" + std::to_string(n), "Writer " + std::to_string(n),
                         n % 3 ? db::Value(parent) : db::Value()});
        if (i % 4 == 1)
          inst.db()->exec(inst.ctx(),
                          "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardCode\" = ?",
                          {"W-" + std::to_string(n - 1)});
        if (i % 5 == 2)
          inst.db()->exec(inst.ctx(),
                          "UPDATE \"accountCard\" SET \"accountCardMainParentId\" = NULL WHERE \"accountCardCode\" = ?",
                          {"W-" + std::to_string(n - 2)});
      }
    });
  }
  // Beside the writers a reply's snapshot is not the test's: the totals are
  // compared once they end.
  for (int r = 0; r < 5; ++r) EXPECT_EQ(get("/api/v1/account-cards?parentId=" + std::to_string(parent)).status, 200);
  for (auto& t : writers) t.join();
  check("after the writers");
  handler::settleKeptCount(core::Context::background(), inst.db(), accountCardKeptCount(), 0);
  check("after the fold");
  // The kept count answers: the count reads no card.
  const int64_t before = ts::recordReads(inst.db(), "accountCard");
  const json j = get("/api/v1/account-cards?sortBy=code&pageSize=10").json();
  EXPECT_EQ(j["items"].size(), 10u);
  EXPECT_LT(ts::recordReads(inst.db(), "accountCard") - before, 200);
}

// The suggested barcode is tested against every party's barcode through
// its index, not by reading each party.
TEST_F(FewOfManyPages, SuggestedBarcodeReadsFewParties) {
  ASSERT_EQ(get("/api/v1/accounts?type=2").status, 200);
  inst.db()->exec(inst.ctx(),
                  "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 900) DO BEGIN INSERT INTO \"account\" "
                  "(\"accountTxt\", \"accountType\", \"accountBarcode\") VALUES ('Customer ' || :i, 2, "
                  "' b' || :i); i = i + 1; END END");
  ASSERT_EQ(get("/api/v1/accounts/suggest-barcode").status, 200);  // its ensures
  const int64_t before = ts::recordReads(inst.db(), "account");
  const json j = get("/api/v1/accounts/suggest-barcode").json();
  EXPECT_EQ(j["barcode"].get<std::string>().size(), 13u);
  EXPECT_LT(ts::recordReads(inst.db(), "account") - before, 50);
  // A barcode another party holds (any case, blanks aside) is still refused.
  const auto r = send("POST", "/api/v1/accounts?type=2", {{"txt", "New one"}, {"barcode", "B12 "}});
  EXPECT_EQ(r.status, 409);
}

}  // namespace
}  // namespace qorvan::ledger::testing
