// The installation tool's full schema warm-up on real embedded pairs: what
// it makes, that a second run changes no metadata, its order and stop, the
// language and message steps and the files database.
#include "install/warmup_all.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "auth/user_identity.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "handler/reference_checks.hpp"
#include "install/preinstalled_languages.hpp"
#include "org/i18n.hpp"
#include "masters/txt_master.hpp"
#include "session/pool_profile.hpp"
#include "support/temp_db.hpp"

namespace qorvan::install {
namespace {

using DbPtr = std::shared_ptr<db::Database>;

// Runs the full schema warm-up and some of its single steps on a temporary embedded pair, then
// reads the result from Firebird's system tables. The tests combine three views: which tables
// exist, how many schema changes a run made, and in which order the steps ran. The order is tested
// with recording steps in place of the real ones, so those runs change no schema. The environment
// values are members declared before the database, so they are in force before it is opened, and
// the database handle is released before the installation folder that holds its files.
class WarmupAll : public ::testing::Test {
 protected:
  void SetUp() override {
    auth::ResetUserIdentityForTest();
    db = inst.open_main();
  }
  void TearDown() override {
    db->close();
    auth::ResetUserIdentityForTest();
  }
  int64_t count(const std::string& sql, db::Params params = {}) {
    return db->query_row(ctx, sql, std::move(params))->get_int64(0);
  }
  // Firebird pads the names in its system tables with blanks, hence the TRIM. The comparison is
  // exact in case, as the tables are created with quoted names.
  bool table(const std::string& name) {
    return count("SELECT COUNT(*) FROM RDB$RELATIONS WHERE TRIM(RDB$RELATION_NAME) = ?", {name}) > 0;
  }
  // Relations, fields and indices of the database.
  std::vector<int64_t> metadataCounts() {
    // System tables are counted too, so the numbers are useful only for comparing two moments, not
    // as totals of the application's own tables.
    return {count("SELECT COUNT(*) FROM RDB$RELATIONS"), count("SELECT COUNT(*) FROM RDB$RELATION_FIELDS"),
            count("SELECT COUNT(*) FROM RDB$INDICES")};
  }

  core::env::ScopedSet key{"QORVAN_USER_IDENTITY_KEY", "warmup-all-test-key"};
  core::env::ScopedSet structural{"QORVAN_PERMISSION_M8_STRUCTURAL", ""};
  testsupport::TempInstall inst;
  core::Context ctx = core::Context::background();
  DbPtr db;
};

// Needs no database, since only the names are compared: a step without an owner and a step with
// two are both reported. The fixed total makes a step that is added or removed show up here.
TEST(WarmupAllNames, EveryFixedStepHasExactlyOneOwner) {
  const StepNameCheck check = checkWarmupStepNames(serverWarmupParts());
  EXPECT_EQ(check.missing, std::vector<std::string>{});
  EXPECT_EQ(check.duplicated, std::vector<std::string>{});
  EXPECT_EQ(warmupAllStepOrder().size(), 91u);
}

TEST_F(WarmupAll, MakesEveryTableOnceAndASecondRunChangesNoMetadata) {
  const WarmupParts parts = serverWarmupParts();
  const auto timed = [&] {
    const auto start = std::chrono::steady_clock::now();
    // The counter keeps running across calls, so the changes of one warm-up are the difference
    // between its value after and before.
    const uint64_t ddl = db::schemaDDLCount();
    WarmupAllSchemas(ctx, db, parts);
    return std::pair{std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start),
                     db::schemaDDLCount() - ddl};
  };
  const auto [firstTime, firstDDL] = timed();
  std::printf("warm-up of an empty pair: %lld ms, %llu schema changes\n", static_cast<long long>(firstTime.count()),
              static_cast<unsigned long long>(firstDDL));
  for (const char* t : {"accountBankDetails",
                        "admission",
                        "clinicalExam",
                        "maintenanceRequest",
                        "maintenanceDamage",
                        "giftCard",
                        "receptionBooking",
                        "visitEpisode",
                        "salesReturn",
                        "stockTake",
                        "notifyOutbox",
                        "journalEntry",
                        "userRoleToken",
                        "languageSeedMarker",
                        "stockTransferDocument",
                        "stockAdjustmentDocument",
                        "stockTakeDocument",
                        "stockIssueReceiptDocument",
                        "aGroup",
                        "address",
                        "departmentType"}) {
    EXPECT_TRUE(table(t)) << t;
  }
  for (const auto& [slug, master] : org::txtMasters()) EXPECT_TRUE(table(master.Table)) << master.Table;
  // Collects names rather than a number, so that an index dropped and replaced by another under a
  // new name is noticed although the count stays equal.
  const auto indices = [&] {
    std::set<std::string> names;
    db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
    db::Rows rows = tx.query(ctx, "SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES");
    while (rows.next()) names.insert(rows.get_string(0));
    tx.commit();
    return names;
  };
  const std::set<std::string> firstIndices = indices();
  EXPECT_EQ(org::txtMasters().size(), 40u);

  // A row of the user's own, under a key no cleanup should know. The count of 1 at the end shows
  // that the second run neither removed it nor added messages.
  db->exec(ctx,
           "INSERT INTO \"uiMessage\" (\"messageKey\", \"languageId\", \"messageText\") VALUES ('x.kept', 'ar', 'y')");
  const auto before = metadataCounts();
  const auto [secondTime, secondDDL] = timed();
  std::printf("warm-up of a complete pair: %lld ms, %llu schema changes\n", static_cast<long long>(secondTime.count()),
              static_cast<unsigned long long>(secondDDL));
  EXPECT_EQ(metadataCounts(), before);
  for (const auto& n : indices()) EXPECT_TRUE(firstIndices.count(n)) << "made by the second run: " << n;
  // The strictest of the three checks: a table or index dropped and made again under its old name
  // would pass the other two, but not a count of zero schema changes.
  EXPECT_EQ(secondDDL, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"uiMessage\""), 1);
}

// The tables the server's code creates (the literal CREATE TABLE names of
// the sources) that the warm-up leaves to the server's first requests: a
// list to read, not a failure.
TEST_F(WarmupAll, ListsTheTablesTheWarmupDoesNotReach) {
  WarmupAllSchemas(ctx, db, serverWarmupParts());
  std::set<std::string> named;
  // Matches the text as it stands in C++ source, where the quotes of a table name are written with
  // a backslash. A statement that joins the name from parts is not found.
  const std::regex create(R"re(CREATE TABLE \\"([A-Za-z0-9_]+)\\")re");
  for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(QORVAN_SOURCE_DIR) + "/src")) {
    if (e.path().extension() != ".cpp") continue;
    std::ifstream in(e.path());
    // The text needs a name because the match iterators refer into it; a temporary would be gone
    // before the loop reads them.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    for (std::sregex_iterator it(text.begin(), text.end(), create), end; it != end; ++it) named.insert((*it)[1]);
  }
  // Guards the scan itself: a wrong source folder or a pattern that no longer fits would otherwise
  // print an empty list and look like full coverage.
  ASSERT_GT(named.size(), 100u);
  std::string missing;
  for (const auto& t : named) {
    if (!table(t)) missing += " " + t;
  }
  std::printf("tables the warm-up does not reach (%s )\n", missing.c_str());
}

TEST_F(WarmupAll, RunsInTheFixedOrderAndStopsAtTheFirstFailure) {
  std::vector<std::string> ran;
  WarmupParts parts;
  // Builds a step that notes its name before it may throw, so a failing step is the last entry in
  // the record. An empty failAt matches no step name and so never fails.
  const auto recorder = [&](std::string name, std::string failAt) {
    return handler::InstallStep{name, [&ran, name, failAt](const core::Context&, const DbPtr&,
                                                           const handler::ReferenceEnsures&) {
                                  ran.push_back(name);
                                  if (name == failAt) throw core::Error("refused: " + name);
                                }};
  };
  // Declared in reverse: the fixed order decides, not the declaration.
  const auto& order = warmupAllStepOrder();
  for (auto it = order.rbegin(); it != order.rend(); ++it) parts.steps.push_back(recorder(std::string(*it), ""));
  // These steps are not in the fixed list. They run after it, and the languages step has to be the
  // last of all.
  parts.after = {recorder("txtMaster:x", ""), recorder("typedTree:aGroup:1", ""),
                 recorder("stockAttachment:stockTransferDocument", ""), recorder("ensurePreinstalledLanguagesOnce", "")};
  WarmupAllSchemas(ctx, db, parts);
  ASSERT_EQ(ran.size(), order.size() + 4);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(ran[i], order[i]);
  EXPECT_EQ(ran.back(), "ensurePreinstalledLanguagesOnce");

  ran.clear();
  // Swaps one step for a failing one under the same name. With 30 names recorded, the 29 before it
  // ran, and neither the later fixed steps nor the after steps did.
  for (auto& s : parts.steps) {
    if (s.name == "ensureMaintenanceWave1Schema") s = recorder(s.name, s.name);
  }
  EXPECT_THROW(WarmupAllSchemas(ctx, db, parts), core::Error);
  EXPECT_EQ(ran.back(), "ensureMaintenanceWave1Schema");
  EXPECT_EQ(ran.size(), 30u);  // the thirtieth fixed step

  // The list was filled in reverse, so its last element is the first fixed step,
  // ensureAccountBankDetailsSchema.
  parts.steps.pop_back();  // the first fixed name loses its step
  ran.clear();
  try {
    WarmupAllSchemas(ctx, db, parts);
    ADD_FAILURE() << "a missing step ran";
  } catch (const core::Error& e) {
    EXPECT_EQ(e.text(), "warmupStepMissing: ensureAccountBankDetailsSchema");
  }
  // An empty record shows that the names are checked before any step runs, so an incomplete set
  // leaves the database untouched.
  EXPECT_TRUE(ran.empty());
}

TEST_F(WarmupAll, StructuralPermissionModeStepDoesNothingWhenOff) {
  const WarmupParts parts = serverWarmupParts();
  const handler::ReferenceEnsures refs(parts.references);
  // Points into parts.steps, so parts must outlive the pointer and its list must not change while
  // the step is in use.
  const handler::InstallStep* step = nullptr;
  for (const auto& s : parts.steps) {
    if (s.name == "ensurePermissionM8StructuralDev") step = &s;
  }
  ASSERT_NE(step, nullptr);
  // Off: not even the token tables it would reconcile are made.
  step->run(ctx, db, refs);
  EXPECT_FALSE(table("userPermissionToken"));
  // Overrides the empty value the fixture set. The step was built before this line, so the mode
  // must be read when the step runs, not when the parts are put together.
  core::env::ScopedSet on{"QORVAN_PERMISSION_M8_STRUCTURAL", "on"};
  step->run(ctx, db, refs);
  EXPECT_TRUE(table("userPermissionToken"));
}

TEST_F(WarmupAll, LanguagesAndMessageCleanupsRunOnce) {
  org::ensureI18nSchema(ctx, db);
  // An edited language keeps its edit; a soft-deleted one stays deleted.
  db->exec(ctx,
           "INSERT INTO \"language\" (\"languageId\", \"languageCode\", \"displayName\", \"direction\") "
           "VALUES ('tr', 'tr', 'Turkish (ours)', 'rtl')");
  db->exec(ctx,
           "INSERT INTO \"language\" (\"languageId\", \"languageCode\", \"displayName\", \"direction\", "
           "\"isDeleted\") VALUES ('fa', 'fa', 'Farsi', 'rtl', TRUE)");
  // Stores one key in three languages, which makes three rows. The statement updates a row that
  // already exists, so the same key can be stored again.
  const auto store = [&](const std::string& key) {
    for (const char* lang : {"ar", "en", "tr"}) {
      db->exec(ctx,
               "UPDATE OR INSERT INTO \"uiMessage\" (\"messageKey\", \"languageId\", \"messageText\") "
               "VALUES (?, ?, 't')",
               {key, std::string(lang)});
    }
  };
  std::vector<std::string> obsolete;
  for (const auto* list : {&obsoleteProductionStatusMessageKeys(), &obsoleteVendorLockDeletedMessageKeys(),
                           &obsoleteVendorLockParentMessageKeys()}) {
    for (auto k : *list) obsolete.emplace_back(k);
  }
  // Pins the combined length of the three lists, on which the row counts below depend: 28 keys in
  // 3 languages are 84 rows.
  ASSERT_EQ(obsolete.size(), 28u);
  for (const auto& k : obsolete) store(k);
  // Two keys outside the obsolete lists, 6 rows in all, which both cleanups must leave alone.
  store("login.freeWelcomeHeadline");
  store("sales.title");

  for (int run = 0; run < 2; ++run) {
    ensurePreinstalledLanguagesOnce(ctx, db);
    ensureUIMessageProductionStatusCaseDupCleanupOnce(ctx, db);
    ensureUIMessageVendorLockObsoleteCleanupOnce(ctx, db);
    if (run == 0) {
      // Of the 90 rows stored, the 84 obsolete ones are gone after the first round.
      EXPECT_EQ(count("SELECT COUNT(*) FROM \"uiMessage\""), 6);
      for (const auto& k : obsolete) store(k);  // stored again: the second run deletes nothing
    }
  }
  // The 84 rows stored again are still there beside the 6 others, so the second round left them
  // alone: a cleanup that has run does not repeat itself, even if its keys come back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"uiMessage\""), 6 + 28 * 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"language\" WHERE \"isDeleted\" = FALSE"), 12);  // fa stays deleted
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"language\" WHERE \"isLocked\" = TRUE"), 2);
  // One marker for each of the three steps called above, and no more after the second round.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"languageSeedMarker\""), 3);
  // Two languages the step adds and two that were there before. Turkish keeps both its edited name
  // and its right-to-left direction, and the deleted Farsi row keeps its stored name.
  const struct {
    const char* id;
    const char* name;
    const char* direction;
  } expected[] = {{"ku", "Kurdî", "rtl"},
                  {"tr", "Turkish (ours)", "rtl"},
                  {"sw", "Kiswahili", "ltr"},
                  {"fa", "Farsi", "rtl"}};
  for (const auto& e : expected) {
    auto row = db->query_row(ctx, "SELECT \"displayName\", \"direction\" FROM \"language\" WHERE \"languageId\" = ?",
                             {std::string(e.id)});
    ASSERT_TRUE(row) << e.id;
    EXPECT_EQ(row->get_string(0), e.name);
    EXPECT_EQ(row->get_string(1), e.direction);
  }
}

TEST_F(WarmupAll, ANewDatabaseEndsWithThirteenLanguages) {
  WarmupAllSchemas(ctx, db, serverWarmupParts());
  // One more than the 12 in the test before, where Farsi had been deleted by hand.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"language\" WHERE \"isDeleted\" = FALSE"), 13);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"languageSeedMarker\""), 3);
}

TEST_F(WarmupAll, FilesWarmupMakesItsTwoTablesAndABlankPathOpensNothing) {
  session::PoolSettings opener;
  // A path of blanks must return quietly, without an attempt to open a database; the next call
  // with the real path does the work.
  WarmupFilesSchemas(ctx, opener, "  ");
  WarmupFilesSchemas(ctx, opener, inst.files_path());
  // Opened only after the warm-up, through a connection of its own, so the tables are seen as
  // stored in the file.
  auto files = inst.open_files();
  for (const char* t : {"image", "file"}) {
    EXPECT_TRUE(
        files->query_row(ctx, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE TRIM(RDB$RELATION_NAME) = ?", {std::string(t)})
            ->get_int64(0) > 0)
        << t;
  }
  files->close();
}

}  // namespace
}  // namespace qorvan::install
