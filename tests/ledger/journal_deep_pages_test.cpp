// The journal's pages far down, read from page marks: in each order that
// keeps them, each way, a page is the slice of every entry read and sorted
// in memory, before and after writers; once the marks stand, a page far
// down reads about its own entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.hpp"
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

// The orders by a key most entries share (status, source type): runs of
// one key longer than a page's reach and runs of a few hundred, keys that
// differ only in case, entries of no date among them.
class JournalDeepPagesOfSharedKeys : public JournalDeepPages {
 protected:
  void SetUp() override {
    JournalDeepPages::SetUp();
    db->exec(
        ctx,
        "UPDATE \"journalEntry\" SET \"journalEntrySourceType\" = TRIM(CASE WHEN MOD(\"journalEntrySourceId\", 7) = 0 "
        "THEN 'salesDelivery' WHEN MOD(\"journalEntrySourceId\", 7) = 1 THEN 'stockTransfer' "
        "WHEN MOD(\"journalEntrySourceId\", 101) = 3 THEN 'Opening' WHEN MOD(\"journalEntrySourceId\", 13) = 4 "
        "THEN 'MANUAL' ELSE 'Manual' END), \"journalEntryStatus\" = TRIM(CASE WHEN MOD(\"journalEntrySourceId\", 97) = 0 "
        "THEN 'Void' WHEN MOD(\"journalEntrySourceId\", 5) < 3 THEN 'Posted' WHEN MOD(\"journalEntrySourceId\", 5) "
        "= 3 THEN NULL ELSE 'Cancelled' END), \"journalEntryDate\" = IIF(MOD(\"journalEntrySourceId\", 53) = 0, "
        "NULL, \"journalEntryDate\")");
  }
  // The order as the rows sort in memory, with where each key's run starts.
  struct Order {
    std::vector<int64_t> ids;
    std::vector<int64_t> runStarts;
  };
  Order sorted(const std::string& key, const std::string& dir) {
    return inTx([&](db::Tx& tx) {
      auto rows = listJournalRows(ctx, db::Querier(tx), {});
      sortJournalListRows(rows, key, dir);
      Order o;
      std::string last;
      for (const auto& r : rows) {
        std::string k = core::text::to_lower(key == "status" ? r.Status : r.SourceType);
        if (o.ids.empty() || k != last) o.runStarts.push_back(static_cast<int64_t>(o.ids.size()));
        last = std::move(k);
        o.ids.push_back(r.ID);
      }
      return o;
    });
  }
  std::vector<int64_t> pageIn(db::Tx& tx, const std::string& key, const std::string& dir, int64_t off, int64_t size,
                              JournalPageMarks* marks) {
    std::vector<int64_t> out;
    for (const auto& r : listJournalPage(ctx, db::Querier(tx), {}, key, dir, off, size, marks)) out.push_back(r.ID);
    return out;
  }
  // Pages on and off the marks, ending and starting at runs' ends, past the
  // end, and long pages across runs.
  static std::vector<std::pair<int64_t, int64_t>> pagesOf(const Order& o) {
    // A page longer than one IN list of the engine takes (1,500) too.
    std::vector<std::pair<int64_t, int64_t>> pages = {{300, 700}, {1000, 1400}, {500, 2000}, {2990, 50}, {3100, 50}};
    for (const int64_t off : {511, 512, 777, 1500, 2222, 2950}) pages.push_back({off, 50});
    for (const int64_t s : o.runStarts) {
      for (const int64_t off : {s - 50, s - 7, s, s + 255}) {
        if (off >= handler::kPageMarkEvery) pages.push_back({off, 50});
      }
    }
    return pages;
  }
  static std::vector<int64_t> slice(const std::vector<int64_t>& ids, int64_t off, int64_t size) {
    const auto n = static_cast<int64_t>(ids.size());
    return {ids.begin() + std::min(off, n), ids.begin() + std::min(off + size, n)};
  }
  const std::vector<std::string> kSharedKeys = {"status", "sourceType"};
};

TEST_F(JournalDeepPagesOfSharedKeys, EveryPageIsTheSliceOfTheSortBeforeAndAfterWriters) {
  const std::vector<std::pair<const char*, std::string>> writes = {
      {"before the writers", ""},
      {"entries posted",
       "UPDATE \"journalEntry\" SET \"journalEntryStatus\" = 'Posted' WHERE \"journalEntryStatus\" IS NULL AND "
       "MOD(\"journalEntrySourceId\", 3) = 0"},
      {"a source type changed",
       "UPDATE \"journalEntry\" SET \"journalEntrySourceType\" = 'salesDelivery' WHERE \"journalEntrySourceId\" IN "
       "(12, 1500, 2890)"},
      {"dates moved, one to none",
       "UPDATE \"journalEntry\" SET \"journalEntryDate\" = IIF(\"journalEntrySourceId\" = 2400, NULL, "
       "TIMESTAMP '2025-01-01 00:00:00') WHERE \"journalEntrySourceId\" IN (5, 1210, 2400)"},
      {"entries deleted",
       "UPDATE \"journalEntry\" SET \"journalEntryIsDeleted\" = TRUE WHERE \"journalEntrySourceId\" IN (101, 1702, 2605)"},
      {"entries added, one of no date and one of a new status",
       "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", \"journalEntrySourceType\", "
       "\"journalEntryStatus\") SELECT 'J-new' || \"journalEntrySourceId\", IIF(\"journalEntrySourceId\" = 8, NULL, "
       "\"journalEntryDate\"), \"journalEntrySourceType\", IIF(\"journalEntrySourceId\" = 9, 'Reversed', "
       "\"journalEntryStatus\") FROM \"journalEntry\" WHERE \"journalEntrySourceId\" IN (8, 9, 600, 2100)"},
  };
  for (const auto& [when, sql] : writes) {
    // The marks kept before the write stand for the old rows.
    if (!sql.empty()) db->exec(ctx, sql);
    for (const auto& key : kSharedKeys) {
      for (const std::string dir : {"asc", "desc"}) {
        const Order want = sorted(key, dir);
        for (const bool kept : {false, true}) {
          if (kept) keepMarks(key, dir);
          for (const auto& [off, size] : pagesOf(want)) {
            JournalPageMarks marks;
            const auto got = inTx([&](db::Tx& tx) { return pageIn(tx, key, dir, off, size, &marks); });
            EXPECT_EQ(got, slice(want.ids, off, size)) << when << ", by '" << key << "' " << dir << ", " << size
                                                       << " from " << off << (kept ? ", marks kept" : "");
            if (kept) {
              EXPECT_FALSE(marks.wanted) << when << " " << key << " " << dir << " " << off;
            }
          }
        }
      }
    }
  }
}

// A snapshot begun before another connection's write reads the order it
// sees from the marks it saw; the snapshots after the write read the new.
TEST_F(JournalDeepPagesOfSharedKeys, APageReadsTheOrderOfItsOwnSnapshotUnderAWriter) {
  for (const auto& key : kSharedKeys) {
    for (const std::string dir : {"asc", "desc"}) {
      const Order before = sorted(key, dir);
      keepMarks(key, dir);
      db::Tx old = db->begin(ctx, db::TxOptions::snapshot_read_only());
      db->exec(ctx,
               "UPDATE \"journalEntry\" SET \"journalEntryStatus\" = TRIM(IIF(\"journalEntryStatus\" = 'Posted', "
               "'Cancelled', 'Posted')), \"journalEntrySourceType\" = TRIM(IIF(\"journalEntrySourceType\" = 'Manual', "
               "'stockTransfer', 'Manual')) WHERE MOD(\"journalEntrySourceId\", 29) = 1");
      const Order after = sorted(key, dir);
      ASSERT_NE(before.ids, after.ids) << key << " " << dir;
      for (const auto& [off, size] : pagesOf(before)) {
        JournalPageMarks marks;
        EXPECT_EQ(pageIn(old, key, dir, off, size, &marks), slice(before.ids, off, size))
            << "the older snapshot, by '" << key << "' " << dir << ", " << size << " from " << off;
        EXPECT_FALSE(marks.wanted) << key << " " << dir << " " << off;
      }
      old.commit();
      keepMarks(key, dir);
      for (const auto& [off, size] : pagesOf(after)) {
        EXPECT_EQ(inTx([&](db::Tx& tx) { return pageIn(tx, key, dir, off, size, nullptr); }), slice(after.ids, off, size))
            << "after the write, by '" << key << "' " << dir << ", " << size << " from " << off;
      }
    }
  }
}

TEST_F(JournalDeepPagesOfSharedKeys, APageFarDownReadsAboutItsOwnEntries) {
  for (const auto& key : kSharedKeys) {
    for (const std::string dir : {"asc", "desc"}) {
      keepMarks(key, dir);
      const Order o = sorted(key, dir);
      // Inside the longest run, and across the ends of the runs after 1,500.
      size_t longest = 0;
      for (size_t r = 1; r < o.runStarts.size(); ++r) {
        const auto len = [&](size_t i) {
          return (i + 1 < o.runStarts.size() ? o.runStarts[i + 1] : kEntries) - o.runStarts[i];
        };
        if (len(r) > len(longest)) longest = r;
      }
      std::vector<int64_t> offsets;
      for (const int64_t s : o.runStarts) {
        if (s >= 1500) offsets.push_back(s - 20);
      }
      if (o.runStarts[longest] + 1300 < kEntries)
        offsets.push_back(std::max<int64_t>(o.runStarts[longest] + 1200, 1500));
      for (const int64_t off : offsets) {
        const int64_t before = testsupport::recordReads(db, "journalEntry");
        JournalPageMarks marks;
        EXPECT_EQ(page(key, dir, off, &marks).size(), 50u) << key << " " << dir << " " << off;
        // From the mark before the page, the key's run read in the ties'
        // order, or a short run read whole; against the 1,500 and more
        // before it.
        EXPECT_LT(testsupport::recordReads(db, "journalEntry") - before, 1100) << key << " " << dir << " " << off;
      }
    }
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing
