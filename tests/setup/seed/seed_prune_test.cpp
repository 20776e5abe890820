// The consistency repair: the seed rows of the other business activities
// soft-deleted, and the administrator linked to the demo employee.
#include <string>
#include <vector>

#include "setup/seed/seed_apply.hpp"
#include "setup/seed/seed_fixture.hpp"
#include "installation/install_settings.hpp"

namespace qorvan::seedtest {
namespace {

// Builds a database that holds the seed rows of several activities at once, so a test can see
// which of them a repair takes away. The result is read as a list of flags, one for each entry of
// kRows; the expected lists in the tests depend on that order.
class SeedPrune : public SeedDb {
 protected:
  void SetUp() override {
    SeedDb::SetUp();
    // The documents the workshop's demo reads, as the server's warm-up has them.
    setup::ensureMaintenanceSchemasForPurge(ctx, db);
    auto p = params("salesMaintenance");
    p.SeedKind = 1;
    seed(p);
    // Adds the rows of the other activities to the workshop's seed. Clinics needs no call of its
    // own, as the rows it keeps in the table below are the hospital's.
    inTx([&](db::Tx& tx) {
      for (const char* a : {"restaurant", "hospital", "pharmacy"})
        setup::seedActivityOperationalExtras(ctx, tx, params(a));
      setup::insertSeedIDepartment(ctx, tx, "مأكولات", 0);
      // One sample item for each code prefix. The pharmacy's is stored in lower case with blanks
      // around it, so the repair has to recognise it in spite of both.
      for (const char* code : {"ITEM-SM-T1", "ITEM-RST-T1", " item-ph-001 ", "ITEM-CL-T1"}) {
        tx.exec(ctx, "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES (?, ?)",
                {std::string(code), std::string("Sample ") + code});
      }
    });
  }
  // Whether each seed row is live, in the order of kRows.
  std::vector<bool> liveRows(const setup::sqlExecer& e) {
    std::vector<bool> out;
    for (const char* sql : kRows) {
      // Each entry of kRows is the end of a query, a table and its condition. It runs on the
      // executor passed in, so inside a transaction it sees changes that are not committed yet.
      auto r = e.query_row(ctx, std::string("SELECT COUNT(*) FROM ") + sql);
      out.push_back(r && r->get_int64(0) > 0);
    }
    return out;
  }
  // Thirteen rows, in the order of the column heads over the cases below. A new entry needs a new
  // flag in each expected list. A NULL deletion flag counts as live, which matters for the items
  // inserted without one.
  static constexpr const char* kRows[] = {
      "\"item\" WHERE \"itemCode\" = 'ITEM-SM-T1' AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
      "\"item\" WHERE \"itemCode\" = 'ITEM-RST-T1' AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
      "\"item\" WHERE \"itemCode\" = ' item-ph-001 ' AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
      "\"item\" WHERE \"itemCode\" = 'ITEM-CL-T1' AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
      "\"diningTable\" WHERE \"diningTableCode\" = 'TBL-01' AND \"diningTableIsDeleted\" IS DISTINCT FROM TRUE",
      "\"printType\" WHERE UPPER(\"printTypeCode\") = 'KITCHEN' AND \"printTypeIsDeleted\" IS DISTINCT FROM TRUE",
      "\"productionCenter\" WHERE UPPER(\"productionCenterCode\") = 'PC-MAIN' AND \"productionCenterIsDeleted\" IS "
      "DISTINCT FROM TRUE",
      "\"iDepartment\" WHERE \"iDepartmentTxt\" = 'مأكولات' AND \"iDepartmentIsDeleted\" IS DISTINCT FROM TRUE",
      "\"department\" WHERE UPPER(\"departmentCode\") = 'PHARMACY' AND \"departmentIsDeleted\" IS DISTINCT FROM TRUE",
      "\"account\" WHERE \"accountType\" = 6 AND UPPER(\"accountCode\") = 'PAT-DEMO' AND \"accountIsDeleted\" IS "
      "DISTINCT FROM TRUE",
      "\"service\" WHERE UPPER(\"serviceCode\") = 'SVC-GEN' AND \"serviceIsDeleted\" IS DISTINCT FROM TRUE",
      "\"maintenanceRequest\" WHERE \"maintenanceRequestReceiptNo\" = 'MR-W2-DEMO' AND \"maintenanceRequestIsDeleted\" "
      "IS DISTINCT FROM TRUE",
      "\"customerDevice\" WHERE \"customerDeviceSerial\" = 'DEV-W2-DEMO' AND \"customerDeviceIsDeleted\" IS DISTINCT "
      "FROM TRUE",
  };
};

// Each case repairs the full mix in a transaction of its own and rolls it back, so the next one
// starts from the same rows.
TEST_F(SeedPrune, EachActivityKeepsItsOwnSeed) {
  //                        retail rst  ph   cl   table kitch pc   dept pharm pat  svc  request device
  struct Case {
    const char* activity;
    std::vector<bool> live;
  };
  // The pharmacy, for example, keeps its own item, its department, the patient and the general
  // service: flags 3, 9, 10 and 11. The spelling in capitals with blanks must give the same result
  // as the plain name.
  const std::vector<Case> cases = {
      {"restaurant", {1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
      {"hospital", {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0}},
      {"clinics", {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0}},
      {"pharmacy", {0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0}},
      {"salesMaintenance", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {" SALESMAINTENANCE ", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {"sales", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // in a transaction: as sales
  };
  {
    db::Tx tx = db->begin(ctx);
    // Without this a 0 in a case could mean that the row had not been there to begin with.
    ASSERT_EQ(liveRows(tx), std::vector<bool>(std::size(kRows), true));
  }
  for (const auto& c : cases) {
    db::Tx tx = db->begin(ctx);
    setup::repairOperationalSeedConsistency(ctx, tx, c.activity);
    EXPECT_EQ(liveRows(tx), c.live) << "'" << c.activity << "'";
    // Repeating the repair must neither remove more nor bring anything back.
    setup::repairOperationalSeedConsistency(ctx, tx, c.activity);
    EXPECT_EQ(liveRows(tx), c.live) << "again '" << c.activity << "'";
    tx.rollback();
  }
}

// Called on the handle, an empty activity is looked up in the stored settings, here "restaurant".
// The same empty string inside a transaction is taken as sales, as the last case above shows.
TEST_F(SeedPrune, AnEmptyActivityOnTheHandleIsTheStoredOne) {
  setup::installsettings::SetSystemActivity(ctx, db, "restaurant");
  setup::repairOperationalSeedConsistency(ctx, db, "");
  // Opened after the repair, so it reads what the repair committed. The list equals the restaurant
  // case above.
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  EXPECT_EQ(liveRows(tx), (std::vector<bool>{1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
}

TEST_F(SeedPrune, TheAdministratorPointsAtTheDemoEmployee) {
  const int64_t first = count(
      "SELECT \"accountId\" FROM \"account\" WHERE \"accountCode\" = 'EMP-DEMO' AND "
      "\"accountIsDeleted\" IS DISTINCT FROM TRUE");
  ASSERT_GT(first, 0);
  // With the demo employee gone, the sync has to make a new one before it can link user 1.
  exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountId\" = ?", {first});
  setup::syncSeedAdminEmployeeLinksExec(ctx, db, params("salesMaintenance"));
  const int64_t again = count(
      "SELECT \"accountId\" FROM \"account\" WHERE \"accountCode\" = 'EMP-DEMO' AND "
      "\"accountIsDeleted\" IS DISTINCT FROM TRUE");
  // A larger id shows that a new account was written and the deleted one was not revived.
  EXPECT_GT(again, first);
  EXPECT_EQ(count("SELECT \"userEmployeeAccountId\" FROM \"user\" WHERE \"userId\" = 1"), again);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"department\" WHERE \"departmentCode\" = 'MAIN' AND \"departmentShowInBooking\" "
                  "= TRUE"),
            1);

  // No branch and no main department: user 1 keeps both.
  int64_t north = 0;
  inTx([&](db::Tx& tx) {
    north =
        tx.query_row(ctx, "INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"")->get_int64(0);
  });
  const int64_t dept = count("SELECT MIN(\"departmentId\") FROM \"department\" WHERE \"departmentCode\" = 'MAIN'");
  // Gives user 1 a branch and a department by hand. With BranchID 0 and the main department
  // deleted, the sync has nothing to put in their place, and the two values must survive.
  exec("UPDATE \"user\" SET \"userBranchId\" = ?, \"userDepartmentId\" = ? WHERE \"userId\" = 1", {north, dept});
  exec("UPDATE \"department\" SET \"departmentIsDeleted\" = TRUE WHERE \"departmentCode\" = 'MAIN'");
  auto p = params("salesMaintenance");
  p.BranchID = 0;
  setup::syncSeedAdminEmployeeLinksExec(ctx, db, p);
  EXPECT_EQ(count("SELECT \"userBranchId\" FROM \"user\" WHERE \"userId\" = 1"), north);
  EXPECT_EQ(count("SELECT \"userDepartmentId\" FROM \"user\" WHERE \"userId\" = 1"), dept);
  EXPECT_EQ(count("SELECT \"userEmployeeAccountId\" FROM \"user\" WHERE \"userId\" = 1"), again);
}

}  // namespace
}  // namespace qorvan::seedtest
