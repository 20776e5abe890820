// The hospital's 21 tables: made in their order with the party table first,
// a failed run kept partial and tried again, one run for concurrent first
// calls, and nothing done once remembered.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "db/schema.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

const core::Context ctx = core::Context::background();

// Positions matter to the tests below: 0 to 4 are made by wave G, 5 to 16 by wave H and 17 to 20
// by the extension. The loops over 5 to 16 and the count of 12 rest on this, so adding or moving a
// table here changes them too.
const std::vector<std::string> kOrder = {"admissionDeposit",
                                         "nightAccrual",
                                         "erVisit",
                                         "marAdministration",
                                         "visitInsuranceShare",
                                         "patientDietOrder",
                                         "bloodBankUnit",
                                         "bloodTransfusion",
                                         "patientConsent",
                                         "carePackage",
                                         "carePackageLine",
                                         "notifyOutbox",
                                         "cssdOrder",
                                         "ambulanceTrip",
                                         "patientMerge",
                                         "icdCode",
                                         "hospitalBranchTransfer",
                                         "nicuGrowthReading",
                                         "doctorScheduleCapacity",
                                         "labOrderLineComponentResult",
                                         "clinicalExamIcd"};

// The engine's relation id of a table (ids grow as tables are made); -1
// when missing.
int64_t relationID(testsupport::TempDb& tdb, const std::string& table) {
  // Firebird keeps system names padded with blanks, hence TRIM; the tables are created with quoted
  // names, so the letter case must match exactly.
  auto r = tdb->query_row(ctx, "SELECT RDB$RELATION_ID FROM RDB$RELATIONS WHERE TRIM(RDB$RELATION_NAME) = ?", {table});
  return r ? r->get_int64(0) : -1;
}

// The extension comes last because it adds columns to wave H tables, which have to exist by then;
// the order of the calls is also the one kOrder expects of the ids.
void ensureAll(testsupport::TempDb& tdb) {
  hospital::ensureHospitalWaveGSchema(ctx, tdb.db());
  hospital::ensureHospitalWaveHSchema(ctx, tdb.db());
  hospital::ensureHospitalExtSchema(ctx, tdb.db());
}

// The tests give the fault hook lambdas that capture locals by reference. Clearing it in a
// destructor drops it even when an ASSERT leaves the test early, so no later test calls into
// variables that are gone.
struct FaultReset {
  ~FaultReset() { hospital::testing::setTableFault(nullptr); }
};

TEST(HospitalTables, AFreshDatabaseGetsThe21InOrderWaveHAfterThePartyTable) {
  testsupport::TempDb tdb("hospital_fresh.fdb");
  ensureAll(tdb);
  // Wave H makes the party table before its first table.
  ASSERT_GT(relationID(tdb, "account"), 0);
  EXPECT_LT(relationID(tdb, "account"), relationID(tdb, "patientDietOrder"));
  int64_t last = 0;
  for (const auto& t : kOrder) {
    SCOPED_TRACE(t);
    const int64_t id = relationID(tdb, t);
    // Starting from 0 and asking for a strictly larger id also catches a missing table, whose id
    // is -1.
    EXPECT_GT(id, last);
    last = id;
  }
  // The frame: an identity from 1, no defaults, the late columns at the end.
  tdb->exec(ctx, "INSERT INTO \"notifyOutbox\" (\"notifyOutboxBodyTxt\") VALUES (?)", {std::string(500, 'x')});
  auto r = tdb->query_row(ctx,
                          "SELECT \"notifyOutboxId\", \"notifyOutboxIsDeleted\", \"notifyOutboxDateTime\", "
                          "CHAR_LENGTH(\"notifyOutboxBodyTxt\") FROM \"notifyOutbox\"");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_int64(0), 1);
  EXPECT_TRUE(r->is_null(1));
  EXPECT_TRUE(r->is_null(2));
  EXPECT_EQ(r->get_int64(3), 500);
  for (auto [t, c] : {std::pair{"cssdOrder", "cssdOrderSurgicalCaseId"},
                      {"patientMerge", "patientMergeAffectedCount"},
                      {"admissionDeposit", "admissionDepositReceiptVoucherId"},
                      {"notifyOutbox", "notifyOutboxSentAt"}})
    EXPECT_TRUE(db::columnExists(ctx, tdb.db(), t, c)) << t << "." << c;

  // A second round runs no DDL.
  ensureAll(tdb);
  // The count is taken after the second round, so the third is the one measured. The hook adds a
  // second check: it is called for each table to be made and must stay silent.
  const auto ddl = db::schemaDDLCount();
  int made = 0;
  FaultReset reset;
  hospital::testing::setTableFault([&](std::string_view) { ++made; });
  ensureAll(tdb);
  EXPECT_EQ(db::schemaDDLCount(), ddl);
  EXPECT_EQ(made, 0);
}

TEST(HospitalTables, AFailureAtTheThirdWaveHTableKeepsTwoAndIsTriedAgain) {
  testsupport::TempDb tdb("hospital_retry.fdb");
  FaultReset reset;
  // The hook throws once: at the first bloodTransfusion the condition reads 1 and leaves 0, at the
  // next it reads 0 and lets the table be made. Other names never reach the decrement.
  int faults = 1;
  hospital::testing::setTableFault([&](std::string_view t) {
    if (t == "bloodTransfusion" && faults-- > 0) throw core::Error("injected failure");
  });
  EXPECT_THROW(hospital::ensureHospitalWaveHSchema(ctx, tdb.db()), core::Error);
  EXPECT_GT(relationID(tdb, "patientDietOrder"), 0);
  EXPECT_GT(relationID(tdb, "bloodBankUnit"), 0);
  // The hook runs before its table is created and the error ends the run, so this table and the
  // later notifyOutbox are missing while the two made earlier stay.
  EXPECT_EQ(relationID(tdb, "bloodTransfusion"), -1);
  EXPECT_EQ(relationID(tdb, "notifyOutbox"), -1);
  // Not remembered: the next call makes the other ten.
  hospital::ensureHospitalWaveHSchema(ctx, tdb.db());
  for (size_t i = 5; i < 17; ++i) EXPECT_GT(relationID(tdb, kOrder[i]), 0) << kOrder[i];
}

// A call that returns normally is not always a finished one. Without cssdOrder and patientMerge
// the extension skips their late columns, and it must stay unremembered, or the second call would
// do nothing and both columns would stay missing.
TEST(HospitalTables, TheExtensionSucceedsBeforeWaveHAndAddsItsColumnsLater) {
  testsupport::TempDb tdb("hospital_ext_first.fdb");
  // No cssdOrder yet: the column cannot be added, the call still passes.
  hospital::ensureHospitalExtSchema(ctx, tdb.db());
  EXPECT_GT(relationID(tdb, "doctorScheduleCapacity"), 0);
  // Older wave H tables without the late columns.
  tdb->exec_ddl(ctx,
                "CREATE TABLE \"cssdOrder\" (\"cssdOrderId\" INTEGER GENERATED BY DEFAULT AS IDENTITY "
                "PRIMARY KEY, \"cssdOrderItemTxt\" VARCHAR(222))");
  tdb->exec_ddl(ctx,
                "CREATE TABLE \"patientMerge\" (\"patientMergeId\" INTEGER GENERATED BY DEFAULT AS IDENTITY "
                "PRIMARY KEY, \"patientMergeNotes\" VARCHAR(222))");
  // The first run was not remembered: this one adds both.
  hospital::ensureHospitalExtSchema(ctx, tdb.db());
  EXPECT_TRUE(db::columnExists(ctx, tdb.db(), "patientMerge", "patientMergeAffectedCount"));
  EXPECT_TRUE(db::columnExists(ctx, tdb.db(), "cssdOrder", "cssdOrderSurgicalCaseId"));
}

TEST(HospitalTables, ConcurrentFirstCallsMakeEachTableOnce) {
  testsupport::TempDb tdb("hospital_concurrent.fdb");
  FaultReset reset;
  std::atomic<int> made{0};
  hospital::testing::setTableFault([&](std::string_view) { ++made; });
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      try {
        hospital::ensureHospitalWaveHSchema(ctx, tdb.db());
      } catch (const std::exception&) {
        ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Eight full runs would call the hook 8 * 12 = 96 times; 12 means that each table was made by
  // one call only. The party table is not in the count.
  EXPECT_EQ(made.load(), 12);
  for (size_t i = 5; i < 17; ++i) EXPECT_GT(relationID(tdb, kOrder[i]), 0) << kOrder[i];
}

TEST(HospitalTables, ALandedOutboxKeepsItsColumns) {
  testsupport::TempDb tdb("hospital_landed.fdb");
  tdb->exec_ddl(ctx,
                "CREATE TABLE \"notifyOutbox\" (\"notifyOutboxId\" INTEGER GENERATED BY DEFAULT AS IDENTITY "
                "PRIMARY KEY, \"notifyOutboxBodyTxt\" VARCHAR(222))");
  hospital::ensureHospitalWaveHSchema(ctx, tdb.db());
  // A column's type is stored with its domain, so the query goes from the column through
  // RDB$FIELD_SOURCE to RDB$FIELDS.
  auto r = tdb->query_row(ctx,
                          "SELECT f.RDB$FIELD_TYPE FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f "
                          "ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE WHERE TRIM(rf.RDB$RELATION_NAME) = 'notifyOutbox' "
                          "AND TRIM(rf.RDB$FIELD_NAME) = 'notifyOutboxBodyTxt'");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_int64(0), 37);  // VARCHAR, not a BLOB
  // cssdOrder comes after notifyOutbox in the order, so this shows that the run went on past the
  // table it found.
  EXPECT_GT(relationID(tdb, "cssdOrder"), 0);
}

}  // namespace
