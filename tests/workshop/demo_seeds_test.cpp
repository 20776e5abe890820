// The workshop's demonstration data and acceptance users on a real database:
// what the seeds leave, that a second run adds nothing, their numbers and
// their refusals, and the three demo users.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/menu_presets.hpp"
#include "auth/permission_profiles.hpp"
#include "auth/token_lists.hpp"
#include "catalog/item_schema.hpp"
#include "sales/till/branch_settings.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "workshop/server/demo_seeds.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/tickets.hpp"
#include "workshop/server/uat_users.hpp"
#include "workshop_fixture.hpp"

namespace {

using namespace qorvan;

class DemoSeeds : public testsupport::WorkshopHttp {
 protected:
  void SetUp() override {
    WorkshopHttp::SetUp();
    setUpMoney();
    auto& c = inst.ctx();
    catalog::ensureItemSchema(c, inst.db());
    stock::ensureItemWarehouseQuantityDecimal(c, inst.db());
    pos::ensurePosBranchSettingSchema(c, inst.db());
    workshop::ensureMaintenanceWave11Schema(c, inst.db());
    cashCustomer =
        id("INSERT INTO \"account\" (\"accountCode\", \"accountTxt\", \"accountType\", \"accountAccountCardId\") "
           "VALUES (' cash-cust ', 'Walk-in', 2, ?) RETURNING \"accountId\"",
           {receivable});
    item = id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('SEED-1', 'Seed part') RETURNING \"itemId\"");
    const int64_t unit = id("INSERT INTO \"iUnit\" (\"iUnitTxt\") VALUES ('Piece') RETURNING \"iUnitId\"");
    exec(
        "INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", \"itemUnitConvertionRate\", "
        "\"itemUnitIsDefaultSale\") VALUES (?, ?, 1, TRUE)",
        {item, unit});
    // The installation's own masters stay out of the seeds' way.
    exec("UPDATE \"warehouse\" SET \"warehouseIsDeleted\" = TRUE");
    exec("UPDATE \"paymentMethod\" SET \"payMethodIsDeleted\" = TRUE WHERE \"payMethodId\" <> ?", {cash});
    store = warehouse("Store");
    bench = warehouse("Bench");
    exec("UPDATE \"branch\" SET \"branchDefaultWarehouseId\" = ? WHERE \"branchId\" = ?", {store, branch});
  }
  int64_t warehouse(const std::string& name) {
    return id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES (?) RETURNING \"warehouseId\"", {name});
  }
  // The seeds of the operational seed's transaction, then the deposit.
  void runSeeds() {
    auto& c = inst.ctx();
    db::Tx tx = inst.db()->begin(c, db::TxOptions::read_write());
    const db::Querier ex(tx);
    workshop::seedMaintenanceWave2DemoIfEmpty(c, ex, branch);
    workshop::seedMaintenanceWave3DemoSubmittedIfEmpty(c, ex, branch);
    workshop::seedMaintenanceWave10DemoSubmittedIfEmpty(c, ex, branch);
    workshop::seedMaintenanceWave4QuoteDemoIfEmpty(c, ex, branch);
    workshop::seedMaintenanceWave5MaterialDemoIfEmpty(c, ex, branch);
    tx.commit();
    workshop::seedMaintenanceWave4DepositDemoIfEmpty(c, inst.db(), branch);
  }
  std::string status(const std::string& receipt) {
    return text(
        "SELECT \"maintenanceRequestStatus\" FROM \"maintenanceRequest\" WHERE \"maintenanceRequestReceiptNo\" = ?",
        {receipt});
  }
  int64_t rows() {
    return count(
        "SELECT (SELECT COUNT(*) FROM \"maintenanceRequest\") + (SELECT COUNT(*) FROM \"maintenanceTicket\") + "
        "(SELECT COUNT(*) FROM \"maintenanceTicketMaterialLine\") + (SELECT COUNT(*) FROM "
        "\"maintenanceTicketChargeLine\") + (SELECT COUNT(*) FROM \"customerDevice\") + (SELECT COUNT(*) FROM "
        "\"maintenanceMaterialRequest\") + (SELECT COUNT(*) FROM \"salesInvoice\") + (SELECT COUNT(*) FROM "
        "\"itemUnit\") FROM RDB$DATABASE");
  }
  int64_t cashCustomer = 0, item = 0, store = 0, bench = 0;
};

TEST_F(DemoSeeds, EachStageOfTheRoadOnceAndAgainNothing) {
  runSeeds();
  struct Case {
    const char* receipt;
    const char* status;
  };
  for (const Case& c : std::vector<Case>{{"MR-W2-DEMO", "Received"},
                                         {"MR-W3-DEMO", "Submitted"},
                                         {"MR-W10-DEMO", "Submitted"},
                                         {"MR-W4-QUOTE", "Received"},
                                         {"MR-W4-DEPOSIT", "Received"},
                                         {"MR-W5-STOCK", "InRepair"}})
    EXPECT_EQ(status(c.receipt), c.status) << c.receipt;
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" WHERE \"maintenanceRequestCustomerId\" = ? AND "
                  "\"maintenanceRequestBranchId\" = ?",
                  {cashCustomer, branch}),
            6);
  EXPECT_EQ(count("SELECT \"maintenanceRequestEstimatedCost\" FROM \"maintenanceRequest\" WHERE "
                  "\"maintenanceRequestReceiptNo\" = 'MR-W4-QUOTE'"),
            220);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM \"maintenanceTicket\" t JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
            "t.\"maintenanceTicketMaintenanceRequestId\" WHERE r.\"maintenanceRequestReceiptNo\" = 'MR-W10-DEMO' AND "
            "t.\"maintenanceTicketStatus\" = 'Submitted' AND EXISTS (SELECT 1 FROM \"maintenanceTicketMaterialLine\" m "
            "WHERE m.\"maintenanceTicketMaterialLineMaintenanceTicketId\" = t.\"maintenanceTicketId\" AND "
            "m.\"maintenanceTicketMaterialLineUnitPrice\" = 40 AND m.\"maintenanceTicketMaterialLineCostWarehouseId\" = "
            "?) AND EXISTS (SELECT 1 FROM \"maintenanceTicketChargeLine\" l WHERE "
            "l.\"maintenanceTicketChargeLineMaintenanceTicketId\" = t.\"maintenanceTicketId\" AND "
            "l.\"maintenanceTicketChargeLineUnitPrice\" = 60)",
            {store}),
      1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceRequest\" r JOIN \"salesInvoice\" s ON s.\"salesInvoiceId\" = "
                  "r.\"maintenanceRequestDepositSalesInvoiceId\" WHERE r.\"maintenanceRequestReceiptNo\" = 'MR-W4-DEPOSIT' "
                  "AND r.\"maintenanceRequestDepositAmount\" = 75 AND s.\"salesInvoiceStatus\" = 'Posted' AND "
                  "s.\"salesInvoiceNetTotal\" = 75 AND r.\"maintenanceRequestPaymentMethodId\" = ?",
                  {cash}),
            1);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM \"maintenanceMaterialRequest\" m JOIN \"maintenanceMaterialRequestLine\" l ON "
            "l.\"maintenanceMaterialRequestLineMaintenanceMaterialRequestId\" = m.\"maintenanceMaterialRequestId\" "
            "WHERE m.\"maintenanceMaterialRequestStatus\" = 'Pending' AND l.\"maintenanceMaterialRequestLineQty\" = 2 "
            "AND m.\"maintenanceMaterialRequestWarehouseId\" = ? AND m.\"maintenanceMaterialRequestSupplyWarehouseId\" "
            "= ?",
            {bench, store}),
      1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"customerDevice\" WHERE \"customerDeviceSerial\" = 'DEV-W2-DEMO' AND "
                  "\"customerDeviceWarrantyKind\" = 'AgentWarranty'"),
            1);
  EXPECT_EQ(text("SELECT \"posBranchSettingValue\" FROM \"posBranchSetting\" WHERE \"posBranchSettingKey\" = "
                 "'maintenance.repair.defaultCostWarehouseId'"),
            std::to_string(store));
  EXPECT_EQ(count("SELECT COALESCE(\"userTechnicianWarehouseId\", 0) FROM \"user\" WHERE \"userId\" = 1"), bench);
  const int64_t before = rows();
  runSeeds();
  workshop::seedMaintenanceWarrantyReportDemoIfEmpty(inst.ctx(), inst.db());
  EXPECT_EQ(rows(), before);
}

TEST_F(DemoSeeds, NumbersFollowTheBranchAndTheFailuresRollBack) {
  exec(
      "INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestSeq\", \"maintenanceRequestBranchId\", "
      "\"maintenanceRequestIsDeleted\") VALUES (41, ?, TRUE)",
      {branch});
  workshop::seedMaintenanceWave4QuoteDemoIfEmpty(inst.ctx(), inst.db(), branch);
  EXPECT_EQ(count("SELECT \"maintenanceRequestSeq\" FROM \"maintenanceRequest\" WHERE \"maintenanceRequestReceiptNo\" = "
                  "'MR-W4-QUOTE'"),
            42);
  EXPECT_EQ(workshop::nextSeedMaintenanceRequestSeq(inst.ctx(), inst.db(), 999), 1);

  exec("UPDATE \"warehouse\" SET \"warehouseIsActive\" = FALSE WHERE \"warehouseId\" = ?", {bench});
  {
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::read_write());
    try {
      workshop::seedMaintenanceWave5MaterialDemoIfEmpty(inst.ctx(), db::Querier(tx), branch);
      ADD_FAILURE() << "one active warehouse was enough";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "maintenanceWave5SeedWarehouse: need distinct supply and destination warehouses");
    }
  }
  EXPECT_EQ(status("MR-W5-STOCK"), "<none>");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceTicket\""), 0);

  exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = ?", {cashCustomer});
  try {
    workshop::seedMaintenanceWave3DemoSubmittedIfEmpty(inst.ctx(), inst.db(), branch);
    ADD_FAILURE() << "seeded without the cash customer";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "maintenanceWave3SeedCustomer: cash customer missing");
  }
}

TEST_F(DemoSeeds, StockAndMethodLookUps) {
  const int64_t two = id("INSERT INTO \"item\" (\"itemCode\") VALUES ('SEED-2') RETURNING \"itemId\"");
  const int64_t three = id("INSERT INTO \"item\" (\"itemCode\") VALUES ('SEED-3') RETURNING \"itemId\"");
  exec(
      "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", \"itemWarehouseQuantity\") "
      "VALUES (?, ?, 80)",
      {item, store});
  exec(
      "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", \"itemWarehouseQuantity\") "
      "VALUES (?, ?, 12)",
      {two, store});
  struct Case {
    int64_t item;
    int64_t want;
  };
  for (const Case& c : std::vector<Case>{{item, 80}, {two, 50}, {three, 50}}) {
    workshop::ensureSeedItemWarehouseMinQty(inst.ctx(), inst.db(), c.item, store, 50);
    EXPECT_EQ(count("SELECT CAST(\"itemWarehouseQuantity\" AS INTEGER) FROM \"itemWarehouse\" WHERE "
                    "\"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ?",
                    {c.item, store}),
              c.want)
        << c.item;
  }
  exec("UPDATE \"paymentMethod\" SET \"payMethodIsDeleted\" = TRUE");
  const int64_t card =
      id("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\") VALUES ('Card', "
         "'بطاقات ائتمان (Credit Cards)') RETURNING \"payMethodId\"");
  id("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\") VALUES ('On account', 'آجل (Credit)') RETURNING "
     "\"payMethodId\"");
  EXPECT_EQ(workshop::lookupFirstSeedSalesPaymentMethodID(inst.ctx(), inst.db()), card);
  const int64_t till =
      id("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\") VALUES ('Till', 'نقدي "
         "(Cash)') RETURNING \"payMethodId\"");
  EXPECT_EQ(workshop::lookupFirstSeedSalesPaymentMethodID(inst.ctx(), inst.db()), till);
}

TEST_F(DemoSeeds, AcceptanceUsersAreReadyButCannotSignIn) {
  card("116", "Employees", "aggregate");
  auto& c = inst.ctx();
  restaurant::ensureRestaurantOpsSchema(c, inst.db());
  const int64_t techProfile =
      workshop::lookupSeedUserPermissionIDByTxt(c, inst.db(),
                                                auth::CanonicalPermissionCatalogTxt(
                                                    auth::maintenanceWorkshopPresetTokenTxt("maintenance-technician")));
  ASSERT_GT(techProfile, 0) << "the workshop presets make the technician profile";
  // Without it nothing is written.
  exec("UPDATE \"userPermission\" SET \"userPermissionIsDeleted\" = TRUE WHERE \"userPermissionId\" = ?", {techProfile});
  try {
    workshop::ensureMaintenanceWorkshopUATUsers(c, inst.db(), branch);
    ADD_FAILURE() << "users without a technician profile";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "maintenanceWave2Technician: missing permission template");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"account\" WHERE \"accountCode\" = 'EMP-MAINT-W2'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userRole\" WHERE \"userRoleTxt\" = 'Maintenance Technician'"), 0);
  exec("UPDATE \"userPermission\" SET \"userPermissionIsDeleted\" = FALSE WHERE \"userPermissionId\" = ?",
       {techProfile});

  workshop::ensureMaintenanceWorkshopUATUsers(c, inst.db(), branch);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"user\" u JOIN \"userRole\" r ON r.\"userRoleId\" = u.\"userRoleId\" WHERE "
                  "u.\"userIsActive\" = TRUE AND u.\"userPassword\" = '' AND u.\"userPermissionId\" > 0 AND "
                  "u.\"userEmployeeAccountId\" > 0 AND r.\"userRoleTxt\" IN ('Maintenance Technician', 'Maintenance "
                  "Reception', 'Maintenance Coordinator')"),
            3);
  const int64_t tech = workshop::lookupMaintenanceWorkshopUATUserID(c, inst.db(), "maint-tech-w2");
  ASSERT_GT(tech, 0);
  EXPECT_TRUE(workshop::isEligibleMaintenanceTechnician(c, inst.db(), branch, tech));
  EXPECT_EQ(status("MR-WORKSHOP-UAT-REG"), "Dispatched");
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceTicket\" t JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" "
                  "= t.\"maintenanceTicketMaintenanceRequestId\" WHERE r.\"maintenanceRequestReceiptNo\" = "
                  "'MR-WORKSHOP-UAT-REG' AND t.\"maintenanceTicketStatus\" = 'Assigned' AND "
                  "t.\"maintenanceTicketTechnicianUserId\" = ?",
                  {tech}),
            1);
  EXPECT_EQ(status("MR-W2-DEMO"), "Received");

  // An administrator's password and deactivation stand; the others come back.
  const int64_t recv = workshop::lookupMaintenanceWorkshopUATUserID(c, inst.db(), "maint-recv-w2");
  exec("UPDATE \"user\" SET \"userPassword\" = 'set-by-admin', \"userIsActive\" = FALSE WHERE \"userId\" = ?", {recv});
  exec("UPDATE \"user\" SET \"userIsActive\" = FALSE WHERE \"userId\" = ?", {tech});
  exec("UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'InWork'");
  workshop::ensureMaintenanceWorkshopUATUsers(c, inst.db(), branch);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"user\" WHERE \"userId\" = ? AND \"userIsActive\" = FALSE AND \"userPassword\" = "
                  "'set-by-admin'",
                  {recv}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"user\" WHERE \"userId\" = ? AND \"userIsActive\" = TRUE", {tech}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"maintenanceTicket\" WHERE \"maintenanceTicketStatus\" = 'Assigned'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"account\" WHERE \"accountCode\" = 'EMP-MAINT-W2'"), 1);
}

}  // namespace
