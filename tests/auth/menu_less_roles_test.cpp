// Roles without menu rows: once per database the ones that exist keep
// what they had (the full-access flag), roles made afterwards start with
// only the rows open to every signed-in user and what their tokens open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "auth/full_access.hpp"
#include "auth/permission_store.hpp"
#include "auth/role_menus.hpp"
#include "db/querier.hpp"
#include "masters/txt_master.hpp"
#include "support/http_call.hpp"
#include "support/log_capture.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
namespace ts = qorvan::testsupport;

namespace {

class MenuLessRoles : public ::testing::Test {
 protected:
  int64_t rawRole(const std::string& txt) {
    return inst.insertID("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES (?) RETURNING \"userRoleId\"", {txt});
  }
  bool flagged(int64_t role) { return auth::loadUserRoleFullAccessFlagByID(inst.ctx(), inst.db(), role); }

  api::App app;
  ts::SignInInstall inst{app};
};

TEST_F(MenuLessRoles, RolesOfAnOlderDatabaseKeepTheirReachOnceAndLaterOnesStartRestricted) {
  // A database from before: roles, one with menus, no mark yet.
  org::ensureTxtMasterSchema(inst.ctx(), inst.db(), org::txtMasterBySlug("user-roles"));
  auth::ensureRoleMenuPermissionSchema(inst.ctx(), inst.db());
  const int64_t desk = rawRole("Desk"), menus = rawRole("Menus"), gone = rawRole("Gone");
  auth::replaceRoleMenuPermissions(inst.ctx(), inst.db(), menus, {"sales-invoice-list"}, std::nullopt);
  {
    db::Tx tx = inst.db()->begin(inst.ctx());
    tx.exec(inst.ctx(), "UPDATE \"userRole\" SET \"userRoleIsDeleted\" = TRUE WHERE \"userRoleId\" = ?", {gone});
    tx.commit();
  }
  ts::LogCapture log;
  auth::keepMenuLessRolesUnrestrictedOnce(inst.ctx(), inst.db());
  EXPECT_TRUE(flagged(desk));
  EXPECT_FALSE(flagged(menus));
  const auto noted = log.matching("without menu rows keep full access");
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_NE(noted[0].find("1 role"), std::string::npos) << noted[0];

  // Made afterwards: restricted, and a second run (another process, a
  // restart) changes nothing and logs nothing.
  const int64_t fresh = rawRole("Fresh");
  auth::keepMenuLessRolesUnrestrictedOnce(inst.ctx(), inst.db());
  EXPECT_FALSE(flagged(fresh));
  EXPECT_EQ(log.matching("without menu rows keep full access").size(), 1u);
}

// A database this version makes has no roles at its first start (the
// warm-up marks it then): roles planted or made later start restricted,
// and nothing is logged.
TEST_F(MenuLessRoles, ANewDatabaseIsMarkedAtItsFirstStartAndItsRolesStartRestricted) {
  ts::LogCapture log;
  auth::keepMenuLessRolesUnrestrictedOnce(inst.ctx(), inst.db());
  const int64_t planted = rawRole("Planted");
  auth::keepMenuLessRolesUnrestrictedOnce(inst.ctx(), inst.db());
  EXPECT_FALSE(flagged(planted));
  EXPECT_TRUE(log.matching("without menu rows keep full access").empty());
  auto router = api::NewRouter(app, false, api::serverModules());
  const std::string token = ts::addSignedInUser(*router, inst, "planted", {.roleID = planted});
  ts::Call c{.method = "DELETE", .target = "/api/v1/branches/1"};
  c.headers.push_back({"Authorization", "Bearer " + token});
  EXPECT_EQ(ts::statusAndMessage(ts::serve(*router, c)), "403 forbiddenOperation");
}

// A role made now, without menus, and a profile without tokens: the rows of
// the screens are refused, what every signed-in user may call is not; its
// tokens open their own screens only.
TEST_F(MenuLessRoles, ANewRoleWithoutMenusReachesOnlyOpenRowsAndItsTokens) {
  auto router = api::NewRouter(app, false, api::serverModules());
  const std::string bare = ts::addSignedInUser(*router, inst, "bare", {.roleID = ts::addMenuRole(inst, "New role", {})});
  const int64_t delivery = inst.insertID(
      "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES ('Delivery') RETURNING \"userPermissionId\"");
  auth::syncPermissionTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), delivery,
                                          {"delivery.view", "delivery.assign"}, std::nullopt);
  const std::string courier =
      ts::addSignedInUser(*router, inst, "courier",
                          {.roleID = ts::addMenuRole(inst, "Couriers", {}), .permissionID = delivery});
  const auto call = [&](const std::string& token, const std::string& method, const std::string& path) {
    ts::Call c{.method = method, .target = "/api/v1" + path};
    c.headers.push_back({"Authorization", "Bearer " + token});
    if (method != "GET") {
      c.body = "{}";
      c.headers.push_back({"Content-Type", "application/json"});
    }
    return ts::serve(*router, c);
  };
  for (const std::string& token : {bare, courier}) {
    for (const auto& [method, path] :
         std::vector<std::pair<std::string, std::string>>{{"DELETE", "/branches/1"},
                                                          {"DELETE", "/taxes/1"},
                                                          {"DELETE", "/currencies/1"},
                                                          {"PUT", "/currencies/1"},
                                                          {"DELETE", "/warehouses/1"},
                                                          {"POST", "/purchase-invoices/1/unpost"},
                                                          {"POST", "/journals/1/unpost"},
                                                          {"POST", "/sales-invoices/1/documents"},
                                                          {"GET", "/reports/trial-balance"}}) {
      const auto r = call(token, method, path);
      EXPECT_EQ(ts::statusAndMessage(r), "403 forbiddenOperation") << method << " " << path;
    }
    EXPECT_NE(call(token, "GET", "/install/system-activity").status, 403);
  }
  // What the client shows matches: no menu is open to the bare role.
  const auto mine = call(bare, "GET", "/me/allowed-menus");
  EXPECT_EQ(mine.json()["unrestricted"], false);
}

}  // namespace
