// The first embedded sign-in of the process starts the engine's daemon;
// later ones start nothing more. A program of its own: the warm-up runs at
// most once per process.
#include <gtest/gtest.h>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "support/log_capture.hpp"
#include "support/signin_fixture.hpp"
#include "../engine_fixture.hpp"

namespace qorvan::printingtest {
namespace {

class SignInWarmup : public StandInEngine {
 protected:
  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  api::App app;
};

TEST_F(SignInWarmup, ManyEmbeddedSignInsStartTheDaemonOnce) {
  testsupport::SignInInstall inst{app};
  // The fixture's installation has no engine; this test's has one.
  core::env::set("QORVAN_REPORT_ENGINE_ROOT", root.string());
  auto router = api::NewRouter(app, false, api::serverModules());
  inst.addUser({.username = "amira", .password = "pass-word-1", .roleID = testsupport::addEveryMenuRole(inst, "Staff")});
  testsupport::LogCapture log;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(testsupport::signInThrough(*router, inst, "amira", "pass-word-1").empty());
  ASSERT_TRUE(printing::reportengine::waitPrewarmIdle(std::chrono::seconds(40)));
  EXPECT_EQ(starts(), 1u);
  EXPECT_TRUE(printing::reportengine::isDaemonHealthyNow());
  EXPECT_EQ(log.matching("report-engine daemon ready at ").size(), 1u);
}

}  // namespace
}  // namespace qorvan::printingtest
