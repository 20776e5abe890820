#pragma once
// The install country catalog: the Arab countries with their international
// dialling codes in the country table, their codes kept right, and two facts
// a fresh or half-onboarded database can lack (a country on every branch, a
// stored system activity). Repeatable: a second run writes nothing.
//
// The country table belongs to the organisation subsystem, above this one:
// its schema routine is handed in (the module list wires it).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "handler/module.hpp"

namespace qorvan::setup {

// One built-in country: its name and dialling code.
struct SeedCountryRow {
  std::string_view txt;
  int64_t value = 0;
};
// The 22 built-in Arab countries in their fixed order; the setup country
// list ranks countries by their place here.
std::span<const SeedCountryRow> seedArabCountries();

inline constexpr int64_t kDefaultBranchCountryDialCode = 966;
inline constexpr std::string_view kDefaultSystemActivity = "sales";

// The whole step, each statement committed on its own: the country table
// (countryTable, when given), the missing built-in countries, their codes,
// then ensureInstallBootstrapRepair. The first error ends it and is thrown.
void ensureInstallCountryCatalog(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                 const handler::EnsureFn& countryTable);

// Inserts each built-in country unless a live country of type 0 has its
// name (trimmed, letter case ignored) or its code. On the handle, or inside
// the caller's transaction; the table must exist.
void insertSeedArabCountries(const core::Context& ctx, db::Database& db);
void insertSeedArabCountries(const core::Context& ctx, db::Tx& tx);
// Gives every live country named as a built-in one that country's code.
void repairSeedCountryDialCodes(const core::Context& ctx, db::Database& db);
void repairSeedCountryDialCodes(const core::Context& ctx, db::Tx& tx);
// The lowest id of a live country of type 0 with that code; nothing when
// there is none.
std::optional<int64_t> lookupSeedCountryByDialCode(const core::Context& ctx, db::Database& db, int64_t dialCode);
std::optional<int64_t> lookupSeedCountryByDialCode(const core::Context& ctx, db::Tx& tx, int64_t dialCode);

// backfillBranchCountryIfMissing, then ensureSystemActivityDefaultIfEmpty.
void ensureInstallBootstrapRepair(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// Every live branch without a country (NULL, 0 or less) gets the country
// coded 966, when there is one. Nothing while the branch table or its
// country column does not exist.
void backfillBranchCountryIfMissing(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// Stores "sales" when row 1 of the settings holds no activity (or there is
// no row); the settings table is made first.
void ensureSystemActivityDefaultIfEmpty(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::setup
