#include "setup/firebird_prepare.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/dsn.hpp"
#include "fake_firebird_fixture.hpp"

namespace qorvan::setup {
namespace {

using namespace std::chrono_literals;
using testing::FakeMachine;
using testing::FakeRunner;
using testing::RecordedRun;

constexpr const char* kConfigured = testing::FakeFirebirdFixture::kConfigured;
constexpr const char* kBootstrap = testing::FakeFirebirdFixture::kBootstrap;

class FirebirdPrepare : public testing::FakeFirebirdFixture {
 protected:
  // Runs on the security database file itself (stage C).
  bool onSecurityFile(const RecordedRun& r) const {
    return std::find(r.argv.begin(), r.argv.end(), path("fb/security3.fdb")) != r.argv.end();
  }
  std::vector<RecordedRun> fileRuns() const {
    std::vector<RecordedRun> out;
    for (const auto& r : fake_.runner.runs)
      if (onSecurityFile(r)) out.push_back(r);
    return out;
  }
  static constexpr const char* kLoginRefused =
      "Statement failed, SQLSTATE = 28000\nYour user name and password are not defined. Ask your database "
      "administrator to set up a Firebird login.";
};

TEST_F(FirebirdPrepare, AdministratorAlreadyOnTheConfiguredPasswordStopsNothing) {
  // Stage A's second attempt (the configured password) is accepted.
  fake_.runner.respond = [](const RecordedRun& r) {
    return r.envValue("ISC_PASSWORD") == kConfigured ? FakeRunner::ok() : FakeRunner::fail("login refused");
  };
  ASSERT_NO_THROW(ConfigureFirebirdWireAuth(*m_, "", ""));
  ASSERT_GE(fake_.runner.runs.size(), 2u);
  EXPECT_EQ(fake_.runner.runs[0].envValue("ISC_PASSWORD"), kBootstrap);
  EXPECT_EQ(fake_.runner.runs[1].envValue("ISC_PASSWORD"), kConfigured);
  // The quote of the password is doubled in the statement.
  EXPECT_NE(fake_.runner.runs[1].stdinText.find("PASSWORD 'con''figured' USING PLUGIN Srp;"), std::string::npos);
  EXPECT_TRUE(fake_.services.stopped.empty());
  EXPECT_TRUE(fake_.killer.killed.empty());

  // The preparation sees the login work at once and changes nothing.
  fake_.runner.runs.clear();
  fake_.acceptedLogins = {kConfigured};
  fake_.runner.respond = [](const RecordedRun&) { return FakeRunner::fail("Debian refuses security.db"); };
  CreateEmptyOptions o;
  o.Folder = path("inst/data");
  ASSERT_NO_THROW(prepareFirebirdForCreate(*m_, o));
  EXPECT_TRUE(fake_.services.stopped.empty());
  for (const auto& r : fake_.runner.runs) EXPECT_EQ(r.stdinText.find("CREATE OR ALTER USER"), std::string::npos);
  ASSERT_EQ(fake_.rights.grants.size(), 1u);
  EXPECT_EQ(fake_.rights.grants[0], std::make_pair(path("inst/data"), std::string("firebird")));
}

TEST_F(FirebirdPrepare, EverythingFailingEndsAfterFiveBootstrapAttemptsAndOneConfigured) {
  setenv("QORVAN_FIREBIRD_SERVICE", "firebird3.0");  // equal to a fixed name: stopped once
  fake_.services.installed = {"firebird3.0", "firebird"};
  // The server refuses the logins; the file refuses the edits.
  fake_.runner.respond = [this](const RecordedRun& r) {
    return FakeRunner::fail(onSecurityFile(r) ? "refused " + r.envValue("ISC_PASSWORD") : kLoginRefused);
  };
  try {
    ConfigureFirebirdWireAuth(*m_, "", "");
    FAIL() << "the set-up succeeded";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.text(), "configureSrpFailed: exit status 1: refused boot-pw / exit status 1: refused con'figured");
  }
  auto onFile = fileRuns();
  ASSERT_EQ(onFile.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(onFile[i].envValue("ISC_PASSWORD"), kBootstrap);
  EXPECT_EQ(onFile[5].envValue("ISC_PASSWORD"), kConfigured);
  // Five pauses after the bootstrap attempts and the one after the kills
  // (the stopped service no longer runs, so the stop watch does not wait).
  EXPECT_EQ(fake_.clock.sleeps, std::vector<std::chrono::milliseconds>(6, 30s));
  EXPECT_EQ(fake_.services.stopped, (std::vector<std::string>{"firebird3.0", "firebird"}));
  EXPECT_EQ(fake_.killer.killed, (std::vector<std::string>{"fbguard", "firebird"}));
  // The stopped server is given back before the failure is answered.
  EXPECT_EQ(fake_.services.started, std::vector<std::string>{"firebird3.0"});
}

TEST_F(FirebirdPrepare, WithoutBootstrapPasswordOnlyTheConfiguredOneIsTried) {
  setenv("QORVAN_FIREBIRD_BOOTSTRAP_PASSWORD", "");
  fake_.runner.respond = [this](const RecordedRun& r) {
    return FakeRunner::fail(onSecurityFile(r) ? "refused" : kLoginRefused);
  };
  try {
    ConfigureFirebirdWireAuth(*m_, "", "");
    FAIL() << "the set-up succeeded";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.text().rfind("configureSrpFailed: no bootstrap administrator password is set / ", 0), 0u) << e.text();
  }
  EXPECT_EQ(fileRuns().size(), 1u);
  for (const auto& r : fake_.runner.runs) EXPECT_EQ(r.envValue("ISC_PASSWORD"), kConfigured);
}

// The server is stopped only for a login it refused on a database it has,
// and only while no one else is connected to it; otherwise the set-up says
// why and stops with the server running.
TEST_F(FirebirdPrepare, TheServerIsStoppedOnlyForARefusedLoginWhileNobodyIsConnected) {
  struct Case {
    const char* name;
    std::string serverAnswer;  // "": the check runs out of its time
    int connections;
    std::string want;                       // the start of the error; "" when the file is edited
    std::string configuredAnswer = "same";  // the configured password's, when it differs
  };
  const Case cases[] = {
      {"a refused bootstrap login, the configured one out of time", kLoginRefused, 0, "configureSrpFailed: timed out",
       ""},
      {"a refused login while the connections cannot be counted", kLoginRefused, -1,
       "firebirdServerInUse: the Firebird server's connections cannot be counted"},
      {"a check that timed out", "", 0, "configureSrpFailed: timed out:"},
      {"a missing test database, slowly",
       "Statement failed, SQLSTATE = 08001\nI/O error during \"open\" operation for file \"employee\"\n-Error while "
       "trying to open file\n-No such file or directory",
       0, "configureSrpFailed: exit status 1: Statement failed, SQLSTATE = 08001"},
      {"a server that does not answer",
       "Statement failed, SQLSTATE = 08006\nUnable to complete network request to host \"127.0.0.1\".\n-Failed to "
       "establish a connection.",
       0, "configureSrpFailed: exit status 1: Statement failed, SQLSTATE = 08006"},
      {"a refused login while two others are connected", kLoginRefused, 2,
       "firebirdServerInUse: the Firebird server has 2"},
      {"a refused login with nobody connected", kLoginRefused, 0, ""},
  };
  for (const auto& c : cases) {
    FakeMachine f;
    f.services.installed = {"firebird3.0"};
    auto m = f.machine();
    m->serverConnections = [&] { return c.connections; };
    f.runner.respond = [&](const RecordedRun& r) {
      if (onSecurityFile(r)) return FakeRunner::ok();
      const std::string& answer = r.envValue("ISC_PASSWORD") == kConfigured && c.configuredAnswer != "same"
                                      ? c.configuredAnswer
                                      : c.serverAnswer;
      if (!answer.empty()) return FakeRunner::fail(answer);
      platform::ProcessResult late;
      late.started = true;
      late.timed_out = true;
      return late;
    };
    f.acceptedLogins = {kConfigured};
    std::string error;
    try {
      ConfigureFirebirdWireAuth(*m, "", "");
    } catch (const core::Error& e) {
      error = e.text();
    }
    if (c.want.empty()) {
      EXPECT_EQ(error, "") << c.name;
      EXPECT_EQ(f.services.stopped, std::vector<std::string>{"firebird3.0"}) << c.name;
    } else {
      EXPECT_EQ(error.rfind(c.want, 0), 0u) << c.name << ": " << error;
      EXPECT_TRUE(f.services.stopped.empty()) << c.name;
      EXPECT_TRUE(f.killer.killed.empty()) << c.name;
    }
  }
}

// The decision alone: what the attempts through the server said and how
// many others are attached to it, and whether the server is stopped.
TEST(AdminReset, TheServerIsStoppedOnlyForARefusalWithNothingTimedOutAndNobodyAttached) {
  using R = AdminLoginReply;
  using S = AdminResetStep;
  struct Case {
    const char* name;
    std::vector<R> replies;
    int attachments;
    S want;
  };
  const Case cases[] = {
      {"refused, nobody attached", {R::Refused, R::Refused}, 0, S::Reset},
      {"refused on one database, nothing said on the others", {R::SaysNothing, R::Refused, R::SaysNothing}, 0, S::Reset},
      {"refused while two others are attached", {R::Refused}, 2, S::OthersAttached},
      {"refused while the attachments cannot be counted", {R::Refused}, -1, S::CountUnknown},
      {"refused, then a time-out", {R::Refused, R::TimedOut}, 0, S::TimedOut},
      {"only time-outs", {R::TimedOut, R::TimedOut}, 0, S::TimedOut},
      {"a time-out while others are attached", {R::TimedOut}, 3, S::TimedOut},
      {"missing files and an unanswered server", {R::SaysNothing, R::SaysNothing}, 0, S::NothingRefused},
      {"no attempt at all", {}, 0, S::NothingRefused},
  };
  for (const auto& c : cases) EXPECT_EQ(adminResetStep(c.replies, c.attachments), c.want) << c.name;

  struct Text {
    const char* failure;
    R want;
  };
  const Text texts[] = {
      {"", R::Accepted},
      {"exit status 1: Statement failed, SQLSTATE = 28000\nYour user name and password are not defined. Ask your "
       "database administrator to set up a Firebird login.",
       R::Refused},
      {"timed out: ", R::TimedOut},
      {"exit status 1: I/O error during \"open\" operation for file \"employee\"\n-No such file or directory",
       R::SaysNothing},
      {"exit status 1: Unable to complete network request to host \"127.0.0.1\".\n-Failed to establish a "
       "connection.",
       R::SaysNothing},
      {"exit status 1: connection refused", R::SaysNothing},
      // Debian's server on its security database with the right password.
      {"exit status 1: Statement failed, SQLSTATE = 28000\nno permission for remote access to database security.db",
       R::SaysNothing},
      {"exit status 1: something else", R::SaysNothing},
  };
  for (const auto& t : texts) EXPECT_EQ(classifyAdminLoginReply(t.failure), t.want) << t.failure;
}

TEST_F(FirebirdPrepare, ServiceStartWaitsOnTheClock) {
  fake_.services.runningNow.clear();
  fake_.services.checksUntilRunning = 3;
  ASSERT_NO_THROW(ensureFirebirdServiceRunning(*m_, ""));
  EXPECT_EQ(fake_.services.started, std::vector<std::string>{"firebird3.0"});
  EXPECT_EQ(fake_.clock.sleeps, std::vector<std::chrono::milliseconds>(3, 250ms));

  struct Case {
    std::string name;
    std::set<std::string> installed;
    int checks;
    std::string startFailure;
    std::string want;
  };
  const Case cases[] = {
      {"no service", {}, 0, "", "firebirdServiceNotFound"},
      {"start fails", {"firebird"}, 0, "exit status 1: no", "firebirdStartFailed: exit status 1: no"},
      {"never runs", {"firebird3.0"}, 1 << 20, "", "firebirdServiceNotRunning"},
  };
  for (const auto& c : cases) {
    FakeMachine f;
    f.services.installed = c.installed;
    f.services.runningNow.clear();
    f.services.checksUntilRunning = c.checks;
    f.services.startFailure = c.startFailure;
    auto m = f.machine();
    try {
      ensureFirebirdServiceRunning(*m, "");
      ADD_FAILURE() << c.name;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.text(), c.want) << c.name;
    }
    if (c.name == "never runs") {
      EXPECT_GE(f.clock.elapsed, 30s);
    }
  }
}

TEST_F(FirebirdPrepare, ServiceNames) {
  fake_.services.installed = {"firebird", "fb-custom"};
  EXPECT_EQ(resolveFirebirdServiceName(*m_, ""), "firebird");
  EXPECT_EQ(resolveFirebirdServiceName(*m_, "missing"), "") << "an explicit name has no fallback";
  setenv("QORVAN_FIREBIRD_SERVICE", "fb-custom");
  EXPECT_EQ(resolveFirebirdServiceName(*m_, ""), "fb-custom");
  setenv("QORVAN_FIREBIRD_SERVICE", "not-installed");
  EXPECT_EQ(resolveFirebirdServiceName(*m_, ""), "firebird") << "a named service that is missing falls back";
}

TEST_F(FirebirdPrepare, IsqlLookup) {
  // An explicit path gets no fallback, whatever else exists.
  setenv("PATH", path("fb"));
  EXPECT_THROW(
      {
        try {
          resolveIsql(path("nowhere/isql-fb"));
        } catch (const core::Error& e) {
          EXPECT_EQ(e.text(), "isqlNotFound");
          throw;
        }
      },
      core::Error);
  EXPECT_EQ(resolveIsql(""), path("fb/isql-fb"));
  // A folder is no isql; Debian's plain "isql" (unixODBC) is never taken.
  std::filesystem::create_directories(path("odbc/isql-fb"));
  setenv("QORVAN_ISQL", path("odbc/isql-fb"));
  write("odbc/bin/isql", "");
  setenv("PATH", path("odbc/bin"));
  std::string found;
  try {
    found = resolveIsql("");
  } catch (const core::Error&) {
  }
  EXPECT_NE(found, path("odbc/bin/isql"));
  EXPECT_NE(found, path("odbc/isql-fb"));
}

}  // namespace
}  // namespace qorvan::setup
