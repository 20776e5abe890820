// Entries stored without a branch (an import with SQL, rows older than the
// branch column) get one when the journal schema is ensured. DDL anywhere
// in the process makes that ensure run again (a card's unique index that
// cannot be made is tried on a process's first card write): a pass then
// reads only the entries written since the last one looked, yet still
// gives a branch to every entry that needs one, also to those another
// transaction commits while a pass runs, to those left while the
// installation had no branch and to those changed behind the server's back
// before the ensures are forgotten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/ensure_once.hpp"
#include "ledger/journal_fixture.hpp"
#include "ledger/journal_schema.hpp"
#include "support/record_reads.hpp"

namespace qorvan::ledger::testing {
namespace {

class BranchlessJournals : public JournalDb {
 protected:
  void SetUp() override {
    createBranches();
    ensureJournalSchema(ctx, db);
  }

  // n entries as an import writes them: no branch.
  void imported(const std::shared_ptr<db::Database>& on, int n) {
    db::Tx tx = on->begin(ctx);
    importedIn(tx, n);
    tx.commit();
  }
  void importedIn(db::Tx& tx, int n) {
    for (int i = 0; i < n; ++i)
      tx.exec(ctx,
              "INSERT INTO \"journalEntry\" (\"journalEntryDocumentNo\", \"journalEntryDate\", "
              "\"journalEntrySourceType\", \"journalEntrySourceId\", \"journalEntryDebitTotal\", "
              "\"journalEntryCreditTotal\", \"journalEntryIsDeleted\", \"journalEntryUserId\") "
              "VALUES (?, TIMESTAMP '2025-03-01 10:00:00', 'import', ?, 10, 10, FALSE, 1)",
              {"IMP-" + std::to_string(++imported_), imported_});
  }
  // DDL elsewhere (which makes the schema routines run again) and the
  // journal's ensured again; the entry records that pass read.
  int64_t ensuredAgain() {
    db->exec_ddl(ctx, "CREATE TABLE \"unrelated" + std::to_string(++ddl_) + "\" (\"n\" INTEGER)");
    const int64_t before = testsupport::recordReads(db, "journalEntry", true);
    ensureJournalSchema(ctx, db);
    return testsupport::recordReads(db, "journalEntry", true) - before;
  }
  int64_t branchless() {
    return count(
        "SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntryBranchId\" IS NULL OR \"journalEntryBranchId\" < 1");
  }

  int64_t imported_ = 0;
  int ddl_ = 0;
};

constexpr int64_t kStored = 400, kFewReads = 40;

TEST_F(BranchlessJournals, APassAfterDdlReadsOnlyTheEntriesWrittenSinceTheLastOne) {
  addBranch(3, std::nullopt);
  imported(db, kStored);
  ensuredAgain();
  ASSERT_EQ(branchless(), 0);

  const std::shared_ptr<db::Database> other = tdb.open_handle();
  const struct {
    const char* name;
    int written;  // entries another connection imports before the pass
  } kCases[] = {{"nothing written", 0}, {"a few written", 3}, {"nothing written again", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    imported(other, c.written);
    const int64_t reads = ensuredAgain();
    EXPECT_EQ(branchless(), 0);
    // A pass over every entry reads all kStored of them.
    EXPECT_LT(reads, kFewReads);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntryBranchId\" = 3"), kStored + 3);
}

TEST_F(BranchlessJournals, EntriesAnotherTransactionCommitsDuringAPassGetABranchOnTheNext) {
  addBranch(3, std::nullopt);
  imported(db, 5);
  ensuredAgain();
  ASSERT_EQ(branchless(), 0);

  // Its ids are handed out before the pass and committed after it.
  const std::shared_ptr<db::Database> other = tdb.open_handle();
  db::Tx open = other->begin(ctx);
  importedIn(open, 2);
  ensuredAgain();
  open.commit();
  imported(db, 1);  // a later entry, which a mark past the open ones would cover
  ensuredAgain();
  EXPECT_EQ(branchless(), 0);
}

// Rows changed behind the server's back, then every remembered routine
// forgotten (as a restore does): the pass looks at every entry again.
TEST_F(BranchlessJournals, EntriesMadeBranchlessBehindTheServersBackGetOneOnceTheEnsuresAreForgotten) {
  addBranch(3, std::nullopt);
  imported(db, 10);
  ensuredAgain();
  ASSERT_EQ(branchless(), 0);
  db->exec(ctx, "UPDATE \"journalEntry\" SET \"journalEntryBranchId\" = NULL WHERE \"journalEntrySourceId\" <= 4");
  db::forgetEnsures();
  ensureJournalSchema(ctx, db);
  EXPECT_EQ(branchless(), 0);
}

TEST_F(BranchlessJournals, EntriesLeftWithoutABranchGetOneOnceTheInstallationHasOne) {
  imported(db, 20);
  ensuredAgain();
  ASSERT_EQ(branchless(), 20);
  ensuredAgain();
  ASSERT_EQ(branchless(), 20);

  addBranch(4, std::nullopt);
  ensuredAgain();
  EXPECT_EQ(branchless(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntryBranchId\" = 4"), 20);
}

}  // namespace
}  // namespace qorvan::ledger::testing
