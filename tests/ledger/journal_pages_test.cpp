// The journal list's pages read in SQL against every entry read and sorted
// in memory, as the list was answered before: for each sort key and way,
// pages cut through runs of equal keys (many entries of one date, number or
// amount), with and without a filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/querier.hpp"
#include "ledger/journal_fixture.hpp"
#include "ledger/journal_read.hpp"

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

}  // namespace
}  // namespace qorvan::ledger::testing
