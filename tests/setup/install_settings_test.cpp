// The installation settings row on real embedded databases.
#include "installation/install_settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "security/password.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
namespace is = qorvan::setup::installsettings;

namespace {

const core::Context bg = core::Context::background();

// Row 1 as the database holds it. The optionals keep a NULL column apart from FALSE, 0 or empty
// text.
struct Stored {
  std::optional<std::string> activity;
  std::optional<bool> onboarding;
  std::optional<bool> firstRun;
  std::optional<int64_t> userId;
};

// Reads with plain SQL, not through the functions under test, so a check sees what was really
// written. A missing row gives four empty optionals, the same as a row of NULLs; rowCount tells
// the two apart.
Stored stored(const std::shared_ptr<db::Database>& d) {
  auto r = d->query_row(bg, R"(SELECT "installSettingSystemActivity", "installSettingOnboardingComplete",
                               "installSettingFirstRunComplete", "installSettingUserId"
                               FROM "installSetting" WHERE "installSettingId" = 1)");
  if (!r) return {};
  return {r->opt_string(0), r->opt_bool(1), r->opt_bool(2), r->opt_int64(3)};
}

int64_t rowCount(const std::shared_ptr<db::Database>& d) {
  return d->query_row(bg, R"(SELECT COUNT(*) FROM "installSetting")")->get_int64(0);
}

// The table as an older version made it: no flag columns.
void createLegacyTable(const std::shared_ptr<db::Database>& d, const char* activity) {
  // Row 1 gets only an activity, so its user and time are NULL. Whatever reads the flags first has
  // to add their columns.
  d->exec_ddl(bg, R"(CREATE TABLE "installSetting" ("installSettingId" INTEGER NOT NULL PRIMARY KEY,
                     "installSettingSystemActivity" VARCHAR(222), "installSettingUserId" INTEGER,
                     "installSettingDateTime" TIMESTAMP))");
  d->exec(bg, R"(INSERT INTO "installSetting" ("installSettingId", "installSettingSystemActivity") VALUES (1, ?))",
          {activity});
}

// A seed master table with a code column and a soft-delete flag.
void addMarker(const std::shared_ptr<db::Database>& d, const std::string& table, const std::string& codeColumn,
               const std::string& code, bool deleted = false) {
  // The table is made on first use only, so one case can put two markers into the same table. The
  // flag column is named after the table: "department" gets "departmentIsDeleted".
  if (!db::tableExists(bg, d, table)) {
    d->exec_ddl(bg, "CREATE TABLE " + db::quote_ident(table) + " (" + db::quote_ident(codeColumn) + " VARCHAR(40), " +
                        db::quote_ident(table + "IsDeleted") + " BOOLEAN)");
  }
  d->exec(bg,
          "INSERT INTO " + db::quote_ident(table) + " (" + db::quote_ident(codeColumn) + ", " +
              db::quote_ident(table + "IsDeleted") + ") VALUES (?, ?)",
          {code, deleted});
}

// One live user with id 1. The hash is stored exactly as given, so a case can also store text that
// is no hash, or none.
void createUser(const std::shared_ptr<db::Database>& d, const std::string& hash) {
  d->exec_ddl(bg, R"(CREATE TABLE "user" ("userId" INTEGER NOT NULL PRIMARY KEY, "userPassword" VARCHAR(200),
                     "userIsDeleted" BOOLEAN))");
  d->exec(bg, R"(INSERT INTO "user" ("userId", "userPassword", "userIsDeleted") VALUES (1, ?, FALSE))", {hash});
}

// An empty database for each test, with no default admin password configured. Without that
// password the repair of a legacy first-run flag has nothing to compare, so a value from the
// developer's own environment cannot change a result.
class InstallSettingsTest : public ::testing::Test {
 protected:
  const std::shared_ptr<db::Database>& d() const { return t_.db(); }
  // Declared before the database, so it is set up first and undone last: the variable stays unset
  // for as long as the database lives.
  core::env::ScopedSet adminPassword_{"QORVAN_DEFAULT_ADMIN_PASSWORD", std::nullopt};
  testsupport::TempDb t_;
};

}  // namespace

// White space at the ends and letter case are ignored, and the result has one fixed spelling:
// "SALESMAINTENANCE" becomes "salesMaintenance". Anything else gives an empty string, near misses
// such as "clinic" included. "all" is refused here too; only reading a stored row turns it into
// "sales".
TEST(InstallSettingsActivity, Normalises) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"sales", "sales"},
                        {" Pharmacy ", "pharmacy"},
                        {"SALESMAINTENANCE", "salesMaintenance"},
                        {"hospital", "hospital"},
                        {"restaurant\n", "restaurant"},
                        {"clinics", "clinics"},
                        {"clinic", ""},
                        {"all", ""},
                        {"", ""},
                        {"sales maintenance", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(is::NormalizeActivity(c.in), c.out);
    EXPECT_EQ(is::EffectiveActivity(c.in), c.out);
  }
  // Pins the JSON key names and which field each belongs to; the two flags differ so that a swap
  // would show.
  nlohmann::json j = is::Row{"sales", true, false};
  EXPECT_EQ(j,
            nlohmann::json::parse(R"({"systemActivity":"sales","onboardingComplete":true,"firstRunComplete":false})"));
}

// The first call on a database without the table creates it but inserts no row. Reading then has
// to cope with an empty table and report an empty activity and both steps open.
TEST_F(InstallSettingsTest, MissingTableIsCreatedAndReadsEmpty) {
  EXPECT_FALSE(is::IsOnboardingComplete(bg, d()));
  EXPECT_TRUE(db::tableExists(bg, d(), "installSetting"));
  EXPECT_EQ(rowCount(d()), 0);
  is::Row r = is::Get(bg, d());
  EXPECT_EQ(r.SystemActivity, "");
  EXPECT_FALSE(r.OnboardingComplete);
  EXPECT_FALSE(r.FirstRunComplete);
  // A first run is pending only after onboarding is complete. Here neither is done, so the answer
  // is false although the first run has not happened.
  EXPECT_FALSE(is::IsFirstRunPending(bg, d()));
  EXPECT_NO_THROW(is::GuardOnboardingOpen(bg, d()));
  EXPECT_NO_THROW(is::GuardFirstRunOpen(bg, d()));
}

// "All " is trimmed, compared without case and read as "sales".
TEST_F(InstallSettingsTest, OlderTableIsCompletedAndLegacyAllReadsAsSales) {
  createLegacyTable(d(), "All ");
  is::Row r = is::Get(bg, d());
  EXPECT_EQ(r.SystemActivity, "sales");
  EXPECT_FALSE(r.OnboardingComplete);
  EXPECT_FALSE(r.FirstRunComplete);
  EXPECT_TRUE(db::columnExists(bg, d(), "installSetting", "installSettingOnboardingComplete"));
  EXPECT_TRUE(db::columnExists(bg, d(), "installSetting", "installSettingFirstRunComplete"));
  // The replacement is written back to the row, not just made while reading.
  EXPECT_EQ(stored(d()).activity, "sales");
}

// One database goes through the writes in sequence, so each check builds on the row the steps
// before it left. Moving a step changes what the later ones should find.
TEST_F(InstallSettingsTest, MarksAndActivityWrites) {
  // An activity that is none of the six words writes nothing.
  try {
    is::MarkOnboardingComplete(bg, d(), "everything", 7);
    ADD_FAILURE() << "no error";
  } catch (const core::Error& e) {
    EXPECT_STREQ(e.what(), "invalidSystemActivity");
  }
  EXPECT_EQ(rowCount(d()), 0);

  // An empty activity on an empty table inserts row 1.
  is::MarkOnboardingComplete(bg, d(), "", 7);
  Stored s = stored(d());
  // Passes for NULL and for empty text alike.
  EXPECT_EQ(s.activity.value_or(""), "");
  EXPECT_EQ(s.onboarding, true);
  // An empty optional is not equal to false, so this demands a stored FALSE; a column left NULL
  // would fail.
  EXPECT_EQ(s.firstRun, false);
  EXPECT_EQ(s.userId, 7);
  EXPECT_TRUE(is::IsFirstRunPending(bg, d()));
  try {
    is::GuardOnboardingOpen(bg, d());
    ADD_FAILURE() << "no error";
  } catch (const core::Error& e) {
    EXPECT_STREQ(e.what(), "setup.onboardingAlreadyComplete");
  }

  // Marking without a user keeps the stored one; writing the activity
  // without one clears it.
  is::MarkOnboardingComplete(bg, d(), "");
  EXPECT_EQ(stored(d()).userId, 7);
  // The activity is normalised before it is stored, and a given user replaces the old one: 7
  // becomes 8.
  is::MarkOnboardingComplete(bg, d(), " Restaurant ", 8);
  EXPECT_EQ(stored(d()).activity, "restaurant");
  EXPECT_EQ(stored(d()).userId, 8);
  // Takes the database itself here and a transaction further down, so the same write can stand
  // alone or join a caller's work.
  is::PersistSystemActivity(bg, *d(), "pharmacy");
  EXPECT_EQ(stored(d()).userId, std::nullopt);
  // A refused activity must leave the row alone; the valid one after it then sets both activity
  // and user.
  EXPECT_THROW(is::SetSystemActivity(bg, d(), "bakery", 3), core::Error);
  is::SetSystemActivity(bg, d(), "CLINICS", 3);
  EXPECT_EQ(stored(d()).activity, "clinics");
  EXPECT_EQ(stored(d()).userId, 3);

  // Inside the caller's transaction: gone with its rollback.
  {
    // The transaction is never committed, so leaving the block rolls it back and "hospital" with
    // user 9 is lost.
    db::Tx tx = d()->begin(bg);
    is::PersistSystemActivity(bg, tx, "hospital", 9);
  }
  EXPECT_EQ(stored(d()).activity, "clinics");

  // An empty activity means keep the stored one, which is why "clinics" is still there at the end.
  is::MarkFirstRunComplete(bg, d(), "", 0);
  EXPECT_TRUE(is::IsFirstRunComplete(bg, d()));
  EXPECT_THROW(is::GuardFirstRunOpen(bg, d()), core::Error);
  // Reopens the first run only. The completed onboarding and the activity stay as they were.
  is::ResetTemplateFirstRunFlags(bg, d());
  is::Row r = is::Get(bg, d());
  EXPECT_TRUE(r.OnboardingComplete);
  EXPECT_FALSE(r.FirstRunComplete);
  EXPECT_EQ(r.SystemActivity, "clinics");
}

// Completing the first run on an empty table inserts the row and completes onboarding with it, so
// no row arises with a finished first run and an open onboarding.
TEST_F(InstallSettingsTest, FirstRunCompleteMarksBothOnEmptyTable) {
  is::MarkFirstRunComplete(bg, d(), "sales", 2);
  Stored s = stored(d());
  EXPECT_EQ(s.activity, "sales");
  EXPECT_EQ(s.onboarding, true);
  EXPECT_EQ(s.firstRun, true);
  EXPECT_EQ(s.userId, 2);
}

// A table without a first-run flag gets one by inference: if onboarding is complete and the
// admin's password no longer matches the configured default, the first run must have taken place.
// "changed-later" does not match "default-admin-pw", so that case gives true. With no default, no
// user table or an empty hash there is nothing to conclude from, and the flag stays false. Text
// that is no hash can match no password and counts as changed.
TEST(InstallSettingsLegacyFirstRun, RepairedOnlyWhenAdminPasswordWasChanged) {
  const std::string adminHash = security::hash_password("default-admin-pw");
  const std::string otherHash = security::hash_password("changed-later");
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    std::optional<std::string> userHash;  // nullopt: no user table
    bool onboarding;
    bool firstRunAfter;
  };
  const Case cases[] = {
      {"default password still in use", "default-admin-pw", adminHash, true, false},
      {"password changed", "default-admin-pw", otherHash, true, true},
      {"hash that is no bcrypt hash", "default-admin-pw", std::string("plain"), true, true},
      {"empty hash", "default-admin-pw", std::string(""), true, false},
      {"no default password configured", std::nullopt, otherHash, true, false},
      {"no user table", "default-admin-pw", std::nullopt, true, false},
      {"onboarding not complete", "default-admin-pw", otherHash, false, false},
  };
  // Collects the log of the whole run, not of one case, because the count at the end is over the
  // run.
  std::vector<std::string> lines;
  std::mutex mu;
  // The hook holds references to the two locals above, so it has to be removed before they go out
  // of scope.
  core::set_log_hook([&](const std::string& l) {
    std::lock_guard lk(mu);
    lines.push_back(l);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lasts for one pass of the loop; its destructor restores the variable before the next case
    // sets its own.
    core::env::ScopedSet setting("QORVAN_DEFAULT_ADMIN_PASSWORD", c.setting);
    testsupport::TempDb t;
    createLegacyTable(t.db(), "sales");
    // Adds the onboarding flag but not the first-run one, so the first read must still add that
    // column and decide its value.
    t->exec_ddl(bg, R"(ALTER TABLE "installSetting" ADD "installSettingOnboardingComplete" BOOLEAN)");
    t->exec(bg, R"(UPDATE "installSetting" SET "installSettingOnboardingComplete" = ?)", {c.onboarding});
    if (c.userHash) createUser(t.db(), *c.userHash);
    EXPECT_EQ(is::IsFirstRunComplete(bg, t.db()), c.firstRunAfter);
    // The repair must not touch the onboarding flag, whatever it decided about the first run.
    EXPECT_EQ(is::IsOnboardingComplete(bg, t.db()), c.onboarding);
  }
  core::set_log_hook(nullptr);
  int skipped = 0;
  for (auto& l : lines)
    if (l.find("first-run repair skipped") != std::string::npos) ++skipped;
  // The message may appear once or not at all, but must not repeat for each database.
  EXPECT_LE(skipped, 1);
}

// The repair infers a missing activity from seed records that only certain kinds of installation
// have. It acts only if onboarding is complete and the stored activity normalises to nothing, and
// it writes only if the markers point to an answer. Codes are compared whole, so "receptionist" is
// no "reception", but white space and case do not count: " TBL-01" is found. Markers flagged as
// deleted are ignored.
TEST(InstallSettingsRepair, StoresInferredActivityOnlyWhenItsConditionsHold) {
  using Setup = std::function<void(const std::shared_ptr<db::Database>&)>;
  struct Case {
    const char* name;
    bool onboarding;
    const char* storedActivity;
    Setup markers;
    const char* expected;
  };
  auto none = [](const std::shared_ptr<db::Database>&) {};
  auto reception = [](const std::shared_ptr<db::Database>& d) {
    addMarker(d, "department", "departmentCode", "reception");
  };
  const Case cases[] = {
      {"onboarding not complete", false, "", reception, ""},
      {"activity already set", true, "restaurant", reception, "restaurant"},
      {"no marker tables at all", true, "", none, ""},
      {"reception department", true, "", reception, "clinics"},
      {"reception beats dining table", true, "",
       [](auto& d) {
         // Both markers are present, so the order of the checks decides: reception is looked at
         // before the dining table.
         addMarker(d, "diningTable", "diningTableCode", "tbl-01");
         addMarker(d, "department", "departmentCode", "reception");
       },
       "clinics"},
      {"general service", true, "", [](auto& d) { addMarker(d, "service", "serviceCode", "SVC-GEN "); }, "clinics"},
      {"walk-in patient account", true, "", [](auto& d) { addMarker(d, "account", "accountCode", "pat-walkin"); },
       "clinics"},
      {"dining table", true, "", [](auto& d) { addMarker(d, "diningTable", "diningTableCode", " TBL-01"); },
       "restaurant"},
      {"cash customer", true, "", [](auto& d) { addMarker(d, "account", "accountCode", "cash-cust"); }, "sales"},
      {"pharmacy department", true, "", [](auto& d) { addMarker(d, "department", "departmentCode", "pharmacy"); },
       "pharmacy"},
      {"box unit only", true, "", [](auto& d) { addMarker(d, "iUnit", "iUnitTxt", " علبة "); }, "pharmacy"},
      {"box and piece units", true, "",
       [](auto& d) {
         // The box unit alone points to a pharmacy. With the piece unit beside it the units prove
         // nothing, and the activity stays empty.
         addMarker(d, "iUnit", "iUnitTxt", "علبة");
         addMarker(d, "iUnit", "iUnitTxt", "قطعة");
       },
       ""},
      {"deleted marker", true, "", [](auto& d) { addMarker(d, "department", "departmentCode", "reception", true); }, ""},
      {"other codes", true, "", [](auto& d) { addMarker(d, "department", "departmentCode", "receptionist"); }, ""},
      {"stored activity that does not normalise", true, "everything", reception, "clinics"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDb t;
    createLegacyTable(t.db(), c.storedActivity);
    t->exec_ddl(bg, R"(ALTER TABLE "installSetting" ADD "installSettingOnboardingComplete" BOOLEAN)");
    // User 4 is a tracer: a write of the activity without a user clears the column, so its value
    // later shows whether the repair wrote.
    t->exec(bg, R"(UPDATE "installSetting" SET "installSettingOnboardingComplete" = ?, "installSettingUserId" = 4)",
            {c.onboarding});
    c.markers(t.db());
    ASSERT_NO_THROW(is::RepairEmptyActivityIfNeeded(bg, t.db()));
    EXPECT_EQ(is::Get(bg, t.db()).SystemActivity, c.expected);
    // Only a repair that wrote clears the user.
    bool wrote = c.onboarding && is::EffectiveActivity(c.storedActivity).empty() && *c.expected;
    // With "everything" stored and a reception department the repair writes "clinics" and the user
    // is gone. With "restaurant" stored, or with both units present, nothing is written and 4
    // remains.
    EXPECT_EQ(stored(t.db()).userId, wrote ? std::nullopt : std::optional<int64_t>(4));
  }
}
