// firebird.conf and the Super server mode: the text change, and the stop,
// write and start around it.
#include "setup/firebird_server_mode.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "install_fixture.hpp"
#include "support/firebird_fakes.hpp"

namespace qorvan::setup {
namespace {

namespace fs = std::filesystem;

TEST(ServerModeText, CasesOfTheConfigurationFile) {
  const struct {
    const char* name;
    std::string conf;
    std::optional<std::string> want;  // nothing: left alone
  } cases[] = {
      {"Debian's shipped commented entry", "# comment\n#ServerMode = Super\nRemoteServicePort = 3050\n", std::nullopt},
      {"active entry without blanks", "ServerMode=Super\n", std::nullopt},
      {"Classic", "A = 1\r\nServerMode = Classic\r\nB = 2\r\n", "A = 1\r\nServerMode = Super\nB = 2\r\n"},
      {"commented SuperClassic and active Classic", "#ServerMode = SuperClassic\nServerMode = Classic\n",
       "ServerMode = Super\nServerMode = Super\n"},
      {"commented Super beside an active Classic", "#ServerMode = Super\n ServerMode = Classic\n",
       "ServerMode = Super\nServerMode = Super\n"},
      {"blank lines before the entry are taken with it", "A = 1\n\n\n  ServerMode = Classic\nB = 2",
       "A = 1\nServerMode = Super\nB = 2"},
      {"no entry, two trailing blank lines", "A = 1\r\n\r\n\r\n", "A = 1\r\nServerMode = Super\r\n"},
      {"no entry at all", "", "\r\nServerMode = Super\r\n"},
      {"lower-case entry is not recognised", "servermode = super\n", "servermode = super\r\nServerMode = Super\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(serverModeSuperText(c.conf), c.want) << c.name;
}

// Service events in order, each with the configuration text at that moment.
class OrderedServices final : public platform::ServiceControl {
 public:
  explicit OrderedServices(std::string conf) : conf_(std::move(conf)) {}
  std::vector<std::string> events;
  bool isRunning = true;

  bool exists(const std::string& name) override { return name == "firebird3.0"; }
  bool running(const std::string&) override { return isRunning; }
  std::string start(const std::string& name) override {
    events.push_back("start " + name + ": " + text());
    isRunning = true;
    return {};
  }
  void stop(const std::string& name) override {
    events.push_back("stop " + name + ": " + text());
    isRunning = false;
  }

 private:
  std::string text() const {
    std::ifstream in(conf_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string conf_;
};

class ServerModeFile : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    if (IsSkipped()) return;
    write("fb/isql-fb", "");
    write("etc/unrelated.txt", "");
    m_ = fake_.machine();
    m_->firebirdConfFolders = {path("etc")};
  }
  std::string read(const std::string& rel) {
    std::ifstream in(path(rel));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::FakeMachine fake_;
  std::shared_ptr<FirebirdMachine> m_;
};

TEST_F(ServerModeFile, ChangedFileIsWrittenWhileTheServiceIsStopped) {
  write("etc/firebird.conf", "ServerMode = Classic\n");
  OrderedServices services(path("etc/firebird.conf"));
  m_->services = &services;
  ASSERT_NO_THROW(EnsureFirebirdServerModeSuper(*m_, path("fb/isql-fb"), ""));
  EXPECT_EQ(read("etc/firebird.conf"), "ServerMode = Super\n");
  EXPECT_EQ(services.events, (std::vector<std::string>{"stop firebird3.0: ServerMode = Classic\n",
                                                       "start firebird3.0: ServerMode = Super\n"}));
  EXPECT_EQ(fake_.killer.killed.empty(), false) << "left-over server processes are ended while stopped";
}

TEST_F(ServerModeFile, SuperAlreadyStopsNothing) {
  write("etc/firebird.conf", "#ServerMode = Super\n");
  OrderedServices services(path("etc/firebird.conf"));
  services.isRunning = false;
  m_->services = &services;
  ASSERT_NO_THROW(EnsureFirebirdServerModeSuper(*m_, path("fb/isql-fb"), ""));
  EXPECT_EQ(read("etc/firebird.conf"), "#ServerMode = Super\n");
  // Only made sure it runs.
  EXPECT_EQ(services.events, (std::vector<std::string>{"start firebird3.0: #ServerMode = Super\n"}));
  EXPECT_TRUE(fake_.killer.killed.empty());
}

TEST_F(ServerModeFile, FileBesideIsqlWhenTheSystemFolderHasNone) {
  write("fb/firebird.conf", "ServerMode = SuperClassic\n");
  ASSERT_NO_THROW(EnsureFirebirdServerModeSuper(*m_, path("fb/isql-fb"), ""));
  EXPECT_EQ(read("fb/firebird.conf"), "ServerMode = Super\n");
  EXPECT_EQ(fake_.services.stopped, std::vector<std::string>{"firebird3.0"});
}

TEST_F(ServerModeFile, Failures) {
  auto errorOf = [&](const std::string& isql) -> std::string {
    try {
      EnsureFirebirdServerModeSuper(*m_, isql, "");
    } catch (const core::Error& e) {
      return e.text();
    }
    return "no error";
  };
  EXPECT_EQ(errorOf(path("fb/none")), "isqlNotFound");
  // No file anywhere.
  EXPECT_EQ(errorOf(path("fb/isql-fb")).rfind("readFirebirdConf: open " + path("fb/firebird.conf"), 0), 0u);
  EXPECT_TRUE(fake_.services.stopped.empty());
  // A file that reads but cannot be written (root too): the services stay
  // stopped.
  fs::create_symlink("/proc/version", path("etc/firebird.conf"));
  EXPECT_EQ(errorOf(path("fb/isql-fb")).rfind("writeFirebirdConf: ", 0), 0u);
  EXPECT_EQ(fake_.services.stopped, std::vector<std::string>{"firebird3.0"});
  EXPECT_TRUE(fake_.services.started.empty());
}

}  // namespace
}  // namespace qorvan::setup
