/*
 * Checks a prepared database, read-only, for the rows the first run relies on. The checks run in a
 * fixed order and the first gap throws its own code, so a caller learns of one missing piece at a
 * time.
 */
#include "installation/first_run_check.hpp"

#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "db/database.hpp"
#include "installation/install_settings.hpp"
#include "installation/codes.hpp"

namespace qorvan::setup {

namespace {

// A query without a row counts as 0, which the callers treat as missing.
int64_t countOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view sql,
                db::Params params = {}) {
  auto row = db->query_row(ctx, sql, params);
  return row ? row->get_int64(0) : 0;
}

}  // namespace

void validateFirstRunBootstrapConn(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  if (!installsettings::IsOnboardingComplete(ctx, db)) throw core::Error::coded(codes::kOnboardingIncomplete);
  // Only the live branch with the lowest id is examined; a later complete branch does not make up
  // for a gap in it.
  auto branch = db->query_row(ctx,
                              "SELECT FIRST 1 TRIM(COALESCE(\"branchTxt\", '')), \"branchCountryId\" FROM \"branch\" "
                              "WHERE \"branchIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"branchId\"");
  if (!branch || branch->opt_string(0).value_or("").empty()) throw core::Error::coded(codes::kBranchSeedMissing);
  // NULL becomes 0 and is refused here, before the lookup below tests whether the id names a live
  // country.
  int64_t country = branch->opt_int64(1).value_or(0);
  if (country <= 0) throw core::Error::coded(codes::kBranchCountryMissing);
  if (countOf(ctx, db,
              "SELECT COUNT(*) FROM \"country\" WHERE \"countryId\" = ? AND \"countryIsDeleted\" IS DISTINCT FROM TRUE",
              {country}) == 0) {
    throw core::Error::coded(codes::kBranchCountryMissing);
  }
  // The code is compared trimmed and lower-cased, so " MAIN " passes.
  if (countOf(ctx, db,
              "SELECT COUNT(*) FROM \"department\" WHERE \"departmentIsDeleted\" IS DISTINCT FROM TRUE "
              "AND LOWER(TRIM(COALESCE(\"departmentCode\", ''))) = 'main'") == 0) {
    throw core::Error::coded(codes::kDepartmentMainMissing);
  }
  if (countOf(ctx, db,
              "SELECT COUNT(*) FROM \"warehouse\" WHERE \"warehouseIsDeleted\" IS DISTINCT FROM TRUE "
              "AND LOWER(TRIM(COALESCE(\"warehouseCode\", ''))) = 'main'") == 0) {
    throw core::Error::coded(codes::kWarehouseMainMissing);
  }
  // A NULL active mark counts as active; only an explicit FALSE fails.
  if (countOf(ctx, db,
              "SELECT COUNT(*) FROM \"user\" WHERE \"userId\" = 1 AND \"userIsDeleted\" IS DISTINCT FROM TRUE "
              "AND COALESCE(\"userIsActive\", TRUE) = TRUE") == 0) {
    throw core::Error::coded(codes::kBootstrapUserMissing);
  }
}

}  // namespace qorvan::setup
