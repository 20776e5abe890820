// The commands' flag parser: dashes, values, switches, where parsing stops,
// and the exits for help and faults.
#include "install/flags.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace qorvan::install {
namespace {

struct Parsed {
  std::string folder, host;
  bool pair = false, force = false;
  std::vector<std::string> rest;
  int exit = -1;  // -1: parsed
  std::string err;
};

Parsed parse(const std::vector<std::string>& args) {
  FlagSet fs("backup-db");
  std::string& folder = fs.text("folder", "", "database folder");
  std::string& host = fs.text("host", "127.0.0.1/3050", "Firebird host");
  bool& pair = fs.boolean("pair", true, "copy both");
  bool& force = fs.boolean("force", false, "replace");
  Parsed p;
  std::ostringstream err;
  try {
    p.rest = fs.parse(args, err);
  } catch (const FlagExit& e) {
    p.exit = e.status;
  }
  p.folder = folder;
  p.host = host;
  p.pair = pair;
  p.force = force;
  p.err = err.str();
  return p;
}

TEST(Flags, ValuesSwitchesAndWhereParsingStops) {
  using V = std::vector<std::string>;
  const struct {
    V args;
    std::string folder, host;
    bool pair, force;
    V rest;
  } cases[] = {
      {{}, "", "127.0.0.1/3050", true, false, {}},
      {{"-folder", "/d", "--host=h/1"}, "/d", "h/1", true, false, {}},
      {{"--folder", "-looks-like-a-flag"}, "-looks-like-a-flag", "127.0.0.1/3050", true, false, {}},
      {{"--force", "--pair=false"}, "", "127.0.0.1/3050", false, true, {}},
      {{"--pair=0", "-force=T"}, "", "127.0.0.1/3050", false, true, {}},
      // A switch never takes the next argument: "false" ends the flags.
      {{"--pair", "false", "--force"}, "", "127.0.0.1/3050", true, false, {"false", "--force"}},
      {{"--folder", "a", "--", "--force"}, "a", "127.0.0.1/3050", true, false, {"--force"}},
      {{"-", "--force"}, "", "127.0.0.1/3050", true, false, {"-", "--force"}},
      {{"--folder="}, "", "127.0.0.1/3050", true, false, {}},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(p.exit, -1) << label << p.err;
    EXPECT_EQ(p.folder, c.folder) << label;
    EXPECT_EQ(p.host, c.host) << label;
    EXPECT_EQ(p.pair, c.pair) << label;
    EXPECT_EQ(p.force, c.force) << label;
    EXPECT_EQ(p.rest, c.rest) << label;
  }
}

TEST(Flags, HelpAndFaultsEndTheRun) {
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string firstLine;  // of standard error
  } cases[] = {
      {{"-h"}, 0, "Usage of backup-db:"},
      {{"--folder", "x", "-help"}, 0, "Usage of backup-db:"},
      {{"--nope"}, 2, "flag provided but not defined: -nope"},
      {{"--log=x"}, 2, "flag provided but not defined: -log"},
      {{"--folder"}, 2, "flag needs an argument: -folder"},
      {{"--pair=maybe"}, 2, "invalid boolean value \"maybe\" for -pair: parse error"},
      {{"---folder"}, 2, "bad flag syntax: ---folder"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.exit, c.exit) << c.args[0];
    EXPECT_EQ(p.err.substr(0, p.err.find('\n')), c.firstLine) << c.args[0];
    // The flag list follows, with descriptions and defaults.
    EXPECT_NE(p.err.find("  --host string\n        Firebird host (default \"127.0.0.1/3050\")\n"), std::string::npos);
    EXPECT_NE(p.err.find("  --pair\n        copy both (default true)\n"), std::string::npos);
  }
}

TEST(Flags, IntegerValuesAndTheirFaults) {
  const struct {
    std::vector<std::string> args;
    int exit;
    int64_t port;
    std::string firstLine;
  } cases[] = {
      {{}, -1, 0, ""},
      {{"--api-port", "8181"}, -1, 8181, ""},
      {{"-api-port=-3"}, -1, -3, ""},
      {{"--api-port", "80x"}, 2, 0, "invalid value \"80x\" for flag -api-port: parse error"},
      {{"--api-port="}, 2, 0, "invalid value \"\" for flag -api-port: parse error"},
      {{"--api-port", "99999999999999999999"},
       2,
       0,
       "invalid value \"99999999999999999999\" for flag -api-port: value out of range"},
  };
  for (const auto& c : cases) {
    FlagSet fs("write-manifest");
    int64_t& port = fs.integer("api-port", 0, "HTTP API port");
    std::ostringstream err;
    int exit = -1;
    try {
      fs.parse(c.args, err);
    } catch (const FlagExit& e) {
      exit = e.status;
    }
    const std::string label = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(exit, c.exit) << label;
    if (exit == -1) {
      EXPECT_EQ(port, c.port) << label;
    }
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), c.firstLine) << label;
    if (exit == 2) {
      EXPECT_NE(err.str().find("  --api-port int\n        HTTP API port\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qorvan::install
