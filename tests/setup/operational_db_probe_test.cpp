// The operational check on a real pair, grown piece by piece from an empty
// database: each step adds what the failure before it named.
#include "installation/operational_db_probe.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/env.hpp"
#include "core/error.hpp"
#include "db/database.hpp"
#include "session/pool_profile.hpp"
#include "installation/install_settings.hpp"
#include "support/operational_pair.hpp"
#include "support/temp_db.hpp"

namespace {

using namespace qorvan;

// The steps share one database and nothing is reset between them, so the expected texts also fix
// the order in which the check looks at things. A step put in another place changes what the steps
// after it meet.
TEST(OperationalDatabase, EachMissingPieceInTurnThenReady) {
  testsupport::TempInstall inst;
  const core::Context ctx = core::Context::background();
  auto db = inst.open_main();
  session::PoolSettings opener;
  // The check must not point later lookups of the installation elsewhere.
  core::env::ScopedSet mainEnv("QORVAN_DATABASE", std::string("/elsewhere/QORVANDB.FDB"));
  // With nullopt the variable is unset for the length of the test, which the loop below reads back
  // as "".
  core::env::ScopedSet filesEnv("QORVAN_FILES_DATABASE", std::nullopt);

  // Returns a closure to run later, not a result. The statements are captured by copy because the
  // parameter is gone by then; the database and context are captured by reference and so must
  // outlive the steps. A statement goes to exec_ddl just when CREATE is its very first text, so a
  // leading blank would send it to exec instead.
  auto ddl = [&](std::vector<std::string> statements) {
    return [&db, &ctx, statements] {
      for (const std::string& s : statements) {
        if (s.rfind("CREATE", 0) == 0) db->exec_ddl(ctx, s);
        else db->exec(ctx, s);
      }
    };
  };
  struct Step {
    const char* name;
    std::function<void()> add;
    std::string want;  // the failure's text, "" for ready
  };
  // Each text is what the check reports after that step's statements have run. Currency 1 is of
  // kind 5 and currency 2 is deleted, so neither counts and currencySeedMissing stays. Currency 3
  // leaves both its kind and its deleted flag NULL and does count, so the check moves on to
  // branchSeedMissing. User 1 likewise passes with its flags NULL.
  const std::vector<Step> steps = {
      {"empty database", [] {}, "currencyTableMissing"},
      {"currency and warehouse tables",
       ddl({R"(CREATE TABLE "currency" ("currencyId" INTEGER, "currencyTxt" VARCHAR(222), "currencyTxt2" VARCHAR(222),
              "currencyValue" DECIMAL(18,6), "currencyIsDeleted" BOOLEAN, "currencyDateTime" TIMESTAMP,
              "currencyType" INTEGER))",
            R"(CREATE TABLE "warehouse" ("warehouseId" INTEGER, "warehouseCode" VARCHAR(40), "warehouseIsDeleted" BOOLEAN))"}),
       "branchTableMissing"},
      {"branch table",
       ddl({R"(CREATE TABLE "branch" ("branchId" INTEGER, "branchTxt" VARCHAR(222), "branchCountryId" INTEGER,
              "branchIsDeleted" BOOLEAN))"}),
       "currencySeedMissing"},
      {"a currency of another kind, a deleted one",
       ddl({R"(INSERT INTO "currency" ("currencyId", "currencyTxt", "currencyType") VALUES (1, 'Other', 5))",
            R"(INSERT INTO "currency" ("currencyId", "currencyIsDeleted", "currencyType") VALUES (2, TRUE, 0))"}),
       "currencySeedMissing"},
      {"a live currency whose kind is NULL",
       ddl({R"(INSERT INTO "currency" ("currencyId", "currencyTxt") VALUES (3, 'Pound'))"}), "branchSeedMissing"},
      {"a branch without a country", ddl({R"(INSERT INTO "branch" ("branchId", "branchTxt") VALUES (1, 'Main'))"}),
       "printTypeTableMissing"},
      {"print and document tables",
       ddl({R"(CREATE TABLE "printType" ("printTypeId" INTEGER, "printTypeCode" VARCHAR(40), "printTypeIsDeleted" BOOLEAN))",
            R"(CREATE TABLE "printer" ("printerId" INTEGER, "printerIsDeleted" BOOLEAN))",
            R"(CREATE TABLE "purchaseInvoice" ("purchaseInvoiceId" INTEGER, "purchaseInvoiceDate" TIMESTAMP))",
            R"(CREATE TABLE "salesInvoice" ("salesInvoiceId" INTEGER, "salesInvoiceDate" TIMESTAMP))"}),
       "itemUnitTableMissing"},
      // Not tested by name: the database's own text.
      {"unit table", ddl({R"(CREATE TABLE "itemUnit" ("itemUnitId" INTEGER))"}), "*journalEntry*"},
      {"journal table", ddl({R"(CREATE TABLE "journalEntry" ("journalEntryId" INTEGER, "journalEntryDate" TIMESTAMP))"}),
       "onboardingIncomplete"},
      {"onboarding done", [&] { setup::installsettings::MarkOnboardingComplete(ctx, db, "sales"); },
       "branchCountryMissing"},
      {"branch country that is deleted",
       ddl({R"(CREATE TABLE "country" ("countryId" INTEGER, "countryIsDeleted" BOOLEAN))",
            R"(CREATE TABLE "department" ("departmentId" INTEGER, "departmentCode" VARCHAR(40), "departmentIsDeleted" BOOLEAN))",
            R"(CREATE TABLE "user" ("userId" INTEGER, "userPassword" VARCHAR(100), "userIsDeleted" BOOLEAN,
               "userIsActive" BOOLEAN))",
            R"(INSERT INTO "country" ("countryId", "countryIsDeleted") VALUES (4, TRUE))",
            R"(UPDATE "branch" SET "branchCountryId" = 4)"}),
       "branchCountryMissing"},
      {"live country",
       ddl({R"(INSERT INTO "country" ("countryId") VALUES (5))", R"(UPDATE "branch" SET "branchCountryId" = 5)"}),
       "departmentMainMissing"},
      {"department main with blanks",
       ddl({R"(INSERT INTO "department" ("departmentId", "departmentCode") VALUES (1, ' Main '))"}),
       "warehouseMainMissing"},
      {"warehouse MAIN", ddl({R"(INSERT INTO "warehouse" ("warehouseId", "warehouseCode") VALUES (1, 'MAIN'))"}),
       "bootstrapUserMissing"},
      {"user 1 with no active flag", ddl({R"(INSERT INTO "user" ("userId") VALUES (1))"}), ""},
  };
  for (const auto& s : steps) {
    s.add();
    // Declared inside the loop so that it starts empty at each step: when nothing is thrown it
    // stays "", which is how a ready database is written in the table.
    std::string got;
    try {
      // The blanks around the main path are part of the test: the check has to trim them before it
      // connects, or no step would reach its expected text.
      setup::ValidateOperationalDatabase(ctx, opener, " " + inst.main_path() + " ", inst.files_path());
    } catch (const std::exception& e) {
      // Catching the common base class lets the check's own codes and the database's errors both
      // end up as text to compare.
      got = e.what();
    }
    // A pattern in stars means "contains". "*journalEntry*" has 14 characters, so substr(1, 12)
    // leaves journalEntry. The size test comes first because front() may not be called on the
    // empty text of the ready step.
    if (s.want.size() > 1 && s.want.front() == '*') {
      EXPECT_NE(got.find(s.want.substr(1, s.want.size() - 2)), std::string::npos) << s.name << ": " << got;
      // The journal table has no code of its own here, so the text must not look like one of the
      // check's TableMissing codes.
      EXPECT_EQ(got.find("TableMissing"), std::string::npos) << s.name << ": " << got;
    } else {
      EXPECT_EQ(got, s.want) << s.name;
    }
    // Read after failures as well as after success, since a check that set these variables for its
    // own use would have to put them back on both ways out.
    EXPECT_EQ(core::env::get("QORVAN_DATABASE"), "/elsewhere/QORVANDB.FDB") << s.name;
    EXPECT_EQ(core::env::get("QORVAN_FILES_DATABASE"), "") << s.name;
  }
}

// The files named here are never created, so a check that tried to connect first would report some
// other error than databasePathRequired.
TEST(OperationalDatabase, BlankPathsAreRefusedBeforeAnyConnection) {
  session::PoolSettings opener;
  // Covers a blank main path, a blank files path and both together; blanks alone count as no path.
  for (auto [main, files] : {std::pair{"", "/x/QORVANDBFILES.FDB"}, {"/x/QORVANDB.FDB", "  "}, {" ", ""}}) {
    try {
      setup::ValidateOperationalDatabase(core::Context::background(), opener, main, files);
      // Reached just when the call returns normally; without it a missing error would pass
      // unnoticed.
      ADD_FAILURE() << "no error for '" << main << "', '" << files << "'";
    } catch (const core::Error& e) {
      EXPECT_EQ(e.text(), "databasePathRequired");
    }
  }
}

}  // namespace

namespace {

using namespace qorvan;

// A pair that passes every check, but for the one piece each case leaves
// out or spoils.
TEST(OperationalDatabase, CodesOfSingleFaults) {
  struct Case {
    const char* name;
    // Empty means that no table is left out.
    std::string missing;  // a table of the complete pair left out, with its rows
    std::string extra;    // run after the others ("" none)
    bool onboarded;
    std::string want;  // "*text*": the database's error holding text
  };
  // Each row departs from the complete pair in at most one way, so the expected code can have no
  // other cause. The last row changes nothing and shows that the pair itself passes.
  const std::vector<Case> cases = {
      {"no warehouse table", "warehouse", "", true, "warehouseTableMissing"},
      {"only a currency of kind 1", "", R"(UPDATE "currency" SET "currencyType" = 1)", true, "currencySeedMissing"},
      {"no live branch", "", R"(UPDATE "branch" SET "branchIsDeleted" = TRUE)", true, "branchSeedMissing"},
      {"no unit table", "itemUnit", "", true, "itemUnitTableMissing"},
      {"no journal table", "journalEntry", "", true, "*journalEntry*"},
      {"onboarding not done", "", "", false, "onboardingIncomplete"},
      {"ready", "", "", true, ""},
  };
  session::PoolSettings opener;
  const core::Context ctx = core::Context::background();
  for (const auto& c : cases) {
    // A new installation for each case, unlike the growing database of the first test: a table
    // left out or a row spoilt here must not reach the next case.
    testsupport::TempInstall inst;
    auto db = inst.open_main();
    testsupport::fillOperationalPair(ctx, db, c.missing, c.onboarded);
    // Runs after the pair is filled, because the updates need rows to change.
    if (!c.extra.empty()) db->exec(ctx, c.extra);
    std::string got;
    try {
      setup::ValidateOperationalDatabase(ctx, opener, inst.main_path(), inst.files_path());
    } catch (const std::exception& e) {
      got = e.what();
    }
    if (c.want.size() > 1 && c.want.front() == '*') {
      EXPECT_NE(got.find(c.want.substr(1, c.want.size() - 2)), std::string::npos) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
    // Closes the connection before the temporary installation of this turn is destroyed.
    db->close();
  }
}

}  // namespace
