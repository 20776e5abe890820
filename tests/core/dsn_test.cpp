/*
 * Checks how a login, host and path become one canonical address text, how two paths are compared,
 * and how passwords are hidden in messages. CanonicalDSN joins the pieces that the host and path
 * tests cover singly, so a change to either normaliser shows up in its results too. The path tests
 * depend on the working folder and on real files, which they set up in a temporary folder. The
 * default login is held for the whole process and has to be reset between tests.
 */
#include "core/dsn.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/env.hpp"
#include "core_test_util.hpp"

namespace fb = qorvan::core::firebird;
using qorvan::core::env::ScopedSet;
using qorvan::core::testing::ScopedChdir;
using qorvan::core::testing::TempDir;

TEST(CanonicalHost, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"LOCALHOST", "127.0.0.1"},
      {"LOCALHOST:3050", "127.0.0.1:3050"},
      {"localhost:3051", "127.0.0.1:3051"},
      {"::1", "127.0.0.1"},
      {"[::1]:3050", "127.0.0.1:3050"},
      {"[::1]", "127.0.0.1"},
      {"fe80::1", "fe80::1"},
      {"[fe80::1]:3050", "[fe80::1]:3050"},
      {"[fe80::1]", "fe80::1"},
      {"0:0:0:0:0:0:0:1", "0:0:0:0:0:0:0:1"},
      {"127.0.0.2", "127.0.0.2"},
      {"MyPC:3050", "MyPC:3050"},
      {"MyPC", "MyPC"},
      {"name:", "name"},
      {"  db.example  ", "db.example"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fb::normalizeCanonicalHost(c.in), c.want) << "host " << c.in;
}

TEST(CanonicalDSN, UserPasswordAndHost) {
  // The user is trimmed and lower-cased, while the password keeps its blanks and is
  // percent-encoded byte by byte: ä is C3 A4 and becomes %C3%A4. The literals are split after \x84
  // and \xA4 because the following D or d is a hex digit and would be read as part of the escape.
  struct Case {
    const char *user, *password, *host, *want_prefix;
  } cases[] = {
      {" Admin ", "secret", "localhost:3050", "admin:secret@127.0.0.1:3050/"},
      {"sysdba", "a b+@", "127.0.0.1", "sysdba:a%20b%2B%40@127.0.0.1/"},
      {"sysdba", " x ", "h", "sysdba:%20x%20@h/"},  // password not trimmed
      {"sysdba", "-._~Az09", "h", "sysdba:-._~Az09@h/"},
      {"sysdba", "p\xC3\xA4:/%", "h", "sysdba:p%C3%A4%3A%2F%25@h/"},
      {"\xC3\x84"
       "DMIN",
       "", "h",
       "\xC3\xA4"
       "dmin:@h/"},  // Unicode lower case
      {"u", "p", "", "u:p@/"},
  };
  for (const auto& c : cases) {
    // "%s:%s@%s/%s" with an absolute path: "host" "/" "/srv/db.fdb".
    EXPECT_EQ(fb::CanonicalDSN(c.user, c.password, c.host, "/srv/db.fdb"), std::string(c.want_prefix) + "/srv/db.fdb")
        << c.user << " / " << c.host;
  }
  // A blank path counts as empty, so the address ends at the separating slash.
  EXPECT_EQ(fb::CanonicalDSN("u", "p", "h", "   "), "u:p@h/");
}

TEST(NormalizeDatabasePath, ResolvesAgainstWorkingFolderAndDisk) {
  TempDir dir;
  // Relative inputs resolve against the working folder, so the change of folder must come before
  // any case runs.
  ScopedChdir cd(dir.path());
  const std::string& d = dir.path();
  dir.file("real/DB.FDB", "x");
  dir.file("Program Files/Qorvan/QORVANDB.FDB", "x");
  std::filesystem::create_directory_symlink(d + "/real", d + "/link");

  // Expected paths are built from the temporary folder as spelled, so that folder must contain no
  // link of its own and no character that gets encoded. A link is followed only when the whole
  // path exists: link/DB.FDB becomes real/DB.FDB, but the missing link/db.fdb keeps its link.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"  \t", ""},
      // Relative, Windows separators, missing file: absolute as typed.
      {"data\\QORVANDB.FDB", d + "/data/QORVANDB.FDB"},
      {" ./a/../b.fdb ", d + "/b.fdb"},
      // A link resolves to the file on disk.
      {d + "/link/DB.FDB", d + "/real/DB.FDB"},
      {"link\\DB.FDB", d + "/real/DB.FDB"},
      // Names are case-sensitive here: another spelling is another, missing
      // file, kept as typed.
      {d + "/link/db.fdb", d + "/link/db.fdb"},
      {d + "/Program Files/Qorvan/QORVANDB.FDB", d + "/Program%20Files/Qorvan/QORVANDB.FDB"},
      {"Program Files\\Qorvan\\NEW.FDB", d + "/Program%20Files/Qorvan/NEW.FDB"},
  };
  for (const auto& c : cases) EXPECT_EQ(fb::NormalizeDatabasePath(c.in), c.want) << "path " << c.in;

  // All steps at once: user lowered, blanks encoded, localhost replaced, and the relative path
  // made absolute before it is joined.
  EXPECT_EQ(fb::CanonicalDSN(" Admin ", "a b", "localhost:3050", "Program Files/Qorvan/QORVANDB.FDB"),
            "admin:a%20b@127.0.0.1:3050/" + d + "/Program%20Files/Qorvan/QORVANDB.FDB");
}

// Unlike NormalizeDatabasePath, this comparison ignores letter case. An empty or blank path
// matches nothing, not even another empty one.
TEST(SameDatabaseFile, Table) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"/Data/Qorvan/QORVANDB.FDB", "\\data\\qorvan\\qorvandb.fdb", true},
      {"db.fdb", dir.path() + "/db.fdb", true},
      {" /a/./b/../c.fdb ", "/a/c.fdb", true},
      {"/a/b.fdb", "/a/c.fdb", false},
      {"", "/a/b.fdb", false},
      {"/a/b.fdb", "  ", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fb::SameDatabaseFile(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// Clears the remembered login before and after each test, so that neither an earlier test's
// settings nor this one's leak into the next.
class DefaultLogin : public ::testing::Test {
 protected:
  void SetUp() override { fb::ResetDefaultCredentialsForTest(); }
  void TearDown() override { fb::ResetDefaultCredentialsForTest(); }
};

TEST_F(DefaultLogin, FromSettingsOncePerProcess) {
  {
    ScopedSet user("QORVAN_DB_USER", std::nullopt);
    ScopedSet pw("QORVAN_DB_PASSWORD", "pw d");
    // This first call reads the settings and fixes them for the process. The address carries the
    // user in lower case, while the credentials below keep it in capitals.
    EXPECT_EQ(fb::DefaultDSN("/srv/QORVANDB.FDB"), "sysdba:pw%20d@127.0.0.1:3050//srv/QORVANDB.FDB");
    auto c = fb::DefaultCredentials();
    EXPECT_EQ(c.User, "SYSDBA");
    EXPECT_EQ(c.Password, "pw d");
  }
  // Worked out once: later changes of the settings do not count.
  {
    // The changed user is ignored until the reset, after which the next call reads the settings
    // again.
    ScopedSet user("QORVAN_DB_USER", "other");
    EXPECT_EQ(fb::DefaultCredentials().User, "SYSDBA");
    fb::ResetDefaultCredentialsForTest();
    EXPECT_EQ(fb::DefaultCredentials().User, "other");
  }
}

TEST_F(DefaultLogin, NoBuiltInPassword) {
  // A blank user falls back to SYSDBA just like a missing one; a missing password stays empty.
  ScopedSet user("QORVAN_DB_USER", "  ");
  ScopedSet pw("QORVAN_DB_PASSWORD", std::nullopt);
  auto c = fb::DefaultCredentials();
  EXPECT_EQ(c.User, "SYSDBA");
  EXPECT_EQ(c.Password, "");
}

// The masked part runs from the first colon after the user to the last @ before the host, so a:b@c
// is hidden whole in SYSDBA:a:b@c@host/p. Text without that shape, such as a time or a mail
// address, must come back unchanged.
TEST(MaskDSNPassword, Table) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"open sysdba:s3cr%40t@127.0.0.1:3050/var/db.fdb: failed", "open sysdba:****@127.0.0.1:3050/var/db.fdb: failed"},
      {"connect \"sysdba:pw@h/p\" refused", "connect \"sysdba:****@h/p\" refused"},
      {"a:x@h/1 and b:y@[fe80::1]:3050/2", "a:****@h/1 and b:****@[fe80::1]:3050/2"},
      {"dsn=SYSDBA:a:b@c@host/p", "dsn=SYSDBA:****@host/p"},
      {"u:@h/p", "u:****@h/p"},
      {"ctx: nameExists", "ctx: nameExists"},
      {"at 12:30:45 mail user@host", "at 12:30:45 mail user@host"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fb::MaskDSNPassword(c.in), c.want) << c.in;

  // Ties the mask to what CanonicalDSN really writes, with a password full of the characters that
  // separate an address.
  std::string dsn = fb::CanonicalDSN("u", "p@ss:w/rd x", "h", "/p");
  EXPECT_EQ(fb::MaskDSNPassword("error: " + dsn), "error: u:****@h//p");
}
