// The "server" connection type end to end against a real Firebird server on
// 127.0.0.1:3050. The test starts the server when none runs (and stops what
// it started); it skips only where it cannot.
#include <arpa/inet.h>
#include <firebird/Interface.h>
#include <ibase.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/dsn.hpp"
#include "core/env.hpp"
#include "db/address.hpp"
#include "db/database.hpp"
#include "platform/process.hpp"
#include "session/pool_profile.hpp"
#include "session/pools.hpp"
#include "session/session.hpp"

using namespace qorvan;
using namespace qorvan::session;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kGuard = "/usr/sbin/fbguard";
constexpr const char* kIsql = "/usr/bin/isql-fb";
constexpr const char* kSecurityDb = "/var/lib/firebird/3.0/system/security3.fdb";

bool portOpen() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(3050);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Children of pid, from /proc.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid) out.push_back(std::stoi(name));
  }
  return out;
}

std::string sqlQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A Firebird server for the test: the one already running (when the
// password is known) or one started here as the firebird user.
class FirebirdServer {
 public:
  // "" when a server is ready; otherwise why not.
  std::string start(const std::string& password, const std::string& dir) {
    if (portOpen()) {
      if (core::env::trimmed("QORVAN_DB_PASSWORD").empty())
        return "a Firebird server already runs on 127.0.0.1:3050 and QORVAN_DB_PASSWORD does not hold its SYSDBA password";
      return "";
    }
    if (::geteuid() != 0) return "starting the Firebird server needs root (to run it as the firebird user)";
    if (!::getpwnam("firebird")) return "there is no firebird user (firebird3.0-server not installed?)";
    if (::access(kGuard, X_OK) != 0 || ::access(kIsql, X_OK) != 0) return "fbguard or isql-fb is missing";

    // A known SYSDBA password, set while the server is stopped, embedded, on
    // the security database. The password travels on standard input only.
    std::string sql = "CREATE OR ALTER USER SYSDBA PASSWORD " + sqlQuoted(password) + " USING PLUGIN Srp;\nCOMMIT;\n";
    std::string cmd = std::string("su -s /bin/sh firebird -c '") + kIsql + " -q -user SYSDBA " + kSecurityDb + "'";
    FILE* p = ::popen(cmd.c_str(), "w");
    if (!p) return "could not run isql-fb";
    ::fputs(sql.c_str(), p);
    int rc = ::pclose(p);
    if (rc != 0) return "setting the SYSDBA password failed (isql-fb exit " + std::to_string(rc) + ")";

    pidfile_ = dir + "/fbguard.pid";
    auto r = platform::runProcess(
        {"su", "-s", "/bin/sh", "firebird", "-c", std::string(kGuard) + " -pidfile " + pidfile_ + " -daemon -forever"},
        20s);
    if (!r.started || r.exit_code != 0) return "fbguard did not start: " + r.error + r.output;
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (guard_ <= 0) guard_ = readPid();
      if (guard_ > 0 && portOpen()) break;
      std::this_thread::sleep_for(50ms);
    }
    if (guard_ <= 0 || !portOpen()) {
      stop();
      return "the Firebird server did not come up on 127.0.0.1:3050";
    }
    return "";
  }

  // Stops the guard and its server, by their process ids.
  void stop() {
    if (guard_ <= 0) return;
    std::vector<pid_t> servers = childrenOf(guard_);
    ::kill(guard_, SIGTERM);
    for (pid_t s : servers) ::kill(s, SIGTERM);
    auto until = std::chrono::steady_clock::now() + 15s;
    auto running = [&] {
      if (alive(guard_)) return true;
      for (pid_t s : servers)
        if (alive(s)) return true;
      return false;
    };
    while (running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    if (alive(guard_)) ::kill(guard_, SIGKILL);
    for (pid_t s : servers)
      if (alive(s)) ::kill(s, SIGKILL);
    guard_ = 0;
  }

  ~FirebirdServer() { stop(); }

 private:
  pid_t readPid() const {
    std::ifstream f(pidfile_);
    long pid = 0;
    f >> pid;
    return static_cast<pid_t>(pid);
  }
  std::string pidfile_;
  pid_t guard_ = 0;
};

std::string randomPassword() {
  std::random_device rd;
  char buf[17];
  snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

// Creates the database through the server (the remote provider), as a
// client of another machine would.
void createViaServer(const std::string& dsn) {
  db::Address a = db::Address::parse(dsn);
  Firebird::IMaster* master = Firebird::fb_get_master_interface();
  Firebird::IStatus* st = master->getStatus();
  Firebird::ThrowStatusWrapper status(st);
  Firebird::IXpbBuilder* dpb = nullptr;
  try {
    dpb = master->getUtilInterface()->getXpbBuilder(&status, Firebird::IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status, isc_dpb_user_name, a.user.c_str());
    dpb->insertString(&status, isc_dpb_password, a.password.c_str());
    dpb->insertInt(&status, isc_dpb_page_size, 8192);
    dpb->insertString(&status, isc_dpb_set_db_charset, "UTF8");
    std::string target = a.remote_target();
    Firebird::IAttachment* att = master->getDispatcher()->createDatabase(
        &status, target.c_str(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
    att->detach(&status);
    dpb->dispose();
    st->dispose();
  } catch (const Firebird::FbException& e) {
    char buf[512];
    master->getUtilInterface()->formatStatus(buf, sizeof buf, e.getStatus());
    if (dpb) dpb->dispose();
    st->dispose();
    throw std::runtime_error(buf);
  }
}

class ServerConnectionTest : public ::testing::Test {
 protected:
  std::string dir;
  std::optional<core::env::ScopedSet> password;
  core::env::ScopedSet noUser{"QORVAN_DB_USER", std::nullopt};
  core::env::ScopedSet noProfile{"QORVAN_POOL_PROFILE", std::nullopt};
  FirebirdServer server;
  std::optional<PoolRegistry> registry;  // made once the server runs, gone before it stops

  void SetUp() override {
    char tmpl[] = "/tmp/qorvan-fbserver-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // The server runs as firebird and must write its databases here.
    if (passwd* fb = ::getpwnam("firebird")) {
      ASSERT_EQ(::chown(dir.c_str(), fb->pw_uid, fb->pw_gid), 0);
    }
    ::chmod(dir.c_str(), 0770);

    std::string pw = core::env::trimmed("QORVAN_DB_PASSWORD");
    if (pw.empty()) pw = randomPassword();
    // Started before the setting is made, so the server's environment never
    // holds the password.
    std::string why = server.start(pw, dir);
    if (!why.empty()) GTEST_SKIP() << "no Firebird server for the test: " << why;
    password.emplace("QORVAN_DB_PASSWORD", pw);
    core::firebird::ResetDefaultCredentialsForTest();
    registry.emplace();
  }
  void TearDown() override {
    registry.reset();
    server.stop();
    core::firebird::ResetDefaultCredentialsForTest();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST_F(ServerConnectionTest, ServerTypeEndToEnd) {
  const std::string path = dir + "/served.fdb";
  const std::string dsn = core::firebird::DefaultDSN(path);  // the login comes from the settings
  ASSERT_EQ(dsn.rfind("sysdba:", 0), 0u);
  ASSERT_NO_THROW(createViaServer(dsn));

  PoolRegistry& pools = *registry;
  pools.SetActiveProfile("server");
  std::shared_ptr<db::Database> boot = pools.Connect({dsn});
  ASSERT_TRUE(boot);
  EXPECT_FALSE(boot->embedded());
  EXPECT_EQ(boot->stats().max_open, 16);
  pools.RegisterBootstrapDB(dsn, boot);

  core::Context bg = core::Context::background();
  boot->exec_ddl(bg, "CREATE TABLE \"probe\" (\"id\" INTEGER NOT NULL PRIMARY KEY, \"txt\" VARCHAR(20))");
  boot->exec(bg, "INSERT INTO \"probe\" (\"id\", \"txt\") VALUES (?, ?)", {1, "over tcp"});

  // A session whose address is spelled otherwise meets the bootstrap pool.
  auto s = std::make_shared<Session>();
  s->Pools = &pools;
  s->DSN = core::firebird::CanonicalDSN(" SYSDBA ", core::env::get("QORVAN_DB_PASSWORD"), "localhost:3050", path);
  std::shared_ptr<db::Database> h = s->MainDB(bg);
  EXPECT_EQ(h, boot);
  auto row = h->query_row(bg,
                          "SELECT p.\"txt\", a.MON$REMOTE_PROTOCOL AS \"proto\" FROM \"probe\" p "
                          "CROSS JOIN MON$ATTACHMENTS a WHERE a.MON$ATTACHMENT_ID = CURRENT_CONNECTION");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get_string("txt"), "over tcp");
  EXPECT_EQ(row->get_string("proto").rfind("TCP", 0), 0u);  // reached through the server

  EXPECT_NO_THROW(pools.PingDSN(dsn));
  std::string wrong = core::firebird::CanonicalDSN("sysdba", "not-the-password", "127.0.0.1:3050", path);
  try {
    pools.PingDSN(wrong);
    ADD_FAILURE() << "a wrong password was accepted";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.text().rfind("ping: ", 0), 0u) << e.text();
    EXPECT_EQ(e.text().find("not-the-password"), std::string::npos);
  }
}

}  // namespace
