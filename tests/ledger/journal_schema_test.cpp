// The journal store's tables, their later columns, the check a poster runs
// inside its transaction, and the status shown for an entry.
#include <gtest/gtest.h>

#include <thread>

#include "db/schema.hpp"
#include "ledger/journal_fixture.hpp"

namespace qorvan::ledger::testing {
namespace {

// The full set expected after an ensure, whether the table was just created or already stood with
// fewer columns.
constexpr const char* kHeaderColumns[] = {"journalEntryId",
                                          "journalEntryDocumentNo",
                                          "journalEntryDate",
                                          "journalEntrySourceType",
                                          "journalEntrySourceId",
                                          "journalEntryNotes",
                                          "journalEntryDebitTotal",
                                          "journalEntryCreditTotal",
                                          "journalEntryIsDeleted",
                                          "journalEntryUserId",
                                          "journalEntryDateTime",
                                          "journalEntryStatus",
                                          "journalEntryBranchId",
                                          "journalEntryCurrencyId",
                                          "journalEntryExchangeRate",
                                          "journalEntryDocDebitTotal",
                                          "journalEntryDocCreditTotal"};
constexpr const char* kLineColumns[] = {"journalEntryLineId",
                                        "journalEntryId",
                                        "journalEntryLineAccountCardId",
                                        "journalEntryLineAccountId",
                                        "journalEntryLineDebit",
                                        "journalEntryLineCredit",
                                        "journalEntryLineNotes",
                                        "journalEntryLineSortOrder",
                                        "journalEntryLineIsDeleted",
                                        "journalEntryLineUserId",
                                        "journalEntryLineDateTime",
                                        "journalEntryLineCostCenterId",
                                        "journalEntryLineDocDebit",
                                        "journalEntryLineDocCredit"};
// Added by the purchasing step, not by the journal's own ensure.
constexpr const char* kPurchasingHeaderColumns[] = {"journalEntryBuildingId", "journalEntryDepartmentId",
                                                    "journalEntryCostCenterId"};

class JournalSchema : public JournalDb {
 public:
  // Uses EXPECT rather than ASSERT, so one run names every column or index that is absent. It
  // looks for presence only: a column too many goes unnoticed here.
  void expectEveryColumn() {
    for (const char* c : kHeaderColumns) EXPECT_TRUE(db::columnExists(ctx, db, "journalEntry", c)) << c;
    for (const char* c : kLineColumns) EXPECT_TRUE(db::columnExists(ctx, db, "journalEntryLine", c)) << c;
    for (const char* index : {"IX_journalEntry_source", "IX_journalEntryLine_journalEntryId"})
      EXPECT_TRUE(db::indexExists(ctx, db, index)) << index;
  }
  // A database created after the warm-up has the indexes too.
  bool indexOn(const char* index, const char*) { return db::indexExists(ctx, db, index); }
  // Gives the error as text, such as "500 journalSchemaMissing", or an empty string when the check
  // passes.
  std::string checkInTx() {
    return answerOf([&] { inTx([&](db::Tx& tx) { ensureJournalSchemaTx(ctx, tx); }); });
  }
};

TEST_F(JournalSchema, EmptyDatabaseGetsBothTablesWithFirstIdsOne) {
  ensureJournalSchema(ctx, db);
  expectEveryColumn();
  // Needs its own assertion, since expectEveryColumn would pass with these columns present.
  for (const char* c : kPurchasingHeaderColumns) EXPECT_FALSE(db::columnExists(ctx, db, "journalEntry", c)) << c;
  // The insert leaves the id out, so the value returned is the first one the identity column hands
  // out.
  EXPECT_EQ(insertID("INSERT INTO \"journalEntry\" (\"journalEntryNotes\") VALUES ('a') RETURNING \"journalEntryId\""),
            1);
  // Names entry 1, which the insert above has just created.
  EXPECT_EQ(insertID("INSERT INTO \"journalEntryLine\" (\"journalEntryId\") VALUES (1) RETURNING "
                     "\"journalEntryLineId\""),
            1);
  // The defaults of a fresh row.
  auto row = db->query_row(ctx,
                           "SELECT \"journalEntryDebitTotal\", \"journalEntryIsDeleted\", \"journalEntryDateTime\" "
                           "FROM \"journalEntry\"");
  // The insert gave only the notes, so these three values come from the column defaults.
  EXPECT_EQ(row->get_decimal(0), core::Decimal{});
  EXPECT_FALSE(row->get_bool(1));
  EXPECT_FALSE(row->is_null(2));
  // This is the manual journal's ensure, run over tables that already exist and hold rows. The
  // index on the lowered document number is asserted only after it.
  ensureJournalManualSchema(ctx, db);  // a second pass changes nothing
  expectEveryColumn();
  // Without it every manual save's number check reads the whole journal.
  EXPECT_TRUE(db::indexExists(ctx, db, "IX_journalEntry_documentNoLower"));
}

// Two handles on the same database race to create the same tables. Neither may report an error,
// and each table must exist once.
TEST_F(JournalSchema, ConcurrentEnsuresBothSucceed) {
  auto other = tdb.open_handle();
  // One slot for each thread, so no lock is needed; the slots are read only after both joins.
  std::string errs[2];
  auto run = [&](const std::shared_ptr<db::Database>& h, std::string& err) {
    // answerOf turns a failure into text inside the thread. An exception that left the thread's
    // function would end the whole test program.
    err = answerOf([&] { ensureJournalSchema(ctx, h); });
  };
  // std::thread copies its arguments, so std::ref is needed for the lambda to write into errs
  // itself.
  std::thread a(run, db, std::ref(errs[0]));
  std::thread b(run, other, std::ref(errs[1]));
  a.join();
  b.join();
  EXPECT_EQ(errs[0], "");
  EXPECT_EQ(errs[1], "");
  // Reads Firebird's own catalog, where names created in quotes keep their case, so the literals
  // must match it exactly.
  EXPECT_EQ(count("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN ('journalEntry', "
                  "'journalEntryLine')"),
            2);
  expectEveryColumn();
}

TEST_F(JournalSchema, OlderTablesGetTheLaterColumns) {
  // Lacks eight of the columns in kHeaderColumns: the status, the branch, the currency, the
  // exchange rate and the four totals.
  db->exec_ddl(ctx,
               "CREATE TABLE \"journalEntry\" (\"journalEntryId\" INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY "
               "KEY, \"journalEntryDocumentNo\" VARCHAR(222), \"journalEntryDate\" TIMESTAMP, "
               "\"journalEntrySourceType\" VARCHAR(222), \"journalEntrySourceId\" INTEGER, \"journalEntryNotes\" "
               "VARCHAR(222), \"journalEntryIsDeleted\" BOOLEAN DEFAULT FALSE, \"journalEntryUserId\" INTEGER, "
               "\"journalEntryDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");
  // Lacks five of the columns in kLineColumns: the account, the sort order, the cost center and
  // the two document amounts.
  db->exec_ddl(ctx,
               "CREATE TABLE \"journalEntryLine\" (\"journalEntryLineId\" INTEGER GENERATED BY DEFAULT AS IDENTITY "
               "PRIMARY KEY, \"journalEntryId\" INTEGER NOT NULL, \"journalEntryLineAccountCardId\" INTEGER, "
               "\"journalEntryLineDebit\" DECIMAL(18,6) DEFAULT 0, \"journalEntryLineCredit\" DECIMAL(18,6) DEFAULT "
               "0, \"journalEntryLineNotes\" VARCHAR(222), \"journalEntryLineIsDeleted\" BOOLEAN DEFAULT FALSE, "
               "\"journalEntryLineUserId\" INTEGER, \"journalEntryLineDateTime\" TIMESTAMP DEFAULT "
               "CURRENT_TIMESTAMP)");
  // Inserted before the ensure, so that the later columns are added to a table that already holds
  // a row.
  db->exec(ctx, "INSERT INTO \"journalEntry\" (\"journalEntryNotes\") VALUES ('old')");
  ensureJournalSchema(ctx, db);
  expectEveryColumn();
  // An older row holds NULL in the columns added after it.
  auto row = db->query_row(ctx, "SELECT \"journalEntryDebitTotal\", \"journalEntryStatus\" FROM \"journalEntry\"");
  // A fresh row has zero in this same column, so code that reads totals has to allow for NULL in
  // older entries.
  EXPECT_TRUE(row->is_null(0));
  EXPECT_TRUE(row->is_null(1));
}

// The steps build on one another: no table, then the header alone, then both. After each refusal
// the test also looks for the missing table, to show that the check did not create it.
TEST_F(JournalSchema, CheckInsideTheTransactionNeverCreates) {
  EXPECT_EQ(checkInTx(), "500 journalSchemaMissing");
  EXPECT_FALSE(tableThere("journalEntry"));
  db->exec_ddl(ctx, "CREATE TABLE \"journalEntry\" (\"journalEntryId\" INTEGER)");
  EXPECT_EQ(checkInTx(), "500 journalSchemaMissing");  // the lines are still missing
  EXPECT_FALSE(tableThere("journalEntryLine"));
  db->exec_ddl(ctx, "CREATE TABLE \"journalEntryLine\" (\"journalEntryLineId\" INTEGER)");
  // Tables with nothing but an id column pass, so this check vouches for the two tables and not
  // for their later columns.
  EXPECT_EQ(checkInTx(), "");
}

// A stored status wins once its outer spaces are trimmed: " Posted " gives "Posted". When it is
// blank, the source type decides, trimmed and compared without regard to case: " manual " gives
// Draft, and anything else, even an empty type, gives Posted. The whole word has to match, so
// "Manuals" gives Posted.
TEST(JournalEffectiveStatus, StoredElseDraftForManualElsePosted) {
  struct Case {
    const char* status;
    const char* sourceType;
    const char* want;
  } cases[] = {
      {" Posted ", "salesInvoice", "Posted"},
      {" Draft", "Manual", "Draft"},
      {"", " manual ", "Draft"},
      {"  ", "MANUAL", "Draft"},
      {"", "salesInvoice", "Posted"},
      {"", "", "Posted"},
      {"", "Manuals", "Posted"},
  };
  for (const auto& c : cases) {
    // The quotes around the status make its leading and trailing spaces visible in a failure.
    EXPECT_EQ(journalEffectiveStatus(c.status, c.sourceType), c.want) << '"' << c.status << "\" " << c.sourceType;
  }
}

}  // namespace
}  // namespace qorvan::ledger::testing
