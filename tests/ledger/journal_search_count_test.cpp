// A search most journal entries match reads its total from a kept count,
// for all branches and per branch; through the journal list that total must
// stay the number of live entries whose number, source type or notes contain
// it, after concurrent writers (new entries, edits of the searched texts,
// deletions, branch moves, rollbacks, an entry written by two at once) and
// folds running beside them, and its page reads about the page.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "handler/kept_search_counts.hpp"
#include "ledger/journal_schema.hpp"
#include "support/record_reads.hpp"
#include "support/signed_in_http.hpp"
#include "support/writers_beside.hpp"

namespace qorvan::ledger::testing {
namespace {

namespace ts = qorvan::testsupport;
const core::Context bg = core::Context::background();

// Enough that the dense searches pass the count worth keeping in each branch.
constexpr int kEntries = 5000;

class JournalSearchCount : public ts::SignedInHttp {
 protected:
  void SetUp() override {
    ts::SignedInHttp::SetUp();
    // The first list request makes the schema, its indexes and the log's
    // triggers.
    ASSERT_EQ(get("/api/v1/journals").status, 200);
    // Numbers holding "10" in three entries of five; notes holding it in
    // some others; two branches and entries of none.
    inst.db()->exec(inst.ctx(),
                    fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < {}) DO BEGIN "
                                "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
                                "\"journalEntrySourceType\", \"journalEntryNotes\", \"journalEntryDebitTotal\", "
                                "\"journalEntryCreditTotal\", \"journalEntryBranchId\") VALUES ("
                                "IIF(MOD(:i, 5) < 3, 'JV-10' || :i, 'JV-' || (:i * 3)), "
                                "DATEADD(:i MINUTE TO TIMESTAMP '2025-02-01 00:00:00'), 'manualJournal', "
                                "IIF(MOD(:i, 13) = 0, 'Paid 10 items', 'Bench'), 5, 5, "
                                "IIF(MOD(:i, 7) = 0, NULL, 1 + MOD(:i, 2))); i = i + 1; END END",
                                kEntries));
    for (auto r = inst.db()->query(inst.ctx(), "SELECT \"journalEntryId\" FROM \"journalEntry\""); r.next();)
      ids.push_back(r.get_int64(0));
  }

  int64_t count(const std::string& sql, db::Params p = {}) {
    return inst.db()->query_row(inst.ctx(), sql, p)->get_int64(0);
  }
  // What the list counted before: every live entry tested.
  int64_t reference(const std::string& search, int64_t branch) {
    return count(
        "SELECT COUNT(*) FROM \"journalEntry\" e WHERE e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE AND "
        "(e.\"journalEntryDocumentNo\" CONTAINING ? OR e.\"journalEntrySourceType\" CONTAINING ? OR "
        "e.\"journalEntryNotes\" CONTAINING ?) AND (CAST(? AS INTEGER) = 0 OR e.\"journalEntryBranchId\" = ?)",
        {search, search, search, branch, branch});
  }
  std::string target(const std::string& search, int64_t branch) {
    return "/api/v1/journals?search=" + search + (branch ? "&branchId=" + std::to_string(branch) : "");
  }
  void expectCounted(const std::string& when) {
    for (const std::string s : {"10", "jv-10", "zz"}) {
      for (const int64_t branch : {0, 1, 2}) {
        SCOPED_TRACE(fmt::format("{}, search {} branch {}", when, s, branch));
        auto r = get(target(s, branch));
        ASSERT_EQ(r.status, 200) << r.res.body;
        EXPECT_EQ(r.json()["totalCount"].get<int64_t>(), reference(s, branch));
      }
    }
  }
  int64_t keys() {
    return count(
        "SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyTouches\" = 'journalSearch' AND "
        "\"keptSearchKeyText\" = '10'");
  }

  std::vector<int64_t> ids;
};

TEST_F(JournalSearchCount, EqualsTheContainingCountAfterConcurrentWriters) {
  expectCounted("before any key");
  // The dense search asked for its keys (all branches and each).
  for (int i = 0; i < 4 && keys() < 3; ++i) {
    for (const int64_t branch : {0, 1, 2}) get(target("10", branch));
    app.background.drain();
  }
  ASSERT_EQ(keys(), 3) << "the search most entries match is kept";
  expectCounted("keys made");

  // One entry written by two at once, and a third rolled back.
  {
    db::Tx number = inst.db()->begin(bg), notes = inst.db()->begin(bg), undone = inst.db()->begin(bg);
    number.exec(bg, "UPDATE \"journalEntry\" SET \"journalEntryDocumentNo\" = 'X-10' WHERE \"journalEntryId\" = ?",
                {ids[1]});
    notes.exec(bg, "UPDATE \"journalEntry\" SET \"journalEntryNotes\" = 'N10' WHERE \"journalEntryId\" = ?", {ids[2]});
    undone.exec(bg, "UPDATE \"journalEntry\" SET \"journalEntryIsDeleted\" = TRUE WHERE \"journalEntryId\" = ?",
                {ids[0]});
    expectCounted("writers open");
    number.commit();
    notes.commit();
    undone.rollback();
  }
  expectCounted("committed and rolled back");

  testsupport::runWritersBeside(
      inst.db(),
      {.seed = 70,
       .round =
           [&](db::Tx& tx, std::mt19937& rng, int w, int round) {
             for (int step = 0; step < 3; ++step) {
               const int64_t e = ids[rng() % ids.size()];
               switch (rng() % 6) {
                 case 0:
                   tx.exec(bg,
                           "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
                           "\"journalEntrySourceType\", \"journalEntryBranchId\") VALUES (?, CURRENT_TIMESTAMP, ?, ?)",
                           {fmt::format("W{}-{}{}", w, rng() % 2 ? "10-" : "", round * 10 + step),
                            std::string(rng() % 5 ? "manualJournal" : "pay10"),
                            rng() % 3 ? db::Value(int64_t(1 + rng() % 2)) : db::Value()});
                   break;
                 case 1:
                   tx.exec(bg, "UPDATE \"journalEntry\" SET \"journalEntryDocumentNo\" = ? WHERE \"journalEntryId\" = ?",
                           {fmt::format("JV-{}{}", rng() % 2 ? "10" : "", e), e});
                   break;
                 case 2:
                   tx.exec(bg, "UPDATE \"journalEntry\" SET \"journalEntryNotes\" = ? WHERE \"journalEntryId\" = ?",
                           {rng() % 2 ? db::Value("Moved 10") : db::Value(), e});
                   break;
                 case 3:
                   tx.exec(bg, "UPDATE \"journalEntry\" SET \"journalEntryIsDeleted\" = ? WHERE \"journalEntryId\" = ?",
                           {rng() % 3 ? db::Value(true) : db::Value(), e});
                   break;
                 case 4:
                   tx.exec(bg, "UPDATE \"journalEntry\" SET \"journalEntryBranchId\" = ? WHERE \"journalEntryId\" = ?",
                           {rng() % 4 ? db::Value(int64_t(1 + rng() % 2)) : db::Value(), e});
                   break;
                 default:  // a post: nothing searched changes
                   tx.exec(bg,
                           "UPDATE \"journalEntry\" SET \"journalEntryStatus\" = 'Posted' WHERE \"journalEntryId\" = ?",
                           {e});
                   break;
               }
             }
           },
       .settle = [&] { handler::settleKeptSearchCount(bg, inst.db(), journalSearchKeptCount()); },
       .meanwhile =
           [&] {
             for (int i = 0; i < 10; ++i) EXPECT_EQ(get(target("10", i % 3)).status, 200);
           }});
  expectCounted("after the writers");
  inst.db()->exec(inst.ctx(),
                  "UPDATE \"journalEntry\" SET \"journalEntryNotes\" = 'Last 10' WHERE \"journalEntryId\" = ?",
                  {ids.back()});
  ASSERT_TRUE(handler::settleKeptSearchCount(bg, inst.db(), journalSearchKeptCount()));
  expectCounted("folded");
  // The folds left no touch that every key has passed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalSearchTouch\" WHERE \"keptSearchTouchId\" <= (SELECT "
                  "MIN(\"keptSearchKeyUpTo\") FROM \"keptSearchKey\" WHERE \"keptSearchKeyTouches\" = 'journalSearch')"),
            0);
}

// Once kept, a dense search's first page reads about the page, not every
// entry.
TEST_F(JournalSearchCount, AKeptSearchReadsThePageNotEveryEntry) {
  ASSERT_TRUE(handler::settleKeptSearchCount(bg, inst.db(), journalSearchKeptCount(), "10"));
  ASSERT_EQ(keys(), 1);
  // The first request after the rows were written has the list's kept count
  // settled, reading every entry once.
  ASSERT_EQ(get("/api/v1/journals").status, 200);
  app.background.drain();
  for (const std::string order : {"", "&sortBy=docDate&sortDir=desc", "&sortBy=id&sortDir=asc"}) {
    SCOPED_TRACE(order);
    const int64_t want = reference("10", 0);
    const int64_t before = ts::recordReads(inst.db(), "journalEntry");
    auto r = get("/api/v1/journals?search=10&pageSize=20" + order);
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_LT(ts::recordReads(inst.db(), "journalEntry") - before, kEntries / 5);
    EXPECT_EQ(r.json()["items"].size(), 20u);
    EXPECT_EQ(r.json()["totalCount"].get<int64_t>(), want);
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing
