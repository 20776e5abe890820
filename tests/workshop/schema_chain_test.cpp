// The workshop's schema chain on real databases: a fresh one, a lower step
// alone, a database stopped at step 5, rows an index cannot hold, the
// back-fills and the default device masters, and a warm run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "masters/txt_master.hpp"
#include "support/log_capture.hpp"
#include "support/temp_db.hpp"
#include "workshop/server/schema.hpp"

namespace {

using namespace qorvan;

// The tables the whole chain is expected to leave behind. The list is used both ways: all present
// after a full run, and none present when the party schema fails. A table added to the chain
// belongs here too, or neither test will notice it.
const std::vector<std::string> kFifteen = {"customerDevice",
                                           "maintenanceRequest",
                                           "deviceType",
                                           "deviceModel",
                                           "deviceAccessory",
                                           "maintenanceRequestAccessory",
                                           "maintenanceRequestDocument",
                                           "maintenanceTicket",
                                           "maintenanceMaterialRequest",
                                           "maintenanceMaterialRequestLine",
                                           "maintenanceTechnicianStock",
                                           "maintenanceDamage",
                                           "maintenanceTicketMaterialLine",
                                           "maintenanceTicketChargeLine",
                                           "maintenanceTicketDocument"};

// gtest builds a new fixture object for each test, so each one has its own TempDb. That is why
// tests can rely on ids starting at 1 and on exact row counts.
class WorkshopSchema : public ::testing::Test {
 protected:
  // Reads the row without checking that there is one, so the query must always return a row, as
  // SELECT COUNT(*) does.
  int64_t count(const std::string& sql, db::Params params = {}) {
    return d->query_row(ctx, sql, std::move(params))->get_int64(0);
  }
  std::string text(const std::string& sql, db::Params params = {}) {
    auto r = d->query_row(ctx, sql, std::move(params));
    return r ? r->opt_string(0).value_or("<null>") : "<none>";
  }
  void exec(const std::string& sql, db::Params params = {}) { d->exec(ctx, sql, std::move(params)); }
  // Live labels of a master table in id order. Column names are built from the table name, so
  // "deviceType" reads deviceTypeTxt, deviceTypeIsDeleted and deviceTypeId. Identifiers cannot be
  // bound as parameters, hence the pasted text; pass only fixed names.
  std::vector<std::string> texts(const std::string& table) {
    std::vector<std::string> out;
    db::Rows rows = d->query(ctx, "SELECT \"" + table + "Txt\" FROM \"" + table + "\" WHERE \"" + table +
                                      "IsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"" + table + "Id\"");
    while (rows.next()) out.push_back(rows.get_string(0));
    return out;
  }

  core::Context ctx = core::Context::background();
  testsupport::TempDb d;
};

TEST_F(WorkshopSchema, HeadStepMakesEverythingOnAFreshDatabaseAndSendsNothingWarm) {
  // A single call to the head step must bring in the earlier steps as well, since nothing else has
  // run on this database.
  workshop::ensureMaintenanceWave11Schema(ctx, d.db());
  for (const auto& t : kFifteen) EXPECT_TRUE(db::tableExists(ctx, d.db(), t)) << t;
  for (const char* ix : {"UQ_maintenanceRequest_branch_seq", "IX_customerDevice_serial", "UQ_maintenanceTicket_request",
                         "IX_maintenanceTicket_technician", "IX_maintenanceMaterialRequest_status",
                         "IX_maintenanceDamage_request", "IX_maintenanceTicketDocument_ticket"})
    EXPECT_TRUE(db::indexExists(ctx, d.db(), ix)) << ix;
  // stockTransfer is not one of the fifteen tables; the chain ties it to tickets and material
  // requests through these added columns.
  for (const char* c : {"stockTransferMaintenanceTicketId", "stockTransferMaintenanceMaterialRequestId",
                        "stockTransferMaintenanceMaterialRequestRevision"})
    EXPECT_TRUE(db::columnExists(ctx, d.db(), "stockTransfer", c)) << c;
  EXPECT_TRUE(db::columnExists(ctx, d.db(), "maintenanceMaterialRequestLine",
                               "maintenanceMaterialRequestLineMaintenanceMaterialRequestId"));
  EXPECT_TRUE(db::columnExists(ctx, d.db(), "customerDevice", "customerDeviceAgentPartyAccountId"));
  EXPECT_EQ(texts("deviceType"), (std::vector<std::string>{"لابتوب", "هاتف", "طابعة"}));
  EXPECT_EQ(texts("deviceAccessory"), (std::vector<std::string>{"شاحن", "حقيبة", "كابل"}));
  // Identities begin at 1; a new material request has revision 0.
  {
    // The INSERT names only the status, so both the id and the revision that come back are
    // supplied by the table.
    db::Tx tx = d->begin(ctx);
    auto r = tx.query_row(ctx,
                          "INSERT INTO \"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestStatus\") "
                          "VALUES ('Pending') RETURNING \"maintenanceMaterialRequestId\", "
                          "\"maintenanceMaterialRequestRevision\"");
    EXPECT_EQ(r->get_int64(0), 1);
    EXPECT_EQ(r->get_int64(1), 0);
    tx.commit();
  }

  // The run that made the tables is remembered after the next one, which
  // finds everything in place.
  workshop::ensureMaintenanceWave11Schema(ctx, d.db());
  // These are running totals, so the test notes them first and looks only at what the three warm
  // runs add.
  const uint64_t probes = db::schemaProbeCount(), ddl = db::schemaDDLCount(), statements = db::statementsRun();
  for (int i = 0; i < 3; ++i) workshop::ensureMaintenanceWave11Schema(ctx, d.db());
  EXPECT_EQ(db::schemaProbeCount(), probes);
  EXPECT_EQ(db::schemaDDLCount(), ddl);
  // Three runs with two reads each, one for step 1 and one for step 8, make 6. Another statement
  // on the warm path would break this limit.
  EXPECT_LE(db::statementsRun() - statements, 6u);  // the steady reads of steps 1 and 8
}

TEST_F(WorkshopSchema, LowerStepStopsAtItself) {
  // Step 4 must bring its predecessors but nothing later: the technician stock, the in-repair time
  // and the charge lines all belong to higher steps.
  workshop::ensureMaintenanceWave4Schema(ctx, d.db());
  EXPECT_TRUE(db::tableExists(ctx, d.db(), "maintenanceMaterialRequest"));
  EXPECT_TRUE(db::columnExists(ctx, d.db(), "maintenanceRequest", "maintenanceRequestQuoteConfirmedAt"));
  EXPECT_FALSE(db::tableExists(ctx, d.db(), "maintenanceTechnicianStock"));
  EXPECT_FALSE(db::columnExists(ctx, d.db(), "maintenanceRequest", "maintenanceRequestInRepairAt"));
  EXPECT_FALSE(db::tableExists(ctx, d.db(), "maintenanceTicketChargeLine"));
}

TEST_F(WorkshopSchema, DatabaseStoppedAtStepFiveReachesTheHeadWithItsRows) {
  // Stopping here leaves the tables without the in-repair time and the damage cost, so the rows
  // below are older than those columns.
  workshop::ensureMaintenanceWave5Schema(ctx, d.db());
  // Sequence 1 is in repair and has a received time, which the back-fill should copy.
  exec(
      "INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestSeq\", \"maintenanceRequestBranchId\", "
      "\"maintenanceRequestStatus\", \"maintenanceRequestReceivedAt\", \"maintenanceRequestEstimatedCost\") VALUES "
      "(1, 1, 'InRepair', TIMESTAMP '2030-01-02 03:04:05', 12.5)");
  // Sequence 2 has no received time, so the back-fill must fall back to the request's own date.
  exec(
      "INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestSeq\", \"maintenanceRequestBranchId\", "
      "\"maintenanceRequestStatus\", \"maintenanceRequestDateTime\") VALUES (2, 1, 'InRepair', TIMESTAMP "
      "'2030-02-02 00:00:00')");
  // Sequence 3 would qualify but is deleted, so its in-repair time must stay NULL.
  exec(
      "INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestSeq\", \"maintenanceRequestBranchId\", "
      "\"maintenanceRequestStatus\", \"maintenanceRequestReceivedAt\", \"maintenanceRequestIsDeleted\") VALUES "
      "(3, 1, 'InRepair', TIMESTAMP '2030-01-02 03:04:05', TRUE)");
  // Sequence 4 is live but not yet in repair. It stays NULL in the first run and is moved on at
  // the end of the test.
  exec(
      "INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestSeq\", \"maintenanceRequestBranchId\", "
      "\"maintenanceRequestStatus\", \"maintenanceRequestReceivedAt\") VALUES (4, 1, 'Received', TIMESTAMP "
      "'2030-01-02 03:04:05')");
  exec("INSERT INTO \"maintenanceDamage\" (\"maintenanceDamageQty\") VALUES (2)");
  workshop::ensureMaintenanceWave11Schema(ctx, d.db());
  EXPECT_TRUE(db::columnExists(ctx, d.db(), "maintenanceDamage", "maintenanceDamageCostAmount"));
  EXPECT_TRUE(db::columnExists(ctx, d.db(), "maintenanceTicket", "maintenanceTicketPriorTicketId"));
  // Reads the time as text. Callers compare the first 19 characters, the length of "2030-01-02
  // 03:04:05", which leaves out any fraction of a second.
  const auto inRepair = [&](int seq) {
    return text(
        "SELECT CAST(\"maintenanceRequestInRepairAt\" AS VARCHAR(30)) FROM \"maintenanceRequest\" WHERE "
        "\"maintenanceRequestSeq\" = ?",
        {seq});
  };
  EXPECT_EQ(inRepair(1).substr(0, 19), "2030-01-02 03:04:05");
  EXPECT_EQ(inRepair(2).substr(0, 19), "2030-02-02 00:00:00");
  EXPECT_EQ(inRepair(3), "<null>");
  EXPECT_EQ(inRepair(4), "<null>");
  // The values written before the upgrade must still be there after the columns were added.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestEstimatedCost\" = 12.5"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceDamage\" WHERE \"maintenanceDamageQty\" = 2"), 1);

  // A request entering repair later is back-filled on the next warm run.
  exec("UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = 'InRepair' WHERE \"maintenanceRequestSeq\" = 4");
  workshop::ensureMaintenanceWave11Schema(ctx, d.db());
  EXPECT_EQ(inRepair(4).substr(0, 19), "2030-01-02 03:04:05");
}

TEST_F(WorkshopSchema, RepeatedBranchSequencesLeaveTheIndexOutAndTheChainGoesOn) {
  workshop::ensureMaintenanceWave1Schema(ctx, d.db());  // makes the table, then the index goes again
  // The unique index has to go before two requests of branch 1 can both hold sequence 5.
  d->exec_ddl(ctx, "DROP INDEX \"UQ_maintenanceRequest_branch_seq\"");
  exec("INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestSeq\", \"maintenanceRequestBranchId\") VALUES (5, 1)");
  exec("INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestSeq\", \"maintenanceRequestBranchId\") VALUES (5, 1)");
  // Clears what is remembered of tried indexes and finished ensures, so that the next call works
  // through the chain again and meets the repeated rows.
  db::forgetIndexesTriedOn(ctx, d.db());
  db::forgetEnsures();
  // Capturing starts after the set-up, so the count at the end covers the two head runs only.
  testsupport::LogCapture log;
  workshop::ensureMaintenanceWave11Schema(ctx, d.db());
  workshop::ensureMaintenanceWave11Schema(ctx, d.db());
  EXPECT_FALSE(db::indexExists(ctx, d.db(), "UQ_maintenanceRequest_branch_seq"));
  // The last table of the list is there, so the chain did not stop at the index it could not make.
  EXPECT_TRUE(db::tableExists(ctx, d.db(), "maintenanceTicketDocument"));
  // Two runs but one message: the second run does not report the same index again.
  EXPECT_EQ(log.matching("UQ_maintenanceRequest_branch_seq").size(), 1u);
}

TEST_F(WorkshopSchema, BackFillsAndDefaultMasters) {
  workshop::ensureMaintenanceWave1Schema(ctx, d.db());
  // Older data holds two live companies of one name: the name rule's index
  // came later.
  std::vector<std::string> unique;
  {
    // Looks up the unique indexes of iCompany in Firebird's system tables. The one behind the
    // primary key is left out because DROP INDEX cannot remove an index that a constraint owns.
    // System names may be padded with blanks, hence the TRIM.
    db::Rows rows = d->query(ctx,
                             "SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE RDB$RELATION_NAME = 'iCompany' "
                             "AND RDB$UNIQUE_FLAG = 1 AND RDB$INDEX_NAME NOT IN (SELECT RDB$INDEX_NAME FROM "
                             "RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_TYPE = 'PRIMARY KEY')");
    while (rows.next()) unique.push_back(rows.get_string(0));
  }
  // The drops come after the block above, so the result set is already closed when the indexes go.
  for (const auto& ix : unique) d->exec_ddl(ctx, "DROP INDEX \"" + ix + "\"");
  exec("INSERT INTO \"iCompany\" (\"iCompanyTxt\") VALUES ('ACME')");
  // This name and the next are equal once trimmed and compared without case, so a device of brand
  // TWIN has two candidates.
  exec("INSERT INTO \"iCompany\" (\"iCompanyTxt\") VALUES (' Twin ')");
  exec("INSERT INTO \"iCompany\" (\"iCompanyTxt\") VALUES ('twin')");
  exec("INSERT INTO \"iCompany\" (\"iCompanyTxt\", \"iCompanyIsDeleted\") VALUES ('Gone', TRUE)");
  // One device and the state it starts from. A null brand is stored as NULL. The extra text is
  // pasted into a SET clause and may be empty but not null, since its first character is read.
  struct Device {
    const char* serial;
    const char* brand;
    const char* extra;  // more columns set, as "col = value"
    bool deleted;
  };
  // D1 to D3 test the match from brand to company: one live company, two of the same name, and
  // only a deleted one. D4 to D8 test how the warranty kind is derived from the warranty columns.
  const std::vector<Device> devices = {
      {"D1", " acme ", "", false},
      {"D2", "TWIN", "", false},
      {"D3", "gone", "", false},
      {"D4", nullptr, "\"customerDeviceAgentWarrantyEndsAt\" = TIMESTAMP '2031-01-01 00:00:00'", false},
      {"D5", nullptr, "\"customerDeviceShopWarrantyEndsAt\" = TIMESTAMP '2031-01-01 00:00:00'", false},
      {"D6", nullptr, "\"customerDeviceShopWarrantySource\" = ' till '", true},
      {"D7", nullptr, "\"customerDeviceShopWarrantySalesInvoiceId\" = 4", false},
      {"D8", nullptr, "\"customerDeviceShopWarrantySource\" = '  '", false},
  };
  for (const auto& dv : devices) {
    exec(
        "INSERT INTO \"customerDevice\" (\"customerDeviceSerial\", \"customerDeviceBrand\", \"customerDeviceIsDeleted\") "
        "VALUES (?, ?, ?)",
        {dv.serial, dv.brand ? db::Value(dv.brand) : db::Value(), dv.deleted});
    if (*dv.extra)
      exec(std::string("UPDATE \"customerDevice\" SET ") + dv.extra + " WHERE \"customerDeviceSerial\" = ?",
           {dv.serial});
  }
  // Clears the kind on every device, whatever the insert gave it, so the values checked later can
  // only come from the back-fill.
  exec("UPDATE \"customerDevice\" SET \"customerDeviceWarrantyKind\" = NULL");
  // Rows remain but none is live, and that is enough for the three default types to be due again.
  exec("UPDATE \"deviceType\" SET \"deviceTypeIsDeleted\" = TRUE");
  exec("DELETE FROM \"deviceAccessory\"");
  // One live label of the shop's own is enough to keep the default accessories from coming back.
  exec("INSERT INTO \"deviceAccessory\" (\"deviceAccessoryTxt\") VALUES ('Stylus')");
  workshop::ensureMaintenanceWave1Schema(ctx, d.db());  // warm: the steady read finds work due

  const auto company = [&](const char* serial) {
    return text(
        "SELECT COALESCE(c.\"iCompanyTxt\", '<none>') FROM \"customerDevice\" d LEFT JOIN \"iCompany\" c ON "
        "c.\"iCompanyId\" = d.\"customerDeviceCompanyId\" WHERE d.\"customerDeviceSerial\" = ?",
        {serial});
  };
  // " acme " finds "ACME", so blanks and case are ignored in the match.
  EXPECT_EQ(company("D1"), "ACME");
  EXPECT_EQ(company("D2"), "<none>");  // two live companies of the name
  EXPECT_EQ(company("D3"), "<none>");  // only a deleted one
  const auto kind = [&](const char* serial) {
    return text("SELECT \"customerDeviceWarrantyKind\" FROM \"customerDevice\" WHERE \"customerDeviceSerial\" = ?",
                {serial});
  };
  // An end date (D5), a source that is not blank (D6) or a sales invoice (D7) each make it a shop
  // warranty. An agent's end date alone (D4) or a source of blanks (D8) gives None. D6 is deleted
  // and is filled all the same.
  for (const auto& [serial, want] : std::vector<std::pair<const char*, const char*>>{
           {"D4", "None"}, {"D5", "ShopWarranty"}, {"D6", "ShopWarranty"}, {"D7", "ShopWarranty"}, {"D8", "None"}})
    EXPECT_EQ(kind(serial), want) << serial;
  EXPECT_EQ(texts("deviceType"), (std::vector<std::string>{"لابتوب", "هاتف", "طابعة"}));
  EXPECT_EQ(texts("deviceAccessory"), std::vector<std::string>{"Stylus"});
}

TEST_F(WorkshopSchema, TextMasterTableOfTheMasterFeatureIsLeftAsItIs) {
  // The master feature makes deviceType first, with a deviceTypeType column that the next INSERT
  // fills. The chain must then accept a table it did not make.
  org::ensureTxtMasterSchema(ctx, d.db(), org::txtMasterBySlug("device-types"));
  exec("INSERT INTO \"deviceType\" (\"deviceTypeTxt\", \"deviceTypeType\") VALUES ('Scanner', 2)");
  workshop::ensureMaintenanceWave11Schema(ctx, d.db());
  // Only the existing label is left: the default types were not added beside it.
  EXPECT_EQ(texts("deviceType"), std::vector<std::string>{"Scanner"});
}

TEST_F(WorkshopSchema, FailingPartySchemaMakesNoWorkshopTable) {
  // A view where the party schema expects one of its masters: its column
  // additions fail.
  d->exec_ddl(ctx, "CREATE VIEW \"account\" (\"accountId\") AS SELECT 1 FROM RDB$DATABASE");
  // Any exception will do; what matters is that the failure reaches the caller instead of being
  // swallowed.
  EXPECT_ANY_THROW(workshop::ensureMaintenanceWave11Schema(ctx, d.db()));
  // No table at all means the party schema runs before the first workshop table is made, so a
  // failure there leaves no half-built workshop.
  for (const auto& t : kFifteen) EXPECT_FALSE(db::tableExists(ctx, d.db(), t)) << t;
}

}  // namespace
