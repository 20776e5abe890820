#pragma once
// The hospital's 21 tables, made on first use in three groups. Lower
// subsystems write into some of them (the notification outbox) or read them
// (a doctor's slot capacity), so the groups live below them. Each group runs
// once per database: a success is remembered, a failure is not, and the
// next call makes what is still missing.
#include <functional>
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::hospital {

// admissionDeposit, nightAccrual, erVisit, marAdministration,
// visitInsuranceShare.
void ensureHospitalWaveGSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The party table first, then twelve inpatient tables, notifyOutbox and
// cssdOrder among them.
void ensureHospitalWaveHSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// nicuGrowthReading, doctorScheduleCapacity, labOrderLineComponentResult,
// clinicalExamIcd, then two late columns of wave H tables (whose failure
// does not fail the call, but keeps it from being remembered).
void ensureHospitalExtSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

namespace testing {
// Called with each table's name just before it is made; a throw fails the
// making there. Unset by nullptr.
void setTableFault(std::function<void(std::string_view table)> fault);
}  // namespace testing

}  // namespace qorvan::hospital
