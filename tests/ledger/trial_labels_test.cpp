// The trial balance searched over the cards' labels kept in memory, in any
// script: its rows, count and summary are those of the report that reads
// every card with CONTAINING in the same snapshot (Arabic with and without
// marks, presentation forms and tatweel, letters with a case beyond ASCII),
// and it reads no card record but the few whose labels fold otherwise.
// Writes through another connection (a rename into and out of a search, a
// deletion, a new card) are seen by the next search, which reads those cards
// alone; a snapshot older than the writes still answers as it sees them.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/card_period_tallies.hpp"
#include "ledger/journal_fixture.hpp"
#include "ledger/ledger_reports.hpp"
#include "ledger/manual_journals.hpp"
#include "ledger/trial_label_copy.hpp"
#include "support/detail_cards.hpp"
#include "support/record_reads.hpp"

namespace qorvan::ledger::testing {
namespace {

using core::Decimal;
using namespace std::chrono_literals;

constexpr int64_t kFirst = 101, kCards = 300;

class TrialLabels : public JournalDb {
 protected:
  void SetUp() override {
    ensureJournalSchema(ctx, db);
    ensureJournalManualSchema(ctx, db);
    ensureAccountCardPeriodTallySchema(ctx, db);
    ensureAccountCardSchema(ctx, db);
    ensureTrialBalanceIndexes(ctx, db);
    for (int64_t c = kFirst; c < kFirst + kCards; ++c) testsupport::detailCards(ctx, db, {c});
  }

  int64_t post(const std::shared_ptr<db::Database>& on, int64_t d, int64_t c, int64_t amount) {
    JournalEntryWrite e;
    e.DocumentNo = "JE-" + std::to_string(++source_);
    e.Date = {2025, 1 + int(source_ % 12), 1 + int(source_ % 28), 9};
    e.SourceType = "Manual";
    e.SourceID = source_;
    e.Lines = {{.AccountCardID = d, .Debit = Decimal::from_int(amount)},
               {.AccountCardID = c, .Credit = Decimal::from_int(amount)}};
    auto tx = on->begin(ctx, db::TxOptions::read_write());
    const int64_t id = writeJournalEntryTx(ctx, tx, e).ID;
    tx.commit();
    return id;
  }
  // Every card the debit of an entry whose credit is the next card, folded.
  void postedAndFolded() {
    for (int64_t i = 0; i < kCards; ++i) post(db, kFirst + i, kFirst + (i + 1) % kCards, 1 + i % 7);
    ASSERT_TRUE(foldAccountCardPeriodTallies(ctx, db, 30s));
  }
  void label(const std::shared_ptr<db::Database>& on, int64_t card, const std::optional<std::string>& code,
             const std::optional<std::string>& txt) {
    on->exec(ctx,
             "UPDATE \"accountCard\" SET \"accountCardCode\" = ?, \"accountCardTxt\" = ? WHERE \"accountCardId\" = ?",
             {code ? db::Value(*code) : db::Value(), txt ? db::Value(*txt) : db::Value(), card});
  }
  int64_t cardReads() { return testsupport::recordReads(db, "accountCard"); }

  // The searches whose pages differ from the report read from every card in
  // the same snapshot (by code and by name, the whole and a first page);
  // reads counts the card records the pages read.
  std::vector<std::string> apartInTx(db::Tx& tx, const std::vector<std::string>& searches, int64_t* reads) {
    std::vector<std::string> apart;
    const ReportRange r = reportRangeOf("", "", now);
    for (const std::string& search : searches)
      for (const char* sortBy : {"code", "name"}) {
        const TrialBalance whole = listTrialBalance(ctx, tx, r, search, sortBy, "asc");
        const size_t n = whole.Rows.size();
        for (const size_t size : {n, size_t(2)}) {
          const ShownRows shown = [&](size_t rows) { return std::pair{size_t(0), std::min(size, rows)}; };
          const int64_t before = cardReads();
          const TrialBalance page = listTrialBalance(ctx, tx, r, search, sortBy, "asc", nullptr, shown);
          if (reads) *reads += cardReads() - before;
          std::vector<nlohmann::json> got, want;
          for (size_t i = 0; i < std::min(size, n); ++i) {
            want.emplace_back(whole.Rows[i]);
            if (i < page.Rows.size()) got.emplace_back(page.Rows[i]);
          }
          if (page.Summary != whole.Summary || page.Rows.size() != n || got != want)
            apart.push_back(fmt::format("'{}' by {}, {} rows of {}", search, sortBy, size, n));
        }
      }
    return apart;
  }
  std::vector<std::string> apart(const std::vector<std::string>& searches, int64_t* reads = nullptr) {
    auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    auto out = apartInTx(tx, searches, reads);
    tx.commit();
    return out;
  }
  // The cards of a search's rows, ascending.
  std::vector<int64_t> found(const std::string& search) {
    auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    const TrialBalance tb =
        listTrialBalance(ctx, tx, reportRangeOf("", "", now), search, "code", "asc", nullptr, [](size_t rows) {
          return std::pair<size_t, size_t>{0, rows};
        });
    tx.commit();
    std::vector<int64_t> cards;
    for (const TrialBalanceRow& row : tb.Rows) cards.push_back(row.AccountCardID);
    std::sort(cards.begin(), cards.end());
    return cards;
  }
  int64_t logRows() {
    return db->query_row(ctx, "SELECT COUNT(*) FROM \"trialCardLabelLog\" WHERE \"trialCardLabelLogId\" > 0")
        ->get_int64(0);
  }

  const core::Time now = core::TimeFromLocal({2026, 1, 10, 12});
  int64_t source_ = 0;
};

// Labels beyond ASCII; those with a letter that has a case beyond ASCII
// (five) are asked of the database.
const struct {
  int64_t card;
  std::optional<std::string> code, txt;
} kOdd[] = {
    {201, "A-201", "\u062d\u0633\u0627\u0628 \u0627\u0644\u0635\u0646\u062f\u0648\u0642"},
    {202, "A-202", "\u062d\u0650\u0633\u064e\u0627\u0628 \u0627\u0644\u0628\u0646\u0643"},  // with marks
    {203, "A-203", "\ufea3\ufeb4\ufe8e\ufe8f"},                                             // presentation forms
    {204, "A-204", "\u062d\u0640\u0633\u0627\u0628"},                                       // a tatweel
    {205, "A-205", "\u0627\u0644\u062d\u0633\u0627\u0628 \u0627\u0644\u062c\u0627\u0631\u064a 10"},
    {206, "A-206", "\u0623\u062d\u0645\u062f"},
    {207, "A-207", "\u0627\u062d\u0645\u062f"},
    {208, "L-208", "\u00c9mile caf\u00e9"},
    {209, "L-209", "emile CAFE"},
    {210, "G-210", "\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3"},
    {211, "C-211", "\u041c\u043e\u0441\u043a\u0432\u0430"},
    {212, "D-212", "stra\u00dfe"},
    {213, "T-213", "\u0131d 7"},  // a dotless i
    {214, "\u0628-214", "B-214 \u0628\u0646\u0643"},
    {215, "\u062d\u0633-1", std::nullopt},
};
constexpr int64_t kUnsure = 5;

struct Searched {
  const char* search;
  bool fromLabels;  // answered by the kept labels
};
const Searched kSearches[] = {
    {"\u062d\u0633\u0627\u0628", true},
    {"\u062d\u0650\u0633\u064e\u0627\u0628", true},
    {"\ufea3\ufeb4\ufe8e\ufe8f", true},
    {"\u062d\u0640", true},
    {"\u0627\u062d\u0645\u062f", true},
    {"\u0623\u062d\u0645\u062f", true},
    {"\u0627\u0644\u062d\u0633\u0627\u0628 \u0627\u0644\u062c\u0627\u0631\u064a 1", true},
    {"\u0628-2", true},
    {"b-214 \u0628", true},
    {"\u0628\u0646\u0643", true},
    {"\u00e9", true},
    {"\u00c9MILE", true},
    {"CAF\u00c9", true},
    {"\u03c3", true},
    {"\u03c3\u03af", false},  // an accented Greek letter: read from the cards
    {"\u043c\u043e\u0441\u043a\u0432\u0430", true},
    {"\u00df", false},
    {"\u0131", false},
    {"ID", true},
    {"cafe", true},
    {"10", true},
};

std::vector<std::string> searchesOf(bool fromLabels) {
  std::vector<std::string> out;
  for (const Searched& s : kSearches)
    if (s.fromLabels == fromLabels) out.emplace_back(s.search);
  return out;
}

TEST_F(TrialLabels, SearchesInEveryScriptAreThoseOfContainingAndReadOnlyTheLabelsThatFoldOtherwise) {
  for (const auto& o : kOdd) label(db, o.card, o.code, o.txt);
  ASSERT_NO_FATAL_FAILURE(postedAndFolded());
  readTrialBalanceLabels(ctx, db);

  const std::vector<std::string> kept = searchesOf(true), read = searchesOf(false);
  int64_t reads = 0;
  EXPECT_EQ(apart(kept, &reads), std::vector<std::string>{}) << "labels kept";
  // The labels with a case beyond ASCII, once per search at most.
  EXPECT_LE(reads, kUnsure * int64_t(kept.size())) << "card records read by the searches";
  reads = 0;
  EXPECT_EQ(apart(kept, &reads), std::vector<std::string>{}) << "searched again";
  EXPECT_EQ(reads, 0) << "card records read by the searches, searched again";
  EXPECT_EQ(apart(read), std::vector<std::string>{}) << "searches read from the cards";

  // What CONTAINING finds, as the database has it.
  EXPECT_EQ(found("\u062d\u0633\u0627\u0628"), (std::vector<int64_t>{201, 205}));
  EXPECT_EQ(found("\u00e9"), (std::vector<int64_t>{208}));
  EXPECT_EQ(found("\u03c3"), (std::vector<int64_t>{210}));
  EXPECT_EQ(found("\u0628\u0646\u0643"), (std::vector<int64_t>{202, 214}));
}

TEST_F(TrialLabels, WritesOfAnotherConnectionAreSearchedReadingTheChangedCardsAlone) {
  for (const auto& o : kOdd) label(db, o.card, o.code, o.txt);
  ASSERT_NO_FATAL_FAILURE(postedAndFolded());
  readTrialBalanceLabels(ctx, db);
  const std::vector<std::string> kept = searchesOf(true);
  ASSERT_EQ(apart(kept), std::vector<std::string>{});
  const std::string account = "\u062d\u0633\u0627\u0628";
  ASSERT_EQ(found(account), (std::vector<int64_t>{201, 205}));

  // A snapshot begun before the writes.
  auto older = db->begin(ctx, db::TxOptions::snapshot_read_only());
  ASSERT_EQ(apartInTx(older, kept, nullptr), std::vector<std::string>{});

  const auto other = tdb.open_handle();
  label(other, 150, "T150", account + " \u062c\u062f\u064a\u062f");  // into the search
  label(other, 201, "A-201", "cash");                                // out of it
  other->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = 205");
  testsupport::detailCards(ctx, other, {kFirst + kCards});
  label(other, kFirst + kCards, "N-1", "\u0627\u0644" + account);  // a new card
  post(other, kFirst + kCards, 120, 3);
  label(other, 160, "t160", "Card \u00c9 160");  // a case beyond ASCII

  int64_t reads = 0;
  bool wanted = false;
  {
    auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    const int64_t before = cardReads();
    listTrialBalance(
        ctx, tx, reportRangeOf("", "", now), account, "code", "asc", nullptr,
        [](size_t rows) {
          return std::pair<size_t, size_t>{0, std::min(rows, size_t(2))};
        },
        nullptr, false, &wanted);
    reads = cardReads() - before;
    tx.commit();
  }
  // The five cards written and those that fold otherwise.
  EXPECT_LE(reads, 5 + kUnsure + 1) << "card records read by the first search after the writes";
  EXPECT_TRUE(wanted) << "the kept labels are to be brought up to the writes";
  reads = 0;
  EXPECT_EQ(apart(kept, &reads), std::vector<std::string>{}) << "after the writes";
  EXPECT_LE(reads, (kUnsure + 1) * int64_t(kept.size())) << "card records read by the searches after the writes";
  EXPECT_EQ(found(account), (std::vector<int64_t>{150, kFirst + kCards}));
  // The older snapshot answers as it sees the cards.
  EXPECT_EQ(apartInTx(older, kept, nullptr), std::vector<std::string>{}) << "a snapshot older than the writes";
  {
    const TrialBalance tb =
        listTrialBalance(ctx, older, reportRangeOf("", "", now), account, "code", "asc", nullptr, [](size_t rows) {
          return std::pair<size_t, size_t>{0, rows};
        });
    std::vector<int64_t> cards;
    for (const TrialBalanceRow& row : tb.Rows) cards.push_back(row.AccountCardID);
    EXPECT_EQ(cards, (std::vector<int64_t>{201, 205})) << "a snapshot older than the writes";
  }
  older.commit();

  // Many writes: the log is pruned and the labels read again, once.
  for (int64_t i = 0; i < 300; ++i)
    label(other, kFirst + (i * 7) % kCards, "R-" + std::to_string(i),
          i % 3 ? "renamed" : account + " " + std::to_string(i));
  EXPECT_EQ(apart(kept), std::vector<std::string>{}) << "after many writes";
  readTrialBalanceLabels(ctx, db);
  EXPECT_EQ(logRows(), 0) << "log rows left after the labels were read again";
  reads = 0;
  EXPECT_EQ(apart(kept, &reads), std::vector<std::string>{}) << "after the labels were read again";
  EXPECT_LE(reads, (kUnsure + 1) * int64_t(kept.size())) << "card records read after the labels were read again";
}

// A page of a search on a handle, in its own snapshot: its summary, its
// count of rows, the rows [first, first + size) and whether the labels
// are to be read apart.
struct Page {
  nlohmann::json summary;
  size_t rows = 0;
  std::vector<nlohmann::json> shown;
  bool labelsWanted = false;
};
Page page(const std::shared_ptr<db::Database>& on, core::Time now, const std::string& search, const std::string& sortBy,
          const std::string& dir, size_t first, size_t size, bool byIndex) {
  const core::Context ctx = core::Context::background();
  const ShownRows shown = [&](size_t rows) { return std::pair{std::min(first, rows), std::min(first + size, rows)}; };
  auto tx = on->begin(ctx, db::TxOptions::snapshot_read_only());
  Page out;
  const TrialBalance tb = listTrialBalance(ctx, tx, reportRangeOf("", "", now), search, sortBy, dir, nullptr, shown,
                                           nullptr, byIndex, &out.labelsWanted);
  tx.commit();
  out.summary = tb.Summary;
  out.rows = tb.Rows.size();
  for (size_t i = first; i < first + size && i < tb.Rows.size(); ++i) out.shown.emplace_back(tb.Rows[i]);
  return out;
}

struct Case {
  const char* search;
  const char* sortBy;
  const char* dir;
  size_t first, size;
  bool few;  // the chart's index names few cards for it
};
const Case kCases[] = {
    {"T12", "code", "asc", 0, 5, true},          {"T12", "name", "desc", 5, 5, true},
    {"33", "closing", "asc", 0, 50, true},       {"33", "code", "desc", 2, 3, true},
    {"A-150", "code", "asc", 0, 5, true},        {"zz", "code", "asc", 0, 5, true},
    {"card 2", "name", "asc", 10, 5, false},     {"\u062d\u0633\u0627\u0628", "code", "asc", 0, 5, true},
    {"CARD 39", "closing", "desc", 0, 50, true},
};

// A handle that keeps no labels yet (a fresh process while its start reads
// them ahead) answers a search from the database, through the chart's text
// index: its pages, rows and summary are those the kept labels give, it
// reads the cards the index names, not every card's label, and it asks for
// the labels to be read apart. Writes of another connection (a rename into
// and out of a search, a deletion, a new card) are seen by the next search.
TEST_F(TrialLabels, AHandleWithoutKeptLabelsAnswersAsTheKeptLabelsReadingOnlyTheCardsTheIndexNames) {
  label(db, 150, "A-150", "\u062d\u0633\u0627\u0628 \u0627\u0644\u0635\u0646\u062f\u0648\u0642");
  ASSERT_NO_FATAL_FAILURE(postedAndFolded());
  ensureAccountCardSearch(ctx, db);
  // The labels kept on this handle answer as the cards' CONTAINING does.
  readTrialBalanceLabels(ctx, db);
  const auto expectAsKept = [&](const std::string& when) {
    // Each handle of its own: no label order is kept for it.
    const auto fresh = tdb.open_handle();
    for (const Case& c : kCases) {
      const std::string name = fmt::format("{}: '{}' {} {} from {}", when, c.search, c.sortBy, c.dir, c.first);
      const Page want = page(db, now, c.search, c.sortBy, c.dir, c.first, c.size, false);
      const int64_t before = cardReads();
      const Page got = page(fresh, now, c.search, c.sortBy, c.dir, c.first, c.size, true);
      const int64_t reads = cardReads() - before;
      EXPECT_EQ(got.summary, want.summary) << name;
      EXPECT_EQ(got.rows, want.rows) << name;
      EXPECT_EQ(got.shown, want.shown) << name;
      EXPECT_TRUE(got.labelsWanted) << name << ": the labels are to be read apart";
      // Every card's label read would be the whole chart.
      if (c.few) {
        EXPECT_LT(reads, kCards / 4) << name << ": card records read";
      }
    }
  };
  expectAsKept("as posted");

  // Another connection's writes: into a search, out of it, a deletion and
  // a new card with a movement.
  const auto other = tdb.open_handle();
  label(other, 200, "T1299", "card renamed");
  label(other, 133, "Q-1", "card out");
  other->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = 125");
  testsupport::detailCards(ctx, other, {kFirst + kCards});
  label(other, kFirst + kCards, "T1233", "card 33 new");
  post(other, kFirst + kCards, 120, 3);
  ASSERT_TRUE(foldAccountCardPeriodTallies(ctx, db, 30s));
  expectAsKept("after another connection's writes");
  const Page t12 = page(tdb.open_handle(), now, "T12", "code", "asc", 0, 50, true);
  std::vector<int64_t> cards;
  for (const nlohmann::json& r : t12.shown) cards.push_back(r["accountCardId"].get<int64_t>());
  std::sort(cards.begin(), cards.end());
  EXPECT_EQ(cards, (std::vector<int64_t>{120, 121, 122, 123, 124, 126, 127, 128, 129, 200, kFirst + kCards}));
}

// Per card of the live cards whose code or name holds search, the debits
// and credits of the journal's live posted lines dated within [from, to].
std::map<int64_t, std::pair<Decimal, Decimal>> journalSumsOf(const core::Context& ctx,
                                                             const std::shared_ptr<db::Database>& on,
                                                             const std::string& search, const core::CivilTime& from,
                                                             const core::CivilTime& to) {
  std::map<int64_t, std::pair<Decimal, Decimal>> out;
  db::Rows rs = on->query(
      ctx,
      "SELECT l.\"journalEntryLineAccountCardId\", SUM(COALESCE(l.\"journalEntryLineDebit\", 0)), "
      "SUM(COALESCE(l.\"journalEntryLineCredit\", 0)) FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON "
      "e.\"journalEntryId\" = l.\"journalEntryId\" JOIN \"accountCard\" a ON a.\"accountCardId\" = "
      "l.\"journalEntryLineAccountCardId\" WHERE l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE AND "
      "e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE AND e.\"journalEntryStatus\" IS DISTINCT FROM 'Draft' AND "
      "a.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE AND (a.\"accountCardCode\" CONTAINING ? OR "
      "a.\"accountCardTxt\" CONTAINING ?) AND e.\"journalEntryDate\" >= ? AND e.\"journalEntryDate\" <= ? "
      "GROUP BY 1",
      {search, search, from, to});
  while (rs.next()) out[rs.get_int64(0)] = {rs.get_decimal(1), rs.get_decimal(2)};
  return out;
}

// A handle that keeps no label order yet keeps the cards a search found,
// under the log of label writes: the same search again, another page, sort
// or range, reads no card record and answers as the kept labels do. The
// figures are read on every request: lines another connection posts after
// the search (before and after their fold) are in the next answer, which
// equals the journal's sums; its label writes are seen at once.
TEST_F(TrialLabels, AHandleWithoutKeptLabelsSearchesAgainReadingNoCardAndSumsEveryLine) {
  label(db, 150, "A-150", "T12 moved");
  ASSERT_NO_FATAL_FAILURE(postedAndFolded());
  ensureAccountCardSearch(ctx, db);
  readTrialBalanceLabels(ctx, db);
  const auto fresh = tdb.open_handle();
  const auto other = tdb.open_handle();

  struct Asked {
    const char* sortBy;
    const char* dir;
    size_t first, size;
    const char *from, *to;
  };
  const Asked kAsked[] = {
      {"code", "asc", 0, 5, "", ""},
      {"name", "desc", 3, 4, "", ""},
      {"closing", "asc", 0, 50, "", ""},
      {"code", "desc", 0, 50, "2025-03-01", "2025-03-31"},
      {"name", "asc", 2, 3, "2025-02-10", "2025-07-20"},
      {"closing", "desc", 1, 2, "", "2025-06-30"},
  };
  const std::string search = "T12";
  const auto ask = [&](const std::shared_ptr<db::Database>& on, const Asked& a, bool* labelsWanted) {
    const ShownRows shown = [&](size_t rows) {
      return std::pair{std::min(a.first, rows), std::min(a.first + a.size, rows)};
    };
    auto tx = on->begin(ctx, db::TxOptions::snapshot_read_only());
    TrialBalance tb = listTrialBalance(ctx, tx, reportRangeOf(a.from, a.to, now), search, a.sortBy, a.dir, nullptr,
                                       shown, nullptr, true, labelsWanted);
    tx.commit();
    return tb;
  };
  const auto shownOf = [](const TrialBalance& tb, const Asked& a) {
    std::vector<nlohmann::json> out{nlohmann::json(tb.Summary), nlohmann::json(tb.Rows.size())};
    for (size_t i = a.first; i < a.first + a.size && i < tb.Rows.size(); ++i) out.emplace_back(tb.Rows[i]);
    return out;
  };
  // Every form asked on the fresh handle (the first asked reads the cards)
  // as on the one that keeps the labels; the card records read by the rest.
  const auto expectAsKept = [&](const std::string& when) {
    int64_t reads = 0;
    for (size_t i = 0; i < std::size(kAsked); ++i) {
      const Asked& a = kAsked[i];
      const std::string name =
          fmt::format("{}: {} {} from {} in [{}, {}]", when, a.sortBy, a.dir, a.first, a.from, a.to);
      const auto want = shownOf(ask(db, a, nullptr), a);
      bool wanted = false;
      const int64_t before = cardReads();
      const auto got = shownOf(ask(fresh, a, &wanted), a);
      if (i > 0) reads += cardReads() - before;
      EXPECT_EQ(got, want) << name;
      EXPECT_TRUE(wanted) << name << ": the labels are to be read apart";
    }
    return reads;
  };
  // Every row of the search over all time and in a month as the journal sums it.
  const auto expectJournalSums = [&](const std::string& when) {
    for (const auto& [from, to] : {std::pair{"", ""}, std::pair{"2025-04-01", "2025-04-30"}}) {
      const Asked whole{"code", "asc", 0, 1000, from, to};
      const TrialBalance tb = ask(fresh, whole, nullptr);
      const ReportRange range = reportRangeOf(from, to, now);
      const auto sums = journalSumsOf(ctx, db, search, core::LocalCivil(range.Start), core::LocalCivil(range.End));
      std::map<int64_t, std::pair<Decimal, Decimal>> got;
      for (const TrialBalanceRow& r : tb.Rows)
        if (!r.PeriodDebit.is_zero() || !r.PeriodCredit.is_zero())
          got[r.AccountCardID] = {r.PeriodDebit, r.PeriodCredit};
      EXPECT_EQ(got, sums) << when << ": the movement in [" << from << ", " << to << "]";
    }
  };

  EXPECT_EQ(expectAsKept("as posted"), 0) << "card records read by a search asked again";
  expectJournalSums("as posted");

  // Lines another connection posts on cards of the search: read from the
  // lines past the fold, then folded.
  post(other, 121, 150, 11);
  post(other, 200, 125, 13);
  EXPECT_EQ(expectAsKept("after posts"), 0) << "card records read after posts";
  expectJournalSums("after posts");
  ASSERT_TRUE(foldAccountCardPeriodTallies(ctx, db, 30s));
  EXPECT_EQ(expectAsKept("after the fold"), 0) << "card records read after the fold";
  expectJournalSums("after the fold");

  // Its label writes: a rename into the search and out of it, a deletion,
  // a new card with a movement.
  label(other, 200, "T1299", "card renamed");
  label(other, 150, "A-150", "card out");
  other->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = 125");
  testsupport::detailCards(ctx, other, {kFirst + kCards});
  label(other, kFirst + kCards, "T1233", "card 33 new");
  post(other, kFirst + kCards, 120, 3);
  expectAsKept("after label writes");
  expectJournalSums("after label writes");
  EXPECT_EQ(expectAsKept("asked again after label writes"), 0) << "card records read after label writes";
}

// Per card, the debits and credits of the live posted lines tx sees.
std::map<int64_t, std::pair<Decimal, Decimal>> lineSumsOf(const core::Context& ctx, db::Tx& tx) {
  std::map<int64_t, std::pair<Decimal, Decimal>> out;
  db::Rows rs = tx.query(
      ctx,
      "SELECT l.\"journalEntryLineAccountCardId\", SUM(COALESCE(l.\"journalEntryLineDebit\", 0)), "
      "SUM(COALESCE(l.\"journalEntryLineCredit\", 0)) FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON "
      "e.\"journalEntryId\" = l.\"journalEntryId\" WHERE l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE AND "
      "e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE AND e.\"journalEntryStatus\" IS DISTINCT FROM 'Draft' "
      "GROUP BY 1");
  while (rs.next()) out[rs.get_int64(0)] = {rs.get_decimal(1), rs.get_decimal(2)};
  return out;
}

// A handle that keeps no labels (a fresh process) shows a page in the
// middle by code or name from the labels' copy a start stored, reading no
// card record but those written since: its rows, labels, order and totals
// are those of the report read from every card in the same snapshot, and
// its figures the journal's sums, also after another connection's renames,
// deletion, new card, post and unpost (before and after their fold), and a
// rename committed while the copy was being made.
TEST_F(TrialLabels, AFreshHandleShowsAMiddlePageFromTheStoredCopyReadingOnlyTheCardsWrittenSince) {
  // Codes and names in orders of their own, not the ids'.
  for (int64_t c = kFirst; c < kFirst + kCards; ++c)
    label(db, c, fmt::format("C{:03}", (c * 7) % 1000), fmt::format("name {:03}", (c * 13) % 997));
  ASSERT_NO_FATAL_FAILURE(postedAndFolded());
  const ReportRange r = reportRangeOf("", "", now);
  // Every middle page asked on a handle of its own; the most card records
  // one read.
  const auto middlePages = [&](const std::string& when) {
    int64_t most = 0;
    for (const char* sortBy : {"code", "name"})
      for (const char* dir : {"asc", "desc"})
        for (const size_t first : {size_t(120), size_t(150)}) {
          const std::string name = fmt::format("{}: by {} {} from {}", when, sortBy, dir, first);
          const auto fresh = tdb.open_handle();
          auto tx = fresh->begin(ctx, db::TxOptions::snapshot_read_only());
          const ShownRows shown = [&](size_t rows) { return std::pair{first, std::min(rows, first + 10)}; };
          const int64_t before = cardReads();
          const TrialBalance page = listTrialBalance(ctx, tx, r, "", sortBy, dir, nullptr, shown);
          most = std::max(most, cardReads() - before);
          const TrialBalance whole = listTrialBalance(ctx, tx, r, "", sortBy, dir);
          const auto sums = lineSumsOf(ctx, tx);
          tx.commit();
          EXPECT_EQ(page.Summary, whole.Summary) << name;
          Decimal debit, credit;
          for (const auto& [card, s] : sums) {
            debit += s.first;
            credit += s.second;
          }
          EXPECT_EQ(page.Summary["periodDebit"], debit.to_double()) << name;
          EXPECT_EQ(page.Summary["periodCredit"], credit.to_double()) << name;
          EXPECT_EQ(page.Rows.size(), whole.Rows.size()) << name;
          for (size_t i = first; i < first + 10 && i < page.Rows.size() && i < whole.Rows.size(); ++i) {
            EXPECT_EQ(nlohmann::json(page.Rows[i]), nlohmann::json(whole.Rows[i])) << name << " row " << i;
            const auto s = sums.find(page.Rows[i].AccountCardID);
            EXPECT_TRUE(s != sums.end() && page.Rows[i].PeriodDebit == s->second.first &&
                        page.Rows[i].PeriodCredit == s->second.second)
                << name << " row " << i;
          }
        }
    return most;
  };

  // A rename committed while the copy is made: the copy's snapshot does not
  // see it, a later one does.
  const auto other = tdb.open_handle();
  auto pending = other->begin(ctx, db::TxOptions::read_write());
  pending.exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'aaa first' WHERE \"accountCardId\" = ?",
               {int64_t(230)});
  readTrialBalanceLabels(ctx, db);
  pending.commit();
  // Every card's record read would be the whole chart.
  EXPECT_LT(middlePages("as stored"), kCards / 4) << "card records read";

  label(other, 140, "C999", "zzz last");
  label(other, 260, "C000", "name 500");
  other->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = 175");
  testsupport::detailCards(ctx, other, {kFirst + kCards});
  label(other, kFirst + kCards, "C500", "name 250");
  post(other, kFirst + kCards, 120, 3);
  const int64_t unposted = post(other, 150, 151, 40);
  other->exec(ctx, "UPDATE \"journalEntry\" SET \"journalEntryIsDeleted\" = TRUE WHERE \"journalEntryId\" = ?",
              {unposted});
  EXPECT_LT(middlePages("after another connection's writes"), kCards / 4) << "card records read";
  ASSERT_TRUE(foldAccountCardPeriodTallies(ctx, db, 30s));
  EXPECT_LT(middlePages("after their fold"), kCards / 4) << "card records read";
}

// The labels' packed copy reads back as it was; a value this build does not
// read (another form, cut short, with bytes after it) is no copy.
TEST(TrialLabelCopyForm, ReadsBackWhatItPackedAndNothingElse) {
  TrialLabelCopy c;
  c.ids = {3, 7, 1000000000007};
  c.labels = {{"A-1", ""}, {"", "\u062d\u0633\u0627\u0628"}, {"B 2", "z"}};
  c.ordered = {std::vector<int64_t>{3, 1000000000007}, std::vector<int64_t>{1000000000007, 7}};
  c.logged = {{1, 7}, {9, -1}, {300, 3}};
  const std::string packed = packTrialLabelCopy(c);
  const auto back = unpackTrialLabelCopy(packed, 5);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ids, c.ids);
  EXPECT_EQ(back->labels, c.labels);
  EXPECT_EQ(back->ordered, c.ordered);
  EXPECT_EQ(back->epoch, 5);
  EXPECT_EQ(back->logged, c.logged);
  std::string otherForm = packed;
  otherForm[0] = char(otherForm[0] + 1);
  for (const std::string& bad : {std::string(), otherForm, packed.substr(0, packed.size() - 1), packed + "x"})
    EXPECT_FALSE(unpackTrialLabelCopy(bad, 5)) << bad.size() << " bytes";
}

}  // namespace
}  // namespace qorvan::ledger::testing
