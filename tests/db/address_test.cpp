// Database addresses and the connection types.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "db/address.hpp"
#include "db/database.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using db::Address;

TEST(Address, ParsesTheCanonicalForm) {
  struct Case {
    std::string dsn, user, password, host;
    uint16_t port;
    std::string path;
  } cases[] = {
      {"sysdba:secret@127.0.0.1:3050//var/db/x.fdb", "sysdba", "secret", "127.0.0.1", 3050, "/var/db/x.fdb"},
      {"admin:p%40ss%20w%2Fd%3A@localhost/C:/Program%20Files/Qorvan/data/QORVANDB.FDB", "admin",
       "p@ss w/d:", "localhost", 3050, "C:/Program Files/Qorvan/data/QORVANDB.FDB"},
      {"u:p@host//C:/x.fdb", "u", "p", "host", 3050, "C:/x.fdb"},
      {"u:p@[fe80::1]:3051//db.fdb", "u", "p", "fe80::1", 3051, "/db.fdb"},
      {"u:p@fe80::1//db.fdb", "u", "p", "fe80::1", 3050, "/db.fdb"},
      {"u:p@server:/db.fdb", "u", "p", "server", 3050, "db.fdb"},
      {"  u:@127.0.0.1//tmp/a@b.fdb \n", "u", "", "127.0.0.1", 3050, "/tmp/a@b.fdb"},
      {"u:%D9%85%D8%B1@/tmp/x.fdb", "u", "\xD9\x85\xD8\xB1", "", 3050, "tmp/x.fdb"},
  };
  for (const auto& c : cases) {
    Address a = Address::parse(c.dsn);
    EXPECT_EQ(a.user, c.user) << c.dsn;
    EXPECT_EQ(a.password, c.password) << c.dsn;
    EXPECT_EQ(a.host, c.host) << c.dsn;
    EXPECT_EQ(a.port, c.port) << c.dsn;
    EXPECT_EQ(a.path, c.path) << c.dsn;
  }
  // The target is written as host/port:path. An IPv6 host, stored without brackets, gets them back
  // here because its colons would clash with the one before the path.
  EXPECT_EQ(Address::parse("u:p@db.example:3051//srv/x.fdb").remote_target(), "db.example/3051:/srv/x.fdb");
  EXPECT_EQ(Address::parse("u:p@[fe80::1]//x.fdb").remote_target(), "[fe80::1]/3050:/x.fdb");
}

TEST(Address, RefusesMalformedAddressesWithoutShowingThePassword) {
  // The same marker password stands in each row, so one search can tell whether a message repeats
  // any of it.
  const char* bad[] = {
      "sysdba-Secret9-127.0.0.1//x.fdb",     // no "@"
      "sysdba:Secret9@127.0.0.1",            // no path
      "sysdba:Secret9%zz@127.0.0.1//x.fdb",  // bad escape
      "sysdba:Secret9@127.0.0.1:99999//x",   // bad port
      "sysdba:Secret9@127.0.0.1:30a//x",     // bad port
      ":Secret9@127.0.0.1//x.fdb",           // no user
      "sysdba:Secret9@[::1//x.fdb",          // unclosed bracket
  };
  for (const char* dsn : bad) {
    // Caught by hand instead of with EXPECT_THROW because the message itself has to be inspected.
    try {
      Address::parse(dsn);
      ADD_FAILURE() << "accepted " << dsn;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.text().find("Secret9"), std::string::npos) << e.text();
      EXPECT_NE(e.text().find("invalid database address"), std::string::npos) << e.text();
    }
  }
}

TEST(ConnectionType, EmbeddedOpensInProcessWhateverTheHost) {
  testsupport::TempDb t;
  // The reserved .invalid domain does not resolve, so a ping that works shows that only the path
  // was used.
  std::string dsn = "sysdba:x@no-such-host.invalid:1/" + t.path();
  auto d = db::Database::open({.dsn = dsn, .connection_type = ""});
  EXPECT_TRUE(d->embedded());
  EXPECT_NO_THROW(d->ping(core::Context::background()));
  d->close();
  auto e = db::Database::open({.dsn = dsn, .connection_type = " embedded "});
  EXPECT_TRUE(e->embedded());
  EXPECT_NO_THROW(e->ping(core::Context::background()));
}

TEST(ConnectionType, ServerAndClientNeedAPasswordAndNeverShowIt) {
  // The type is matched by case: "Embedded" is refused, although blanks around "embedded" are
  // accepted.
  EXPECT_THROW(db::Database::open({.dsn = "u:p@h//x.fdb", .connection_type = "Embedded"}), core::Error);
  for (const char* type : {"server", "client"}) {
    // An empty password is refused by the open itself, before any connection is tried.
    try {
      db::Database::open({.dsn = "sysdba:@127.0.0.1:3050//x.fdb", .connection_type = type});
      ADD_FAILURE() << type << " opened without a password";
    } catch (const core::Error& e) {
      EXPECT_NE(e.text().find("password is empty"), std::string::npos) << e.text();
    }
    // Nothing listens on port 1: the open fails, and no text carries the password.
    auto d = db::Database::open({.dsn = "sysdba:Hidden%2F9@127.0.0.1:1//tmp/x.fdb", .connection_type = type});
    // The open has already returned a handle although its port has no listener; the connection
    // error comes from the ping below.
    EXPECT_FALSE(d->embedded());
    EXPECT_EQ(d->masked_dsn(), "sysdba:****@127.0.0.1:1//tmp/x.fdb");
    // A raw password with blanks or quotes (an unencoded FIREBIRD_DSN) is
    // masked all the same.
    auto raw = db::Database::open({.dsn = "sysdba:my 'pass@127.0.0.1:1//tmp/x.fdb", .connection_type = type});
    EXPECT_EQ(raw->masked_dsn(), "sysdba:****@127.0.0.1:1//tmp/x.fdb");
    try {
      d->ping(core::Context::with_timeout(core::Context::background(), std::chrono::seconds(10)));
      ADD_FAILURE() << "ping worked";
    } catch (const std::exception& e) {
      // Searching for "Hidden" catches the password both encoded, as Hidden%2F9, and decoded, as
      // Hidden/9.
      std::string t = e.what();
      EXPECT_EQ(t.find("Hidden"), std::string::npos) << t;
    }
  }
}
