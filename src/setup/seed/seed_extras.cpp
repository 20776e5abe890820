/*
 * Writes the demo rows a new installation starts with: shared masters, then one demo item or a set
 * of sample items, then rows that depend on the business activity. insertSeedSharedDemoMasters and
 * seedActivityOperationalExtras are the two drivers. Both work inside the caller's transaction and
 * hold no other state, so steps find each other's rows in the database by code or text. The
 * restaurant links in the extras update departments and items that must already exist, so the
 * masters have to be written first.
 */
#include "setup/seed/seed_writers.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "sales/till/branch_settings.hpp"
#include "setup/install_country_catalog.hpp"
#include "setup/onboarding/wizard_steps.hpp"
#include "setup/seed/seed_items.hpp"
#include "installation/install_settings.hpp"
#include "workshop/server/demo_seeds.hpp"

namespace qorvan::setup {
namespace {

constexpr const char* kPiece = "قطعة";
constexpr const char* kGeneralItemDepartment = "قسم مواد عام";
constexpr const char* kKitchenDepartment = "قسم مطبخ";
// Kept in lower case because the queries compare it with LOWER(TRIM(itemCode)); the row itself is
// stored as ITEM-DEMO. An upper-case value here would match no row, and each run would insert the
// item again.
constexpr const char* kDemoItemCode = "item-demo";

// The flags can overlap: a restaurant sets both shop and restaurant. An activity that is not empty
// but matches no group leaves only any set, so the extras still give it the cash customer.
struct Groups {
  bool shop = false, pharmacy = false, clinical = false, restaurant = false, any = false;
};

Groups groupsOf(std::string_view activity) {
  const std::string a = installsettings::NormalizeActivity(activity);
  Groups g;
  g.shop = a == "sales" || a == "salesMaintenance" || a == "restaurant";
  g.pharmacy = a == "pharmacy";
  g.clinical = a == "clinics" || a == "hospital";
  g.restaurant = a == "restaurant";
  g.any = !a.empty();
  return g;
}

}  // namespace

// --- shared demo masters -----------------------------------------------------

void insertSeedSharedDemoMasters(const core::Context& ctx, db::Tx& tx, int64_t outputTaxID,
                                 const operationalSeedParams& params) {
  // Countries, units and the vendor are written whichever item branch follows. The piece unit has
  // to come before the items, which look up its id.
  insertSeedArabCountries(ctx, tx);
  insertSeedUnit(ctx, tx, kPiece);
  ledger::insertSeedPartyAccount(ctx, tx, 1, "VEN-DEMO", "مورد تجريبي", params.BranchID, {});
  softDeleteLegacyPartyDemoDuplicates(ctx, tx);
  // Sample items take the place of the single demo item and win over SkipAllItems, which is read
  // only when SeedSampleItems is false. With both flags true the samples are still written.
  if (params.SeedSampleItems) {
    seedActivitySampleItems(ctx, tx, params, outputTaxID);
    return;
  }
  if (params.SkipAllItems) return;
  insertSeedIDepartment(ctx, tx, kGeneralItemDepartment, 0);
  insertSeedDemoItem(ctx, tx, outputTaxID, params);
}

// Finds a live item by code before inserting, so an existing one only has its gaps filled by
// ensureSeedDemoItemStock. IS DISTINCT FROM TRUE also counts a NULL flag as not deleted, while a
// deleted ITEM-DEMO does not stop a new insert.
void insertSeedDemoItem(const core::Context& ctx, db::Tx& tx, int64_t outputTaxID, const operationalSeedParams& params) {
  if (auto found =
          tx.query_row(ctx,
                       "SELECT FIRST 1 \"itemId\" FROM \"item\" WHERE LOWER(TRIM(COALESCE(\"itemCode\", ''))) = ? "
                       "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"itemId\"",
                       {kDemoItemCode})) {
    ensureSeedDemoItemStock(ctx, tx, found->get_int64(0), params);
    return;
  }
  const int64_t departmentID = lookupSeedIDepartmentByTxt(ctx, tx, kGeneralItemDepartment);
  const int64_t unitID = lookupSeedUnitID(ctx, tx, kPiece);
  const SeedTax tax = readSeedTax(ctx, tx, outputTaxID);
  // The buy price of 60 and the opening of 100 are repeated as literals in
  // ensureSeedDemoItemStock, so a change here must be made there too.
  const core::Decimal buy = core::Decimal::from_int(60), sale = core::Decimal::from_int(100),
                      opening = core::Decimal::from_int(100);
  const int64_t itemID =
      tx.query_row(ctx,
                   "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemIsActive\", \"itemDepartmentId\", "
                   "\"itemDefaultWarehouseId\", \"itemUnitUnitId\", \"itemUnitUnitName\", \"itemUnitConvertionRate\", "
                   "\"itemUnitIsDefaultBuy\", \"itemUnitIsDefaultSale\", \"itemUnitBuyPrice\", \"itemUnitSalePrice1\", "
                   "\"itemBarcodeTxt\", \"itemIsAcceptBuy\", \"itemIsBlockBuy\", \"itemIsAcceptSale\", "
                   "\"itemIsBlockSale\", \"itemIsShowInPOS\", \"itemOpeningQuantity\", \"itemTaxId\", \"itemTaxTxt\", "
                   "\"itemTaxPercent\", \"itemIsDeleted\", \"itemUserId\", \"itemDateTime\") "
                   "VALUES ('ITEM-DEMO', ?, TRUE, ?, ?, ?, ?, 1, TRUE, TRUE, ?, ?, 'ITEMDEMO001', TRUE, FALSE, TRUE, "
                   "FALSE, TRUE, ?, ?, ?, ?, FALSE, 1, CURRENT_TIMESTAMP) RETURNING \"itemId\"",
                   {"مادة تجريبية", db::nullableId(departmentID), db::nullableId(params.WarehouseID), unitID, kPiece,
                    buy, sale, opening, db::nullableId(outputTaxID), tax.Txt, tax.Percent})
          ->get_int64(0);
  // The base unit is stored twice, on the item and as this itemUnit row, with the same prices and
  // a rate of 1.
  insertSeedItemUnitRow(ctx, tx, itemID, unitID, core::Decimal::from_int(1), true, true, buy, sale);
  ensureSeedItemWarehouse(ctx, tx, itemID, params.WarehouseID, opening);
}

// Fills only what is missing: an opening quantity or buy price that is NULL, zero or negative gets
// its default, and a blank barcode gets ITEMDEMO001. A buy price of 45 therefore stays 45. The POS
// flag is the exception and is set to TRUE each time.
void ensureSeedDemoItemStock(const core::Context& ctx, db::Tx& tx, int64_t itemID, const operationalSeedParams& params) {
  try {
    tx.exec(ctx,
            "UPDATE \"item\" SET "
            "\"itemOpeningQuantity\" = CASE WHEN COALESCE(\"itemOpeningQuantity\", 0) <= 0 THEN 100 "
            "ELSE \"itemOpeningQuantity\" END, "
            "\"itemUnitBuyPrice\" = CASE WHEN COALESCE(\"itemUnitBuyPrice\", 0) <= 0 THEN 60 ELSE \"itemUnitBuyPrice\" END, "
            "\"itemBarcodeTxt\" = CASE WHEN TRIM(COALESCE(\"itemBarcodeTxt\", '')) = '' THEN 'ITEMDEMO001' "
            "ELSE \"itemBarcodeTxt\" END, \"itemIsShowInPOS\" = TRUE WHERE \"itemId\" = ?",
            {itemID});
  } catch (const core::Error&) {
    // The stock below is what the demo item needs most.
  }
  ensureSeedItemWarehouse(ctx, tx, itemID, params.WarehouseID, core::Decimal::from_int(100));
}

void linkSeedDemoItemDepartment(const core::Context& ctx, const sqlExecer& e, int64_t departmentID) {
  if (departmentID < 1) return;
  e.exec(ctx,
         "UPDATE \"item\" SET \"itemDepartmentId\" = ? WHERE LOWER(TRIM(COALESCE(\"itemCode\", ''))) = ? "
         "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
         {departmentID, kDemoItemCode});
}

// --- activity extras ---------------------------------------------------------

void seedWorkshopDemoRequests(const core::Context& ctx, db::Tx& tx, int64_t branchID) {
  const db::Querier ex(tx);
  workshop::seedMaintenanceWave2DemoIfEmpty(ctx, ex, branchID);
  workshop::seedMaintenanceWave3DemoSubmittedIfEmpty(ctx, ex, branchID);
  workshop::seedMaintenanceWave10DemoSubmittedIfEmpty(ctx, ex, branchID);
  workshop::seedMaintenanceWave4QuoteDemoIfEmpty(ctx, ex, branchID);
  workshop::seedMaintenanceWave5MaterialDemoIfEmpty(ctx, ex, branchID);
}

// Gives the date one year before the clock's local date, as YYYY-MM-DD. When that day does not
// exist it falls back: 2024-02-29 gives year 2023, which is not a leap year, so the result is
// 2023-02-28.
std::string seedDemoBirthDate(const core::Clock& clock) {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock.wallNow());
  std::tm local{};
  localtime_r(&now, &local);
  int year = local.tm_year + 1900 - 1, month = local.tm_mon + 1, day = local.tm_mday;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) day = 28;
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

// Looks for a live PAT-DEMO of account type 6 and hands an existing one to the patch with the
// birth date alone; otherwise it inserts the patient. The date is worked out from the clock each
// time, so it follows the day of the run.
void seedDemoPatient(const core::Context& ctx, db::Tx& tx, const operationalSeedParams& params,
                     const core::Clock& clock) {
  const std::string birth = seedDemoBirthDate(clock);
  if (auto found = tx.query_row(ctx,
                                "SELECT FIRST 1 \"accountId\" FROM \"account\" WHERE \"accountType\" = 6 "
                                "AND LOWER(TRIM(COALESCE(\"accountCode\", ''))) = 'pat-demo' "
                                "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"accountId\"")) {
    ledger::patchSeedPartyAccountExisting(ctx, tx, found->get_int64(0), {.BirthDate = birth});
    return;
  }
  ledger::insertSeedPartyAccount(ctx, tx, 6, "PAT-DEMO", "مريض تجريبي", params.BranchID,
                                 {.Gender = "male", .BirthDate = birth});
}

void seedClinicalTxtMasters(const core::Context& ctx, const sqlExecer& e) {
  const auto& masters = org::txtMasters();
  const std::pair<const char*, const char*> rows[] = {{"diagnoses", "فحص عام"},
                                                      {"exam-note-templates", "ملاحظة فحص عامة"},
                                                      {"reception-notes", "ملاحظة استقبال عامة"},
                                                      {"service-notes", "ملاحظة خدمة عامة"}};
  // A slug that org::txtMasters() does not have is skipped without an error, so the others are
  // still written.
  for (const auto& [slug, text] : rows) {
    if (auto m = masters.find(slug); m != masters.end()) insertSeedTxtMasterRow(ctx, e, m->second, text, 0);
  }
}

void insertSeedKitchenPrintType(const core::Context& ctx, const sqlExecer& e) {
  if (e.query_row(ctx,
                  "SELECT FIRST 1 \"printTypeId\" FROM \"printType\" WHERE LOWER(TRIM(COALESCE(\"printTypeCode\", ''))) "
                  "= 'kitchen' AND \"printTypeIsDeleted\" IS DISTINCT FROM TRUE")) {
    return;
  }
  e.exec(ctx,
         "INSERT INTO \"printType\" (\"printTypeCode\", \"printTypeTxt\", \"printTypeTxt2\", \"printTypeCategory\", "
         "\"printTypeDefaultCopies\", \"printTypePaperWidthMm\", \"printTypeIsForPos\", \"printTypeIsActive\", "
         "\"printTypeNotes\", \"printTypeIsDeleted\", \"printTypeUserId\", \"printTypeDateTime\") "
         "VALUES ('KITCHEN', ?, ?, 'Kitchen', 1, 80, FALSE, TRUE, '', FALSE, 1, CURRENT_TIMESTAMP)",
         {"مطبخ", seedSecondName("مطبخ")});
}

// Returns the id of the live PC-MAIN centre, inserting it first if there is none. An existing
// centre keeps its own branch, even if branchID differs. If several match, the lowest id wins, so
// repeated runs return the same one.
int64_t insertSeedProductionCenter(const core::Context& ctx, const sqlExecer& e, int64_t branchID) {
  if (auto found =
          e.query_row(ctx,
                      "SELECT FIRST 1 \"productionCenterId\" FROM \"productionCenter\" "
                      "WHERE LOWER(TRIM(COALESCE(\"productionCenterCode\", ''))) = 'pc-main' "
                      "AND \"productionCenterIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"productionCenterId\"")) {
    return found->get_int64(0);
  }
  return e
      .query_row(ctx,
                 "INSERT INTO \"productionCenter\" (\"productionCenterCode\", \"productionCenterTxt\", "
                 "\"productionCenterTxt2\", \"productionCenterBranchId\", \"productionCenterType\", "
                 "\"productionCenterCanPrint\", \"productionCenterCanDisplay\", \"productionCenterCanReject\", "
                 "\"productionCenterCanPrepare\", \"productionCenterCanServe\", \"productionCenterIsActive\", "
                 "\"productionCenterNotes\", \"productionCenterIsDeleted\", \"productionCenterUserId\", "
                 "\"productionCenterDateTime\") VALUES ('PC-MAIN', ?, ?, ?, 'Kitchen', TRUE, TRUE, TRUE, TRUE, FALSE, "
                 "TRUE, '', FALSE, 1, CURRENT_TIMESTAMP) RETURNING \"productionCenterId\"",
                 {"المطبخ الرئيسي", seedSecondName("المطبخ الرئيسي"), db::nullableId(branchID)})
      ->get_int64(0);
}

void linkSeedRestaurantDepartmentsToProductionCenter(const core::Context& ctx, const sqlExecer& e,
                                                     int64_t productionCenterID) {
  if (productionCenterID <= 0) return;
  // Matches by department text, so the four literals must stay equal to the department texts of
  // the restaurant catalogue. A department not yet written is not linked: the update simply finds
  // no row for it.
  e.exec(ctx,
         "UPDATE \"iDepartment\" SET \"iDepartmentProductionCenterId\" = ? "
         "WHERE LOWER(TRIM(COALESCE(\"iDepartmentTxt\", ''))) IN (?, ?, ?, ?, ?) "
         "AND \"iDepartmentIsDeleted\" IS DISTINCT FROM TRUE",
         {productionCenterID, core::text::to_lower("مأكولات"), core::text::to_lower("مشروبات"),
          core::text::to_lower("لحوم"), core::text::to_lower("بيتزا"), core::text::to_lower(kKitchenDepartment)});
}

void seedActivityOperationalExtras(const core::Context& ctx, db::Tx& tx, const operationalSeedParams& params,
                                   const SeedPlugs& plugs) {
  const Groups g = groupsOf(params.SystemActivity);
  // An activity that normalises to empty text gets no extras at all, not even the cash customer.
  if (!g.any) return;
  const core::Clock& clock = plugs.clock ? *plugs.clock : core::systemClock();
  if (g.shop || g.pharmacy) {
    insertSeedUnit(ctx, tx, kPiece);
    // A till opens on a shift: the first day needs one ready.
    insertSeedWorkShift(ctx, tx, params.BranchID);
  }
  if (g.shop) {
    for (const char* unit : {"علبة", "كرتون", "كجم"}) insertSeedUnit(ctx, tx, unit);
  }
  if (g.pharmacy) {
    insertSeedUnit(ctx, tx, "علبة");
    insertSeedDepartmentCode(ctx, tx, params.BranchID, params.WarehouseID, params.CostCenterID, "PHARMACY", "الصيدلية",
                             false);
    seedDemoPatient(ctx, tx, params, clock);
  }
  ledger::insertSeedPartyAccount(ctx, tx, 2, "CASH-CUST", "عميل نقدي", params.BranchID, {});
  if (g.clinical) {
    int64_t mainDepartment = 0;
    try {
      mainDepartment = lookupSeedDepartmentByCode(ctx, tx, "MAIN");
    } catch (const core::Error&) {
      mainDepartment = 0;  // the service goes without department
    }
    seedDemoPatient(ctx, tx, params, clock);
    insertSeedGeneralService(ctx, tx, mainDepartment);
    seedClinicalTxtMasters(ctx, tx);
  }
  // The workshop rows need all four conditions; the last one tests the callback, because the
  // caller may leave it unset and an empty one must not be called.
  if (installsettings::NormalizeActivity(params.SystemActivity) == "salesMaintenance" && params.SeedKind == 1 &&
      !params.SkipActivityExtras && plugs.workshopDemoSeeds) {
    plugs.workshopDemoSeeds(ctx, tx, params.BranchID);
  }
  if (g.restaurant) {
    insertSeedDiningTable(ctx, tx, params.BranchID);
    insertSeedKitchenPrintType(ctx, tx);
    // The centre comes first because the department link, the kitchen department and the POS
    // setting below all need its id.
    const int64_t kitchen = insertSeedProductionCenter(ctx, tx, params.BranchID);
    // The sample departments are created with centre 0, and this gives them the kitchen. It also
    // covers a kitchen department left by an earlier run, while insertSeedIDepartment below is
    // handed the centre as well.
    linkSeedRestaurantDepartmentsToProductionCenter(ctx, tx, kitchen);
    const int64_t kitchenDepartment = insertSeedIDepartment(ctx, tx, kKitchenDepartment, kitchen);
    // The item to move depends on which set the masters wrote: the pizza assembly or the single
    // demo item. Both links go by code and change nothing if the item is absent.
    if (params.SeedSampleItems) {
      linkSeedItemDepartmentByCode(ctx, tx, "ITEM-RST-COMB", kitchenDepartment);
    } else {
      linkSeedDemoItemDepartment(ctx, tx, kitchenDepartment);
    }
    pos::upsertSeedPosBranchSetting(ctx, tx, params.BranchID, "restaurant.production.defaultCenterId",
                                    std::to_string(kitchen));
  }
}

}  // namespace qorvan::setup
