/*
 * Writes and looks up the basic rows that several seed steps share: departments, units, a service,
 * a dining table, job employers, demo parties and a work shift. Most inserts first look for a live
 * row with the same trimmed code or text, which lets the seed run again without doubling them.
 * Deleted rows do not count in that check, so a row pruned earlier is created anew. Lookups that
 * return an id throw kErrNoRows when nothing matches, and callers have to handle that if the row
 * is optional.
 */
#include "setup/seed/seed_writers.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/names.hpp"
#include "setup/onboarding/wizard_steps.hpp"

namespace qorvan::setup {
namespace {

using core::text::trim_space;

// Brings a bound value to the form that LOWER(TRIM(...)) gives the column; without it a code such
// as "MAIN" would never equal the stored side, which reads "main".
std::string lowerTrim(std::string_view s) { return core::text::to_lower(trim_space(s)); }

// Turns a missing row into an exception, so no caller mistakes an absent record for an id.
int64_t firstIDOrNoRow(const std::optional<db::Row>& row) {
  if (!row) throw core::Error(kErrNoRows);
  return row->get_int64(0);
}

}  // namespace

// Returns the live department with this code, or creates it. A found row keeps its name, branch,
// warehouse and cost center; the arguments for these matter only on insert. When several rows
// share the code, the lowest id wins.
int64_t insertSeedDepartmentCode(const core::Context& ctx, const sqlExecer& e, int64_t branchID, int64_t warehouseID,
                                 int64_t costCenterID, std::string_view code, std::string_view name, bool booking) {
  const std::string key = lowerTrim(code);
  auto found = e.query_row(ctx,
                           "SELECT FIRST 1 \"departmentId\" FROM \"department\" "
                           "WHERE LOWER(TRIM(COALESCE(\"departmentCode\", ''))) = ? "
                           "AND \"departmentIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"departmentId\"",
                           {key});
  if (found) {
    const int64_t id = found->get_int64(0);
    // Booking is only ever switched on here: false leaves the flag of a found department as it is.
    if (booking) {
      try {
        e.exec(ctx, "UPDATE \"department\" SET \"departmentShowInBooking\" = TRUE WHERE \"departmentId\" = ?", {id});
      } catch (const core::Error&) {
        // The found department serves without the flag.
      }
    }
    return id;
  }
  e.exec(ctx,
         "INSERT INTO \"department\" (\"departmentCode\", \"departmentTxt\", \"departmentTxt2\", "
         "\"departmentAllowContract\", \"departmentShowInBooking\", \"departmentExamShowOphthalmology\", "
         "\"departmentExamShowDental\", \"departmentIsActive\", \"departmentCostCenterId\", \"departmentBranchId\", "
         "\"departmentDefaultWarehouseId\", \"departmentIsDeleted\", \"departmentUserId\", \"departmentDateTime\") "
         "VALUES (?, ?, ?, FALSE, ?, FALSE, FALSE, TRUE, ?, ?, ?, FALSE, 1, CURRENT_TIMESTAMP)",
         {code, name, seedSecondName(name), booking, db::nullableId(costCenterID), db::nullableId(branchID),
          db::nullableId(warehouseID)});
  // MAX without grouping would return one row holding NULL even if nothing matched. The HAVING
  // clause drops that row, so firstIDOrNoRow throws instead of reading NULL as an id. Taking the
  // highest id picks the row just inserted, provided ids rise.
  return firstIDOrNoRow(e.query_row(ctx,
                                    "SELECT MAX(\"departmentId\") FROM \"department\" "
                                    "WHERE LOWER(TRIM(COALESCE(\"departmentCode\", ''))) = ? HAVING COUNT(*) > 0",
                                    {key}));
}

// Finds the item department by its text ignoring case, or inserts it with the trimmed text, and
// returns the id either way.
int64_t insertSeedIDepartment(const core::Context& ctx, const sqlExecer& e, std::string_view name,
                              int64_t productionCenterID) {
  const std::string key = lowerTrim(name);
  auto found = e.query_row(ctx,
                           "SELECT FIRST 1 \"iDepartmentId\" FROM \"iDepartment\" "
                           "WHERE LOWER(TRIM(COALESCE(\"iDepartmentTxt\", ''))) = ? "
                           "AND \"iDepartmentIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"iDepartmentId\"",
                           {key});
  if (found) {
    const int64_t id = found->get_int64(0);
    // Only a positive id replaces the production center of a found department, so a call with 0
    // keeps the link set earlier.
    if (productionCenterID > 0) {
      e.exec(ctx, "UPDATE \"iDepartment\" SET \"iDepartmentProductionCenterId\" = ? WHERE \"iDepartmentId\" = ?",
             {productionCenterID, id});
    }
    return id;
  }
  // RETURNING hands back the new id within the insert itself, so no second query is needed as it
  // is for departments with a code.
  return e
      .query_row(ctx,
                 "INSERT INTO \"iDepartment\" (\"iDepartmentTxt\", \"iDepartmentValue\", "
                 "\"iDepartmentProductionCenterId\", \"iDepartmentIsDeleted\", \"iDepartmentUserId\", "
                 "\"iDepartmentType\", \"iDepartmentDateTime\") VALUES (?, 0, ?, FALSE, 1, 0, CURRENT_TIMESTAMP) "
                 "RETURNING \"iDepartmentId\"",
                 {trim_space(name), db::nullableId(productionCenterID)})
      ->get_int64(0);
}

// Compares the trimmed text with its case, the same test insertSeedUnit uses, so a unit added
// there under a name is found here under that name. A missing unit throws.
int64_t lookupSeedUnitID(const core::Context& ctx, const sqlExecer& e, std::string_view name) {
  return firstIDOrNoRow(
      e.query_row(ctx,
                  "SELECT FIRST 1 \"iUnitId\" FROM \"iUnit\" WHERE TRIM(COALESCE(\"iUnitTxt\", '')) = ? "
                  "AND \"iUnitIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"iUnitId\"",
                  {trim_space(name)}));
}

// Unlike insertSeedIDepartment this match respects case: for a stored "Drinks" the insert function
// accepts "drinks" as the same department, while this lookup throws.
int64_t lookupSeedIDepartmentByTxt(const core::Context& ctx, const sqlExecer& e, std::string_view name) {
  return firstIDOrNoRow(e.query_row(ctx,
                                    "SELECT FIRST 1 \"iDepartmentId\" FROM \"iDepartment\" "
                                    "WHERE TRIM(COALESCE(\"iDepartmentTxt\", '')) = ? "
                                    "AND \"iDepartmentIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"iDepartmentId\"",
                                    {trim_space(name)}));
}

// Checks and inserts in one statement. RDB$DATABASE is Firebird's one-row system table, so the
// SELECT yields one row when the unit is missing and none when it exists. The casts give the
// parameters a type, which Firebird cannot derive for a bare one in a select list; they also cap
// the name at 222 characters. The name is bound twice, as the value and for the check.
void insertSeedUnit(const core::Context& ctx, const sqlExecer& e, std::string_view name) {
  e.exec(ctx,
         "INSERT INTO \"iUnit\" (\"iUnitTxt\", \"iUnitType\", \"iUnitIsDeleted\", \"iUnitUserId\", \"iUnitDateTime\") "
         "SELECT CAST(? AS VARCHAR(222)), 0, FALSE, 1, CURRENT_TIMESTAMP FROM RDB$DATABASE WHERE NOT EXISTS ("
         "SELECT 1 FROM \"iUnit\" WHERE TRIM(COALESCE(\"iUnitTxt\", '')) = CAST(? AS VARCHAR(222)) "
         "AND \"iUnitIsDeleted\" IS DISTINCT FROM TRUE)",
         {trim_space(name), trim_space(name)});
}

// An existing live SVC-GEN is left untouched, including a price changed since. After pruning has
// flagged it as deleted, the check no longer sees it and a new row is inserted.
void insertSeedGeneralService(const core::Context& ctx, db::Tx& tx, int64_t departmentID) {
  if (tx.query_row(ctx,
                   "SELECT FIRST 1 \"serviceId\" FROM \"service\" WHERE LOWER(TRIM(COALESCE(\"serviceCode\", ''))) = "
                   "'svc-gen' AND \"serviceIsDeleted\" IS DISTINCT FROM TRUE")) {
    return;
  }
  // Only the two names and the department are bound; the rest are literals, among them a direct
  // sale price of 100. A column added to the list needs its value at the same position.
  tx.exec(ctx,
          "INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\", \"serviceTxt2\", \"serviceIsAllDepartments\", "
          "\"serviceDepartmentId\", \"serviceIsActive\", \"serviceShowInReception\", \"serviceShowInExam\", "
          "\"serviceDisplayOrder\", \"serviceColor\", \"serviceImageId\", \"serviceIsAcceptDiscount\", "
          "\"serviceMaxDiscountValue\", \"serviceMaxDiscountPercent\", \"serviceDirectSalePrice\", "
          "\"serviceDirectCost\", \"serviceDefaultOrderKind\", \"serviceIsDeleted\", \"serviceUserId\", "
          "\"serviceDateTime\") VALUES ('SVC-GEN', ?, ?, FALSE, ?, TRUE, TRUE, FALSE, 0, '', NULL, FALSE, 0, 0, 100, "
          "0, '', FALSE, 1, CURRENT_TIMESTAMP)",
          {"فحص عام", seedSecondName("فحص عام"), db::nullableId(departmentID)});
}

// The check looks at the code alone and not the branch, so one live TBL-01 anywhere is enough and
// a call for a second branch adds nothing.
void insertSeedDiningTable(const core::Context& ctx, db::Tx& tx, int64_t branchID) {
  if (tx.query_row(ctx,
                   "SELECT FIRST 1 \"diningTableId\" FROM \"diningTable\" "
                   "WHERE LOWER(TRIM(COALESCE(\"diningTableCode\", ''))) = 'tbl-01' "
                   "AND \"diningTableIsDeleted\" IS DISTINCT FROM TRUE")) {
    return;
  }
  tx.exec(ctx,
          "INSERT INTO \"diningTable\" (\"diningTableCode\", \"diningTableTxt\", \"diningTableTxt2\", "
          "\"diningTableNumber\", \"diningTableBranchId\", \"diningTableZoneId\", \"diningTableSeats\", "
          "\"diningTableShape\", \"diningTableSortOrder\", \"diningTableFloorRefId\", \"diningTableFloor\", "
          "\"diningTableMinGuests\", \"diningTableMaxGuests\", \"diningTableIsReservable\", "
          "\"diningTableIsMergeable\", \"diningTableIsActive\", \"diningTableNotes\", \"diningTableLayoutX\", "
          "\"diningTableLayoutY\", \"diningTableIsDeleted\", \"diningTableUserId\", \"diningTableDateTime\") "
          "VALUES ('TBL-01', ?, ?, '1', ?, NULL, 4, 'مربع', 0, NULL, '', NULL, NULL, FALSE, FALSE, TRUE, '', "
          "NULL, NULL, FALSE, 1, CURRENT_TIMESTAMP)",
          {"طاولة 1", seedSecondName("طاولة 1"), branchID});
}

// --- parties -----------------------------------------------------------------

void insertSeedTxtMasterRow(const core::Context& ctx, const sqlExecer& e, const org::TxtMaster& m,
                            std::string_view text, int64_t typeValue) {
  // Table and column names cannot be bound as parameters, so they come from the master's
  // description and are quoted as identifiers. The text itself is bound.
  const std::string t = db::quote_ident(m.Table), txt = db::quote_ident(m.txtCol()), del = db::quote_ident(m.delCol()),
                    user = db::quote_ident(m.userCol());
  // Columns and values are built side by side and must grow together. With a type value of 2 the
  // values become the cast text, FALSE, 1, 2; a master without a type ends after the user id and
  // ignores typeValue.
  std::string cols = txt + ", " + del + ", " + user, vals = "CAST(? AS VARCHAR(222)), FALSE, 1";
  if (m.HasType) {
    cols += ", " + db::quote_ident(m.typeCol());
    vals += ", " + std::to_string(typeValue);
  }
  // The text fills two placeholders, first the inserted value and then the duplicate check. That
  // check compares text only and takes no account of the type.
  e.exec(ctx,
         "INSERT INTO " + t + " (" + cols + ") SELECT " + vals + " FROM RDB$DATABASE WHERE NOT EXISTS (SELECT 1 FROM " +
             t + " WHERE TRIM(COALESCE(" + txt + ", '')) = CAST(? AS VARCHAR(222)) AND " + del +
             " IS DISTINCT FROM TRUE)",
         {trim_space(text), trim_space(text)});
}

// Inserts the employer if it is missing and then reads it back, so a new name and a known one both
// end in the same query and yield the id of the live row.
int64_t insertSeedJobEmployer(const core::Context& ctx, const sqlExecer& e, std::string_view name) {
  const std::string n(trim_space(name));
  const auto& masters = org::txtMasters();
  auto m = masters.find("job-employers");
  // A blank name or an unregistered master throws before anything is written.
  if (n.empty() || m == masters.end()) throw core::Error(kErrNoRows);
  insertSeedTxtMasterRow(ctx, e, m->second, n, 0);
  return firstIDOrNoRow(e.query_row(ctx,
                                    "SELECT FIRST 1 \"jobEmployerId\" FROM \"jobEmployer\" "
                                    "WHERE TRIM(COALESCE(\"jobEmployerTxt\", '')) = ? "
                                    "AND \"jobEmployerIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"jobEmployerId\"",
                                    {n}));
}

// Uses the same key, live filter and order as insertSeedDepartmentCode, so both settle on the same
// department even when a code occurs more than once.
int64_t lookupSeedDepartmentByCode(const core::Context& ctx, const sqlExecer& e, std::string_view code) {
  return firstIDOrNoRow(e.query_row(ctx,
                                    "SELECT FIRST 1 \"departmentId\" FROM \"department\" "
                                    "WHERE LOWER(TRIM(COALESCE(\"departmentCode\", ''))) = ? "
                                    "AND \"departmentIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"departmentId\"",
                                    {lowerTrim(code)}));
}

// Works in three steps: flag accounts with the old demo codes, flag those marked in their notes,
// then restore the name of the cash customer. Errors are not caught, so a failing step prevents
// the ones after it.
void softDeleteLegacyPartyDemoDuplicates(const core::Context& ctx, const sqlExecer& e) {
  // The codes are compared with a lowercased column and bound as they stand, so new entries must
  // be lowercase.
  for (const char* code : {"v-001", "p-001", "vc-001", "ct-001", "vct-001", "e-001", "c-001"}) {
    e.exec(ctx,
           "UPDATE \"account\" SET \"accountIsDeleted\" = TRUE, \"accountDateTime\" = CURRENT_TIMESTAMP "
           "WHERE LOWER(TRIM(COALESCE(\"accountCode\", ''))) = ? AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
           {code});
  }
  // Catches marked demo accounts whatever their code; the marker must stand at the very start of
  // the notes, in this case.
  e.exec(ctx,
         "UPDATE \"account\" SET \"accountIsDeleted\" = TRUE, \"accountDateTime\" = CURRENT_TIMESTAMP "
         "WHERE COALESCE(\"accountNotes2\", '') STARTING WITH 'QORVAN_PARTY_SEED_V1' "
         "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE");
  // The name is bound once as the new value and once for the comparison, so an account that
  // already carries it is not updated and keeps its timestamp.
  e.exec(ctx,
         "UPDATE \"account\" SET \"accountTxt\" = ?, \"accountDateTime\" = CURRENT_TIMESTAMP "
         "WHERE \"accountType\" = 2 AND LOWER(TRIM(COALESCE(\"accountCode\", ''))) = 'cash-cust' "
         "AND TRIM(COALESCE(\"accountTxt\", '')) <> ? AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
         {"عميل نقدي", "عميل نقدي"});
}

// Makes no check of its own for an existing EMP-DEMO; syncSeedAdminEmployeeLinksExec looks for one
// before it calls. The account is written in the caller's transaction if there is one, otherwise
// in a transaction opened and committed here.
int64_t insertSeedEmployeeDemoAccount(const core::Context& ctx, const sqlExecer& e, int64_t branchID,
                                      const seedPartyAccountOpts& opts) {
  if (db::Tx* tx = e.tx())
    return ledger::insertSeedPartyAccount(ctx, *tx, 0, "EMP-DEMO", "موظف تجريبي", branchID, opts);
  if (!e.db()) throw core::Error("insertSeedEmployeeDemoAccount: no transaction and no database handle");
  db::Tx tx = e.db()->begin(ctx);
  const int64_t id = ledger::insertSeedPartyAccount(ctx, tx, 0, "EMP-DEMO", "موظف تجريبي", branchID, opts);
  tx.commit();
  // Reached only after the commit, so an exception there keeps the caller from receiving an id
  // that was not stored.
  return id;
}

// As with the dining table, the code alone decides: one live WS-MAIN in any branch stops the
// insert, and its times and branch stay as they are.
void insertSeedWorkShift(const core::Context& ctx, const setup::sqlExecer& e, int64_t branchID) {
  auto found = e.query_row(ctx,
                           "SELECT FIRST 1 \"workShiftId\" FROM \"workShift\" "
                           "WHERE LOWER(TRIM(COALESCE(\"workShiftCode\", ''))) = 'ws-main' "
                           "AND \"workShiftIsDeleted\" IS DISTINCT FROM TRUE");
  if (found) return;
  // The shift runs from 08:00 to 17:00 on the same day, hence FALSE for crossing midnight. A
  // branch id of 0 or below is bound as an empty value instead of a number.
  e.exec(ctx,
         "INSERT INTO \"workShift\" (\"workShiftCode\", \"workShiftTxt\", \"workShiftTxt2\", \"workShiftBranchId\", "
         "\"workShiftStartTime\", \"workShiftEndTime\", \"workShiftCrossesMidnight\", \"workShiftSortOrder\", "
         "\"workShiftIsActive\", \"workShiftIsDeleted\", \"workShiftUserId\", \"workShiftDateTime\") "
         "VALUES ('WS-MAIN', ?, ?, ?, '08:00', '17:00', FALSE, 0, TRUE, FALSE, 1, CURRENT_TIMESTAMP)",
         {std::string("الوردية الرئيسية"), seedSecondName("الوردية الرئيسية"),
          branchID > 0 ? db::Value(branchID) : db::Value()});
}

}  // namespace qorvan::setup
