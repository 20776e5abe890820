// The real server's background sender: a stop asked while the gateway holds
// its reply waits for the reply and the row's mark, then the server ends
// cleanly; in setup mode nothing is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "core/context.hpp"
#include "hospital/notify_gateway.hpp"
#include "support/authority_standin.hpp"
#include "support/server_process.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using qorvan::testsupport::AuthorityStandin;
using qorvan::testsupport::freePort;
using qorvan::testsupport::ServerProcess;
using qorvan::testsupport::TempInstall;

namespace {

// One queued text and the gateway's address in the main database.
void queueOne(const TempInstall& inst, const std::string& url) {
  auto db = inst.open_main();
  const auto ctx = core::Context::background();
  // Runs before the server has started, so the tables have to be created here or the inserts below
  // would fail.
  hospital::ensureNotifyGatewaySchema(ctx, db);
  db->exec(ctx,
           "INSERT INTO \"notifyGatewaySetting\" (\"notifyGatewayUrl\", \"notifyGatewayToken\", "
           "\"notifyGatewayIsDeleted\") VALUES (?, '', FALSE)",
           {url});
  // The row starts as "Queued"; the first test later reads this same row to see whether the send
  // was recorded.
  db->exec(ctx,
           "INSERT INTO \"notifyOutbox\" (\"notifyOutboxChannel\", \"notifyOutboxToAddress\", \"notifyOutboxBodyTxt\", "
           "\"notifyOutboxStatus\", \"notifyOutboxIsDeleted\") VALUES ('SMS', '+201', 'hello', 'Queued', FALSE)");
  // Closed before the caller starts the server, so this connection is gone when the server opens
  // the database.
  db->close();
}

// Points the server at the temporary install and its own port. The setup mode entry carries no
// value here; the setup mode test overwrites it in its copy of the map.
std::map<std::string, std::optional<std::string>> envFor(const TempInstall& inst, uint16_t port) {
  return {
      {"SERVER_PORT", std::to_string(port)}, {"SERVER_HOST", "127.0.0.1"},
      {"QORVAN_DATABASE", inst.main_path()}, {"QORVAN_FILES_DATABASE", inst.files_path()},
      {"QORVAN_INSTALL_DIR", inst.root()},   {"QORVAN_SETUP_MODE", std::nullopt},
      {"FIREBIRD_DSN", std::nullopt},        {"QORVAN_DB_PASSWORD", inst.password()},
  };
}

}  // namespace

TEST(BackgroundWorkersE2E, AStopWaitsForTheGatewaysReplyAndTheMark) {
  // The gateway holds its reply for 2.5 seconds. The loop below looks every 20 ms, so the stop
  // signal goes out while the reply is still pending.
  AuthorityStandin gw([](const testsupport::StandinRequest&) {
    return testsupport::StandinReply{200, "{}", std::chrono::milliseconds(2500)};
  });
  TempInstall inst;
  queueOne(inst, gw.base() + "/send");
  const uint16_t port = freePort();
  ServerProcess p(inst.root(), envFor(inst, port));
  p.start();
  ASSERT_TRUE(p.waitHealthy(port)) << p.log();
  // Waiting ends at the first request or after 20 seconds, so a sender that does nothing fails the
  // next assertion and does not hang the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (gw.requests().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(gw.requests().size(), 1u) << p.log();
  // The order matters: a signal sent before the request arrived would test an idle stop and leave
  // the row queued.
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0) << p.log();
  auto db = inst.open_main();
  auto row = db->query_row(core::Context::background(), "SELECT \"notifyOutboxStatus\" FROM \"notifyOutbox\"");
  ASSERT_TRUE(row);
  // Read after the process has ended, so "Sent" proves that the mark was written before the exit.
  // A sender cut off during the wait would have left another status.
  EXPECT_EQ(row->get_string(0), "Sent") << p.log();
  db->close();
}

TEST(BackgroundWorkersE2E, NothingIsSentInSetupMode) {
  AuthorityStandin gw([](const testsupport::StandinRequest&) { return testsupport::StandinReply{200, "{}"}; });
  TempInstall inst;
  queueOne(inst, gw.base() + "/send");
  const uint16_t port = freePort();
  auto env = envFor(inst, port);
  env["QORVAN_SETUP_MODE"] = "1";
  ServerProcess p(inst.root(), env);
  p.start();
  ASSERT_TRUE(p.waitHealthy(port)) << p.log();
  // A healthy answer alone proves nothing about the sender. The two seconds give it time to pick
  // up the queued row, if it were running.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  p.signal(SIGTERM);
  EXPECT_EQ(p.waitExit(), 0);
  EXPECT_TRUE(gw.requests().empty());
}
