/*
 * Keeps one ordered list of SQL statements and runs it against the database handed in, tables
 * through exec_ddl and rows through exec. A table is left out by searching the statement text, so
 * the way the statements are spelled is part of how the two functions work together. The
 * onboarding mark comes after the last statement.
 */
#pragma once
// The smallest main database that passes the operational check: the tables
// and seed rows it reads, and onboarding marked done.
#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "installation/install_settings.hpp"

namespace qorvan::testsupport {

// Built on the first call and shared by reference afterwards. Tables stand before the rows that go
// into them, and no CREATE tolerates an existing table, so the list suits a database that has none
// of these yet.
inline const std::vector<std::string>& operationalPairStatements() {
  static const std::vector<std::string> statements = {
      R"(CREATE TABLE "currency" ("currencyId" INTEGER, "currencyTxt" VARCHAR(222), "currencyTxt2" VARCHAR(222),
         "currencyValue" DECIMAL(18,6), "currencyIsDeleted" BOOLEAN, "currencyDateTime" TIMESTAMP, "currencyType" INTEGER))",
      R"(CREATE TABLE "warehouse" ("warehouseId" INTEGER, "warehouseCode" VARCHAR(40), "warehouseIsDeleted" BOOLEAN))",
      R"(CREATE TABLE "branch" ("branchId" INTEGER, "branchTxt" VARCHAR(222), "branchCountryId" INTEGER, "branchIsDeleted" BOOLEAN))",
      R"(CREATE TABLE "printType" ("printTypeId" INTEGER, "printTypeCode" VARCHAR(40), "printTypeIsDeleted" BOOLEAN))",
      R"(CREATE TABLE "printer" ("printerId" INTEGER, "printerIsDeleted" BOOLEAN))",
      R"(CREATE TABLE "purchaseInvoice" ("purchaseInvoiceId" INTEGER, "purchaseInvoiceDate" TIMESTAMP))",
      R"(CREATE TABLE "salesInvoice" ("salesInvoiceId" INTEGER, "salesInvoiceDate" TIMESTAMP))",
      R"(CREATE TABLE "itemUnit" ("itemUnitId" INTEGER))",
      R"(CREATE TABLE "journalEntry" ("journalEntryId" INTEGER, "journalEntryDate" TIMESTAMP))",
      R"(CREATE TABLE "country" ("countryId" INTEGER, "countryIsDeleted" BOOLEAN))",
      R"(CREATE TABLE "department" ("departmentId" INTEGER, "departmentCode" VARCHAR(40), "departmentIsDeleted" BOOLEAN))",
      R"(CREATE TABLE "user" ("userId" INTEGER, "userPassword" VARCHAR(100), "userIsDeleted" BOOLEAN, "userIsActive" BOOLEAN))",
      R"(INSERT INTO "currency" ("currencyId", "currencyTxt", "currencyType") VALUES (1, 'Pound', 0))",
      R"(INSERT INTO "branch" ("branchId", "branchTxt", "branchCountryId") VALUES (1, 'Main', 1))",
      R"(INSERT INTO "country" ("countryId") VALUES (1))",
      R"(INSERT INTO "department" ("departmentId", "departmentCode") VALUES (1, 'main'))",
      R"(INSERT INTO "warehouse" ("warehouseId", "warehouseCode") VALUES (1, 'main'))",
      R"(INSERT INTO "user" ("userId") VALUES (1))",
  };
  return statements;
}

// Fills db as operationalPairStatements says, leaving out the table named
// missing (with its rows); onboarding is marked done when onboarded.
inline void fillOperationalPair(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                const std::string& missing = "", bool onboarded = true) {
  for (const auto& s : operationalPairStatements()) {
    // The quoted name with a space and a parenthesis after it occurs in both the CREATE and the
    // INSERT of a table. For "branch" it drops those two statements, while the column "branchId"
    // does not match because its closing quote comes later. A name that is not in the list drops
    // nothing.
    if (!missing.empty() && s.find("\"" + missing + "\" (") != std::string::npos) continue;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    if (s.rfind("CREATE", 0) == 0) db->exec_ddl(ctx, s);
    else db->exec(ctx, s);
  }
  // Not tied to missing: the mark is also set when a table was left out.
  if (onboarded) setup::installsettings::MarkOnboardingComplete(ctx, db, "sales");
}

}  // namespace qorvan::testsupport
