// Choosing the hospital in the settings of an installation the operational
// defaults seeded brings the hospital's ready-made staff roles; one seeded
// without them stays without.
#include <gtest/gtest.h>

#include "../clinic/clinic_fixture.hpp"
#include "auth/activity_kits.hpp"

namespace qorvan::testsupport {
namespace {

class ActivityKit : public ClinicHttp {
 protected:
  int64_t roles(const std::string& txt) {
    return count(
        "SELECT COUNT(*) FROM \"userRole\" WHERE \"userRoleTxt\" = ? AND \"userRoleIsDeleted\" IS DISTINCT "
        "FROM TRUE",
        {txt});
  }
  Reply choose(const char* activity) {
    return call("PUT", "/api/v1/install/system-activity", std::string(R"({"systemActivity":")") + activity + "\"}");
  }
};

TEST_F(ActivityKit, TheHospitalsRolesComeWhereAKitWasSeeded) {
  // SetUp chose the hospital on an installation with no kit.
  EXPECT_EQ(roles("تمريض"), 0);
  auth::EnsureActivityPermissionKit(inst.ctx(), inst.db(), "clinics");
  ASSERT_EQ(choose("clinics").status, 200);
  EXPECT_EQ(roles("تمريض"), 0);
  ASSERT_EQ(choose("hospital").status, 200);
  for (const char* role : {"تمريض", "طبيب مستشفى", "استقبال عيادات"}) EXPECT_EQ(roles(role), 1) << role;
  // Chosen again, nothing is made twice.
  ASSERT_EQ(choose("hospital").status, 200);
  EXPECT_EQ(roles("تمريض"), 1);
}

}  // namespace
}  // namespace qorvan::testsupport
