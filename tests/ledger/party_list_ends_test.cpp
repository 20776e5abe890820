// The party list's pages near its end and its searches of one character,
// through the real route table: the rows and the total are those of a sort
// of every party of the type (equal keys in id order), and such a page reads
// about its own rows, not every party before it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

// The sort by card in SQL: the parties of no live card keyed ''.
constexpr const char* kByCard =
    "CASE WHEN ac.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE THEN COALESCE(ac.\"accountCardTxt\", '') ELSE '' END";

class PartyListPages : public ts::SignedInHttp {
 protected:
  // The type's live parties holding search (none: all), in order.
  std::vector<int64_t> sorted(const std::string& order, const std::string& search = "", int type = 2) {
    std::vector<int64_t> out;
    std::vector<db::Value> params{int64_t{type}};
    std::string cond;
    if (!search.empty()) {
      cond = " AND (a.\"accountTxt\" CONTAINING ? OR a.\"accountCode\" CONTAINING ?)";
      params.insert(params.end(), {search, search});
    }
    for (db::Rows r =
             inst.db()->query(inst.ctx(),
                              fmt::format("SELECT a.\"accountId\" FROM \"account\" a LEFT JOIN \"accountCard\" ac ON "
                                          "ac.\"accountCardId\" = a.\"accountAccountCardId\" WHERE a.\"accountType\" = ? "
                                          "AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE{} ORDER BY {}",
                                          cond, order),
                              params);
         r.next();)
      out.push_back(r.get_int64(0));
    return out;
  }
  static std::vector<int64_t> slice(const std::vector<int64_t>& all, size_t from, size_t n) {
    from = std::min(from, all.size());
    return {all.begin() + static_cast<std::ptrdiff_t>(from),
            all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from + n))};
  }
  struct Page {
    std::vector<int64_t> ids;
    int64_t total = -1;
    int64_t reads = 0;  // account records read
  };
  // One request, its own queued work held back while its reads are taken
  // (and after, unless settle).
  Page ask(const std::string& target, bool settle = true) {
    if (settle) app.background.hold();
    const int64_t before = ts::recordReads(inst.db(), "account");
    const auto r = get(target);
    Page p;
    p.reads = ts::recordReads(inst.db(), "account") - before;
    if (settle) {
      app.background.release();
      app.background.drain();
    }
    EXPECT_EQ(r.status, 200) << r.res.body;
    const json j = r.json();
    for (const auto& it : j["items"]) p.ids.push_back(it["id"]);
    p.total = j["totalCount"];
    return p;
  }
};

class PartyListEnds : public PartyListPages {
 protected:
  // Names unique, every tenth code missing, balances in three long runs,
  // vendors among the customers, every 23rd deleted.
  void SetUp() override {
    SignedInHttp::SetUp();
    ASSERT_EQ(get("/api/v1/accounts?type=2").status, 200);
    inst.db()->exec(inst.ctx(),
                    "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 3000) DO BEGIN "
                    "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\", \"accountBalance\", "
                    "\"accountIsDeleted\") VALUES ('Party ' || LPAD(MOD(:i * 37, 3001), 4, '0'), "
                    "IIF(MOD(:i, 9) = 0, 1, 2), IIF(MOD(:i, 10) = 0, NULL, 'C-' || LPAD(MOD(:i * 53, 3007), 4, '0')), "
                    "MOD(:i, 3) * 10, MOD(:i, 23) = 0); i = i + 1; END END");
    // The kept count takes in the rows written behind its back.
    ASSERT_EQ(get("/api/v1/accounts?type=2").status, 200);
    app.background.drain();
  }
  struct Sort {
    std::string sortBy, asc, desc;  // the query's key, the order each way in SQL
  };
  const std::vector<Sort> kSorts = {
      {"", "a.\"accountId\"", "a.\"accountId\" DESC"},
      {"txt", "a.\"accountTxt\", a.\"accountId\"", "a.\"accountTxt\" DESC, a.\"accountId\""},
      {"code", "a.\"accountCode\" NULLS FIRST, a.\"accountId\"", "a.\"accountCode\" DESC NULLS LAST, a.\"accountId\""},
      {"balance", "a.\"accountBalance\", a.\"accountId\"", "a.\"accountBalance\" DESC, a.\"accountId\""},
  };
};

// The first page asked past the middle of each sort each way, no page mark
// kept yet, reads from the list's end: about the rows after it, fewer than
// the rows before it that a read from the first row passes.
TEST_F(PartyListEnds, APagePastTheMiddleReadsFromTheEnd) {
  // No walk keeps the marks meanwhile, as in a fresh process.
  app.background.hold();
  for (const Sort& s : kSorts) {
    for (const std::string dir : {"asc", "desc"}) {
      const std::vector<int64_t> want = sorted(dir == "asc" ? s.asc : s.desc);
      const auto total = static_cast<int64_t>(want.size());
      const int64_t last = (total + 49) / 50;
      // The last page, one cut by the end of a run of equal keys, one
      // further up: each list's first far down.
      for (const int64_t page : {last, last - 3, last * 3 / 4}) {
        SCOPED_TRACE(fmt::format("sort {} {} page {} of {}", s.sortBy, dir, page, last));
        const int64_t skip = (page - 1) * 50;
        const Page got =
            ask(fmt::format("/api/v1/accounts?type=2&sortBy={}&sortDir={}&pageSize=50&page={}", s.sortBy, dir, page),
                false);
        EXPECT_EQ(got.ids, slice(want, static_cast<size_t>(skip), 50));
        EXPECT_EQ(got.total, total);
        EXPECT_LT(got.reads, std::min(skip, 2 * (total - skip) + 150)) << "account records read";
      }
    }
  }
  app.background.release();
  app.background.drain();
}

// A page in the middle by id, each way, asked first in a process that has
// kept no page mark (none is walked meanwhile), and again after writes of
// another transaction (an insert, a deletion, a move to another type, a
// party given back): read from the page's block of ids, about its own rows,
// not the rows before it from either end.
TEST_F(PartyListEnds, AMiddlePageByIdReadsAboutItsOwnRowsWithNoMarkKept) {
  app.background.hold();
  const std::vector<std::string> writes = {
      "",
      "INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('Party new', 2)",
      "UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountTxt\" = 'Party 0004'",
      "UPDATE \"account\" SET \"accountType\" = 1 WHERE \"accountTxt\" = 'Party 0010'",
      "UPDATE \"account\" SET \"accountIsDeleted\" = FALSE WHERE \"accountId\" = (SELECT MIN(\"accountId\") "
      "FROM \"account\" WHERE \"accountIsDeleted\" IS TRUE AND \"accountType\" = 2)",
  };
  for (const std::string& w : writes) {
    if (!w.empty()) inst.db()->exec(inst.ctx(), w);
    for (const std::string dir : {"asc", "desc"}) {
      const std::vector<int64_t> want = sorted(dir == "asc" ? "a.\"accountId\"" : "a.\"accountId\" DESC");
      const auto total = static_cast<int64_t>(want.size());
      for (const int64_t page : {(total + 49) / 100, (total + 49) / 100 + 1}) {
        SCOPED_TRACE(fmt::format("{} page {} {}", dir, page, w));
        const int64_t skip = (page - 1) * 50;
        const Page got = ask(fmt::format("/api/v1/accounts?type=2&sortDir={}&pageSize=50&page={}", dir, page), false);
        EXPECT_EQ(got.ids, slice(want, static_cast<size_t>(skip), 50));
        EXPECT_EQ(got.total, total);
        // A block's parties before the page, the page and its rows by id.
        EXPECT_LT(got.reads, 400) << "account records read, of " << skip << " before the page";
      }
    }
  }
  app.background.release();
  app.background.drain();
}

// A search of one character most parties hold: each sort each way and a
// later page give every match's rows and total; once its count is kept, a
// page reads about its own rows, not every party to count the matches.
TEST_F(PartyListEnds, AOneCharacterSearchKeepsItsCountAndReadsItsPage) {
  struct Case {
    std::string query, order;
    size_t skip;
  };
  const std::vector<Case> cases = {
      {"", "a.\"accountId\"", 0},
      {"&sortDir=desc&page=2", "a.\"accountId\" DESC", 50},
      {"&sortBy=txt", "a.\"accountTxt\", a.\"accountId\"", 0},
      {"&sortBy=txt&sortDir=desc&page=2", "a.\"accountTxt\" DESC, a.\"accountId\"", 50},
      {"&sortBy=code&page=3", "a.\"accountCode\" NULLS FIRST, a.\"accountId\"", 100},
      {"&sortBy=balance&sortDir=desc", "a.\"accountBalance\" DESC, a.\"accountId\"", 0},
      {"&sortBy=accountCard&page=2", std::string(kByCard) + ", a.\"accountId\"", 50},
  };
  for (const std::string search : {"7", "p"}) {
    const std::vector<int64_t> any = sorted("a.\"accountId\"", search);
    ASSERT_GT(any.size(), 1000u);  // a search worth keeping
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("search {} {}", search, c.query));
      const std::string target = fmt::format("/api/v1/accounts?type=2&search={}&pageSize=50{}", search, c.query);
      const std::vector<int64_t> want = slice(sorted(c.order, search), c.skip, 50);
      for (const char* when : {"first", "kept"}) {
        const Page got = ask(target);
        EXPECT_EQ(got.ids, want) << when;
        EXPECT_EQ(got.total, static_cast<int64_t>(any.size())) << when;
      }
      // Against every party the count alone would read.
      EXPECT_LT(ask(target).reads, 1000) << "account records read";
    }
  }
}

// Writes committed by another transaction (an insert, a rename into and
// out of the search, a deletion) show in the next total and rows of a kept
// one-character search and of a page read from the end.
TEST_F(PartyListEnds, WritesOfAnotherTransactionShowInTheNextPage) {
  const auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    const std::vector<int64_t> matches = sorted("a.\"accountId\" DESC", "7");
    Page got = ask("/api/v1/accounts?type=2&search=7&sortDir=desc&pageSize=50&page=2");
    EXPECT_EQ(got.ids, slice(matches, 50, 50));
    EXPECT_EQ(got.total, static_cast<int64_t>(matches.size()));
    const std::vector<int64_t> byName = sorted("a.\"accountTxt\" DESC, a.\"accountId\"");
    const auto last = static_cast<int64_t>((byName.size() + 49) / 50);
    got = ask(fmt::format("/api/v1/accounts?type=2&sortBy=txt&sortDir=desc&pageSize=50&page={}", last));
    EXPECT_EQ(got.ids, slice(byName, static_cast<size_t>(last - 1) * 50, 50));
    EXPECT_EQ(got.total, static_cast<int64_t>(byName.size()));
  };
  check("as seeded");
  check("kept");
  const std::vector<std::string> writes = {
      "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountIsDeleted\") VALUES ('A 7', 2, FALSE)",
      "UPDATE \"account\" SET \"accountTxt\" = 'A 1', \"accountCode\" = NULL WHERE \"accountTxt\" = 'Party 0777'",
      "UPDATE \"account\" SET \"accountTxt\" = 'A 2', \"accountCode\" = 'X7' WHERE \"accountTxt\" = 'Party 0001'",
      "UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountTxt\" = 'Party 0007'",
  };
  for (const std::string& w : writes) {
    inst.db()->exec(inst.ctx(), w);
    check(w);
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing

namespace qorvan::ledger::testing {
namespace {

// The sort by card of a type whose parties are nearly all of no card
// (employees): a few on cards, two cards of one name, a card deleted.
class PartyFewCardsEnds : public PartyListPages {
 protected:
  void SetUp() override {
    SignedInHttp::SetUp();
    ASSERT_EQ(get("/api/v1/accounts?type=0").status, 200);
    inst.db()->exec(inst.ctx(),
                    "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE card INTEGER; BEGIN WHILE (i <= 5600) DO BEGIN "
                    "card = NULL; IF (MOD(:i, 400) = 7) THEN BEGIN card = 200000 + :i; INSERT INTO \"accountCard\" "
                    "(\"accountCardId\", \"accountCardCode\", \"accountCardTxt\", \"accountCardIsDeleted\") VALUES "
                    "(:card, 'E-' || :i, IIF(MOD(:i, 1200) = 7, 'Card same', 'Card ' || (9000 - :i)), :i = 2407); END "
                    "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountAccountCardId\", "
                    "\"accountIsDeleted\") VALUES ('Employee ' || :i, 0, :card, MOD(:i, 23) = 0); i = i + 1; END END");
    ASSERT_EQ(get("/api/v1/accounts?type=0").status, 200);
    app.background.drain();
  }
};

// Pages far down each way, the first of each list, before and after a
// party joins a card: the slice of the sort, read about the page's own
// rows and the few on cards, not every party before the page.
TEST_F(PartyFewCardsEnds, APageFarDownReadsTheFewOnCardsAndItsOwnRows) {
  const std::vector<std::string> writes = {
      "", "UPDATE \"account\" SET \"accountAccountCardId\" = 200007 WHERE \"accountTxt\" = 'Employee 4001'"};
  for (const std::string& w : writes) {
    if (!w.empty()) inst.db()->exec(inst.ctx(), w);
    for (const std::string dir : {"asc", "desc"}) {
      const std::vector<int64_t> want = sorted(fmt::format("{} {}, a.\"accountId\"", kByCard, dir), "", 0);
      const auto total = static_cast<int64_t>(want.size());
      const int64_t last = (total + 49) / 50;
      for (const int64_t page : {last, last - 1, last / 2, int64_t{30}}) {
        SCOPED_TRACE(fmt::format("{} page {} of {} {}", dir, page, last, w));
        const int64_t skip = (page - 1) * 50;
        const Page got =
            ask(fmt::format("/api/v1/accounts?type=0&sortBy=accountCard&sortDir={}&pageSize=50&page={}", dir, page));
        EXPECT_EQ(got.ids, slice(want, static_cast<size_t>(skip), 50));
        EXPECT_EQ(got.total, total);
        // The nearer end's rows up to the page, the few on cards twice.
        EXPECT_LT(got.reads, std::min(skip, total - skip) + 500) << "account records read";
      }
    }
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing

namespace qorvan::ledger::testing {
namespace {

// The sort by card of customers each on a card of their own: names that
// repeat in pairs, a few of no card.
class PartyCardsEnds : public PartyListPages {
 protected:
  void SetUp() override {
    SignedInHttp::SetUp();
    ASSERT_EQ(get("/api/v1/accounts?type=2").status, 200);
    inst.db()->exec(inst.ctx(),
                    "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE card INTEGER; BEGIN WHILE (i <= 5600) DO BEGIN "
                    "card = 300000 + :i; INSERT INTO \"accountCard\" (\"accountCardId\", \"accountCardCode\", "
                    "\"accountCardTxt\", \"accountCardIsDeleted\") VALUES (:card, 'K-' || :i, "
                    "'Card ' || LPAD(MOD(:i * 37, 2801), 4, '0'), FALSE); "
                    "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountAccountCardId\", "
                    "\"accountIsDeleted\") VALUES ('Party ' || :i, 2, IIF(MOD(:i, 97) = 0, NULL, :card), "
                    "MOD(:i, 23) = 0); i = i + 1; END END");
    ASSERT_EQ(get("/api/v1/accounts?type=2").status, 200);
    app.background.drain();
  }
};

// The first page asked past the middle each way, no page mark kept yet:
// the slice of the sort, read from the end of the cards' key, fewer rows
// than those before it.
TEST_F(PartyCardsEnds, APagePastTheMiddleReadsFromTheEnd) {
  app.background.hold();
  for (const std::string dir : {"asc", "desc"}) {
    const std::vector<int64_t> want = sorted(fmt::format("{} {}, a.\"accountId\"", kByCard, dir));
    const auto total = static_cast<int64_t>(want.size());
    const int64_t last = (total + 49) / 50;
    for (const int64_t page : {last, last - 1, last - 7, last * 3 / 4}) {
      SCOPED_TRACE(fmt::format("{} page {} of {}", dir, page, last));
      const int64_t skip = (page - 1) * 50;
      const int64_t cards = ts::recordReads(inst.db(), "accountCard");
      const Page got =
          ask(fmt::format("/api/v1/accounts?type=2&sortBy=accountCard&sortDir={}&pageSize=50&page={}", dir, page),
              false);
      EXPECT_EQ(got.ids, slice(want, static_cast<size_t>(skip), 50));
      EXPECT_EQ(got.total, total);
      EXPECT_LT(got.reads, std::min(skip, 2 * (total - skip) + 300)) << "account records read";
      EXPECT_LT(ts::recordReads(inst.db(), "accountCard") - cards, std::min(skip, 2 * (total - skip) + 300))
          << "accountCard records read";
    }
  }
  app.background.release();
  app.background.drain();
}

}  // namespace
}  // namespace qorvan::ledger::testing
