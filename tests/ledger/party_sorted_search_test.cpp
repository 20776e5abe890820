// A party list's search sorted by card or by balance descending: its page
// read down the sort's index, stopping after the page, instead of sorting
// every match. Through the real route table, signed in on a fresh
// installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "support/http_call.hpp"
#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

constexpr int kCustomers = 2500;  // more than a type read whole
constexpr int kEmployees = 300;

class PartySortedSearch : public ts::SignedInHttp {
 protected:
  // Customers "Customer <i>" coded "C-<i>" (every seventh deleted), each
  // with a card of its own named "Card <n>" where three share a name,
  // except every eleventh (no card), every 53rd (its card deleted)
  // and every 67th (an unnamed card); balances 0..4, every
  // nineteenth none. Employees with cards of the same names beside them.
  void seed() {
    ASSERT_EQ(get("/api/v1/accounts?type=2&search=tomer").status, 200);
    inst.db()->exec(
        inst.ctx(),
        fmt::format(
            "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE card INTEGER; BEGIN WHILE (i <= {0}) DO BEGIN "
            "card = NULL; IF (MOD(i, 11) <> 0) THEN INSERT INTO \"accountCard\" (\"accountCardCode\", "
            "\"accountCardTxt\", \"accountCardType\", \"accountCardIsDeleted\") VALUES ('K-' || :i, "
            "IIF(MOD(:i, 67) = 0, NULL, 'Card ' || LPAD(MOD(:i * 37, {2}), 4, '0')), 'detail', MOD(:i, 53) = 0) "
            "RETURNING \"accountCardId\" INTO :card; "
            "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\", \"accountAccountCardId\", "
            "\"accountBalance\", \"accountIsDeleted\") VALUES ('Customer ' || :i, 2, 'C-' || :i, :card, "
            "IIF(MOD(:i, 19) = 0, NULL, MOD(:i, 5)), MOD(:i, 7) = 0); i = i + 1; END "
            "i = 1; WHILE (i <= {1}) DO BEGIN INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", "
            "\"accountCardType\", \"accountCardIsDeleted\") VALUES ('E-' || :i, 'Card ' || LPAD(MOD(:i * 7, {2}), 4, "
            "'0'), 'detail', FALSE) RETURNING \"accountCardId\" INTO :card; INSERT INTO \"account\" "
            "(\"accountTxt\", \"accountType\", \"accountCode\", \"accountAccountCardId\", \"accountIsDeleted\") "
            "VALUES ('Employee ' || :i, 0, 'E-' || :i, :card, FALSE); i = i + 1; END END",
            kCustomers, kEmployees, kCustomers / 3));
  }

  // The ids of the type's live parties containing text, in the sort's
  // order (its ties in id order).
  std::vector<int64_t> matches(int type, const std::string& text, const std::string& order) {
    std::vector<int64_t> ids;
    db::Rows r = inst.db()->query(
        inst.ctx(),
        "SELECT a.\"accountId\" FROM \"account\" a LEFT JOIN \"accountCard\" ac ON ac.\"accountCardId\" = "
        "a.\"accountAccountCardId\" AND ac.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE WHERE a.\"accountType\" = ? "
        "AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE AND (a.\"accountTxt\" CONTAINING ? OR a.\"accountCode\" "
        "CONTAINING ? OR a.\"accountBarcode\" CONTAINING ? OR a.\"accountPhone1\" CONTAINING ? OR "
        "a.\"accountPhone2\" CONTAINING ? OR a.\"accountPhone3\" CONTAINING ?) ORDER BY " +
            order,
        {int64_t{type}, text, text, text, text, text, text});
    while (r.next()) ids.push_back(r.get_int64(0));
    return ids;
  }

  struct Read {
    json reply;
    int64_t accounts = 0, cards = 0;
  };
  Read read(const std::string& target) {
    const int64_t accounts = ts::recordReads(inst.db(), "account");
    const int64_t cards = ts::recordReads(inst.db(), "accountCard");
    const auto r = get(target);
    Read out;
    out.accounts = ts::recordReads(inst.db(), "account") - accounts;
    out.cards = ts::recordReads(inst.db(), "accountCard") - cards;
    EXPECT_EQ(r.status, 200) << r.res.body;
    out.reply = r.json();
    return out;
  }

  static std::vector<int64_t> ids(const json& j) {
    std::vector<int64_t> out;
    for (const auto& it : j["items"]) out.push_back(it["id"]);
    return out;
  }

  struct Case {
    const char* search;  // "" for none
    const char* query;   // sort and page
    const char* order;   // the same in SQL
    int skip, take;
    int64_t maxAccounts;  // account records read at most, 0: unbounded
  };
  // Each case's total and page are those of every match sorted; its reads
  // stay within its bound (its cards' within cardsBeyond more, if given).
  void expectPages(int type, const std::vector<Case>& cases, std::optional<int64_t> cardsBeyond) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("type {} search '{}' {}", type, c.search, c.query));
      // CONTAINING '' holds for every name.
      const std::vector<int64_t> all = matches(type, c.search, c.order);
      const std::vector<int64_t> want(all.begin() + std::min<size_t>(c.skip, all.size()),
                                      all.begin() + std::min<size_t>(c.skip + c.take, all.size()));
      const std::string target =
          fmt::format("/api/v1/accounts?type={}{}{}{}", type, *c.search ? "&search=" : "", c.search, c.query);
      ASSERT_EQ(get(target).status, 200);
      app.background.drain();
      const Read r = read(target);
      EXPECT_EQ(r.reply["totalCount"], static_cast<int64_t>(all.size()));
      EXPECT_EQ(ids(r.reply), want);
      if (c.maxAccounts > 0) {
        EXPECT_LE(r.accounts, c.maxAccounts) << "account records read of " << all.size() << " matches";
        if (cardsBeyond) {
          EXPECT_LE(r.cards, c.maxAccounts + *cardsBeyond) << "accountCard records read";
        }
      }
    }
  }
};

constexpr const char* kCardAsc = "COALESCE(ac.\"accountCardTxt\", ''), a.\"accountId\"";
constexpr const char* kCardDesc = "COALESCE(ac.\"accountCardTxt\", '') DESC, a.\"accountId\"";
constexpr const char* kBalanceDesc = "a.\"accountBalance\" DESC, a.\"accountId\"";

// Each way, first, later and last pages, pages that cut a run of cards of
// one name or the parties of no card: the total and the page are those of
// every match sorted. A page near the start reads about its own parties,
// not every match (a sort of all of them reads them all).
TEST_F(PartySortedSearch, APageReadsAboutItsOwnPartiesInTheSortsOrder) {
  seed();
  const std::vector<Case> cases = {
      {"tomer", "&sortBy=accountCard", kCardAsc, 0, 50, 700},
      {"tomer", "&sortBy=accountCard&pageSize=7&page=50", kCardAsc, 343, 7, 800},
      {"tomer", "&sortBy=accountCard&sortDir=desc", kCardDesc, 0, 50, 700},
      {"tomer", "&sortBy=accountCard&sortDir=desc&page=3", kCardDesc, 100, 50, 800},
      {"tomer", "&sortBy=accountCard&sortDir=desc&pageSize=9&page=13", kCardDesc, 108, 9, 800},
      {"tomer", "&sortBy=accountCard&sortDir=desc&pageSize=100&page=12", kCardDesc, 1100, 100, 0},
      {"tomer", "&sortBy=accountCard&sortDir=desc&pageSize=100&page=13", kCardDesc, 1200, 100, 0},
      {"tomer", "&sortBy=accountCard&pageSize=100&page=2", kCardAsc, 100, 100, 0},
      {"tomer", "&sortBy=balance&sortDir=desc", kBalanceDesc, 0, 50, 200},
      {"tomer", "&sortBy=balance&sortDir=desc&pageSize=40&page=7", kBalanceDesc, 240, 40, 700},
      {"tomer", "&sortBy=balance&sortDir=desc&pageSize=100&page=13", kBalanceDesc, 1200, 100, 0},
      {"12", "&sortBy=accountCard", kCardAsc, 0, 50, 0},
      {"12", "&sortBy=accountCard&sortDir=desc&pageSize=10&page=2", kCardDesc, 10, 10, 0},
      {"12", "&sortBy=balance&sortDir=desc&pageSize=10&page=3", kBalanceDesc, 20, 10, 0},
  };
  // The kept counts the walk weighs its length by.
  ASSERT_EQ(get("/api/v1/accounts?type=2").status, 200);
  app.background.drain();
  expectPages(2, cases, kEmployees);
}

// Employees with no card but a few (a card of their own, one deleted,
// named like the others'): sorted by card, with a search or without, each
// way, a page among those of no card reads about its own parties, not all
// of them; pages across and past them are the slices of the whole sort.
TEST_F(PartySortedSearch, ATypeOfFewCardsReadsItsPageOfNoCardByID) {
  constexpr int kCardless = 2600;  // more than are read whole
  ASSERT_EQ(get("/api/v1/accounts?type=0&search=10").status, 200);
  inst.db()->exec(
      inst.ctx(),
      fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE card INTEGER; BEGIN WHILE (i <= {0}) DO BEGIN "
                  "card = NULL; IF (MOD(i, 97) = 0) THEN INSERT INTO \"accountCard\" (\"accountCardCode\", "
                  "\"accountCardTxt\", \"accountCardType\", \"accountCardIsDeleted\") VALUES ('W-' || :i, 'Wages ' || "
                  "MOD(:i, 3), 'detail', MOD(:i, 5) = 0) RETURNING \"accountCardId\" INTO :card; INSERT INTO "
                  "\"account\" (\"accountTxt\", \"accountType\", \"accountCode\", \"accountAccountCardId\", "
                  "\"accountIsDeleted\") VALUES ('Worker ' || :i, 0, IIF(MOD(:i, 4) = 0, NULL, 'W-' || :i), :card, "
                  "MOD(:i, 9) = 0); i = i + 1; END END",
                  kCardless));
  ASSERT_EQ(get("/api/v1/accounts?type=0").status, 200);
  app.background.drain();
  const std::vector<Case> cases = {
      {"", "&sortBy=accountCard", kCardAsc, 0, 50, 600},
      {"", "&sortBy=accountCard&page=4", kCardAsc, 150, 50, 1100},
      {"", "&sortBy=accountCard&sortDir=desc", kCardDesc, 0, 50, 600},
      {"", "&sortBy=accountCard&sortDir=desc&pageSize=20&page=2", kCardDesc, 20, 20, 600},
      {"", "&sortBy=accountCard&pageSize=100&page=23", kCardAsc, 2200, 100, 0},
      {"", "&sortBy=accountCard&pageSize=100&page=24", kCardAsc, 2300, 100, 0},
      {"", "&sortBy=accountCard&sortDir=desc&pageSize=100&page=24", kCardDesc, 2300, 100, 0},
      {"ker", "&sortBy=accountCard", kCardAsc, 0, 50, 600},
      {"ker", "&sortBy=accountCard&sortDir=desc&page=2", kCardDesc, 50, 50, 900},
      {"ker", "&sortBy=accountCard&pageSize=100&page=24", kCardAsc, 2300, 100, 0},
      {"ker", "&sortBy=accountCard&sortDir=desc&pageSize=100&page=24", kCardDesc, 2300, 100, 0},
      {"w-1", "&sortBy=accountCard&sortDir=desc&pageSize=30&page=3", kCardDesc, 60, 30, 0},
  };
  expectPages(0, cases, std::nullopt);
}

// Writes committed by another transaction between two requests (a new
// party, a card renamed across the page, a card deleted, a party deleted)
// show in the next total and page; one still open does not.
TEST_F(PartySortedSearch, WritesOfAnotherTransactionShowInTheNextPage) {
  seed();
  ASSERT_EQ(get("/api/v1/accounts?type=2").status, 200);
  app.background.drain();
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    for (const char* sort :
         {"&sortBy=accountCard", "&sortBy=accountCard&sortDir=desc", "&sortBy=balance&sortDir=desc"}) {
      SCOPED_TRACE(sort);
      const std::string order = std::string(sort).find("balance") != std::string::npos ? kBalanceDesc
                                : std::string(sort).find("desc") != std::string::npos  ? kCardDesc
                                                                                       : kCardAsc;
      const std::vector<int64_t> all = matches(2, "tomer", order);
      const json j = get(fmt::format("/api/v1/accounts?type=2&search=tomer{}&pageSize=30", sort)).json();
      EXPECT_EQ(j["totalCount"], static_cast<int64_t>(all.size()));
      EXPECT_EQ(ids(j), std::vector<int64_t>(all.begin(), all.begin() + std::min<size_t>(30, all.size())));
    }
    app.background.drain();
  };
  check("as seeded");
  inst.db()->exec(inst.ctx(),
                  "EXECUTE BLOCK AS DECLARE card INTEGER; BEGIN INSERT INTO \"accountCard\" (\"accountCardCode\", "
                  "\"accountCardTxt\", \"accountCardType\") VALUES ('K-new', 'Card 0000', 'detail') RETURNING "
                  "\"accountCardId\" INTO :card; INSERT INTO \"account\" (\"accountTxt\", \"accountType\", "
                  "\"accountAccountCardId\", \"accountBalance\", \"accountIsDeleted\") VALUES ('Customer new', 2, :card, "
                  "9, FALSE); END");
  check("inserted");
  inst.db()->exec(inst.ctx(),
                  "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'Card 9999' WHERE \"accountCardCode\" = 'K-new'");
  inst.db()->exec(inst.ctx(),
                  "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'A card' WHERE \"accountCardCode\" = 'K-500'");
  check("renamed");
  inst.db()->exec(inst.ctx(),
                  "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardCode\" = 'K-new'");
  check("card deleted");
  inst.db()->exec(inst.ctx(),
                  "UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountTxt\" = 'Customer 500'");
  check("party deleted");
  const size_t before = matches(2, "tomer", kCardAsc).size();
  db::Tx open = inst.db()->begin(inst.ctx(), db::TxOptions::read_write());
  open.exec(inst.ctx(),
            "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountIsDeleted\") VALUES ('Customer open', 2, "
            "FALSE)");
  const json j = get("/api/v1/accounts?type=2&search=tomer&sortBy=accountCard&pageSize=30").json();
  EXPECT_EQ(j["totalCount"], static_cast<int64_t>(before));
  open.rollback();
}

}  // namespace
}  // namespace qorvan::ledger::testing
