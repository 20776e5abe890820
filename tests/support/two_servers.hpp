#pragma once
// Two server processes on one database through the machine's Firebird
// server (the main and sub machines of one installation). The data is made
// in process first; then the pair is handed to the Firebird server, both
// servers start on it and sign one user in, and requests race over both.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/dsn.hpp"
#include "core/env.hpp"
#include "http/raw_client.hpp"
#include "support/firebird_server.hpp"
#include "support/server_process.hpp"
#include "support/signin_fixture.hpp"

namespace qorvan::testsupport {

class TwoServerPair {
 public:
  using RawResponse = http::testing::RawResponse;

  explicit TwoServerPair(SignInInstall& inst) : inst_(inst) {}
  TwoServerPair(const TwoServerPair&) = delete;
  TwoServerPair& operator=(const TwoServerPair&) = delete;
  ~TwoServerPair() { stop(); }

  // Hands the pair to a Firebird server, starts two servers on it and signs
  // user in on both; false when it cannot, with skipWhy() set when the
  // machine lacks what it needs (else a failure is added).
  bool start(const std::string& user, const std::string& password) {
    namespace fs = std::filesystem;
    if (::access("/usr/sbin/fbguard", X_OK) != 0) {
      skipWhy_ = "no Firebird server installed (firebird3.0-server)";
      return false;
    }
    password_ = core::env::trimmed("QORVAN_DB_PASSWORD");
    if (password_.empty()) password_ = randomFirebirdPassword();
    // The in-process handles let the files go before the server opens them;
    // a background step of the test's application may still be closing its
    // attachment, so the files are watched until this process holds neither.
    for (int round = 0;; ++round) {
      inst_.app().pools.ShutdownAllPools();
      if (!holdsFile(inst_.install().main_path()) && !holdsFile(inst_.install().files_path())) break;
      if (round == 100) {
        ADD_FAILURE() << "the test's own process still holds the database files";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string root = inst_.install().root();
    passwd* fb = ::getpwnam("firebird");
    if (!fb) {
      skipWhy_ = "there is no firebird user";
      return false;
    }
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const auto& p : {root + "/data", inst_.install().main_path(), inst_.install().files_path()})
      if (::chown(p.c_str(), fb->pw_uid, fb->pw_gid) != 0) {
        ADD_FAILURE() << "chown " << p;
        return false;
      }
    fs::create_directories(root + "/fbrun");
    if (::chown((root + "/fbrun").c_str(), fb->pw_uid, fb->pw_gid) != 0) return false;
    const std::string why = firebird_.start(password_, root + "/fbrun");
    if (!why.empty()) {
      skipWhy_ = why;
      return false;
    }
    // Both servers read the installation's manifest: a pair served by the
    // Firebird server.
    {
      std::ofstream m(root + "/install.json");
      m << nlohmann::json{{"version", 1},
                          {"mainDatabase", inst_.install().main_path()},
                          {"filesDatabase", inst_.install().files_path()},
                          {"connectionType", "server"},
                          {"dbReady", true}}
               .dump();
    }
    for (int i = 0; i < 2; ++i) {
      ports_[i] = freePort();
      fs::create_directories(root + "/run" + std::to_string(i));
      servers_[i] = std::make_unique<ServerProcess>(
          root + "/run" + std::to_string(i),
          std::map<std::string, std::optional<std::string>>{{"SERVER_PORT", std::to_string(ports_[i])},
                                                            {"SERVER_HOST", "127.0.0.1"},
                                                            {"QORVAN_DATABASE", inst_.install().main_path()},
                                                            {"QORVAN_FILES_DATABASE", inst_.install().files_path()},
                                                            {"QORVAN_INSTALL_DIR", root},
                                                            {"QORVAN_SETUP_MODE", std::nullopt},
                                                            {"FIREBIRD_DSN", std::nullopt},
                                                            {"QORVAN_DB_USER", "SYSDBA"},
                                                            {"QORVAN_DB_PASSWORD", password_},
                                                            {"QORVAN_USER_IDENTITY_KEY", testIdentityKey()},
                                                            {"QORVAN_ROUTE_POLICY_MODE", "off"}});
      servers_[i]->start();
    }
    for (int i = 0; i < 2; ++i) {
      if (!servers_[i]->waitHealthy(ports_[i], std::chrono::seconds(60))) {
        ADD_FAILURE() << "server " << i << " did not come up: " << servers_[i]->log();
        return false;
      }
      const nlohmann::json login{{"username", user},
                                 {"password", password},
                                 {"clientPlatform", "web"},
                                 {"connection",
                                  {{"connectionType", "server"},
                                   {"server", "127.0.0.1"},
                                   {"database", inst_.install().main_path()},
                                   {"filesDatabase", inst_.install().files_path()}}}};
      const RawResponse r = post(i, "/api/v1/auth/login", login, false);
      if (r.status != 200) {
        ADD_FAILURE() << "sign-in on server " << i << ": " << r.status << " " << r.body << "\n" << servers_[i]->log();
        return false;
      }
      tokens_[i] = nlohmann::json::parse(r.body).value("token", "");
    }
    // The test reads what both wrote through the Firebird server too.
    served_ = db::Database::open(
        {.dsn = core::firebird::CanonicalDSN("SYSDBA", password_, "127.0.0.1:3050", inst_.install().main_path()),
         .connection_type = "server"});
    return true;
  }

  const std::string& skipWhy() const { return skipWhy_; }

  void stop() {
    // What the servers did, for a test that failed.
    if (::testing::Test::HasFailure())
      for (int i = 0; i < 2; ++i)
        if (servers_[i]) std::cerr << "--- server " << i << " log (last lines):\n" << lastLines(servers_[i]->log(), 60);
    for (auto& s : servers_)
      if (s) {
        s->signal(SIGTERM);
        s->waitExit(std::chrono::seconds(20));
        s.reset();
      }
    if (served_) served_->close();
    served_.reset();
    firebird_.stop();
  }

  RawResponse send(int server, const std::string& method, const std::string& target, const nlohmann::json& body,
                   bool signedIn = true) {
    http::testing::RawClient c(ports_[server]);
    const std::string text = body.is_null() ? std::string() : body.dump();
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (signedIn) req += "Authorization: Bearer " + tokens_[server] + "\r\n";
    req += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    c.send_all(req);
    return c.read_response(false, std::chrono::seconds(120));
  }
  RawResponse post(int server, const std::string& target, const nlohmann::json& body, bool signedIn = true) {
    return send(server, "POST", target, body, signedIn);
  }

  struct Request {
    std::string method, target;
    nlohmann::json body;
  };
  // The requests at once, the k-th on server k % 2; their replies.
  std::vector<RawResponse> race(const std::vector<Request>& requests) {
    std::vector<RawResponse> replies(requests.size());
    std::vector<std::thread> clients;
    for (size_t k = 0; k < requests.size(); ++k)
      clients.emplace_back([&, k] {
        try {
          replies[k] = send(static_cast<int>(k % 2), requests[k].method, requests[k].target, requests[k].body);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "client " << k << ": " << e.what();
        }
      });
    for (auto& t : clients) t.join();
    return replies;
  }
  // Eight posts of one request at once, split over both servers.
  std::vector<RawResponse> raceOnBoth(const std::string& target, const nlohmann::json& body = nullptr) {
    return race(std::vector<Request>(8, Request{"POST", target, body}));
  }

  static std::vector<int> statuses(const std::vector<RawResponse>& replies) {
    std::vector<int> out;
    for (const auto& r : replies) out.push_back(r.status);
    return out;
  }
  static int successes(const std::vector<RawResponse>& replies) {
    int n = 0;
    for (const auto& r : replies) n += r.status == 200 ? 1 : 0;
    return n;
  }
  // "<status> <body>" of each reply, for a failure's message.
  static std::string shown(const std::vector<RawResponse>& replies) {
    std::string out;
    for (const auto& r : replies) out += std::to_string(r.status) + " " + r.body.substr(0, 200) + "\n";
    return out;
  }

  int64_t count(const std::string& sql, db::Params params = {}) {
    return served_->query_row(inst_.ctx(), sql, std::move(params))->get_int64(0);
  }
  const std::shared_ptr<db::Database>& served() const { return served_; }
  std::string log(int server) const { return servers_[server] ? servers_[server]->log() : std::string(); }

  // Whether this process has the file open.
  static bool holdsFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path want = fs::weakly_canonical(path, ec);
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
      std::error_code e2;
      if (fs::read_symlink(fd.path(), e2) == want) return true;
    }
    return false;
  }

  static std::string lastLines(const std::string& text, size_t n) {
    size_t at = text.size();
    while (n > 0 && at > 0) {
      at = text.rfind('\n', at - 1);
      if (at == std::string::npos) return text;
      --n;
    }
    return text.substr(at == 0 ? 0 : at + 1);
  }

 private:
  SignInInstall& inst_;
  std::string password_, skipWhy_;
  FirebirdServer firebird_;
  uint16_t ports_[2] = {0, 0};
  std::unique_ptr<ServerProcess> servers_[2];
  std::string tokens_[2];
  std::shared_ptr<db::Database> served_;
};

}  // namespace qorvan::testsupport
