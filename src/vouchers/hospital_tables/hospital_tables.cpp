/*
 * Creates the hospital tables from compile-time column lists and adds columns that older databases
 * lack. Each public function takes one list through makeTables, which skips existing tables and
 * runs the statement built by createSQL for the others. The wave G and H functions leave
 * remembering to a macro; the third does it by hand, because it can succeed with work still left
 * over. A fault hook shared by all groups lets a test stop the making at a chosen table.
 */
#include "vouchers/hospital_tables/hospital_tables.hpp"

#include <array>
#include <mutex>
#include <span>
#include <string>

#include "core/error.hpp"
#include "core/log.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "ledger/party_record.hpp"

namespace qorvan::hospital {
namespace {

// A table's own columns, between its key and the frame's three closing
// columns; late columns stand after those.
struct Table {
  // Also the prefix of the key and closing columns: erVisit gives erVisitId, erVisitIsDeleted,
  // erVisitUserId and erVisitDateTime.
  std::string_view name;
  // Ready SQL without a comma at either end, since createSQL puts the separators around it. The
  // same holds for the late columns.
  std::string_view columns;
  std::string_view late = {};
};

// The late columns of admissionDeposit are named again in ensureHospitalWaveGSchema for tables
// that already exist, so name and type must agree in both places.
constexpr std::array<Table, 5> kWaveG = {{
    {"admissionDeposit",
     "\"admissionDepositAdmissionId\" INTEGER, \"admissionDepositEpisodeId\" INTEGER, "
     "\"admissionDepositPatientAccountId\" INTEGER, \"admissionDepositAmount\" DECIMAL(18,6), "
     "\"admissionDepositStatus\" VARCHAR(222), \"admissionDepositNotes\" VARCHAR(222)",
     "\"admissionDepositSalesInvoiceId\" INTEGER, \"admissionDepositReceiptVoucherId\" INTEGER"},
    {"nightAccrual",
     "\"nightAccrualAdmissionId\" INTEGER, \"nightAccrualEpisodeId\" INTEGER, \"nightAccrualNightDate\" TIMESTAMP, "
     "\"nightAccrualAmount\" DECIMAL(18,6), \"nightAccrualStatus\" VARCHAR(222)"},
    {"erVisit",
     "\"erVisitEpisodeId\" INTEGER, \"erVisitPatientAccountId\" INTEGER, \"erVisitDoctorAccountId\" INTEGER, "
     "\"erVisitTriageLevel\" VARCHAR(222), \"erVisitStatus\" VARCHAR(222), \"erVisitArrivedAt\" TIMESTAMP, "
     "\"erVisitNotes\" BLOB SUB_TYPE TEXT"},
    {"marAdministration",
     "\"marAdministrationAdmissionId\" INTEGER, \"marAdministrationEpisodeId\" INTEGER, "
     "\"marAdministrationItemId\" INTEGER, \"marAdministrationItemTxt\" VARCHAR(222), "
     "\"marAdministrationDoseTxt\" VARCHAR(222), \"marAdministrationGivenAt\" TIMESTAMP, "
     "\"marAdministrationNurseAccountId\" INTEGER, \"marAdministrationStatus\" VARCHAR(222), "
     "\"marAdministrationNotes\" VARCHAR(222), \"marAdministrationPharmacyOrderLineId\" INTEGER, "
     "\"marAdministrationMedicationPlanId\" INTEGER"},
    {"visitInsuranceShare",
     "\"visitInsuranceShareEpisodeId\" INTEGER, \"visitInsuranceShareContractEntityId\" INTEGER, "
     "\"visitInsuranceSharePercent\" DECIMAL(18,6), \"visitInsuranceShareAmount\" DECIMAL(18,6), "
     "\"visitInsuranceShareNotes\" VARCHAR(222)"},
}};

// The count in the type must match the rows: one row too many does not compile, but one too few
// leaves an entry with an empty name that makeTables would take for a table. The late columns of
// cssdOrder and patientMerge reach older tables through ensureHospitalExtSchema, not through this
// group's own function.
constexpr std::array<Table, 12> kWaveH = {{
    {"patientDietOrder",
     "\"patientDietOrderAdmissionId\" INTEGER, \"patientDietOrderPatientAccountId\" INTEGER, "
     "\"patientDietOrderDietTxt\" VARCHAR(222), \"patientDietOrderNotes\" VARCHAR(222), "
     "\"patientDietOrderStatus\" VARCHAR(222)"},
    {"bloodBankUnit",
     "\"bloodBankUnitCode\" VARCHAR(222), \"bloodBankUnitBloodType\" VARCHAR(222), "
     "\"bloodBankUnitStatus\" VARCHAR(222), \"bloodBankUnitExpiresAt\" TIMESTAMP, "
     "\"bloodBankUnitNotes\" VARCHAR(222)"},
    {"bloodTransfusion",
     "\"bloodTransfusionEpisodeId\" INTEGER, \"bloodTransfusionPatientAccountId\" INTEGER, "
     "\"bloodTransfusionUnitId\" INTEGER, \"bloodTransfusionStatus\" VARCHAR(222), "
     "\"bloodTransfusionNotes\" VARCHAR(222)"},
    {"patientConsent",
     "\"patientConsentPatientAccountId\" INTEGER, \"patientConsentEpisodeId\" INTEGER, "
     "\"patientConsentKindTxt\" VARCHAR(222), \"patientConsentSignedAt\" TIMESTAMP, "
     "\"patientConsentNotes\" BLOB SUB_TYPE TEXT"},
    {"carePackage",
     "\"carePackageCode\" VARCHAR(222), \"carePackageTxt\" VARCHAR(222), \"carePackageAmount\" DECIMAL(18,6), "
     "\"carePackageIsActive\" BOOLEAN"},
    {"carePackageLine",
     "\"carePackageLinePackageId\" INTEGER NOT NULL, \"carePackageLineLineKind\" VARCHAR(222), "
     "\"carePackageLineRefId\" INTEGER, \"carePackageLineTxt\" VARCHAR(222), \"carePackageLineQty\" DECIMAL(18,6), "
     "\"carePackageLineAmount\" DECIMAL(18,6)"},
    {"notifyOutbox",
     "\"notifyOutboxChannel\" VARCHAR(222), \"notifyOutboxToAddress\" VARCHAR(222), "
     "\"notifyOutboxBodyTxt\" BLOB SUB_TYPE TEXT, \"notifyOutboxStatus\" VARCHAR(222)",
     "\"notifyOutboxErrorTxt\" VARCHAR(222), \"notifyOutboxSentAt\" TIMESTAMP"},
    {"cssdOrder",
     "\"cssdOrderItemTxt\" VARCHAR(222), \"cssdOrderQty\" DECIMAL(18,6), \"cssdOrderStatus\" VARCHAR(222), "
     "\"cssdOrderNotes\" VARCHAR(222)",
     "\"cssdOrderSurgicalCaseId\" INTEGER"},
    {"ambulanceTrip",
     "\"ambulanceTripPatientAccountId\" INTEGER, \"ambulanceTripFromTxt\" VARCHAR(222), "
     "\"ambulanceTripToTxt\" VARCHAR(222), \"ambulanceTripStatus\" VARCHAR(222), "
     "\"ambulanceTripNotes\" VARCHAR(222)"},
    {"patientMerge",
     "\"patientMergeSourceAccountId\" INTEGER, \"patientMergeTargetAccountId\" INTEGER, "
     "\"patientMergeStatus\" VARCHAR(222), \"patientMergeNotes\" VARCHAR(222)",
     "\"patientMergeAffectedCount\" INTEGER"},
    {"icdCode", "\"icdCodeCode\" VARCHAR(222), \"icdCodeTxt\" VARCHAR(222), \"icdCodeIsActive\" BOOLEAN"},
    {"hospitalBranchTransfer",
     "\"hospitalBranchTransferPatientAccountId\" INTEGER, \"hospitalBranchTransferFromBranchId\" INTEGER, "
     "\"hospitalBranchTransferToBranchId\" INTEGER, \"hospitalBranchTransferStatus\" VARCHAR(222), "
     "\"hospitalBranchTransferNotes\" VARCHAR(222)"},
}};

constexpr std::array<Table, 4> kExt = {{
    {"nicuGrowthReading",
     "\"nicuGrowthReadingAdmissionId\" INTEGER, \"nicuGrowthReadingBedId\" INTEGER, "
     "\"nicuGrowthReadingAt\" TIMESTAMP, \"nicuGrowthReadingWeightKg\" DECIMAL(18,6), "
     "\"nicuGrowthReadingLengthCm\" DECIMAL(18,6), \"nicuGrowthReadingHeadCm\" DECIMAL(18,6), "
     "\"nicuGrowthReadingNotes\" VARCHAR(222)"},
    {"doctorScheduleCapacity",
     "\"doctorScheduleCapacityDoctorAccountId\" INTEGER, \"doctorScheduleCapacityMaxPerSlot\" INTEGER, "
     "\"doctorScheduleCapacitySlotMinutes\" INTEGER"},
    {"labOrderLineComponentResult",
     "\"labOrderLineComponentResultLineId\" INTEGER, \"labOrderLineComponentResultComponentId\" INTEGER, "
     "\"labOrderLineComponentResultValueTxt\" VARCHAR(222), \"labOrderLineComponentResultNumeric\" DECIMAL(18,6), "
     "\"labOrderLineComponentResultFlag\" VARCHAR(222)"},
    {"clinicalExamIcd", "\"clinicalExamIcdExamId\" INTEGER, \"clinicalExamIcdCodeId\" INTEGER"},
}};

// Guards the hook below, both when it is set and while it runs.
std::mutex faultMu;
// A function-local static is built on first use, so the hook does not depend on initialisation
// order between source files. Callers must hold faultMu for as long as they use the reference.
std::function<void(std::string_view)>& fault() {
  static std::function<void(std::string_view)> f;
  return f;
}

// The frame every hospital table shares: no defaults, no constraint but the
// inline key; an identity without START WITH (Firebird 3 would skip 1).
std::string createSQL(const Table& t) {
  // The names are quoted because they are mixed case, which Firebird would otherwise fold to upper
  // case. For clinicalExamIcd the result has six columns: clinicalExamIcdId, the two listed ones,
  // then the deleted flag, the user and the time.
  const std::string n(t.name);
  std::string sql = "CREATE TABLE \"" + n + "\" (\"" + n + "Id\" INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, ";
  sql += t.columns;
  sql += ", \"" + n + "IsDeleted\" BOOLEAN, \"" + n + "UserId\" INTEGER, \"" + n + "DateTime\" TIMESTAMP";
  // Late columns go last because that is where a column added to an existing table ends up, so new
  // and upgraded tables have the same order. cssdOrder thus ends with cssdOrderSurgicalCaseId,
  // after cssdOrderDateTime.
  if (!t.late.empty()) {
    sql += ", ";
    sql += t.late;
  }
  return sql + ")";
}

// An existing table is left as it is, whatever its columns; the first
// failure ends the group, the tables made before it stay.
void makeTables(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::span<const Table> tables) {
  for (const Table& t : tables) {
    // Tested before the hook, so the hook sees just the tables that are about to be made. It is
    // also what lets a call after a failure pick up at the table that failed.
    if (db::tableExists(ctx, db, t.name)) continue;
    {
      // The braces release the lock before the DDL runs. The hook is called with the lock held, so
      // it must not call setTableFault itself, which would lock the same mutex again.
      std::lock_guard<std::mutex> g(faultMu);
      if (fault()) fault()(t.name);
    }
    db->exec_ddl(ctx, createSQL(t));
  }
}

}  // namespace

void ensureHospitalWaveGSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // Ends the call here once this group is remembered for the database.
  QORVAN_ENSURE_ONCE(ctx, db);
  makeTables(ctx, db, kWaveG);
  // Tables made before the deposit's documents were kept lack their ids.
  db::ensureColumn(ctx, db, "admissionDeposit", "admissionDepositSalesInvoiceId", "INTEGER");
  // A table just made from kWaveG has both columns already; these two calls matter for one that
  // makeTables skipped.
  db::ensureColumn(ctx, db, "admissionDeposit", "admissionDepositReceiptVoucherId", "INTEGER");
}

void ensureHospitalWaveHSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // A failure here leaves the call before any table of the group is made.
  ledger::ensureAccountSchema(ctx, db);
  makeTables(ctx, db, kWaveH);
}

void ensureHospitalExtSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  static constexpr std::string_view kKey = "hospital::ensureHospitalExtSchema";
  // The usual case after the first complete run: it returns without taking the mutex or the turn
  // between processes.
  if (db::ensureRemembered(ctx, db, kKey)) return;
  // First calls wait for the one running; the run is remembered only when
  // the late columns were added too.
  static std::mutex running;
  std::lock_guard<std::mutex> g(running);
  // Asked again because the call that held the mutex may have finished the work while this one
  // waited.
  if (db::ensureRemembered(ctx, db, kKey)) return;
  // Another server process on the database waits here until these are made.
  const db::SchemaTurn turn(ctx, db, kKey);
  // A throw from here goes to the caller and leaves the group unremembered, unlike a failure of
  // the late columns below.
  makeTables(ctx, db, kExt);
  // Without its wave H table a column cannot be added: the call still
  // succeeds, and a later call adds it.
  bool whole = true;
  // Both columns also stand in kWaveH, so a wave H table made later is born with its column, and
  // the next call here finds it and can be remembered.
  const std::pair<std::string_view, std::string_view> late[] = {{"cssdOrder", "cssdOrderSurgicalCaseId"},
                                                                {"patientMerge", "patientMergeAffectedCount"}};
  for (const auto& [table, column] : late) {
    // Each column has its own try, so trouble with cssdOrder does not keep patientMerge from
    // getting its column.
    try {
      if (!db::tableExists(ctx, db, table)) {
        whole = false;
        continue;
      }
      db::ensureColumn(ctx, db, table, column, "INTEGER");
    } catch (const core::Error& e) {
      // When the context has ended, by cancellation or timeout, the error is passed on, because
      // trying the next table would be pointless. Exceptions other than core::Error are not caught
      // here at all.
      if (!ctx.err().empty()) throw;
      core::log_warn("hospital tables: {}.{} not added, tried again on the next call: {}", table, column, e.what());
      whole = false;
    }
  }
  // With one table absent and the other upgraded, whole is false and the next call goes through
  // the entire function again, where the finished parts are skipped.
  if (whole) db::rememberEnsure(ctx, db, kKey);
}

namespace testing {
void setTableFault(std::function<void(std::string_view table)> f) {
  // Waits for a hook that is running in another thread, so the function is not replaced during its
  // own call.
  std::lock_guard<std::mutex> g(faultMu);
  fault() = std::move(f);
}
}  // namespace testing

}  // namespace qorvan::hospital
