// Journals through the real route table on a fresh installation: the list
// and detail of every entry, and manual journals numbered, saved, posted and
// deleted.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/decimal.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/querier.hpp"
#include "db/schema.hpp"
#include "db/schema_cache.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/card_period_tallies.hpp"
#include "ledger/cost_centers.hpp"
#include "ledger/journal_schema.hpp"
#include "org/branches.hpp"
#include "org/currencies.hpp"
#include "support/held_number.hpp"
#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"
#include "support/signin_fixture.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

core::Decimal dec(const char* s) { return core::Decimal::parse(s); }

struct StoredLine {
  int64_t Card = 0;
  std::string DocDebit, DocCredit, Debit, Credit;
  int64_t SortOrder = 0;
};

class JournalsHttp : public ts::SignedInHttp {
 protected:
  void SetUp() override {
    ts::SignedInHttp::SetUp();
    const auto& ctx = inst.ctx();
    const auto& db = inst.db();
    org::ensureBranchSchema(ctx, db);
    org::ensureCurrencySchema(ctx, db);
    ensureAccountCardSchema(ctx, db);
    ensureCostCenterSchema(ctx, db);
    ensureJournalManualSchema(ctx, db);
    sar =
        id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyTxt2\", \"currencyValue\", \"currencyType\") "
           "VALUES ('Riyal', 'SAR', 1, 0) RETURNING \"currencyId\"");
    usd =
        id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyTxt2\", \"currencyValue\", \"currencyType\") "
           "VALUES ('Dollar', 'USD', 3.75, 0) RETURNING \"currencyId\"");
    branch =
        id("INSERT INTO \"branch\" (\"branchTxt\", \"branchDefaultCurrencyId\") VALUES ('Main', ?) "
           "RETURNING \"branchId\"",
           {sar});
    usdBranch =
        id("INSERT INTO \"branch\" (\"branchTxt\", \"branchDefaultCurrencyId\") VALUES ('Abroad', ?) "
           "RETURNING \"branchId\"",
           {usd});
    cash = card("111");
    bank = card("112");
    aggregate = card("11");
    usdOnly =
        id("INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\", "
           "\"accountCardCurrencyId\", \"accountCardCurrencyCommitment\") VALUES ('119', 'USD box', 'detail', ?, "
           "'required') RETURNING \"accountCardId\"",
           {usd});
    managed =
        id("INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\", "
           "\"accountCardOwnerAccountId\") VALUES ('1131', 'A customer', 'detail', 5) RETURNING \"accountCardId\"");
  }

  int64_t id(const std::string& sql, db::Params p = {}) {
    db::Tx tx = inst.db()->begin(inst.ctx());
    const int64_t v = tx.query_row(inst.ctx(), sql, p)->get_int64(0);
    tx.commit();
    return v;
  }
  void exec(const std::string& sql, db::Params p = {}) { inst.db()->exec(inst.ctx(), sql, p); }
  int64_t card(const std::string& code) {
    return inst.db()
        ->query_row(inst.ctx(), "SELECT MIN(\"accountCardId\") FROM \"accountCard\" WHERE \"accountCardCode\" = ?",
                    {code})
        ->get_int64(0);
  }
  // A document's entry, as a poster leaves it (no stamp unless given).
  int64_t documentEntry(const std::string& number, const std::string& type, int64_t source,
                        const std::string& date = "2024-03-05 10:00:00") {
    return id(
        "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
        "\"journalEntrySourceType\", \"journalEntrySourceId\", \"journalEntryDebitTotal\", "
        "\"journalEntryCreditTotal\") VALUES (?, CAST(? AS TIMESTAMP), ?, ?, 10, 10) RETURNING \"journalEntryId\"",
        {number, date, type, source});
  }

  // A sales invoice in dollars at 3.75, as the completion reads it.
  void usdInvoice(int64_t id, int64_t branchID) {
    inst.db()->exec_ddl(inst.ctx(),
                        "CREATE TABLE \"salesInvoice\" (\"salesInvoiceId\" INTEGER NOT NULL PRIMARY KEY, "
                        "\"salesInvoiceBranchId\" INTEGER, \"salesInvoiceCurrencyId\" INTEGER, "
                        "\"salesInvoiceExchangeRate\" DECIMAL(18,6), \"salesInvoiceNetTotal\" DECIMAL(18,6))");
    exec("INSERT INTO \"salesInvoice\" VALUES (?, ?, ?, 3.75, 4)", {id, branchID, usd});
  }

  static json line(int64_t card, double docDebit, double docCredit) {
    return {{"accountCardId", card}, {"docDebit", docDebit}, {"docCredit", docCredit}};
  }
  json body(std::vector<json> lines, json extra = json::object()) const {
    json b{{"branchId", branch}, {"docDate", "2024-05-01"}, {"notes", "accrual"}, {"lines", lines}};
    b.update(extra);
    return b;
  }
  json balanced(double amount = 100) const { return body({line(cash, amount, 0), line(bank, 0, amount)}); }
  // A new draft's id.
  int64_t draft(const json& b) {
    auto r = send("POST", "/api/v1/journals", b);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  ts::Reply post(int64_t id) { return call("POST", "/api/v1/journals/" + std::to_string(id) + "/post"); }

  std::vector<StoredLine> liveLines(int64_t journal) {
    std::vector<StoredLine> out;
    db::Rows r =
        inst.db()->query(inst.ctx(),
                         "SELECT \"journalEntryLineAccountCardId\", \"journalEntryLineDocDebit\", "
                         "\"journalEntryLineDocCredit\", \"journalEntryLineDebit\", \"journalEntryLineCredit\", "
                         "\"journalEntryLineSortOrder\" FROM \"journalEntryLine\" WHERE \"journalEntryId\" = ? "
                         "AND \"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
                         "\"journalEntryLineId\"",
                         {journal});
    while (r.next()) {
      out.push_back({r.get_int64(0), r.get_decimal(1).to_string(), r.get_decimal(2).to_string(),
                     r.get_decimal(3).to_string(), r.get_decimal(4).to_string(), r.get_int64(5)});
    }
    return out;
  }
  db::Row header(int64_t journal) {
    return *inst.db()->query_row(inst.ctx(),
                                 "SELECT \"journalEntryCurrencyId\", \"journalEntryExchangeRate\", "
                                 "\"journalEntryDebitTotal\", \"journalEntryCreditTotal\", \"journalEntryStatus\", "
                                 "\"journalEntryDocumentNo\", \"journalEntryDocDebitTotal\" FROM \"journalEntry\" "
                                 "WHERE \"journalEntryId\" = ?",
                                 {journal});
  }

  int64_t sar = 0, usd = 0, branch = 0, usdBranch = 0;
  int64_t cash = 0, bank = 0, aggregate = 0, usdOnly = 0, managed = 0;
};

// --- numbering --------------------------------------------------------------

// The same numbers through the number index the save's ensure makes,
// without it, and with it made over entries already there.
// Each way the next-number index can stand runs on a database of its own:
// no rows are deleted before the index's DDL, which Firebird 3 can crash on
// (an expression index dropped or made over rows deleted a moment ago).
enum class NextNoIndex { made, none, madeOverRows };
class JournalNumbers : public JournalsHttp, public ::testing::WithParamInterface<NextNoIndex> {};

TEST_P(JournalNumbers, NumbersFollowTheGreatestNumericSuffixOfLiveEntries) {
  const auto& ctx = inst.ctx();
  const auto& db = inst.db();
  const NextNoIndex mode = GetParam();
  auto code = [&] { return get("/api/v1/journals/suggest-code").json(); };
  auto indexed = [&] {
    return id("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IX_journalEntry_nextNo'") > 0;
  };
  ASSERT_TRUE(indexed());
  if (mode != NextNoIndex::made) {
    db->exec_ddl(ctx, "DROP INDEX \"IX_journalEntry_nextNo\"");
    db::schemaCacheForget(db, db::kSchemaIndex, "IX_journalEntry_nextNo");
  }
  EXPECT_EQ(code(), json({{"status", "ok"}, {"code", "JE-001"}}));
  documentEntry("JE-OB-42", "accountOpeningBalance", 9);
  EXPECT_EQ(code()["code"], "JE-043") << "document entries count, whatever their prefix";
  documentEntry("JE-998", "Manual", 0);
  documentEntry("JE-999", "Manual", 0);
  documentEntry("JE-1000", "Manual", 0);
  documentEntry("JE-", "Manual", 0);
  documentEntry("JE-12a", "Manual", 0);
  const int64_t gone = documentEntry("JE-5000", "Manual", 0);
  exec("UPDATE \"journalEntry\" SET \"journalEntryIsDeleted\" = TRUE WHERE \"journalEntryId\" = ?", {gone});
  if (mode == NextNoIndex::madeOverRows) {
    // Left out before: the database's record is forgotten so that the
    // schema step tries it again, now over rows.
    EXPECT_FALSE(indexed());
    db::forgetIndexesTriedOn(ctx, db);
    ensureJournalManualSchema(ctx, db);
    EXPECT_TRUE(indexed());
  }
  EXPECT_EQ(code()["code"], "JE-1001");

  auto r = send("POST", "/api/v1/journals", balanced());
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["documentNo"], "JE-1001");
  EXPECT_EQ(code()["code"], "JE-1002");
  EXPECT_EQ(indexed(), mode != NextNoIndex::none) << "a save does not make the index again on this database";
}
INSTANTIATE_TEST_SUITE_P(IndexStates, JournalNumbers,
                         ::testing::Values(NextNoIndex::made, NextNoIndex::none, NextNoIndex::madeOverRows));

// Sixteen blank-numbered saves at once, a few rounds: each takes a number
// of its own under the unique index of live manual numbers.
TEST_F(JournalsHttp, ConcurrentBlankNumberedSavesGetDistinctNumbers) {
  constexpr int kClients = 16, kRounds = 3;
  std::set<std::string> numbers;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<ts::Reply> replies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] { replies[i] = send("POST", "/api/v1/journals", balanced()); });
    }
    for (auto& t : clients) t.join();
    for (const auto& r : replies) {
      ASSERT_EQ(r.status, 200) << r.res.body;
      numbers.insert(r.json()["item"].value("documentNo", ""));
    }
  }
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kClients * kRounds));
  EXPECT_EQ(id("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'UNQ_journalEntry_liveNo'"), 1);
  // A document's entries may share a number; manual journals may not.
  documentEntry("JE-001", "salesInvoice", 1);
  documentEntry("JE-001", "salesInvoice", 2);
  EXPECT_EQ(refusal(send("POST", "/api/v1/journals",
                         body({line(cash, 1, 0), line(bank, 0, 1)}, {{"documentNo", " je-002"}}))),
            "400 documentNoExists");
}

// Beyond the pool's size: every save takes the numbering's turn beside the
// others, each save answered names a live journal under the number it was
// told, and (none rolling back) the numbers follow one another without a gap
// or a double.
TEST_F(JournalsHttp, ThirtyTwoClientsNeverShareANumber) {
  constexpr int kClients = 32, kEach = 4;
  std::vector<std::vector<ts::Reply>> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      for (int k = 0; k < kEach; ++k) replies[i].push_back(send("POST", "/api/v1/journals", balanced()));
    });
  }
  for (auto& t : clients) t.join();
  int saved = 0;
  std::set<int64_t> told;
  for (const auto& mine : replies) {
    for (const auto& r : mine) {
      EXPECT_EQ(r.status, 200) << r.res.body;
      if (r.status != 200) continue;
      ++saved;
      const json item = r.json()["item"];
      const std::string number = item.value("documentNo", "");
      EXPECT_EQ(id("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntryId\" = ? AND \"journalEntryDocumentNo\" = ? "
                   "AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
                   {item.value("id", int64_t{0}), number}),
                1)
          << number << " answered but not live";
      told.insert(std::stoll(number.substr(number.rfind('-') + 1)));
    }
  }
  ASSERT_EQ(told.size(), static_cast<size_t>(saved)) << "a number told twice";
  EXPECT_EQ(*told.rbegin() - *told.begin() + 1, saved) << "a number skipped";
  EXPECT_EQ(id("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE"), saved);
  EXPECT_EQ(id("SELECT COUNT(*) FROM (SELECT LOWER(TRIM(\"journalEntryDocumentNo\")) AS \"n\" FROM \"journalEntry\" "
               "WHERE \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE GROUP BY 1 HAVING COUNT(*) > 1)"),
            0);
}

// A save whose next number another writer holds uncommitted waits for that
// writer instead of being refused at once (a refusal checked while the holder
// commits can keep the refused row): it then takes the number the holder
// gave back, or the next one past the holder's, and its reply names a live
// journal.
// Well within the numbered write's wait (handler::kNumberedWriteWaitSeconds).
constexpr int kHoldMs = 700;
TEST_F(JournalsHttp, ASaveWaitsForTheWriterHoldingItsNumber) {
  for (const bool holderCommits : {true, false}) {
    SCOPED_TRACE(holderCommits ? "the holder commits" : "the holder rolls back");
    const std::string held = call("GET", "/api/v1/journals/suggest-code").json().value("code", "");
    const int64_t heldNo = std::stoll(held.substr(held.rfind('-') + 1));
    db::Tx holder = inst.db()->begin(inst.ctx());
    holder.exec(inst.ctx(),
                "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntrySourceType\", "
                "\"journalEntrySourceId\", \"journalEntryStatus\") VALUES (?, 'Manual', 0, 'Draft')",
                {held});
    const ts::HeldOutcome o = ts::whileHolding(holder, holderCommits, std::chrono::milliseconds(kHoldMs),
                                               [&] { return send("POST", "/api/v1/journals", balanced()); });
    const ts::Reply& saved = o.reply;
    EXPECT_TRUE(o.waited) << "the save did not wait for the holder: " << saved.res.body;
    ASSERT_EQ(saved.status, 200) << saved.res.body;
    const json item = saved.json()["item"];
    const std::string number = item.value("documentNo", "");
    EXPECT_EQ(std::stoll(number.substr(number.rfind('-') + 1)), holderCommits ? heldNo + 1 : heldNo);
    EXPECT_EQ(id("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntryId\" = ? AND \"journalEntryDocumentNo\" = ? "
                 "AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
                 {item.value("id", int64_t{0}), number}),
              1);
    EXPECT_EQ(post(item.value("id", int64_t{0})).status, 200);
    // The holder's row, or the save's under the number given back.
    EXPECT_EQ(id("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntryDocumentNo\" = ?", {held}), 1);
  }
}

// A save that takes its branch's currency reads it with the branch: once
// the currency is deleted the save is refused as with a currency typed.
TEST_F(JournalsHttp, ABranchCurrencyDeletedRefusesTheSave) {
  exec("UPDATE \"currency\" SET \"currencyIsDeleted\" = TRUE WHERE \"currencyId\" = ?", {usd});
  const json b = body({line(cash, 1, 0), line(bank, 0, 1)}, {{"branchId", usdBranch}});
  EXPECT_EQ(refusal(send("POST", "/api/v1/journals", b)), "400 invalidCurrency");
}

// A card deleted, or made a heading, after the draft was saved refuses the
// post; nothing changes.
TEST_F(JournalsHttp, APostNeedsLiveDetailCardsStill) {
  for (const char* change : {"\"accountCardIsDeleted\" = TRUE", "\"accountCardType\" = 'aggregate'"}) {
    const int64_t spare =
        id("INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", "
           "\"accountCardType\") VALUES ('118', 'Spare', 'detail') RETURNING \"accountCardId\"");
    const int64_t j = draft(body({line(cash, 5, 0), line(spare, 0, 5)}));
    exec(std::string("UPDATE \"accountCard\" SET ") + change + " WHERE \"accountCardId\" = ?", {spare});
    EXPECT_EQ(refusal(post(j)), "400 invalidAccountCard") << change;
    EXPECT_EQ(header(j).get_string(4), "Draft") << change;
  }
}

// The statements that read cards on their own, as they start.
std::vector<std::string>& cardReads() {
  static std::vector<std::string> reads;
  return reads;
}
void noteCardRead(std::string_view sql) {
  if (sql.starts_with("SELECT") && sql.find("FROM \"accountCard\"") != std::string_view::npos)
    cardReads().emplace_back(sql);
}

// The post checks each line's card as the journal's read under the lock
// finds it, in that same read: a card changed after the save refuses the
// post and leaves the draft, a renamed one is answered by its new name, and
// no statement of the post reads a card apart.
TEST_F(JournalsHttp, APostChecksTheCardsAsItsLockedReadFindsThem) {
  const struct {
    const char* name;
    std::string change;
    const char* refusal;  // none: posted
  } cases[] = {
      {"bound to another currency",
       "\"accountCardCurrencyId\" = " + std::to_string(usd) + ", \"accountCardCurrencyCommitment\" = 'required'",
       "400 currencyMismatch"},
      {"deleted", "\"accountCardIsDeleted\" = TRUE", "400 invalidAccountCard"},
      {"made a heading", "\"accountCardType\" = 'aggregate'", "400 invalidAccountCard"},
      {"renamed", "\"accountCardTxt\" = 'Spare, renamed'", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    const int64_t spare =
        id("INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\") "
           "VALUES (?, 'Spare', 'detail') RETURNING \"accountCardId\"",
           {"128" + std::to_string(++n)});
    const int64_t j = draft(body({line(cash, 5, 0), line(spare, 0, 5)}));
    exec("UPDATE \"accountCard\" SET " + c.change + " WHERE \"accountCardId\" = ?", {spare});
    cardReads().clear();
    db::setStatementObserver(noteCardRead);
    auto r = post(j);
    db::setStatementObserver(nullptr);
    EXPECT_TRUE(cardReads().empty()) << c.name << ": " << ::testing::PrintToString(cardReads());
    if (c.refusal) {
      EXPECT_EQ(refusal(r), c.refusal) << c.name;
      EXPECT_EQ(header(j).get_string(4), "Draft") << c.name;
      continue;
    }
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    EXPECT_EQ(r.json()["item"]["lines"][1]["accountCardTxt"], "Spare, renamed");
    EXPECT_EQ(header(j).get_string(4), "Posted");
  }
}

// --- saving -----------------------------------------------------------------

TEST_F(JournalsHttp, SaveStoresDocumentAndBaseAmounts) {
  {  // no currency and rate 0: the branch's base currency at its stored value
    const int64_t j = draft(body({line(cash, 10, 0), line(bank, 0, 10)}, {{"branchId", usdBranch}}));
    auto h = header(j);
    EXPECT_EQ(h.get_int64(0), usd);
    EXPECT_EQ(h.get_decimal(1), dec("3.75"));
    EXPECT_EQ(h.get_decimal(2), dec("37.5"));
    EXPECT_EQ(h.get_string(4), "Draft");
  }
  {  // rate 3.75 and a document debit of 100
    const int64_t j =
        draft(body({line(cash, 100, 0), line(bank, 0, 100)}, {{"currencyId", usd}, {"exchangeRate", 3.75}}));
    auto lines = liveLines(j);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].DocDebit, "100");
    EXPECT_EQ(lines[0].Debit, "375");
    EXPECT_EQ(lines[1].Credit, "375");
    EXPECT_EQ(header(j).get_decimal(6), dec("100"));
  }
  {  // plain amounts stand in for empty document ones; sort orders 0, 0, 5
    json plain{{"accountCardId", cash}, {"docDebit", 0}, {"docCredit", 0}, {"debit", 50}};
    json credit = line(bank, 0, 20);
    json last = line(bank, 0, 30);
    last["sortOrder"] = 5;
    auto r = send("POST", "/api/v1/journals", body({plain, credit, last}));
    ASSERT_EQ(r.status, 200) << r.res.body;
    const json item = r.json()["item"];
    EXPECT_EQ(item["status"], "Draft");
    EXPECT_EQ(item["sourceType"], "Manual");
    EXPECT_EQ(item["currencyId"], sar);
    EXPECT_EQ(item["currencySymbol"], "SAR");
    EXPECT_EQ(item["branchTxt"], "Main");
    auto lines = liveLines(item["id"]);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].DocDebit, "50");
    std::vector<int64_t> orders{lines[0].SortOrder, lines[1].SortOrder, lines[2].SortOrder};
    EXPECT_EQ(orders, (std::vector<int64_t>{1, 2, 5}));
    ASSERT_EQ(item["lines"].size(), 3u);
    EXPECT_EQ(item["lines"][0]["accountCardCode"], "111");
    EXPECT_EQ(item["lines"][0]["docDebit"], 50.0);
  }
}

// Amounts and a rate with every digit a DECIMAL(18,6) column holds are
// stored with every digit, and so is their product: a double on the way
// keeps about 15 of the 18.
TEST_F(JournalsHttp, AmountsAndTheRateKeepEveryDigitSent) {
  const std::string c = std::to_string(cash), b = std::to_string(bank);
  const struct {
    const char* name;
    std::string extra, lines;
    std::string docDebit, debit, rate;
  } cases[] = {
      {"document amounts", "",
       R"([{"accountCardId":)" + c + R"(,"docDebit":123456789012.345678},{"accountCardId":)" + b +
           R"(,"docCredit":123456789012.345678}])",
       "123456789012.345678", "123456789012.345678", "1"},
      {"plain amounts", "",
       R"([{"accountCardId":)" + c + R"(,"debit":987654321098.765432},{"accountCardId":)" + b +
           R"(,"credit":987654321098.765432}])",
       "987654321098.765432", "987654321098.765432", "1"},
      {"the rate", R"("currencyId":)" + std::to_string(usd) + R"(,"exchangeRate":123456789012.345678,)",
       R"([{"accountCardId":)" + c + R"(,"docDebit":1},{"accountCardId":)" + b + R"(,"docCredit":1}])", "1",
       "123456789012.345678", "123456789012.345678"},
      // Rounded once, from the text: against a credit of 1 it balances.
      {"more places than stored", "",
       R"([{"accountCardId":)" + c + R"(,"debit":1.00000049999999999},{"accountCardId":)" + b + R"(,"credit":1}])", "1",
       "1", "1"},
  };
  // A user bound to the branch too: the branch stage writes the branch into
  // the body it hands on.
  inst.addUser(
      {.username = "badr", .password = "pass-word-2", .roleID = ts::addEveryMenuRole(inst, "Desk"), .branchID = branch});
  auto in = call("POST", "/api/v1/auth/login", inst.loginBody("badr", "pass-word-2").dump(), false);
  ASSERT_EQ(in.status, 200) << in.res.body;
  const std::string fixtureToken = token, bound = in.json().value("token", "");
  for (const std::string& who : {fixtureToken, bound}) {
    token = who;
    for (const auto& k : cases) {
      SCOPED_TRACE(who == bound ? "bound to the branch" : "any branch");
      const std::string sent =
          "{" + k.extra + R"("branchId":)" + std::to_string(branch) + R"(,"lines":)" + k.lines + "}";
      auto r = call("POST", "/api/v1/journals", sent);
      ASSERT_EQ(r.status, 200) << k.name << " " << r.res.body;
      const int64_t j = r.json()["item"]["id"];
      auto lines = liveLines(j);
      ASSERT_EQ(lines.size(), 2u) << k.name;
      EXPECT_EQ(lines[0].DocDebit, k.docDebit) << k.name;
      EXPECT_EQ(lines[0].Debit, k.debit) << k.name;
      EXPECT_EQ(lines[1].Credit, k.debit) << k.name;
      EXPECT_EQ(header(j).get_decimal(1).to_string(), k.rate) << k.name;
      // The reply writes what is stored, every digit.
      EXPECT_NE(r.res.body.find(R"("debit":)" + k.debit), std::string::npos) << k.name << " " << r.res.body;
      EXPECT_NE(r.res.body.find(R"("exchangeRate":)" + k.rate), std::string::npos) << k.name;
    }
  }
  token = fixtureToken;
}

TEST_F(JournalsHttp, SaveRefusals) {
  documentEntry("JE-001", "salesInvoice", 3);
  const std::string cards = std::to_string(cash);
  auto with = [&](std::vector<json> lines, json extra = json::object()) { return body(std::move(lines), extra).dump(); };
  std::vector<ts::RequestCase> cases = {
      {"not JSON", "POST", "/api/v1/journals", "{", "400 dataError"},
      {"lines not a list", "POST", "/api/v1/journals", R"({"branchId":1,"lines":{}})", "400 dataError"},
      {"no branch", "POST", "/api/v1/journals", with({line(cash, 1, 0), line(bank, 0, 1)}, {{"branchId", 0}}),
       "400 branchRequired"},
      {"branch not live", "POST", "/api/v1/journals", with({line(cash, 1, 0), line(bank, 0, 1)}, {{"branchId", 999}}),
       "400 branchNotFound"},
      {"explicit currency, rate 0", "POST", "/api/v1/journals",
       with({line(cash, 1, 0), line(bank, 0, 1)}, {{"currencyId", usd}, {"exchangeRate", 0}}),
       "400 invalidExchangeRate"},
      {"rate rounding to 0", "POST", "/api/v1/journals",
       with({line(cash, 1, 0), line(bank, 0, 1)}, {{"currencyId", usd}, {"exchangeRate", 0.0000004}}),
       "400 invalidExchangeRate"},
      {"currency not live", "POST", "/api/v1/journals",
       with({line(cash, 1, 0), line(bank, 0, 1)}, {{"currencyId", 999}, {"exchangeRate", 1}}), "400 invalidCurrency"},
      {"amount without card", "POST", "/api/v1/journals", with({line(0, 5, 0), line(cash, 1, 0), line(bank, 0, 1)}),
       "400 journalAccountRequired"},
      {"negative amount", "POST", "/api/v1/journals", with({line(cash, -5, 0), line(bank, 0, 1)}), "400 invalidAmount"},
      {"both sides", "POST", "/api/v1/journals", with({line(cash, 5, 5), line(bank, 0, 1)}), "400 lineBothSides"},
      {"one line left", "POST", "/api/v1/journals", with({line(cash, 1, 0), line(bank, 0, 0), line(0, 0, 0)}),
       "400 linesRequired"},
      {"aggregate card", "POST", "/api/v1/journals", with({line(aggregate, 1, 0), line(bank, 0, 1)}),
       "400 accountCardMustBeDetail"},
      {"card not live", "POST", "/api/v1/journals", with({line(9999, 1, 0), line(bank, 0, 1)}),
       "400 invalidAccountCard"},
      {"a party's card", "POST", "/api/v1/journals", with({line(managed, 1, 0), line(bank, 0, 1)}),
       "400 managedAccountCard"},
      {"card bound to another currency", "POST", "/api/v1/journals", with({line(usdOnly, 1, 0), line(bank, 0, 1)}),
       "400 currencyMismatch"},
      {"number of a document's entry", "POST", "/api/v1/journals",
       with({line(cash, 1, 0), line(bank, 0, 1)}, {{"documentNo", " je-001 "}}), "400 documentNoExists"},
      {"update path id", "PUT", "/api/v1/journals/abc", with({line(cash, 1, 0), line(bank, 0, 1)}), "400 invalidId"},
      {"update of no journal", "PUT", "/api/v1/journals/4242", with({line(cash, 1, 0), line(bank, 0, 1)}),
       "404 notFound"},
  };
  expectRefusals(cases);
  EXPECT_EQ(inst.db()->query_row(inst.ctx(), "SELECT COUNT(*) FROM \"journalEntry\"")->get_int64(0), 1)
      << "no refused save wrote a header";
}

TEST_F(JournalsHttp, AJournalKeepsItsOwnNumberOnUpdateAndCannotTakeAnother) {
  const int64_t first = draft(body({line(cash, 1, 0), line(bank, 0, 1)}, {{"documentNo", "JE-001"}}));
  const int64_t second = draft(balanced());
  auto r = send("PUT", "/api/v1/journals/" + std::to_string(first),
                body({line(cash, 2, 0), line(bank, 0, 2)}, {{"documentNo", "JE-001"}}));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["debitTotal"], 2.0);
  EXPECT_EQ(liveLines(first).size(), 2u) << "the old lines are replaced";
  EXPECT_EQ(refusal(send("PUT", "/api/v1/journals/" + std::to_string(second),
                         body({line(cash, 1, 0), line(bank, 0, 1)}, {{"documentNo", " je-001 "}}))),
            "400 documentNoExists");
}

// --- posting and deleting -----------------------------------------------------

// Once the sums per period are folded, a post or an unpost moves no line of
// them (they count every status; the report takes the drafts off), so the
// trial balance after one reads the kept sums and the drafts' few lines, not
// every line of the journal's cards; a deleted draft's cards are read anew.
// Each answer equals the one a fold right after it gives.
TEST_F(JournalsHttp, APostOrAnUnpostLeavesTheFoldedSumsServingAndADeleteIsReadAgain) {
  const auto& ctx = inst.ctx();
  ASSERT_EQ(get("/api/v1/reports/trial-balance").status, 200);
  constexpr int kPosted = 30;
  for (int i = 0; i < kPosted; ++i) ASSERT_EQ(post(draft(balanced(10 + i))).status, 200);
  const int64_t first = draft(balanced(7)), second = draft(balanced(9));
  const auto report = [&](int64_t* linesRead) {
    const int64_t before = ts::recordReads(inst.db(), "journalEntryLine");
    auto r = get("/api/v1/reports/trial-balance?all=1");
    *linesRead = ts::recordReads(inst.db(), "journalEntryLine") - before;
    EXPECT_EQ(r.status, 200) << r.res.body;
    const json body = r.json();
    return json{{"items", body["items"]}, {"summary", body["summary"]}};
  };
  const auto folded = [&] {
    // After the fold a due report asked for in the background, if any.
    app.background.drain();
    EXPECT_TRUE(ledger::foldAccountCardPeriodTallies(ctx, inst.db(), std::chrono::seconds(10)));
    int64_t reads = 0;
    return report(&reads);
  };
  folded();
  int64_t settled = 0;
  report(&settled);
  EXPECT_LT(settled, kPosted) << "the folded report reads the drafts' lines only";
  const struct {
    const char* what;
    std::function<ts::Reply()> write;
    bool readAgain;
  } writes[] = {
      {"a draft posted", [&] { return post(first); }, false},
      {"a journal unposted", [&] { return call("POST", "/api/v1/journals/" + std::to_string(first) + "/unpost"); },
       false},
      {"a draft deleted", [&] { return call("DELETE", "/api/v1/journals/" + std::to_string(second)); }, true},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    ASSERT_EQ(w.write().status, 200);
    int64_t reads = 0;
    const json answer = report(&reads);
    if (w.readAgain) {
      EXPECT_GE(reads, 2 * kPosted) << "the deleted draft's cards are read anew";
    } else {
      EXPECT_LE(reads, settled) << "the kept sums still serve";
    }
    EXPECT_EQ(answer, folded());
  }
}

TEST_F(JournalsHttp, PostNeedsBaseAmountsThatBalance) {
  const int64_t within = draft(body({line(cash, 100.000001, 0), line(bank, 0, 100.000002)}));
  const int64_t apart = draft(body({line(cash, 100, 0), line(bank, 0, 100.00001)}));
  EXPECT_EQ(refusal(post(apart)), "400 journalUnbalanced");
  EXPECT_EQ(header(apart).get_string(4), "Draft");
  auto r = post(within);
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["status"], "Posted");
  EXPECT_EQ(header(within).get_string(4), "Posted");
}

TEST_F(JournalsHttp, PostedAndDocumentEntriesAreFinal) {
  const int64_t j = draft(balanced());
  ASSERT_EQ(post(j).status, 200);
  const int64_t invoice = documentEntry("SI-7", "salesInvoice", 7);
  const int64_t gone = draft(balanced());
  ASSERT_EQ(call("DELETE", "/api/v1/journals/" + std::to_string(gone)).status, 200);
  const std::string p = "/api/v1/journals/" + std::to_string(j);
  const std::string g = "/api/v1/journals/" + std::to_string(gone);
  const std::string inv = "/api/v1/journals/" + std::to_string(invoice);
  expectRefusals({
      {"update posted", "PUT", p, balanced().dump(), "400 documentLocked"},
      {"post again", "POST", p + "/post", "", "400 documentLocked"},
      {"delete posted", "DELETE", p, "", "400 cannotDeletePosted"},
      {"update a document's entry", "PUT", inv, balanced().dump(), "400 documentLocked"},
      {"post a document's entry", "POST", inv + "/post", "", "400 documentLocked"},
      {"delete a document's entry", "DELETE", inv, "", "400 cannotDeletePosted"},
      {"post path id", "POST", "/api/v1/journals/abc/post", "", "400 invalidId"},
      {"delete path id", "DELETE", "/api/v1/journals/abc", "", "400 invalidId"},
      {"update deleted", "PUT", g, balanced().dump(), "404 notFound"},
      {"post deleted", "POST", g + "/post", "", "404 notFound"},
      {"delete deleted", "DELETE", g, "", "404 notFound"},
      {"read deleted", "GET", g, "", "404 notFound"},
  });
}

TEST_F(JournalsHttp, AnUpdateRacingItsPostNeverLeavesAnUnbalancedPostedJournal) {
  const std::set<std::string> allowed = {"200 ", "400 documentLocked", "400 journalUnbalanced", "409 recordLocked"};
  const std::string unbalanced = body({line(cash, 100, 0), line(bank, 0, 90)}).dump();
  for (int round = 0; round < 50; ++round) {
    const int64_t j = draft(balanced());
    const std::string path = "/api/v1/journals/" + std::to_string(j);
    std::string put, posted;
    {
      std::jthread a([&] { put = ts::statusAndMessage(call("PUT", path, unbalanced)); });
      std::jthread b([&] { posted = ts::statusAndMessage(call("POST", path + "/post")); });
    }
    EXPECT_TRUE(allowed.count(put)) << round << " put: " << put;
    EXPECT_TRUE(allowed.count(posted)) << round << " post: " << posted;
    if (header(j).get_string(4) == "Posted") {
      core::Decimal debit, credit;
      for (const auto& l : liveLines(j)) {
        debit += dec(l.Debit.c_str());
        credit += dec(l.Credit.c_str());
      }
      EXPECT_EQ(debit, credit) << "round " << round << ": posted with lines that do not balance";
    }
  }
}

// A post racing a delete: the loser reads the journal again under its lock,
// so a deleted journal is never posted and a posted one never deleted.
TEST_F(JournalsHttp, APostRacingADelete) {
  for (int round = 0; round < 20; ++round) {
    const int64_t j = draft(balanced());
    const std::string path = "/api/v1/journals/" + std::to_string(j);
    std::string deleted, posted;
    {
      std::jthread a([&] { deleted = ts::statusAndMessage(call("DELETE", path)); });
      std::jthread b([&] { posted = ts::statusAndMessage(call("POST", path + "/post")); });
    }
    const db::Row h = *inst.db()->query_row(inst.ctx(),
                                            "SELECT \"journalEntryStatus\", \"journalEntryIsDeleted\" FROM "
                                            "\"journalEntry\" WHERE \"journalEntryId\" = ?",
                                            {j});
    if (h.opt_bool(1).value_or(false)) {
      EXPECT_EQ(h.get_string(0), "Draft") << round << ": " << posted;
      EXPECT_EQ(deleted.substr(0, 3), "200") << round;
    } else {
      EXPECT_EQ(h.get_string(0), "Posted") << round << ": " << posted;
      EXPECT_EQ(deleted, "400 cannotDeletePosted") << round;
    }
  }
}

TEST_F(JournalsHttp, AnUpdateFailingAtItsLastLineLeavesTheStoredLines) {
  const int64_t j = draft(balanced(40));
  const auto before = liveLines(j);
  std::atomic<int> inserts{0};
  db::testing::setStatementHook([&](std::string_view sql) {
    if (sql.find("INSERT INTO \"journalEntryLine\"") != std::string_view::npos && ++inserts == 3) {
      throw core::Error("injected failure of the last line");
    }
  });
  auto r = send("PUT", "/api/v1/journals/" + std::to_string(j),
                body({line(cash, 10, 0), line(cash, 20, 0), line(bank, 0, 30)}, {{"notes", "changed"}}));
  db::testing::setStatementHook(nullptr);
  EXPECT_EQ(r.status, 500) << r.res.body;
  EXPECT_EQ(inserts.load(), 3);
  const auto after = liveLines(j);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].Card, before[i].Card);
    EXPECT_EQ(after[i].Debit, before[i].Debit);
    EXPECT_EQ(after[i].Credit, before[i].Credit);
  }
  EXPECT_EQ(header(j).get_decimal(2), dec("40"));
}

// A new journal writes its lines a batch a statement; however many batches,
// every line is stored once, in order, and the reply of the save is the
// journal as read back.
TEST_F(JournalsHttp, ANewJournalsLinesGoInBatchesAndAllStand) {
  struct Case {
    int debits;       // lines on the cash card, then one credit line
    int lineInserts;  // statements writing the lines
  };
  for (const Case& tc : {Case{1, 1}, Case{19, 1}, Case{20, 2}, Case{44, 3}}) {
    std::vector<json> lines;
    for (int i = 1; i <= tc.debits; ++i) {
      json l = line(cash, i, 0);
      l["notes"] = "line " + std::to_string(i);
      lines.push_back(l);
    }
    lines.push_back(line(bank, 0, tc.debits * (tc.debits + 1) / 2.0));
    std::atomic<int> inserts{0};
    db::testing::setStatementHook([&](std::string_view sql) {
      if (sql.find("INSERT INTO \"journalEntryLine\"") != std::string_view::npos) ++inserts;
    });
    auto r = send("POST", "/api/v1/journals", body(lines));
    db::testing::setStatementHook(nullptr);
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(inserts.load(), tc.lineInserts) << tc.debits;
    const json saved = r.json();
    const int64_t j = saved["item"]["id"];
    const auto stored = liveLines(j);
    ASSERT_EQ(stored.size(), lines.size());
    const json& replied = saved["item"]["lines"];
    ASSERT_EQ(replied.size(), lines.size());
    for (size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(stored[i].SortOrder, static_cast<int64_t>(i) + 1);
      EXPECT_EQ(replied[i]["sortOrder"], static_cast<int64_t>(i) + 1);
      EXPECT_EQ(replied[i]["notes"], lines[i].value("notes", ""));
    }
    EXPECT_EQ(get("/api/v1/journals/" + std::to_string(j)).res.body, r.res.body);
  }
}

// A journal's lines come back in the order the database sorts them by
// sort order (none as 0) and then id, in the save's reply, the detail and
// the post's reply alike: ties, missing, negative and descending orders.
TEST_F(JournalsHttp, LinesComeBackBySortOrderThenId) {
  const std::vector<std::pair<int64_t, int64_t>> given = {{3, 10}, {1, 0}, {3, 0}, {0, 4}, {2, 0}, {9, 0}};
  std::vector<json> lines;
  for (const auto& [order, amount] : given) {
    json l =
        amount > 0 ? line(bank, 0, static_cast<double>(amount)) : line(cash, static_cast<double>(1 + lines.size()), 0);
    l["sortOrder"] = order;
    l["notes"] = "given " + std::to_string(lines.size());
    lines.push_back(l);
  }
  lines.push_back(line(bank, 0, 2 + 3 + 5 + 6 - 14));
  auto saved = send("POST", "/api/v1/journals", body(lines));
  ASSERT_EQ(saved.status, 200) << saved.res.body;
  const int64_t j = saved.json()["item"]["id"];
  const auto lineIds = [&](const json& item) {
    std::vector<int64_t> out;
    for (const auto& l : item["lines"]) out.push_back(l["lineId"]);
    return out;
  };
  const auto databaseOrder = [&] {
    std::vector<int64_t> out;
    db::Rows r = inst.db()->query(inst.ctx(),
                                  "SELECT \"journalEntryLineId\" FROM \"journalEntryLine\" WHERE \"journalEntryId\" = ? "
                                  "AND \"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
                                  "COALESCE(\"journalEntryLineSortOrder\", 0), \"journalEntryLineId\"",
                                  {j});
    while (r.next()) out.push_back(r.get_int64(0));
    return out;
  };
  EXPECT_EQ(lineIds(saved.json()["item"]), databaseOrder());
  // Orders only the database can hold: none, below 0, and a tie with them.
  const std::vector<int64_t> ids = lineIds(saved.json()["item"]);
  exec("UPDATE \"journalEntryLine\" SET \"journalEntryLineSortOrder\" = NULL WHERE \"journalEntryLineId\" = ?",
       {ids.back()});
  exec("UPDATE \"journalEntryLine\" SET \"journalEntryLineSortOrder\" = -2 WHERE \"journalEntryLineId\" = ?",
       {ids[ids.size() / 2]});
  exec("UPDATE \"journalEntryLine\" SET \"journalEntryLineSortOrder\" = 0 WHERE \"journalEntryLineId\" = ?",
       {ids.front()});
  const std::vector<int64_t> expected = databaseOrder();
  auto detail = get("/api/v1/journals/" + std::to_string(j));
  ASSERT_EQ(detail.status, 200) << detail.res.body;
  EXPECT_EQ(lineIds(detail.json()["item"]), expected);
  auto posted = post(j);
  ASSERT_EQ(posted.status, 200) << posted.res.body;
  EXPECT_EQ(lineIds(posted.json()["item"]), expected);
}

// An entry without live lines reads back as its header with no lines.
TEST_F(JournalsHttp, AnEntryWithoutLinesReadsBackWithNone) {
  const int64_t e = documentEntry("SI-9", "salesInvoice", 9, "2024-03-05 10:00:00");
  auto r = get("/api/v1/journals/" + std::to_string(e));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["documentNo"], "SI-9");
  EXPECT_EQ(r.json()["item"]["lines"], json::array());
}

// --- list and detail ----------------------------------------------------------

TEST_F(JournalsHttp, ListOrderAndFilters) {
  const int64_t a = documentEntry("SI-1", "salesInvoice", 1, "2024-03-05 10:00:00");
  const int64_t b = documentEntry("PI-1", "purchaseInvoice", 1, "2024-03-04 10:00:00");
  const int64_t c = documentEntry("SI-2", "salesInvoice", 2, "2024-03-05 10:00:00");
  auto ids = [](const json& j) {
    std::vector<int64_t> out;
    for (const auto& i : j["items"]) out.push_back(i["id"]);
    return out;
  };
  auto plain = get("/api/v1/journals").json();
  EXPECT_EQ(ids(plain), (std::vector<int64_t>{a, b, c}));
  EXPECT_EQ(plain["sortBy"], "id");
  EXPECT_EQ(plain["sortDir"], "asc");
  EXPECT_EQ(plain["summary"], json::object());
  EXPECT_EQ(ids(get("/api/v1/journals?sortBy=docDate&sortDir=DESC").json()), (std::vector<int64_t>{a, c, b}));
  EXPECT_EQ(ids(get("/api/v1/journals?sourceType=%20salesinvoice%20").json()), (std::vector<int64_t>{a, c}));
  EXPECT_EQ(ids(get("/api/v1/journals?from=2024-03-05T23:00:00&to=2024-03-05").json()), (std::vector<int64_t>{a, c}));
  EXPECT_EQ(ids(get("/api/v1/journals?from=2024-13-45").json()).size(), 3u) << "an unreadable date adds nothing";
  EXPECT_EQ(ids(get("/api/v1/journals?q=pi-").json()), (std::vector<int64_t>{b}));
  EXPECT_EQ(ids(get("/api/v1/journals?branchId=99999999999").json()).size(), 0u);
}

TEST_F(JournalsHttp, AllOverTenThousandEntriesIsTooLarge) {
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10001) DO BEGIN "
      "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntrySourceType\", "
      "\"journalEntrySourceId\") VALUES ('X-' || :i, 'Manual', 0); i = i + 1; END END");
  EXPECT_EQ(refusal(get("/api/v1/journals?all=true")), "400 allTooLarge");
  auto page = get("/api/v1/journals?pageSize=2&page=2").json();
  EXPECT_EQ(page["totalCount"], 10001);
  EXPECT_EQ(page["items"].size(), 2u);
}

TEST_F(JournalsHttp, DetailShowsWhatIsLive) {
  EXPECT_EQ(refusal(get("/api/v1/journals/0")), "400 invalidId");
  EXPECT_EQ(refusal(get("/api/v1/journals/abc")), "400 invalidId");

  const int64_t j = draft(balanced(12));
  exec("UPDATE \"journalEntry\" SET \"journalEntryStatus\" = '' WHERE \"journalEntryId\" = ?", {j});
  exec("UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = ?", {bank});
  auto d = get("/api/v1/journals/" + std::to_string(j)).json()["item"];
  EXPECT_EQ(d["status"], "Draft");
  ASSERT_EQ(d["lines"].size(), 2u);
  EXPECT_EQ(d["lines"][1]["accountCardId"], bank);
  EXPECT_EQ(d["lines"][1]["accountCardCode"], "");
  EXPECT_EQ(d["lines"][1]["accountCardTxt"], "");

  exec("UPDATE \"journalEntryLine\" SET \"journalEntryLineIsDeleted\" = TRUE WHERE \"journalEntryId\" = ?", {j});
  EXPECT_EQ(get("/api/v1/journals/" + std::to_string(j)).json()["item"]["lines"], json::array());

  exec("UPDATE \"journalEntry\" SET \"journalEntryIsDeleted\" = TRUE WHERE \"journalEntryId\" = ?", {j});
  EXPECT_EQ(refusal(get("/api/v1/journals/" + std::to_string(j))), "404 notFound");
}

TEST_F(JournalsHttp, AnUnstampedDocumentEntryIsShownCompletedAndStaysUnstamped) {
  usdInvoice(8, branch);
  const int64_t e = documentEntry("SI-8", "salesInvoice", 8);
  exec(
      "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
      "\"journalEntryLineDebit\", \"journalEntryLineCredit\", \"journalEntryLineSortOrder\") VALUES (?, ?, 15, 0, 1)",
      {e, cash});
  auto d = get("/api/v1/journals/" + std::to_string(e)).json()["item"];
  EXPECT_EQ(d["status"], "Posted");
  EXPECT_EQ(d["currencyId"], usd);
  EXPECT_EQ(d["currencyTxt"], "Dollar");
  EXPECT_EQ(d["exchangeRate"], 3.75);
  EXPECT_EQ(d["docDebitTotal"], 4.0);
  auto row = get("/api/v1/journals").json()["items"][0];
  EXPECT_EQ(row["currencyId"], usd);
  EXPECT_TRUE(header(e).is_null(0)) << "nothing is written back";
}

// Entries written before every entry got a branch are brought into line
// once: the source's branch where it gives one, else the default branch; a
// user of that branch then lists them, with their effective status.
TEST_F(JournalsHttp, EntriesWithoutABranchGetTheirSourcesOrTheDefaultAndAreListed) {
  usdInvoice(8, usdBranch);
  const int64_t sold = documentEntry("SI-8", "salesInvoice", 8);
  const int64_t opening = documentEntry("JE-OB-4", "accountOpeningBalance", 4);
  db::forgetEnsures();
  ensureJournalManualSchema(inst.ctx(), inst.db());
  auto branchOf = [&](int64_t e) {
    return inst.db()
        ->query_row(inst.ctx(), "SELECT \"journalEntryBranchId\" FROM \"journalEntry\" WHERE \"journalEntryId\" = ?",
                    {e})
        ->opt_int64(0);
  };
  const int64_t first = id("SELECT MIN(\"branchId\") FROM \"branch\" WHERE \"branchIsDeleted\" IS DISTINCT FROM TRUE");
  EXPECT_EQ(branchOf(sold), usdBranch);
  EXPECT_EQ(branchOf(opening), first);

  const std::string clerk =
      ts::addSignedInUser(*router, inst, "clerk", {.roleID = ts::addRole(inst, "Owners", true), .branchID = first});
  ts::Call c{.method = "GET", .target = "/api/v1/journals?sourceType=accountOpeningBalance&all=true"};
  c.headers.push_back({"Authorization", "Bearer " + clerk});
  const auto listed = ts::serve(*router, c);
  ASSERT_EQ(listed.status, 200) << listed.res.body;
  const auto items = listed.json()["items"];
  ASSERT_EQ(items.size(), 1u) << items.dump();
  EXPECT_EQ(items[0]["id"], opening);
  EXPECT_EQ(items[0]["status"], "Posted");
  EXPECT_EQ(items[0]["branchId"], first);
}

// The statements that read a journal's header, as they start.
std::vector<std::string>& headerReads() {
  static std::vector<std::string> reads;
  return reads;
}
void noteHeaderRead(std::string_view sql) {
  if (sql.find("FROM \"journalEntry\"") != std::string_view::npos && sql.starts_with("SELECT"))
    headerReads().emplace_back(sql);
}

// A save and a post answer the journal as a read of it shows it, and the
// post reads the header it locks once more only, under the lock: not again
// for its checks and then for its reply.
TEST_F(JournalsHttp, ASaveAndAPostAnswerTheJournalAsItIsReadWithoutReadingItAgain) {
  const int64_t j = draft(balanced(40));
  const struct {
    const char* name;
    const char* method;
    std::string target;
    json body;
  } cases[] = {
      {"create", "POST", "/api/v1/journals", body({line(cash, 25, 0), line(bank, 0, 25)}, {{"notes", "rent"}})},
      {"update", "PUT", "/api/v1/journals/" + std::to_string(j),
       body({line(bank, 7.5, 0), line(cash, 0, 7.5)}, {{"currencyId", usd}, {"exchangeRate", 3.75}})},
      {"post", "POST", "/api/v1/journals/" + std::to_string(j) + "/post", nullptr},
  };
  for (const auto& c : cases) {
    headerReads().clear();
    db::setStatementObserver(noteHeaderRead);
    auto r = c.body.is_null() ? call(c.method, c.target) : send(c.method, c.target, c.body);
    db::setStatementObserver(nullptr);
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    const json item = r.json()["item"];
    auto read = call("GET", "/api/v1/journals/" + std::to_string(item.value("id", int64_t{0})));
    ASSERT_EQ(read.status, 200) << c.name;
    EXPECT_EQ(item.dump(), read.json()["item"].dump()) << c.name;
    if (std::string_view(c.name) == "post") {
      EXPECT_EQ(item["status"], "Posted");
      // The header as the reply shows it, under the lock its mark took.
      EXPECT_EQ(headerReads().size(), 1u) << ::testing::PrintToString(headerReads());
    }
  }
}

// The statements of a request that read a journal's lines.
std::vector<std::string>& lineReads() {
  static std::vector<std::string> reads;
  return reads;
}
void noteLineRead(std::string_view sql) {
  if (sql.starts_with("SELECT") && sql.find("\"journalEntryLine\"") != std::string_view::npos)
    lineReads().emplace_back(sql);
}

// A new journal's save answers it as a read of it shows it, in every
// currency and with names that need escapes, without reading it back when
// every name it shows is at hand; a line with a cost centre, or more lines
// than one statement writes, reads it back.
TEST_F(JournalsHttp, ANewJournalsReplyIsWhatItWroteAsAReadShowsIt) {
  const int64_t arabic =
      id("INSERT INTO \"branch\" (\"branchTxt\", \"branchDefaultCurrencyId\") VALUES (?, ?) RETURNING \"branchId\"",
         {std::string("الفرع \"الرئيسي\" \\ جدة"), sar});
  const int64_t oldCurrency =
      id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyTxt2\", \"currencyValue\", \"currencyType\") "
         "VALUES ('Old', 'OLD', 2, 0) RETURNING \"currencyId\"");
  const int64_t closed =
      id("INSERT INTO \"branch\" (\"branchTxt\", \"branchDefaultCurrencyId\") VALUES ('Closed', ?) "
         "RETURNING \"branchId\"",
         {oldCurrency});
  exec("UPDATE \"currency\" SET \"currencyIsDeleted\" = TRUE WHERE \"currencyId\" = ?", {oldCurrency});
  const int64_t named =
      id("INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\") "
         "VALUES ('118', ?, 'detail') RETURNING \"accountCardId\"",
         {std::string("صندوق \"نقدي\"\tفرعي")});
  const int64_t center =
      id("INSERT INTO \"costCenter\" (\"costCenterTxt\") VALUES ('Works') RETURNING \"costCenterId\"");
  json withCenter = line(cash, 4, 0);
  withCenter["costCenterId"] = center;
  std::vector<json> many;
  for (int i = 0; i < 21; ++i) many.push_back(line(cash, 1, 0));
  many.push_back(line(bank, 0, 21));
  json numbered = line(named, 0, 9);
  numbered["sortOrder"] = 1;
  numbered["notes"] = "ملاحظة \"مقتبسة\"\n";
  const struct {
    const char* name;
    json body;
    size_t lineReads;  // of the save
  } cases[] = {
      {"branch currency", body({line(cash, 25, 0), line(bank, 0, 25)}, {{"notes", "rent"}}), 0},
      {"another currency",
       body({line(bank, 7.5, 0), line(cash, 0, 7.5)}, {{"currencyId", usd}, {"exchangeRate", 3.75}}), 0},
      {"names to escape, sort orders given",
       body({line(cash, 9, 0), numbered}, {{"branchId", arabic}, {"notes", "قيد \"افتتاحي\""}}), 0},
      {"no date, no notes", body({line(cash, 0.000001, 0), line(bank, 0, 0.000001)}, {{"docDate", ""}, {"notes", ""}}),
       0},
      {"the branch currency deleted, another given",
       body({line(cash, 2, 0), line(bank, 0, 2)}, {{"branchId", closed}, {"currencyId", usd}, {"exchangeRate", 3.75}}),
       0},
      {"a cost centre", body({withCenter, line(bank, 0, 4)}), 1},
      {"more lines than a statement writes", body(many), 1},
  };
  for (const auto& c : cases) {
    lineReads().clear();
    db::setStatementObserver(noteLineRead);
    auto r = send("POST", "/api/v1/journals", c.body);
    db::setStatementObserver(nullptr);
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    EXPECT_EQ(lineReads().size(), c.lineReads) << c.name << " " << ::testing::PrintToString(lineReads());
    const int64_t j = r.json()["item"].value("id", int64_t{0});
    auto read = call("GET", "/api/v1/journals/" + std::to_string(j));
    ASSERT_EQ(read.status, 200) << c.name;
    EXPECT_EQ(r.res.body, read.res.body) << c.name;
  }
}

// A new journal's save reads its lines' cards in the statement that reads
// its branch: no statement of it reads a card apart, and each card is
// checked and named as that read finds it.
TEST_F(JournalsHttp, ANewJournalsSaveReadsItsCardsWithItsBranch) {
  // A detail card, then changed by change (a SET list; none: as made).
  const auto spare = [&](std::string_view code, const std::string& change) {
    const int64_t card =
        id("INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\") "
           "VALUES (?, 'Spare \"x\"', 'detail') RETURNING \"accountCardId\"",
           {std::string(code)});
    if (!change.empty()) exec("UPDATE \"accountCard\" SET " + change + " WHERE \"accountCardId\" = ?", {card});
    return card;
  };
  const int64_t deleted = spare("1291", "\"accountCardIsDeleted\" = TRUE");
  const int64_t heading = spare("1292", "\"accountCardType\" = 'aggregate'");
  const int64_t bound = spare("1293", "\"accountCardCurrencyId\" = " + std::to_string(usd) +
                                          ", \"accountCardCurrencyCommitment\" = 'required'");
  const int64_t named = spare("1294", "");
  const struct {
    const char* name;
    json body;
    const char* refusal;  // none: saved
  } cases[] = {
      {"two live cards", body({line(cash, 3, 0), line(named, 0, 3)}), nullptr},
      {"one card on both sides", body({line(named, 3, 0), line(named, 0, 3)}), nullptr},
      {"a card on a line without amounts", body({line(cash, 3, 0), line(bank, 0, 3), line(deleted, 0, 0)}), nullptr},
      {"a deleted card", body({line(cash, 3, 0), line(deleted, 0, 3)}), "400 invalidAccountCard"},
      {"a heading", body({line(heading, 3, 0), line(bank, 0, 3)}), "400 accountCardMustBeDetail"},
      {"a card bound to another currency", body({line(cash, 3, 0), line(bound, 0, 3)}), "400 currencyMismatch"},
      {"no such card", body({line(cash, 3, 0), line(987654, 0, 3)}), "400 invalidAccountCard"},
      {"a card id beyond INTEGER", body({line(cash, 3, 0), line(int64_t{1} << 40, 0, 3)}), "400 invalidAccountCard"},
  };
  for (const auto& c : cases) {
    cardReads().clear();
    db::setStatementObserver(noteCardRead);
    auto r = send("POST", "/api/v1/journals", c.body);
    db::setStatementObserver(nullptr);
    EXPECT_TRUE(cardReads().empty()) << c.name << ": " << ::testing::PrintToString(cardReads());
    if (c.refusal) {
      EXPECT_EQ(refusal(r), c.refusal) << c.name;
      continue;
    }
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    const int64_t j = r.json()["item"].value("id", int64_t{0});
    auto read = call("GET", "/api/v1/journals/" + std::to_string(j));
    ASSERT_EQ(read.status, 200) << c.name;
    EXPECT_EQ(r.res.body, read.res.body) << c.name;
  }
}

// A draft as saves store it is marked posted by the statement that locks
// it; one stored in another spelling, or not a draft, takes the lock with a
// read and answers as before. Either way a refused post leaves the row.
TEST_F(JournalsHttp, APostOfAStoredDraftLocksItByItsMark) {
  const struct {
    const char* name;
    const char* change;   // SET of journalEntry after the save; none: as saved
    const char* refusal;  // none: posted
    uint64_t statements;  // of the post
  } cases[] = {
      // The mark, the journal with its cards, the cards' balance changes;
      // the long way reads the header it locks first and marks it last.
      {"as saved", nullptr, nullptr, 3},
      {"empty status", "\"journalEntryStatus\" = ''", nullptr, 5},
      {"status in lower case", "\"journalEntryStatus\" = 'draft'", nullptr, 5},
      {"source type in upper case", "\"journalEntrySourceType\" = 'MANUAL'", nullptr, 5},
      {"posted", "\"journalEntryStatus\" = 'Posted'", "400 documentLocked", 2},
      {"of a document", "\"journalEntrySourceType\" = 'salesInvoice'", "400 documentLocked", 2},
      {"deleted", "\"journalEntryIsDeleted\" = TRUE", "404 notFound", 2},
  };
  // The first post makes what the route ensures.
  ASSERT_EQ(post(draft(balanced(1))).status, 200);
  for (const auto& c : cases) {
    const int64_t j = draft(balanced(9));
    if (c.change) exec(std::string("UPDATE \"journalEntry\" SET ") + c.change + " WHERE \"journalEntryId\" = ?", {j});
    const db::Row before = header(j);
    const uint64_t from = db::statementsRun();
    auto r = post(j);
    EXPECT_EQ(db::statementsRun() - from, c.statements) << c.name;
    if (c.refusal) {
      EXPECT_EQ(refusal(r), c.refusal) << c.name;
      EXPECT_EQ(header(j).get_string(4), before.get_string(4)) << c.name;
      continue;
    }
    ASSERT_EQ(r.status, 200) << c.name << " " << r.res.body;
    EXPECT_EQ(r.json()["item"]["status"], "Posted") << c.name;
    EXPECT_EQ(header(j).get_string(4), "Posted") << c.name;
    EXPECT_EQ(call("GET", "/api/v1/journals/" + std::to_string(j)).res.body, r.res.body) << c.name;
  }
}

// A request takes one attachment from the pool for its life: the branch
// stage reads the path's journal on the one the handler's work then keeps,
// whether it lets the request through or refuses it.
TEST_F(JournalsHttp, ABranchBoundUsersRequestTakesOnePoolLease) {
  const int64_t other = draft(body({line(cash, 3, 0), line(bank, 0, 3)}, {{"branchId", usdBranch}}));
  inst.addUser(
      {.username = "badr", .password = "pass-word-2", .roleID = ts::addEveryMenuRole(inst, "Desk"), .branchID = branch});
  auto in = call("POST", "/api/v1/auth/login", inst.loginBody("badr", "pass-word-2").dump(), false);
  ASSERT_EQ(in.status, 200) << in.res.body;
  const std::string fixtureToken = token;
  token = in.json().value("token", "");
  // The first round makes each route's schema and reads the user's menus.
  for (const bool counted : {false, true}) {
    const std::string path = "/api/v1/journals/" + std::to_string(draft(balanced(2)));
    // Numbers of their own: a blank one takes the numbering's lock, which is
    // the process's, not the request's.
    const std::string round = counted ? "2" : "1";
    json saved = balanced(5), updated = balanced(6);
    saved["documentNo"] = "L-S" + round;
    updated["documentNo"] = "L-U" + round;
    const struct {
      const char* name;
      const char* method;
      std::string target;
      json body;
      int status;
    } cases[] = {
        {"save", "POST", "/api/v1/journals", saved, 200},
        {"update", "PUT", path, updated, 200},
        {"read", "GET", path, nullptr, 200},
        {"post", "POST", path + "/post", nullptr, 200},
        {"another branch's post", "POST", "/api/v1/journals/" + std::to_string(other) + "/post", nullptr, 403},
    };
    for (const auto& c : cases) {
      const int64_t before = inst.db()->stats().leases;
      auto r = c.body.is_null() ? call(c.method, c.target) : send(c.method, c.target, c.body);
      EXPECT_EQ(r.status, c.status) << c.name << " " << r.res.body;
      if (counted) {
        EXPECT_EQ(inst.db()->stats().leases - before, 1) << c.name;
      }
    }
  }
  token = fixtureToken;
}

}  // namespace
}  // namespace qorvan::ledger::testing
