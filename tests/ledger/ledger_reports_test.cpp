// The statement, the trial balance and the foreign-currency balances over
// journal lines written straight into a fresh database.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ledger/account_card_schema.hpp"
#include "ledger/journal_fixture.hpp"
#include "ledger/ledger_reports.hpp"
#include "support/detail_cards.hpp"
#include "support/record_reads.hpp"

namespace qorvan::ledger::testing {
namespace {

using core::CivilTime;
using core::Decimal;

// A fixed "now" well after every line the tests write.
const core::Time kNow = core::TimeFromLocal({2024, 6, 15, 12, 0, 0, 0});

class ReportDb : public JournalDb {
 protected:
  void SetUp() override {
    ensureAccountCardSchema(ctx, db);
    ensureJournalSchema(ctx, db);
  }

  struct Entry {
    std::optional<CivilTime> Date = CivilTime{2024, 3, 2, 9, 0, 0, 0};
    int64_t Currency = 0;
    int64_t Branch = 0;
    std::string DocumentNo = "JV-1";
    std::string Notes = "entry notes";
    bool Deleted = false;
    std::optional<std::string> Status;  // a document's entry has none
  };
  int64_t entry(const Entry& e) {
    return insertID(
        "INSERT INTO \"journalEntry\" (\"journalEntryDate\", \"journalEntryCurrencyId\", \"journalEntryBranchId\", "
        "\"journalEntryDocumentNo\", \"journalEntryNotes\", \"journalEntrySourceType\", \"journalEntryIsDeleted\", "
        "\"journalEntryStatus\") VALUES (?, ?, ?, ?, ?, 'manual', ?, ?) RETURNING \"journalEntryId\"",
        {e.Date ? db::Value(*e.Date) : db::Value(), e.Currency ? db::Value(e.Currency) : db::Value(),
         e.Branch ? db::Value(e.Branch) : db::Value(), e.DocumentNo, e.Notes, e.Deleted,
         e.Status ? db::Value(*e.Status) : db::Value()});
  }
  void line(int64_t entry, int64_t card, const char* debit, const char* credit, const char* docDebit = "0",
            const char* docCredit = "0", const std::string& notes = "") {
    db->exec(ctx,
             "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
             "\"journalEntryLineDebit\", \"journalEntryLineCredit\", \"journalEntryLineDocDebit\", "
             "\"journalEntryLineDocCredit\", \"journalEntryLineNotes\") VALUES (?, ?, ?, ?, ?, ?, ?)",
             {entry, card, dec(debit), dec(credit), dec(docDebit), dec(docCredit), notes});
  }
  // One line on the card in an entry of its own.
  void post(int64_t card, const char* debit, const char* credit, const Entry& e) {
    line(entry(e), card, debit, credit);
  }
  void post(int64_t card, const char* debit, const char* credit) { post(card, debit, credit, Entry{}); }
  void setCardCurrency(int64_t card, int64_t currency) {
    db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardCurrencyId\" = ? WHERE \"accountCardId\" = ?",
             {currency, card});
  }

  AccountStatement statement(int64_t card, const std::string& from = "", const std::string& to = "",
                             const std::string& search = "") {
    return inTx([&](db::Tx& tx) { return listAccountStatement(ctx, tx, card, reportRangeOf(from, to, kNow), search); });
  }
  TrialBalance trial(const std::string& from = "", const std::string& to = "", const std::string& sortBy = "code",
                     const std::string& sortDir = "asc", const std::string& search = "") {
    return inTx(
        [&](db::Tx& tx) { return listTrialBalance(ctx, tx, reportRangeOf(from, to, kNow), search, sortBy, sortDir); });
  }
  ForeignCurrencyBalances foreign(int64_t currency = 0, const std::string& search = "", const std::string& from = "",
                                  int64_t branch = 0) {
    return inTx([&](db::Tx& tx) {
      return listForeignCurrencyBalances(ctx, tx, reportRangeOf(from, "", kNow), branch, currency, search);
    });
  }
  static std::vector<double> balances(const AccountStatement& s) {
    std::vector<double> out;
    for (const auto& l : s.Lines) out.push_back(l.Balance.to_double());
    return out;
  }
  // The chart of the page tests: cards kPageFirst to kPageLast, with
  // figures up to kPageWithout.
  static constexpr int64_t kPageFirst = 101, kPageLast = 400, kPageWithout = 390;
  void pageChart() {
    ensureTrialBalanceIndexes(ctx, db);
    for (int64_t card = kPageFirst; card <= kPageLast; ++card) testsupport::detailCards(ctx, db, {card});
    for (int64_t card = kPageFirst; card < kPageWithout; ++card)
      post(card, card % 4 ? "3" : "0", card % 4 ? "0" : "2.5",
           {.Date = CivilTime{2024, 1 + int(card % 5), 10, 9, 0, 0, 0}});
  }
  // Pages in the order of sortBy each way, of 7 and 50 rows (the first,
  // the last, one past them), are the whole report's rows and summary; the
  // first page of 7 reads the cards up to it, not the chart's 300, exactly
  // where walked. firstPage(dir, page, whole) looks closer at that page.
  void expectPagesOfTheWhole(
      const std::string& sortBy, const std::string& chart, bool walked,
      const std::function<void(const std::string&, const TrialBalance&, const TrialBalance&)>& firstPage = {}) {
    const auto rowsOf = [](const TrialBalance& tb, size_t first, size_t last) {
      std::vector<nlohmann::json> out;
      for (size_t i = first; i < last && i < tb.Rows.size(); ++i) out.emplace_back(tb.Rows[i]);
      return out;
    };
    for (const char* dir : {"asc", "desc"}) {
      const std::string name = fmt::format("{}, {}", chart, dir);
      const TrialBalance whole = trial("", "", sortBy, dir);
      ASSERT_EQ(whole.Rows.size(), size_t(kPageWithout - kPageFirst)) << name;
      for (const auto& [first, size] :
           {std::pair<size_t, size_t>{0, 7}, {7, 7}, {140, 7}, {287, 7}, {280, 50}, {0, 50}, {250, 50}, {300, 7}}) {
        const ShownRows shown = [&](size_t rows) {
          return std::pair{std::min(first, rows), std::min(first + size, rows)};
        };
        const int64_t before = testsupport::recordReads(db, "accountCard");
        const TrialBalance page = inTx([&](db::Tx& tx) {
          return listTrialBalance(ctx, tx, reportRangeOf("", "", kNow), "", sortBy, dir, nullptr, shown);
        });
        const int64_t reads = testsupport::recordReads(db, "accountCard") - before;
        EXPECT_EQ(page.Summary, whole.Summary) << name;
        EXPECT_EQ(rowsOf(page, first, first + size), rowsOf(whole, first, first + size))
            << name << ", rows from " << first;
        if (first == 0 && size == 7) {
          EXPECT_EQ(reads < 150, walked) << name << ": " << reads << " cards read";
          if (firstPage) firstPage(dir, page, whole);
        }
      }
    }
  }
  const TrialBalanceRow* row(const TrialBalance& tb, int64_t card) {
    for (const auto& r : tb.Rows)
      if (r.AccountCardID == card) return &r;
    return nullptr;
  }
};

TEST(ReportRanges, DatesAndTheirFallbacks) {
  const auto r = reportRangeOf("", "nonsense", kNow);
  EXPECT_EQ(r.Start.unix_seconds(), 0);
  EXPECT_TRUE(r.End.same_instant(kNow.add_nanos(24LL * 3600 * 1'000'000'000)));
  EXPECT_EQ(r.FromText, "");
  EXPECT_EQ(r.ToText, "");

  const auto d = reportRangeOf(" 2024-03-01 ", "2024-03-31", kNow);
  EXPECT_TRUE(d.Start.same_instant(core::TimeFromLocal({2024, 3, 1, 0, 0, 0, 0})));
  EXPECT_TRUE(d.End.same_instant(core::TimeFromLocal({2024, 3, 31, 23, 59, 59, 999'999'999})));
  EXPECT_EQ(d.FromText, "2024-03-01");

  const auto today = glReportDateRange("", "", kNow);
  EXPECT_EQ(today.FromText, "2024-06-15");
  EXPECT_EQ(today.ToText, "2024-06-15");
  EXPECT_TRUE(today.Start.same_instant(core::TimeFromLocal({2024, 6, 15, 0, 0, 0, 0})));
  EXPECT_TRUE(today.End.same_instant(core::TimeFromLocal({2024, 6, 15, 23, 59, 59, 999'999'999})));
  const auto bad = glReportDateRange("word", "", kNow);
  EXPECT_EQ(bad.FromText, "word");
  EXPECT_TRUE(bad.Start.same_instant(today.Start));
  // A "to" that is not a date ends with the start's day.
  const auto badTo = glReportDateRange("2024-01-10", "later", kNow);
  EXPECT_EQ(badTo.ToText, "later");
  EXPECT_TRUE(badTo.End.same_instant(core::TimeFromLocal({2024, 1, 10, 23, 59, 59, 999'999'999})));
}

TEST(SplitSignedBalance, SidesAndZero) {
  struct Case {
    const char* balance;
    const char* debit;
    const char* credit;
  };
  for (const Case& c : {Case{"-250.5", "250.5", "0"}, Case{"12.000001", "0", "12.000001"}, Case{"0", "0", "0"},
                        Case{"-0.000001", "0.000001", "0"}}) {
    const auto [d, cr] = splitSignedBalance(dec(c.balance));
    EXPECT_EQ(d, dec(c.debit)) << c.balance;
    EXPECT_EQ(cr, dec(c.credit)) << c.balance;
  }
}

TEST_F(ReportDb, StatementRunsTheBalanceFromTheOpening) {
  post(11, "100", "0", {.Date = CivilTime{2024, 3, 2, 9, 0, 0, 0}});
  post(11, "0", "30", {.Date = CivilTime{2024, 3, 3, 9, 0, 0, 0}});
  post(11, "5", "0", {.Date = std::nullopt});  // never listed
  post(11, "7", "0", {.Date = CivilTime{2024, 3, 4, 9, 0, 0, 0}, .Deleted = true});
  post(12, "9", "0");  // another card

  const auto s = statement(11);
  EXPECT_EQ(balances(s), (std::vector<double>{-100, -70}));
  EXPECT_EQ(s.Summary["openingBalance"], 0.0);
  EXPECT_EQ(s.Summary["periodDebit"], 100.0);
  EXPECT_EQ(s.Summary["periodCredit"], 30.0);
  EXPECT_EQ(s.Summary["closingBalance"], -70.0);
  EXPECT_EQ(s.Summary["from"], "");
  EXPECT_EQ(s.Summary["to"], "");
  EXPECT_EQ(s.Lines[0].Notes, "entry notes");
  // Without a currency no currency or foreign key shows.
  for (const char* key : {"currencyId", "currencyTxt", "openingForeignBalance", "closingForeignBalance"})
    EXPECT_FALSE(s.Summary.contains(key)) << key;
  EXPECT_FALSE(nlohmann::json(s.Lines[0]).contains("foreignBalance"));

  // From the second day: the first line is the opening.
  const auto later = statement(11, "2024-03-03", "2024-03-03");
  EXPECT_EQ(later.Summary["openingBalance"], -100.0);
  EXPECT_EQ(balances(later), (std::vector<double>{-70}));
  EXPECT_EQ(later.Summary["from"], "2024-03-03");
}

TEST_F(ReportDb, StatementSearchNarrowsLinesNotTheOpening) {
  post(11, "10", "0", {.Date = CivilTime{2024, 2, 1, 9, 0, 0, 0}, .DocumentNo = "OLD"});
  post(11, "0", "4", {.Date = CivilTime{2024, 3, 2, 9, 0, 0, 0}, .DocumentNo = "RENT-7"});
  post(11, "0", "6", {.Date = CivilTime{2024, 3, 3, 9, 0, 0, 0}, .DocumentNo = "SALE-8"});

  const auto rent = statement(11, "2024-03-01", "", "rent");
  ASSERT_EQ(rent.Lines.size(), 1u);
  EXPECT_EQ(rent.Summary["openingBalance"], -10.0);
  EXPECT_EQ(rent.Summary["closingBalance"], -6.0);
  const auto none = statement(11, "2024-03-01", "", "nothing like it");
  EXPECT_TRUE(none.Lines.empty());
  EXPECT_EQ(none.Summary["closingBalance"], -10.0);
}

TEST_F(ReportDb, StatementOfAForeignCardFollowsItsCurrencyOnly) {
  createBranches();
  addCurrency(2, "Euro", "EUR");
  setCardCurrency(11, 2);
  line(entry({.Date = CivilTime{2024, 1, 5, 9, 0, 0, 0}, .Currency = 2}), 11, "20", "0", "4", "0");
  line(entry({.Date = CivilTime{2024, 3, 2, 9, 0, 0, 0}, .Currency = 2}), 11, "50", "0", "10", "0");
  line(entry({.Date = CivilTime{2024, 3, 3, 9, 0, 0, 0}}), 11, "20", "0", "20", "0");  // base currency
  line(entry({.Date = CivilTime{2024, 3, 4, 9, 0, 0, 0}, .Currency = 2}), 11, "0", "15", "0", "3");

  const auto s = statement(11, "2024-03-01");
  ASSERT_EQ(s.Lines.size(), 3u);
  EXPECT_EQ(s.Summary["currencyId"], 2);
  EXPECT_EQ(s.Summary["currencyTxt"], "Euro");
  EXPECT_EQ(s.Summary["openingForeignBalance"], -4.0);
  EXPECT_EQ(s.Lines[0].ForeignBalance, dec("-14"));
  EXPECT_FALSE(nlohmann::json(s.Lines[1]).contains("foreignDebit"));
  EXPECT_EQ(s.Lines[1].Balance, dec("-90"));
  EXPECT_EQ(s.Lines[2].ForeignBalance, dec("-11"));
  EXPECT_EQ(s.Summary["periodForeignDebit"], 10.0);
  EXPECT_EQ(s.Summary["closingForeignBalance"], -11.0);
  EXPECT_EQ(s.Summary["closingBalance"], -75.0);
}

TEST_F(ReportDb, StatementRefusesADeletedCard) {
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = 11");
  EXPECT_EQ(answerOf([&] { statement(11); }), "400 accountCardNotFound");
  EXPECT_EQ(answerOf([&] { statement(999999); }), "400 accountCardNotFound");
}

// A manual draft may not balance yet: until it posts, its lines count
// nowhere, and the trial balance, the statements and the foreign-currency
// balances agree.
TEST_F(ReportDb, OnlyPostedEntriesCount) {
  createBranches();
  addCurrency(2, "Euro", "EUR");
  setCardCurrency(13, 2);
  for (const char* status : {"Posted", "Draft"}) {
    const bool draft = std::string(status) == "Draft";
    const int64_t e = entry({.Currency = 2, .DocumentNo = status, .Status = status});
    line(e, 11, draft ? "50" : "100", "0");
    line(e, 12, "0", draft ? "40" : "60");
    line(e, 13, "0", draft ? "7" : "40", "0", draft ? "2" : "10");
  }
  post(12, "0", "5", {.Date = CivilTime{2024, 3, 3, 9, 0, 0, 0}});  // a document's entry
  const auto tb = trial();
  EXPECT_EQ(tb.Summary["periodDebit"], 100.0);
  EXPECT_EQ(tb.Summary["periodCredit"], 105.0);
  for (int64_t card : {11, 12, 13}) {
    const auto* r = row(tb, card);
    ASSERT_NE(r, nullptr) << card;
    const auto s = statement(card);
    ASSERT_FALSE(s.Lines.empty()) << card;
    EXPECT_EQ(s.Lines.back().Balance, r->ClosingCredit - r->ClosingDebit) << card;
  }
  EXPECT_EQ(balances(statement(12)), (std::vector<double>{60, 65}));
  // The opening before a range counts posted lines only too.
  EXPECT_EQ(balances(statement(11, "2024-03-03")), (std::vector<double>{}));
  const core::Time march3 = reportRangeOf("2024-03-03", "", kNow).Start;
  EXPECT_EQ(inTx([&](db::Tx& tx) { return sumJournalSignedBefore(ctx, tx, 11, march3); }), dec("-100"));
  const auto f = foreign();
  ASSERT_EQ(f.Rows.size(), 1u);
  EXPECT_EQ(f.Rows[0].BaseBalance, dec("40"));
  EXPECT_EQ(f.Rows[0].ForeignBalance, dec("10"));
}

TEST_F(ReportDb, TrialBalanceSplitsOpeningPeriodAndClosing) {
  post(11, "250.5", "0", {.Date = CivilTime{2024, 2, 10, 9, 0, 0, 0}});
  post(12, "0", "1", {.Date = CivilTime{2024, 2, 29, 23, 59, 59, 999'900'000}});  // just before the start
  post(12, "0", "2", {.Date = CivilTime{2024, 3, 1, 0, 0, 0, 0}});                // at the start
  post(13, "5", "0", {.Date = CivilTime{2024, 2, 1, 9, 0, 0, 0}});                // sums to 0 before
  post(13, "0", "5", {.Date = CivilTime{2024, 2, 2, 9, 0, 0, 0}});
  post(14, "3", "0", {.Date = CivilTime{2024, 3, 5, 9, 0, 0, 0}});
  post(15, "1", "0", {.Date = CivilTime{2024, 4, 5, 9, 0, 0, 0}});  // after the range
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = 14");

  const auto tb = trial("2024-03-01", "2024-03-31");
  EXPECT_EQ(tb.Rows.size(), 3u);
  const auto* a = row(tb, 11);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->OpeningDebit, dec("250.5"));
  EXPECT_EQ(a->OpeningCredit, Decimal());
  EXPECT_EQ(a->ClosingDebit, dec("250.5"));
  const auto* b = row(tb, 12);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->OpeningCredit, dec("1"));
  EXPECT_EQ(b->PeriodCredit, dec("2"));
  EXPECT_EQ(b->ClosingCredit, dec("3"));
  EXPECT_EQ(row(tb, 13), nullptr);
  EXPECT_EQ(row(tb, 15), nullptr);
  const auto* gone = row(tb, 14);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->AccountCardCode, "");
  EXPECT_EQ(gone->AccountCardTxt, "");
  EXPECT_EQ(gone->PeriodDebit, dec("3"));

  EXPECT_EQ(tb.Summary["openingDebit"], 250.5);
  EXPECT_EQ(tb.Summary["openingCredit"], 1.0);
  EXPECT_EQ(tb.Summary["periodDebit"], 3.0);
  EXPECT_EQ(tb.Summary["closingDebit"], 253.5);
  EXPECT_EQ(tb.Summary["closingCredit"], 3.0);
  EXPECT_EQ(tb.Summary["accountCount"], 3);
  EXPECT_EQ(tb.Summary["from"], "2024-03-01");

  // Without "from" every line is movement.
  const auto all = trial();
  EXPECT_EQ(row(all, 11)->OpeningDebit, Decimal());
  EXPECT_EQ(row(all, 11)->PeriodDebit, dec("250.5"));
}

TEST_F(ReportDb, TrialBalanceSorts) {
  post(11, "5", "0");
  post(12, "0", "50");
  post(13, "20", "0");
  db->exec(ctx,
           "UPDATE \"accountCard\" SET \"accountCardCode\" = (SELECT \"accountCardCode\" FROM \"accountCard\" "
           "WHERE \"accountCardId\" = 12) WHERE \"accountCardId\" = 13");
  auto ids = [](const TrialBalance& tb) {
    std::vector<int64_t> out;
    for (const auto& r : tb.Rows) out.push_back(r.AccountCardID);
    return out;
  };
  EXPECT_EQ(ids(trial("", "", "closingDebit", "desc")), (std::vector<int64_t>{12, 13, 11}));
  EXPECT_EQ(ids(trial("", "", "closingDebit", "asc")), (std::vector<int64_t>{11, 13, 12}));
  const auto desc = ids(trial("", "", "code", "desc"));
  // Equal codes: the higher id first when descending.
  ASSERT_EQ(desc.size(), 3u);
  const auto pos12 = std::find(desc.begin(), desc.end(), 12), pos13 = std::find(desc.begin(), desc.end(), 13);
  EXPECT_EQ(pos13 + 1, pos12);

  // The search keeps the cards whose code or name holds it.
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'Petty Cash Box' WHERE \"accountCardId\" = 11");
  EXPECT_EQ(ids(trial("", "", "code", "asc", "cash box")), (std::vector<int64_t>{11}));
}

// A page read for its rows alone (every card read for its sort label, the
// page's cards whole) against the same rows of the whole report: every
// sort each way, a search, a card gone with figures, codes in both cases
// and codes held twice.
TEST_F(ReportDb, TrialBalancePagesCarryTheRowsOfTheWholeReport) {
  const char* amounts[] = {"5", "1", "7", "3", "2.5", "4", "9"};
  // A run of cards close together and one far from them (read as a range
  // of the key and by its id).
  std::vector<int64_t> cards;
  for (int64_t card = 11; card <= 40; ++card) cards.push_back(card);
  cards.push_back(5000);
  for (const int64_t card : cards) testsupport::detailCards(ctx, db, {card});
  for (const int64_t card : cards) {
    const bool debit = card % 3 != 0;
    post(card, debit ? amounts[card % 7] : "0", debit ? "0" : amounts[(card + 3) % 7],
         {.Date = CivilTime{2024, 2 + int(card % 3), 10, 9, 0, 0, 0}});
  }
  db->exec(ctx,
           "UPDATE \"accountCard\" SET \"accountCardCode\" = IIF(MOD(\"accountCardId\", 2) = 0, UPPER(\"accountCardCode\"), "
           "LOWER(\"accountCardCode\")), \"accountCardTxt\" = IIF(MOD(\"accountCardId\", 3) = 1, 'Cash ', 'Bank ') || "
           "\"accountCardId\" WHERE \"accountCardId\" BETWEEN 11 AND 5000");
  db->exec(ctx,
           "UPDATE \"accountCard\" SET \"accountCardCode\" = (SELECT \"accountCardCode\" FROM \"accountCard\" "
           "WHERE \"accountCardId\" = 15) WHERE \"accountCardId\" = 18");
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = 20");

  struct Case {
    const char *from, *to, *sortBy, *sortDir, *search;
  };
  const Case cases[] = {
      {"", "", "code", "asc", ""},
      {"", "", "code", "desc", ""},
      {"", "", "name", "asc", ""},
      {"", "", "name", "desc", ""},
      {"", "", "closing", "desc", ""},
      {"", "", "closingDebit", "asc", ""},
      {"", "", "code", "asc", "cash"},
      {"", "", "closing", "desc", "bank"},
      {"2024-03-01", "2024-03-31", "name", "asc", ""},
      {"2024-03-01", "", "code", "desc", ""},
  };
  const auto rowsOf = [](const TrialBalance& tb, size_t first, size_t last) {
    std::vector<nlohmann::json> out;
    for (size_t i = first; i < last && i < tb.Rows.size(); ++i) out.emplace_back(tb.Rows[i]);
    return out;
  };
  for (const Case& c : cases) {
    const std::string name = fmt::format("{} {} {} {} '{}'", c.from, c.to, c.sortBy, c.sortDir, c.search);
    const TrialBalance whole = trial(c.from, c.to, c.sortBy, c.sortDir, c.search);
    ASSERT_GT(whole.Rows.size(), 3u) << name;
    for (const size_t pageSize : {size_t(1), size_t(4)}) {
      for (size_t first = 0; first < whole.Rows.size() + 2; first += pageSize) {
        const ShownRows shown = [&](size_t rows) {
          return std::pair{std::min(first, rows), std::min(first + pageSize, rows)};
        };
        const TrialBalance page = inTx([&](db::Tx& tx) {
          return listTrialBalance(ctx, tx, reportRangeOf(c.from, c.to, kNow), c.search, c.sortBy, c.sortDir, nullptr,
                                  shown);
        });
        EXPECT_EQ(page.Summary, whole.Summary) << name;
        ASSERT_EQ(page.Rows.size(), whole.Rows.size()) << name;
        EXPECT_EQ(rowsOf(page, first, first + pageSize), rowsOf(whole, first, first + pageSize))
            << name << ", rows from " << first;
      }
    }
  }
}

// A page in the order of codes over a chart of some hundred cards walks the
// index of lowered codes up to its last row, and is the same page as the
// whole report's: codes in both cases, held twice, NULL and empty, cards
// without figures among them; where a row's code or card is one the index
// may order otherwise, the report reads every row's code as before.
TEST_F(ReportDb, TrialBalancePagesInTheOrderOfCodesEqualTheWholeReport) {
  pageChart();
  db->exec(ctx,
           "UPDATE \"accountCard\" SET \"accountCardCode\" = IIF(MOD(\"accountCardId\", 2) = 0, 'A-', 'a-') || "
           "MOD(\"accountCardId\" * 37, 100) WHERE \"accountCardId\" BETWEEN ? AND ?",
           {kPageFirst, kPageLast});
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardCode\" = NULL WHERE \"accountCardId\" IN (105, 250)");
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardCode\" = '' WHERE \"accountCardId\" = 160");

  struct Case {
    const char* chart;
    const char* change;  // SQL, or nothing
    bool walked;
  };
  const Case cases[] = {
      {"plain codes", nullptr, true},
      {"an odd code on a card without figures",
       "UPDATE \"accountCard\" SET \"accountCardCode\" = ' \xc3\x96 ' WHERE \"accountCardId\" = 395", true},
      {"a code with a space at its end",
       "UPDATE \"accountCard\" SET \"accountCardCode\" = 'a-5 ' WHERE \"accountCardId\" = 120", false},
      {"a code beyond ASCII",
       "UPDATE \"accountCard\" SET \"accountCardCode\" = '\xc3\x84-1' WHERE \"accountCardId\" = 130", false},
      {"a deleted card with figures",
       "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = 140", false},
  };
  for (const Case& c : cases) {
    if (c.change) db->exec(ctx, c.change);
    expectPagesOfTheWhole("code", c.chart, c.walked);
  }
}

// A page in the order of names walks the index of lowered names the same
// way: Arabic names, names apart only by case or a leading blank, names
// held twice, NULL and empty; where a row's name is one the index may order
// otherwise (a blank at its end, a letter of another case beyond ASCII),
// every row's name is read as before. A rename through another handle is
// seen by the next page.
TEST_F(ReportDb, TrialBalancePagesInTheOrderOfNamesEqualTheWholeReport) {
  pageChart();
  // Names of few kinds, so most are held by several cards.
  const char* names[] = {"Cash",
                         "cash",
                         " cash",
                         "Bank \xd8\xa7\xd9\x84\xd8\xa3\xd9\x87\xd9\x84\xd9\x8a",
                         "\xd8\xa7\xd9\x84\xd8\xb5\xd9\x86\xd8\xaf\xd9\x88\xd9\x82",
                         "\xd9\x85\xd8\xad\xd9\x85\xd8\xaf \xd8\xb9\xd9\x84\xd9\x8a",
                         "\xef\xbb\xbb",
                         "Sales  2",
                         "sales 10",
                         "~tilde"};
  for (int64_t card = kPageFirst; card <= kPageLast; ++card)
    db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = ? WHERE \"accountCardId\" = ?",
             {std::string(names[(card * 7) % std::size(names)]), card});
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = NULL WHERE \"accountCardId\" IN (105, 250)");
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = '' WHERE \"accountCardId\" = 160");

  const auto other = tdb.open_handle();
  struct Case {
    const char* chart;
    std::function<void()> change;
    bool walked;
    int64_t fourth = 0;  // the card at the fourth row by name, where it moved
  };
  const auto set = [&](const std::shared_ptr<db::Database>& on, int64_t card, const char* name) {
    return [&, on, card, name] {
      on->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = ? WHERE \"accountCardId\" = ?",
               {std::string(name), card});
    };
  };
  const Case cases[] = {
      {"plain names", nullptr, true},
      {"a card renamed through another handle", set(other, 222, "  first"), true, 222},
      {"an odd name on a card without figures", set(db, 395, "\xc3\x96 "), true},
      {"a name with a blank at its end", set(db, 120, "cash "), false},
      {"a name with a letter of another case beyond ASCII", set(db, 130, "\xc3\x84rzte"), false},
      {"a deleted card with figures",
       [&] { db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = 140"); },
       false},
  };
  for (const Case& c : cases) {
    if (c.change) c.change();
    // Each name is held by some 30 cards: the first page of 7 reads the
    // cards of the names up to it. The renamed card follows the three
    // without a name.
    expectPagesOfTheWhole("name", c.chart, c.walked,
                          [&](const std::string& dir, const TrialBalance& page, const TrialBalance& whole) {
                            if (!c.fourth || dir != "asc") return;
                            ASSERT_EQ(page.Rows.size(), whole.Rows.size()) << c.chart;
                            EXPECT_EQ(page.Rows[3].AccountCardID, c.fourth) << c.chart;
                            EXPECT_EQ(page.Rows[3].AccountCardTxt, "  first") << c.chart;
                          });
  }
}

TEST_F(ReportDb, ForeignBalancesPerCurrencyCard) {
  createBranches();
  addCurrency(2, "Euro", "EUR");
  addCurrency(3, "Dinar", "KWD");
  setCardCurrency(11, 2);
  setCardCurrency(12, 3);
  setCardCurrency(13, 2);
  line(entry({.Currency = 2}), 11, "50", "0", "10", "0");
  line(entry({}), 11, "0", "20", "0", "20");  // base currency: base balance only
  line(entry({.Currency = 3, .Branch = 5}), 12, "0", "30", "0", "9");
  line(entry({.Date = CivilTime{2023, 1, 1, 9, 0, 0, 0}, .Currency = 2}), 13, "8", "0", "2", "0");  // outside

  struct Case {
    int64_t currency;
    std::string search;
    std::vector<int64_t> cards;
  };
  for (const Case& c : {Case{0, "", {11, 12}}, Case{2, "", {11}}, Case{0, "dinar", {12}}}) {
    const auto fb = foreign(c.currency, c.search, "2024-01-01");
    std::vector<int64_t> cards;
    for (const auto& r : fb.Rows) cards.push_back(r.AccountCardID);
    EXPECT_EQ(cards.size(), c.cards.size()) << c.search;
    EXPECT_EQ(fb.Summary["rowCount"], c.cards.size());
    for (auto id : c.cards) EXPECT_NE(std::find(cards.begin(), cards.end(), id), cards.end()) << id;
  }
  const auto branch = foreign(0, "", "2024-01-01", 5);
  ASSERT_EQ(branch.Rows.size(), 1u);
  EXPECT_EQ(branch.Rows[0].AccountCardID, 12);
  const auto fb = foreign(2, "", "2024-01-01");
  ASSERT_EQ(fb.Rows.size(), 1u);
  EXPECT_EQ(fb.Rows[0].BaseBalance, dec("-30"));
  EXPECT_EQ(fb.Rows[0].ForeignBalance, dec("-10"));
  EXPECT_EQ(fb.Rows[0].CurrencyTxt, "Euro");
}

// A chart of a card per customer: the cards kept in a currency come down
// its index, not by reading every card.
TEST_F(ReportDb, ForeignBalancesReadTheCurrencyCardsOnly) {
  createBranches();
  addCurrency(2, "Euro", "EUR");
  db->exec(ctx,
           "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 3000) DO BEGIN "
           "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\", "
           "\"accountCardIsActive\", \"accountCardIsDeleted\") VALUES ('113-' || :i, 'Customer ' || :i, 'detail', "
           "TRUE, FALSE); i = i + 1; END END");
  setCardCurrency(11, 2);
  line(entry({.Currency = 2}), 11, "50", "0", "10", "0");
  ensureForeignCurrencyCardIndex(ctx, db);
  const int64_t before = testsupport::recordReads(db, "accountCard");
  const auto fb = foreign(0, "", "2024-01-01");
  EXPECT_LT(testsupport::recordReads(db, "accountCard") - before, 100);
  ASSERT_EQ(fb.Rows.size(), 1u);
  EXPECT_EQ(fb.Rows[0].AccountCardID, 11);
  EXPECT_EQ(fb.Rows[0].ForeignBalance, dec("-10"));
}

TEST_F(ReportDb, TenThousandLinesSumExactly) {
  const int64_t e = entry({});
  db->exec(ctx,
           "EXECUTE BLOCK (e INTEGER = ?) AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10000) DO BEGIN "
           "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
           "\"journalEntryLineDebit\", \"journalEntryLineCredit\") VALUES (:e, 11, 0, 987654.321987); "
           "i = i + 1; END END",
           {e});
  const auto tb = trial();
  ASSERT_NE(row(tb, 11), nullptr);
  EXPECT_EQ(row(tb, 11)->ClosingCredit, dec("9876543219.87"));
  const auto s = statement(11);
  EXPECT_EQ(s.Lines.size(), 10000u);
  EXPECT_EQ(s.Lines.back().Balance, dec("9876543219.87"));
  EXPECT_EQ(nlohmann::json(s.Summary["closingBalance"]).dump(), "9876543219.87");
}

// The chart's text index names the cards a search holds: the report reads
// those alone, with the rows, order, pages and summary the read of every
// card's label gave, after renames and deletions too.
TEST_F(ReportDb, TrialBalanceSearchThroughTheChartsIndexAsThroughEveryLabel) {
  pageChart();
  db->exec(ctx,
           "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'حساب ' || \"accountCardId\" "
           "WHERE \"accountCardId\" BETWEEN 150 AND 160");
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardCode\" = NULL WHERE \"accountCardId\" = 205");
  ensureAccountCardSearch(ctx, db);
  const auto rowsOf = [](const TrialBalance& tb, size_t first, size_t last) {
    std::vector<nlohmann::json> out;
    for (size_t i = first; i < last && i < tb.Rows.size(); ++i) out.emplace_back(tb.Rows[i]);
    return out;
  };
  const auto report = [&](const std::string& search, const std::string& sortBy, const std::string& dir, size_t first,
                          size_t size, bool byIndex) {
    const ShownRows shown = [&](size_t rows) { return std::pair{std::min(first, rows), std::min(first + size, rows)}; };
    return inTx([&](db::Tx& tx) {
      return listTrialBalance(ctx, tx, reportRangeOf("", "", kNow), search, sortBy, dir, nullptr, shown, nullptr,
                              byIndex);
    });
  };
  const auto expectAsEveryLabel = [&](const std::string& when) {
    for (const std::string search : {"10", "CARD 2", "t3", "zz", "حساب", "1"}) {
      for (const std::string sortBy : {"code", "name", "closing"}) {
        for (const std::string dir : {"asc", "desc"}) {
          for (const auto& [first, size] : {std::pair<size_t, size_t>{0, 7}, {7, 7}, {0, 500}}) {
            const std::string name = fmt::format("{}: '{}' {} {} from {}", when, search, sortBy, dir, first);
            const TrialBalance labels = report(search, sortBy, dir, first, size, false);
            const TrialBalance indexed = report(search, sortBy, dir, first, size, true);
            EXPECT_EQ(indexed.Summary, labels.Summary) << name;
            EXPECT_EQ(indexed.Rows.size(), labels.Rows.size()) << name;
            EXPECT_EQ(rowsOf(indexed, first, first + size), rowsOf(labels, first, first + size)) << name;
          }
        }
      }
    }
  };
  expectAsEveryLabel("as filled");
  const int64_t before = testsupport::recordReads(db, "accountCard");
  EXPECT_FALSE(report("10", "code", "asc", 0, 7, true).Rows.empty());
  EXPECT_LT(testsupport::recordReads(db, "accountCard") - before, 100);
  // Writes after the index was filled: a card named into a search and one
  // out of it, one deleted.
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'Card 10 moved' WHERE \"accountCardId\" = 300");
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardCode\" = 'X-NONE' WHERE \"accountCardId\" = 210");
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = 310");
  expectAsEveryLabel("after writes");
}

}  // namespace
}  // namespace qorvan::ledger::testing
