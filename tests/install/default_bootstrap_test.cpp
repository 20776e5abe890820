// The default bootstrap of a template database on a real embedded pair:
// what it writes, what a second run leaves, and the missing administrator.
#include "install/default_bootstrap.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "auth/user_identity.hpp"
#include "core/env.hpp"
#include "db/database.hpp"
#include "installation/install_settings.hpp"
#include "installation/operational_db_probe.hpp"
#include "support/temp_db.hpp"

namespace qorvan::install {
namespace {

namespace settings = setup::installsettings;

class DefaultBootstrap : public ::testing::Test {
 protected:
  void SetUp() override {
    auth::ResetUserIdentityForTest();
    db = inst.open_main();
  }
  void TearDown() override {
    db->close();
    auth::ResetUserIdentityForTest();
  }
  void bootstrap() { ApplyDefaultBootstrap(ctx, db, serverBootstrapSteps()); }
  int64_t count(const std::string& sql, db::Params params = {}) {
    return db->query_row(ctx, sql, params)->get_int64(0);
  }

  core::env::ScopedSet key{"QORVAN_USER_IDENTITY_KEY", "template-bootstrap-test-key"};
  core::env::ScopedSet name{"QORVAN_DEFAULT_ADMIN_USERNAME", " Admin "};
  core::env::ScopedSet password{"QORVAN_DEFAULT_ADMIN_PASSWORD", "Templ@te-1"};
  testsupport::TempInstall inst;
  core::Context ctx = core::Context::background();
  std::shared_ptr<db::Database> db;
};

TEST_F(DefaultBootstrap, WritesTheDefaultCompanyOnceAndUserOneEachTime) {
  bootstrap();
  auto user = db->query_row(ctx,
                            "SELECT u.\"userName\", u.\"userNameLookup\", u.\"userPassword\", r.\"userRoleTxt\", "
                            "p.\"userPermissionTxt\", b.\"branchTxt\", u.\"userIsActive\" FROM \"user\" u "
                            "JOIN \"userRole\" r ON r.\"userRoleId\" = u.\"userRoleId\" "
                            "JOIN \"userPermission\" p ON p.\"userPermissionId\" = u.\"userPermissionId\" "
                            "JOIN \"branch\" b ON b.\"branchId\" = u.\"userBranchId\" WHERE u.\"userId\" = 1");
  ASSERT_TRUE(user);
  const auto identity = auth::GetUserIdentity();
  EXPECT_TRUE(identity->IsEncryptedUsername(user->get_string(0)));
  EXPECT_EQ(identity->DecryptUsername(user->get_string(0)), identity->PrepareUsername("admin").normalized);
  EXPECT_EQ(user->get_string(1), identity->LookupHash(identity->PrepareUsername("admin").normalized));
  EXPECT_TRUE(auth::IsBcryptHash(user->get_string(2)));
  EXPECT_TRUE(auth::VerifyPassword(user->get_string(2), "Templ@te-1"));
  EXPECT_EQ(user->get_string(3), "Administrator");
  EXPECT_EQ(user->get_string(4), "admin.full");
  EXPECT_EQ(user->get_string(5), "الشركة الرئيسية");
  EXPECT_TRUE(user->get_bool(6));

  EXPECT_EQ(count("SELECT COUNT(*) FROM \"rolePermissionLink\" l JOIN \"userRole\" r ON r.\"userRoleId\" = "
                  "l.\"rolePermissionLinkRoleId\" JOIN \"userPermission\" p ON p.\"userPermissionId\" = "
                  "l.\"rolePermissionLinkPermissionId\" WHERE r.\"userRoleTxt\" = 'Administrator' AND "
                  "p.\"userPermissionTxt\" = 'admin.full'"),
            1);
  auto currency = db->query_row(ctx,
                                "SELECT \"currencyTxt2\", \"currencyValue\" FROM \"currency\" "
                                "WHERE \"currencyTxt\" = 'جنيه مصري'");
  ASSERT_TRUE(currency);
  EXPECT_EQ(currency->get_string(0), "EGP");
  EXPECT_EQ(currency->get_decimal(1), core::Decimal::from_int(1));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"branch\" b JOIN \"country\" c ON c.\"countryId\" = b.\"branchCountryId\" "
                  "WHERE b.\"branchTxt\" = 'الشركة الرئيسية' AND c.\"countryValue\" = 20"),
            1);
  auto shift = db->query_row(ctx,
                             "SELECT \"workShiftStartTime\", \"workShiftEndTime\", \"workShiftTxt\", "
                             "\"workShiftBranchId\" FROM \"workShift\" WHERE \"workShiftCode\" = 'WS-MAIN'");
  ASSERT_TRUE(shift);
  EXPECT_EQ(shift->get_string(0), "08:00");
  EXPECT_EQ(shift->get_string(1), "17:00");
  EXPECT_EQ(shift->get_string(2), "الوردية الرئيسية");
  const settings::Row s = settings::Get(ctx, db);
  EXPECT_EQ(s.SystemActivity, "sales");
  EXPECT_TRUE(s.OnboardingComplete);
  // The next user written gets id 2, not 1 again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"user\""), 1);

  // Again, under another password: only user 1 changes.
  core::env::ScopedSet other{"QORVAN_DEFAULT_ADMIN_PASSWORD", "Second-2"};
  bootstrap();
  EXPECT_TRUE(auth::VerifyPassword(
      db->query_row(ctx, "SELECT \"userPassword\" FROM \"user\" WHERE \"userId\" = 1")->get_string(0), "Second-2"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"user\""), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userRole\" WHERE \"userRoleTxt\" = 'Administrator'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"userPermission\" WHERE \"userPermissionTxt\" = 'admin.full'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"branch\""), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"currency\" WHERE \"currencyTxt\" = 'جنيه مصري'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"workShift\" WHERE LOWER(\"workShiftCode\") = 'ws-main'"), 1);
  // No item of any kind.
  if (setup::relationExists(ctx, db, "item")) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"item\""), 0);
  }
}

TEST_F(DefaultBootstrap, AResetTemplateStillOwesItsFirstRun) {
  settings::MarkFirstRunComplete(ctx, db, "restaurant", 1);
  settings::ResetTemplateFirstRunFlags(ctx, db);
  bootstrap();
  EXPECT_TRUE(settings::IsFirstRunPending(ctx, db));
  EXPECT_TRUE(settings::IsOnboardingComplete(ctx, db));
  EXPECT_EQ(settings::Get(ctx, db).SystemActivity, "sales");
}

TEST_F(DefaultBootstrap, WithoutTheDefaultAdministratorNothingIsWritten) {
  for (const char* blank : {"QORVAN_DEFAULT_ADMIN_USERNAME", "QORVAN_DEFAULT_ADMIN_PASSWORD"}) {
    for (std::optional<std::string> value : {std::optional<std::string>(" "), std::optional<std::string>()}) {
      core::env::ScopedSet unset{blank, value};
      try {
        bootstrap();
        ADD_FAILURE() << blank << " blank was accepted";
      } catch (const core::Error& e) {
        EXPECT_EQ(e.text(), kErrDefaultAdminRequired) << blank;
      }
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0"), 0);
}

}  // namespace
}  // namespace qorvan::install
