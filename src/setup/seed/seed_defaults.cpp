/*
 * Fills a newly set-up database with its first working rows: warehouse, cost center, department,
 * bank, cash box and bank account, two taxes and a demo employee, then the shared and activity
 * rows. The schemas are made first on the handle; the install then writes inside the caller's
 * transaction and takes a live warehouse coded "main" as the sign that it has already run. The
 * insert helpers look for a live row by code or name before they write, and hand back its id for
 * the rows that depend on it. The payment method steps work on the handle instead and link stored
 * methods to the branch, its currency and a bank.
 */
#include "setup/seed/seed_writers.hpp"

#include <memory>

#include "banking/bank_accounts.hpp"
#include "banking/banks.hpp"
#include "banking/card_types.hpp"
#include "banking/payment_method_schema.hpp"
#include "banking/payment_method_types.hpp"
#include "catalog/item_departments.hpp"
#include "catalog/item_schema.hpp"
#include "catalog/lookup_masters.hpp"
#include "core/error.hpp"
#include "setup/seed/seed_demo_purge.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "ledger/account_card_checks.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/cost_centers.hpp"
#include "ledger/party_record.hpp"
#include "org/branches.hpp"
#include "org/countries.hpp"
#include "org/departments.hpp"
#include "org/taxes.hpp"
#include "org/work_shifts.hpp"
#include "sales/till/branch_settings.hpp"
#include "printing/printer_schema.hpp"
#include "printing/server/print_types.hpp"
#include "reception/server/service_schema.hpp"
#include "pos/restaurant_ops/dining_schema.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "pos/restaurant_ops/production_schema.hpp"
#include "setup/onboarding/wizard_steps.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "workshop/server/schema.hpp"

namespace qorvan::setup {
namespace {

using core::text::trim_space;

// These texts are both the stored names and the keys by which the helpers find an earlier row.
// With a changed text the helper no longer finds the old row and inserts another one beside it.
constexpr const char* kCashBoxName = "الخزنة الرئيسية";
constexpr const char* kBankAccountName = "الحساب البنكي الرئيسي";
constexpr const char* kInputTaxName = "ضريبة مدخلات 15%";
constexpr const char* kOutputTaxName = "ضريبة مخرجات 15%";

// Reads back one id after an insert. A null counts as no row, because MAX over an empty set still
// returns one row, holding null; without that test a lost insert would pass as an id.
int64_t readBack(const core::Context& ctx, const sqlExecer& e, const std::string& sql, db::Params params) {
  auto row = e.query_row(ctx, sql, params);
  if (!row || row->is_null(0)) throw core::Error(kErrNoRows);
  return row->get_int64(0);
}

}  // namespace

// Works on the handle, ahead of the install: Firebird does not let a transaction use a table it
// has just created until that is committed. operationalSeedAlreadyDone reads a missing warehouse
// table as "not seeded", so without this step the install would go on and fail at its first
// insert.
void ensureOperationalSeedSchemas(const core::Context& ctx, const DB& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  ledger::ensureAccountCardSchema(ctx, db);
  stock::ensureWarehouseSchema(ctx, db);
  org::ensureDepartmentSchema(ctx, db);
  ledger::ensureCostCenterSchema(ctx, db);
  org::ensureBranchSchema(ctx, db);
  banking::ensureBankSchema(ctx, db);
  banking::ensureBankAccountSchema(ctx, db);
  org::ensureTaxSchema(ctx, db);
  banking::ensurePaymentMethodSchema(ctx, db);
  ledger::ensureAccountSchema(ctx, db);
  org::ensureCountrySchema(ctx, db);
  org::ensureWorkShiftSchema(ctx, db);
  catalog::ensureIUnitSchema(ctx, db);
  reception::ensureServiceSchema(ctx, db);
  restaurant::ensureDiningTableSchema(ctx, db);
  printing::ensurePrintTypeSchema(ctx, db);
  printing::ensurePrinterSchema(ctx, db);
  catalog::ensureItemSchema(ctx, db);
  catalog::ensureIDepartmentSchema(ctx, db);
  restaurant::ensureProductionCenterSchema(ctx, db);
  pos::ensurePosBranchSettingSchema(ctx, db);
  restaurant::ensureRestaurantOpsSchema(ctx, db);
  const auto& masters = org::txtMasters();
  // A slug that the master list does not hold is passed over without an error, so a renamed one
  // leaves its table unmade with no sign of it here.
  for (const char* slug : {"diagnoses", "exam-note-templates", "reception-notes", "service-notes", "job-employers"}) {
    if (auto m = masters.find(slug); m != masters.end()) org::ensureTxtMasterSchema(ctx, db, m->second);
  }
  workshop::ensureMaintenanceWave2Schema(ctx, db);
}

// The test is on one row: a warehouse whose code is "main" in any case and with spaces around it,
// such as " Main ". A soft-deleted one does not count, and a null deleted flag is read as live.
bool operationalSeedAlreadyDone(const core::Context& ctx, const sqlExecer& e) {
  try {
    auto row = e.query_row(ctx,
                           "SELECT COUNT(*) FROM \"warehouse\" WHERE LOWER(TRIM(COALESCE(\"warehouseCode\", ''))) = "
                           "'main' AND \"warehouseIsDeleted\" IS DISTINCT FROM TRUE");
    return row && row->get_int64(0) > 0;
  } catch (const core::Error& err) {
    // The two texts stand for a table that is not there yet, which means nothing was seeded. Other
    // errors go on to the caller, since taking a broken read for "not seeded" would start the seed
    // again.
    const std::string text = core::text::to_lower(err.text());
    if (text.find("does not exist") != std::string::npos || text.find("table unknown") != std::string::npos) {
      return false;
    }
    throw;
  }
}

// An existing live MAIN warehouse is returned as it is, the lowest id first where several match;
// its names and type are not touched.
int64_t insertSeedWarehouse(const core::Context& ctx, const sqlExecer& e) {
  if (auto found = e.query_row(ctx,
                               "SELECT FIRST 1 \"warehouseId\" FROM \"warehouse\" "
                               "WHERE LOWER(TRIM(COALESCE(\"warehouseCode\", ''))) = 'main' "
                               "AND \"warehouseIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"warehouseId\"")) {
    return found->get_int64(0);
  }
  e.exec(ctx,
         "INSERT INTO \"warehouse\" (\"warehouseCode\", \"warehouseTxt\", \"warehouseTxt2\", \"warehouseIsActive\", "
         "\"warehouseType\", \"warehouseIsDeleted\", \"warehouseUserId\", \"warehouseDateTime\") "
         "VALUES ('MAIN', ?, ?, TRUE, '0', FALSE, 1, CURRENT_TIMESTAMP)",
         {"المخزن الرئيسي", seedSecondName("المخزن الرئيسي")});
  return readBack(ctx, e,
                  "SELECT MAX(\"warehouseId\") FROM \"warehouse\" "
                  "WHERE LOWER(TRIM(COALESCE(\"warehouseCode\", ''))) = 'main'",
                  {});
}

// A cost center has no code here, so its trimmed name is the key. The search and the read-back
// share one condition, which keeps both looking for the same row.
int64_t insertSeedCostCenter(const core::Context& ctx, const sqlExecer& e) {
  const std::string name = "مركز التكلفة الرئيسي";
  const std::string live =
      "WHERE TRIM(COALESCE(\"costCenterTxt\", '')) = ? AND \"costCenterIsDeleted\" IS DISTINCT FROM TRUE";
  if (auto found =
          e.query_row(ctx, "SELECT FIRST 1 \"costCenterId\" FROM \"costCenter\" " + live + " ORDER BY \"costCenterId\"",
                      {name})) {
    return found->get_int64(0);
  }
  e.exec(ctx,
         "INSERT INTO \"costCenter\" (\"costCenterTxt\", \"costCenterIsActive\", \"costCenterIsDeleted\", "
         "\"costCenterUserId\", \"costCenterDateTime\") VALUES (?, TRUE, FALSE, 1, CURRENT_TIMESTAMP)",
         {name});
  return readBack(ctx, e, "SELECT MAX(\"costCenterId\") FROM \"costCenter\" " + live, {name});
}

// The bank is keyed by its code and not by its text, so a MAIN bank the user has renamed is still
// found and used.
int64_t insertSeedBank(const core::Context& ctx, const sqlExecer& e) {
  if (auto found = e.query_row(ctx,
                               "SELECT FIRST 1 \"bankId\" FROM \"bank\" WHERE LOWER(TRIM(COALESCE(\"bankCode\", ''))) = "
                               "'main' AND \"bankIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"bankId\"")) {
    return found->get_int64(0);
  }
  e.exec(ctx,
         "INSERT INTO \"bank\" (\"bankCode\", \"bankTxt\", \"bankType\", \"bankIsDeleted\", \"bankUserId\", "
         "\"bankDateTime\") VALUES ('MAIN', ?, '0', FALSE, 1, CURRENT_TIMESTAMP)",
         {"البنك الافتراضي"});
  return readBack(ctx, e, "SELECT MAX(\"bankId\") FROM \"bank\" WHERE LOWER(TRIM(COALESCE(\"bankCode\", ''))) = 'main'",
                  {});
}

// Finds the account by name alone, whatever its bank or branch. On a found row the type and status
// are written again, while bank, branch, currency, card and form type stay as stored even if the
// arguments differ.
int64_t insertSeedBankAccount(const core::Context& ctx, const sqlExecer& e, int64_t bankID, int64_t branchID,
                              int64_t currencyID, int64_t cardID, std::string_view formType, std::string_view name) {
  // The key is trimmed and lowered here because the column is trimmed and lowered in the query;
  // both sides must be folded alike or the row is not found.
  const std::string key = core::text::to_lower(trim_space(name));
  if (auto found = e.query_row(ctx,
                               "SELECT FIRST 1 \"bankAccountId\" FROM \"bankAccount\" "
                               "WHERE LOWER(TRIM(COALESCE(\"bankAccountName\", ''))) = ? "
                               "AND \"bankAccountIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"bankAccountId\"",
                               {key})) {
    const int64_t id = found->get_int64(0);
    e.exec(ctx,
           "UPDATE \"bankAccount\" SET \"bankAccountType\" = ?, \"bankAccountStatus\" = ? WHERE \"bankAccountId\" = ?",
           {"حساب جاري", "نشط", id});
    return id;
  }
  // The type text is the same for the cash box and the bank account; the form type is what tells
  // them apart. The opening balance starts at 0.
  e.exec(ctx,
         "INSERT INTO \"bankAccount\" (\"bankAccountBankId\", \"bankAccountBranchId\", \"bankAccountName\", "
         "\"bankAccountType\", \"bankAccountCurrencyId\", \"bankAccountAccountCardGLId\", "
         "\"bankAccountOpeningBalance\", \"bankAccountIsDefaultForBranch\", \"bankAccountFormType\", "
         "\"bankAccountStatus\", \"bankAccountIsDeleted\", \"bankAccountUserId\", \"bankAccountDateTime\") "
         "VALUES (?, ?, ?, ?, ?, ?, 0, TRUE, ?, ?, FALSE, 1, CURRENT_TIMESTAMP)",
         {db::nullableId(bankID), db::nullableId(branchID), name, "حساب جاري", db::nullableId(currencyID),
          db::nullableId(cardID), formType, "نشط"});
  return readBack(ctx, e,
                  "SELECT MAX(\"bankAccountId\") FROM \"bankAccount\" "
                  "WHERE LOWER(TRIM(COALESCE(\"bankAccountName\", ''))) = ?",
                  {key});
}

// A live tax with this name wins over the arguments: its percent, type and card are kept, and only
// its id is returned.
int64_t insertSeedTaxRowReturningID(const core::Context& ctx, const sqlExecer& e, std::string_view name,
                                    core::Decimal percent, std::string_view taxType, int64_t cardID) {
  const std::string n(trim_space(name));
  const std::string live = "WHERE TRIM(COALESCE(\"taxTxt\", '')) = ? AND \"taxIsDeleted\" IS DISTINCT FROM TRUE";
  if (auto found = e.query_row(ctx, "SELECT FIRST 1 \"taxId\" FROM \"tax\" " + live + " ORDER BY \"taxId\"", {n})) {
    return found->get_int64(0);
  }
  e.exec(ctx,
         "INSERT INTO \"tax\" (\"taxTxt\", \"taxPercent\", \"taxIsActive\", \"taxAccountCardId\", \"taxType\", "
         "\"taxIsDeleted\", \"taxUserId\", \"taxDateTime\") VALUES (?, ?, TRUE, ?, ?, FALSE, 1, CURRENT_TIMESTAMP)",
         {n, percent, db::nullableId(cardID), taxType});
  return readBack(ctx, e, "SELECT MAX(\"taxId\") FROM \"tax\" " + live, {n});
}

// Both taxes are at 15 %, the input one tied to account 115 and the output one to 212. The branch
// is given the output tax, whose id is also what the shared demo rows receive; without a branch
// both taxes are still stored.
int64_t insertSeedOperationalTaxes(const core::Context& ctx, db::Tx& tx, int64_t branchID) {
  const int64_t inputCard = ledger::accountCardIDByCode(ctx, tx, "115");
  const int64_t outputCard = ledger::accountCardIDByCode(ctx, tx, "212");
  const core::Decimal fifteen = core::Decimal::from_int(15);
  insertSeedTaxRowReturningID(ctx, tx, kInputTaxName, fifteen, "withholding", inputCard);
  const int64_t outputTax = insertSeedTaxRowReturningID(ctx, tx, kOutputTaxName, fifteen, "sales", outputCard);
  if (branchID > 0 && outputTax > 0) {
    tx.exec(ctx, "UPDATE \"branch\" SET \"branchTaxId\" = ? WHERE \"branchId\" = ?", {outputTax, branchID});
  }
  return outputTax;
}

// Needs the schemas in place and a transaction the caller commits. The warehouse that marks the
// seed as done is written in that same transaction, so a rollback takes the marker away with the
// rest and a later run starts afresh.
void seedInstallOperationalDefaults(const core::Context& ctx, const DB& db, db::Tx& tx,
                                    const operationalSeedParams& params, const SeedPlugs& plugs) {
  // One seed of a database at a time, until its transaction has ended: a
  // second one then finds the rows of the first.
  auto held = takeOperationalSeedTurn(ctx, db);
  // The callback holds its own copy of the turn, so leaving this function does not release the
  // lock while the rows are still uncommitted. If this thread already had the turn, held is null
  // and the reset does nothing.
  tx.on_end([held]() mutable { held.reset(); });
  if (operationalSeedAlreadyDone(ctx, tx)) return;

  // Warehouse and cost center come before the department, which stores both ids, and the
  // department comes before the employee, who stores the department.
  const int64_t warehouseID = insertSeedWarehouse(ctx, tx);
  if (params.BranchID > 0) {
    tx.exec(ctx, "UPDATE \"branch\" SET \"branchDefaultWarehouseId\" = ? WHERE \"branchId\" = ?",
            {warehouseID, params.BranchID});
  }
  const int64_t costCenterID = insertSeedCostCenter(ctx, tx);
  const int64_t departmentID =
      insertSeedDepartmentCode(ctx, tx, params.BranchID, warehouseID, costCenterID, "MAIN", "القسم الرئيسي", true);
  // Account 111 goes with the cash box, 112 further down with the bank account; both accounts
  // belong to the one MAIN bank.
  const int64_t cashCard = ledger::accountCardIDByCode(ctx, tx, "111");
  const int64_t bankID = insertSeedBank(ctx, tx);
  insertSeedBankAccount(ctx, tx, bankID, params.BranchID, params.CurrencyID, cashCard, "صندوق مالية (خزنة)",
                        kCashBoxName);
  const int64_t bankCard = ledger::accountCardIDByCode(ctx, tx, "112");
  insertSeedBankAccount(ctx, tx, bankID, params.BranchID, params.CurrencyID, bankCard, "حساب بنكي", kBankAccountName);
  const int64_t outputTax = insertSeedOperationalTaxes(ctx, tx, params.BranchID);

  // The employer is optional. A blank company name skips it, and a refused insert or a negative id
  // both end as 0, so that this one detail does not stop the whole seed.
  int64_t employerID = 0;
  if (!trim_space(params.CompanyName).empty()) {
    try {
      employerID = insertSeedJobEmployer(ctx, tx, params.CompanyName);
    } catch (const core::Error&) {
      employerID = 0;  // the demo employee goes without employer
    }
    if (employerID < 0) employerID = 0;
  }
  const int64_t employeeID =
      ledger::insertSeedPartyAccount(ctx, tx, 0, "EMP-DEMO", "موظف تجريبي", params.BranchID,
                                     {.DepartmentID = departmentID, .ShowInReception = true, .EmployerID = employerID});
  // Links the administrator, user 1, to the demo employee and the main department. A deleted user
  // 1 matches no row and is left as it is.
  tx.exec(ctx,
          "UPDATE \"user\" SET \"userEmployeeAccountId\" = ?, \"userDepartmentId\" = ?, \"userBranchId\" = ?, "
          "\"userDateTime\" = CURRENT_TIMESTAMP WHERE \"userId\" = 1 AND \"userIsDeleted\" IS DISTINCT FROM TRUE",
          {employeeID, departmentID, db::nullableId(params.BranchID)});

  // The parameters are const, so a copy carries the new ids on; whatever the caller had in these
  // two fields is replaced.
  operationalSeedParams next = params;
  next.WarehouseID = warehouseID;
  next.CostCenterID = costCenterID;
  insertSeedSharedDemoMasters(ctx, tx, outputTax, next);
  if (!next.SkipActivityExtras) seedActivityOperationalExtras(ctx, tx, next, plugs);
}

void finalizeOperationalSeedPaymentMethods(const core::Context& ctx, const DB& db) {
  banking::seedPosPaymentMethodTypes(ctx, db);
  banking::seedCanonicalBankCardTypes(ctx, db);
}

// Updates methods that are already stored and adds none, so it has no effect before they exist.
// Without a branch or a currency it changes nothing.
void linkSeededPaymentMethodsToBranch(const core::Context& ctx, const DB& db, int64_t branchID, int64_t currencyID) {
  if (branchID <= 0 || currencyID <= 0) return;
  // The flag asks for the cash box with true and for the bank account with false; an id of 0 or
  // less is treated below as none found.
  const int64_t cashBox = banking::pickDefaultBankAccountPair(ctx, db, true).first;
  const int64_t bankAccount = banking::pickDefaultBankAccountPair(ctx, db, false).first;
  const std::string bankOf =
      "SELECT \"bankAccountBankId\" FROM \"bankAccount\" WHERE \"bankAccountId\" = ? "
      "AND \"bankAccountIsDeleted\" IS DISTINCT FROM TRUE";
  int64_t cashBank = 0;
  if (cashBox > 0) {
    if (auto row = db->query_row(ctx, bankOf, {cashBox}); row && !row->is_null(0)) cashBank = row->get_int64(0);
  }
  // The other tenders fall back to the cash bank. With cash bank 3 and a bank account at bank 7,
  // cash methods get 3 and card methods 7; if the bank account has no bank or cannot be read, both
  // get 3.
  int64_t otherBank = cashBank;
  if (bankAccount > 0) {
    try {
      if (auto row = db->query_row(ctx, bankOf, {bankAccount}); row && !row->is_null(0) && row->get_int64(0) > 0) {
        otherBank = row->get_int64(0);
      }
    } catch (const core::Error&) {
      // The cash bank serves the other tenders.
    }
  }
  db::Rows methods = db->query(ctx,
                               "SELECT \"payMethodId\", COALESCE(\"payMethodType\", ''), "
                               "TRIM(COALESCE(\"payMethodTxt\", '')) FROM \"paymentMethod\" "
                               "WHERE \"payMethodIsDeleted\" IS DISTINCT FROM TRUE "
                               "AND (\"payMethodIsActive\" = TRUE OR \"payMethodIsActive\" IS NULL) "
                               "ORDER BY \"payMethodId\"");
  while (methods.next()) {
    const std::string type(trim_space(methods.get_string(1)));
    // Methods without a type, and those on credit or from a wallet, are settled through no bank
    // account here and keep their stored values, the default flag included.
    if (type.empty() || banking::isPaymentMethodCreditType(type) || banking::isPaymentMethodWalletType(type)) {
      continue;
    }
    const int64_t bank = banking::isPaymentMethodCashType(type) ? cashBank : otherBank;
    // The flag is written on each method updated, not just set on one: a method with this name
    // becomes a default, and the others reached here lose the flag if they had it.
    const bool isDefault = core::text::to_lower(trim_space(methods.get_string(2))) == core::text::to_lower("نقدي");
    db->exec(ctx,
             "UPDATE \"paymentMethod\" SET \"payMethodBranchId\" = ?, \"payMethodCurrencyId\" = ?, \"payMethodBankId\" = ?, "
             "\"payMethodShowInSales\" = TRUE, \"payMethodIsDefault\" = ?, \"payMethodDateTime\" = CURRENT_TIMESTAMP "
             "WHERE \"payMethodId\" = ? AND \"payMethodIsDeleted\" IS DISTINCT FROM TRUE",
             {branchID, currencyID, db::nullableId(bank), isDefault, methods.get_int64(0)});
  }
}

}  // namespace qorvan::setup
