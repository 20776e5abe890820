// Template deployment into a data folder: the refusals that touch nothing,
// the template checks, a copy that fails the operational check, and a
// complete deployment of a ready pair.
#include "setup/deploy_template.hpp"

#include <gtest/gtest.h>

#include "fake_firebird_fixture.hpp"
#include "session/pool_profile.hpp"
#include "support/operational_pair.hpp"
#include "support/temp_db.hpp"

namespace qorvan::setup {
namespace {

namespace fs = std::filesystem;

TEST(TemplateFile, SizeAndKind) {
  testsupport::TempInstall inst;
  const std::string dir = inst.root();
  auto sized = [&](const std::string& name, size_t n) {
    std::ofstream(dir + "/" + name) << std::string(n, '\0');
    return dir + "/" + name;
  };
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {sized("short.fdb", 524287), "tooSmall: 524287"},
      {sized("exact.fdb", 524288), ""},
      {dir + "/data", "notAFile"},
      {dir + "/none.fdb", "stat " + dir + "/none.fdb: No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      validateTemplateFDB(c.path);
    } catch (const core::Error& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.want) << c.path;
  }
}

class DeployTemplate : public testing::FakeFirebirdFixture {
 protected:
  void SetUp() override {
    FakeFirebirdFixture::SetUp();
    if (IsSkipped()) return;
    write("etc/firebird.conf", "ServerMode = Super\n");
    m_->firebirdConfFolders = {path("etc")};
    acceptConfiguredLogin();
    data_ = path("inst/data");
  }
  void templateOf(size_t mainBytes, size_t filesBytes) {
    write("tpl/QORVANDB.FDB", std::string(mainBytes, '\0'));
    if (filesBytes) write("tpl/QORVANDBFILES.FDB", std::string(filesBytes, '\0'));
  }
  std::string deploy(bool force, DeployTemplateError* failure = nullptr) {
    try {
      result_ = DeployTemplateDatabases(*m_, opener_, {.Folder = data_, .TemplateDir = path("tpl"), .Force = force});
    } catch (const DeployTemplateError& e) {
      if (failure) *failure = e;
      return e.text();
    }
    return "";
  }
  std::string read(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  session::PoolSettings opener_;
  std::string data_;
  ProbeResult result_;
};

TEST_F(DeployTemplate, RefusalsTouchNothing) {
  templateOf(600000, 0);
  write("inst/data/QORVANDB.FDB", "live main");
  write("inst/data/QORVANDBFILES.FDB", "live files");
  EXPECT_EQ(deploy(false), "folderNotEmpty");
  // A template without its files database: the pair stays.
  EXPECT_EQ(deploy(true).rfind("templateFilesMissing: stat " + path("tpl/QORVANDBFILES.FDB") + ": No such file", 0), 0u);
  templateOf(524287, 600000);
  EXPECT_EQ(deploy(true), "templateMainMissing: tooSmall: 524287");
  EXPECT_EQ(read(data_ + "/QORVANDB.FDB"), "live main");
  EXPECT_EQ(read(data_ + "/QORVANDBFILES.FDB"), "live files");
  // A partial pair is never replaced.
  fs::remove(data_ + "/QORVANDBFILES.FDB");
  templateOf(600000, 600000);
  DeployTemplateError failure(ProbeResult{}, core::Error(""));
  EXPECT_EQ(deploy(true, &failure), "folderNotEmpty");
  EXPECT_EQ(failure.probe().Mode, "partial");
  EXPECT_EQ(read(data_ + "/QORVANDB.FDB"), "live main");
  EXPECT_TRUE(fake_.runner.runs.empty());
  EXPECT_TRUE(fake_.services.started.empty());
  EXPECT_TRUE(fake_.rights.grants.empty());
}

TEST_F(DeployTemplate, CopyThatFailsTheOperationalCheckIsRemoved) {
  templateOf(524288, 524288);
  DeployTemplateError failure(ProbeResult{}, core::Error(""));
  const std::string got = deploy(false, &failure);
  EXPECT_EQ(got.rfind("deployedDbInvalid: ", 0), 0u) << got;
  EXPECT_EQ(failure.probe().Folder, data_);
  EXPECT_FALSE(fs::exists(data_ + "/QORVANDB.FDB"));
  EXPECT_FALSE(fs::exists(data_ + "/QORVANDBFILES.FDB"));
  // The server was readied before the check.
  EXPECT_EQ(fake_.rights.grants.size(), 1u);
}

TEST_F(DeployTemplate, ReadyPairReplacesTheOldOneWithForce) {
  {
    testsupport::TempInstall tpl;
    auto db = tpl.open_main();
    testsupport::fillOperationalPair(core::Context::background(), db);
    db->close();
    ASSERT_GE(fs::file_size(tpl.main_path()), static_cast<uintmax_t>(kTemplateMinBytes));
    ASSERT_GE(fs::file_size(tpl.files_path()), static_cast<uintmax_t>(kTemplateMinBytes));
    fs::create_directories(path("tpl"));
    fs::copy_file(tpl.main_path(), path("tpl/QORVANDB.FDB"));
    fs::copy_file(tpl.files_path(), path("tpl/QORVANDBFILES.FDB"));
  }
  write("inst/data/QORVANDB.FDB", "old main");
  write("inst/data/QORVANDBFILES.FDB", "old files");
  ASSERT_EQ(deploy(true), "");
  EXPECT_EQ(result_.Mode, "legacy");
  EXPECT_EQ(result_.MessageCode, "setup.deployedOk");
  EXPECT_TRUE(result_.MainExists && result_.FilesExists);
  EXPECT_EQ(result_.MainPath, data_ + "/QORVANDB.FDB");
  EXPECT_EQ(fs::file_size(result_.MainPath), fs::file_size(path("tpl/QORVANDB.FDB")));
  EXPECT_EQ(fs::file_size(result_.FilesPath), fs::file_size(path("tpl/QORVANDBFILES.FDB")));
  // The server's group may write the copies.
  EXPECT_NE(fs::status(result_.MainPath).permissions() & fs::perms::group_write, fs::perms::none);
  EXPECT_EQ(read(path("etc/firebird.conf")), "ServerMode = Super\n");
}

}  // namespace
}  // namespace qorvan::setup
