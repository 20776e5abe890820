/*
 * Exercises the install.json record from its text form up to the decisions based on it. The first
 * tests fix the exact encoding and what decoding accepts; the next cover the file itself:
 * permissions, replacement during reads, errors. The resolver tests then lay out folders and
 * variables and check which manifest and database pair win. The last ones cover the deployment
 * role, the onboarding token and the marks that read, change and rewrite the file. Tests that
 * touch files run in the fixture's temporary installation, because the search depends on the
 * working folder and the environment.
 */
#include "installation/manifest.hpp"

#include <atomic>
#include <thread>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/error.hpp"
#include "install_fixture.hpp"

namespace qorvan::setup {
namespace {

namespace fs = std::filesystem;

using testing::InstallFixture;

// Fills each field that the encoder knows, so a field lost on the way to the file or back shows up
// as a difference. It belongs with kFullText: a new field has to be added to both.
Manifest fullRecord() {
  Manifest m;
  m.Version = 2;
  m.ProductVersion = "3.1.0";
  m.InstallDir = "C:\\Qorvan";
  m.SystemFolder = "C:\\Qorvan\\data";
  m.MainDatabase = "C:\\Qorvan\\data\\QORVANDB.FDB";
  m.FilesDatabase = "C:\\Qorvan\\data\\QORVANDBFILES.FDB";
  m.ConnectionType = "server";
  m.APIHost = "192.168.1.10";
  m.APIPort = 8080;
  m.FirebirdHost = "127.0.0.1:3050";
  m.IsqlPath = "C:\\Firebird\\isql.exe";
  m.SQLDir = "C:\\Qorvan\\sql";
  m.ReportEngineRoot = "C:\\Qorvan\\report-engine";
  m.InstallMode = "new";
  m.DBReady = true;
  m.OnboardingPending = true;
  m.FirstRunPending = false;
  m.OnboardingToken = "tok<&>";
  m.DeploymentRole = "main";
  m.DeploymentRoleChosen = true;
  m.DeploymentRoleChosenAt = "2024-05-01T09:30:45+03:00";
  m.PoolMaxOpenConns = 24;
  m.PoolMaxIdleConns = 6;
  return m;
}

// The exact text of fullRecord, compared byte for byte: key order, two-space indent and no line
// break at the end. In this raw literal a double backslash is the JSON escape for a single one.
const char* kFullText = R"({
  "version": 2,
  "productVersion": "3.1.0",
  "installDir": "C:\\Qorvan",
  "systemFolder": "C:\\Qorvan\\data",
  "mainDatabase": "C:\\Qorvan\\data\\QORVANDB.FDB",
  "filesDatabase": "C:\\Qorvan\\data\\QORVANDBFILES.FDB",
  "connectionType": "server",
  "apiHost": "192.168.1.10",
  "apiPort": 8080,
  "firebirdHost": "127.0.0.1:3050",
  "isqlPath": "C:\\Firebird\\isql.exe",
  "sqlDir": "C:\\Qorvan\\sql",
  "reportEngineRoot": "C:\\Qorvan\\report-engine",
  "installMode": "new",
  "dbReady": true,
  "onboardingPending": true,
  "firstRunPending": false,
  "onboardingToken": "tok\u003c\u0026\u003e",
  "deploymentRole": "main",
  "deploymentRoleChosen": true,
  "deploymentRoleChosenAt": "2024-05-01T09:30:45+03:00",
  "poolMaxOpenConns": 24,
  "poolMaxIdleConns": 6
})";

// Empty strings and zero numbers are left out, and so is a role choice that is false. The version
// and the three state flags are always written, the version as 1 if the record has none.
TEST(ManifestFormat, EncodesInFieldOrderWithOmissions) {
  struct Case {
    const char* name;
    Manifest m;
    std::string want;
  };
  Manifest sparse;
  sparse.SystemFolder = "D:\\data";
  sparse.DeploymentRoleChosen = false;
  sparse.DeploymentRoleChosenAt = "x";
  const Case cases[] = {
      {"full", fullRecord(), kFullText},
      {"empty record is version 1 and the marks", Manifest{},
       "{\n  \"version\": 1,\n  \"dbReady\": false,\n  \"onboardingPending\": false,\n  \"firstRunPending\": false\n}"},
      {"chosen false is left out, its time is not", sparse,
       "{\n  \"version\": 1,\n  \"systemFolder\": \"D:\\\\data\",\n  \"dbReady\": false,\n  \"onboardingPending\": false,\n"
       "  \"firstRunPending\": false,\n  \"deploymentRoleChosenAt\": \"x\"\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeManifest(c.m), c.want) << c.name;
}

TEST(ManifestFormat, EscapesStrings) {
  struct Case {
    std::string in;
    std::string want;  // the encoded value of installDir
  };
  const Case cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"l1\nl2\tx\r", R"("l1\nl2\tx\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A", "\"\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\""},  // Arabic stays as UTF-8
      {"bad\xFFz\xC3", R"("bad\ufffdz\ufffd")"},
  };
  for (const auto& c : cases) {
    Manifest m;
    m.InstallDir = c.in;
    std::string text = EncodeManifest(m);
    // The comma and line break belong to the match because dbReady follows; they prove that the
    // value ends where expected.
    std::string want = "\"installDir\": " + c.want + ",\n";
    EXPECT_NE(text.find(want), std::string::npos) << text;
    // A replaced byte cannot come back, so the round trip is checked only for input without the
    // two broken bytes, 0xFF and a 0xC3 with nothing after it.
    if (c.in.find('\xFF') == std::string::npos && c.in.find('\xC3') == std::string::npos) {
      EXPECT_EQ(DecodeManifest(text).InstallDir, c.in);
    }
  }
}

// Keys match in any case, null leaves a field empty, and unknown keys are skipped with everything
// inside them, so the nested installDir has no effect. Of two keys for the same field the later
// wins, even if they are spelled differently.
TEST(ManifestFormat, DecodesKeysWithoutCaseAndNullAsEmpty) {
  Manifest m = DecodeManifest(R"({
    "VERSION": 3, "ConnectionType": "client", "POOLMAXOPENCONNS": 12,
    "apiHost": null, "apiPort": null, "dbReady": null, "installDir": "x",
    "unknown": {"nested": [1, {"installDir": "no"}]},
    "installdir": "later wins"
  })");
  EXPECT_EQ(m.Version, 3);
  EXPECT_EQ(m.ConnectionType, "client");
  EXPECT_EQ(m.PoolMaxOpenConns, 12);
  EXPECT_EQ(m.APIHost, "");
  EXPECT_EQ(m.APIPort, 0);
  EXPECT_FALSE(m.DBReady);
  EXPECT_EQ(m.InstallDir, "later wins");
  // A document that is just null counts as an empty record, not as an error.
  EXPECT_EQ(DecodeManifest("null"), Manifest{});
}

// Nothing is converted: a number in quotes, a fraction, a form with an exponent such as 1e3
// (although it is whole) and a number beyond 64 bits are errors. So are an empty text, anything
// after the closing brace and a top level that is no object.
TEST(ManifestFormat, RefusesInvalidContent) {
  const char* cases[] = {
      "",
      "{",
      "{\"version\": 1} x",
      "[]",
      "\"text\"",
      R"({"version": "1"})",
      R"({"version": 1.5})",
      R"({"apiPort": 1e3})",
      R"({"version": 99999999999999999999})",
      R"({"dbReady": "true"})",
      R"({"apiHost": 5})",
      R"({"installDir": {}})",
      R"({"deploymentRole": ["main"]})",
  };
  for (const char* text : cases) EXPECT_THROW(DecodeManifest(text), core::Error) << text;
}

class ManifestFile : public InstallFixture {};

TEST_F(ManifestFile, WriteReadRoundTripIsByteExact) {
  const std::string p = path("deep/new/install.json");
  // The folders deep/new do not exist yet; writing creates them.
  WriteFile(p, fullRecord());
  EXPECT_EQ(read(p), kFullText);
  EXPECT_EQ(ReadFile(p), fullRecord());
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the onboarding token

  // A read-only file is made writable and replaced whole.
  ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
  WriteFile(p, Manifest{});
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An empty record is written with version 1, so that is what comes back.
  Manifest one;
  one.Version = 1;
  EXPECT_EQ(ReadFile(p), one);
}

// The server and the shell read the file while a save rewrites it: a read
// finds the old record or the new one, whole.
TEST_F(ManifestFile, AReadDuringARewriteFindsAWholeRecord) {
  const std::string p = path("install.json");
  const Manifest full = fullRecord();
  Manifest small;
  small.Version = 1;
  WriteFile(p, full);
  // Atomic because the writer thread sets it while this thread polls it.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Odd passes write the full record. The last pass is 399, which is odd, so the full record is
    // what must remain at the end.
    for (int i = 0; i < 400; ++i) WriteFile(p, i % 2 ? full : small);
    done = true;
  });
  int reads = 0, torn = 0;
  // Reads without pause for as long as the writer works. An error counts as torn as well, since a
  // file that is missing or half written for a moment would show up as one.
  while (!done) {
    try {
      const Manifest m = ReadFile(p);
      if (!(m == full) && !(m == small)) ++torn;
    } catch (const core::Error&) {
      ++torn;
    }
    ++reads;
  }
  // Must come before any check that could leave the test: a thread still joinable when it is
  // destroyed ends the program.
  writer.join();
  // Without a single read the check for torn ones would pass and prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(ReadFile(p), full);
  // Nothing is left beside it.
  int entries = 0;
  // Counts names that begin with install.json, so a temporary file left under a longer name, say
  // install.json.tmp, would make it 2.
  for (const auto& e : fs::directory_iterator(path("")))
    entries += e.path().filename().string().rfind("install.json", 0) == 0;
  EXPECT_EQ(entries, 1);
}

// Every rewrite keeps the file owner-only, and a start narrows one that an
// older version or a hand left readable by others.
TEST_F(ManifestFile, StaysOwnerOnly) {
  const std::string p = path("install.json");
  // The mode before the call, and whether the call has anything to take away. That depends only on
  // the bits for group and others: 0640 has one, 0400 has none.
  struct {
    mode_t before;
    bool narrowed;
  } cases[] = {{0644, true}, {0666, true}, {0640, true}, {0604, true}, {0600, false}, {0400, false}};
  for (const auto& c : cases) {
    WriteFile(p, fullRecord());
    ASSERT_EQ(::chmod(p.c_str(), c.before), 0);
    struct stat st;
    // The result says whether the mode was changed, not whether the file is private now.
    EXPECT_EQ(KeepManifestPrivate(p), c.narrowed) << std::oct << c.before;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << c.before;
    // A rewrite does not inherit the old mode: even after 0400 the file ends up as 0600.
    WriteFile(p, Manifest{});
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << std::oct << c.before;
  }
  // No file and no path are no errors here; there is just nothing to narrow.
  EXPECT_FALSE(KeepManifestPrivate(path("none.json")));
  EXPECT_FALSE(KeepManifestPrivate(""));
}

// A missing file, broken JSON and a folder under the file's name all end in the same error type,
// so a caller needs one handler.
TEST_F(ManifestFile, ReadErrorsGiveAnError) {
  write("bad.json", "{\"version\":");
  fs::create_directories(path("folder.json"));
  for (const char* rel : {"missing.json", "bad.json", "folder.json"}) {
    EXPECT_THROW(ReadFile(path(rel)), core::Error) << rel;
  }
}

// Trailing slashes and backslashes are cut in any mix and number, and white space at both ends.
// The root folder is the edge case: "/" must give "/QORVANDB.FDB", with neither a doubled slash
// nor a relative path.
TEST(JoinDBPaths, CutsTrailingSeparatorsAndWhiteSpace) {
  struct Case {
    const char* folder;
    const char* main;
  };
  const Case cases[] = {
      {"/srv/q/data", "/srv/q/data/QORVANDB.FDB"},
      {" /srv/q/data/ ", "/srv/q/data/QORVANDB.FDB"},
      {"/srv/q/data\\\\//", "/srv/q/data/QORVANDB.FDB"},
      {"/", "/QORVANDB.FDB"},
  };
  for (const auto& c : cases) {
    auto [main, files] = JoinDBPaths(c.folder);
    EXPECT_EQ(main, c.main) << c.folder;
    // Takes the file name off each path and compares what is left: both files must lie in the same
    // folder.
    EXPECT_EQ(files.substr(0, files.size() - std::string("QORVANDBFILES.FDB").size()),
              main.substr(0, main.size() - std::string("QORVANDB.FDB").size()));
  }
}

class ResolveTest : public InstallFixture {};

// The fallback is the data folder beside the working folder. It is returned although no file is
// there, so the caller always has paths to work with, and the missing files are what calls for
// setup mode.
TEST_F(ResolveTest, NothingFoundGivesTheDefaultPair) {
  Resolved r = Resolve();
  EXPECT_EQ(r.ManifestPath, "");
  EXPECT_FALSE(r.Manifest);
  EXPECT_EQ(r.MainPath, path("work/data/QORVANDB.FDB"));
  EXPECT_EQ(r.FilesPath, path("work/data/QORVANDBFILES.FDB"));
  EXPECT_EQ(r.SystemFolder, path("work/data"));
  EXPECT_TRUE(NeedsSetupMode(r));
}

// The database paths are built from the cleaned folder, but SystemFolder itself loses only white
// space: a trailing slash or backslash stays in it.
TEST_F(ResolveTest, ManifestWithOnlySystemFolder) {
  struct Case {
    const char* json_suffix;    // as written in the JSON text
    const char* folder_suffix;  // the folder's suffix after reading and trimming
  };
  // The third case passes through two layers of escaping: four backslashes in this source are two
  // in the JSON text and one in the folder.
  const Case cases[] = {{"", ""}, {"/", "/"}, {"\\\\", "\\"}, {" ", ""}};
  for (const auto& c : cases) {
    write("work/install.json", "{\"systemFolder\": \"" + path("store") + c.json_suffix + "\"}");
    Resolved r = Resolve();
    EXPECT_EQ(r.ManifestPath, path("work/install.json")) << c.json_suffix;
    ASSERT_TRUE(r.Manifest);
    EXPECT_EQ(r.MainPath, path("store/QORVANDB.FDB")) << c.json_suffix;
    EXPECT_EQ(r.FilesPath, path("store/QORVANDBFILES.FDB")) << c.json_suffix;
    EXPECT_EQ(r.SystemFolder, path("store") + c.folder_suffix) << c.json_suffix;
  }
}

// A main file without a files database or a system folder does not make a pair, so the search goes
// on to the next folder.
TEST_F(ResolveTest, ManifestWithoutFilesDatabaseIsPassedOver) {
  // The working folder's manifest names only a main file; its parent's
  // manifest is complete.
  write("work/run/install.json", "{\"mainDatabase\": \"" + path("a/QORVANDB.FDB") + "\"}");
  write("work/install.json", "{\"mainDatabase\": \"" + path("b/QORVANDB.FDB") + "\", \"filesDatabase\": \"" +
                                 path("b/QORVANDBFILES.FDB") + "\"}");
  Resolved r = Resolve();
  EXPECT_EQ(r.ManifestPath, path("work/install.json"));
  EXPECT_EQ(r.MainPath, path("b/QORVANDB.FDB"));
  // This manifest has no systemFolder, so the folder of the main file is taken.
  EXPECT_EQ(r.SystemFolder, path("b"));
}

TEST_F(ResolveTest, EnvironmentPairWinsAndAttachesOnlyItsOwnManifest) {
  write("work/install.json", "{\"systemFolder\": \"" + path("other") + "\"}");
  // The spaces around the value are trimmed. The files database is not set, so it is looked for
  // beside the main one.
  setenv("QORVAN_DATABASE", " " + path("env/data/QORVANDB.FDB") + " ");
  Resolved r = Resolve();
  EXPECT_EQ(r.MainPath, path("env/data/QORVANDB.FDB"));
  EXPECT_EQ(r.FilesPath, path("env/data/QORVANDBFILES.FDB"));
  EXPECT_EQ(r.SystemFolder, path("env/data"));
  // The manifest in root/work would be found by the search, but it describes another pair and must
  // not be mixed with this one.
  EXPECT_EQ(r.ManifestPath, "");
  EXPECT_FALSE(r.Manifest);

  // The installation's own manifest (parent of the data folder) matches
  // without regard to case; the pair stays the environment's.
  write("env/install.json", "{\"mainDatabase\": \"" + path("env/DATA/qorvandb.fdb") + "\", \"filesDatabase\": \"f\"," +
                                "\"systemFolder\": \"sys\"}");
  r = Resolve();
  EXPECT_EQ(r.ManifestPath, path("env/install.json"));
  ASSERT_TRUE(r.Manifest);
  EXPECT_EQ(r.MainPath, path("env/data/QORVANDB.FDB"));
  // Once a manifest is attached, its systemFolder replaces the one derived from the path, here as
  // the plain text "sys".
  EXPECT_EQ(r.SystemFolder, "sys");

  // A relative path counts from the working folder, root/work/run. This variable overrides only
  // the files path.
  setenv("QORVAN_FILES_DATABASE", "elsewhere/F.FDB");
  EXPECT_EQ(Resolve().FilesPath, path("work/run/elsewhere/F.FDB"));
}

// Three manifests name the same pair, so only their place decides. They are written from the
// weakest place to the strongest, and each new one has to take over: inside the data folder, then
// a search folder, then the parent of the data folder.
TEST_F(ResolveTest, SearchFolderManifestBeatsOneInsideTheDataFolder) {
  setenv("QORVAN_DATABASE", path("x/data/QORVANDB.FDB"));
  const std::string same = "{\"mainDatabase\": \"" + path("x/data/QORVANDB.FDB") + "\", \"filesDatabase\": \"f\"}";
  write("x/data/install.json", same);
  EXPECT_EQ(Resolve().ManifestPath, path("x/data/install.json"));
  write("work/install.json", same);
  EXPECT_EQ(Resolve().ManifestPath, path("work/install.json"));
  write("x/install.json", same);
  EXPECT_EQ(Resolve().ManifestPath, path("x/install.json"));
}

// A sub machine's server on the main's pair, its installation (or its data
// folder) under the main's: it reads and writes its own manifest, the main's
// server the main's.
TEST_F(ResolveTest, ASubUnderTheMainsInstallationKeepsItsOwnManifest) {
  // All three manifests name this one pair, so comparing paths cannot tell the machines apart;
  // QORVAN_INSTALL_DIR has to.
  const std::string pair = "\"mainDatabase\": \"" + path("main/data/QORVANDB.FDB") + "\", \"filesDatabase\": \"" +
                           path("main/data/QORVANDBFILES.FDB") + "\"";
  write("main/install.json", "{" + pair + ", \"deploymentRole\": \"main\"}");
  write("main/sub/install.json", "{" + pair + ", \"connectionType\": \"server\", \"deploymentRole\": \"sub\"}");
  write("main/data/sub/install.json", "{" + pair + ", \"deploymentRole\": \"sub\"}");
  setenv("QORVAN_DATABASE", path("main/data/QORVANDB.FDB"));
  struct Case {
    const char* installDir;  // nullptr: unset
    const char* want;
  };
  const Case cases[] = {
      {"main/sub", "main/sub/install.json"},
      {"main/data/sub", "main/data/sub/install.json"},
      {nullptr, "main/install.json"},
  };
  for (const auto& c : cases) {
    // Goes out of scope with each pass, so the last case really runs with the variable unset.
    core::env::ScopedSet dir("QORVAN_INSTALL_DIR",
                             c.installDir ? std::optional<std::string>(path(c.installDir)) : std::nullopt);
    Resolved r = Resolve();
    EXPECT_EQ(r.ManifestPath, path(c.want)) << (c.installDir ? c.installDir : "unset");
    ASSERT_TRUE(r.Manifest);
    EXPECT_EQ(r.Manifest->DeploymentRole, c.installDir ? "sub" : "main");
    EXPECT_EQ(r.MainPath, path("main/data/QORVANDB.FDB"));
    if (c.installDir) {
      // The lookup used for writing must agree with Resolve; otherwise a sub would read its own
      // file and change another.
      EXPECT_EQ(FindExistingManifestFile(), path(c.want)) << c.installDir;
    }
  }
}

// A sub machine's installation folder under the main's that has no
// manifest of its own (yet): nothing above its folder is taken for it, so
// it neither runs as the main nor writes the main's file. Its own folder's
// file, once there, is found.
TEST_F(ResolveTest, NothingAboveTheInstallationFolderIsItsManifest) {
  const std::string pair = "\"mainDatabase\": \"" + path("work/data/QORVANDB.FDB") + "\", \"filesDatabase\": \"" +
                           path("work/data/QORVANDBFILES.FDB") + "\"";
  // Lies in the parent of the working folder, where the search finds it as long as no installation
  // folder is set, as the last case shows.
  write("work/install.json", "{" + pair + ", \"deploymentRole\": \"main\"}");
  struct Case {
    const char* installDir;  // nullptr: unset
    bool pairFromEnv;
    const char* want;  // the manifest found; "" for none
  };
  // "work/run" is tried with and without the pair in the environment because the two take
  // different ways to a manifest, and neither may climb above the folder. The trailing slash must
  // make no difference.
  const Case cases[] = {
      {"work/run", false, ""},
      {"work/run", true, ""},
      {"work/run/", true, ""},
      {"work", false, "work/install.json"},
      {"work", true, "work/install.json"},
      {nullptr, false, "work/install.json"},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.installDir ? c.installDir : "unset") + (c.pairFromEnv ? ", pair set" : "");
    core::env::ScopedSet dir("QORVAN_INSTALL_DIR",
                             c.installDir ? std::optional<std::string>(path(c.installDir)) : std::nullopt);
    core::env::ScopedSet db("QORVAN_DATABASE",
                            c.pairFromEnv ? std::optional<std::string>(path("work/data/QORVANDB.FDB")) : std::nullopt);
    const Resolved r = Resolve();
    EXPECT_EQ(r.ManifestPath, *c.want ? path(c.want) : "") << name;
    if (*c.want) {
      EXPECT_EQ(FindExistingManifestFile(), path(c.want)) << name;
    } else {
      // With nothing found, Resolve still returns a result with an empty path, while this function
      // throws.
      EXPECT_THROW(FindExistingManifestFile(), core::Error) << name;
    }
  }
  write("work/run/install.json", "{" + pair + ", \"deploymentRole\": \"sub\"}");
  core::env::ScopedSet dir("QORVAN_INSTALL_DIR", path("work/run"));
  EXPECT_EQ(Resolve().ManifestPath, path("work/run/install.json"));
  EXPECT_EQ(FindExistingManifestFile(), path("work/run/install.json"));
}

// Databases without any manifest are found by their file names in the search folders.
TEST_F(ResolveTest, LegacyPairs) {
  // A pair directly in a search folder is found...
  pair("work");
  Resolved r = Resolve();
  EXPECT_EQ(r.MainPath, path("work/QORVANDB.FDB"));
  EXPECT_EQ(r.SystemFolder, path("work"));
  // Both files exist, so no setup is needed even though there is no manifest.
  EXPECT_FALSE(NeedsSetupMode(r));
  // ...and one in its data subfolder wins over it.
  pair("work/data");
  r = Resolve();
  EXPECT_EQ(r.MainPath, path("work/data/QORVANDB.FDB"));
  EXPECT_EQ(r.FilesPath, path("work/data/QORVANDBFILES.FDB"));
  EXPECT_EQ(r.ManifestPath, "");
}

// Only "1", with white space trimmed, forces setup mode; "true" and "yes" do not count. Without
// the database files it is needed whatever the variable says.
TEST_F(ResolveTest, NeedsSetupMode) {
  struct Case {
    const char* mode;  // nullptr: unset
    bool pair;
    bool want;
  };
  const Case cases[] = {
      {nullptr, true, false}, {" 1 ", true, true}, {"true", true, false},
      {"yes", true, false},   {"1", false, true},  {nullptr, false, true},
  };
  setenv("QORVAN_DATABASE", path("p/QORVANDB.FDB"));
  for (const auto& c : cases) {
    // Clears the pair of the case before, which would otherwise make a case without files look
    // ready.
    fs::remove_all(path("p"));
    if (c.pair) pair("p");
    core::env::ScopedSet mode("QORVAN_SETUP_MODE", c.mode ? std::optional<std::string>(c.mode) : std::nullopt);
    EXPECT_EQ(NeedsSetupMode(Resolve()), c.want) << (c.mode ? c.mode : "unset") << " pair=" << c.pair;
  }
  // A folder in place of either file is no database.
  fs::remove_all(path("p"));
  write("p/QORVANDB.FDB", "m");
  fs::create_directories(path("p/QORVANDBFILES.FDB"));
  EXPECT_FALSE(DatabasesReady(path("p/QORVANDB.FDB"), path("p/QORVANDBFILES.FDB")));
  EXPECT_TRUE(NeedsSetupMode(Resolve()));
  // The same rule for the first argument: the second is a proper file here, so the folder is what
  // fails.
  EXPECT_FALSE(DatabasesReady(path("p"), path("p/QORVANDB.FDB")));
}

TEST_F(ResolveTest, FindExistingManifestFile) {
  try {
    FindExistingManifestFile();
    ADD_FAILURE() << "no error";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.text(), "installManifestNotFound");
  }
  // Found as anything, a folder too.
  fs::create_directories(path("work/install.json"));
  // The working folder has none yet, so the search has gone up one level.
  EXPECT_EQ(FindExistingManifestFile(), path("work/install.json"));
  // The nearer folder wins, and the content does not matter: "{}" names no database and is found
  // all the same.
  write("work/run/install.json", "{}");
  EXPECT_EQ(FindExistingManifestFile(), path("work/run/install.json"));
}

// Fills in the role for records that lack one, from the connection type: "client" makes a sub,
// "server" a main, without regard to case or spaces. For "embedded" or an empty type no role can
// be derived, so the choice counts as not made, even if the record said it was.
TEST(DeploymentRole, EnsureDeploymentFields) {
  struct Case {
    const char* role;
    bool chosen;
    const char* conn;
    const char* want_role;
    bool want_chosen;
  };
  const Case cases[] = {
      {"local", true, "server", "local", true},  // chosen: untouched
      {"main", false, "", "main", true},         // set, not chosen: chosen now
      {"", false, "Client", "sub", true},
      {"", false, " server ", "main", true},
      {"", true, "embedded", "", false},
      {" ", true, "", "", false},
      {"", true, "other", "", true},  // unknown connection type: no change
  };
  for (const auto& c : cases) {
    Manifest m;
    m.DeploymentRole = c.role;
    m.DeploymentRoleChosen = c.chosen;
    m.ConnectionType = c.conn;
    m.DeploymentRoleChosenAt = "t";
    EnsureDeploymentFields(m);
    EXPECT_EQ(m.DeploymentRole, c.want_role) << c.role << "/" << c.conn;
    EXPECT_EQ(m.DeploymentRoleChosen, c.want_chosen) << c.role << "/" << c.conn;
    // A derived role is no choice made now, so the stored time stays.
    EXPECT_EQ(m.DeploymentRoleChosenAt, "t");
  }
}

TEST(DeploymentRole, ApplyChoice) {
  Manifest base;
  base.APIHost = "10.1.1.1";
  base.OnboardingPending = base.FirstRunPending = true;
  base.OnboardingToken = "tok";

  Manifest m = base;
  // Case matters for the role: "Main" is refused, and the record must then be untouched, not half
  // changed.
  EXPECT_THROW(ApplyDeploymentRoleChoice(m, "Main", "1.2.3.4"), core::Error);
  EXPECT_EQ(m, base);

  struct Case {
    const char* role;
    const char* host;
    const char* want_role;
    const char* want_conn;
    const char* want_host;
    bool cleared;
  };
  const Case cases[] = {
      {" main ", " 192.168.0.5 ", "main", "server", "192.168.0.5", false},
      {"main", "", "main", "server", "10.1.1.1", false},
      {"local", "9.9.9.9", "local", "embedded", "127.0.0.1", false},
      {" sub ", "9.9.9.9", "sub", "client", "10.1.1.1", true},
  };
  for (const auto& c : cases) {
    m = base;
    ApplyDeploymentRoleChoice(m, c.role, c.host);
    EXPECT_EQ(m.DeploymentRole, c.want_role);
    EXPECT_TRUE(m.DeploymentRoleChosen);
    EXPECT_EQ(m.ConnectionType, c.want_conn);
    EXPECT_EQ(m.APIHost, c.want_host) << c.role;
    // A sub has no onboarding of its own to do, so its mark and token are dropped together; the
    // other roles keep both.
    EXPECT_EQ(m.OnboardingPending, !c.cleared);
    EXPECT_EQ(m.OnboardingToken.empty(), c.cleared);
    // RFC 3339, whole seconds, with an offset or Z.
    ASSERT_GE(m.DeploymentRoleChosenAt.size(), 20u);
    // The date fills positions 0 to 9, so the T is at 10. The shortest valid form, ending in Z,
    // has 20 characters, and the length check before this keeps the index in range.
    EXPECT_EQ(m.DeploymentRoleChosenAt[10], 'T');
    EXPECT_EQ(m.DeploymentRoleChosenAt.find('.'), std::string::npos);
  }
}

class ManifestMarks : public InstallFixture {};

// A stored token must match exactly, case and spaces included. If the stored one is empty or
// blank, no token is asked for and any value passes.
TEST_F(ManifestMarks, OnboardingToken) {
  const std::string p = path("install.json");
  struct Case {
    const char* stored;
    const char* presented;
    bool ok;
  };
  const Case cases[] = {
      {"abc", "abc", true}, {"abc", " abc", false}, {"abc", "", false}, {"abc", "ABC", false},
      {"", "", true},       {"", "anything", true}, {"  ", "x", true},
  };
  for (const auto& c : cases) {
    Manifest m;
    m.OnboardingToken = c.stored;
    WriteFile(p, m);
    if (c.ok) {
      // The path, unlike the token, is trimmed.
      EXPECT_NO_THROW(ValidateOnboardingToken(" " + p + " ", c.presented)) << c.stored << "/" << c.presented;
    } else {
      EXPECT_THROW(ValidateOnboardingToken(p, c.presented), core::Error) << c.stored << "/" << c.presented;
    }
  }
  // A blank path means there is no manifest, hence nothing to check. A path to a file that is
  // missing is an error.
  EXPECT_NO_THROW(ValidateOnboardingToken("  ", "x"));
  EXPECT_THROW(ValidateOnboardingToken(path("missing.json"), "x"), core::Error);
}

TEST_F(ManifestMarks, MarksRewriteTheFile) {
  const std::string p = path("install.json");
  Manifest m = fullRecord();
  // fullRecord has this mark off; it is turned on so that clearing it can be seen.
  m.FirstRunPending = true;
  WriteFile(p, m);

  // Opening onboarding closes the first-run mark, which belongs to a later step, and keeps the
  // token that the onboarding still needs.
  MarkOnboardingPending(p, true);
  Manifest got = ReadFile(p);
  EXPECT_TRUE(got.OnboardingPending);
  EXPECT_FALSE(got.FirstRunPending);
  EXPECT_EQ(got.OnboardingToken, m.OnboardingToken);
  EXPECT_EQ(got.FirebirdHost, m.FirebirdHost);  // carried through

  // Closing it removes the token too, so it cannot be presented again.
  MarkOnboardingPending(p, false);
  got = ReadFile(p);
  EXPECT_FALSE(got.OnboardingPending);
  EXPECT_EQ(got.OnboardingToken, "");

  // Puts the marks and token back, so that the next call has something to clear.
  WriteFile(p, m);
  MarkFirstRunComplete(" " + p);
  got = ReadFile(p);
  EXPECT_FALSE(got.OnboardingPending);
  EXPECT_FALSE(got.FirstRunPending);
  EXPECT_EQ(got.OnboardingToken, "");

  // Without a path there is no file to mark, and the call does nothing.
  EXPECT_NO_THROW(MarkFirstRunComplete(""));
  EXPECT_THROW(MarkFirstRunComplete(path("none/install.json")), core::Error);
  // Writing would create missing folders, so their absence shows that the failed read stopped the
  // call before any write.
  EXPECT_FALSE(fs::exists(path("none")));
}

}  // namespace
}  // namespace qorvan::setup
