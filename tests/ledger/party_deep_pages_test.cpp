// Pages far down the party list, through the real route table: in every
// sort each way a page is the slice of a sort of every party of the type
// (equal keys in id order), before and after writers, and once the list has
// been walked a page far down reads about its own rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "handler/page_marks.hpp"
#include "ledger/party_http.hpp"

#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

class PartyDeepPages : public ts::SignedInHttp {
 protected:
  struct Sort {
    std::string sortBy, orderBy;
  };
  // Names and codes unique (the live ones must be), every tenth code missing,
  // balances in three runs of about 530, vendors among the customers.
  void SetUp() override {
    SignedInHttp::SetUp();
    ASSERT_EQ(get("/api/v1/accounts?type=2").status, 200);
    inst.db()->exec(inst.ctx(),
                    "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 1800) DO BEGIN "
                    "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\", \"accountBalance\", "
                    "\"accountIsDeleted\") VALUES ('Party ' || LPAD(MOD(:i * 37, 1801), 4, '0'), "
                    "IIF(MOD(:i, 9) = 0, 1, 2), IIF(MOD(:i, 10) = 0, NULL, 'C-' || LPAD(MOD(:i * 53, 1999), 4, '0')), "
                    "MOD(:i, 3) * 10, MOD(:i, 23) = 0); i = i + 1; END END");
  }
  std::vector<int64_t> sorted(const Sort& s, const std::string& dir) {
    std::vector<int64_t> out;
    for (db::Rows r =
             inst.db()->query(inst.ctx(),
                              fmt::format("SELECT a.\"accountId\" FROM \"account\" a WHERE a.\"accountType\" = 2 "
                                          "AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
                                          "ORDER BY {} {}, a.\"accountId\"",
                                          s.orderBy, dir));
         r.next();)
      out.push_back(r.get_int64(0));
    return out;
  }
  // The page of pageSize 50 and its total against the slice of want.
  void expectPage(const Sort& s, const std::string& dir, int page, const std::vector<int64_t>& want,
                  const std::string& when) {
    const json j =
        get(fmt::format("/api/v1/accounts?type=2&sortBy={}&sortDir={}&pageSize=50&page={}", s.sortBy, dir, page)).json();
    std::vector<int64_t> got;
    for (const auto& it : j["items"]) got.push_back(it["id"]);
    const size_t from = std::min(want.size(), static_cast<size_t>(page - 1) * 50);
    const std::vector<int64_t> slice(want.begin() + static_cast<std::ptrdiff_t>(from),
                                     want.begin() + static_cast<std::ptrdiff_t>(std::min(want.size(), from + 50)));
    EXPECT_EQ(got, slice) << s.sortBy << " " << dir << " page " << page << " " << when;
    EXPECT_EQ(j["totalCount"], want.size()) << s.sortBy << " " << dir << " " << when;
  }
  void expectEveryDeepPage(const std::string& when) {
    for (const auto& s : kSorts) {
      for (const std::string dir : {"asc", "desc"}) {
        const std::vector<int64_t> want = sorted(s, dir);
        const int last = static_cast<int>((want.size() + 49) / 50);
        // The last first: it reads as before and leaves the walk that keeps
        // the marks to the background; then pages that start from them,
        // between them and on a mark.
        for (int page : {last, 1, 6, 7, 11, 16, 21, 26, last - 1, last + 1}) {
          expectPage(s, dir, page, want, when);
          app.background.drain();
        }
      }
    }
  }
  const std::vector<Sort> kSorts = {
      {"", "a.\"accountId\""},
      {"txt", "a.\"accountTxt\""},
      {"code", "a.\"accountCode\""},
      {"balance", "a.\"accountBalance\""},
  };
};

TEST_F(PartyDeepPages, EveryPageIsTheSliceOfTheSortBeforeAndAfterWriters) {
  expectEveryDeepPage("before the writers");
  struct Write {
    const char* what;
    std::string sql;
  };
  const std::vector<Write> writes = {
      {"a party added",
       "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\", \"accountBalance\") "
       "VALUES ('Party 0100a', 2, 'C-0500a', 10)"},
      {"a party renamed",
       "UPDATE \"account\" SET \"accountTxt\" = 'Party 0000a', \"accountCode\" = 'C-9999' "
       "WHERE \"accountId\" = (SELECT MAX(\"accountId\") FROM \"account\" WHERE \"accountType\" = 2 "
       "AND \"accountId\" < 1500)"},
      {"a party deleted",
       "UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = "
       "(SELECT MIN(\"accountId\") FROM \"account\" WHERE \"accountType\" = 2 "
       "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE AND \"accountId\" > 40)"},
      {"a balance changed",
       "UPDATE \"account\" SET \"accountBalance\" = 5 WHERE \"accountId\" = "
       "(SELECT MIN(\"accountId\") FROM \"account\" WHERE \"accountType\" = 2 "
       "AND \"accountId\" > 700)"},
  };
  for (const auto& w : writes) {
    inst.db()->exec(inst.ctx(), w.sql);
    expectEveryDeepPage(w.what);
  }
}

TEST_F(PartyDeepPages, ADeepPageReadsAboutItsOwnRows) {
  for (const auto& s : kSorts) {
    for (const std::string dir : {"asc", "desc"}) {
      const std::vector<int64_t> want = sorted(s, dir);
      const int last = static_cast<int>((want.size() + 49) / 50);
      const std::string path =
          fmt::format("/api/v1/accounts?type=2&sortBy={}&sortDir={}&pageSize=50&page=", s.sortBy, dir);
      ASSERT_EQ(get(path + std::to_string(last)).status, 200);
      app.background.drain();  // the walk that keeps the marks
      for (int page : {last - 1, last - 3, 20}) {
        const int64_t before = ts::recordReads(inst.db(), "account");
        EXPECT_EQ(get(path + std::to_string(page)).json()["items"].size(), 50u);
        // A mark every kPageMarkEvery rows: the walk from it, the page's
        // rows by id; against the 1,000 and more before the page.
        EXPECT_LT(ts::recordReads(inst.db(), "account") - before, handler::kPageMarkEvery + 200)
            << s.sortBy << " " << dir << " page " << page;
      }
    }
  }
}

// A process that kept no marks in memory (a start, another server on the
// database) walks a middle page from the marks a walk kept in the database
// while the count of changes they were taken under stands; after a write of
// another transaction they are not used, and every page is still the slice.
TEST_F(PartyDeepPages, AFreshProcessWalksAMiddlePageFromTheKeptMarksWhileTheirCountStands) {
  const std::vector<Sort> sorts(kSorts.begin() + 1, kSorts.end());
  const auto walkEverySort = [&] {
    for (const auto& s : sorts)
      for (const std::string dir : {"asc", "desc"}) {
        ASSERT_EQ(get(fmt::format("/api/v1/accounts?type=2&sortBy={}&sortDir={}&page=40", s.sortBy, dir)).status, 200);
        app.background.drain();
      }
    handler::forgetPageMarks();  // as in a fresh process
  };
  // The middle page of each sort each way, no walk meanwhile.
  const auto expectMiddlePages = [&](const std::string& when, bool fromKeptMarks) {
    app.background.hold();
    for (const auto& s : sorts) {
      for (const std::string dir : {"asc", "desc"}) {
        const std::vector<int64_t> want = sorted(s, dir);
        const int page = static_cast<int>(want.size() / 100) + 1;
        const int64_t before = ts::recordReads(inst.db(), "account");
        expectPage(s, dir, page, want, when);
        // From the mark before the page, and the page's rows by id; against
        // the 700 and more on either side of the middle.
        if (fromKeptMarks) {
          EXPECT_LT(ts::recordReads(inst.db(), "account") - before, handler::kPageMarkEvery + 200)
              << s.sortBy << " " << dir << " " << when;
        }
      }
    }
    app.background.release();
    app.background.drain();
    handler::forgetPageMarks();
  };
  walkEverySort();
  expectMiddlePages("after a walk", true);
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"a party added",
       "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\", \"accountBalance\") "
       "VALUES ('Party 0000a', 2, 'C-0000a', 0)"},
      {"a party renamed",
       "UPDATE \"account\" SET \"accountTxt\" = 'Party 9999a', \"accountCode\" = 'C-9999', \"accountBalance\" = 99 "
       "WHERE \"accountId\" = (SELECT MIN(\"accountId\") FROM \"account\" WHERE \"accountType\" = 2 "
       "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE AND \"accountTxt\" LIKE 'Party 0%')"},
      {"a party deleted",
       "UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = "
       "(SELECT MIN(\"accountId\") FROM \"account\" WHERE \"accountType\" = 2 "
       "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE AND \"accountTxt\" LIKE 'Party 00%')"},
  };
  for (const auto& [what, sql] : writes) {
    inst.db()->exec(inst.ctx(), sql);
    expectMiddlePages(what, false);
    walkEverySort();
    expectMiddlePages(what + ", walked again", true);
  }
}

// A start walks each list of a type holding pages far down, in each sort
// each way, and keeps the marks in the database: a fresh process's first
// middle page reads from them, though no page had walked the list; after a
// write of another transaction the next start's walk keeps them anew.
TEST_F(PartyDeepPages, AStartWalksTheListsSoAFreshProcessReadsAMiddlePageFromMarks) {
  const std::vector<Sort> sorts(kSorts.begin() + 1, kSorts.end());
  const std::pair<std::string, std::string> starts[] = {
      {"on a database no page walked", ""},
      {"after a party added",
       "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\", \"accountBalance\") "
       "VALUES ('Party 0000a', 2, 'C-0000a', 0)"},
  };
  for (const auto& [when, sql] : starts) {
    if (!sql.empty()) inst.db()->exec(inst.ctx(), sql);
    app.background.drain();
    handler::forgetPageMarks();
    walkPartyPagesAhead(inst.ctx(), inst.db());
    handler::forgetPageMarks();  // as in a fresh process
    app.background.hold();
    for (const auto& s : sorts) {
      for (const std::string dir : {"asc", "desc"}) {
        const std::vector<int64_t> want = sorted(s, dir);
        const int page = static_cast<int>(want.size() / 100) + 1;
        const int64_t before = ts::recordReads(inst.db(), "account");
        expectPage(s, dir, page, want, when);
        // Against the 700 and more on either side of the middle.
        EXPECT_LT(ts::recordReads(inst.db(), "account") - before, handler::kPageMarkEvery + 200)
            << s.sortBy << " " << dir << " " << when;
      }
    }
    app.background.release();
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing

namespace qorvan::ledger::testing {
namespace {

// The sort by card over more customers than it sorts in full: cards named
// apart, two customers on one card, customers of no card. (A party on a
// deleted card is moved to another card in the background.)
class PartyDeepPagesByCard : public ts::SignedInHttp {
 protected:
  void SetUp() override {
    SignedInHttp::SetUp();
    ASSERT_EQ(get("/api/v1/accounts?type=2").status, 200);
    inst.db()->exec(inst.ctx(),
                    "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE card INTEGER; BEGIN "
                    "card = NULL; WHILE (i <= 5600) DO BEGIN "
                    "IF (MOD(:i, 4) <> 0) THEN BEGIN card = 100000 + :i; INSERT INTO \"accountCard\" (\"accountCardId\", "
                    "\"accountCardCode\", \"accountCardTxt\", \"accountCardIsDeleted\") VALUES (:card, 'D-' || :i, "
                    "'Card ' || LPAD(MOD(:i * 37, 5601), 4, '0'), FALSE); END "
                    "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountAccountCardId\", "
                    "\"accountIsDeleted\") VALUES ('Party ' || :i, IIF(MOD(:i, 50) = 0, 1, 2), "
                    "IIF(MOD(:i, 31) = 0, NULL, :card), MOD(:i, 23) = 0); i = i + 1; END END");
  }
  std::vector<int64_t> sorted(const std::string& dir) {
    std::vector<int64_t> out;
    for (db::Rows r = inst.db()->query(
             inst.ctx(),
             fmt::format("SELECT a.\"accountId\" FROM \"account\" a LEFT JOIN \"accountCard\" ac ON "
                         "ac.\"accountCardId\" = a.\"accountAccountCardId\" WHERE a.\"accountType\" = 2 AND "
                         "a.\"accountIsDeleted\" IS DISTINCT FROM TRUE ORDER BY CASE WHEN ac.\"accountCardIsDeleted\" "
                         "IS DISTINCT FROM TRUE THEN COALESCE(ac.\"accountCardTxt\", '') ELSE '' END {}, "
                         "a.\"accountId\"",
                         dir));
         r.next();)
      out.push_back(r.get_int64(0));
    return out;
  }
  std::vector<int64_t> page(const std::string& dir, int n) {
    std::vector<int64_t> got;
    const auto r = get(fmt::format("/api/v1/accounts?type=2&sortBy=accountCard&sortDir={}&pageSize=50&page={}", dir, n));
    EXPECT_EQ(r.status, 200) << r.res.body;
    const json j = r.json();
    for (const auto& it : j["items"]) got.push_back(it["id"]);
    return got;
  }
  int64_t reads() { return ts::recordReads(inst.db(), "account") + ts::recordReads(inst.db(), "accountCard"); }
};

TEST_F(PartyDeepPagesByCard, PagesAreTheSliceOfTheSortAndReadAboutTheirOwnRows) {
  const std::vector<std::string> writes = {
      "",
      "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'Card 0000a' WHERE \"accountCardId\" = "
      "(SELECT MAX(\"accountCardId\") FROM \"accountCard\" WHERE \"accountCardCode\" LIKE 'D-%')",
      "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'Card 9999a' WHERE \"accountCardCode\" = 'D-2001'",
      "UPDATE \"account\" SET \"accountAccountCardId\" = NULL WHERE \"accountTxt\" = 'Party 3001'"};
  for (const auto& w : writes) {
    if (!w.empty()) inst.db()->exec(inst.ctx(), w);
    for (const std::string dir : {"asc", "desc"}) {
      const std::vector<int64_t> want = sorted(dir);
      ASSERT_GT(want.size(), 5000u);
      const int last = static_cast<int>((want.size() + 49) / 50);
      for (int n : {last, 1, 9, 40, 61, last - 2, last - 1}) {
        const int64_t before = reads();
        const std::vector<int64_t> got = page(dir, n);
        app.background.drain();  // the walk that keeps the marks, after the first far down
        const size_t from = std::min(want.size(), static_cast<size_t>(n - 1) * 50);
        EXPECT_EQ(got,
                  std::vector<int64_t>(want.begin() + static_cast<std::ptrdiff_t>(from),
                                       want.begin() + static_cast<std::ptrdiff_t>(std::min(want.size(), from + 50))))
            << dir << " page " << n << " " << w;
        // After the first page far down has walked the list: the walk from
        // a mark, the customers of no card, the page's rows; against the
        // 2,000 and more before it.
        if (n != last && n > 9) {
          EXPECT_LT(reads() - before, 1500) << dir << " page " << n << " " << w;
        }
      }
    }
  }
}

// A fresh process (no marks in memory) walks a middle page by card from the
// marks a walk kept in the database, while the counts of changes of the
// parties and the cards stand; after a card's rename of another
// transaction the page is still the slice.
TEST_F(PartyDeepPagesByCard, AFreshProcessWalksAMiddlePageFromTheKeptMarks) {
  const std::vector<std::string> writes = {
      "", "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'Card 0000a' WHERE \"accountCardCode\" = 'D-2001'"};
  for (const auto& w : writes) {
    if (!w.empty()) inst.db()->exec(inst.ctx(), w);
    for (const std::string dir : {"asc", "desc"}) {
      const std::vector<int64_t> want = sorted(dir);
      const int last = static_cast<int>((want.size() + 49) / 50);
      ASSERT_EQ(page(dir, last).size(), want.size() - static_cast<size_t>(last - 1) * 50);
      app.background.drain();  // the walk that keeps the marks
      handler::forgetPageMarks();
      app.background.hold();
      const int middle = last / 2;
      const int64_t before = reads();
      const size_t from = static_cast<size_t>(middle - 1) * 50;
      EXPECT_EQ(page(dir, middle), std::vector<int64_t>(want.begin() + static_cast<std::ptrdiff_t>(from),
                                                        want.begin() + static_cast<std::ptrdiff_t>(from + 50)))
          << dir << " " << w;
      EXPECT_LT(reads() - before, 1500) << dir << " " << w;
      app.background.release();
      app.background.drain();
    }
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing
