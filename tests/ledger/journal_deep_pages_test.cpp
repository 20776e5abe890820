// The journal's pages far down, read from page marks: in each order that
// keeps them, each way, a page is the slice of every entry read and sorted
// in memory, before and after writers; once the marks stand, a page far
// down reads about its own entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/querier.hpp"
#include "handler/page_marks.hpp"
#include "ledger/journal_fixture.hpp"
#include "ledger/journal_read.hpp"
#include "support/record_reads.hpp"

namespace qorvan::ledger::testing {
namespace {

class JournalDeepPages : public JournalDb {
 protected:
  static constexpr int kEntries = 3000;
  void SetUp() override {
    ensureJournalSchema(ctx, db);
    ensureJournalListIndexes(ctx, db);
    // Dates in threes, numbers apart, totals in threes.
    db->exec(ctx, "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(kEntries) +
                      ") DO BEGIN "
                      "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
                      "\"journalEntrySourceType\", \"journalEntrySourceId\", \"journalEntryDebitTotal\", "
                      "\"journalEntryCreditTotal\", \"journalEntryBranchId\") VALUES ("
                      "'J-' || LPAD(MOD(:i * 37, 3001), 4, '0'), "
                      "DATEADD(MOD(:i * 7, 1000) MINUTE TO TIMESTAMP '2025-02-01 00:00:00'), "
                      "'Manual', :i, MOD(:i * 11, 997), MOD(:i, 1000), 1 + MOD(:i, 2)); i = i + 1; END END");
  }
  std::vector<int64_t> inMemory(const std::string& key, const std::string& dir) {
    return inTx([&](db::Tx& tx) {
      auto rows = listJournalRows(ctx, db::Querier(tx), {});
      sortJournalListRows(rows, key, dir);
      std::vector<int64_t> out;
      for (const auto& r : rows) out.push_back(r.ID);
      return out;
    });
  }
  std::vector<int64_t> page(const std::string& key, const std::string& dir, int64_t off, JournalPageMarks* marks) {
    return inTx([&](db::Tx& tx) {
      std::vector<int64_t> out;
      for (const auto& r : listJournalPage(ctx, db::Querier(tx), {}, key, dir, off, 50, marks)) out.push_back(r.ID);
      return out;
    });
  }
  // The walk a page far down leaves to the background, as it runs there.
  void keepMarks(const std::string& key, const std::string& dir) {
    JournalPageMarks far{.walkFar = true};
    page(key, dir, kEntries - 50, &far);
  }
  const std::vector<std::string> kKeys = {"id", "docDate", "documentNo", "debitTotal", "creditTotal"};
  const std::vector<int64_t> kOffsets = {300, 511, 512, 777, 1500, 2222, 2950, 2990, 3000};
};

TEST_F(JournalDeepPages, EveryPageIsTheSliceOfTheSortBeforeAndAfterWriters) {
  const std::vector<std::pair<const char*, std::string>> writes = {
      {"before the writers", ""},
      {"an entry added",
       "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", \"journalEntrySourceType\", "
       "\"journalEntryDebitTotal\", \"journalEntryCreditTotal\") VALUES ('J-1500a', TIMESTAMP '2025-02-01 08:00:00', "
       "'Manual', 500, 500)"},
      {"a date moved",
       "UPDATE \"journalEntry\" SET \"journalEntryDate\" = TIMESTAMP '2025-01-01 00:00:00' "
       "WHERE \"journalEntrySourceId\" = 2900"},
      {"an entry deleted",
       "UPDATE \"journalEntry\" SET \"journalEntryIsDeleted\" = TRUE WHERE "
       "\"journalEntrySourceId\" = 100"},
      {"a total changed",
       "UPDATE \"journalEntry\" SET \"journalEntryDebitTotal\" = 1, \"journalEntryCreditTotal\" = 1 "
       "WHERE \"journalEntrySourceId\" = 1700"},
  };
  for (const auto& [when, sql] : writes) {
    // The marks kept before the write stand for the old rows.
    if (!sql.empty()) db->exec(ctx, sql);
    for (const auto& key : kKeys) {
      for (const std::string dir : {"asc", "desc"}) {
        const auto want = inMemory(key, dir);
        for (const bool kept : {false, true}) {
          if (kept) keepMarks(key, dir);
          for (const int64_t off : kOffsets) {
            JournalPageMarks marks;
            const auto got = page(key, dir, off, &marks);
            const auto from = want.begin() + std::min<int64_t>(off, want.size());
            EXPECT_EQ(got, std::vector<int64_t>(from, want.begin() + std::min<int64_t>(off + 50, want.size())))
                << when << ", by '" << key << "' " << dir << ", 50 from " << off << (kept ? ", marks kept" : "");
            // Marks kept: a page far down starts near one.
            if (kept) {
              EXPECT_FALSE(marks.wanted) << when << " " << key << " " << dir << " " << off;
            }
          }
        }
      }
    }
  }
}

TEST_F(JournalDeepPages, APageFarDownReadsAboutItsOwnEntries) {
  for (const auto& key : kKeys) {
    for (const std::string dir : {"asc", "desc"}) {
      keepMarks(key, dir);
      for (const int64_t off : {1500, 2222, 2950}) {
        const int64_t before = testsupport::recordReads(db, "journalEntry");
        JournalPageMarks marks;
        EXPECT_EQ(page(key, dir, off, &marks).size(), 50u);
        // The walk from a mark (its key's run first), the page's entries;
        // against the 1,500 and more before it.
        EXPECT_LT(testsupport::recordReads(db, "journalEntry") - before, 2 * handler::kPageMarkEvery + 200)
            << key << " " << dir << " " << off;
      }
    }
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing
