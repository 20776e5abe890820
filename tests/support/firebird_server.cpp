#include "support/firebird_server.hpp"

#include <arpa/inet.h>
#include <firebird/Interface.h>
#include <ibase.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/env.hpp"
#include "db/address.hpp"
#include "platform/process.hpp"

namespace qorvan::testsupport {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kGuard = "/usr/sbin/fbguard";
constexpr const char* kIsql = "/usr/bin/isql-fb";
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kSecurityDb = "/var/lib/firebird/3.0/system/security3.fdb";

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// The guard started with this pid file, from /proc (the guard writes the
// server's pid to the file, not its own); 0 when none runs.
pid_t guardOf(const std::string& pidfile) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline");
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t at = 0; at < cmd.size();) {
      size_t end = cmd.find('\0', at);
      if (end == std::string::npos) end = cmd.size();
      args.push_back(cmd.substr(at, end - at));
      at = end + 1;
    }
    if (args.size() >= 3 && args[0] == kGuard && std::find(args.begin(), args.end(), pidfile) != args.end())
      return std::stoi(name);
  }
  return 0;
}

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

// The command run as the firebird user, without a shell.
std::vector<std::string> asFirebird(std::vector<std::string> argv) {
  std::vector<std::string> out = {kSetpriv, "--reuid=firebird", "--regid=firebird", "--init-groups", "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

}  // namespace

bool firebirdPortOpen() {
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

void createDatabaseViaServer(const std::string& dsn) {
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
    Firebird::IAttachment* att =
        master->getDispatcher()->createDatabase(&status, target.c_str(), dpb->getBufferLength(&status),
                                                dpb->getBuffer(&status));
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

std::string randomFirebirdPassword() {
  std::random_device rd;
  char buf[17];
  snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

std::string FirebirdServer::start(const std::string& password, const std::string& dir) {
  if (firebirdPortOpen()) {
    if (core::env::trimmed("QORVAN_DB_PASSWORD").empty())
      return "a Firebird server already runs on 127.0.0.1:3050 and QORVAN_DB_PASSWORD does not hold its SYSDBA password";
    return "";
  }
  if (::geteuid() != 0) return "starting the Firebird server needs root (to run it as the firebird user)";
  if (!::getpwnam("firebird")) return "there is no firebird user (firebird3.0-server not installed?)";
  if (::access(kGuard, X_OK) != 0 || ::access(kIsql, X_OK) != 0 || ::access(kSetpriv, X_OK) != 0)
    return "fbguard, isql-fb or setpriv is missing";

  // A known SYSDBA password, set while the server is stopped, embedded, on
  // the security database. The password travels on standard input only.
  platform::ProcessInput in;
  in.stdinText = "CREATE OR ALTER USER SYSDBA PASSWORD " + sqlQuoted(password) + " USING PLUGIN Srp;\nCOMMIT;\n";
  auto set = platform::runProcess(asFirebird({kIsql, "-q", "-user", "SYSDBA", kSecurityDb}), 60s, in);
  if (!set.started || set.exit_code != 0)
    return "setting the SYSDBA password failed (isql-fb: " + platform::processFailure(set) + ": " + set.output + ")";

  pidfile_ = dir + "/fbguard.pid";
  auto r = platform::runProcess(asFirebird({kGuard, "-pidfile", pidfile_, "-daemon", "-forever"}), 20s);
  if (!r.started || r.exit_code != 0) return "fbguard did not start: " + r.error + r.output;
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (guard_ <= 0) guard_ = guardOf(pidfile_);
    if (guard_ > 0 && firebirdPortOpen()) break;
    std::this_thread::sleep_for(50ms);
  }
  if (guard_ <= 0 || !firebirdPortOpen()) {
    stop();
    return "the Firebird server did not come up on 127.0.0.1:3050";
  }
  return "";
}

void FirebirdServer::stop() {
  if (guard_ <= 0) return;
  // The guard goes first, so it starts no server again.
  std::vector<pid_t> servers = childrenOf(guard_);
  if (pid_t fromFile = readPid(); fromFile > 0 && std::find(servers.begin(), servers.end(), fromFile) == servers.end())
    servers.push_back(fromFile);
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

pid_t FirebirdServer::readPid() const {
  std::ifstream f(pidfile_);
  long pid = 0;
  f >> pid;
  return static_cast<pid_t>(pid);
}

}  // namespace qorvan::testsupport
