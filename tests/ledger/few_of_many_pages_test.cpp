// Lists of a few rows among many (the vendors beside many customers, the
// roots of a chart of many cards) and the chart's pages, through the real
// route table and middleware: the pages are those of a sort of every row,
// and a first page reads about its own rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <atomic>
#include <random>

#include "core/error.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/parties.hpp"

#include "support/http_call.hpp"
#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

constexpr const char* kCardSearchCount =
    "SELECT COUNT(*) FROM \"accountCard\" a WHERE a.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE AND "
    "(a.\"accountCardTxt\" CONTAINING CAST(? AS VARCHAR(222)) OR a.\"accountCardCode\" CONTAINING "
    "CAST(? AS VARCHAR(222)))";
constexpr const char* kPartySearchCount =
    "SELECT COUNT(*) FROM \"account\" a WHERE a.\"accountIsDeleted\" IS DISTINCT FROM TRUE AND a.\"accountType\" = ? "
    "AND (a.\"accountTxt\" CONTAINING CAST(? AS VARCHAR(222)) OR a.\"accountCode\" CONTAINING CAST(? AS "
    "VARCHAR(222)) OR a.\"accountBarcode\" CONTAINING CAST(? AS VARCHAR(222)) OR a.\"accountPhone1\" CONTAINING "
    "CAST(? AS VARCHAR(222)) OR a.\"accountPhone2\" CONTAINING CAST(? AS VARCHAR(222)) OR a.\"accountPhone3\" "
    "CONTAINING CAST(? AS VARCHAR(222)))";

// Writers of rows of table beside the reads: each round in one
// transaction, some rolled back, a row another writer holds skipped.
template <typename Step>
void runWriters(const std::shared_ptr<db::Database>& db, int writers, int rounds, Step step,
                const std::function<void()>& beside) {
  const core::Context bg = core::Context::background();
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 rng(70 + w);
      for (int round = 0; round < rounds; ++round) {
        db::Tx tx = db->begin(bg);
        try {
          for (int at = 0; at < 3; ++at) step(tx, rng, w * 1000 + round * 10 + at);
          if (rng() % 4 == 0) tx.rollback();
          else tx.commit();
        } catch (const core::Error&) {
          tx.rollback();
        }
      }
    });
  }
  std::thread other([&] {
    while (writing) beside();
  });
  for (auto& t : threads) t.join();
  writing = false;
  other.join();
}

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
  // The kept search keys of list for "10".
  int64_t keptTens(const std::string& list) {
    return ids("SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyList\" = ? AND "
               "\"keptSearchKeyText\" = '10'",
               {list})
        .at(0);
  }
  // Writers taking steps beside reads of path and folds, then check after
  // them and after a last fold.
  template <typename Step>
  void writeBesideReadsAndFolds(Step step, const std::string& path, const std::function<void()>& fold,
                                const std::function<void(const std::string&)>& check) {
    runWriters(inst.db(), 4, 30, step, [&] {
      EXPECT_EQ(get(path).status, 200);
      fold();
    });
    check("after the writers");
    fold();
    check("after the fold");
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

// The sort by parent over a chart of many cards under few parents (one of
// them deleted, one unnamed, roots): each way, the pages of the plain sort
// (ties by id the sort's way), and a first page reads a few cards, not
// every card's parent.
TEST_F(FewOfManyPages, ChartByParentReadsTheParentsItsPageFallsIn) {
  ASSERT_EQ(get("/api/v1/account-cards").status, 200);
  const int64_t parent = ids("SELECT \"accountCardId\" FROM \"accountCard\" WHERE \"accountCardCode\" = '113'").at(0);
  inst.db()->exec(inst.ctx(),
                  "INSERT INTO \"accountCard\" (\"accountCardId\", \"accountCardCode\", \"accountCardTxt\", "
                  "\"accountCardIsDeleted\") VALUES (9001, 'GONE', 'Gone parent', TRUE)");
  inst.db()->exec(inst.ctx(),
                  "INSERT INTO \"accountCard\" (\"accountCardId\", \"accountCardCode\", \"accountCardTxt\") "
                  "VALUES (9002, 'BLANK', '')");
  inst.db()->exec(inst.ctx(), fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 1500) DO BEGIN "
                                          "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", "
                                          "\"accountCardMainParentId\", \"accountCardIsDeleted\") VALUES ('M-' || :i, "
                                          "'Many ' || :i, IIF(MOD(:i, 97) = 0, 9001, IIF(MOD(:i, 89) = 0, 9002, "
                                          "IIF(MOD(:i, 83) = 0, NULL, {}))), MOD(:i, 31) = 0); i = i + 1; END END",
                                          parent));
  handler::settleKeptCount(core::Context::background(), inst.db(), accountCardKeptCount(), 0);
  for (const std::string dir : {"asc", "desc"}) {
    const std::vector<int64_t> want =
        ids(fmt::format("SELECT a.\"accountCardId\" FROM \"accountCard\" a LEFT JOIN \"accountCard\" mp ON "
                        "mp.\"accountCardId\" = a.\"accountCardMainParentId\" AND mp.\"accountCardIsDeleted\" IS "
                        "DISTINCT FROM TRUE WHERE a.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE "
                        "ORDER BY COALESCE(mp.\"accountCardTxt\", '') {0}, a.\"accountCardId\" {0}",
                        dir));
    const std::string path = "/api/v1/account-cards?sortBy=parent&sortDir=" + dir;
    EXPECT_EQ(pagedIds(path, want.size(), 97), want) << path;
    const int64_t before = ts::recordReads(inst.db(), "accountCard");
    const json j = get(path + "&pageSize=50").json();
    EXPECT_EQ(j["items"].size(), 50u);
    EXPECT_EQ(j["sortBy"], "mainParent");
    // The page's cards, their parents and children's marks: far below the
    // 1,500 cards a join reads.
    EXPECT_LT(ts::recordReads(inst.db(), "accountCard") - before, 500) << path;
  }
}

// A search most cards match ("10") keeps its total: every sort each way
// pages as the plain sort of its matches, with and without a parent; the
// totals of it, of a selective and of a plain-read search equal COUNT(*)
// after writers renamed, moved, deleted and added cards beside reads and
// folds; and its first page, like a selective search's, reads few cards.
TEST_F(FewOfManyPages, ChartSearchesKeepExactTotalsAndReadFewCards) {
  ASSERT_EQ(get("/api/v1/account-cards?search=zz").status, 200);
  const int64_t parent = ids("SELECT \"accountCardId\" FROM \"accountCard\" WHERE \"accountCardCode\" = '113'").at(0);
  inst.db()->exec(inst.ctx(),
                  fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 1400) DO BEGIN "
                              "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", "
                              "\"accountCardType\", \"accountCardMainParentId\", \"accountCardIsDeleted\") VALUES "
                              "('D-' || :i, IIF(MOD(:i, 9) = 0, 'Plain ' || :i, "
                              "'Dense 10-' || MOD(:i, 300)), IIF(MOD(:i, 3) = 0, 'detail', 'aggregate'), "
                              "IIF(MOD(:i, 5) = 0, NULL, {}), MOD(:i, 37) = 0); i = i + 1; END END",
                              parent));
  const auto reference = [&](const std::string& search) { return ids(kCardSearchCount, {search, search}).at(0); };
  const auto total = [&](const std::string& search) {
    return get("/api/v1/account-cards?search=" + search).json()["totalCount"].get<int64_t>();
  };
  // The first search counts and asks for its key, made in the background.
  EXPECT_EQ(total("10"), reference("10"));
  app.background.drain();
  ASSERT_EQ(keptTens("accountCard"), 1);

  struct Sort {
    std::string sortBy, orderBy;
  };
  const Sort sorts[] = {
      {"", "a.\"accountCardId\""},
      {"txt", "a.\"accountCardTxt\""},
      {"code", "COALESCE(a.\"accountCardCode\", '')"},
      {"type", "COALESCE(a.\"accountCardType\", '')"},
  };
  const std::string matches = " AND (a.\"accountCardTxt\" CONTAINING '10' OR a.\"accountCardCode\" CONTAINING '10')";
  for (const auto& s : sorts) {
    for (const std::string dir : {"asc", "desc"}) {
      for (const std::string& within : {std::string(), std::to_string(parent)}) {
        const std::string tie = s.sortBy.empty() ? "" : fmt::format(", a.\"accountCardId\" {}", dir);
        const std::vector<int64_t> want =
            ids(fmt::format("SELECT a.\"accountCardId\" FROM \"accountCard\" a WHERE a.\"accountCardIsDeleted\" IS "
                            "DISTINCT FROM TRUE{}{} ORDER BY {} {}{}",
                            matches, within.empty() ? "" : " AND a.\"accountCardMainParentId\" = " + within, s.orderBy,
                            dir, tie));
        const std::string path = fmt::format("/api/v1/account-cards?search=10&sortBy={}&sortDir={}{}", s.sortBy, dir,
                                             within.empty() ? "" : "&parentId=" + within);
        EXPECT_EQ(pagedIds(path, want.size(), 300), want) << path;
      }
      const int64_t before = ts::recordReads(inst.db(), "accountCard");
      EXPECT_EQ(
          get(fmt::format("/api/v1/account-cards?search=10&sortBy={}&sortDir={}", s.sortBy, dir)).json()["items"].size(),
          50u);
      EXPECT_LT(ts::recordReads(inst.db(), "accountCard") - before, 600) << s.sortBy << " " << dir;
    }
  }
  {
    const int64_t before = ts::recordReads(inst.db(), "accountCard");
    EXPECT_EQ(total("D-1234"), 1);
    EXPECT_LT(ts::recordReads(inst.db(), "accountCard") - before, 100);
  }

  const std::vector<int64_t> cards =
      ids("SELECT \"accountCardId\" FROM \"accountCard\" WHERE \"accountCardCode\" STARTING WITH 'D-'");
  const auto check = [&](const std::string& when) {
    for (const std::string search : {"10", "D-12", "dense 10-1"}) {
      EXPECT_EQ(total(search == "dense 10-1" ? "dense%2010-1" : search), reference(search))
          << when << ", search " << search;
    }
  };
  check("key made");
  writeBesideReadsAndFolds(
      [&](db::Tx& tx, std::mt19937& rng, int n) {
        const core::Context bg = core::Context::background();
        const int64_t card = cards[rng() % cards.size()];
        switch (rng() % 5) {
          case 0:
            tx.exec(bg, "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\") VALUES (?, ?)",
                    {fmt::format("W-{}", n), fmt::format("Writer {}{}", rng() % 2 ? "10-" : "", n)});
            break;
          case 1:
            tx.exec(bg, "UPDATE \"accountCard\" SET \"accountCardTxt\" = ? WHERE \"accountCardId\" = ?",
                    {fmt::format("Renamed {}{}", rng() % 2 ? "10-" : "", n), card});
            break;
          case 2:
            tx.exec(bg, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = ? WHERE \"accountCardId\" = ?",
                    {rng() % 3 ? db::Value(true) : db::Value(), card});
            break;
          case 3:
            tx.exec(bg, "UPDATE \"accountCard\" SET \"accountCardCode\" = ? WHERE \"accountCardId\" = ?",
                    {rng() % 2 ? db::Value(fmt::format("C10-{}", n)) : db::Value(), card});
            break;
          default:
            tx.exec(bg, "UPDATE \"accountCard\" SET \"accountCardMainParentId\" = NULL WHERE \"accountCardId\" = ?",
                    {card});
            break;
        }
      },
      "/api/v1/account-cards?search=10",
      [&] { handler::settleKeptSearchCount(core::Context::background(), inst.db(), accountCardSearchKeptCount()); },
      check);
}

// A search most customers match keeps its total per type: the customers'
// and the vendors' totals equal COUNT(*) after writers renamed parties,
// moved them between the two types, deleted and added them beside reads
// and folds.
TEST_F(FewOfManyPages, PartySearchKeepsItsTotalPerType) {
  ASSERT_EQ(get("/api/v1/accounts?type=2&search=zz").status, 200);
  inst.db()->exec(inst.ctx(),
                  "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 1500) DO BEGIN INSERT INTO \"account\" "
                  "(\"accountTxt\", \"accountType\", \"accountCode\", \"accountPhone1\", \"accountIsDeleted\") VALUES "
                  "('Party ' || :i, IIF(MOD(:i, 13) = 0, 3, 2), 'P-' || :i, IIF(MOD(:i, 6) = 0, NULL, '0510' || :i), "
                  "MOD(:i, 41) = 0); i = i + 1; END END");
  const auto reference = [&](int type, const std::string& search) {
    return ids(kPartySearchCount, {int64_t{type}, search, search, search, search, search, search}).at(0);
  };
  const auto total = [&](int type, const std::string& search) {
    return get(fmt::format("/api/v1/accounts?type={}&search={}", type, search)).json()["totalCount"].get<int64_t>();
  };
  EXPECT_EQ(total(2, "10"), reference(2, "10"));
  app.background.drain();
  ASSERT_EQ(keptTens("account@2"), 1);
  const auto check = [&](const std::string& when) {
    for (const int type : {2, 3}) {
      for (const std::string search : {"10", "p-12"}) {
        EXPECT_EQ(total(type, search), reference(type, search)) << when << ", type " << type << ", " << search;
      }
    }
  };
  check("key made");
  // The first page of the kept search still walks a few parties.
  const int64_t before = ts::recordReads(inst.db(), "account");
  EXPECT_EQ(get("/api/v1/accounts?type=2&search=10").json()["items"].size(), 50u);
  EXPECT_LT(ts::recordReads(inst.db(), "account") - before, 400);

  const std::vector<int64_t> parties =
      ids("SELECT \"accountId\" FROM \"account\" WHERE \"accountCode\" STARTING WITH 'P-'");
  writeBesideReadsAndFolds(
      [&](db::Tx& tx, std::mt19937& rng, int n) {
        const core::Context bg = core::Context::background();
        const int64_t party = parties[rng() % parties.size()];
        switch (rng() % 5) {
          case 0:
            tx.exec(bg, "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\") VALUES (?, ?, ?)",
                    {fmt::format("New {}{}", rng() % 2 ? "10-" : "", n), int64_t(2 + rng() % 2),
                     fmt::format("N-{}", n)});
            break;
          case 1:
            tx.exec(bg, "UPDATE \"account\" SET \"accountPhone1\" = ? WHERE \"accountId\" = ?",
                    {rng() % 2 ? db::Value(fmt::format("10{}", n)) : db::Value(), party});
            break;
          case 2:
            tx.exec(bg, "UPDATE \"account\" SET \"accountType\" = ? WHERE \"accountId\" = ?",
                    {int64_t(2 + rng() % 2), party});
            break;
          case 3:
            tx.exec(bg, "UPDATE \"account\" SET \"accountIsDeleted\" = ? WHERE \"accountId\" = ?",
                    {rng() % 3 ? db::Value(true) : db::Value(), party});
            break;
          default:
            tx.exec(bg, "UPDATE \"account\" SET \"accountBalance\" = ? WHERE \"accountId\" = ?",
                    {int64_t(rng() % 50), party});
            break;
        }
      },
      "/api/v1/accounts?type=2&search=10",
      [&] {
        handler::settleKeptSearchCount(core::Context::background(), inst.db(), partySearchKeptCount(), std::nullopt,
                                       int64_t{2});
      },
      check);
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
