// The card sums per month read through the fold against every line summed:
// after concurrent posts over many months (back-dated among them),
// deletions and folds, and right after an unposting, a deletion or a
// back-dated post into a month already folded. The trial balance read from
// them against its figures summed from the lines, drafts left out.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <latch>
#include <map>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "ledger/card_balances.hpp"
#include "ledger/card_period_tallies.hpp"
#include "ledger/journal_fixture.hpp"
#include "ledger/ledger_reports.hpp"
#include "ledger/manual_journals.hpp"
#include "support/detail_cards.hpp"
#include "support/record_reads.hpp"

namespace qorvan::ledger::testing {
namespace {

using core::CivilTime;
using core::Decimal;
using namespace std::chrono_literals;

struct Range {
  const char* name;
  CivilTime from, to;
};
constexpr int32_t kDayEnd = 999'999'999;
// Whole years and months, parts of months at both ends, one day, a range
// inside one month, everything up to a month's end (the balance sheet).
const Range kRanges[] = {
    {"year 2025", {2025, 1, 1}, {2025, 12, 31, 23, 59, 59, kDayEnd}},
    {"two years", {2024, 1, 1}, {2025, 12, 31, 23, 59, 59, kDayEnd}},
    {"mid-month to mid-month", {2024, 2, 14, 12}, {2025, 3, 20, 23, 59, 59, kDayEnd}},
    {"one day", {2024, 6, 10}, {2024, 6, 10, 23, 59, 59, kDayEnd}},
    {"inside a month", {2025, 2, 3}, {2025, 2, 25, 8}},
    {"all up to June 2025", {}, {2025, 6, 30, 23, 59, 59, kDayEnd}},
    {"all up to a day", {}, {2025, 8, 17, 23, 59, 59, kDayEnd}},
};

class CardPeriodTallies : public JournalDb {
 protected:
  void SetUp() override {
    ensureJournalSchema(ctx, db);
    ensureJournalManualSchema(ctx, db);
    ensureAccountCardPeriodTallySchema(ctx, db);
    testsupport::detailCards(ctx, db, {1, 2, 3, 4, 5, 6});
  }

  static JournalEntryWrite entry(int64_t source, CivilTime date, int64_t d, int64_t c, Decimal amount) {
    JournalEntryWrite e;
    e.DocumentNo = "JE-" + std::to_string(source);
    e.Date = date;
    e.SourceType = "Manual";
    e.SourceID = source;
    e.Lines = {{.AccountCardID = d, .Debit = amount}, {.AccountCardID = c, .Credit = amount}};
    return e;
  }
  int64_t post(CivilTime date, int64_t d, int64_t c, Decimal amount) {
    return inTx([&](db::Tx& tx) { return writeJournalEntryTx(ctx, tx, entry(++source_, date, d, c, amount)).ID; });
  }

  CardPeriodNets read(const Range& r) {
    auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    auto out = accountCardPeriodNetsTx(ctx, tx, r.from, r.to);
    tx.commit();
    return out;
  }
  std::unordered_map<int64_t, Decimal> full(const Range& r) {
    auto out = inTx([&](db::Tx& tx) { return accountCardPeriodNetsFullTx(ctx, tx, r.from, r.to); });
    std::erase_if(out, [](const auto& kv) { return kv.second.is_zero(); });
    return out;
  }
  void expectAllRangesExact(const std::string& when) {
    for (const auto& r : kRanges) {
      auto got = read(r).nets;
      std::erase_if(got, [](const auto& kv) { return kv.second.is_zero(); });
      EXPECT_EQ(got, full(r)) << when << ", " << r.name;
    }
  }
  bool fold(std::chrono::milliseconds wait = 5s) { return foldAccountCardPeriodTallies(ctx, db, wait); }

  int64_t source_ = 0;
};

CivilTime dayOf(std::mt19937& rng) {
  return {2024 + int(rng() % 2), 1 + int(rng() % 12), 1 + int(rng() % 28), int(rng() % 24), int(rng() % 60)};
}

TEST_F(CardPeriodTallies, ReadsEqualEveryLineSummedAfterConcurrentPostsDeletionsAndFolds) {
  const std::vector<int64_t> cards{1, 2, 3, 4, 5, 6};
  // A first fold over some lines, so that the rest is folded in steps.
  std::mt19937 seed(7);
  for (int i = 0; i < 30; ++i) post(dayOf(seed), 1 + i % 6, 1 + (i + 1) % 6, Decimal::from_int(i + 1));
  ASSERT_TRUE(fold());

  constexpr int kPosters = 6, kEach = 40;
  std::atomic<int> failures{0};
  std::atomic<int64_t> source{1000};
  std::atomic<bool> posting{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kPosters; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < kEach; ++i) {
        const int64_t d = cards[rng() % cards.size()];
        const int64_t c = d % 6 + 1;
        try {
          db::Tx tx = db->begin(ctx);
          writeJournalEntryTx(ctx, tx,
                              entry(++source, dayOf(rng), d, c, Decimal::from_micros(int64_t(rng() % 100000000) + 1)));
          // Some commits wait, so that higher line ids commit first.
          if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 15));
          tx.commit();
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  threads.emplace_back([&] {
    std::mt19937 rng(99);
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(10ms);
      auto row = db->query_row(ctx,
                               "SELECT FIRST 1 SKIP ? \"journalEntryId\" FROM \"journalEntry\" "
                               "WHERE \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"journalEntryId\"",
                               {int64_t(rng() % 40)});
      if (!row) continue;
      try {
        inTx([&](db::Tx& tx) { deleteManualJournalTx(ctx, tx, row->get_int64(0), 7); });
      } catch (const std::exception&) {
        // locked by another delete: not counted
      }
    }
  });
  std::thread folder([&] {
    while (posting) fold(2s);
  });
  for (auto& t : threads) t.join();
  posting = false;
  folder.join();
  EXPECT_EQ(failures.load(), 0);

  expectAllRangesExact("after the concurrent writes");
  // A quiet fold leaves nothing due and nothing changed.
  ASSERT_TRUE(fold());
  expectAllRangesExact("after a quiet fold");
  for (const auto& r : kRanges) EXPECT_FALSE(read(r).due) << r.name;
}

TEST_F(CardPeriodTallies, ChangesToFoldedMonthsAreSeenAtOnce) {
  const Range& year = kRanges[0];
  const Range& sheet = kRanges[5];
  // Manual drafts of 2025, posted, then folded.
  std::vector<int64_t> ids;
  for (int m = 1; m <= 6; ++m) ids.push_back(post({2025, m, 10, 9}, 1, 2, Decimal::from_int(m)));
  ASSERT_TRUE(fold());
  EXPECT_EQ(read(year).nets.at(1), Decimal::from_int(-21));
  EXPECT_FALSE(read(year).due);

  struct Step {
    const char* what;
    std::function<void()> write;
    int64_t card1Year, card1Sheet;
  };
  const std::vector<Step> steps = {
      {"a deleted draft", [&] { inTx([&](db::Tx& tx) { deleteManualJournalTx(ctx, tx, ids[1], 7); }); }, -19, -19},
      {"a back-dated post into a folded month",
       [&] {
         post({2025, 3, 1}, 1, 3, Decimal::from_int(100));
       },
       -119, -119},
      {"a post before the year",
       [&] {
         post({2024, 12, 31, 23, 59, 59}, 1, 3, Decimal::from_int(1000));
       },
       -119, -1119},
      {"lines deleted under their note",
       [&] {
         inTx([&](db::Tx& tx) {
           noteJournalBalanceChangeTx(ctx, tx, ids[5]);
           tx.exec(ctx,
                   "UPDATE \"journalEntryLine\" SET \"journalEntryLineIsDeleted\" = TRUE WHERE \"journalEntryId\" = ?",
                   {ids[5]});
         });
       },
       -113, -1113},
  };
  for (const auto& s : steps) {
    s.write();
    EXPECT_EQ(read(year).nets[1], Decimal::from_int(s.card1Year)) << s.what;
    EXPECT_EQ(read(sheet).nets[1], Decimal::from_int(s.card1Sheet)) << s.what;
    expectAllRangesExact(s.what);
    ASSERT_TRUE(fold()) << s.what;
    EXPECT_EQ(read(year).nets[1], Decimal::from_int(s.card1Year)) << s.what << ", folded";
    expectAllRangesExact(std::string(s.what) + ", folded");
  }
}

TEST_F(CardPeriodTallies, AFoldNeverCoversALineOfATransactionStillRunning) {
  const Range& year = kRanges[0];
  post({2025, 4, 1}, 1, 2, Decimal::from_int(5));
  ASSERT_TRUE(fold());
  Decimal want = Decimal::from_int(-5);
  for (const bool commits : {true, false}) {
    db::Tx early = db->begin(ctx);
    writeJournalEntryTx(ctx, early, entry(++source_, {2025, 4, 2}, 1, 2, Decimal::from_int(7)));
    post({2025, 4, 3}, 1, 2, Decimal::from_int(11));
    want = want - Decimal::from_int(commits ? 18 : 11);
    EXPECT_FALSE(fold(300ms)) << "the fold must wait for the open transaction";
    std::atomic<bool> folded{false};
    std::thread t([&] { folded = fold(5s); });
    std::this_thread::sleep_for(100ms);
    if (commits) {
      early.commit();
    } else {
      early.rollback();
    }
    t.join();
    EXPECT_TRUE(folded.load()) << "commits " << commits;
    EXPECT_EQ(read(year).nets[1], want) << "commits " << commits;
    expectAllRangesExact(commits ? "committed" : "rolled back");
  }
}

TEST_F(CardPeriodTallies, BeforeTheFirstFoldEveryLineIsSummedAndAFoldIsDue) {
  post({2025, 5, 5}, 3, 4, Decimal::from_int(9));
  const auto before = read(kRanges[0]);
  EXPECT_TRUE(before.due);
  EXPECT_EQ(before.nets.at(3), Decimal::from_int(-9));
  ASSERT_TRUE(fold());
  const auto after = read(kRanges[0]);
  EXPECT_FALSE(after.due);
  EXPECT_EQ(after.nets.at(4), Decimal::from_int(9));
}

// The trial balance's figures per card summed from the lines themselves:
// opening before the start, debits and credits in the range, of the live
// lines of live entries that are no draft.
using TrialFigures = std::map<int64_t, std::array<Decimal, 6>>;

TrialFigures figuresOf(const TrialBalance& tb) {
  TrialFigures out;
  for (const auto& r : tb.Rows)
    out[r.AccountCardID] = {r.OpeningDebit, r.OpeningCredit, r.PeriodDebit,
                            r.PeriodCredit, r.ClosingDebit,  r.ClosingCredit};
  return out;
}

class TrialBalanceFromTallies : public CardPeriodTallies {
 protected:
  static constexpr const char* kTrialRanges[][2] = {
      {"", ""},
      {"2025-01-01", "2025-12-31"},
      {"2024-02-14", "2025-03-20"},
      {"2024-06-10", "2024-06-10"},
      {"", "2025-06-30"},
      {"2025-03-01", ""},
      {"2025-05-01", "2025-04-01"},
      // A year less its first day, a year and months less a day, a day's
      // rows read for the closing and taken off the movement.
      {"2025-01-02", "2025-12-31"},
      {"2024-01-02", "2025-11-30"},
      {"2024-12-31", "2025-12-30"},
  };
  const core::Time now = core::TimeFromLocal({2026, 1, 10, 12});

  TrialBalance kept(const ReportRange& r, bool* due = nullptr) {
    auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    auto out = listTrialBalance(ctx, tx, r, "", "code", "asc", due);
    tx.commit();
    return out;
  }
  // Sums an older build left, once the schema step has run again: exact
  // before the next fold (which they are due for) and after it.
  void expectFoldedAnewAfterTheSchemaStep() {
    db::forgetEnsures();
    ensureAccountCardPeriodTallySchema(ctx, db);
    bool due = false;
    expectTrialExact("before the fold");
    kept(reportRangeOf("", "", now), &due);
    EXPECT_TRUE(due) << "the sums are made anew by the next fold";
    ASSERT_TRUE(fold());
    expectTrialExact("folded anew");
    kept(reportRangeOf("", "", now), &due);
    EXPECT_FALSE(due);
  }
  TrialFigures fromLines(const ReportRange& r) {
    auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    TrialFigures out = fromLinesIn(tx, r);
    tx.commit();
    return out;
  }
  // The figures summed from the lines in tx's snapshot.
  TrialFigures fromLinesIn(db::Tx& tx, const ReportRange& r) {
    TrialFigures out;
    db::Rows rs = tx.query(
        ctx,
        "SELECT l.\"journalEntryLineAccountCardId\", "
        "SUM(IIF(e.\"journalEntryDate\" < ?, COALESCE(l.\"journalEntryLineCredit\", 0) - "
        "COALESCE(l.\"journalEntryLineDebit\", 0), 0)), "
        "SUM(IIF(e.\"journalEntryDate\" >= ?, COALESCE(l.\"journalEntryLineDebit\", 0), 0)), "
        "SUM(IIF(e.\"journalEntryDate\" >= ?, COALESCE(l.\"journalEntryLineCredit\", 0), 0)) "
        "FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" = l.\"journalEntryId\" "
        "WHERE l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE AND e.\"journalEntryIsDeleted\" IS DISTINCT FROM "
        "TRUE AND e.\"journalEntryStatus\" IS DISTINCT FROM 'Draft' AND e.\"journalEntryDate\" <= ? "
        "GROUP BY l.\"journalEntryLineAccountCardId\"",
        {core::LocalCivil(r.Start), core::LocalCivil(r.Start), core::LocalCivil(r.Start), core::LocalCivil(r.End)});
    while (rs.next()) {
      const Decimal opening = rs.get_decimal(1), debit = rs.get_decimal(2), credit = rs.get_decimal(3);
      const auto [od, oc] = splitSignedBalance(opening);
      const auto [cd, cc] = splitSignedBalance(opening + credit - debit);
      std::array<Decimal, 6> f{od, oc, debit, credit, cd, cc};
      if (std::all_of(f.begin(), f.end(), [](Decimal d) { return d.is_zero(); })) continue;
      out[rs.get_int64(0)] = f;
    }
    return out;
  }
  void expectTrialExact(const std::string& when) {
    for (const auto& [from, to] : kTrialRanges) {
      const ReportRange r = reportRangeOf(from, to, now);
      EXPECT_EQ(figuresOf(kept(r)), fromLines(r)) << when << ", from '" << from << "' to '" << to << "'";
    }
  }
  // Posters writing entries, one thread posting and unposting older ones
  // while they write, and a folder folding until they are done; the writes
  // that failed.
  struct Writers {
    int posters, each;
    unsigned seed;
    int64_t source;
    unsigned toggleSeed;
    int toggles;
    int64_t toggleRange;
    bool readAgain = false;  // the folder reads the kept rows again after each fold
  };
  int writeConcurrently(const Writers& w) {
    std::atomic<int> failures{0};
    std::atomic<int64_t> source{w.source};
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < w.posters; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 rng(w.seed + t);
        for (int i = 0; i < w.each; ++i) {
          const int64_t d = 1 + int64_t(rng() % 6);
          try {
            db::Tx tx = db->begin(ctx);
            writeJournalEntryTx(ctx, tx,
                                entry(++source, dayOf(rng), d, d % 6 + 1,
                                      Decimal::from_micros(int64_t(rng() % 90000000) + 1)));
            if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 10));
            tx.commit();
          } catch (const std::exception&) {
            ++failures;
          }
        }
      });
    }
    threads.emplace_back([&] {
      std::mt19937 rng(w.toggleSeed);
      for (int i = 0; i < w.toggles; ++i) {
        try {
          toggleDraft(1 + int64_t(rng() % w.toggleRange));
        } catch (const std::exception&) {
          // locked by a fold's read: not counted
        }
        std::this_thread::sleep_for(5ms);
      }
    });
    std::thread folder([&] {
      while (writing)
        if (fold(2s) && w.readAgain) readKeptCardSumsAgain(ctx, db);
    });
    for (auto& t : threads) t.join();
    writing = false;
    folder.join();
    return failures.load();
  }
  // writeConcurrently while a reader reads every range over and over; the
  // writes and the reads that failed.
  std::pair<int, int> writeWhileReading(const Writers& w, const std::function<void(const char*, const char*)>& read) {
    std::atomic<bool> reading{true};
    std::atomic<int> readFailures{0};
    std::thread reader([&] {
      while (reading) {
        for (const auto& [from, to] : kTrialRanges) {
          try {
            read(from, to);
          } catch (const std::exception&) {
            ++readFailures;
          }
        }
      }
    });
    const int failures = writeConcurrently(w);
    reading = false;
    reader.join();
    return {failures, readFailures.load()};
  }
  struct Order {
    const char *sortBy, *dir;
  };
  // A page: its first row and its size, from the report's row count.
  using PageAt = std::function<std::pair<size_t, size_t>(size_t rows)>;
  static std::vector<PageAt> firstMiddleLastPages() {
    return {[](size_t) {
              return std::pair<size_t, size_t>{0, 7};
            },
            [](size_t) {
              return std::pair<size_t, size_t>{7, 7};
            },
            [](size_t) {
              return std::pair<size_t, size_t>{150, 20};
            },
            [](size_t n) {
              return std::pair<size_t, size_t>{n - 5, 10};
            },
            [](size_t n) {
              return std::pair<size_t, size_t>{n + 3, 7};
            }};
  }
  // The pages that differ from the whole report read in the same snapshot,
  // named; reads (when given) counts the card records the pages read.
  std::vector<std::string> pagesApartOfTheWhole(const ReportRange& r, const Order& o,
                                                const std::vector<PageAt>& pages = firstMiddleLastPages(),
                                                int64_t* reads = nullptr) {
    const auto rowsOf = [](const TrialBalance& tb, size_t first, size_t last) {
      std::vector<nlohmann::json> out;
      for (size_t i = first; i < last && i < tb.Rows.size(); ++i) out.emplace_back(tb.Rows[i]);
      return out;
    };
    std::vector<std::string> apart;
    auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    const TrialBalance whole = listTrialBalance(ctx, tx, r, "", o.sortBy, o.dir);
    const size_t n = whole.Rows.size();
    for (const PageAt& at : pages) {
      const auto [first, size] = at(n);
      const ShownRows shown = [&](size_t rows) {
        return std::pair{std::min(first, rows), std::min(first + size, rows)};
      };
      const int64_t before = reads ? testsupport::recordReads(db, "accountCard") : 0;
      const TrialBalance page = listTrialBalance(ctx, tx, r, "", o.sortBy, o.dir, nullptr, shown);
      if (reads) *reads += testsupport::recordReads(db, "accountCard") - before;
      if (page.Summary != whole.Summary || page.Rows.size() != n ||
          rowsOf(page, first, first + size) != rowsOf(whole, first, first + size))
        apart.push_back(fmt::format("{} {} rows from {}", o.sortBy, o.dir, first));
    }
    tx.commit();
    return apart;
  }
  // Cards first.. on, each the debit of an entry and the credit of the
  // entry step cards before, dated at random, folded.
  void manyCardsFolded(int64_t first, int64_t cards, unsigned seedValue, int64_t step) {
    for (int64_t c = first; c < first + cards; ++c) testsupport::detailCards(ctx, db, {c});
    std::mt19937 seed(seedValue);
    inTx([&](db::Tx& tx) {
      for (int64_t i = 0; i < cards; ++i)
        writeJournalEntryTx(ctx, tx,
                            entry(++source_, dayOf(seed), first + i, first + (i + step) % cards,
                                  Decimal::from_micros(int64_t(seed() % 50000000) + 1)));
    });
    ASSERT_TRUE(fold(30s));
  }
  // Cards first.. on, each the debit of an entry of 1 to 4 and the credit of
  // the entry 7 cards before, dated at random; card 140 then deleted, folded.
  void smallEntriesFolded(int64_t first, int64_t cards, unsigned seedValue) {
    std::mt19937 seed(seedValue);
    inTx([&](db::Tx& tx) {
      for (int64_t i = 0; i < cards; ++i)
        writeJournalEntryTx(ctx, tx,
                            entry(++source_, dayOf(seed), first + i, first + (i + 7) % cards,
                                  Decimal::from_int(1 + int64_t(seed() % 4))));
    });
    db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = 140");
    ASSERT_TRUE(fold(30s));
  }
  // All time as a start reads it ahead, by the clock.
  static ReportRange allTimeNow() {
    const auto clock = core::systemClock().wallNow().time_since_epoch();
    return reportRangeOf("", "",
                         core::Time::from_unix_nano(std::chrono::duration_cast<std::chrono::nanoseconds>(clock).count()));
  }
  // The records read of the kept tables so far.
  int64_t keptRowsRead() {
    int64_t n = 0;
    for (const char* t : {"accountCardYearTally", "accountCardPeriodTally", "accountCardDayTally"})
      n += testsupport::recordReads(db, t);
    return n;
  }
  // A post or an unposting of a manual journal as its routes write it.
  void toggleDraft(int64_t entry) {
    inTx([&](db::Tx& tx) {
      noteJournalBalanceChangeTx(ctx, tx, entry);
      tx.exec(ctx,
              "UPDATE \"journalEntry\" SET \"journalEntryStatus\" = IIF(\"journalEntryStatus\" = 'Draft', 'Posted', "
              "'Draft') WHERE \"journalEntryId\" = ?",
              {entry});
    });
  }
};

TEST_F(TrialBalanceFromTallies, EqualsTheLinesAfterConcurrentPostsUnpostingsAndFolds) {
  std::mt19937 seed(3);
  for (int i = 0; i < 40; ++i) post(dayOf(seed), 1 + i % 6, 1 + (i + 2) % 6, Decimal::from_int(i + 1));
  // Drafts saved before the first fold count for nothing in it.
  for (int64_t id = 1; id <= 40; id += 5) toggleDraft(id);
  ASSERT_TRUE(fold());
  expectTrialExact("after the first fold");

  EXPECT_EQ(
      writeConcurrently(
          {.posters = 4, .each = 30, .seed = 100, .source = 5000, .toggleSeed = 11, .toggles = 30, .toggleRange = 60}),
      0);

  expectTrialExact("after the concurrent writes");
  ASSERT_TRUE(fold());
  expectTrialExact("after a quiet fold");
  bool due = true;
  kept(reportRangeOf("", "", now), &due);
  EXPECT_FALSE(due) << "a quiet fold leaves the trial balance nothing to read past it";
  toggleDraft(2);
  expectTrialExact("right after an unposting");
}

// Ranges whose ends fall inside months (the kept months and the lines of
// the edges read once for the closing and the movement), in one month, over
// two part months, from or to a month's edge, with lines after the fold and
// cards changed since it.
TEST_F(TrialBalanceFromTallies, RangesInsideMonthsEqualTheLinesAfterConcurrentPostsAndUnpostings) {
  static constexpr const char* kInside[][2] = {
      {"2025-03-10", "2025-03-20"},
      {"2025-03-15", "2025-04-10"},
      {"2024-03-15", "2025-09-20"},
      {"2025-03-01", "2025-03-17"},
      {"2025-03-17", "2025-03-31"},
      {"2024-12-31", "2025-01-01"},
      {"", "2025-02-14"},
      {"2024-07-19", ""},
      {"2025-02-28", "2025-03-01"},
      {"2025-06-01", "2025-06-30"},
      {"2025-05-20", "2025-05-10"},
      {"2024-11-05", "2025-01-29"},
      {"", "2025-04-28"},
      {"2025-01-01", "2025-05-31"},
      {"2024-12-15", "2025-02-27"},
      // Whole years kept between the ends, single days, the edges of years.
      {"2022-06-15", "2025-02-10"},
      {"2023-01-01", "2024-12-31"},
      {"2023-12-31", "2025-01-01"},
      {"2024-01-01", "2024-01-01"},
      {"2024-12-31", "2024-12-31"},
      {"2024-01-02", "2024-12-30"},
      {"2023-02-01", "2025-11-30"},
      {"", "2023-12-31"},
      {"2025-01-01", ""},
      {"2022-01-01", "2022-01-31"},
      {"2023-07-09", "2023-07-09"},
      {"2022-12-31", "2024-01-01"},
      // Shorter periods taken off a longer one: a month less days, a year
      // less a month and days, up to a day late in a year.
      {"2025-03-02", "2025-03-31"},
      {"2024-01-01", "2024-11-30"},
      {"2023-02-01", "2024-12-27"},
      {"", "2025-12-30"},
      {"2024-02-03", "2025-10-29"},
  };
  const auto expectInsideExact = [&](const std::string& when) {
    for (const auto& [from, to] : kInside) {
      const ReportRange r = reportRangeOf(from, to, now);
      EXPECT_EQ(figuresOf(kept(r)), fromLines(r)) << when << ", from '" << from << "' to '" << to << "'";
    }
  };
  std::mt19937 seed(5);
  for (int i = 0; i < 60; ++i) post(dayOf(seed), 1 + i % 6, 1 + (i + 3) % 6, Decimal::from_int(i + 1));
  // Years before the writers' two, folded whole, on their first and last days among others.
  for (int i = 0; i < 24; ++i) {
    const int day = i % 3 == 0 ? 1 : i % 3 == 1 ? 31 : 9;
    post({2022 + i % 2,
          i % 3 == 0   ? 1
          : i % 3 == 1 ? 12
                       : 7,
          day, i % 24},
         1 + i % 6, 1 + (i + 1) % 6, Decimal::from_int(100 + i));
  }
  for (int64_t id = 2; id <= 60; id += 7) toggleDraft(id);
  ASSERT_TRUE(fold());
  expectInsideExact("after the first fold");

  EXPECT_EQ(
      writeConcurrently(
          {.posters = 4, .each = 25, .seed = 200, .source = 9000, .toggleSeed = 17, .toggles = 25, .toggleRange = 80}),
      0);

  expectInsideExact("after the concurrent writes");
  // Lines after the fold and a card changed since it.
  post({2025, 3, 12, 8}, 2, 5, Decimal::from_int(13));
  toggleDraft(3);
  expectInsideExact("with lines and changes after the fold");
  ASSERT_TRUE(fold());
  expectInsideExact("after a quiet fold");
}

// Thirty years of entries on every card each month, folded: a trial balance
// reads the kept years, the months and days at its ends, not every month
// kept nor the lines of its part months.
TEST_F(TrialBalanceFromTallies, ReadsFewKeptRowsWhateverTheYearsKept) {
  // As the route ensures them.
  ensureJournalDateIndex(ctx, db);
  ensureJournalStatusIndex(ctx, db);
  inTx([&](db::Tx& tx) {
    for (int y = 1996; y <= 2025; ++y)
      for (int m = 1; m <= 12; ++m)
        for (int64_t c = 1; c <= 6; ++c)
          writeJournalEntryTx(ctx, tx, entry(++source_, {y, m, int(c) * 4, 10}, c, c % 6 + 1, Decimal::from_int(c)));
  });
  ASSERT_TRUE(fold(30s));
  const auto reads = [&] {
    int64_t n = 0;
    for (const char* t :
         {"accountCardYearTally", "accountCardPeriodTally", "accountCardDayTally", "journalEntry", "journalEntryLine"})
      n += testsupport::recordReads(db, t);
    return n;
  };
  static constexpr const char* kRead[][2] = {{"", "2025-06-30"},
                                             {"2010-03-15", "2025-09-20"},
                                             {"2025-02-10", "2025-02-20"},
                                             {"", "2025-12-31"}};
  for (const auto& [from, to] : kRead) {
    const ReportRange r = reportRangeOf(from, to, now);
    const int64_t before = reads();
    const TrialFigures got = figuresOf(kept(r));
    // 2,160 kept months and 4,320 lines; the years are 180 rows.
    EXPECT_LT(reads() - before, 600) << "from '" << from << "' to '" << to << "'";
    EXPECT_EQ(got, fromLines(r)) << "from '" << from << "' to '" << to << "'";
  }
}

// A chart of many cards: each range reads the kept rows of every card once
// per fold, and later reads of it only the lines after the fold and the
// cards changed since, while reads, posts, unpostings and folds run side by
// side.
TEST_F(TrialBalanceFromTallies, ManyCardsReadTheKeptRowsOncePerFold) {
  constexpr int64_t kFirst = 101, kCards = 400;
  ASSERT_NO_FATAL_FAILURE(manyCardsFolded(kFirst, kCards, 23, 7));
  const auto keptReads = [&] { return keptRowsRead(); };
  const auto expectExactReadingNoKeptRow = [&](const std::string& when) {
    for (const auto& [from, to] : kTrialRanges) {
      const ReportRange r = reportRangeOf(from, to, now);
      const int64_t before = keptReads();
      const TrialFigures got = figuresOf(kept(r));
      EXPECT_EQ(keptReads() - before, 0) << when << ", from '" << from << "' to '" << to << "'";
      EXPECT_EQ(got, fromLines(r)) << when << ", from '" << from << "' to '" << to << "'";
    }
  };
  expectTrialExact("after the first fold");
  expectExactReadingNoKeptRow("read again");

  // Lines after the fold and cards changed since it, on the kept rows read.
  post({2025, 3, 12, 8}, kFirst + 3, kFirst + 250, Decimal::from_int(13));
  toggleDraft(5);
  toggleDraft(300);
  expectExactReadingNoKeptRow("with lines and changes after the fold");

  const auto [failures, readFailures] = writeWhileReading(
      {.posters = 4, .each = 25, .seed = 300, .source = 20000, .toggleSeed = 29, .toggles = 40, .toggleRange = 400},
      [&](const char* from, const char* to) { kept(reportRangeOf(from, to, now)); });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(readFailures, 0);
  expectTrialExact("after the concurrent writes");
  ASSERT_TRUE(fold());
  expectTrialExact("after a quiet fold");
  expectExactReadingNoKeptRow("after a quiet fold, read again");
}

// After a fold the ranges read last are read again at once: their first
// requests read no kept row and equal the lines summed in their snapshot,
// also while posts, unpostings, folds and these reads run side by side.
TEST_F(TrialBalanceFromTallies, ManyCardsTheRangesReadLastAreReadAgainAfterAFold) {
  constexpr int64_t kFirst = 101, kCards = 400;
  ASSERT_NO_FATAL_FAILURE(manyCardsFolded(kFirst, kCards, 53, 11));
  const auto keptReads = [&] { return keptRowsRead(); };
  // The last four ranges of the suite, read last.
  const auto last = std::span(kTrialRanges).last(4);
  for (const auto& [from, to] : kTrialRanges) kept(reportRangeOf(from, to, now));
  // In one snapshot each: the report from the kept rows, and the lines
  // summed; the kept rows it read.
  const auto exactReading = [&](const char* from, const char* to, int64_t* reads) {
    const ReportRange r = reportRangeOf(from, to, now);
    auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    const int64_t before = keptReads();
    const TrialFigures got = figuresOf(listTrialBalance(ctx, tx, r, "", "code", "asc"));
    if (reads) *reads = keptReads() - before;
    const bool exact = got == fromLinesIn(tx, r);
    tx.commit();
    return exact;
  };
  const auto expectReadAgain = [&](const std::string& when) {
    for (const auto& [from, to] : last) {
      int64_t reads = -1;
      EXPECT_TRUE(exactReading(from, to, &reads)) << when << ", from '" << from << "' to '" << to << "'";
      EXPECT_EQ(reads, 0) << when << ", from '" << from << "' to '" << to << "'";
    }
  };

  post({2025, 3, 12, 8}, kFirst + 3, kFirst + 250, Decimal::from_int(13));
  toggleDraft(5);
  toggleDraft(300);
  ASSERT_TRUE(fold());
  readKeptCardSumsAgain(ctx, db);
  expectReadAgain("after a fold of lines and changes");

  std::atomic<bool> reading{true};
  std::atomic<int> apart{0}, reads{0};
  std::thread reader([&] {
    while (reading)
      for (const auto& [from, to] : last) {
        if (!exactReading(from, to, nullptr)) ++apart;
        ++reads;
      }
  });
  EXPECT_EQ(writeConcurrently({.posters = 4,
                               .each = 25,
                               .seed = 900,
                               .source = 50000,
                               .toggleSeed = 59,
                               .toggles = 40,
                               .toggleRange = 400,
                               .readAgain = true}),
            0);
  reading = false;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(apart.load(), 0) << "reads apart from the lines in their snapshot";
  ASSERT_TRUE(fold());
  readKeptCardSumsAgain(ctx, db);
  expectReadAgain("after a quiet fold");
  expectTrialExact("after a quiet fold");
}

// A server's start reads ahead what the first trial balances would read on
// their road: on a handle of its own (a fresh process's) the first pages in
// code and name order, at either end and in the middle, then read no kept
// row and no card, and equal the lines in their snapshot, also after a post
// and a card renamed since.
TEST_F(TrialBalanceFromTallies, ManyCardsAStartReadsAheadWhatTheFirstPagesRead) {
  ensureTrialBalanceIndexes(ctx, db);
  constexpr int64_t kFirst = 101, kCards = 400;
  ASSERT_NO_FATAL_FAILURE(manyCardsFolded(kFirst, kCards, 61, 13));
  struct Page {
    const char *sortBy, *dir;
    size_t first;
  };
  const Page pages[] = {{"code", "asc", 0},   {"code", "desc", 0}, {"code", "asc", 180},
                        {"name", "asc", 200}, {"name", "desc", 0}, {"name", "desc", 120}};
  // The records the pages read on handle h, each page checked against the
  // lines summed in the same snapshot.
  const auto readPages = [&](const std::shared_ptr<db::Database>& h, const std::string& when) -> int64_t {
    const auto clock = core::systemClock().wallNow().time_since_epoch();
    const ReportRange r =
        reportRangeOf("", "",
                      core::Time::from_unix_nano(std::chrono::duration_cast<std::chrono::nanoseconds>(clock).count()));
    auto tx = h->begin(ctx, db::TxOptions::snapshot_read_only());
    const TrialFigures lines = fromLinesIn(tx, r);
    int64_t reads = 0;
    for (const Page& p : pages) {
      SCOPED_TRACE(fmt::format("{}: {} {} from {}", when, p.sortBy, p.dir, p.first));
      const ShownRows shown = [&](size_t rows) {
        return std::pair{std::min(p.first, rows), std::min(p.first + 50, rows)};
      };
      const int64_t before = keptRowsRead() + testsupport::recordReads(db, "accountCard");
      TrialBalance page = listTrialBalance(ctx, tx, r, "", p.sortBy, p.dir, nullptr, shown);
      reads += keptRowsRead() + testsupport::recordReads(db, "accountCard") - before;
      EXPECT_EQ(page.Rows.size(), lines.size());
      if (page.Rows.size() < p.first + 50) continue;
      page.Rows.assign(page.Rows.begin() + std::ptrdiff_t(p.first), page.Rows.begin() + std::ptrdiff_t(p.first + 50));
      for (const auto& [card, figures] : figuresOf(page)) {
        const auto it = lines.find(card);
        EXPECT_TRUE(it != lines.end() && figures == it->second) << card;
      }
    }
    tx.commit();
    return reads;
  };
  // Without the reads ahead, the first pages read every card and its sums.
  EXPECT_GE(readPages(tdb.open_handle(), "a fresh handle"), kCards);
  const auto started = tdb.open_handle();
  readTrialBalanceAhead(ctx, started);
  EXPECT_EQ(readPages(started, "read ahead"), 0);
  post({2025, 3, 12, 8}, kFirst + 3, kFirst + 250, Decimal::from_int(13));
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'Aaa first' WHERE \"accountCardId\" = ?",
           {kFirst + 300});
  readPages(started, "after a post and a renamed card");
}

// Readers of the same kept rows at once on a handle that holds none yet (a
// start's read-ahead and the first requests of a fresh process) read them
// once between them: the others wait for the first's read. Each still
// equals the lines summed in its snapshot, also with a post and a rename
// committed by another transaction after the fold.
TEST_F(TrialBalanceFromTallies, ManyCardsReadersAtOnceReadTheKeptRowsOnce) {
  ensureTrialBalanceIndexes(ctx, db);
  constexpr int64_t kFirst = 101, kCards = 400;
  ASSERT_NO_FATAL_FAILURE(manyCardsFolded(kFirst, kCards, 71, 17));
  const auto other = tdb.open_handle();
  other->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'Aaa renamed' WHERE \"accountCardId\" = ?",
              {kFirst + 40});
  post({2025, 3, 12, 8}, kFirst + 3, kFirst + 250, Decimal::from_int(13));
  const auto clock = core::systemClock().wallNow().time_since_epoch();
  const ReportRange r =
      reportRangeOf("", "",
                    core::Time::from_unix_nano(std::chrono::duration_cast<std::chrono::nanoseconds>(clock).count()));
  // The first page in code order on h, against the lines of its snapshot.
  const auto firstPageExact = [&](const std::shared_ptr<db::Database>& h) {
    auto tx = h->begin(ctx, db::TxOptions::snapshot_read_only());
    const TrialFigures lines = fromLinesIn(tx, r);
    const ShownRows shown = [](size_t rows) { return std::pair{size_t(0), std::min(rows, size_t(50))}; };
    TrialBalance page = listTrialBalance(ctx, tx, r, "", "code", "asc", nullptr, shown);
    tx.commit();
    if (page.Rows.size() != lines.size()) return false;
    page.Rows.resize(50);
    for (const auto& [card, figures] : figuresOf(page))
      if (const auto it = lines.find(card); it == lines.end() || !(figures == it->second)) return false;
    return true;
  };
  const int64_t before = keptRowsRead();
  ASSERT_TRUE(firstPageExact(tdb.open_handle()));
  const int64_t once = keptRowsRead() - before;
  ASSERT_GE(once, kCards);

  constexpr int kReaders = 6;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const auto fresh = tdb.open_handle();
    std::latch go(kReaders);
    std::atomic<int> exact{0};
    const int64_t start = keptRowsRead();
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i)
      readers.emplace_back([&, i] {
        go.arrive_and_wait();
        if (i == 0) {
          readTrialBalanceAhead(ctx, fresh);
          ++exact;
        } else if (firstPageExact(fresh)) {
          ++exact;
        }
      });
    for (auto& t : readers) t.join();
    EXPECT_EQ(exact.load(), kReaders);
    EXPECT_LE(keptRowsRead() - start, once + once / 2) << "kept rows read by " << kReaders << " readers at once";
  }
}

// Cards written while no server ran (an import) leave a change row each in
// the count of the labels; a start folds them, so that the first pages in
// the orders of labels do not sum them on every request (nor fold them
// while the next requests read), and the pages stay exact after a writer
// open during the start and a rename after it.
TEST_F(TrialBalanceFromTallies, ManyCardsAStartFoldsTheLabelChangesOfAnImport) {
  ensureTrialBalanceIndexes(ctx, db);
  constexpr int64_t kFirst = 101, kCards = 400;
  ASSERT_NO_FATAL_FAILURE(manyCardsFolded(kFirst, kCards, 67, 11));
  const auto other = tdb.open_handle();
  other->exec(ctx,
              "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'Imported ' || (1000 - \"accountCardId\") "
              "WHERE \"accountCardId\" >= ? AND \"accountCardId\" < ?",
              {kFirst, kFirst + kCards});
  const auto labelRows = [&] {
    return db->query_row(ctx, "SELECT COUNT(*) FROM \"keptCount\" WHERE \"keptCountList\" = ?", {"trialCardLabels"})
        ->get_int64(0);
  };
  ASSERT_GE(labelRows(), kCards);

  // A writer still open while the server starts.
  db::Tx writer = other->begin(ctx, db::TxOptions::read_write());
  writer.exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'Aaa open' WHERE \"accountCardId\" = ?",
              {kFirst + 5});
  const auto started = tdb.open_handle();
  readTrialBalanceAhead(ctx, started);
  writer.commit();
  EXPECT_LT(labelRows(), 10) << "change rows of the labels left after the start";

  const auto clock = core::systemClock().wallNow().time_since_epoch();
  const ReportRange r =
      reportRangeOf("", "",
                    core::Time::from_unix_nano(std::chrono::duration_cast<std::chrono::nanoseconds>(clock).count()));
  const Order orders[] = {{"name", "asc"}, {"name", "desc"}, {"code", "asc"}, {"code", "desc"}};
  // The first page of each order on the started handle, against the whole
  // report of the same snapshot; the records of the count read by them.
  const auto firstPages = [&](const std::string& when, int64_t firstId) {
    int64_t reads = 0;
    auto tx = started->begin(ctx, db::TxOptions::snapshot_read_only());
    for (const Order& o : orders) {
      SCOPED_TRACE(fmt::format("{}: {} {}", when, o.sortBy, o.dir));
      const TrialBalance whole = listTrialBalance(ctx, tx, r, "", o.sortBy, o.dir);
      const int64_t before = testsupport::recordReads(db, "keptCount");
      const TrialBalance page = listTrialBalance(ctx, tx, r, "", o.sortBy, o.dir, nullptr, [](size_t rows) {
        return std::pair<size_t, size_t>{0, std::min<size_t>(rows, 50)};
      });
      reads += testsupport::recordReads(db, "keptCount") - before;
      EXPECT_EQ(page.Rows.size(), whole.Rows.size());
      EXPECT_EQ(page.Summary, whole.Summary);
      if (page.Rows.size() != whole.Rows.size() || whole.Rows.empty()) continue;
      for (size_t i = 0; i < 50 && i < whole.Rows.size(); ++i)
        EXPECT_EQ(nlohmann::json(page.Rows[i]), nlohmann::json(whole.Rows[i])) << i;
      if (o.sortBy == std::string_view("name") && o.dir == std::string_view("asc")) {
        EXPECT_EQ(page.Rows[0].AccountCardID, firstId);
      }
    }
    tx.commit();
    return reads;
  };
  EXPECT_LT(firstPages("after the start", kFirst + 5), 40) << "records of the count read by the first pages";
  db->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'Aa first' WHERE \"accountCardId\" = ?",
           {kFirst + 300});
  firstPages("after a rename", kFirst + 300);
}

// Pages over the kept sums of a chart of some hundred cards, in the orders
// of closing balances (many held by several cards), codes and names, are
// the whole report's rows and summary read in the same snapshot: right
// after a fold, with lines, drafts and unpostings after it, while posts,
// unpostings and folds run, and after a quiet fold.
TEST_F(TrialBalanceFromTallies, ManyCardsPagesOverTheKeptSumsEqualTheWholeReport) {
  ensureTrialBalanceIndexes(ctx, db);
  constexpr int64_t kFirst = 101, kCards = 400;
  for (int64_t c = kFirst; c < kFirst + kCards; ++c) testsupport::detailCards(ctx, db, {c});
  std::mt19937 seed(41);
  inTx([&](db::Tx& tx) {
    for (int64_t i = 0; i < kCards; ++i) {
      const Decimal amount =
          i % 5 ? Decimal::from_int(1 + int64_t(seed() % 4)) : Decimal::from_micros(int64_t(seed() % 50000000) + 1);
      writeJournalEntryTx(ctx, tx, entry(++source_, dayOf(seed), kFirst + i, kFirst + (i + 7) % kCards, amount));
    }
  });
  ASSERT_TRUE(fold(30s));

  const Order orders[] = {{"closing", "desc"}, {"closing", "asc"}, {"code", "asc"}, {"name", "desc"}};
  const auto pagesApart = [&](const ReportRange& r, const Order& o) { return pagesApartOfTheWhole(r, o); };
  const auto expectPagesOfTheWhole = [&](const std::string& when) {
    for (const auto& [from, to] : kTrialRanges)
      for (const Order& o : orders)
        EXPECT_EQ(pagesApart(reportRangeOf(from, to, now), o), std::vector<std::string>{})
            << when << ", from '" << from << "' to '" << to << "'";
  };
  expectTrialExact("after the first fold");
  expectPagesOfTheWhole("after the first fold");

  post({2025, 3, 12, 8}, kFirst + 3, kFirst + 250, Decimal::from_int(2));
  post({2026, 1, 9, 8}, kFirst + 8, kFirst + 9, Decimal::from_int(3));
  toggleDraft(5);
  toggleDraft(300);
  expectPagesOfTheWhole("with lines and changes after the fold");

  std::vector<std::string> apartWhileWriting;
  size_t round = 0;
  const auto [failures, readFailures] = writeWhileReading(
      {.posters = 4, .each = 25, .seed = 500, .source = 30000, .toggleSeed = 31, .toggles = 40, .toggleRange = 400},
      [&](const char* from, const char* to) {
        for (const std::string& a : pagesApart(reportRangeOf(from, to, now), orders[round++ % 4]))
          apartWhileWriting.push_back(fmt::format("from '{}' to '{}': {}", from, to, a));
      });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(readFailures, 0);
  EXPECT_EQ(apartWhileWriting, std::vector<std::string>{});
  expectPagesOfTheWhole("after the concurrent writes");
  ASSERT_TRUE(fold());
  expectTrialExact("after a quiet fold");
  expectPagesOfTheWhole("after a quiet fold");
}

// Pages in every order over the kept sums of a chart whose labels an index
// of lowered labels may order otherwise than the report (letters of two
// cases beyond ASCII, Greek, blanks at either end, NULL and empty, a
// deleted card with figures) are the whole report's rows read in the same
// snapshot, the middle ones too. Once the labels' order is kept a page
// reads no card record, and a rename, a deletion or a new card through
// another connection is on the next page; so while cards are renamed there,
// posts and unpostings run and folds move.
TEST_F(TrialBalanceFromTallies, ManyCardsPagesInEveryOrderOfOddLabelsEqualTheWholeWhileCardsChange) {
  ensureTrialBalanceIndexes(ctx, db);
  constexpr int64_t kFirst = 101, kCards = 400;
  for (int64_t c = kFirst; c < kFirst + kCards; ++c) testsupport::detailCards(ctx, db, {c});
  const char* const labels[] = {"\xc3\x84rzte", "\xc3\xa4rzte", "Arzte",
                                "\xce\xa9mega", "\xcf\x89mega", "cash ",
                                " cash",        "Cash",         "\xd8\xa7\xd9\x84\xd8\xb5\xd9\x86",
                                "b-1",          "B-1",          "~"};
  for (int64_t c = kFirst; c < kFirst + kCards; ++c)
    db->exec(ctx,
             "UPDATE \"accountCard\" SET \"accountCardCode\" = ?, \"accountCardTxt\" = ? WHERE \"accountCardId\" = ?",
             {std::string(labels[c % std::size(labels)]), std::string(labels[(c * 5) % std::size(labels)]), c});
  db->exec(ctx,
           "UPDATE \"accountCard\" SET \"accountCardCode\" = NULL, \"accountCardTxt\" = '' WHERE \"accountCardId\" IN "
           "(105, 250)");
  db->exec(
      ctx,
      "UPDATE \"accountCard\" SET \"accountCardCode\" = '', \"accountCardTxt\" = NULL WHERE \"accountCardId\" = 160");
  ASSERT_NO_FATAL_FAILURE(smallEntriesFolded(kFirst, kCards, 43));

  const Order orders[] = {{"code", "asc"},  {"code", "desc"},   {"name", "asc"},
                          {"name", "desc"}, {"closing", "asc"}, {"closing", "desc"}};
  std::vector<PageAt> pages = firstMiddleLastPages();
  pages.push_back([](size_t n) { return std::pair<size_t, size_t>{n / 2 - 3, 20}; });
  pages.push_back([](size_t n) { return std::pair<size_t, size_t>{n / 3, 9}; });
  const auto expectPagesOfTheWhole = [&](const std::string& when, int64_t* reads = nullptr) {
    for (const auto& [from, to] : kTrialRanges)
      for (const Order& o : orders)
        EXPECT_EQ(pagesApartOfTheWhole(reportRangeOf(from, to, now), o, pages,
                                       std::string_view(o.sortBy) == "closing" ? nullptr : reads),
                  std::vector<std::string>{})
            << when << ", from '" << from << "' to '" << to << "', " << o.sortBy << " " << o.dir;
  };
  expectPagesOfTheWhole("after the fold");
  int64_t reads = 0;
  expectPagesOfTheWhole("read again", &reads);
  EXPECT_EQ(reads, 0) << "card records read by the pages in an order of labels, read again";

  // Through another connection: a rename to the front, a deletion, a new
  // card, a change of case beyond ASCII.
  const auto other = tdb.open_handle();
  other->exec(ctx,
              "UPDATE \"accountCard\" SET \"accountCardCode\" = '  ', \"accountCardTxt\" = '  ' WHERE "
              "\"accountCardId\" = 333");
  other->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = 222");
  other->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = '\xc3\xa4rzte' WHERE \"accountCardId\" = 223");
  testsupport::detailCards(ctx, other, {kFirst + kCards});
  post({2025, 3, 12, 8}, kFirst + kCards, kFirst + 250, Decimal::from_int(2));
  toggleDraft(5);
  expectPagesOfTheWhole("after changes through another connection");
  {
    auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    const TrialBalance first =
        listTrialBalance(ctx, tx, reportRangeOf("", "", now), "", "code", "asc", nullptr, [](size_t) {
          return std::pair<size_t, size_t>{0, 7};
        });
    tx.commit();
    ASSERT_GE(first.Rows.size(), size_t(7));
    // After the rows without a code (NULL, empty, the deleted cards).
    EXPECT_EQ(first.Rows[4].AccountCardID, 250);
    EXPECT_EQ(first.Rows[5].AccountCardID, 333);
    EXPECT_EQ(first.Rows[5].AccountCardCode, "  ");
  }

  std::atomic<bool> renaming{true};
  std::atomic<int> renames{0};
  std::thread renamer([&] {
    std::mt19937 rng(47);
    while (renaming) {
      const int64_t card = kFirst + int64_t(rng() % kCards);
      try {
        other->exec(ctx,
                    "UPDATE \"accountCard\" SET \"accountCardCode\" = ?, \"accountCardTxt\" = ? WHERE "
                    "\"accountCardId\" = ?",
                    {std::string(labels[rng() % std::size(labels)]), std::string(labels[rng() % std::size(labels)]),
                     card});
        ++renames;
      } catch (const std::exception&) {
        // a card a post holds: not counted
      }
      std::this_thread::sleep_for(3ms);
    }
  });
  std::vector<std::string> apartWhileWriting;
  size_t round = 0;
  const auto [failures, readFailures] = writeWhileReading(
      {.posters = 3, .each = 25, .seed = 700, .source = 40000, .toggleSeed = 37, .toggles = 40, .toggleRange = 400},
      [&](const char* from, const char* to) {
        for (const std::string& a :
             pagesApartOfTheWhole(reportRangeOf(from, to, now), orders[round++ % std::size(orders)], pages))
          apartWhileWriting.push_back(fmt::format("from '{}' to '{}': {}", from, to, a));
      });
  renaming = false;
  renamer.join();
  EXPECT_GT(renames.load(), 0);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(readFailures, 0);
  EXPECT_EQ(apartWhileWriting, std::vector<std::string>{});
  ASSERT_TRUE(fold());
  expectTrialExact("after a quiet fold");
  expectPagesOfTheWhole("after a quiet fold");
}

// A search over the kept sums, once the cards' labels are kept, takes its
// rows from them: every page and the whole, in every order, are the rows,
// count and summary the report reads from every card in the same snapshot
// (labels of two cases, beyond ASCII, NULL and empty, a deleted card with
// figures); no card record is read but, once per search, those whose labels
// have a case beyond ASCII, and none searched again. A card named into the
// search, one renamed out of it, one deleted and a new one, through another
// connection, are in the next search, whose labels are read again.
TEST_F(TrialBalanceFromTallies, ManyCardsSearchesOverTheKeptLabelsReadNoCardAndFollowWrites) {
  ensureTrialBalanceIndexes(ctx, db);
  constexpr int64_t kFirst = 101, kCards = 400;
  for (int64_t c = kFirst; c < kFirst + kCards; ++c) testsupport::detailCards(ctx, db, {c});
  const struct {
    int64_t card;
    std::optional<std::string> code, txt;
  } odd[] = {{110, std::nullopt, "no code 10"},
             {111, "X-10", ""},
             {112, "x-1b", "CARD Ten"},
             {113, "T113", "\xc3\x84rzte 10"},
             {114, "T114", "\u0131d 7"},  // a dotless i, which has a case
             {115, "T115", "\xd8\xad\xd8\xb3\xd8\xa7\xd8\xa8 10"},
             {116, "", std::nullopt},
             {140, "T140", "card 140 gone"}};
  for (const auto& o : odd)
    db->exec(ctx,
             "UPDATE \"accountCard\" SET \"accountCardCode\" = ?, \"accountCardTxt\" = ? WHERE \"accountCardId\" = ?",
             {o.code ? db::Value(*o.code) : db::Value(), o.txt ? db::Value(*o.txt) : db::Value(), o.card});
  ASSERT_NO_FATAL_FAILURE(smallEntriesFolded(kFirst, kCards, 53));

  const char* const searches[] = {"10", "1", "card 1", "ARZTE", "ID", "x-1"};
  const Order orders[] = {{"code", "asc"},  {"code", "desc"},   {"name", "asc"},
                          {"name", "desc"}, {"closing", "asc"}, {"closing", "desc"}};
  const std::pair<const char*, const char*> ranges[] = {{"", ""}, {"2025-01-01", "2025-12-31"}, {"2024-06-10", ""}};
  const auto rowsOf = [](const TrialBalance& tb, size_t first, size_t last) {
    std::vector<nlohmann::json> out;
    for (size_t i = first; i < last && i < tb.Rows.size(); ++i) out.emplace_back(tb.Rows[i]);
    return out;
  };
  // The searches apart from the whole report read from every card; reads
  // counts the card and text index records the pages read, wanted tells
  // whether any page asked for the labels to be read.
  const auto searchesApart = [&](int64_t* reads, bool* wanted) {
    std::vector<std::string> apart;
    for (const auto& [from, to] : ranges) {
      const ReportRange r = reportRangeOf(from, to, now);
      auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
      for (const char* search : searches)
        for (const Order& o : orders) {
          const TrialBalance whole = listTrialBalance(ctx, tx, r, search, o.sortBy, o.dir);
          const size_t n = whole.Rows.size();
          for (const auto& [first, size] : {std::pair<size_t, size_t>{0, 7}, {7, 7}, {n > 5 ? n - 5 : 0, 10}, {0, n}}) {
            const ShownRows shown = [&](size_t rows) {
              return std::pair{std::min(first, rows), std::min(first + size, rows)};
            };
            const int64_t before =
                testsupport::recordReads(db, "accountCard") + testsupport::recordReads(db, "accountCardSearchText");
            bool labelsWanted = false;
            const TrialBalance page =
                listTrialBalance(ctx, tx, r, search, o.sortBy, o.dir, nullptr, shown, nullptr, false, &labelsWanted);
            *reads += testsupport::recordReads(db, "accountCard") +
                      testsupport::recordReads(db, "accountCardSearchText") - before;
            *wanted = *wanted || labelsWanted;
            if (page.Summary != whole.Summary || page.Rows.size() != n ||
                rowsOf(page, first, first + size) != rowsOf(whole, first, first + size))
              apart.push_back(
                  fmt::format("'{}' to '{}': '{}' {} {} rows from {}", from, to, search, o.sortBy, o.dir, first));
          }
        }
      tx.commit();
    }
    return apart;
  };
  // The cards of a search's rows over all time, ascending.
  const auto cardsFound = [&](const char* search) {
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
  };

  readTrialBalanceLabels(ctx, db);
  int64_t reads = 0;
  bool wanted = false;
  EXPECT_EQ(searchesApart(&reads, &wanted), std::vector<std::string>{}) << "labels kept";
  EXPECT_FALSE(wanted);
  // The two labels that may fold otherwise (beyond ASCII, with a case),
  // once per search.
  EXPECT_LE(reads, 2 * int64_t(std::size(searches))) << "card records read by the searches";
  reads = 0;
  EXPECT_EQ(searchesApart(&reads, &wanted), std::vector<std::string>{}) << "searched again";
  EXPECT_EQ(reads, 0) << "card records read by the searches, searched again";
  const std::vector<int64_t> before = cardsFound("10");
  ASSERT_TRUE(std::binary_search(before.begin(), before.end(), 110));
  ASSERT_TRUE(std::binary_search(before.begin(), before.end(), 310));
  ASSERT_FALSE(std::binary_search(before.begin(), before.end(), 140));

  const auto other = tdb.open_handle();
  other->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'Moved 10' WHERE \"accountCardId\" = 222");
  other->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'away' WHERE \"accountCardId\" = 110");
  other->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE WHERE \"accountCardId\" = 310");
  testsupport::detailCards(ctx, other, {kFirst + kCards});
  other->exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = 'new 10' WHERE \"accountCardId\" = ?",
              {kFirst + kCards});
  post({2025, 3, 12, 8}, kFirst + kCards, kFirst + 250, Decimal::from_int(2));
  wanted = false;
  EXPECT_EQ(searchesApart(&reads, &wanted), std::vector<std::string>{}) << "labels changed";
  EXPECT_TRUE(wanted) << "the labels changed: they are to be read again";
  readTrialBalanceLabels(ctx, db);
  reads = 0;
  wanted = false;
  EXPECT_EQ(searchesApart(&reads, &wanted), std::vector<std::string>{}) << "labels read again";
  EXPECT_FALSE(wanted);
  EXPECT_LE(reads, 2 * int64_t(std::size(searches))) << "card records read by the searches, labels read again";
  std::vector<int64_t> expected = before;
  std::erase_if(expected, [](int64_t c) { return c == 110 || c == 310; });
  expected.push_back(222);
  expected.push_back(kFirst + kCards);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(cardsFound("10"), expected);
}

TEST_F(TrialBalanceFromTallies, SumsKeptWithoutDebitsAndCreditsAreMadeAnew) {
  post({2025, 4, 1}, 1, 2, Decimal::from_int(5));
  // The kept tables as an older build made them, folded.
  db::dropTable(ctx, db, "accountCardPeriodFold");
  db::dropTable(ctx, db, "accountCardPeriodTally");
  db->exec_ddl(ctx,
               "CREATE TABLE \"accountCardPeriodTally\" (\"accountCardPeriodTallyCardId\" INTEGER NOT NULL, "
               "\"accountCardPeriodTallyMonth\" INTEGER NOT NULL, \"accountCardPeriodTallyNet\" DECIMAL(18,6) NOT NULL, "
               "PRIMARY KEY (\"accountCardPeriodTallyCardId\", \"accountCardPeriodTallyMonth\"))");
  db->exec_ddl(ctx,
               "CREATE TABLE \"accountCardPeriodFold\" (\"accountCardPeriodFoldId\" INTEGER NOT NULL PRIMARY KEY, "
               "\"accountCardPeriodFoldLineId\" BIGINT NOT NULL, \"accountCardPeriodFoldChangeId\" BIGINT NOT NULL, "
               "\"accountCardPeriodFoldDateTime\" TIMESTAMP)");
  db->exec(ctx, "INSERT INTO \"accountCardPeriodTally\" VALUES (1, 202504, -5)");
  db->exec(ctx, "INSERT INTO \"accountCardPeriodFold\" VALUES (1, 1000, 1000, CURRENT_TIMESTAMP)");

  db::forgetEnsures();
  ensureAccountCardPeriodTallySchema(ctx, db);
  EXPECT_TRUE(db::columnExists(ctx, db, "accountCardPeriodTally", "accountCardPeriodTallyDebit"));
  expectTrialExact("before the fold");
  ASSERT_TRUE(fold());
  expectTrialExact("folded anew");
  EXPECT_EQ(figuresOf(kept(reportRangeOf("2025-04-01", "2025-04-30", now))).at(1)[2], Decimal::from_int(5));
}

// A chart of sparse cards (an entry per card each quarter of two years):
// once the kept rows of one range from the origin are read (a start's all
// time), a range never asked before reads the periods between its end and
// that one's, and its own months, not every year up to its end; each equals
// the lines, also up to a later day than the kept one and with lines after
// the fold and unpostings of another connection.
TEST_F(TrialBalanceFromTallies, ManyCardsANewRangeReadsThePeriodsBetweenItAndAKeptOne) {
  constexpr int64_t kFirst = 101, kCards = 400;
  for (int64_t c = kFirst; c < kFirst + kCards; ++c) testsupport::detailCards(ctx, db, {c});
  inTx([&](db::Tx& tx) {
    for (int y = 2024; y <= 2025; ++y)
      for (int q = 0; q < 4; ++q)
        for (int64_t i = 0; i < kCards; ++i)
          writeJournalEntryTx(ctx, tx,
                              entry(++source_, {y, 3 * q + 1, 1 + int(i % 28), 9}, kFirst + i,
                                    kFirst + (i + 7) % kCards, Decimal::from_micros(1000 * (i + 1) + q)));
  });
  ASSERT_TRUE(fold(30s));
  const auto h = tdb.open_handle();
  const auto readOn = [&](const char* from, const char* to, int64_t* reads) {
    const ReportRange r = reportRangeOf(from, to, now);
    auto tx = h->begin(ctx, db::TxOptions::snapshot_read_only());
    const int64_t before = keptRowsRead();
    const TrialFigures got = figuresOf(listTrialBalance(ctx, tx, r, "", "code", "asc"));
    if (reads) *reads = keptRowsRead() - before;
    const TrialFigures lines = fromLinesIn(tx, r);
    tx.commit();
    EXPECT_EQ(got, lines) << "from '" << from << "' to '" << to << "'";
    EXPECT_FALSE(got.empty()) << "from '" << from << "' to '" << to << "'";
  };
  // All time, then a first range of its own.
  readOn("", "", nullptr);
  readOn("2024-02-10", "2024-05-20", nullptr);
  // The years up to a range's end alone are 800 kept rows; the quarter
  // months inside it 400 each, and between it and all time those after it.
  struct New {
    const char *from, *to;
    int64_t most;
  };
  const New ranges[] = {{"2025-05-15", "2025-11-20", 1000},
                        {"2025-02-03", "2025-08-28", 1400},
                        {"2024-12-01", "2025-12-31", 1000}};
  for (const New& n : ranges) {
    int64_t reads = -1;
    readOn(n.from, n.to, &reads);
    EXPECT_LT(reads, n.most) << "kept rows read from '" << n.from << "' to '" << n.to << "'";
  }

  // Lines after the fold and cards unposted by another connection, then a
  // fold, each followed by new ranges, up to days before and after the kept.
  const auto other = tdb.open_handle();
  const auto otherTx = [&](const std::function<void(db::Tx&)>& f) {
    db::Tx tx = other->begin(ctx, db::TxOptions::read_write());
    f(tx);
    tx.commit();
  };
  otherTx([&](db::Tx& tx) {
    writeJournalEntryTx(ctx, tx, entry(++source_, {2025, 6, 3, 8}, kFirst + 3, kFirst + 250, Decimal::from_int(13)));
  });
  otherTx([&](db::Tx& tx) {
    noteJournalBalanceChangeTx(ctx, tx, 5);
    tx.exec(ctx, "UPDATE \"journalEntry\" SET \"journalEntryStatus\" = 'Draft' WHERE \"journalEntryId\" = 5");
  });
  readOn("2025-03-09", "2025-10-02", nullptr);
  readOn("2024-01-01", "2026-03-31", nullptr);
  ASSERT_TRUE(fold());
  readOn("", "", nullptr);
  readOn("2025-04-11", "2025-09-13", nullptr);
  readOn("", "2025-07-19", nullptr);
}

// New ranges on one handle, each read while posts, unpostings and folds
// run, equal the lines summed in their snapshot: the kept rows a new range
// starts from are of its own fold row.
TEST_F(TrialBalanceFromTallies, ManyCardsNewRangesEqualTheLinesWhileCardsChangeAndFold) {
  constexpr int64_t kFirst = 101, kCards = 400;
  ASSERT_NO_FATAL_FAILURE(manyCardsFolded(kFirst, kCards, 83, 19));
  const auto h = tdb.open_handle();
  std::atomic<bool> reading{true};
  std::atomic<int> apart{0}, reads{0};
  std::thread reader([&] {
    for (int k = 0; reading; ++k) {
      // All time now and then, else a range up to a day not asked before.
      const std::string to = fmt::format("2025-{:02}-{:02}", 1 + k % 12, 1 + k * 7 % 28);
      const ReportRange r = k % 5 == 0 ? reportRangeOf("", "", now) : reportRangeOf("2024-06-15", to, now);
      try {
        auto tx = h->begin(ctx, db::TxOptions::snapshot_read_only());
        const bool exact = figuresOf(listTrialBalance(ctx, tx, r, "", "code", "asc")) == fromLinesIn(tx, r);
        tx.commit();
        if (!exact) ++apart;
        ++reads;
      } catch (const std::exception&) {
        ++apart;
      }
    }
  });
  EXPECT_EQ(
      writeConcurrently(
          {.posters = 4, .each = 25, .seed = 700, .source = 60000, .toggleSeed = 31, .toggles = 40, .toggleRange = 400}),
      0);
  reading = false;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(apart.load(), 0) << "new ranges apart from the lines in their snapshot";
}

// A start reads the kept sums of all time and the cards' labels a slice of
// the card ids on each of a few snapshots: while another connection posts,
// folds and renames cards between them, the first pages of the started
// handle equal the lines summed in their snapshot and show each card's
// label in it (the slices are of one state, else read in one).
TEST_F(TrialBalanceFromTallies, ManyCardsAStartReadsOneStateWhileAnotherPostsFoldsAndRenames) {
  ensureTrialBalanceIndexes(ctx, db);
  constexpr int64_t kFirst = 101, kCards = 400;
  ASSERT_NO_FATAL_FAILURE(manyCardsFolded(kFirst, kCards, 89, 23));
  const ReportRange r = allTimeNow();
  const auto other = tdb.open_handle();
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const auto started = tdb.open_handle();
    std::thread writer([&] {
      for (int i = 0; i < 3; ++i) {
        db::Tx tx = other->begin(ctx, db::TxOptions::read_write());
        writeJournalEntryTx(ctx, tx,
                            entry(++source_, {2025, 1 + i * 4, 2 + round, 8}, kFirst + (round * 37 + i) % kCards,
                                  kFirst + (round * 11 + i * 5) % kCards, Decimal::from_int(7 + round)));
        tx.exec(ctx, "UPDATE \"accountCard\" SET \"accountCardTxt\" = ? WHERE \"accountCardId\" = ?",
                {fmt::format("Renamed {} {}", round, i), kFirst + (round * 53 + i * 47) % kCards});
        tx.commit();
        foldAccountCardPeriodTallies(ctx, other, 2s);
      }
    });
    readTrialBalanceAhead(ctx, started);
    writer.join();
    auto tx = started->begin(ctx, db::TxOptions::snapshot_read_only());
    const TrialFigures lines = fromLinesIn(tx, r);
    std::map<int64_t, std::string> names;
    for (db::Rows rs = tx.query(ctx, "SELECT \"accountCardId\", \"accountCardTxt\" FROM \"accountCard\""); rs.next();)
      names[rs.get_int64(0)] = rs.opt_string(1).value_or("");
    for (const char* sortBy : {"code", "name"}) {
      const TrialBalance whole = listTrialBalance(ctx, tx, r, "", sortBy, "asc");
      EXPECT_EQ(figuresOf(whole), lines) << sortBy;
      for (const size_t first : {size_t(0), size_t(180)}) {
        const TrialBalance page = listTrialBalance(ctx, tx, r, "", sortBy, "asc", nullptr, [&](size_t rows) {
          return std::pair{std::min(first, rows), std::min(first + 50, rows)};
        });
        EXPECT_EQ(page.Summary, whole.Summary) << sortBy;
        for (size_t k = first; k < first + 50 && k < page.Rows.size(); ++k)
          EXPECT_EQ(page.Rows[k].AccountCardTxt, names[page.Rows[k].AccountCardID]) << sortBy << " row " << k;
      }
    }
    tx.commit();
  }
}

TEST_F(TrialBalanceFromTallies, MonthSumsFoldedBeforeTheYearsAndDaysAreFoldedAnew) {
  post({2024, 4, 1}, 1, 2, Decimal::from_int(5));
  post({2025, 4, 9}, 1, 3, Decimal::from_int(7));
  ASSERT_TRUE(fold());
  // As an older build left them: months folded, no years or days.
  db::dropTable(ctx, db, "accountCardYearTally");
  db::dropTable(ctx, db, "accountCardDayTally");
  ASSERT_NO_FATAL_FAILURE(expectFoldedAnewAfterTheSchemaStep());
  EXPECT_EQ(figuresOf(kept(reportRangeOf("2025-04-09", "2025-04-09", now))).at(1)[2], Decimal::from_int(7));
}

// Sums folded while a deletion's changes were read from the balances'
// table, and a line deleted after them as that build noted it: the fold's
// change id is of the other table, so the mark goes and the reads sum the
// lines until the next fold writes the sums anew.
TEST_F(TrialBalanceFromTallies, SumsFoldedOverTheBalancesChangesAreFoldedAnew) {
  post({2024, 4, 1}, 1, 2, Decimal::from_int(5));
  const int64_t gone = post({2025, 4, 9}, 1, 3, Decimal::from_int(7));
  ASSERT_TRUE(fold());
  db::dropTable(ctx, db, "accountCardPeriodChange");
  inTx([&](db::Tx& tx) {
    noteJournalBalanceChangeTx(ctx, tx, gone);
    tx.exec(ctx, "UPDATE \"journalEntryLine\" SET \"journalEntryLineIsDeleted\" = TRUE WHERE \"journalEntryId\" = ?",
            {gone});
  });
  ASSERT_NO_FATAL_FAILURE(expectFoldedAnewAfterTheSchemaStep());
}

}  // namespace
}  // namespace qorvan::ledger::testing
