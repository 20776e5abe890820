#pragma once
// A throw-away installation with a Firebird folder of its own (an isql that
// is never run, the runner being fake, and a security database beside it),
// the configured login set and the recording fakes as the machine.
#include <memory>

#include "core/dsn.hpp"
#include "install_fixture.hpp"
#include "support/firebird_fakes.hpp"

namespace qorvan::setup::testing {

class FakeFirebirdFixture : public InstallFixture {
 public:
  static constexpr const char* kConfigured = "con'figured";
  static constexpr const char* kBootstrap = "boot-pw";

 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    if (IsSkipped()) return;
    write("fb/isql-fb", "");
    write("fb/security3.fdb", "");
    setenv("QORVAN_ISQL", path("fb/isql-fb"));
    setenv("QORVAN_DB_USER", "SYSDBA");
    setenv("QORVAN_DB_PASSWORD", kConfigured);
    setenv("QORVAN_FIREBIRD_BOOTSTRAP_PASSWORD", kBootstrap);
    setenv("QORVAN_FIREBIRD_SERVICE", "");
    core::firebird::ResetDefaultCredentialsForTest();
    m_ = fake_.machine();
  }
  void TearDown() override {
    InstallFixture::TearDown();
    core::firebird::ResetDefaultCredentialsForTest();
  }
  // The server takes the configured login at once: the wire set-up changes
  // nothing.
  void acceptConfiguredLogin() {
    fake_.runner.respond = [](const RecordedRun& r) {
      return r.envValue("ISC_PASSWORD") == kConfigured ? FakeRunner::ok() : FakeRunner::fail("login refused");
    };
  }

  FakeMachine fake_;
  std::shared_ptr<FirebirdMachine> m_;
};

}  // namespace qorvan::setup::testing
