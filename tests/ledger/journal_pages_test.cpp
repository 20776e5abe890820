// The journal list's pages read in SQL against every entry read and sorted
// in memory, as the list was answered before: for each sort key and way,
// pages cut through runs of equal keys (many entries of one date, number or
// amount), with and without a filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/querier.hpp"
#include "ledger/journal_fixture.hpp"
#include "ledger/journal_read.hpp"
#include "support/record_reads.hpp"

namespace qorvan::ledger::testing {
namespace {

class JournalPages : public JournalDb {
 protected:
  void SetUp() override {
    ensureJournalSchema(ctx, db);
    ensureJournalListIndexes(ctx, db);
    // 40 entries over 4 dates (ties of ten), 3 numbers, 5 amounts, manual
    // drafts and documents with no status, two branches.
    for (int i = 0; i < 40; ++i) {
      const char* types[] = {"Manual", "salesInvoice", "purchaseInvoice"};
      db->exec(ctx,
               "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
               "\"journalEntrySourceType\", \"journalEntrySourceId\", \"journalEntryStatus\", "
               "\"journalEntryDebitTotal\", \"journalEntryCreditTotal\", \"journalEntryBranchId\") "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               {"N-" + std::to_string(i % 3), core::CivilTime{2025, 3, 1 + i % 4, 9}, std::string(types[i % 3]),
                int64_t{i % 7}, i % 5 == 0 ? db::Value("Draft") : db::Value(), core::Decimal::from_int(i % 5),
                core::Decimal::from_int(i % 5), int64_t{1 + i % 2}});
    }
  }

  std::vector<int64_t> inMemory(const JournalListFilter& f, const std::string& key, const std::string& dir) {
    return inTx([&](db::Tx& tx) {
      auto rows = listJournalRows(ctx, db::Querier(tx), f);
      sortJournalListRows(rows, key, dir);
      std::vector<int64_t> out;
      for (const auto& r : rows) out.push_back(r.ID);
      return out;
    });
  }
  std::vector<int64_t> paged(const JournalListFilter& f, const std::string& key, const std::string& dir, int64_t size) {
    return inTx([&](db::Tx& tx) {
      std::vector<int64_t> out;
      const db::Querier q(tx);
      for (int64_t off = 0;; off += size) {
        const auto page = listJournalPage(ctx, q, f, key, dir, off, size);
        for (const auto& r : page) out.push_back(r.ID);
        if (static_cast<int64_t>(page.size()) < size) break;
      }
      EXPECT_EQ(countJournalRows(ctx, q, f), static_cast<int64_t>(out.size()));
      return out;
    });
  }
};

TEST_F(JournalPages, EveryPageIsTheSliceOfTheOldOrder) {
  JournalListFilter branch;
  branch.BranchID = 2;
  JournalListFilter days;
  days.From = core::TimeFromLocal({2025, 3, 2});
  days.To = core::TimeFromLocal({2025, 3, 3, 23, 59, 59});
  const struct {
    const char* name;
    JournalListFilter filter;
  } filters[] = {{"no filter", {}}, {"one branch", branch}, {"two days", days}};
  for (const auto& [name, f] : filters) {
    for (const char* key :
         {"id", "", "docDate", "status", "documentNo", "sourceType", "sourceId", "debitTotal", "creditTotal"}) {
      for (const char* dir : {"asc", "desc"}) {
        const auto want = inMemory(f, key, dir);
        ASSERT_FALSE(want.empty()) << name;
        for (const int64_t size : {1, 7, 10, 50}) {
          EXPECT_EQ(paged(f, key, dir, size), want) << name << ", by '" << key << "' " << dir << ", pages of " << size;
        }
      }
    }
  }
}

TEST_F(JournalPages, PagesPastTheEndAreEmpty) {
  const JournalListFilter all;
  for (const char* key : {"id", "docDate", "documentNo"}) {
    EXPECT_TRUE(inTx([&](db::Tx& tx) { return listJournalPage(ctx, db::Querier(tx), all, key, "asc", 40, 10); }).empty())
        << key;
    EXPECT_TRUE(inTx([&](db::Tx& tx) {
                  return listJournalPage(ctx, db::Querier(tx), all, key, "desc", int64_t{1} << 40, 10);
                }).empty())
        << key;
  }
}

// Keys thousands of entries share (one date, one status, one source type,
// one amount), so that a page's key is read through its ties rather than by
// ordering all of them; and keys a few hundred share.
class JournalPagesOfManyTies : public JournalPages {
 protected:
  static constexpr int kEntries = 3000;
  void SetUp() override {
    ensureJournalSchema(ctx, db);
    ensureJournalListIndexes(ctx, db);
    db->exec(ctx, "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(kEntries) +
                      ") DO BEGIN "
                      "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
                      "\"journalEntrySourceType\", \"journalEntrySourceId\", \"journalEntryStatus\", "
                      "\"journalEntryDebitTotal\", \"journalEntryCreditTotal\", \"journalEntryBranchId\") VALUES ("
                      "'N-' || MOD(:i, 3), IIF(:i < 2500, TIMESTAMP '2025-03-01 09:00:00', "
                      "DATEADD(:i MINUTE TO TIMESTAMP '2025-02-01 00:00:00')), "
                      "IIF(MOD(:i, 17) = 0, 'Manual', 'salesInvoice'), :i, IIF(MOD(:i, 17) = 0, 'Draft', NULL), "
                      "MOD(:i, 4), IIF(:i < 2000, 7, :i), 1 + MOD(:i, 2)); i = i + 1; END END");
  }
  std::vector<int64_t> page(const JournalListFilter& f, const std::string& key, const std::string& dir, int64_t off,
                            int64_t size) {
    return inTx([&](db::Tx& tx) {
      std::vector<int64_t> out;
      for (const auto& r : listJournalPage(ctx, db::Querier(tx), f, key, dir, off, size)) out.push_back(r.ID);
      return out;
    });
  }
};

TEST_F(JournalPagesOfManyTies, EveryPageIsTheSliceOfTheOldOrder) {
  JournalListFilter branch;
  branch.BranchID = 2;
  const struct {
    const char* name;
    JournalListFilter filter;
  } filters[] = {{"no filter", {}}, {"one branch", branch}};
  for (const auto& [name, f] : filters) {
    for (const char* key : {"docDate", "status", "documentNo", "sourceType", "debitTotal", "creditTotal"}) {
      for (const char* dir : {"asc", "desc"}) {
        const auto want = inMemory(f, key, dir);
        ASSERT_FALSE(want.empty()) << name;
        EXPECT_EQ(paged(f, key, dir, 700), want) << name << ", by '" << key << "' " << dir;
        // Pages that start and end inside runs of ties, and across them.
        for (const int64_t off : {0, 50, 149, 176, 999, 1000, 1200, 1499, 1980, 2480}) {
          const auto got = page(f, key, dir, off, 50);
          const auto from = want.begin() + std::min<int64_t>(off, want.size());
          const std::vector<int64_t> slice(from, want.begin() + std::min<int64_t>(off + 50, want.size()));
          EXPECT_EQ(got, slice) << name << ", by '" << key << "' " << dir << ", 50 from " << off;
        }
      }
    }
  }
}

TEST_F(JournalPagesOfManyTies, AFirstPageReadsFarFewerEntriesThanTheJournalHolds) {
  const JournalListFilter all;
  for (const char* key : {"docDate", "status", "sourceType", "debitTotal", "creditTotal"}) {
    for (const char* dir : {"asc", "desc"}) {
      const int64_t before = testsupport::recordReads(db, "journalEntry");
      EXPECT_EQ(page(all, key, dir, 0, 50).size(), 50u);
      // Ordering every entry, as before, read each at least once.
      EXPECT_LT(testsupport::recordReads(db, "journalEntry") - before, kEntries * 3 / 5) << key << " " << dir;
    }
  }
}

// A page far down holds its own keys, not every key before it: 64 clients
// paging at random otherwise held hundreds of MB of keys between them.
TEST_F(JournalPagesOfManyTies, ADeepPageReadsFewerRowsThanLieBeforeIt) {
  const JournalListFilter all;
  constexpr int64_t kOffset = kEntries - 100;
  for (const char* key : {"docDate", "status", "documentNo", "sourceType", "debitTotal", "creditTotal"}) {
    for (const char* dir : {"asc", "desc"}) {
      const uint64_t before = db::rowsRead();
      EXPECT_EQ(page(all, key, dir, kOffset, 50).size(), 50u) << key << " " << dir;
      EXPECT_LT(db::rowsRead() - before, static_cast<uint64_t>(kOffset)) << key << " " << dir;
    }
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing
