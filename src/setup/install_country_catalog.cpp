#include "setup/install_country_catalog.hpp"

#include <array>

#include "core/decimal.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "installation/install_settings.hpp"

namespace qorvan::setup {
namespace {

// Row 7 carries the damma after its first letter.
constexpr std::array<SeedCountryRow, 22> kSeedArabCountries{{
    {"مصر", 20},      {"السعودية", 966}, {"الإمارات", 971},  {"الكويت", 965},    {"قطر", 974},    {"البحرين", 973},
    {"عُمان", 968},    {"اليمن", 967},    {"العراق", 964},    {"الأردن", 962},    {"لبنان", 961},  {"سوريا", 963},
    {"فلسطين", 970},  {"ليبيا", 218},    {"تونس", 216},      {"الجزائر", 213},   {"المغرب", 212}, {"السودان", 249},
    {"الصومال", 252}, {"جيبوتي", 253},   {"موريتانيا", 222}, {"جزر القمر", 269},
}};

constexpr const char* kLiveCountry = R"("countryIsDeleted" IS DISTINCT FROM TRUE AND "countryType" = 0)";
constexpr const char* kSameName = R"(LOWER(TRIM("countryTxt")) = LOWER(TRIM(CAST(? AS VARCHAR(222)))))";

const std::string kInsertSQL = std::string(R"(INSERT INTO "country" ("countryTxt", "countryValue", "countryType",
    "countryIsDeleted", "countryUserId", "countryDateTime")
  SELECT CAST(? AS VARCHAR(222)), CAST(? AS DECIMAL(18,6)), 0, FALSE, 1, CURRENT_TIMESTAMP FROM RDB$DATABASE
  WHERE NOT EXISTS (SELECT 1 FROM "country" WHERE )") +
                               kLiveCountry + " AND (" + kSameName +
                               R"( OR "countryValue" = CAST(? AS DECIMAL(18,6)))))";

const std::string kRepairSQL = std::string(R"(UPDATE "country" SET "countryValue" = CAST(? AS DECIMAL(18,6)) WHERE )") +
                               kLiveCountry + " AND " + kSameName +
                               R"( AND COALESCE("countryValue", 0) <> CAST(? AS DECIMAL(18,6)))";

const std::string kLookupSQL = std::string(R"(SELECT FIRST 1 "countryId" FROM "country" WHERE )") + kLiveCountry +
                               R"( AND "countryValue" = CAST(? AS DECIMAL(18,6)) ORDER BY "countryId")";

template <typename Exec>
void insertSeed(const core::Context& ctx, Exec& ex) {
  for (const SeedCountryRow& s : kSeedArabCountries) {
    const core::Decimal code = core::Decimal::from_int(s.value);
    ex.exec(ctx, kInsertSQL, {std::string(s.txt), code, std::string(s.txt), code});
  }
}

template <typename Exec>
void repairSeed(const core::Context& ctx, Exec& ex) {
  for (const SeedCountryRow& s : kSeedArabCountries) {
    const core::Decimal code = core::Decimal::from_int(s.value);
    ex.exec(ctx, kRepairSQL, {code, std::string(s.txt), code});
  }
}

template <typename Exec>
std::optional<int64_t> lookup(const core::Context& ctx, Exec& ex, int64_t dialCode) {
  auto row = ex.query_row(ctx, kLookupSQL, {core::Decimal::from_int(dialCode)});
  if (!row) return std::nullopt;
  return row->get_int64(0);
}

}  // namespace

std::span<const SeedCountryRow> seedArabCountries() { return kSeedArabCountries; }

void ensureInstallCountryCatalog(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                 const handler::EnsureFn& countryTable) {
  QORVAN_ENSURE_ONCE(ctx, db);
  if (countryTable) countryTable(ctx, db);
  insertSeedArabCountries(ctx, *db);
  repairSeedCountryDialCodes(ctx, *db);
  ensureInstallBootstrapRepair(ctx, db);
}

void insertSeedArabCountries(const core::Context& ctx, db::Database& db) { insertSeed(ctx, db); }
void insertSeedArabCountries(const core::Context& ctx, db::Tx& tx) { insertSeed(ctx, tx); }
void repairSeedCountryDialCodes(const core::Context& ctx, db::Database& db) { repairSeed(ctx, db); }
void repairSeedCountryDialCodes(const core::Context& ctx, db::Tx& tx) { repairSeed(ctx, tx); }

std::optional<int64_t> lookupSeedCountryByDialCode(const core::Context& ctx, db::Database& db, int64_t dialCode) {
  return lookup(ctx, db, dialCode);
}
std::optional<int64_t> lookupSeedCountryByDialCode(const core::Context& ctx, db::Tx& tx, int64_t dialCode) {
  return lookup(ctx, tx, dialCode);
}

void ensureInstallBootstrapRepair(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  backfillBranchCountryIfMissing(ctx, db);
  ensureSystemActivityDefaultIfEmpty(ctx, db);
}

void backfillBranchCountryIfMissing(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // A database made before the branches exist has no branch to repair.
  if (!db::tableExists(ctx, db, "branch") || !db::columnExists(ctx, db, "branch", "branchCountryId")) return;
  std::optional<int64_t> country = lookupSeedCountryByDialCode(ctx, *db, kDefaultBranchCountryDialCode);
  if (!country || *country <= 0) return;
  // Older branch tables may still lack the audit time or the delete flag.
  std::string sql = R"(UPDATE "branch" SET "branchCountryId" = ?)";
  if (db::columnExists(ctx, db, "branch", "branchDateTime")) sql += R"(, "branchDateTime" = CURRENT_TIMESTAMP)";
  sql += R"( WHERE ("branchCountryId" IS NULL OR "branchCountryId" <= 0))";
  if (db::columnExists(ctx, db, "branch", "branchIsDeleted")) sql += R"( AND "branchIsDeleted" IS DISTINCT FROM TRUE)";
  db->exec(ctx, sql, {*country});
}

void ensureSystemActivityDefaultIfEmpty(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // A pair fresh from create-empty may not have the settings table yet.
  installsettings::EnsureSchema(ctx, db);
  auto row =
      db->query_row(ctx, R"(SELECT "installSettingSystemActivity" FROM "installSetting" WHERE "installSettingId" = 1)");
  if (row && !core::text::trim_space(row->opt_string(0).value_or("")).empty()) return;
  installsettings::PersistSystemActivity(ctx, *db, kDefaultSystemActivity, 0);
}

}  // namespace qorvan::setup
