/*
 * Checks how pool limits are chosen and how a PoolRegistry opens and pings databases. Limits start
 * from the defaults of a profile, may be changed by a manifest whose numbers pass the range rules,
 * and reach a handle when Connect configures it. The active profile and the connection type stay
 * in the registry between calls, so the order of calls matters and each fixture test has its own
 * registry. The opening tests work on a temporary database; the bound on a ping is tried against a
 * closed port and a socket that never answers.
 */
#include "session/pool_profile.hpp"
#include "session/pools.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/env.hpp"
#include "db/database.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using namespace qorvan::session;
using namespace std::chrono_literals;

namespace {

// Each test starts from the state of a fresh process: no QORVAN_POOL_PROFILE,
// and a registry of its own with the default profile and embedded opens.
class PoolProfileTest : public ::testing::Test {
 protected:
  core::env::ScopedSet noProfileEnv{"QORVAN_POOL_PROFILE", std::nullopt};
  PoolRegistry pools;
};

// err is null for a valid pair, which gives an empty text here.
std::string errorText(const ClampedPoolLimits& r) { return r.err ? r.err->text() : ""; }

// Open must lie in 4 to 64 and idle must be at least 1 and not above open. The range comes first:
// -5/2 also has idle above open, yet reports the range error. A refused pair comes back as 0/0,
// never as the nearest valid one.
TEST(ClampPoolLimits, ValidatesWithoutAdjusting) {
  struct Case {
    int64_t open, idle;
    // Compared by address: the result must point to one of the two shared error objects, not to an
    // equal copy.
    const core::Error* err;
  } cases[] = {
      {0, 0, &ErrPoolOutOfRange},
      {10, 0, &ErrPoolOutOfRange},
      {3, 1, &ErrPoolOutOfRange},
      {65, 1, &ErrPoolOutOfRange},
      {-5, 2, &ErrPoolOutOfRange},
      {10, 11, &ErrPoolIdleExceedsOpen},
      {4, 5, &ErrPoolIdleExceedsOpen},
      {64, 64, nullptr},
      {4, 1, nullptr},
      {10, 10, nullptr},
      {16, 6, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.open << "/" << c.idle);
    ClampedPoolLimits r = ClampPoolLimits(c.open, c.idle);
    EXPECT_EQ(r.err, c.err);
    if (c.err) {
      EXPECT_EQ(r.maxOpen, 0);
      EXPECT_EQ(r.maxIdle, 0);
    } else {
      EXPECT_EQ(r.maxOpen, c.open);
      EXPECT_EQ(r.maxIdle, c.idle);
    }
  }
  EXPECT_EQ(errorText(ClampPoolLimits(10, 11)), "poolIdleExceedsOpen");
  EXPECT_EQ(errorText(ClampPoolLimits(3, 1)), "poolOutOfRange");
}

// Blanks around the name are dropped, but case counts: "Embedded" gets 16/6 like any unknown name.
// The pairs are open, then idle.
TEST(ProfileDefaultLimits, OnlyExactEmbeddedIsEmbedded) {
  core::env::ScopedSet env("QORVAN_POOL_PROFILE", "server");  // not read here
  EXPECT_EQ(ProfileDefaultLimits("embedded"), (PoolLimits{8, 4}));
  EXPECT_EQ(ProfileDefaultLimits("  embedded\t"), (PoolLimits{8, 4}));
  EXPECT_EQ(ProfileDefaultLimits("Embedded"), (PoolLimits{16, 6}));
  EXPECT_EQ(ProfileDefaultLimits(""), (PoolLimits{16, 6}));
  EXPECT_EQ(ProfileDefaultLimits("client"), (PoolLimits{16, 6}));
}

// A variable that is not blank decides alone, even when its value is no known profile: "Embedded"
// in the environment with "embedded" as the argument gives 16/6. Only an unset or blank variable
// lets the argument count.
TEST_F(PoolProfileTest, SetActiveProfileEnvironmentFirst) {
  const PoolProfile embedded{8, 4, 30min, 10min};
  const PoolProfile deflt{16, 6, 30min, 10min};
  struct Case {
    std::optional<std::string> env;
    std::string arg;
    PoolProfile want;
  } cases[] = {
      {std::nullopt, "", deflt},       {std::nullopt, "embedded", embedded}, {std::nullopt, " embedded ", embedded},
      {std::nullopt, "server", deflt}, {std::nullopt, "Embedded", deflt},    {"embedded", "server", embedded},
      {" embedded ", "", embedded},    {"Embedded", "embedded", deflt},      {"server", "embedded", deflt},
      {"   ", "embedded", embedded},  // blank counts as not set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "env=" << c.env.value_or("<unset>") << " arg=" << c.arg);
    // Lives for one row and then restores the unset state made by the fixture.
    core::env::ScopedSet env("QORVAN_POOL_PROFILE", c.env);
    pools.SetActiveProfile(c.arg);
    EXPECT_EQ(pools.ActiveProfile(), c.want);
  }
}

// A number of zero or below means not set and takes the profile's value; then the pair is checked
// as a whole and either both numbers apply or neither. Server with 5/0 becomes 5/6, which fails,
// so 16/6 stays, while embedded with 10/0 becomes 10/4 and holds.
TEST_F(PoolProfileTest, ManifestOverrides) {
  struct Case {
    std::string profile;
    int64_t open, idle;
    PoolLimits want;
  } cases[] = {
      {"embedded", 10, 0, {10, 4}},  // only max open
      {"embedded", 0, 12, {8, 4}},   // 12 idle exceeds 8 open: unchanged
      {"embedded", 0, 3, {8, 3}},    // only max idle
      {"server", 3, 0, {16, 6}},     // below the range: unchanged
      {"server", 65, 0, {16, 6}},    // above the range: unchanged
      {"server", 10, 11, {16, 6}},   // idle above open: unchanged
      {"server", 64, 64, {64, 64}}, {"server", 4, 1, {4, 1}}, {"server", -20, -1, {16, 6}},  // negative: not set
      {"server", 5, 0, {16, 6}},  // 6 idle exceeds 5 open: unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.profile << " " << c.open << "/" << c.idle);
    // Puts the defaults back before each row, because an accepted override stays in the registry
    // and would be the base of the next one.
    pools.SetActiveProfile(c.profile);
    ManifestPoolLimits m;
    m.PoolMaxOpenConns = c.open;
    m.PoolMaxIdleConns = c.idle;
    pools.ApplyManifestPoolOverrides(&m);
    PoolProfile p = pools.ActiveProfile();
    EXPECT_EQ((PoolLimits{p.maxOpenConns, p.maxIdleConns}), c.want);
    // The manifest carries only the two counts, so the times of the profile must come through
    // unchanged.
    EXPECT_EQ(p.connMaxLifetime, 30min);
    EXPECT_EQ(p.connMaxIdleTime, 10min);
  }

  // No manifest: nothing changes; a later SetActiveProfile overwrites.
  pools.SetActiveProfile("server");
  ManifestPoolLimits m;
  m.PoolMaxOpenConns = 20;
  pools.ApplyManifestPoolOverrides(&m);
  pools.ApplyManifestPoolOverrides(nullptr);
  EXPECT_EQ(pools.ActiveProfile().maxOpenConns, 20);
  pools.SetActiveProfile("server");
  EXPECT_EQ(pools.ActiveProfile().maxOpenConns, 16);
}

TEST_F(PoolProfileTest, EffectiveLimitsFromManifest) {
  // Neither the environment nor the active profile counts.
  core::env::ScopedSet env("QORVAN_POOL_PROFILE", "embedded");
  pools.SetActiveProfile("embedded");
  auto manifest = [](int64_t open, int64_t idle) {
    ManifestPoolLimits m;
    m.PoolMaxOpenConns = open;
    m.PoolMaxIdleConns = idle;
    return m;
  };
  // Named variables, because the rows below keep pointers to them.
  ManifestPoolLimits open20 = manifest(20, 0), both = manifest(20, 30), ok = manifest(32, 8), bad = manifest(70, 0);
  struct Case {
    std::string type;
    const ManifestPoolLimits* m;
    // The limits in force come first, then the defaults of the type, each as open and idle. In
    // these rows the flag is true just where the manifest sets both numbers, even if they are
    // refused: 20/30 falls back to 16/6 with true, while 20/0 gives 20/6 with false.
    EffectivePoolLimits want;
  } cases[] = {
      {"server", &open20, {20, 6, 16, 6, false}}, {"server", &both, {16, 6, 16, 6, true}},
      {"embedded", nullptr, {8, 4, 8, 4, false}}, {"server", nullptr, {16, 6, 16, 6, false}},
      {"client", &ok, {32, 8, 16, 6, true}},      {"embedded", &bad, {8, 4, 8, 4, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(EffectivePoolLimitsFromManifest(c.type, c.m), c.want);
  }
  EXPECT_EQ(pools.ActiveProfile().maxOpenConns, 8);  // changed nothing
}

// A port on loopback with nothing listening.
int freePort() {
  // The zeroed address asks for port 0, so bind lets the kernel pick a free port and getsockname
  // reads back which one. Closing the socket leaves the port without a listener.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Goes in as the size of the buffer and comes back as the length written.
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A listener that accepts connections and never answers.
class SilentListener {
 public:
  // There is no call to accept: the kernel completes the handshake for connections waiting in the
  // backlog, so a client connects and then waits for an answer in vain.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Counts user attachments, including the one this query runs on. The number therefore means
// something only against an earlier count taken through the same handle.
int attachmentsOn(db::Database& d) {
  core::Context ctx = core::Context::background();
  auto row = d.query_row(ctx, "SELECT COUNT(*) AS \"n\" FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0");
  return static_cast<int>(row->get_int64("n"));
}

// Catches only core::Error; another exception goes on and fails the test. The text for no error
// starts with none of the expected prefixes, so a missing throw is noticed by the caller's check.
template <typename F>
std::string thrownText(F&& f) {
  try {
    f();
  } catch (const core::Error& e) {
    return e.text();
  }
  return "<no error>";
}

TEST_F(PoolProfileTest, ConnectConfiguresAndChecks) {
  testsupport::TempDb t;
  // Has to come before Connect, which takes the limits from the active profile: the 8 below is
  // that of embedded.
  pools.SetActiveProfile("embedded");
  auto h = pools.Connect({t.dsn()});
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->is_closed());
  EXPECT_TRUE(h->embedded());
  db::PoolStats st = h->stats();
  EXPECT_EQ(st.max_open, 8);
  EXPECT_EQ(st.open, 1);  // the ping's attachment stays in the pool
  h->close();

  // Failures carry their step, and the cause stays attached.
  std::string missing = "sysdba:x@127.0.0.1:3050/" + t.dir() + "/missing.fdb";
  // The address is well formed, so the handle can be made, and the missing file shows only at the
  // first attachment, the ping. The text in the next call is no address at all and already fails
  // at the open step.
  std::string e = thrownText([&] { pools.Connect({missing}); });
  EXPECT_EQ(e.rfind("ping firebird: ", 0), 0u) << e;
  e = thrownText([&] { pools.Connect({"no address here"}); });
  EXPECT_EQ(e.rfind("open connection: ", 0), 0u) << e;
}

TEST_F(PoolProfileTest, PingDSNLeavesNothingOpen) {
  testsupport::TempDb t;
  // Taken before the first ping and compared after a good and a failed one, since neither may
  // leave an attachment behind.
  int before = attachmentsOn(*t.db());
  EXPECT_NO_THROW(pools.PingDSN(t.dsn()));
  EXPECT_EQ(attachmentsOn(*t.db()), before);

  std::string e = thrownText([&] { pools.PingDSN("sysdba:x@127.0.0.1:3050/" + t.dir() + "/missing.fdb"); });
  EXPECT_EQ(e.rfind("ping: ", 0), 0u) << e;
  EXPECT_EQ(attachmentsOn(*t.db()), before);
  e = thrownText([&] { pools.PingDSN("   "); });
  EXPECT_EQ(e.rfind("open connection: ", 0), 0u) << e;
}

TEST_F(PoolProfileTest, PingDSNBound) {
  // Nothing listens: refused at once, well within the 30 s bound.
  auto start = std::chrono::steady_clock::now();
  // The second argument of PingDSN asks for a connection over the network; the registry itself
  // would open embedded and never touch the port.
  std::string dsn = "sysdba:secret@127.0.0.1:" + std::to_string(freePort()) + "/tmp/none.fdb";
  std::string e = thrownText([&] { pools.PingDSN(dsn, "server"); });
  EXPECT_EQ(e.rfind("ping: ", 0), 0u) << e;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // The address holds the password, so the error text must not repeat it.
  EXPECT_EQ(e.find("secret"), std::string::npos) << e;

  // A peer that accepts and never answers: the time-out ends the wait.
  SilentListener silent;
  // Shortened so that the test need not sit out the normal bound. The 6 s allowed below leave 4 s
  // for a slow machine.
  pools.setConnectPingTimeout(2s);
  start = std::chrono::steady_clock::now();
  e = thrownText(
      [&] { pools.PingDSN("sysdba:secret@127.0.0.1:" + std::to_string(silent.port()) + "/tmp/none.fdb", "server"); });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(e.rfind("ping: ", 0), 0u) << e;
  EXPECT_LT(took, 6s);
}

// The type is trimmed and lower-cased, so " Server " becomes "server"; an empty or unknown value
// falls back to embedded.
TEST_F(PoolProfileTest, ConnectionTypeOfOpens) {
  struct Case {
    std::string arg, want;
  } cases[] = {
      {"", "embedded"}, {"embedded", "embedded"}, {" Server ", "server"}, {"client", "client"}, {"other", "embedded"}};
  for (const auto& c : cases) {
    pools.SetActiveProfile(c.arg);
    EXPECT_EQ(pools.DatabaseConnectionType(), c.want) << c.arg;
  }
  // The environment picks a profile, not how databases are reached.
  core::env::ScopedSet env("QORVAN_POOL_PROFILE", "embedded");
  pools.SetActiveProfile("server");
  EXPECT_EQ(pools.DatabaseConnectionType(), "server");
  // Both settings show side by side: the type follows the argument "server", the limit of 8
  // follows the environment.
  EXPECT_EQ(pools.ActiveProfile().maxOpenConns, 8);
}

}  // namespace
