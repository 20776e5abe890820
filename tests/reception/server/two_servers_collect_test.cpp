// Two server processes on one database through the machine's Firebird
// server (the main and sub machines of one installation): a booking
// collected from both at once bills once, and a part paid from both takes
// one receipt. The data is made in process first; then the pair is handed
// to the Firebird server and both servers sign the desk in.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/dsn.hpp"
#include "http/raw_client.hpp"
#include "money_fixture.hpp"
#include "support/firebird_server.hpp"
#include "support/server_process.hpp"

namespace qorvan::testsupport {
namespace {

namespace fs = std::filesystem;
using http::testing::RawClient;
using http::testing::RawResponse;

class TwoServers : public MoneyHttp {
 protected:
  // Hands the pair to a Firebird server and starts two servers on it; false
  // (with the test skipped or failed) when it cannot.
  bool startServers() {
    if (::access("/usr/sbin/fbguard", X_OK) != 0) {
      skipWhy_ = "no Firebird server installed (firebird3.0-server)";
      return false;
    }
    password_ = core::env::trimmed("QORVAN_DB_PASSWORD");
    if (password_.empty()) password_ = randomFirebirdPassword();
    // The in-process handles let the files go before the server opens them.
    inst.app().pools.ShutdownAllPools();
    const std::string root = inst.install().root();
    passwd* fb = ::getpwnam("firebird");
    if (!fb) {
      skipWhy_ = "there is no firebird user";
      return false;
    }
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const auto& p : {root + "/data", inst.install().main_path(), inst.install().files_path()})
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
                          {"mainDatabase", inst.install().main_path()},
                          {"filesDatabase", inst.install().files_path()},
                          {"connectionType", "server"},
                          {"dbReady", true}}
               .dump();
    }
    for (int i = 0; i < 2; ++i) {
      ports_[i] = freePort();
      fs::create_directories(root + "/run" + std::to_string(i));
      servers_[i] = std::make_unique<ServerProcess>(
          root + "/run" + std::to_string(i),
          std::map<std::string, std::optional<std::string>>{
              {"SERVER_PORT", std::to_string(ports_[i])},
              {"SERVER_HOST", "127.0.0.1"},
              {"QORVAN_DATABASE", inst.install().main_path()},
              {"QORVAN_FILES_DATABASE", inst.install().files_path()},
              {"QORVAN_INSTALL_DIR", root},
              {"QORVAN_SETUP_MODE", std::nullopt},
              {"FIREBIRD_DSN", std::nullopt},
              {"QORVAN_DB_USER", "SYSDBA"},
              {"QORVAN_DB_PASSWORD", password_},
              {"QORVAN_USER_IDENTITY_KEY", testIdentityKey()},
              {"QORVAN_ROUTE_POLICY_MODE", "off"},
              {"QORVAN_REPORT_ENGINE_ROOT", root}});
      servers_[i]->start();
    }
    for (int i = 0; i < 2; ++i) {
      if (!servers_[i]->waitHealthy(ports_[i], std::chrono::seconds(60))) {
        ADD_FAILURE() << "server " << i << " did not come up: " << servers_[i]->log();
        return false;
      }
      const nlohmann::json login{{"username", "desk"},
                                 {"password", "desk-pw-1"},
                                 {"clientPlatform", "web"},
                                 {"connection",
                                  {{"connectionType", "server"},
                                   {"server", "127.0.0.1"},
                                   {"database", inst.install().main_path()},
                                   {"filesDatabase", inst.install().files_path()}}}};
      const RawResponse r = post(i, "/api/v1/auth/login", "", login);
      if (r.status != 200) {
        ADD_FAILURE() << "sign-in on server " << i << ": " << r.status << " " << r.body << "\n" << servers_[i]->log();
        return false;
      }
      tokens_[i] = nlohmann::json::parse(r.body).value("token", "");
    }
    // The test reads what both wrote through the Firebird server too.
    served_ = db::Database::open(
        {.dsn = core::firebird::CanonicalDSN("SYSDBA", password_, "127.0.0.1:3050", inst.install().main_path()),
         .connection_type = "server"});
    return true;
  }

  void TearDown() override {
    for (auto& s : servers_)
      if (s) {
        s->signal(SIGTERM);
        s->waitExit(std::chrono::seconds(20));
      }
    if (served_) served_->close();
    firebird_.stop();
    MoneyHttp::TearDown();
  }

  RawResponse post(int server, const std::string& target, const std::string& token, const nlohmann::json& body) {
    RawClient c(ports_[server]);
    const std::string text = body.dump();
    std::string req = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
    req += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    c.send_all(req);
    return c.read_response(false, std::chrono::seconds(120));
  }

  int64_t servedCount(const std::string& sql, db::Params params = {}) {
    return served_->query_row(inst.ctx(), sql, std::move(params))->get_int64(0);
  }

  // Eight requests at once, split over both servers; their statuses.
  std::vector<int> raceOnBoth(const std::string& target, const nlohmann::json& body) {
    std::vector<int> statuses(8, 0);
    std::vector<std::thread> clients;
    for (int k = 0; k < 8; ++k)
      clients.emplace_back([&, k] {
        try {
          statuses[k] = post(k % 2, target, tokens_[k % 2], body).status;
        } catch (const std::exception& e) {
          ADD_FAILURE() << "client " << k << ": " << e.what();
        }
      });
    for (auto& t : clients) t.join();
    return statuses;
  }

  std::string password_, skipWhy_;
  FirebirdServer firebird_;
  uint16_t ports_[2] = {0, 0};
  std::unique_ptr<ServerProcess> servers_[2];
  std::string tokens_[2];
  std::shared_ptr<db::Database> served_;
};

TEST_F(TwoServers, ABookingCollectedFromBothBillsOnceAndAPartTakesOneReceipt) {
  constexpr int kRounds = 5;
  // One collection of each kind in process first, so every table and index
  // they use is made before the servers start.
  ASSERT_EQ(pay(priced(100), {{"mode", "full"}}).status, 200);
  const nlohmann::json plan{{"mode", "installmentRemain"}, {"paidAmount", 0},     {"installmentCount", 2},
                            {"installmentPeriodDays", 30}, {"paymentMethodId", cash}, {"installmentFirstDue", dayFromToday(0)}};
  const int64_t warmPlan = priced(100);
  ASSERT_EQ(pay(warmPlan, plan).status, 200);
  ASSERT_EQ(payPart(partIDs(warmPlan)[0], 50).status, 200);

  std::vector<int64_t> bookings, planned, partsToPay;
  for (int i = 0; i < kRounds; ++i) {
    bookings.push_back(priced(100));
    planned.push_back(priced(100));
    ASSERT_EQ(pay(planned.back(), plan).status, 200);
    partsToPay.push_back(partIDs(planned.back())[0]);
  }
  if (!startServers()) {
    if (!skipWhy_.empty()) GTEST_SKIP() << "no Firebird server for two processes: " << skipWhy_;
    return;
  }

  for (int round = 0; round < kRounds; ++round) {
    const int64_t b = bookings[round];
    const auto collected = raceOnBoth("/api/v1/reception-bookings/" + std::to_string(b) + "/pay",
                                      {{"mode", "full"}, {"paymentMethodId", cash}});
    EXPECT_EQ(std::count(collected.begin(), collected.end(), 200), 1) << "round " << round;
    // The others are refused: already collected (400), or still waiting for
    // the collecting server when their time ran out (409, nothing written).
    for (int s : collected) EXPECT_TRUE(s == 200 || s == 400 || s == 409) << "round " << round << ": " << s;
    EXPECT_EQ(servedCount("SELECT COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceNotes\" = ?",
                          {"Reception booking #" + std::to_string(b)}),
              1)
        << "round " << round;
    EXPECT_EQ(servedCount("SELECT COUNT(*) FROM \"receiptVoucher\" WHERE \"receiptVoucherNotes\" STARTING WITH ?",
                          {"Reception collect booking #" + std::to_string(b)}),
              1)
        << "round " << round;

    const auto paid = raceOnBoth("/api/v1/reception-installments/" + std::to_string(partsToPay[round]) + "/pay",
                                 {{"paidAmount", 50}, {"paymentMethodId", cash}});
    EXPECT_EQ(std::count(paid.begin(), paid.end(), 200), 1) << "round " << round;
    // The plan's first collection took none; the part's payment one.
    EXPECT_EQ(servedCount("SELECT COUNT(*) FROM \"receiptVoucher\" WHERE \"receiptVoucherNotes\" STARTING WITH ?",
                          {"Reception collect booking #" + std::to_string(planned[round])}),
              1)
        << "round " << round;
  }
  // No posted invoice that no booking names.
  EXPECT_EQ(servedCount("SELECT COUNT(*) FROM \"salesInvoice\" s WHERE s.\"salesInvoiceNotes\" STARTING WITH "
                        "'Reception booking #' AND s.\"salesInvoiceStatus\" = 'Posted' AND NOT EXISTS (SELECT 1 "
                        "FROM \"receptionBooking\" b WHERE b.\"receptionBookingSalesInvoiceId\" = s.\"salesInvoiceId\")"),
            0);
}

}  // namespace
}  // namespace qorvan::testsupport
