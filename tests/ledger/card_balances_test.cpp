// Card balances read through their snapshots against the plain sum of the
// card's live lines: after concurrent posts, deletions and refreshes, with
// a transaction that commits a lower line id after a higher one, and after
// a deletion of lines the snapshot already covers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "ledger/card_balances.hpp"
#include "ledger/journal_fixture.hpp"
#include "ledger/manual_journals.hpp"
#include "support/detail_cards.hpp"

namespace qorvan::ledger::testing {
namespace {

using core::Decimal;
using namespace std::chrono_literals;

class CardBalances : public JournalDb {
 protected:
  void SetUp() override {
    ensureJournalSchema(ctx, db);
    ensureJournalManualSchema(ctx, db);
    testsupport::detailCards(ctx, db, {1, 2, 3, 4, 5, 6});
  }

  // A manual draft (deletable) of debit card d, credit card c.
  static JournalEntryWrite entry(int64_t source, int64_t d, int64_t c, Decimal amount) {
    JournalEntryWrite e;
    e.DocumentNo = "JE-" + std::to_string(source);
    e.Date = kEntryDate;
    e.SourceType = "Manual";
    e.SourceID = source;
    e.Lines = {{.AccountCardID = d, .Debit = amount}, {.AccountCardID = c, .Credit = amount}};
    return e;
  }
  int64_t postIn(db::Tx& tx, int64_t source, int64_t d, int64_t c, Decimal amount) {
    return writeJournalEntryTx(ctx, tx, entry(source, d, c, amount)).ID;
  }

  // The card's sum written out here, apart from the code under test.
  Decimal plainSum(int64_t card) {
    auto row = db->query_row(ctx,
                             "SELECT COALESCE(SUM(l.\"journalEntryLineCredit\"), 0) - "
                             "COALESCE(SUM(l.\"journalEntryLineDebit\"), 0) FROM \"journalEntryLine\" l "
                             "JOIN \"journalEntry\" e ON e.\"journalEntryId\" = l.\"journalEntryId\" "
                             "WHERE l.\"journalEntryLineAccountCardId\" = ? "
                             "AND l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE "
                             "AND e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
                             {card});
    return row->get_decimal(0);
  }
  Decimal read(int64_t card, std::vector<int64_t>* due = nullptr) { return accountCardNetCredit(ctx, db, card, due); }
  std::optional<int64_t> snapshotLine(int64_t card) {
    auto row = db->query_row(ctx,
                             "SELECT \"accountCardBalanceAsOfLineId\" FROM \"accountCardBalance\" "
                             "WHERE \"accountCardBalanceCardId\" = ?",
                             {card});
    if (!row) return std::nullopt;
    return row->get_int64(0);
  }
  int refresh(std::vector<int64_t> cards, std::chrono::milliseconds wait = 5s) {
    return refreshAccountCardBalances(ctx, db, cards, wait);
  }
};

TEST_F(CardBalances, ReadsEqualThePlainSumAfterConcurrentPostsDeletionsAndRefreshes) {
  const std::vector<int64_t> cards{1, 2, 3, 4, 5, 6};
  constexpr int kPosters = 6, kEach = 40;
  std::atomic<int> failures{0};
  std::atomic<bool> posting{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kPosters; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < kEach; ++i) {
        const int64_t d = cards[rng() % cards.size()];
        int64_t c = cards[rng() % cards.size()];
        if (c == d) c = d % 6 + 1;
        try {
          db::Tx tx = db->begin(ctx);
          postIn(tx, 1000 * (t + 1) + i, d, c, Decimal::from_micros(int64_t(rng() % 100000000) + 1));
          // Some commits wait, so that higher line ids commit first.
          if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 15));
          tx.commit();
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  // Deletes drafts already posted, now and then, while the posts go on.
  threads.emplace_back([&] {
    std::mt19937 rng(99);
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(10ms);
      auto row = db->query_row(ctx,
                               "SELECT FIRST 1 SKIP ? \"journalEntryId\" FROM \"journalEntry\" "
                               "WHERE \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"journalEntryId\"",
                               {int64_t(rng() % 20)});
      if (!row) continue;
      try {
        inTx([&](db::Tx& tx) { deleteManualJournalTx(ctx, tx, row->get_int64(0), 7); });
      } catch (const std::exception&) {
        // locked by another delete: not counted
      }
    }
  });
  std::thread refresher([&] {
    while (posting) refresh(cards, 2s);
  });
  for (auto& t : threads) t.join();
  posting = false;
  refresher.join();
  EXPECT_EQ(failures.load(), 0);

  for (int64_t card : cards) EXPECT_EQ(read(card), plainSum(card)) << "card " << card;
  for (int64_t card : cards) EXPECT_TRUE(snapshotLine(card).has_value()) << "card " << card;
  // And once more after a quiet refresh, which leaves nothing due.
  EXPECT_EQ(refresh(cards), static_cast<int>(cards.size()));
  std::vector<int64_t> due;
  const auto all = inTx([&](db::Tx& tx) { return accountCardNetCreditsTx(ctx, tx, cards, &due); });
  for (int64_t card : cards) EXPECT_EQ(all.at(card), plainSum(card)) << "card " << card;
  EXPECT_TRUE(due.empty());
}

// Snapshots written a batch per statement: more cards than a batch, some
// without a line, some with an older snapshot, each snapshot its card's sum.
TEST_F(CardBalances, ARefreshOfManyCardsWritesEachCardsSum) {
  std::vector<int64_t> cards;
  for (int64_t c = 1; c <= 150; ++c) cards.push_back(c);
  for (int64_t c = 7; c <= 150; ++c) testsupport::detailCards(ctx, db, {c});
  int64_t source = 0;
  inTx([&](db::Tx& tx) {
    for (int64_t c = 1; c <= 140; c += 3) postIn(tx, ++source, c, c % 150 + 1, Decimal::from_int(c));
  });
  ASSERT_EQ(refresh({1, 2, 3}), 3);
  inTx([&](db::Tx& tx) { postIn(tx, ++source, 2, 1, Decimal::from_int(7)); });
  ASSERT_EQ(refresh(cards), 150);
  for (int64_t c : cards) {
    EXPECT_TRUE(snapshotLine(c).has_value()) << c;
    auto row = db->query_row(ctx,
                             "SELECT \"accountCardBalanceNet\" FROM \"accountCardBalance\" "
                             "WHERE \"accountCardBalanceCardId\" = ?",
                             {c});
    ASSERT_TRUE(row) << c;
    EXPECT_EQ(row->get_decimal(0), plainSum(c)) << c;
  }
}

TEST_F(CardBalances, ASnapshotNeverCoversALineOfATransactionStillRunning) {
  inTx([&](db::Tx& tx) { postIn(tx, 1, 1, 2, Decimal::from_int(5)); });
  Decimal want = Decimal::from_int(-5);
  int64_t source = 1;
  for (const bool commits : {true, false}) {
    // The earlier transaction takes the lower line id and ends last.
    db::Tx early = db->begin(ctx);
    postIn(early, ++source, 1, 2, Decimal::from_int(7));
    inTx([&](db::Tx& tx) { postIn(tx, ++source, 1, 2, Decimal::from_int(11)); });
    want = want - Decimal::from_int(commits ? 18 : 11);

    EXPECT_EQ(refresh({1}, 300ms), 0) << "the refresh must wait for the open transaction";
    // A refresh under way while it ends.
    std::atomic<int> written{-1};
    std::thread t([&] { written = refresh({1}, 5s); });
    std::this_thread::sleep_for(100ms);
    if (commits) {
      early.commit();
    } else {
      early.rollback();
    }
    t.join();
    EXPECT_EQ(written.load(), 1) << "commits " << commits;
    EXPECT_EQ(read(1), want) << "commits " << commits;
    EXPECT_EQ(read(1), plainSum(1)) << "commits " << commits;
    EXPECT_EQ(read(2), Decimal() - want) << "commits " << commits;
  }
}

TEST_F(CardBalances, DeletingLinesTheSnapshotCoversIsSeenAtOnce) {
  std::vector<int64_t> ids;
  for (int i = 1; i <= 4; ++i) {
    ids.push_back(inTx([&](db::Tx& tx) { return postIn(tx, i, 1, 2, Decimal::from_int(i)); }));
  }
  ASSERT_EQ(refresh({1, 2}), 2);
  EXPECT_EQ(read(1), Decimal::from_int(-10));

  // A deleted draft, and a draft saved again with other lines.
  inTx([&](db::Tx& tx) { deleteManualJournalTx(ctx, tx, ids[1], 7); });
  EXPECT_EQ(read(1), Decimal::from_int(-8));
  inTx([&](db::Tx& tx) {
    noteJournalBalanceChangeTx(ctx, tx, ids[2]);
    tx.exec(ctx, "UPDATE \"journalEntryLine\" SET \"journalEntryLineIsDeleted\" = TRUE WHERE \"journalEntryId\" = ?",
            {ids[2]});
  });
  EXPECT_EQ(read(1), Decimal::from_int(-5));
  EXPECT_EQ(read(2), Decimal::from_int(5));

  // Until the next refresh the deleted cards read in full and are due.
  std::vector<int64_t> due;
  read(1, &due);
  EXPECT_EQ(due, std::vector<int64_t>{1});
  ASSERT_EQ(refresh({1, 2}), 2);
  due.clear();
  EXPECT_EQ(read(1, &due), Decimal::from_int(-5));
  EXPECT_EQ(read(2, &due), Decimal::from_int(5));
  EXPECT_TRUE(due.empty());
}

TEST_F(CardBalances, ACardFallsDueWhenItsTailGrowsAndNotBefore) {
  struct Case {
    int lines;
    bool due;
  };
  ASSERT_EQ(refresh({1}), 1);  // a card without lines: snapshot at 0
  EXPECT_EQ(snapshotLine(1), 0);
  int source = 0;
  for (const Case& c : {Case{int(kBalanceTailLimit), false}, Case{1, true}}) {
    for (int i = 0; i < c.lines; ++i) inTx([&](db::Tx& tx) { postIn(tx, ++source, 1, 2, Decimal::from_int(1)); });
    std::vector<int64_t> due;
    EXPECT_EQ(read(1, &due), plainSum(1));
    EXPECT_EQ(!due.empty(), c.due) << source << " lines";
  }
  // Without a snapshot a card with lines is due, one without is not.
  std::vector<int64_t> due;
  read(2, &due);
  read(3, &due);
  EXPECT_EQ(due, std::vector<int64_t>{2});
}

}  // namespace
}  // namespace qorvan::ledger::testing
