/*
 * Checks that configuration values come from the process environment, then a .env file in the
 * working folder, then built-in defaults. Load copies .env entries into the environment for names
 * not yet set, so one test's file could leak into the next; the fixture prevents this by unsetting
 * and later restoring the names and by working in a temporary folder. The database has its own
 * order of sources, ending in a path relative to the working folder. The Dotenv tests at the end
 * call the parser and loader directly, without the fixture.
 */
#include "core/config.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/dotenv.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core_test_util.hpp"

namespace config = qorvan::core::config;
namespace dotenv = qorvan::core::dotenv;
namespace env = qorvan::core::env;
namespace fb = qorvan::core::firebird;
using qorvan::core::Error;
using qorvan::core::testing::ScopedChdir;
using qorvan::core::testing::TempDir;

// Every setting Load reads starts unset and is restored afterwards, also the
// ones a .env file writes. The working folder is a fresh temporary folder
// with an "app" folder below it.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"SERVER_PORT", "SERVER_HOST", "CORS_ALLOW_ORIGINS", "QORVAN_DATABASE", "FIREBIRD_DSN", "QORVAN_DB_USER",
          "QORVAN_DB_PASSWORD", "DOTENV_A", "DOTENV_B", "SERVER_HEADER_TIMEOUT", "SERVER_IDLE_TIMEOUT",
          "SERVER_BODY_TIMEOUT", "SERVER_MAX_CONNECTIONS_PER_CLIENT", "SERVER_DESCRIPTOR_RESERVE"}) {
      // With nullopt the scope unsets the name. The scopes live in saved_, so the old values
      // return when the fixture is destroyed, after TearDown has run.
      saved_.push_back(std::make_unique<env::ScopedSet>(name, std::nullopt));
    }
    fb::ResetDefaultCredentialsForTest();
    app_ = dir_.path() + "/app";
    std::filesystem::create_directories(app_);
    // The folder must exist by now, since changing to a missing one throws.
    cd_ = std::make_unique<ScopedChdir>(app_);
  }
  // The resolver and the default credentials outlive a single test, so both are reset here.
  // Resetting cd_ returns to the old folder while the temporary one still exists; dir_ removes it
  // later.
  void TearDown() override {
    config::SetInstallMainPathResolver(nullptr);
    fb::ResetDefaultCredentialsForTest();
    cd_.reset();
  }
  // Writes to the environment without a scope of its own, so a name used here must be in the SetUp
  // list or its value outlives the test.
  void set(const char* name, const char* value) { env::set(name, value); }
  void write_env(const std::string& content) { dir_.file("app/.env", content); }

  // Declared first so that it is destroyed last, after the members that depend on the folder.
  TempDir dir_;
  std::string app_;
  std::unique_ptr<ScopedChdir> cd_;
  std::vector<std::unique_ptr<env::ScopedSet>> saved_;
};

TEST_F(ConfigTest, Defaults) {
  auto cfg = config::Load();
  EXPECT_EQ(cfg.Server.Host, "0.0.0.0");
  EXPECT_EQ(cfg.Server.Port, 8080);
  EXPECT_EQ(cfg.Server.Address(), "0.0.0.0:8080");
  EXPECT_EQ(cfg.CORS.AllowOrigins, "*");
  // The fallback ../data is resolved against the app folder, so it lands beside app in the
  // temporary folder. Nothing between the colon and the @ means an empty password.
  EXPECT_EQ(cfg.Database.DSN, "sysdba:@127.0.0.1:3050/" + dir_.path() + "/data/QORVANDB.FDB");
}

// A single blank is a value, not a missing setting, so the default host does not replace it.
TEST_F(ConfigTest, RawValuesAreNotTrimmed) {
  set("SERVER_HOST", " ");
  set("CORS_ALLOW_ORIGINS", "https://a.example, https://b.example");
  auto cfg = config::Load();
  EXPECT_EQ(cfg.Server.Host, " ");
  EXPECT_EQ(cfg.CORS.AllowOrigins, "https://a.example, https://b.example");
}

TEST_F(ConfigTest, ServerPort) {
  struct Case {
    const char* value;
    // Compared only for rows without an error; the 0 in failing rows is a filler.
    int64_t want;
    const char* error;  // nullptr: loads
  } cases[] = {
      {"", 8080, nullptr},
      {"+8080", 8080, nullptr},
      {"-1", -1, nullptr},  // no range test here; the listener refuses it
      {"70000", 70000, nullptr},
      {" 8080", 0, "invalid SERVER_PORT: parsing \" 8080\": invalid syntax"},
      {"8080 ", 0, "invalid SERVER_PORT: parsing \"8080 \": invalid syntax"},
      {"80a", 0, "invalid SERVER_PORT: parsing \"80a\": invalid syntax"},
      {"+", 0, "invalid SERVER_PORT: parsing \"+\": invalid syntax"},
      {"9223372036854775808", 0, "invalid SERVER_PORT: parsing \"9223372036854775808\": value out of range"},
  };
  for (const auto& c : cases) {
    set("SERVER_PORT", c.value);
    if (!c.error) {
      EXPECT_EQ(config::Load().Server.Port, c.want) << c.value;
      continue;
    }
    try {
      config::Load();
      ADD_FAILURE() << "loaded " << c.value;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.error);
      ASSERT_TRUE(e.cause());  // the parser's error stays attached
      // The message is exactly the setting's prefix plus the parser's own text.
      EXPECT_EQ("invalid SERVER_PORT: " + e.cause()->text(), c.error);
    }
  }
  // The lowest int64 has a magnitude one above the highest, so a parser that built the positive
  // number first and then negated it would overflow here.
  EXPECT_EQ(config::ParseInt64("-9223372036854775808"), INT64_MIN);
}

// The connection time-outs and limits: documented defaults, whole numbers
// in range, and a refusal that names the setting.
TEST_F(ConfigTest, ConnectionLimits) {
  auto d = config::Load().Server;
  EXPECT_EQ(d.HeaderTimeoutSeconds, 30);
  EXPECT_EQ(d.IdleTimeoutSeconds, 75);
  EXPECT_EQ(d.BodyTimeoutSeconds, 30);
  EXPECT_EQ(d.MaxConnectionsPerClient, 256);
  EXPECT_EQ(d.DescriptorReserve, 512);
  struct Case {
    const char* name;
    const char* value;
    const char* error;  // nullptr: loads
  } cases[] = {
      {"SERVER_HEADER_TIMEOUT", "5", nullptr},
      {"SERVER_IDLE_TIMEOUT", "0", "invalid SERVER_IDLE_TIMEOUT: 0 is outside 1..86400"},
      {"SERVER_BODY_TIMEOUT", "86401", "invalid SERVER_BODY_TIMEOUT: 86401 is outside 1..86400"},
      {"SERVER_MAX_CONNECTIONS_PER_CLIENT", "1x",
       "invalid SERVER_MAX_CONNECTIONS_PER_CLIENT: parsing \"1x\": invalid syntax"},
      {"SERVER_DESCRIPTOR_RESERVE", "0", nullptr},
      {"SERVER_DESCRIPTOR_RESERVE", "-1", "invalid SERVER_DESCRIPTOR_RESERVE: -1 is outside 0..1073741824"},
  };
  for (const auto& c : cases) {
    // Scoped to one row: without the restore, the refused 0 for SERVER_IDLE_TIMEOUT would make the
    // later loads fail too.
    env::ScopedSet v(c.name, std::string(c.value));
    if (!c.error) {
      EXPECT_NO_THROW(config::Load()) << c.name;
      continue;
    }
    try {
      config::Load();
      ADD_FAILURE() << "loaded " << c.name << "=" << c.value;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.error);
    }
  }
  env::ScopedSet header("SERVER_HEADER_TIMEOUT", std::string("5"));
  EXPECT_EQ(config::Load().Server.HeaderTimeoutSeconds, 5);
}

TEST_F(ConfigTest, DotenvNeverOverridesASetVariable) {
  write_env("# settings\nSERVER_PORT=9090\nexport SERVER_HOST='127.0.0.1'\n");
  // This load also writes both names into the environment, which is why the next line can read the
  // host back, without its quotes.
  EXPECT_EQ(config::Load().Server.Port, 9090);
  EXPECT_EQ(env::get("SERVER_HOST"), "127.0.0.1");

  set("SERVER_PORT", "7070");
  EXPECT_EQ(config::Load().Server.Port, 7070);

  // Set but empty still counts as set: the default applies, not the file.
  set("SERVER_PORT", "");
  EXPECT_EQ(config::Load().Server.Port, 8080);
}

TEST_F(ConfigTest, DotenvIsReadOnEveryLoad) {
  // No file exists yet, so this load leaves SERVER_PORT unset and the second one can still take it
  // from the file.
  EXPECT_EQ(config::Load().Server.Port, 8080);
  write_env("SERVER_PORT=9191\n");
  EXPECT_EQ(config::Load().Server.Port, 9191);
}

TEST_F(ConfigTest, UnparsableDotenvIsIgnoredWhole) {
  write_env("SERVER_PORT=9090\nthis line has no assignment\n");
  EXPECT_EQ(config::Load().Server.Port, 8080);
  // The file's first line is valid by itself, so this shows that nothing is written to the
  // environment until the whole file has parsed.
  EXPECT_FALSE(env::lookup("SERVER_PORT"));
}

TEST_F(ConfigTest, DatabaseSources) {
  // QORVAN_DATABASE: relative, Windows separators, against the working folder.
  set("QORVAN_DATABASE", " data\\QORVANDB.FDB ");
  set("FIREBIRD_DSN", "ignored:x@h/p");
  set("QORVAN_DB_PASSWORD", "s p");
  config::SetInstallMainPathResolver([] { return std::string("/install/MAIN.FDB"); });
  // The path is trimmed, its backslashes become slashes and it is joined to the app folder; the
  // blank in the password is escaped as %20. The other two sources are set as well, which shows
  // that QORVAN_DATABASE beats them.
  EXPECT_EQ(config::Load().Database.DSN, "sysdba:s%20p@127.0.0.1:3050/" + app_ + "/data/QORVANDB.FDB");

  // Blank QORVAN_DATABASE is not set: FIREBIRD_DSN, trimmed, as written.
  set("QORVAN_DATABASE", "  \t ");
  set("FIREBIRD_DSN", "  SYSDBA:Pw@LOCALHOST/C:\\Data\\X.FDB  ");
  EXPECT_EQ(config::resolveDatabaseDSN(), "SYSDBA:Pw@LOCALHOST/C:\\Data\\X.FDB");

  // Then the installation's main database.
  env::unset("FIREBIRD_DSN");
  config::SetInstallMainPathResolver([] { return std::string("  /install/My DB/MAIN.FDB "); });
  // One slash separates the address from the path and the second begins the absolute path. Blanks
  // inside the path are escaped, those around it are cut.
  EXPECT_EQ(config::resolveDatabaseDSN(), "sysdba:s%20p@127.0.0.1:3050//install/My%20DB/MAIN.FDB");

  // No installation (blank or failed): ../data against the working folder.
  const std::string fallback = "sysdba:s%20p@127.0.0.1:3050/" + dir_.path() + "/data/QORVANDB.FDB";
  config::SetInstallMainPathResolver([] { return std::string("   "); });
  EXPECT_EQ(config::resolveDatabaseDSN(), fallback);
  config::SetInstallMainPathResolver([]() -> std::string { throw Error("installManifestNotFound"); });
  // A resolver that throws counts as no installation, and its error does not reach the caller.
  EXPECT_EQ(config::resolveDatabaseDSN(), fallback);
  config::SetInstallMainPathResolver(nullptr);
  EXPECT_EQ(config::resolveDatabaseDSN(), fallback);
}

TEST(Dotenv, Parse) {
  // Quotes decide how a value is read. Single quotes keep it literally, double quotes resolve
  // backslash escapes and may span lines, and an unquoted # starts a comment only after a blank,
  // so p#ss stays whole while v # comment gives v. The byte order mark and carriage returns
  // vanish, and $HOME is not expanded.
  auto e = dotenv::Parse(
      "\xEF\xBB\xBF# comment\r\n"
      "\n"
      "A=1\r\n"
      "export B = 'x y #not comment'\n"
      "C=\"l1\\nl2 \\\"q\\\" \\\\\"  # trailing comment\n"
      "D=v # comment\n"
      "E=\n"
      "F=p#ss\n"
      "G=$HOME\n"
      "H=\"two\n"
      "lines\"\n");
  ASSERT_TRUE(e);
  dotenv::Entries want = {
      {"A", "1"},     {"B", "x y #not comment"}, {"C", "l1\nl2 \"q\" \\"}, {"D", "v"}, {"E", ""}, {"F", "p#ss"},
      {"G", "$HOME"}, {"H", "two\nlines"}};
  EXPECT_EQ(*e, want);

  // In order: an unclosed quote, no assignment, an empty name, a blank inside the name, and text
  // after the closing quote.
  for (const char* bad : {"A=\"open\n", "just text\n", "=value\n", "A B=1\n", "A='x' y\n"}) {
    EXPECT_FALSE(dotenv::Parse(bad)) << bad;
  }
}

TEST(Dotenv, LoadKeepsSetVariables) {
  TempDir dir;
  env::ScopedSet a("DOTENV_A", "from env");
  env::ScopedSet b("DOTENV_B", std::nullopt);
  std::string path = dir.file(".env", "DOTENV_A=from file\nDOTENV_B=from file\n");
  // True does not mean that both names were written: DOTENV_A keeps its value. A missing file
  // gives false, not an exception.
  EXPECT_TRUE(dotenv::Load(path));
  EXPECT_EQ(env::get("DOTENV_A"), "from env");
  EXPECT_EQ(env::get("DOTENV_B"), "from file");
  EXPECT_FALSE(dotenv::Load(dir.path() + "/missing.env"));
}
