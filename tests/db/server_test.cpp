// The "server" connection type against a running Firebird server. Runs only
// when QORVAN_TEST_FIREBIRD_SERVER_DSN names a database there that the test
// may change ("sysdba:<password>@127.0.0.1:3050//path/x.fdb").
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "core/env.hpp"
#include "db/error.hpp"
#include "db/database.hpp"

using namespace qorvan;
using namespace std::chrono_literals;

namespace {

const core::Context bg = core::Context::background();

std::shared_ptr<db::Database> open_server() {
  std::string dsn = core::env::trimmed("QORVAN_TEST_FIREBIRD_SERVER_DSN");
  if (dsn.empty()) return nullptr;
  return db::Database::open({.dsn = dsn, .connection_type = "server"});
}

}  // namespace

TEST(ServerConnection, WorksOverTcp) {
  auto d = open_server();
  if (!d) GTEST_SKIP() << "QORVAN_TEST_FIREBIRD_SERVER_DSN is not set";
  ASSERT_FALSE(d->embedded());
  d->ping(core::Context::with_timeout(bg, 30s));
  auto r = d->query_row(bg, "SELECT CAST(? AS VARCHAR(50)), CAST(? AS DECIMAL(18,6)) FROM RDB$DATABASE",
                        {"مرحبا", core::Decimal::from_micros(-9'200'000'000001)});
  EXPECT_EQ(r->get_string(0), "مرحبا");
  EXPECT_EQ(r->get_decimal(1).micros(), -9'200'000'000001);

  // A deadline cancels the statement on the server; the attachment goes on.
  d->set_max_open_conns(1);
  auto t0 = std::chrono::steady_clock::now();
  try {
    d->query(core::Context::with_timeout(bg, 200ms),
             "SELECT COUNT(*) FROM RDB$RELATION_FIELDS a, RDB$RELATION_FIELDS b, RDB$RELATION_FIELDS c, "
             "RDB$RELATION_FIELDS d");
    ADD_FAILURE() << "query finished";
  } catch (const core::Error& e) {
    EXPECT_NE(e.text().find("context deadline exceeded"), std::string::npos) << e.text();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  }
  EXPECT_EQ(d->query_row(bg, "SELECT 1 FROM RDB$DATABASE")->get_int32(0), 1);

  // Attachments cut by the server are replaced on their next use.
  d->set_max_open_conns(0);
  d->set_max_idle_conns(2);
  { db::Tx a = d->begin(bg), b = d->begin(bg); }
  auto admin = open_server();
  EXPECT_EQ(admin->exec(bg,
                        "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                        "AND MON$SYSTEM_FLAG = 0 AND MON$REMOTE_PID = ?",
                        {static_cast<int64_t>(::getpid())}),
            2);
  admin->close();
  EXPECT_NO_THROW(d->ping(bg));
  EXPECT_EQ(d->query_row(bg, "SELECT 2 FROM RDB$DATABASE")->get_int32(0), 2);
}
