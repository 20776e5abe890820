// A party list's search among the parties of its type only: a few customers
// beside many numbered employees, through the real route table, signed in
// on a fresh installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/http_call.hpp"
#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

constexpr int kEmployees = 2600;  // more than a type read whole
constexpr int kCustomers = 40;

class PartySearchReads : public ts::SignedInHttp {
 protected:
  // Employees "Employee <i>" coded "E-<i>" (every second with a phone
  // "0510<i>"), each with a card of its own, and customers "Customer <i>"
  // (every seventh deleted, every tenth uncoded).
  void seed() {
    ASSERT_EQ(get("/api/v1/accounts?type=2&search=10").status, 200);
    inst.db()->exec(
        inst.ctx(),
        fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE card INTEGER; BEGIN WHILE (i <= {}) DO BEGIN "
                    "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\", "
                    "\"accountCardIsDeleted\") VALUES ('T-' || :i, 'Card ' || LPAD(MOD(:i * 37, 2609), 4, '0'), "
                    "'detail', FALSE) RETURNING \"accountCardId\" INTO :card; "
                    "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountCode\", \"accountPhone1\", "
                    "\"accountAccountCardId\", \"accountIsDeleted\") VALUES ('Employee ' || :i, 0, 'E-' || :i, "
                    "IIF(MOD(:i, 2) = 0, '0510' || :i, NULL), :card, FALSE); i = i + 1; END "
                    "i = 1; WHILE (i <= {}) DO BEGIN INSERT INTO \"account\" (\"accountTxt\", \"accountType\", "
                    "\"accountCode\", \"accountIsDeleted\") VALUES ('Customer ' || (:i * 5), 2, IIF(MOD(:i, 10) = 0, "
                    "NULL, 'C-' || LPAD(MOD(:i * 13, 41), 3, '0')), MOD(:i, 7) = 0); i = i + 1; END END",
                    kEmployees, kCustomers));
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
};

// Each sort each way, later pages and a rare search: the total and the page
// are those of every match of the type. A customers' search reads about
// the customers, not the employees the text index names as well; an
// employees' search most of them match, by id or sorted by name or code,
// reads about its page's parties; any sorted one joins the cards of its
// page only.
TEST_F(PartySearchReads, ASearchReadsThePartiesOfItsTypeAndJoinsThePageOnly) {
  seed();
  struct Case {
    int type;
    const char* search;
    const char* query;  // sort and page
    const char* order;  // the same in SQL
    int skip, take;
    int64_t maxAccounts;  // account records read at most, 0: as many as match
  };
  constexpr int64_t kFew = 3 * kCustomers;
  const Case cases[] = {
      {2, "10", "", "a.\"accountId\"", 0, 50, kFew},
      {2, "10", "&sortDir=desc", "a.\"accountId\" DESC", 0, 50, kFew},
      {2, "10", "&sortBy=txt&sortDir=desc", "a.\"accountTxt\" DESC, a.\"accountId\"", 0, 50, kFew},
      {2, "c-0", "&sortBy=code&sortDir=asc&pageSize=7&page=2", "a.\"accountCode\", a.\"accountId\"", 7, 7, kFew},
      {2, "cu", "&sortBy=accountCard&sortDir=desc", "COALESCE(ac.\"accountCardTxt\", '') DESC, a.\"accountId\"", 0, 50,
       kFew},
      {2, "Customer 15", "", "a.\"accountId\"", 0, 50, kFew},
      {0, "10", "&sortBy=txt&sortDir=desc", "a.\"accountTxt\" DESC, a.\"accountId\"", 0, 50, 200},
      {0, "10", "&sortBy=txt&sortDir=desc&pageSize=30&page=3", "a.\"accountTxt\" DESC, a.\"accountId\"", 60, 30, 360},
      {0, "10", "&sortBy=code&sortDir=desc&pageSize=40&page=2", "a.\"accountCode\" DESC, a.\"accountId\"", 40, 40, 320},
      {0, "10", "&sortBy=txt&sortDir=asc", "a.\"accountTxt\", a.\"accountId\"", 0, 50, 200},
      {0, "10", "&sortBy=code&sortDir=asc&pageSize=20&page=2", "a.\"accountCode\", a.\"accountId\"", 20, 20, 160},
      {0, "10", "&sortBy=code&sortDir=asc&pageSize=20&page=4", "a.\"accountCode\", a.\"accountId\"", 60, 20, 320},
      {0, "10", "&sortDir=desc&pageSize=20&page=3", "a.\"accountId\" DESC", 40, 20, 240},
      {0, "10", "&sortBy=accountCard&sortDir=asc", "COALESCE(ac.\"accountCardTxt\", ''), a.\"accountId\"", 0, 50, 0},
      {0, "e-25", "", "a.\"accountId\"", 0, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("type {} search {} {}", c.type, c.search, c.query));
    std::string text = c.search, query = c.search;
    if (const auto at = query.find(' '); at != std::string::npos) query.replace(at, 1, "%20");
    const std::vector<int64_t> all = matches(c.type, text, c.order);
    const std::vector<int64_t> want(all.begin() + std::min<size_t>(c.skip, all.size()),
                                    all.begin() + std::min<size_t>(c.skip + c.take, all.size()));
    const std::string target = fmt::format("/api/v1/accounts?type={}&search={}{}", c.type, query, c.query);
    ASSERT_EQ(get(target).status, 200);
    app.background.drain();
    const int64_t accounts = ts::recordReads(inst.db(), "account");
    const int64_t cards = ts::recordReads(inst.db(), "accountCard");
    const auto r = get(target);
    const int64_t accountsRead = ts::recordReads(inst.db(), "account") - accounts;
    const int64_t cardsRead = ts::recordReads(inst.db(), "accountCard") - cards;
    ASSERT_EQ(r.status, 200) << r.res.body;
    const json j = r.json();
    EXPECT_EQ(j["totalCount"], static_cast<int64_t>(all.size()));
    std::vector<int64_t> ids;
    for (const auto& it : j["items"]) ids.push_back(it["id"]);
    EXPECT_EQ(ids, want);
    if (c.maxAccounts > 0) {
      EXPECT_LE(accountsRead, c.maxAccounts) << "account records read";
    }
    // The sort by card reads the matches' cards; any other, the page's.
    const bool byCard = std::string_view(c.query).find("accountCard") != std::string_view::npos;
    EXPECT_LE(cardsRead, 3 * c.take + (byCard ? static_cast<int64_t>(all.size()) : 0)) << "accountCard records read";
  }
}

// Writes committed by another transaction between two requests (an insert,
// a rename into and out of the search, a deletion) show in the next total
// and page; one still open does not.
TEST_F(PartySearchReads, WritesOfAnotherTransactionShowInTheNextSearch) {
  seed();
  const auto want = [&] { return matches(2, "10", "a.\"accountId\""); };
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    const json j = get("/api/v1/accounts?type=2&search=10&pageSize=100").json();
    const std::vector<int64_t> all = want();
    EXPECT_EQ(j["totalCount"], static_cast<int64_t>(all.size()));
    std::vector<int64_t> ids;
    for (const auto& it : j["items"]) ids.push_back(it["id"]);
    EXPECT_EQ(ids, all);
    app.background.drain();
    return all.size();
  };
  const size_t first = check("as seeded");
  ASSERT_GT(first, 2u);
  inst.db()->exec(inst.ctx(),
                  "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountIsDeleted\") VALUES ('New 7100', "
                  "2, FALSE)");
  EXPECT_EQ(check("inserted"), first + 1);
  inst.db()->exec(inst.ctx(),
                  "UPDATE \"account\" SET \"accountTxt\" = 'Renamed', \"accountCode\" = NULL WHERE "
                  "\"accountTxt\" = 'Customer 10'");
  EXPECT_EQ(check("renamed out"), first);
  inst.db()->exec(inst.ctx(), "UPDATE \"account\" SET \"accountPhone2\" = '0510' WHERE \"accountTxt\" = 'Customer 5'");
  EXPECT_EQ(check("renamed in"), first + 1);
  inst.db()->exec(inst.ctx(),
                  "UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountTxt\" = 'Customer 100'");
  EXPECT_EQ(check("deleted"), first);
  db::Tx open = inst.db()->begin(inst.ctx(), db::TxOptions::read_write());
  open.exec(inst.ctx(),
            "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountIsDeleted\") VALUES ('Open 1010', 2, "
            "FALSE)");
  const json j = get("/api/v1/accounts?type=2&search=10&pageSize=100").json();
  EXPECT_EQ(j["totalCount"], static_cast<int64_t>(first));
  open.rollback();
}

}  // namespace
}  // namespace qorvan::ledger::testing
