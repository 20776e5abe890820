#include "installation/install_settings.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <mutex>
#include <optional>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "security/password.hpp"

namespace qorvan::setup::installsettings {
namespace {

constexpr const char* kTable = "installSetting";
constexpr const char* kOnboardingColumn = "installSettingOnboardingComplete";
constexpr const char* kFirstRunColumn = "installSettingFirstRunComplete";

constexpr const char* kCreateTable = R"(CREATE TABLE "installSetting" (
  "installSettingId" INTEGER NOT NULL,
  "installSettingSystemActivity" VARCHAR(222),
  "installSettingOnboardingComplete" BOOLEAN DEFAULT FALSE,
  "installSettingFirstRunComplete" BOOLEAN DEFAULT FALSE,
  "installSettingUserId" INTEGER,
  "installSettingDateTime" TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  CONSTRAINT "PK_installSetting" PRIMARY KEY ("installSettingId")))";

constexpr const char* kCountRow = R"(SELECT COUNT(*) FROM "installSetting" WHERE "installSettingId" = 1)";

constexpr std::array<const char*, 6> kActivities = {"sales",   "restaurant", "pharmacy",
                                                    "clinics", "hospital",   "salesMaintenance"};

// An id not above 0 is no id.
db::Value nullInt64(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }

void ensureOnboardingColumn(const core::Context& ctx, const DB& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  db::ensureColumn(ctx, db, kTable, kOnboardingColumn, "BOOLEAN DEFAULT FALSE");
}

// Whether the password verifies the hash. bcrypt is slow on purpose and the
// repair runs on every read while first run is open, so the last answer is
// kept.
bool verifiesCached(const std::string& password, const std::string& hash) {
  static std::mutex mu;
  static std::string last_hash, last_password;
  static bool last_result = false;
  {
    std::lock_guard lk(mu);
    if (!last_hash.empty() && last_hash == hash && last_password == password) return last_result;
  }
  bool ok = security::verify_password(password, hash);
  std::lock_guard lk(mu);
  last_hash = hash;
  last_password = password;
  last_result = ok;
  return ok;
}

// A database upgraded from a version without the first-run flag: when user
// 1 no longer has the default administrator password, first run was clearly
// done already.
void repairUpgradedLegacyFirstRun(const core::Context& ctx, const DB& db) {
  auto flags = db->query_row(ctx, R"(SELECT "installSettingOnboardingComplete", "installSettingFirstRunComplete"
                                     FROM "installSetting" WHERE "installSettingId" = 1)");
  if (!flags) return;
  if (!flags->opt_bool(0).value_or(false) || flags->opt_bool(1).value_or(false)) return;
  // The user table belongs to the sign-in work; without it there is no user 1.
  if (!db::tableExists(ctx, db, "user")) return;
  auto user = db->query_row(ctx, R"(SELECT "userPassword" FROM "user"
                                    WHERE "userId" = 1 AND "userIsDeleted" IS DISTINCT FROM TRUE)");
  if (!user) return;
  std::string hash = user->opt_string(0).value_or("");
  if (hash.empty()) return;
  std::string password = core::env::get("QORVAN_DEFAULT_ADMIN_PASSWORD");
  if (password.empty()) {
    static std::once_flag once;
    std::call_once(once, [] {
      core::log_line(core::LogLevel::Warn,
                     "install settings: first-run repair skipped: QORVAN_DEFAULT_ADMIN_PASSWORD is not set");
    });
    return;
  }
  if (verifiesCached(password, hash)) return;
  db->exec(ctx, R"(UPDATE "installSetting" SET "installSettingFirstRunComplete" = TRUE,
                   "installSettingDateTime" = CURRENT_TIMESTAMP
                   WHERE "installSettingId" = 1 AND "installSettingOnboardingComplete" = TRUE
                   AND COALESCE("installSettingFirstRunComplete", FALSE) = FALSE)");
}

// The first requests of a new database reach here side by side: they take
// turns (another server process on the database in its turn in the
// database), so that one makes the table and the others find it made.
void createTable(const core::Context& ctx, const DB& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  const db::SchemaTurn turn(ctx, db, db::tableTurnKey(kTable));
  if (db::tableExists(ctx, db, kTable)) return;
  try {
    db->exec_ddl(ctx, kCreateTable);
  } catch (const std::exception& e) {
    if (!db::is_already_exists(e)) throw;
  }
}

void ensureFirstRunColumn(const core::Context& ctx, const DB& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  db::ensureColumn(ctx, db, kTable, kFirstRunColumn, "BOOLEAN DEFAULT FALSE");
  repairUpgradedLegacyFirstRun(ctx, db);
}

bool readFlag(const core::Context& ctx, const DB& db, const char* sql) {
  auto r = db->query_row(ctx, sql);
  return r && r->opt_bool(0).value_or(false);
}

template <typename Exec>
void persist(const core::Context& ctx, Exec& ex, std::string_view activity, int64_t userID) {
  std::string word = NormalizeActivity(activity);
  if (word.empty()) throw core::Error::coded(kErrInvalidSystemActivity);
  auto n = ex.query_row(ctx, kCountRow);
  if (n && n->get_int64(0) > 0) {
    ex.exec(ctx, R"(UPDATE "installSetting" SET "installSettingSystemActivity" = ?, "installSettingUserId" = ?,
                    "installSettingDateTime" = CURRENT_TIMESTAMP WHERE "installSettingId" = 1)",
            {word, nullInt64(userID)});
  } else {
    ex.exec(ctx, R"(INSERT INTO "installSetting" ("installSettingId", "installSettingSystemActivity",
                    "installSettingUserId", "installSettingDateTime") VALUES (1, ?, ?, CURRENT_TIMESTAMP))",
            {word, nullInt64(userID)});
  }
}

void mark(const core::Context& ctx, const DB& db, std::string_view activity, int64_t userID, bool firstRun) {
  EnsureSchema(ctx, db);
  if (firstRun) {
    ensureFirstRunColumn(ctx, db);
  } else {
    ensureOnboardingColumn(ctx, db);
  }
  std::string_view act = core::text::trim_space(activity);
  if (!act.empty()) PersistSystemActivity(ctx, *db, act, userID);
  auto n = db->query_row(ctx, kCountRow);
  if (n && n->get_int64(0) > 0) {
    db->exec(ctx,
             firstRun ? R"(UPDATE "installSetting" SET "installSettingFirstRunComplete" = TRUE,
                           "installSettingOnboardingComplete" = TRUE,
                           "installSettingUserId" = COALESCE(CAST(? AS INTEGER), "installSettingUserId"),
                           "installSettingDateTime" = CURRENT_TIMESTAMP WHERE "installSettingId" = 1)"
                      : R"(UPDATE "installSetting" SET "installSettingOnboardingComplete" = TRUE,
                           "installSettingUserId" = COALESCE(CAST(? AS INTEGER), "installSettingUserId"),
                           "installSettingDateTime" = CURRENT_TIMESTAMP WHERE "installSettingId" = 1)",
             {nullInt64(userID)});
  } else {
    db->exec(ctx,
             firstRun ? R"(INSERT INTO "installSetting" ("installSettingId", "installSettingSystemActivity",
                           "installSettingOnboardingComplete", "installSettingFirstRunComplete",
                           "installSettingUserId", "installSettingDateTime")
                           VALUES (1, ?, TRUE, TRUE, ?, CURRENT_TIMESTAMP))"
                      : R"(INSERT INTO "installSetting" ("installSettingId", "installSettingSystemActivity",
                           "installSettingOnboardingComplete", "installSettingUserId", "installSettingDateTime")
                           VALUES (1, ?, TRUE, ?, CURRENT_TIMESTAMP))",
             {std::string(act), nullInt64(userID)});
  }
}

// A marker query; a missing table means no marker.
bool seedMarkerExists(const core::Context& ctx, const DB& db, const std::string& sql, std::string_view value) {
  try {
    auto r = db->query_row(ctx, sql, {value});
    return r && r->get_int64(0) > 0;
  } catch (const std::exception& e) {
    if (db::is_table_unknown(e) || core::text::ascii_lower(e.what()).find("does not exist") != std::string::npos)
      return false;
    throw;
  }
}

// Live rows whose code, trimmed and lower-cased, is the value.
std::string codeMarkerSQL(std::string_view table, std::string_view code) {
  std::string t(table);
  return "SELECT COUNT(*) FROM " + db::quote_ident(t) + " WHERE " + db::quote_ident(t + "IsDeleted") +
         " IS DISTINCT FROM TRUE AND LOWER(TRIM(COALESCE(" + db::quote_ident(code) + ", ''))) = CAST(? AS VARCHAR(222))";
}

}  // namespace

void to_json(nlohmann::json& j, const Row& r) {
  j = nlohmann::json{{"systemActivity", r.SystemActivity},
                     {"onboardingComplete", r.OnboardingComplete},
                     {"firstRunComplete", r.FirstRunComplete}};
}

std::string NormalizeActivity(std::string_view activity) {
  std::string_view t = core::text::trim_space(activity);
  for (const char* word : kActivities)
    if (core::text::ascii_lower(t) == core::text::ascii_lower(word)) return word;
  return {};
}

std::string EffectiveActivity(std::string_view stored) { return NormalizeActivity(stored); }

void EnsureSchema(const core::Context& ctx, const DB& db) {
  if (db::tableExists(ctx, db, kTable)) {
    ensureOnboardingColumn(ctx, db);
    ensureFirstRunColumn(ctx, db);
    // Runs on every status read and sign-in: the read first, so the usual
    // case (nothing to repair) costs no write transaction.
    if (db->query_row(ctx, R"(SELECT FIRST 1 1 FROM "installSetting"
                              WHERE LOWER(TRIM(COALESCE("installSettingSystemActivity", ''))) = 'all')")) {
      db->exec(ctx, R"(UPDATE "installSetting" SET "installSettingSystemActivity" = 'sales',
                       "installSettingDateTime" = CURRENT_TIMESTAMP
                       WHERE LOWER(TRIM(COALESCE("installSettingSystemActivity", ''))) = 'all')");
    }
    return;
  }
  createTable(ctx, db);
}

bool IsOnboardingComplete(const core::Context& ctx, const DB& db) {
  EnsureSchema(ctx, db);
  ensureOnboardingColumn(ctx, db);
  return readFlag(ctx, db,
                  R"(SELECT "installSettingOnboardingComplete" FROM "installSetting" WHERE "installSettingId" = 1)");
}

bool IsFirstRunComplete(const core::Context& ctx, const DB& db) {
  EnsureSchema(ctx, db);
  ensureFirstRunColumn(ctx, db);
  return readFlag(ctx, db,
                  R"(SELECT "installSettingFirstRunComplete" FROM "installSetting" WHERE "installSettingId" = 1)");
}

bool IsFirstRunPending(const core::Context& ctx, const DB& db) {
  return IsOnboardingComplete(ctx, db) && !IsFirstRunComplete(ctx, db);
}

void MarkOnboardingComplete(const core::Context& ctx, const DB& db, std::string_view activity, int64_t userID) {
  mark(ctx, db, activity, userID, false);
}

void MarkFirstRunComplete(const core::Context& ctx, const DB& db, std::string_view activity, int64_t userID) {
  mark(ctx, db, activity, userID, true);
}

void GuardOnboardingOpen(const core::Context& ctx, const DB& db) {
  if (IsOnboardingComplete(ctx, db)) throw core::Error(kErrOnboardingAlreadyComplete);
}

void GuardFirstRunOpen(const core::Context& ctx, const DB& db) {
  if (IsFirstRunComplete(ctx, db)) throw core::Error(kErrFirstRunAlreadyComplete);
}

Row Get(const core::Context& ctx, const DB& db) {
  EnsureSchema(ctx, db);
  Row out;
  auto r =
      db->query_row(ctx, R"(SELECT "installSettingSystemActivity" FROM "installSetting" WHERE "installSettingId" = 1)");
  out.SystemActivity = EffectiveActivity(r ? r->opt_string(0).value_or("") : "");
  out.OnboardingComplete = IsOnboardingComplete(ctx, db);
  out.FirstRunComplete = IsFirstRunComplete(ctx, db);
  return out;
}

void SetSystemActivity(const core::Context& ctx, const DB& db, std::string_view activity, int64_t userID) {
  std::string word = NormalizeActivity(activity);
  if (word.empty()) throw core::Error::coded(kErrInvalidSystemActivity);
  EnsureSchema(ctx, db);
  PersistSystemActivity(ctx, *db, word, userID);
}

void PersistSystemActivity(const core::Context& ctx, db::Database& db, std::string_view activity, int64_t userID) {
  persist(ctx, db, activity, userID);
}

void PersistSystemActivity(const core::Context& ctx, db::Tx& tx, std::string_view activity, int64_t userID) {
  persist(ctx, tx, activity, userID);
}

std::string inferActivityFromFootprint(const core::Context& ctx, const DB& db) {
  struct Marker {
    const char* table;
    const char* code;
    const char* value;
    const char* activity;
  };
  static constexpr Marker kCodeMarkers[] = {
      {"department", "departmentCode", "reception", "clinics"},
      {"service", "serviceCode", "svc-gen", "clinics"},
      {"account", "accountCode", "pat-walkin", "clinics"},
      {"diningTable", "diningTableCode", "tbl-01", "restaurant"},
      {"account", "accountCode", "cash-cust", "sales"},
      {"department", "departmentCode", "pharmacy", "pharmacy"},
  };
  for (const Marker& m : kCodeMarkers)
    if (seedMarkerExists(ctx, db, codeMarkerSQL(m.table, m.code), m.value)) return m.activity;

  // The pharmacy seed's units: a box, and no piece.
  const std::string unit_sql =
      R"(SELECT COUNT(*) FROM "iUnit" WHERE "iUnitIsDeleted" IS DISTINCT FROM TRUE
         AND TRIM(COALESCE("iUnitTxt", '')) = CAST(? AS VARCHAR(222)))";
  if (seedMarkerExists(ctx, db, unit_sql, "علبة") && !seedMarkerExists(ctx, db, unit_sql, "قطعة")) return "pharmacy";
  return {};
}

void RepairEmptyActivityIfNeeded(const core::Context& ctx, std::shared_ptr<db::Database> db) {
  if (!IsOnboardingComplete(ctx, db)) return;
  if (!Get(ctx, db).SystemActivity.empty()) return;
  std::string activity = inferActivityFromFootprint(ctx, db);
  if (!activity.empty()) PersistSystemActivity(ctx, *db, activity, 0);
}

void ResetTemplateFirstRunFlags(const core::Context& ctx, const DB& db) {
  EnsureSchema(ctx, db);
  ensureFirstRunColumn(ctx, db);
  db->exec(ctx, R"(UPDATE "installSetting" SET "installSettingFirstRunComplete" = FALSE,
                   "installSettingDateTime" = CURRENT_TIMESTAMP WHERE "installSettingId" = 1)");
}

}  // namespace qorvan::setup::installsettings
