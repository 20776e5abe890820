// Schema probes and on-demand DDL on a real embedded database. The handles
// here belong to no shared pool, so every probe reaches the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "db/handle_identity.hpp"
#include "db/schema.hpp"
#include "support/log_capture.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

const core::Context bg = core::Context::background();

// 40 bytes: stored under its short form.
constexpr const char* kLongTable = "purchaseInvoiceLineSerialAllocationNotes";
constexpr const char* kLongColumn = "purchaseInvoiceLineSerialAllocationNoteId";

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d()->exec_ddl(bg, R"(CREATE TABLE "salesInvoice" ("salesInvoiceId" INTEGER NOT NULL PRIMARY KEY,
                                                      "salesInvoiceDate" DATE))");
    d()->exec_ddl(bg, "CREATE TABLE purchaseOrder (purchaseOrderId INTEGER, purchaseOrderDate DATE)");
    d()->exec_ddl(bg, std::string("CREATE TABLE \"") + kLongTable + "\" (\"" + kLongColumn + "\" INTEGER)");
    d()->exec_ddl(bg, R"(CREATE INDEX "IX_salesInvoice_date" ON "salesInvoice" ("salesInvoiceDate"))");
  }
  const std::shared_ptr<db::Database>& d() const { return t_.db(); }
  bool hasColumn(std::string_view table, std::string_view column) { return db::columnExists(bg, d(), table, column); }

  core::env::ScopedSet cache_{"QORVAN_SCHEMA_CACHE", std::nullopt};
  testsupport::TempDb t_;
};

using testsupport::LogCapture;

}  // namespace

TEST_F(SchemaTest, ProbesMatchStoredNamesExactlyOrUpperCased) {
  struct Case {
    const char* table;
    const char* column;  // nullptr: table probe only
    bool present;
  };
  const std::string long_prefix = std::string(kLongTable).substr(0, 30);
  const Case cases[] = {
      {"salesInvoice", nullptr, true},   // created quoted
      {"purchaseOrder", nullptr, true},  // created unquoted, stored upper-cased
      {"PURCHASEORDER", nullptr, true},
      {"salesinvoice", nullptr, false},   // neither as passed nor upper-cased
      {"salesInvoice ", nullptr, false},  // Firebird alone would ignore the blank
      {" salesInvoice", nullptr, false},
      {kLongTable, nullptr, true},  // found by its full name
      {long_prefix.c_str(), nullptr, false},
      {"RDB$RELATIONS", nullptr, false},  // system relation
      {"salesInvoice", "salesInvoiceDate", true},
      {"salesInvoice", "SALESINVOICEDATE", false},
      {"salesInvoice", "salesInvoiceDate ", false},
      {"salesInvoice ", "salesInvoiceDate", false},
      {"purchaseOrder", "purchaseOrderDate", true},
      {"salesInvoice", "purchaseOrderDate", false},
      {kLongTable, kLongColumn, true},
      {"RDB$RELATIONS", "RDB$RELATION_NAME", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("table '") + c.table + "' column '" + (c.column ? c.column : "") + "'");
    if (c.column) {
      EXPECT_EQ(hasColumn(c.table, c.column), c.present);
    } else {
      EXPECT_EQ(db::tableExists(bg, d(), c.table), c.present);
    }
  }
  EXPECT_TRUE(db::indexExists(bg, d(), "IX_salesInvoice_date"));
  EXPECT_FALSE(db::indexExists(bg, d(), "IX_salesInvoice_date "));
  EXPECT_FALSE(db::indexExists(bg, d(), "IX_salesInvoice_nothing"));
  EXPECT_TRUE(db::indexExists(bg, d(), "RDB$INDEX_0"));  // system indexes count
}

TEST_F(SchemaTest, ProbeOnClosedHandleThrowsAndQuickProbeSwallows) {
  {
    db::Tx tx = d()->begin(bg);
    EXPECT_TRUE(db::tableExistsQuick(bg, tx, "salesInvoice"));
    EXPECT_TRUE(db::tableExistsQuick(bg, tx, "purchaseOrder"));
    EXPECT_TRUE(db::tableExistsQuick(bg, tx, kLongTable));
    EXPECT_FALSE(db::tableExistsQuick(bg, tx, "salesInvoice "));
    EXPECT_FALSE(db::tableExistsQuick(bg, tx, "noSuchTable"));
    // The caller's transaction stays usable.
    EXPECT_EQ(tx.query_row(bg, R"(SELECT COUNT(*) FROM "salesInvoice")")->get_int64(0), 0);
  }
  auto other = t_.open_handle();
  std::string identity = db::databaseIdentity(bg, other);
  std::string expected = t_.path();
  std::transform(expected.begin(), expected.end(), expected.begin(), ::tolower);
  EXPECT_EQ(identity, expected);
  other->close();
  EXPECT_EQ(db::databaseIdentity(bg, other), "");
  EXPECT_THROW(db::tableExists(bg, other, "salesInvoice"), core::Error);
  EXPECT_THROW(db::columnExists(bg, other, "salesInvoice", "salesInvoiceDate"), core::Error);
}

TEST_F(SchemaTest, HandleIdentityIsReadOncePerHandle) {
  auto handle = t_.open_handle();
  const std::string expected = db::databaseIdentity(bg, handle);
  ASSERT_FALSE(expected.empty());
  const uint64_t before = db::statementsRun();
  EXPECT_EQ(db::handleIdentity(bg, handle), expected);
  EXPECT_EQ(db::statementsRun() - before, 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(db::handleIdentity(bg, handle), expected);
  EXPECT_EQ(db::statementsRun() - before, 1u);
  // Another handle on the same file reads its own, to the same answer.
  auto second = t_.open_handle();
  EXPECT_EQ(db::handleIdentity(bg, second), expected);
  EXPECT_EQ(db::statementsRun() - before, 2u);
  // An empty answer is not remembered.
  auto closed = t_.open_handle();
  closed->close();
  EXPECT_EQ(db::handleIdentity(bg, closed), "");
  EXPECT_EQ(db::handleIdentity(bg, closed), "");
}

TEST_F(SchemaTest, EnsureColumnAddsOnceAndReportsRealFailures) {
  d()->exec_ddl(bg, R"(CREATE TABLE "cssdOrder" ("cssdOrderId" INTEGER))");

  uint64_t ddl = db::schemaDDLCount();
  db::ensureColumn(bg, d(), "cssdOrder", "cssdOrderSurgicalCaseId", "INTEGER");
  EXPECT_TRUE(hasColumn("cssdOrder", "cssdOrderSurgicalCaseId"));
  db::ensureColumn(bg, d(), "cssdOrder", "cssdOrderSurgicalCaseId", "INTEGER");
  EXPECT_EQ(db::schemaDDLCount(), ddl + 1);

  // A whole statement, written in lower case after blanks, runs as written.
  db::ensureColumn(bg, d(), "cssdOrder", "CSSDNOTE", "  alter table \"cssdOrder\" add cssdNote VARCHAR(40) ");
  EXPECT_TRUE(hasColumn("cssdOrder", "CSSDNOTE"));

  // Long names reach Firebird in their short form.
  db::ensureColumn(bg, d(), kLongTable, "purchaseInvoiceLineSerialAllocationNoteText", "VARCHAR(222)");
  EXPECT_TRUE(hasColumn(kLongTable, "purchaseInvoiceLineSerialAllocationNoteText"));

  // Firebird refuses the existing column with "unsuccessful metadata update";
  // the column asked for is still missing, so the ALTER's own error comes back.
  try {
    db::ensureColumn(bg, d(), "cssdOrder", "cssdOrderOther", R"(ALTER TABLE "cssdOrder" ADD "cssdOrderId" INTEGER)");
    ADD_FAILURE() << "no error";
  } catch (const core::Error& e) {
    EXPECT_NE(std::string(e.what()).find("unsuccessful metadata update"), std::string::npos) << e.what();
    EXPECT_NE(db::find_db_error(e), nullptr);
  }
  EXPECT_FALSE(hasColumn("cssdOrder", "cssdOrderOther"));
  // No tolerated word: the error comes back at once.
  EXPECT_THROW(db::ensureColumn(bg, d(), "cssdOrder", "cssdOrderBad", "NOT_A_TYPE"), core::Error);
}

TEST_F(SchemaTest, RacingEnsureColumnRunsOneAlter) {
  d()->exec_ddl(bg, R"(CREATE TABLE "raceTable" ("raceTableId" INTEGER))");
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<db::Database>> handles;
  for (int i = 0; i < kThreads; ++i) handles.push_back(i == 0 ? d() : t_.open_handle());
  // Every thread passes the unlocked check before any of them adds the column.
  for (auto& h : handles) ASSERT_FALSE(db::columnExists(bg, h, "raceTable", "raceTableNote"));

  uint64_t ddl = db::schemaDDLCount();
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      try {
        db::ensureColumn(bg, handles[i], "raceTable", "raceTableNote", "VARCHAR(40)");
      } catch (const std::exception&) {
        failures.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db::schemaDDLCount(), ddl + 1);
  EXPECT_TRUE(hasColumn("raceTable", "raceTableNote"));
}

TEST(SchemaIndexName, FromCreateIndexStatements) {
  struct Case {
    const char* ddl;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {R"(CREATE INDEX "IX_a" ON "t" ("c"))", "IX_a"},
      {R"(create unique index "IX_b" on "t" ("c"))", "IX_b"},
      {"CREATE\n  UNIQUE\tINDEX \"IX_c\" ON \"t\" (\"c\")", "IX_c"},
      {R"(CREATE INDEX IX_d ON "t" ("c"))", std::nullopt},
      {R"(CREATE DESCENDING INDEX "IX_e" ON "t" ("c"))", "IX_e"},
      {R"(create unique asc index "IX_h" on "t" ("c"))", "IX_h"},
      {R"(CREATE DESCENDINGINDEX "IX_i" ON "t" ("c"))", std::nullopt},
      {R"(CREATE INDEX "IX_f" ON "t" ("c"); CREATE INDEX "IX_g" ON "t" ("d"))", "IX_f"},
      {"ALTER TABLE \"t\" ADD \"c\" INTEGER", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ddl);
    EXPECT_EQ(db::createIndexName(c.ddl), c.name);
  }
}

TEST(SchemaUniqueErr, RecognisesKeyViolations) {
  const core::Error pk("violation of PRIMARY or UNIQUE KEY constraint \"PK_x\" on table \"x\"");
  const core::Error dup("attempt to store duplicate value (visible to active transactions) in unique index \"UQ\"");
  const core::Error lock("lock conflict on no wait transaction");
  EXPECT_FALSE(db::isUniqueConstraintErr(nullptr));
  EXPECT_TRUE(db::isUniqueConstraintErr(&pk));
  EXPECT_TRUE(db::isUniqueConstraintErr(&dup));
  EXPECT_FALSE(db::isUniqueConstraintErr(&lock));
}

TEST_F(SchemaTest, RequiredIndexes) {
  d()->exec(bg, R"(INSERT INTO "salesInvoice" ("salesInvoiceId", "salesInvoiceDate") VALUES (1, DATE '2024-01-01'))");
  d()->exec(bg, R"(INSERT INTO "salesInvoice" ("salesInvoiceId", "salesInvoiceDate") VALUES (2, DATE '2024-01-01'))");

  uint64_t ddl = db::schemaDDLCount();
  const std::string long_index = "UX_purchaseInvoiceLineSerialAllocationNoteId";
  db::ensureUniqueIndex(bg, d(), long_index,
                        std::string("CREATE UNIQUE INDEX \"") + long_index + "\" ON \"" + kLongTable + "\" (\"" +
                            kLongColumn + "\")");
  EXPECT_TRUE(db::indexExists(bg, d(), long_index));
  db::ensureCreateIndexFromDDL(bg, d(), R"(CREATE INDEX "IX_salesInvoice_id" ON "salesInvoice" ("salesInvoiceId"))");
  db::ensureCreateIndexFromDDL(bg, d(), R"(CREATE INDEX "IX_salesInvoice_id" ON "salesInvoice" ("salesInvoiceId"))");
  EXPECT_EQ(db::schemaDDLCount(), ddl + 2);

  // An unquoted name is not recognised: the statement runs every time.
  db::ensureCreateIndexFromDDL(bg, d(), R"(CREATE INDEX IX_plain ON "salesInvoice" ("salesInvoiceDate"))");
  EXPECT_THROW(db::ensureCreateIndexFromDDL(bg, d(), R"(CREATE INDEX IX_plain ON "salesInvoice" ("salesInvoiceDate"))"),
               core::Error);

  // Rows that break a unique index: logged once, not recorded, tried again.
  LogCapture log;
  ddl = db::schemaDDLCount();
  const char* dup = R"(CREATE UNIQUE INDEX "UX_salesInvoice_date" ON "salesInvoice" ("salesInvoiceDate"))";
  EXPECT_NO_THROW(db::ensureCreateIndexFromDDL(bg, d(), dup));
  EXPECT_NO_THROW(db::ensureCreateIndexFromDDL(bg, d(), dup));
  EXPECT_EQ(db::schemaDDLCount(), ddl + 2);
  auto lines = log.matching("schema: CREATE INDEX ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("schema: CREATE INDEX \"UX_salesInvoice_date\" failed, logged once for database "))
      << lines[0];
  EXPECT_FALSE(db::indexExists(bg, d(), "UX_salesInvoice_date"));

  // ensureUniqueIndex tolerates only "already exists".
  EXPECT_THROW(
      db::ensureUniqueIndex(bg, d(), "UX_salesInvoice_date2",
                            R"(CREATE UNIQUE INDEX "UX_salesInvoice_date2" ON "salesInvoice" ("salesInvoiceDate"))"),
      core::Error);
}

TEST_F(SchemaTest, FailingOptionalIndexIsTriedAndLoggedOncePerDatabase) {
  LogCapture log;
  const char* ddl = R"(CREATE INDEX "IX_salesInvoice_missingColumn" ON "salesInvoice" ("salesInvoiceNoSuchColumn"))";
  uint64_t before = db::schemaDDLCount();
  for (int i = 0; i < 3; ++i) db::ensureIndexOncePerDatabase(bg, d(), "", "salesInvoice", ddl);
  EXPECT_EQ(db::schemaDDLCount(), before + 1);

  // Another database served by this process is tried on its own: there the
  // statement works.
  testsupport::TempDb second;
  second->exec_ddl(bg, R"(CREATE TABLE "salesInvoice" ("salesInvoiceNoSuchColumn" INTEGER))");
  for (int i = 0; i < 2; ++i) {
    db::ensureIndexOncePerDatabase(bg, second.db(), "IX_salesInvoice_missingColumn", "salesInvoice", ddl);
  }
  EXPECT_EQ(db::schemaDDLCount(), before + 2);
  EXPECT_TRUE(db::indexExists(bg, second.db(), "IX_salesInvoice_missingColumn"));
  EXPECT_FALSE(db::indexExists(bg, d(), "IX_salesInvoice_missingColumn"));

  // A third that fails as the first does logs its own line, once.
  testsupport::TempDb third;
  third->exec_ddl(bg, R"(CREATE TABLE "salesInvoice" ("salesInvoiceId" INTEGER))");
  for (int i = 0; i < 2; ++i) db::ensureIndexOncePerDatabase(bg, third.db(), "", "salesInvoice", ddl);
  EXPECT_EQ(db::schemaDDLCount(), before + 3);

  auto lines = log.matching("schema: CREATE INDEX ");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto* t : {&t_, &third}) {
    const std::string want =
        "schema: CREATE INDEX \"IX_salesInvoice_missingColumn\" on \"salesInvoice\" failed, "
        "logged once for database \"" +
        db::handleIdentity(bg, t->db()) + "\": ";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(want); }), 1)
        << want;
  }

  // A working optional index is created.
  db::ensureIndexOncePerDatabase(bg, d(), "IX_purchaseOrder_date", "purchaseOrder",
                                 R"(CREATE INDEX "IX_purchaseOrder_date" ON purchaseOrder (purchaseOrderDate))");
  EXPECT_TRUE(db::indexExists(bg, d(), "IX_purchaseOrder_date"));
}

// Two databases served by one process, as the warm-up and the document
// numbers meet them: each gets its own indexes, and once an index is settled
// on a database a later call there sends nothing, until its table is dropped
// through dropTable or the database's record is forgotten.
TEST_F(SchemaTest, EachDatabaseGetsItsOwnIndexesOnce) {
  testsupport::TempDb second;
  const db::QueryIndex dateIndex[] = {{"IX_salesInvoice_date_branch", "salesInvoice", {"salesInvoiceDate", nullptr}}};
  const char* unique = R"(CREATE UNIQUE INDEX "UNQ_salesInvoiceId" ON "salesInvoice" ("salesInvoiceId"))";
  second->exec_ddl(bg, R"(CREATE TABLE "salesInvoice" ("salesInvoiceId" INTEGER, "salesInvoiceDate" DATE))");
  for (const auto& database : {d(), second.db()}) {
    db::ensureQueryIndexes(bg, database, dateIndex);
    db::ensureIndexOncePerDatabase(bg, database, "UNQ_salesInvoiceId", "salesInvoice", unique);
    EXPECT_TRUE(db::indexExists(bg, database, "IX_salesInvoice_date_branch"));
    EXPECT_TRUE(db::indexExists(bg, database, "UNQ_salesInvoiceId"));
  }

  // Settled: no probe, no statement, on either database.
  const uint64_t probes = db::schemaProbeCount(), ddl = db::schemaDDLCount();
  for (const auto& database : {d(), second.db()}) {
    db::ensureQueryIndexes(bg, database, dateIndex);
    db::ensureIndexOncePerDatabase(bg, database, "UNQ_salesInvoiceId", "salesInvoice", unique);
  }
  EXPECT_EQ(db::schemaProbeCount(), probes);
  EXPECT_EQ(db::schemaDDLCount(), ddl);

  // Another handle on the same database shares its record.
  auto again = db::Database::open({.dsn = second.dsn(), .connection_type = "embedded"});
  db::ensureIndexOncePerDatabase(bg, again, "UNQ_salesInvoiceId", "salesInvoice", unique);
  EXPECT_EQ(db::schemaDDLCount(), ddl);
  again->close();

  // A table dropped and made again gets its indexes again.
  db::dropTable(bg, second.db(), "salesInvoice");
  second->exec_ddl(bg, R"(CREATE TABLE "salesInvoice" ("salesInvoiceId" INTEGER, "salesInvoiceDate" DATE))");
  db::ensureQueryIndexes(bg, second.db(), dateIndex);
  db::ensureIndexOncePerDatabase(bg, second.db(), "UNQ_salesInvoiceId", "salesInvoice", unique);
  EXPECT_TRUE(db::indexExists(bg, second.db(), "IX_salesInvoice_date_branch"));
  EXPECT_TRUE(db::indexExists(bg, second.db(), "UNQ_salesInvoiceId"));

  // A database whose record is forgotten (a restore replaced it) is looked
  // at again; the first keeps its record.
  second->exec_ddl(bg, R"(DROP INDEX "UNQ_salesInvoiceId")");
  db::ensureIndexOncePerDatabase(bg, second.db(), "UNQ_salesInvoiceId", "salesInvoice", unique);
  EXPECT_FALSE(db::indexExists(bg, second.db(), "UNQ_salesInvoiceId"));
  db::forgetIndexesTriedOn(bg, second.db());
  db::ensureIndexOncePerDatabase(bg, second.db(), "UNQ_salesInvoiceId", "salesInvoice", unique);
  EXPECT_TRUE(db::indexExists(bg, second.db(), "UNQ_salesInvoiceId"));
  // The table dropped on the second database made every database look once
  // more (the statement names no database); after that the first keeps its
  // record again.
  db::ensureIndexOncePerDatabase(bg, d(), "UNQ_salesInvoiceId", "salesInvoice", unique);
  const uint64_t probesBefore = db::schemaProbeCount();
  db::ensureIndexOncePerDatabase(bg, d(), "UNQ_salesInvoiceId", "salesInvoice", unique);
  EXPECT_EQ(db::schemaProbeCount(), probesBefore);
}

// An ended request proves nothing about the data: nothing is recorded and
// the next call makes the index.
TEST_F(SchemaTest, AnEndedRequestLeavesTheIndexToTheNextCall) {
  const char* ddl = R"(CREATE INDEX "IX_purchaseOrder_date" ON purchaseOrder (purchaseOrderDate))";
  db::handleIdentity(bg, d());  // read while the context still runs
  const auto ended = core::Context::with_cancel(bg);
  ended.cancel();
  db::ensureIndexOncePerDatabase(ended, d(), "IX_purchaseOrder_date", "purchaseOrder", ddl);
  EXPECT_FALSE(db::indexExists(bg, d(), "IX_purchaseOrder_date"));
  db::ensureIndexOncePerDatabase(bg, d(), "IX_purchaseOrder_date", "purchaseOrder", ddl);
  EXPECT_TRUE(db::indexExists(bg, d(), "IX_purchaseOrder_date"));
}

// A unique index that could not be made while other attachments used its
// table (object in use) is made by the next call: only rows that break it
// settle it for the database. Remembered as tried, a busy moment would leave
// the live rows unguarded for the process's life.
TEST_F(SchemaTest, ABusyTableLeavesTheUniqueIndexToTheNextCall) {
  const char* ddl = R"(CREATE UNIQUE INDEX "UNQ_purchaseOrder_id" ON purchaseOrder (purchaseOrderId))";
  db::handleIdentity(bg, d());
  d()->exec(bg, "INSERT INTO purchaseOrder (purchaseOrderId) VALUES (1)");
  {
    // Another attachment holds a statement on the table and a transaction
    // that wrote to it.
    db::Tx busy = d()->begin(bg);
    busy.exec(bg, "INSERT INTO purchaseOrder (purchaseOrderId) VALUES (2)");
    busy.query(bg, "SELECT purchaseOrderId FROM purchaseOrder");
    LogCapture log;
    db::ensureIndexOncePerDatabase(bg, d(), "UNQ_purchaseOrder_id", "purchaseOrder", ddl);
    if (db::indexExists(bg, d(), "UNQ_purchaseOrder_id")) GTEST_SKIP() << "the engine made the index at once";
    busy.commit();
  }
  db::ensureIndexOncePerDatabase(bg, d(), "UNQ_purchaseOrder_id", "purchaseOrder", ddl);
  EXPECT_TRUE(db::indexExists(bg, d(), "UNQ_purchaseOrder_id"));
}

// A few of the document query indexes, as their owner declares them.
constexpr db::QueryIndex kQueryIndexes[] = {
    {"IX_salesInvoiceLine_salesInvoiceId", "salesInvoiceLine", {"salesInvoiceId", nullptr}},
    {"IX_salesInvoice_date_branch", "salesInvoice", {"salesInvoiceDate", "salesInvoiceBranchId"}},
    {"IX_purchaseInvoice_date_branch", "purchaseInvoice", {"purchaseInvoiceDate", "purchaseInvoiceBranchId"}},
    {"IX_journalEntry_date_branch", "journalEntry", {"journalEntryDate", "journalEntryBranchId"}},
    {"IX_receiptVoucherPayLine_receiptVoucherId", "receiptVoucherPayLine", {"receiptVoucherId", nullptr}},
    {"IX_paymentVoucherAllocLine_paymentVoucherId", "paymentVoucherAllocLine", {"paymentVoucherId", nullptr}},
    {"IX_salesInvoice_datetime_branch", "salesInvoice", {"salesInvoiceDateTime", "salesInvoiceBranchId"}},
    {"IX_journalEntry_datetime_branch", "journalEntry", {"journalEntryDateTime", "journalEntryBranchId"}},
};

TEST_F(SchemaTest, QueryIndexesWhereTablesExist) {
  // Sales and journal documents, no voucher tables.
  d()->exec_ddl(bg, R"(ALTER TABLE "salesInvoice" ADD "salesInvoiceDateTime" TIMESTAMP,
                                                   ADD "salesInvoiceBranchId" INTEGER)");
  d()->exec_ddl(bg, R"(CREATE TABLE "salesInvoiceLine" ("salesInvoiceLineId" INTEGER, "salesInvoiceId" INTEGER))");
  d()->exec_ddl(bg, R"(CREATE TABLE "journalEntry" ("journalEntryId" INTEGER, "journalEntryDate" DATE,
                       "journalEntryDateTime" TIMESTAMP, "journalEntryBranchId" INTEGER))");
  LogCapture log;
  uint64_t before = db::schemaDDLCount();
  db::ensureQueryIndexes(bg, d(), kQueryIndexes);
  EXPECT_EQ(db::schemaDDLCount(), before + 5);
  for (const char* ix :
       {"IX_salesInvoiceLine_salesInvoiceId", "IX_salesInvoice_date_branch", "IX_journalEntry_date_branch",
        "IX_salesInvoice_datetime_branch", "IX_journalEntry_datetime_branch"}) {
    EXPECT_TRUE(db::indexExists(bg, d(), ix)) << ix;
  }
  for (const char* ix : {"IX_receiptVoucherPayLine_receiptVoucherId", "IX_paymentVoucherAllocLine_paymentVoucherId",
                         "IX_purchaseInvoice_date_branch"}) {
    EXPECT_FALSE(db::indexExists(bg, d(), ix)) << ix;
  }
  EXPECT_TRUE(log.lines().empty());

  // The index's columns, in order.
  auto rows = d()->query(bg,
                         "SELECT TRIM(RDB$FIELD_NAME) AS f FROM RDB$INDEX_SEGMENTS "
                         "WHERE TRIM(RDB$INDEX_NAME) = 'IX_salesInvoice_date_branch' ORDER BY RDB$FIELD_POSITION");
  std::vector<std::string> cols;
  while (rows.next()) cols.push_back(rows.get_string("F"));
  EXPECT_EQ(cols, (std::vector<std::string>{"salesInvoiceDate", "salesInvoiceBranchId"}));

  // Nothing more to do on the next start.
  before = db::schemaDDLCount();
  db::ensureQueryIndexes(bg, d(), kQueryIndexes);
  EXPECT_EQ(db::schemaDDLCount(), before);
}

TEST(SchemaDDLLock, ErrorPassesThroughAndLockIsReleased) {
  EXPECT_THROW(db::withSchemaDDLLock([] { throw core::Error("boom"); }), core::Error);
  bool ran = false;
  db::withSchemaDDLLock([&] { ran = true; });
  EXPECT_TRUE(ran);
}
