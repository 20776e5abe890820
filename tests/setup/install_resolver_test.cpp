/*
 * Registers the installation resolver and checks where the database DSN then comes from: the pair
 * an install.json implies while QORVAN_DATABASE is unset, and the variable once it is set.
 */
#include "setup/install_resolver.hpp"

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "core/dsn.hpp"
#include "install_fixture.hpp"

namespace qorvan::setup {
namespace {

class InstallResolver : public testing::InstallFixture {
 protected:
  // The resolver and the cached credentials outlive a test, so both are reset before the base
  // class removes the folder.
  void TearDown() override {
    core::config::SetInstallMainPathResolver(nullptr);
    core::firebird::ResetDefaultCredentialsForTest();
    InstallFixture::TearDown();
  }
};

TEST_F(InstallResolver, ConfigurationFallsBackToTheManifestsPair) {
  setenv("QORVAN_DB_PASSWORD", "test-only");
  core::firebird::ResetDefaultCredentialsForTest();
  Manifest m;
  m.SystemFolder = path("inst/data");
  // Lies one level above the working folder root/work/run.
  WriteFile(path("work/install.json"), m);

  RegisterInstallResolver();
  std::string dsn = core::config::resolveDatabaseDSN();
  EXPECT_EQ(dsn, core::firebird::DefaultDSN(path("inst/data/QORVANDB.FDB")));

  // QORVAN_DATABASE, when set, still comes first.
  setenv("QORVAN_DATABASE", path("env/QORVANDB.FDB"));
  EXPECT_EQ(core::config::resolveDatabaseDSN(), core::firebird::DefaultDSN(path("env/QORVANDB.FDB")));
}

}  // namespace
}  // namespace qorvan::setup
